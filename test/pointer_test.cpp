// JSON Pointer lookup: the examples of RFC 6901 section 5, escapes, array
// indices and their bounds, malformed pointers, keys holding NUL bytes and
// long escaped keys (which need a block from the hooks); the add and remove
// edits in a table, against a model, and with failing allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <random>

#include "block_path.h"
#include "counting_hooks.h"
#include "text_of.h"
#include "json_model.h"
#include "orderly.h"
#include "random_tree.h"

namespace {

json_value *get(const json_value *root, const std::string &pointer)
{
    return json_pointer_get(root, pointer.data(), pointer.size());
}

// The document of RFC 6901 section 5, every member a distinct value.
struct rfc_document {
    json_value *root = json_object_create();
    json_value *foo = json_array_create();
    json_value *bar = json_string_create("bar");
    json_value *baz = json_string_create("baz");
    json_value *members[10];
    rfc_document()
    {
        json_array_append_new(foo, json_retain(bar));
        json_array_append_new(foo, json_retain(baz));
        json_object_set_new(root, "foo", json_retain(foo));
        const char *const keys[] = {"", "a/b", "c%d", "e^f", "g|h", "i\\j", "k\"l", " ", "m~n"};
        for (int i = 0; i < 9; i++) {
            members[i] = json_integer_create(i);
            json_object_set_new(root, keys[i], json_retain(members[i]));
        }
    }
    ~rfc_document()
    {
        for (int i = 0; i < 9; i++)
            json_release(members[i]);
        for (json_value *v : {foo, bar, baz, root})
            json_release(v);
    }
};

TEST(Pointer, TheExamplesOfTheRfc)
{
    rfc_document d;
    struct row {
        const char *pointer;
        const json_value *expected;
    };
    const row rows[] = {
        {"", d.root},
        {"/foo", d.foo},
        {"/foo/0", d.bar},
        {"/foo/1", d.baz},
        {"/", d.members[0]},
        {"/a~1b", d.members[1]},
        {"/c%d", d.members[2]},
        {"/e^f", d.members[3]},
        {"/g|h", d.members[4]},
        {"/i\\j", d.members[5]},
        {"/k\"l", d.members[6]},
        {"/ ", d.members[7]},
        {"/m~0n", d.members[8]},
    };
    for (const row &r : rows)
        EXPECT_EQ(get(d.root, r.pointer), r.expected) << r.pointer;
}

TEST(Pointer, WhatNamesNothing)
{
    rfc_document d;
    const char *const misses[] = {
        "foo",      // no leading slash
        "/foo/2",   // past the end
        "/foo/-",   // the element after the last
        "/foo/01",  // leading zero
        "/foo/00",
        "/foo/+1",
        "/foo/-0",
        "/foo/1x",
        "/foo/",                      // empty index
        "/foo/0/x",                   // below a string
        "/foo/18446744073709551616",  // beyond size_t
        "/foo/99999999999999999999999",
        "/a/b",  // unescaped slash splits the key
        "/m~n",  // bare '~'
        "/m~2n",
        "/m~",
        "/~",
        "/missing",
        "/foo0",
        "//",  // the empty key holds an integer
    };
    for (const char *p : misses)
        EXPECT_EQ(get(d.root, p), nullptr) << p;
    EXPECT_EQ(json_pointer_get(nullptr, "", 0), nullptr);
    EXPECT_EQ(json_pointer_get(d.root, nullptr, 0), nullptr);
    // A scalar root: only the empty pointer names it.
    json_value *n = json_integer_create(1);
    EXPECT_EQ(get(n, ""), n);
    EXPECT_EQ(get(n, "/0"), nullptr);
    json_release(n);
    EXPECT_EQ(get(json_null_value(), ""), json_null_value());
}

TEST(Pointer, LengthCountedKeysAndDeepPaths)
{
    counting_hooks::scope hooks;
    json_value *root = json_object_create();
    json_value *inner = json_object_create();
    json_value *list = json_array_create();
    json_value *leaf = json_string_create("leaf");
    for (int i = 0; i < 12; i++)
        json_array_append_new(list, json_integer_create(i));
    json_array_append_new(list, json_retain(leaf));
    json_object_setn_new_nocheck(inner, "a\0b", 3, list);
    json_object_setn_new_nocheck(root, "\xFF~/", 3, inner);  // not UTF-8, and both escapes
    const size_t built = counting_hooks::state.attempts;
    EXPECT_EQ(get(root, std::string("/\xFF~0~1/a\0b/12", 13)), leaf);
    EXPECT_EQ(json_integer_get(get(root, std::string("/\xFF~0~1/a\0b/10", 13))), 10);
    EXPECT_EQ(get(root, std::string("/\xFF~0~1/a\0b/12", 12)),
              json_array_at(list, 1));                             // cut short
    EXPECT_EQ(get(root, std::string("/\xFF~0~1/a", 9)), nullptr);  // "a" is not "a\0b"
    EXPECT_EQ(get(root, "/\xFF~0~1"), inner);
    EXPECT_EQ(get(root, "/\xFF~1~0"), nullptr);  // escapes are undone in order, not swapped
    // The pointer is read for exactly `length` bytes.
    EXPECT_EQ(json_pointer_get(root, "/\xFF~0~1/junk", 6), inner);
    EXPECT_EQ(json_pointer_get(root, "/\xFF~0~1/junk", 7), nullptr);  // the empty key of inner
    EXPECT_EQ(json_pointer_get(root, "/\xFF~0~1/junk", 5), nullptr);  // "~" cut off
    EXPECT_EQ(counting_hooks::state.attempts, built);                 // short tokens need no block
    json_release(leaf);
    json_release(root);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(Pointer, LongEscapedKeys)
{
    counting_hooks::scope hooks;
    json_value *root = json_object_create();
    for (size_t length : {1u, 127u, 128u, 129u, 1000u}) {
        SCOPED_TRACE(length);
        // A key of `length` bytes with '/' and '~' spread through it.
        std::string key(length, 'k');
        for (size_t i = 0; i < length; i += 7)
            key[i] = i % 2 ? '/' : '~';
        std::string pointer = "/";
        for (char c : key)
            pointer += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        json_value *v = json_integer_create(static_cast<int64_t>(length));
        ASSERT_EQ(json_object_setn_new_nocheck(root, key.data(), key.size(), v), 0);
        const size_t attempts = counting_hooks::state.attempts;
        EXPECT_EQ(get(root, pointer), v);
        // Only a token longer than the stack buffer takes a block, given back.
        const bool long_token = pointer.size() - 1 > 128;
        EXPECT_EQ(counting_hooks::state.attempts - attempts, long_token ? 1u : 0u);
        if (long_token) {
            counting_hooks::fail_nth_from_now(1);
            EXPECT_EQ(get(root, pointer), nullptr);
            counting_hooks::fail_none();
        }
        EXPECT_EQ(get(root, pointer + "x"), nullptr);
    }
    json_release(root);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

std::string text_of(const json_value *v)
{
    char *s = json_encode_to_string(v, JSON_FMT_ANY | JSON_FMT_COMPACT);
    std::string out = s ? s : "<unencodable>";
    json_mem_free(s);
    return out;
}

json_value *parse(const char *text) { return json_parse(text, strlen(text), 0, nullptr); }

TEST(PointerEdit, AddAndRemoveTable)
{
    struct row {
        const char *doc;
        bool add;  // else remove
        const char *pointer;
        int result;
        const char *expected;  // the document afterwards
    };
    const char *doc = R"({"a":{"b":[1,2]},"c":"s","":{"~/":0}})";
    const row rows[] = {
        {doc, true, "/d", 0, R"({"a":{"b":[1,2]},"c":"s","":{"~/":0},"d":9})"},
        {doc, true, "/c", 0, R"({"a":{"b":[1,2]},"c":9,"":{"~/":0}})"},  // keeps its place
        {doc, true, "/a/b/0", 0, R"({"a":{"b":[9,1,2]},"c":"s","":{"~/":0}})"},
        {doc, true, "/a/b/2", 0, R"({"a":{"b":[1,2,9]},"c":"s","":{"~/":0}})"},
        {doc, true, "/a/b/-", 0, R"({"a":{"b":[1,2,9]},"c":"s","":{"~/":0}})"},
        {doc, true, "//~0~1", 0, R"({"a":{"b":[1,2]},"c":"s","":{"~/":9}})"},
        {doc, true, "/a/b/3", -1, doc},
        {doc, true, "/a/b/01", -1, doc},
        {doc, true, "/a/b/x", -1, doc},
        {doc, true, "/c/x", -1, doc},  // the parent is a string
        {doc, true, "/x/y", -1, doc},  // no parent
        {doc, true, "", -1, doc},      // the root
        {doc, true, "a", -1, doc},
        {doc, true, "/~2", -1, doc},
        {doc, true, "/a~", -1, doc},
        {doc, false, "/c", 0, R"({"a":{"b":[1,2]},"":{"~/":0}})"},
        {doc, false, "/a/b/1", 0, R"({"a":{"b":[1]},"c":"s","":{"~/":0}})"},
        {doc, false, "//~0~1", 0, R"({"a":{"b":[1,2]},"c":"s","":{}})"},
        {doc, false, "/a/b/2", -1, doc},
        {doc, false, "/a/b/-", -1, doc},
        {doc, false, "/a/x", -1, doc},
        {doc, false, "/c/0", -1, doc},
        {doc, false, "", -1, doc},
        {doc, false, "/a/~", -1, doc},
    };
    counting_hooks::scope hooks;
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.add ? "add " : "remove ") + r.pointer);
        json_value *root = parse(r.doc);
        const int result =
            r.add ? json_pointer_add(root, r.pointer, strlen(r.pointer), json_integer_create(9))
                  : json_pointer_remove(root, r.pointer, strlen(r.pointer));
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(text_of(root), r.expected);
        json_release(root);
    }
    // The value is taken over on failure too: nothing is left over.
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(PointerEdit, NullArgumentsAndKeys)
{
    counting_hooks::scope hooks;
    json_value *root = json_object_create();
    EXPECT_EQ(json_pointer_add(root, "/a", 2, nullptr), -1);
    EXPECT_EQ(json_pointer_add(nullptr, "/a", 2, json_integer_create(1)), -1);
    EXPECT_EQ(json_pointer_add(root, nullptr, 2, json_integer_create(1)), -1);
    EXPECT_EQ(json_pointer_remove(nullptr, "/a", 2), -1);
    EXPECT_EQ(json_pointer_remove(root, nullptr, 2), -1);
    EXPECT_EQ(json_pointer_add(root, "/a", 2, json_retain(root)), -1);  // into itself
    EXPECT_EQ(root->refcount, 1u);  // the reference given was taken, and dropped
    EXPECT_EQ(json_object_size(root), 0u);
    json_release(root);
    // A key with NUL bytes, exactly `length` bytes of pointer.
    json_value *r2 = json_object_create();
    EXPECT_EQ(json_pointer_add(r2, "/k\0y/junk", 4, json_integer_create(1)), 0);
    EXPECT_EQ(json_integer_get(json_object_getn(r2, "k\0y", 3)), 1);
    // A new key must be UTF-8; an existing one is replaced whatever its bytes.
    EXPECT_EQ(json_pointer_add(r2, "/\xFF", 2, json_integer_create(2)), -1);
    json_object_setn_new_nocheck(r2, "\xFE", 1, json_integer_create(3));
    EXPECT_EQ(json_pointer_add(r2, "/\xFE", 2, json_integer_create(4)), 0);
    EXPECT_EQ(json_integer_get(json_object_getn(r2, "\xFE", 1)), 4);
    EXPECT_EQ(json_pointer_remove(r2, "/\xFE", 2), 0);
    EXPECT_EQ(json_object_size(r2), 1u);
    json_release(r2);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(PointerEdit, LongEscapedKeysAndFailingAllocations)
{
    counting_hooks::scope hooks;
    std::string key(300, 'q');
    key[0] = '~';
    key[150] = '/';
    const std::string pointer = "/a/" + json_model::escape_token(key);
    for (size_t n = 1;; n++) {
        json_value *root = parse(R"({"a":{"x":1}})");
        const std::string before = text_of(root);
        counting_hooks::fail_nth_from_now(n);
        const int result =
            json_pointer_add(root, pointer.data(), pointer.size(), json_integer_create(5));
        counting_hooks::fail_none();
        if (result == 0) {
            EXPECT_EQ(json_integer_get(
                          json_object_getn(json_object_get(root, "a"), key.data(), key.size())),
                      5);
            counting_hooks::fail_nth_from_now(1);  // the escaped key's block
            EXPECT_EQ(json_pointer_remove(root, pointer.data(), pointer.size()), -1);
            counting_hooks::fail_none();
            EXPECT_EQ(json_pointer_remove(root, pointer.data(), pointer.size()), 0);
            EXPECT_EQ(text_of(root), before);
            json_release(root);
            EXPECT_GE(n, 3u);  // the integer, the key's block, the member
            break;
        }
        EXPECT_EQ(text_of(root), before);
        json_release(root);
        ASSERT_LT(n, 100u);
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// Random adds and removes at pointers that exist, are one past, or are junk,
// each checked against the model's result and the document's text.
TEST(PointerEdit, AgainstTheModel)
{
    const uint64_t seed = 6901;
    std::mt19937_64 rng(seed);
    counting_hooks::scope hooks;
    size_t changed = 0;
    for (int round = 0; round < 400; round++) {
        json_value *root = random_tree::tree(rng, 4, 40);
        if (!json_is_object(root) && !json_is_array(root)) {
            json_release(root);
            continue;
        }
        json_model::node model = json_model::from_value(root);
        for (int step = 0; step < 20; step++) {
            // Walk down a few levels of the model.
            std::vector<std::string> tokens;
            const json_model::node *at = &model;
            std::string pointer;
            while ((at->type == JSON_OBJECT || at->type == JSON_ARRAY) && !at->values.empty() &&
                   rng() % 3) {
                const size_t i = rng() % at->values.size();
                const std::string t = at->type == JSON_OBJECT ? at->keys[i] : std::to_string(i);
                tokens.push_back(t);
                pointer += "/" + json_model::escape_token(t);
                at = &at->values[i];
            }
            const unsigned r = static_cast<unsigned>(rng() % 6);
            if (r == 0 || tokens.empty()) {
                const std::string extra =
                    at->type == JSON_ARRAY ? (rng() % 2 ? "-" : std::to_string(at->values.size()))
                                           : random_tree::text(rng, 3);
                tokens.push_back(extra);
                pointer += "/" + (extra == "-" ? extra : json_model::escape_token(extra));
            } else if (r == 1) {
                tokens.push_back("01");
                pointer += "/01";
            }
            const bool add = rng() % 2;
            const std::string trace = "seed " + std::to_string(seed) + " round " +
                                      std::to_string(round) + (add ? " add " : " remove ") +
                                      pointer;
            int expected;
            if (add) {
                json_value *v = random_tree::tree(rng, 2, 6);
                const json_model::node mv = json_model::from_value(v);
                expected = json_model::add(model, tokens, mv) == json_model::ok ? 0 : -1;
                ASSERT_EQ(json_pointer_add(root, pointer.data(), pointer.size(), v), expected)
                    << trace;
            } else {
                expected = json_model::remove(model, tokens) == json_model::ok ? 0 : -1;
                ASSERT_EQ(json_pointer_remove(root, pointer.data(), pointer.size()), expected)
                    << trace;
            }
            changed += expected == 0;
            json_value *want = json_model::to_value(model);
            ASSERT_EQ(text_of(root), text_of(want)) << trace;
            json_release(want);
        }
        json_release(root);
    }
    EXPECT_GT(changed, 2000u);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// The value added, or the pointer's own text, may lie inside the root: the
// pointer's text may be a string the add replaces, or the value itself.
TEST(PointerAdd, ArgumentsThatLieInsideTheRoot)
{
    // In blocks of their own, a replaced value is freed at once.
    for (const int storage : {shared_blocks, own_blocks}) {
        block_path route(storage);
        SCOPED_TRACE(block_routing_name(storage));
        counting_hooks::scope hooks;
        const std::string text_of_root = R"({"a":"/a","b":{"c":[]}})";
        json_value *root = json_parse(text_of_root.data(), text_of_root.size(), 0, nullptr);
        ASSERT_NE(root, nullptr);
        // The text "/a" is freed by the replacement it names.
        const json_value *text = json_object_get(root, "a");
        EXPECT_EQ(json_pointer_add(root, json_string_text(text), json_string_length(text),
                                   json_integer_create(1)),
                  0);
        EXPECT_EQ(encoded(root), R"({"a":1,"b":{"c":[]}})");
        // A value held elsewhere in the root goes in a second place.
        EXPECT_EQ(json_pointer_add(root, "/d", 2, json_retain(get(root, "/b/c"))), 0);
        EXPECT_EQ(get(root, "/d"), get(root, "/b/c"));
        // The value is a string whose text is the pointer, on success and failure.
        json_value *self_named = json_string_create("/e");
        EXPECT_EQ(json_pointer_add(root, json_string_text(self_named), 2, self_named), 0);
        json_value *missing = json_string_create("/no/e");
        EXPECT_EQ(json_pointer_add(root, json_string_text(missing), 5, missing), -1);
        EXPECT_EQ(encoded(root), R"({"a":1,"b":{"c":[]},"d":[],"e":"/e"})");
        json_release(root);
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

}  // namespace
