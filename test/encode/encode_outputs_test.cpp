// The convenience outputs over the streaming encoder: the allocated string and
// the stdio file must hold exactly the text json_encode_to_buffer reports, and
// fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "counting_hooks.h"
#include "encode/encoder.h"
#include "orderly.h"

using namespace orderly::internal;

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
        for (uint32_t flags :
             {0u, JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS, JSON_FMT_INDENT(3) | JSON_FMT_ASCII}) {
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

// A full disk: the text fits the stream's buffer, so only the flush can
// tell that it never arrived.
TEST(Outputs, FileReportsAWriteThatFailsAtTheFlush)
{
    FILE *full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    json_value *doc = document(3, 10);
    EXPECT_EQ(json_encode_to_file(doc, full, 0), -1);
    std::clearerr(full);
    // Larger than every buffer on the way: fails at a write inside the walk.
    json_value *large = document(4000, 20000);
    EXPECT_EQ(json_encode_to_file(large, full, 0), -1);
    std::fclose(full);
    json_release(large);
    json_release(doc);
}

// A hook that records what it is asked for and serves nothing: growth
// arithmetic near SIZE_MAX without the memory behind it.
size_t asked = 0;
size_t asked_calls = 0;
void *refusing_alloc(size_t size)
{
    asked = size;
    asked_calls++;
    return nullptr;
}

TEST(Outputs, StringGrowthNeverWrapsTheSize)
{
    const json_alloc_fn saved = json_alloc_hook;
    json_alloc_hook = refusing_alloc;
    char fake;  // never read: the hook refuses before anything is copied
    const struct {
        size_t used, capacity, length;
        size_t want;  // the size asked for; 0: refused without asking
    } cases[] = {
        {200, 256, 100, 512},
        {200, 256, 600, 801},                                           // doubling is not enough
        {SIZE_MAX / 2 - 10, SIZE_MAX / 2 + 1, 100, SIZE_MAX / 2 + 91},  // doubling would wrap
        {SIZE_MAX / 2 + 5, SIZE_MAX / 2 + 6, 3, SIZE_MAX / 2 + 9},
        {SIZE_MAX - 5, SIZE_MAX - 4, 4, SIZE_MAX},  // exactly the largest size
        {SIZE_MAX - 5, SIZE_MAX - 4, 5, 0},         // one byte more than can be counted
        {SIZE_MAX - 5, SIZE_MAX - 4, SIZE_MAX, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "used " << c.used << " length " << c.length);
        string_output_state st = {&fake, c.used, c.capacity};
        asked = 0;
        asked_calls = 0;
        char *old = nullptr;
        EXPECT_EQ(string_output_grow(&st, c.length, &old), -1);
        EXPECT_EQ(old, nullptr);
        EXPECT_EQ(asked_calls, c.want ? 1u : 0u);
        EXPECT_EQ(asked, c.want);
        EXPECT_EQ(st.data, &fake);
        EXPECT_EQ(st.used, c.used);
        EXPECT_EQ(st.capacity, c.capacity);
    }
    json_alloc_hook = saved;

    // With real blocks: a new block with room for the text so far in front,
    // and the old block, text and all, handed back to be copied in later.
    counting_hooks::scope hooks;
    char *first = static_cast<char *>(json_mem_alloc(4));
    ASSERT_NE(first, nullptr);
    string_output_state st = {first, 3, 4};
    std::memcpy(st.data, "abc", 3);
    char *old = nullptr;
    ASSERT_EQ(string_output_grow(&st, 10, &old), 0);
    EXPECT_EQ(old, first);
    EXPECT_NE(st.data, first);
    EXPECT_EQ(st.used, 3u);
    EXPECT_EQ(st.capacity, 14u);
    EXPECT_EQ(std::string(old, 3), "abc");
    EXPECT_EQ(counting_hooks::state.live, 2);
    json_mem_free(st.data);
    json_mem_free(old);
}

}  // namespace
