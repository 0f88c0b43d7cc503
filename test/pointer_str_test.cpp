// The NUL-terminated JSON Pointer calls against the counted calls they stand
// for: the same result for every pointer of a table, on the same document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "counting_hooks.h"
#include "orderly.h"

namespace {

using counting_hooks::state;

std::string text_of(const json_value *v)
{
    char buffer[512];
    size_t n = json_encode_to_buffer(v, buffer, sizeof buffer, JSON_FMT_COMPACT);
    return std::string(buffer, n < sizeof buffer ? n : 0);
}

const char *const pointers[] = {"", "/", "/alpha", "/alpha/-", "/alpha/0", "/alpha/1", "/alpha/9",
                                "/a~1b", "/m~0n", "/~2", "/alpha/01", "alpha", "/beta/x",
                                "/beta", "/beta/x/y"};
const char doc_text[] = R"({"alpha":[1,2],"a/b":3,"m~n":4,"":{"":5},"beta":{"x":{}}})";

TEST(PointerStr, SameAsTheCountedCalls)
{
    counting_hooks::scope hooks;
    for (const char *p : pointers) {
        SCOPED_TRACE(p);
        json_value *a = json_parse(doc_text, sizeof doc_text - 1, 0, nullptr);
        json_value *b = json_parse(doc_text, sizeof doc_text - 1, 0, nullptr);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(json_pointer_get_str(a, p), json_pointer_get(a, p, std::strlen(p)));
        EXPECT_EQ(json_pointer_add_str(a, p, json_integer_create(9)),
                  json_pointer_add(b, p, std::strlen(p), json_integer_create(9)));
        EXPECT_EQ(text_of(a), text_of(b));
        EXPECT_EQ(json_pointer_remove_str(a, p), json_pointer_remove(b, p, std::strlen(p)));
        EXPECT_EQ(text_of(a), text_of(b));
        json_release(a);
        json_release(b);
    }
    // "/alpha/-" appends: the whole text counts.
    json_value *doc = json_parse(doc_text, sizeof doc_text - 1, 0, nullptr);
    EXPECT_EQ(json_pointer_add_str(doc, "/alpha/-", json_integer_create(3)), 0);
    EXPECT_EQ(json_array_size(json_pointer_get_str(doc, "/alpha")), 3u);
    // A null pointer fails as in the counted calls, and add still takes the
    // value over (the counting hooks see it freed).
    EXPECT_EQ(json_pointer_get_str(doc, nullptr), nullptr);
    EXPECT_EQ(json_pointer_add_str(doc, nullptr, json_string_create("taken")), -1);
    EXPECT_EQ(json_pointer_remove_str(doc, nullptr), -1);
    EXPECT_EQ(json_pointer_get_str(nullptr, "/alpha"), nullptr);
    json_release(doc);
    EXPECT_EQ(state.live, 0);
}

}  // namespace
