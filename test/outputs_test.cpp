// The convenience outputs over the streaming encoder: the allocated string and
// the stdio file must hold exactly the text json_encode_to_buffer reports, and
// fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "counting_hooks.h"
#include "orderly.h"

namespace {

std::string buffer_text(const json_value *v, uint32_t flags)
{
    char probe[1];
    size_t n = json_encode_to_buffer(v, probe, 0, flags);
    std::string text(n, '\0');
    if (n != 0) {
        EXPECT_EQ(json_encode_to_buffer(v, text.data(), n, flags), n);
    }
    return text;
}

std::string file_text(const json_value *v, uint32_t flags, int *result)
{
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    *result = json_encode_to_file(v, f, flags);
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// Small and large: the large one passes the file output's 8 KiB buffer both
// in many small pieces and in one string longer than the buffer.
json_value *document(size_t members, size_t long_string)
{
    json_value *doc = json_object_create();
    json_value *list = json_array_create();
    for (size_t i = 0; i < members; i++) {
        json_array_append_new(list, json_integer_create(static_cast<int64_t>(i) * 7919));
        json_array_append_new(list, json_real_create(static_cast<double>(i) / 3.0));
    }
    json_object_set_new(doc, "list", list);
    json_object_set_new(doc, "text", json_string_create(std::string(long_string, 'x').c_str()));
    json_object_set_new(doc, "\xC3\xA9", json_string_create("caf\xC3\xA9"));
    return doc;
}

TEST(Outputs, StringAndFileHoldTheBufferText)
{
    for (auto [members, long_string] : {std::pair<size_t, size_t>{0, 0}, {3, 10}, {4000, 20000}}) {
        json_value *doc = document(members, long_string);
        for (uint32_t flags : {0u, JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS, JSON_FMT_INDENT(3) | JSON_FMT_ASCII}) {
            const std::string expected = buffer_text(doc, flags);
            ASSERT_FALSE(expected.empty());
            char *text = json_encode_to_string(doc, flags);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), expected);
            json_mem_free(text);
            int result = -2;
            EXPECT_EQ(file_text(doc, flags, &result), expected);
            EXPECT_EQ(result, 0);
        }
        json_release(doc);
    }
}

TEST(Outputs, EmptyFragmentIsAnEmptyText)
{
    json_value *empty = json_array_create();
    char *text = json_encode_to_string(empty, JSON_FMT_FRAGMENT);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    json_mem_free(text);
    int result = -2;
    EXPECT_EQ(file_text(empty, JSON_FMT_FRAGMENT, &result), "");
    EXPECT_EQ(result, 0);
    json_release(empty);
}

TEST(Outputs, FailuresAreReported)
{
    json_value *scalar = json_integer_create(1);
    EXPECT_EQ(json_encode_to_string(nullptr, 0), nullptr);
    EXPECT_EQ(json_encode_to_string(scalar, 0), nullptr);  // a scalar needs JSON_FMT_ANY
    char *text = json_encode_to_string(scalar, JSON_FMT_ANY);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1");
    json_mem_free(text);
    int result = 0;
    file_text(scalar, 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(json_encode_to_file(scalar, nullptr, JSON_FMT_ANY), -1);

    // A stream that cannot be written: the flush fails, and so does the call.
    FILE *read_only = std::fopen("/dev/null", "r");
    ASSERT_NE(read_only, nullptr);
    EXPECT_EQ(json_encode_to_file(scalar, read_only, JSON_FMT_ANY), -1);
    std::fclose(read_only);
    json_release(scalar);
}

// Every allocation of json_encode_to_string failing in turn: null each time,
// nothing left behind, and the full text once nothing fails.
TEST(Outputs, StringSurvivesEveryFailedAllocation)
{
    counting_hooks::scope hooks;
    json_value *doc = document(300, 3000);
    const std::string expected = buffer_text(doc, JSON_FMT_INDENT(2));
    const long long live = counting_hooks::state.live;
    size_t points = 0;
    for (size_t n = 1;; n++) {
        counting_hooks::fail_nth_from_now(n);
        size_t failures = counting_hooks::state.failures;
        char *text = json_encode_to_string(doc, JSON_FMT_INDENT(2));
        bool failed = counting_hooks::state.failures != failures;
        counting_hooks::fail_none();
        if (!failed) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), expected);
            json_mem_free(text);
            break;
        }
        EXPECT_EQ(text, nullptr) << "allocation " << n;
        EXPECT_EQ(counting_hooks::state.live, live) << "allocation " << n;
        points++;
    }
    EXPECT_GT(points, 3u);  // the first block, growths and visited entries
    json_release(doc);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

}  // namespace
