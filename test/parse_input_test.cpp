// The decoder on streams: json_parse_stream and json_parse_file must give
// exactly what json_parse gives for the whole text (values, codes, positions,
// messages) however the input is cut into reads; the window stays bounded;
// read failures and allocation failures leak nothing; a reader walks a
// sequence of values without reading past the one it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "orderly.h"
#include "random_tree.h"

namespace {

using counting_hooks::state;

// Hands out the text in chunks of the given sizes (the last size repeats),
// then fails with (size_t)-1 once fail_at bytes are out, when that is set.
struct source {
    std::string text;
    std::vector<size_t> chunks{1};
    size_t pos = 0;
    size_t calls = 0;
    size_t fail_at = SIZE_MAX;
    size_t oversize_at = SIZE_MAX;  // answer more than was asked once here

    static size_t read(char *buffer, size_t size, void *data)
    {
        source *s = static_cast<source *>(data);
        const size_t call = s->calls++;
        if (s->pos >= s->fail_at)
            return static_cast<size_t>(-1);
        if (s->pos >= s->oversize_at)
            return size + 1;
        size_t n = s->chunks[std::min(call, s->chunks.size() - 1)];
        n = std::min({n, size, s->text.size() - s->pos, s->fail_at - s->pos});
        std::memcpy(buffer, s->text.data() + s->pos, n);
        s->pos += n;
        return n;
    }
};

std::string encoded(const json_value *v)
{
    char *s = json_encode_to_string(v, JSON_FMT_ANY | JSON_FMT_COMPACT);
    std::string out = s ? s : "<none>";
    json_mem_free(s);
    return out;
}

// json_parse_stream over src must match json_parse of the whole text.
void expect_same_as_whole(source src, uint32_t flags = 0)
{
    json_parse_error want, got;
    json_value *w = json_parse(src.text.data(), src.text.size(), flags, &want);
    json_value *g = json_parse_stream(source::read, &src, flags, &got);
    ASSERT_EQ(g != nullptr, w != nullptr) << src.text.substr(0, 80) << ": " << got.message << " / "
                                          << want.message;
    EXPECT_EQ(got.code, want.code) << src.text.substr(0, 80);
    EXPECT_EQ(got.offset, want.offset) << src.text.substr(0, 80);
    EXPECT_EQ(got.line, want.line) << src.text.substr(0, 80);
    EXPECT_EQ(got.column, want.column) << src.text.substr(0, 80);
    EXPECT_STREQ(got.message, want.message) << src.text.substr(0, 80);
    if (w) {
        EXPECT_TRUE(json_equal(g, w));
        EXPECT_EQ(encoded(g), encoded(w));
    }
    json_release(w);
    json_release(g);
}

const std::vector<std::string> &small_docs()
{
    static const std::vector<std::string> docs = {
        "{\"a\": [1, -2.5e+3, true, false, null], \"b\\u00e9\": \"x\\ud83d\\ude00\\n\", \"c\": {}}",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 a plain run of text\", -0, 0.5, 12345678901234567]",
        "  \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\"  ",
        "-1.0e-10",
        "123",
        "[1e400]",
        "[9223372036854775808]",
        "[\"\\ud800\\u0041\"]",
        "[\"\xE0\x80\x80\"]",
        "[\"a\x01\"]",
        "{\"k\":1,\n\"k\":2}",
        "[1,\n 2,\n 3,]",
        "[true, fals]",
        "\xEF\xBB\xBF[]",
        "[] x",
        "{\"a\":\"b\"} \n\t ",
        "[\"\\uD83D\\uDE00\\uD83D\\uDE00\\uD83D\\uDE00\\uD83D\\uDE00\"]",
        "",
        "   ",
    };
    return docs;
}

TEST(ParseStream, OneByteReadsMatchTheWholeText)
{
    for (const std::string &doc : small_docs()) {
        for (uint32_t flags : {0u, JSON_PARSE_REJECT_DUPLICATES, JSON_PARSE_BIG_INTEGERS_AS_REALS}) {
            source s;
            s.text = doc;
            expect_same_as_whole(s, flags);
        }
    }
}

TEST(ParseStream, EverySplitPointMatchesTheWholeText)
{
    for (const std::string &doc : small_docs()) {
        for (size_t k = 0; k <= doc.size(); k++) {
            source s;
            s.text = doc;
            s.chunks = {k, doc.size()};
            if (k == 0)
                s.chunks = {doc.size()};
            expect_same_as_whole(s);
        }
    }
}

// Texts far bigger than the window, read in random chunk sizes, and tokens
// longer than the window (which must grow for them).
TEST(ParseStream, BigTextsAndLongTokens)
{
    std::mt19937_64 rng(99);
    json_value *arr = json_array_create();
    for (int i = 0; i < 3000; i++)
        json_array_append_new(arr, random_tree::tree(rng, 5, 80));
    std::string big = encoded(arr);
    json_release(arr);
    ASSERT_GT(big.size(), 3 * 65536u);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
        source s;
        s.text = big;
        s.chunks = {chunk};
        expect_same_as_whole(s);
    }
    source random_chunks;
    random_chunks.text = big;
    random_chunks.chunks.clear();
    for (int i = 0; i < 100000; i++)
        random_chunks.chunks.push_back(1 + rng() % 3000);
    expect_same_as_whole(random_chunks);

    std::string long_string = "[\"" + std::string(300000, 'x') + "\\n" + std::string(100000, 'y') + "\"]";
    std::string long_number = "[1." + std::string(200000, '3') + "e-5]";
    std::string long_bad = "[\"" + std::string(150000, 'x') + "\xC3(\"]";
    for (const std::string *t : {&long_string, &long_number, &long_bad}) {
        for (size_t chunk : {size_t{1000}, size_t{65536}}) {
            source s;
            s.text = *t;
            s.chunks = {chunk};
            expect_same_as_whole(s);
        }
    }
}

// The window never holds the whole input: with short tokens no block beyond
// a few times the window is ever asked for, whatever the size of the text.
size_t largest_request = 0;
void *tracking_alloc(size_t size)
{
    largest_request = std::max(largest_request, size);
    return counting_hooks::alloc(size);
}

TEST(ParseStream, WindowStaysBounded)
{
    std::string text = "[";
    for (int i = 0; i < 200000; i++)
        text += "{\"k\":\"value number " + std::to_string(i) + "\"},\n";
    text += "0]";
    ASSERT_GT(text.size(), 5000000u);
    counting_hooks::scope hooks;
    json_alloc_hook = tracking_alloc;
    largest_request = 0;
    source s;
    s.text = text;
    s.chunks = {100000};
    json_parse_error e;
    json_value *v = json_parse_stream(source::read, &s, 0, &e);
    ASSERT_NE(v, nullptr) << e.message;
    EXPECT_EQ(json_array_size(v), 200001u);
    json_release(v);
    // The array's element block is the one big block: 8 bytes per element.
    largest_request = 0;
    text = "[";
    for (int i = 0; i < 20000; i++)
        text += "{\"k\":\"value number " + std::to_string(i) + "\"},\n";
    text += "{}]";
    text = "{\"a\":" + text + ",\"b\":" + text + "}";
    s = source{};
    s.text = text;
    s.chunks = {100000};
    v = json_parse_stream(source::read, &s, 0, &e);
    ASSERT_NE(v, nullptr);
    json_release(v);
    // The biggest blocks are the value stack (twice an array's block at
    // most) and the array's elements; the window stays at its size.
    EXPECT_LE(largest_request, 2 * 20001 * sizeof(void *));
    EXPECT_LT(largest_request, text.size() / 4);
    EXPECT_EQ(state.live, 0);
}

TEST(ParseStream, ReadFailuresAreReadErrorsAndLeakNothing)
{
    const std::string doc = "{\"a\":[1,2,{\"b\":\"some text\"}],\"c\":\"\\u00e9\",\"d\":[[[[]]]]}";
    for (size_t at = 0; at < doc.size(); at++) {
        for (size_t chunk : {size_t{1}, size_t{5}, doc.size()}) {
            counting_hooks::scope hooks;
            source s;
            s.text = doc;
            s.chunks = {chunk};
            s.fail_at = at;
            json_parse_error e;
            EXPECT_EQ(json_parse_stream(source::read, &s, 0, &e), nullptr);
            EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR) << at;
            EXPECT_EQ(e.offset, at);
            EXPECT_EQ(state.live, 0) << at;
        }
    }
    // A callback that claims more than it was asked for is broken too.
    counting_hooks::scope hooks;
    source s;
    s.text = doc;
    s.chunks = {4};
    s.oversize_at = 8;
    json_parse_error e;
    EXPECT_EQ(json_parse_stream(source::read, &s, 0, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR);
    EXPECT_EQ(state.live, 0);
    // A failure after the whole value, while looking for trailing text.
    source after;
    after.text = "[1] ";
    after.fail_at = 4;
    EXPECT_EQ(json_parse_stream(source::read, &after, 0, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR);
    EXPECT_EQ(state.live, 0);
}

TEST(ParseStream, EveryAllocationFailureIsNoMemoryAndLeaksNothing)
{
    const std::string doc = "{\"a\":[1,2.5,\"x\\u00e9\",{\"b\":null}],\"a\":{\"d\":[[],[[]],{}]}," +
                            std::string("\"long\":\"") + std::string(100000, 'z') + "\"}";
    for (bool persistent : {false, true}) {
        size_t points = 0;
        for (size_t n = 1;; n++) {
            counting_hooks::scope hooks;
            source s;
            s.text = doc;
            s.chunks = {3000};
            counting_hooks::fail_nth_from_now(n, persistent);
            json_parse_error e;
            json_value *v = json_parse_stream(source::read, &s, 0, &e);
            const bool failed = state.failures > 0;
            counting_hooks::fail_none();
            if (failed) {
                EXPECT_EQ(v, nullptr) << n;
                EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << n;
            }
            json_release(v);
            EXPECT_EQ(state.live, 0) << n;
            if (!failed || n > 5000)
                break;
            points++;
        }
        EXPECT_GT(points, 10u);
    }
}

TEST(ParseStream, Files)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string text = "{\"file\": [1, 2, \"three\"]}\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    json_parse_error e;
    json_value *v = json_parse_file(f, 0, &e);
    ASSERT_NE(v, nullptr) << e.message;
    EXPECT_EQ(encoded(v), "{\"file\":[1,2,\"three\"]}");
    EXPECT_EQ(e.offset, text.size());
    json_release(v);
    std::rewind(f);
    json_reader *r = json_reader_create_file(f, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(json_reader_next(r, &v, &e), 1);
    json_release(v);
    EXPECT_EQ(json_reader_next(r, &v, &e), 0);
    json_reader_destroy(r);
    std::fclose(f);

    // A stream that cannot be read: a directory opened as a file.
    FILE *dir = std::fopen("/tmp", "r");
    if (dir) {
        counting_hooks::scope hooks;
        EXPECT_EQ(json_parse_file(dir, 0, &e), nullptr);
        EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR);
        EXPECT_EQ(state.live, 0);
        std::fclose(dir);
    }
}

TEST(ParseStream, BadArguments)
{
    json_parse_error e;
    EXPECT_EQ(json_parse_file(nullptr, 0, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_parse_stream(nullptr, nullptr, 0, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    source s;
    s.text = "1";
    EXPECT_EQ(json_parse_stream(source::read, &s, JSON_PARSE_STOP_AFTER_VALUE, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(s.calls, 0u);
    EXPECT_EQ(json_reader_create(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(json_reader_create_file(nullptr, 0), nullptr);
    json_value *v = json_true_value();
    EXPECT_EQ(json_reader_next(nullptr, &v, &e), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    json_reader *r = json_reader_create(source::read, &s, 0x80000000u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(json_reader_next(r, &v, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_reader_next(r, nullptr, &e), -1);
    json_reader_destroy(r);
    json_reader_destroy(nullptr);
}

// ---- readers -----------------------------------------------------------------------

std::vector<std::string> read_all(source &s, uint32_t flags, json_parse_error &last, int &end)
{
    std::vector<std::string> out;
    json_reader *r = json_reader_create(source::read, &s, flags);
    EXPECT_NE(r, nullptr);
    json_value *v;
    while ((end = json_reader_next(r, &v, &last)) == 1) {
        out.push_back(encoded(v));
        json_release(v);
    }
    // The end is sticky: a clean end stays clean, an error stays an error.
    json_parse_error again;
    EXPECT_EQ(json_reader_next(r, &v, &again), end);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(again.code, last.code);
    EXPECT_EQ(again.offset, last.offset);
    json_reader_destroy(r);
    return out;
}

TEST(ParseStream, ReaderWalksASequence)
{
    const std::string text =
        "{\"a\":1}\n[2, 3]\r\n\"four\" \t5\n6.5{}[]true\nnull  1 2\n-0 \"\\u00e9\"{\"k\":\n[]}\n\n";
    const std::vector<std::string> want = {"{\"a\":1}", "[2,3]", "\"four\"", "5",  "6.5",
                                           "{}",        "[]",    "true",     "null", "1",
                                           "2",         "0",     "\"\xC3\xA9\"", "{\"k\":[]}"};
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
        counting_hooks::scope hooks;
        source s;
        s.text = text;
        s.chunks = {chunk};
        json_parse_error e;
        int end;
        EXPECT_EQ(read_all(s, 0, e, end), want) << chunk;
        EXPECT_EQ(end, 0);
        EXPECT_EQ(e.code, JSON_PARSE_OK);
        EXPECT_EQ(e.offset, text.size());
        EXPECT_EQ(state.live, 0);
    }
    // Nothing but whitespace, or nothing at all: a clean end at once.
    for (const char *t : {"", " \n\t\r "}) {
        source s;
        s.text = t;
        json_parse_error e;
        int end;
        EXPECT_TRUE(read_all(s, 0, e, end).empty());
        EXPECT_EQ(end, 0);
    }
}

TEST(ParseStream, ReaderErrorsCountFromTheStartOfTheStream)
{
    const std::string text = "[1]\n{\"a\": 2}\n{\"b\": [3,\n 4 5]}\n[6]\n";
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}}) {
        counting_hooks::scope hooks;
        source s;
        s.text = text;
        s.chunks = {chunk};
        json_parse_error e;
        int end;
        EXPECT_EQ(read_all(s, 0, e, end), (std::vector<std::string>{"[1]", "{\"a\":2}"}));
        EXPECT_EQ(end, -1);
        EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
        EXPECT_EQ(e.offset, text.find("5]"));
        EXPECT_EQ(e.line, 4u);
        EXPECT_EQ(e.column, 4u);
        EXPECT_EQ(state.live, 0);
    }
    // Flags apply to every value.
    source d;
    d.text = "{\"x\":1} {\"x\":1,\"x\":2}";
    json_parse_error e;
    int end;
    EXPECT_EQ(read_all(d, JSON_PARSE_REJECT_DUPLICATES, e, end).size(), 1u);
    EXPECT_EQ(e.code, JSON_PARSE_DUPLICATE_KEY);
    EXPECT_EQ(e.offset, 15u);
    // A read failure between values.
    source f;
    f.text = "[1] [2] [3]";
    f.fail_at = 6;
    EXPECT_EQ(read_all(f, 0, e, end).size(), 1u);
    EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR);
}

// A reader hands out a value as soon as its text is complete: it never waits
// for the input after it (what a pipe of newline-delimited JSON needs).
TEST(ParseStream, ReaderDoesNotReadPastTheValue)
{
    source s;
    s.text = "[1]\n{\"a\":\"b\"}\ntrue\n\"s\"\n";
    s.chunks = {4, 10, 5, 4};
    json_reader *r = json_reader_create(source::read, &s, 0);
    ASSERT_NE(r, nullptr);
    json_value *v;
    const size_t ends[] = {4, 14, 19, 23};
    for (size_t end : ends) {
        ASSERT_EQ(json_reader_next(r, &v, nullptr), 1);
        EXPECT_EQ(s.pos, end);
        json_release(v);
    }
    EXPECT_EQ(json_reader_next(r, &v, nullptr), 0);
    json_reader_destroy(r);
}

TEST(ParseStream, ReaderAllocationFailuresLeakNothing)
{
    const std::string text = "{\"a\":[1,\"x\"]}\n[\"\\u00e9\",2]\n3\n";
    for (size_t n = 1;; n++) {
        counting_hooks::scope hooks;
        source s;
        s.text = text;
        s.chunks = {2};
        json_reader *r = nullptr;
        counting_hooks::fail_nth_from_now(n);
        r = json_reader_create(source::read, &s, 0);
        int result = 0;
        size_t values = 0;
        json_parse_error e{};
        if (r) {
            json_value *v;
            while ((result = json_reader_next(r, &v, &e)) == 1) {
                values++;
                json_release(v);
            }
            json_reader_destroy(r);
        }
        const bool failed = state.failures > 0;
        counting_hooks::fail_none();
        EXPECT_EQ(state.live, 0) << n;
        if (!failed) {
            EXPECT_EQ(values, 3u);
            break;
        }
        if (r) {
            EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << n;
        }
        ASSERT_LT(n, 1000u);
    }
}

}  // namespace
