// json_equal and json_deep_copy: a table of equal and unequal pairs, copies
// of random trees that are equal and share nothing, trees a million levels
// deep, and allocation failures during a copy.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "block_path.h"
#include "counting_hooks.h"
#include "orderly.h"
#include "random_tree.h"

namespace {

using counting_hooks::state;

json_value *parse(const char *text)
{
    json_value *v = json_parse(text, std::strlen(text), 0, nullptr);
    EXPECT_NE(v, nullptr) << text;
    return v;
}

TEST(Compare, EqualAndUnequalPairs)
{
    struct row {
        const char *a, *b;
        bool equal;
    };
    const row rows[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1", "2", false},
        {"0.0", "-0.0", true},
        {"0.1", "0.1", true},
        {"0.1", "0.10000000000000002", false},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"a\\u0000\"", false},
        {"\"a\\u0000b\"", "\"a\\u0000c\"", false},
        {"\"\"", "null", false},
        {"true", "true", true},
        {"true", "false", false},
        {"null", "false", false},
        {"[]", "{}", false},
        {"[1,2]", "[1,2]", true},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
        {"{\"a\":1,\"b\":2}", "{\"a\":1,\"c\":2}", false},
        {"{\"a\":1,\"b\":2}", "{\"a\":1}", false},
        {"{\"a\":{\"x\":[1,{\"y\":null}]}}", "{\"a\":{\"x\":[1,{\"y\":null}]}}", true},
        {"{\"a\":{\"x\":[1,{\"y\":null}]}}", "{\"a\":{\"x\":[1,{\"y\":false}]}}", false},
        {"{\"a\\u0000\":1}", "{\"a\":1}", false},
    };
    for (const row &r : rows) {
        json_value *a = parse(r.a), *b = parse(r.b);
        EXPECT_EQ(json_equal(a, b), r.equal ? 1 : 0) << r.a << " vs " << r.b;
        EXPECT_EQ(json_equal(b, a), r.equal ? 1 : 0) << r.b << " vs " << r.a;
        EXPECT_EQ(json_equal(a, a), 1);
        json_release(a);
        json_release(b);
    }
    json_value *one = parse("1");
    EXPECT_EQ(json_equal(one, nullptr), 0);
    EXPECT_EQ(json_equal(nullptr, one), 0);
    EXPECT_EQ(json_equal(nullptr, nullptr), 0);
    json_release(one);
}

// Every value of the copy is a new one, except the singletons.
void expect_disjoint(const json_value *a, const json_value *b)
{
    if (a->type >= JSON_TRUE) {
        EXPECT_EQ(a, b);
        return;
    }
    ASSERT_NE(a, b);
    EXPECT_EQ(b->refcount, 1u);
    if (a->type == JSON_STRING) {
        EXPECT_NE(json_string_text(a), json_string_text(b));
    }
    if (a->type == JSON_ARRAY) {
        for (size_t i = 0; i < json_array_size(a); i++)
            expect_disjoint(json_array_at(a, i), json_array_at(b, i));
    }
    if (a->type == JSON_OBJECT) {
        json_object_entry *x = json_object_first_entry(a), *y = json_object_first_entry(b);
        for (; x && y; x = json_object_next_entry(a, x), y = json_object_next_entry(b, y)) {
            // Same keys in the same order.
            ASSERT_EQ(json_object_entry_key_len(x), json_object_entry_key_len(y));
            EXPECT_EQ(std::memcmp(json_object_entry_key(x), json_object_entry_key(y),
                                  json_object_entry_key_len(x)),
                      0);
            expect_disjoint(json_object_entry_value(x), json_object_entry_value(y));
        }
        EXPECT_EQ(x, y);
    }
}

TEST(Compare, CopiesOfRandomTreesAreEqualAndShareNothing)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 300; i++) {
        json_value *v = random_tree::tree(rng, 6, 80);
        json_value *c = json_deep_copy(v);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(json_equal(v, c), 1);
        expect_disjoint(v, c);
        // A change in the copy is not seen in the original.
        if (c->type == JSON_ARRAY) {
            json_array_append_new(c, json_integer_create(1));
            EXPECT_EQ(json_equal(v, c), 0);
        } else if (c->type == JSON_OBJECT) {
            json_object_setn_new_nocheck(c, "\xFF", 1, json_null_value());
            EXPECT_EQ(json_equal(v, c), 0);
        }
        json_release(c);
        json_release(v);
    }
    EXPECT_EQ(json_deep_copy(nullptr), nullptr);
    EXPECT_EQ(json_deep_copy(json_null_value()), json_null_value());
}

TEST(Compare, MillionDeepTrees)
{
    auto chain = [](size_t depth, int leaf) {
        json_value *cur = json_integer_create(leaf);
        for (size_t i = 0; i < depth; i++) {
            json_value *outer = i % 2 ? json_array_create() : json_object_create();
            if (i % 2)
                json_array_append_new(outer, cur);
            else
                json_object_set_new(outer, "k", cur);
            cur = outer;
        }
        return cur;
    };
    json_value *a = chain(1000000, 1), *b = chain(1000000, 1), *c = chain(1000000, 2);
    EXPECT_EQ(json_equal(a, b), 1);
    EXPECT_EQ(json_equal(a, c), 0);
    json_value *copy = json_deep_copy(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(json_equal(copy, a), 1);
    json_release(copy);
    json_release(a);
    json_release(b);
    json_release(c);
}

TEST(Compare, EveryAllocationFailureOfACopyLeaksNothing)
{
    json_value *v = parse("{\"a\":[1,2.5,\"x\",{\"b\":[true,null,{}]}],\"c\":{\"d\":\"e\"},\"f\":[[[[]]]]}");
    for (const int storage : {shared_blocks, own_blocks}) {
    block_path route(storage);
    size_t points = 0;
    for (size_t n = 1;; n++) {
        bool failed;
        {
            counting_hooks::scope hooks;
            counting_hooks::fail_nth_from_now(n);
            json_value *c = json_deep_copy(v);
            failed = state.failures > 0;
            counting_hooks::fail_none();
            if (failed) {
                EXPECT_EQ(c, nullptr) << n;
            } else {
                EXPECT_EQ(json_equal(c, v), 1);
            }
            json_release(c);
            EXPECT_EQ(state.live, 0) << n;
        }
        if (!failed)
            break;
        points++;
        ASSERT_LT(n, 1000u);
    }
    // The copy's records share a block, or take one each.
    EXPECT_GT(points, expect_shared_blocks(storage) ? 5u : 10u) << block_routing_name(storage);
    }
    json_release(v);
}

}  // namespace
