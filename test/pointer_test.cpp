// JSON Pointer lookup: the examples of RFC 6901 section 5, escapes, array
// indices and their bounds, malformed pointers, keys holding NUL bytes and
// long escaped keys (which need a block from the hooks).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "counting_hooks.h"
#include "orderly.h"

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
        {"", d.root},          {"/foo", d.foo},          {"/foo/0", d.bar},   {"/foo/1", d.baz},
        {"/", d.members[0]},   {"/a~1b", d.members[1]},  {"/c%d", d.members[2]},
        {"/e^f", d.members[3]}, {"/g|h", d.members[4]},  {"/i\\j", d.members[5]},
        {"/k\"l", d.members[6]}, {"/ ", d.members[7]},   {"/m~0n", d.members[8]},
    };
    for (const row &r : rows)
        EXPECT_EQ(get(d.root, r.pointer), r.expected) << r.pointer;
}

TEST(Pointer, WhatNamesNothing)
{
    rfc_document d;
    const char *const misses[] = {
        "foo",       // no leading slash
        "/foo/2",    // past the end
        "/foo/-",    // the element after the last
        "/foo/01",   // leading zero
        "/foo/00",
        "/foo/+1",
        "/foo/-0",
        "/foo/1x",
        "/foo/",     // empty index
        "/foo/0/x",  // below a string
        "/foo/18446744073709551616",  // beyond size_t
        "/foo/99999999999999999999999",
        "/a/b",      // unescaped slash splits the key
        "/m~n",      // bare '~'
        "/m~2n",
        "/m~",
        "/~",
        "/missing",
        "/foo0",
        "//",        // the empty key holds an integer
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
    EXPECT_EQ(get(root, std::string("/\xFF~0~1/a\0b/12", 12)), json_array_at(list, 1));  // cut short
    EXPECT_EQ(get(root, std::string("/\xFF~0~1/a", 9)), nullptr);  // "a" is not "a\0b"
    EXPECT_EQ(get(root, "/\xFF~0~1"), inner);
    EXPECT_EQ(get(root, "/\xFF~1~0"), nullptr);  // escapes are undone in order, not swapped
    // The pointer is read for exactly `length` bytes.
    EXPECT_EQ(json_pointer_get(root, "/\xFF~0~1/junk", 6), inner);
    EXPECT_EQ(json_pointer_get(root, "/\xFF~0~1/junk", 7), nullptr);  // the empty key of inner
    EXPECT_EQ(json_pointer_get(root, "/\xFF~0~1/junk", 5), nullptr);  // "~" cut off
    EXPECT_EQ(counting_hooks::state.attempts, built);  // short tokens need no block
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

}  // namespace
