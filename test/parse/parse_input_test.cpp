// The decoder on streams: json_parse_stream and json_parse_file must give
// exactly what json_parse gives for the whole text (values, codes, positions,
// messages) however the input is cut into reads; the window stays bounded;
// read failures and allocation failures leak nothing; a reader walks a
// sequence of values without reading past the one it returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_path.h"
#include "counting_hooks.h"
#include "orderly.h"
#include "position_reference.h"
#include "random_tree.h"
#include "text_of.h"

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
        if (s->oversize_at != SIZE_MAX)
            n = std::min(n, s->oversize_at - s->pos);
        std::memcpy(buffer, s->text.data() + s->pos, n);
        s->pos += n;
        return n;
    }
};

// json_parse_stream over src must match json_parse of the whole text.
void expect_same_as_whole(source src, uint32_t flags = 0)
{
    json_parse_error want, got;
    json_value *w = json_parse(src.text.data(), src.text.size(), flags, &want);
    json_value *g = json_parse_stream(source::read, &src, flags, &got);
    ASSERT_EQ(g != nullptr, w != nullptr)
        << src.text.substr(0, 80) << ": " << got.message << " / " << want.message;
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
    // The event reader over the same reads: the same verdict and record.
    src.pos = src.calls = 0;
    json_parse_error ev;
    EXPECT_EQ(json_parse_events_stream(source::read, &src, flags, nullptr, nullptr, &ev),
              w ? 0 : -1)
        << src.text.substr(0, 80);
    EXPECT_EQ(ev.code, want.code) << src.text.substr(0, 80);
    EXPECT_EQ(ev.offset, want.offset) << src.text.substr(0, 80);
    EXPECT_EQ(ev.line, want.line) << src.text.substr(0, 80);
    EXPECT_EQ(ev.column, want.column) << src.text.substr(0, 80);
    EXPECT_STREQ(ev.message, want.message) << src.text.substr(0, 80);
}

const std::vector<std::string> &small_docs()
{
    static const std::vector<std::string> docs = {
        "{\"a\": [1, -2.5e+3, true, false, null], \"b\\u00e9\": \"x\\ud83d\\ude00\\n\", \"c\": {}}",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 a plain run of text\", -0, 0.5, "
        "12345678901234567]",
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
        for (uint32_t flags :
             {0u, JSON_PARSE_REJECT_DUPLICATES, JSON_PARSE_BIG_INTEGERS_AS_REALS}) {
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

    std::string long_string =
        "[\"" + std::string(300000, 'x') + "\\n" + std::string(100000, 'y') + "\"]";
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
    for (const int storage : {shared_blocks, own_blocks})
        for (bool persistent : {false, true}) {
            SCOPED_TRACE(block_routing_name(storage));
            block_path blocks(storage);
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
            // The window, the scratch, the long string, and the records: in
            // one shared block, or one block each.
            EXPECT_GT(points, expect_shared_blocks(storage) ? 3u : 10u);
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
    const std::vector<std::string> want = {"{\"a\":1}", "[2,3]", "\"four\"",     "5",         "6.5",
                                           "{}",        "[]",    "true",         "null",      "1",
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

// ---- failures inside a token -------------------------------------------------------

// Top-level values of every kind.  A number's end is known only from the byte
// after it; every other value ends at its own last byte.
struct top_value {
    const char *text;
    bool is_number;
};
const top_value top_values[] = {
    {"-0.25e-3", true},
    {"987654321987", true},
    {"0", true},
    {"-0", true},
    {"12345", true},
    {"1.5", true},
    {"1E+2", true},
    {"-7e-1", true},
    {"3.25E10", true},
    {"-9223372036854775808", true},
    {"true", false},
    {"false", false},
    {"null", false},
    {"\"str\\u00e9\"", false},
    {"\"\"", false},
    {"[1,-2.5]", false},
    {"{\"a\":[0]}", false},
    {"[]", false},
    {"{}", false},
};

// The value of one text alone, as the encoder writes it.
std::string alone(const std::string &text)
{
    json_value *v = json_parse(text.data(), text.size(), 0, nullptr);
    std::string out = encoded(v);
    json_release(v);
    return out;
}

// A read that fails at any offset, inside a number above all, is a read error
// at that offset: the reader hands out exactly the values whose text (and, for
// a number, the byte after it) came before the failure, each whole.
TEST(ParseStream, ReadFailureInsideATokenIsThatFailure)
{
    for (const char *separator : {"\n", " "}) {
        std::string text;
        std::vector<size_t> decided;  // where each value is known to be whole
        std::vector<std::string> want;
        for (const top_value &t : top_values) {
            text += t.text;
            decided.push_back(text.size() + (t.is_number ? 1 : 0));
            text += separator;
            want.push_back(alone(t.text));
        }
        for (size_t at = 0; at <= text.size(); at++) {
            for (size_t chunk : {size_t{1}, size_t{4}, size_t{1000}}) {
                counting_hooks::scope hooks;
                source s;
                s.text = text;
                s.chunks = {chunk};
                s.fail_at = at;
                json_parse_error e;
                int end;
                const std::vector<std::string> got = read_all(s, 0, e, end);
                const size_t whole = static_cast<size_t>(std::count_if(
                    decided.begin(), decided.end(), [&](size_t d) { return d <= at; }));
                ASSERT_EQ(got.size(), whole) << "failing at " << at << ", reads of " << chunk;
                for (size_t i = 0; i < got.size(); i++)
                    ASSERT_EQ(got[i], want[i]) << "failing at " << at << ", reads of " << chunk;
                EXPECT_EQ(end, -1);
                EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR) << at;
                EXPECT_EQ(e.offset, at);
                EXPECT_EQ(state.live, 0) << at;
            }
        }
    }
    // json_parse_stream on each value alone, with and without a line feed.
    for (const top_value &t : top_values) {
        for (const std::string &text : {std::string(t.text), std::string(t.text) + "\n"}) {
            for (size_t at = 0; at <= text.size(); at++) {
                for (size_t chunk : {size_t{1}, size_t{4}, size_t{1000}}) {
                    counting_hooks::scope hooks;
                    source s;
                    s.text = text;
                    s.chunks = {chunk};
                    s.fail_at = at;
                    json_parse_error e;
                    EXPECT_EQ(json_parse_stream(source::read, &s, 0, &e), nullptr) << text << at;
                    EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR) << text << " failing at " << at;
                    EXPECT_EQ(e.offset, at) << text;
                    // The event reader hands out no number either.
                    s.pos = s.calls = 0;
                    double real = 0;
                    json_events numbers = {};
                    numbers.on_real = [](void *ctx, double d) {
                        *static_cast<double *>(ctx) = d;
                        return 0;
                    };
                    EXPECT_EQ(json_parse_events_stream(source::read, &s, 0, &numbers, &real, &e),
                              -1);
                    EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR) << text << " failing at " << at;
                    EXPECT_EQ(e.offset, at) << text;
                    // Only a whole number, known whole by the byte after it.
                    if (t.is_number && real != 0.0) {
                        EXPECT_GT(at, std::strlen(t.text)) << text;
                        EXPECT_EQ(real, std::strtod(t.text, nullptr)) << text;
                    }
                    EXPECT_EQ(state.live, 0);
                }
            }
        }
    }
    // A callback that answers more than it was asked for, just after a number.
    for (size_t chunk : {size_t{1}, size_t{4}, size_t{1000}}) {
        source s;
        s.text = "[1]\n12345\n[2]\n";
        s.chunks = {chunk};
        s.oversize_at = 9;
        json_parse_error e;
        int end;
        EXPECT_EQ(read_all(s, 0, e, end), (std::vector<std::string>{"[1]"})) << chunk;
        EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR);
    }
}

// The window's growth refused at every point: tokens longer than the window
// (a number that is exactly 1, a string, a long real) are never
// handed out cut short, and the failure is no memory.
TEST(ParseStream, RefusedWindowGrowthInsideATokenIsNoMemory)
{
    const std::string long_number = "0." + std::string(70000, '0') + "1e70001";
    const std::string long_string = "\"" + std::string(70000, 's') + "\"";
    const std::string long_real = "-1." + std::string(70000, '7') + "E-3";
    const std::vector<std::string> texts = {"[1]", long_number, "[2]", long_string,
                                            "3",   long_real,   "true"};
    std::string text;
    std::vector<std::string> want;
    for (const std::string &t : texts) {
        text += t + "\n";
        json_value *v = json_parse(t.data(), t.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS, nullptr);
        want.push_back(encoded(v));
        json_release(v);
    }
    ASSERT_EQ(want[1], "1.0");
    for (size_t chunk : {size_t{1}, size_t{4}, size_t{1000}}) {
        size_t refusals = 0;
        for (size_t n = 1;; n++) {
            counting_hooks::scope hooks;
            source s;
            s.text = text;
            s.chunks = {chunk};
            counting_hooks::fail_nth_from_now(n);
            json_parse_error e{};
            int end = -1;
            std::vector<json_value *> values;
            json_reader *r = json_reader_create(source::read, &s, JSON_PARSE_BIG_INTEGERS_AS_REALS);
            if (r) {
                json_value *v;
                while ((end = json_reader_next(r, &v, &e)) == 1)
                    values.push_back(v);
                json_reader_destroy(r);
            } else {
                e.code = JSON_PARSE_NO_MEMORY;
            }
            const bool failed = state.failures > 0;
            counting_hooks::fail_none();
            // Written out only now, when no allocation is refused.
            std::vector<std::string> got;
            for (json_value *v : values) {
                got.push_back(encoded(v));
                json_release(v);
            }
            EXPECT_EQ(state.live, 0);
            ASSERT_LE(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++)
                ASSERT_EQ(got[i].substr(0, 40), want[i].substr(0, 40))
                    << "allocation " << n << " refused, reads of " << chunk;
            if (!failed) {
                EXPECT_EQ(got.size(), want.size());
                EXPECT_EQ(end, 0);
                break;
            }
            refusals++;
            if (end < 0) {
                EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << n;
            } else {
                // Only a failure that no value needed (the reader's own
                // record) can leave the reading whole.
                EXPECT_EQ(got.size(), want.size()) << n;
            }
            ASSERT_LT(n, 1000u);
        }
        EXPECT_GT(refusals, 5u);
    }
    // json_parse_stream on the long number alone.
    for (size_t n = 1;; n++) {
        counting_hooks::scope hooks;
        source s;
        s.text = long_number;
        s.chunks = {1000};
        counting_hooks::fail_nth_from_now(n);
        json_parse_error e;
        json_value *v = json_parse_stream(source::read, &s, 0, &e);
        const bool failed = state.failures > 0;
        counting_hooks::fail_none();
        if (!failed) {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(json_real_get(v), 1.0);
            json_release(v);
            break;
        }
        EXPECT_EQ(v, nullptr) << n;
        EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << n;
        EXPECT_EQ(state.live, 0);
    }
}

// ---- the decoder's own memory ------------------------------------------------------

// Byte-counting hooks: the live bytes and their peak.  A block carries its
// size in front of it.
size_t live_bytes = 0;
size_t peak_bytes = 0;
void *sized_alloc(size_t size)
{
    char *block = static_cast<char *>(std::malloc(size + 16));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    live_bytes += size;
    peak_bytes = std::max(peak_bytes, live_bytes);
    return block + 16;
}
void sized_free(void *p)
{
    if (!p)
        return;
    char *block = static_cast<char *>(p) - 16;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    live_bytes -= size;
    std::free(block);
}

// What the decoder holds beyond the tree it returns: the peak of live bytes
// while parsing, less what the finished tree holds (the tree only grows while
// it is built, so the difference is the decoder's own working memory).
template <class Parse>
size_t working_memory(Parse parse)
{
    const json_alloc_fn saved_alloc = json_alloc_hook;
    const json_free_fn saved_free = json_free_hook;
    json_alloc_hook = sized_alloc;
    json_free_hook = sized_free;
    live_bytes = peak_bytes = 0;
    json_value *v = parse();
    const size_t tree = live_bytes;
    const size_t peak = peak_bytes;
    json_release(v);
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(live_bytes, 0u);
    json_alloc_hook = saved_alloc;
    json_free_hook = saved_free;
    return peak - tree;
}

// 1,000 objects with 100-byte keys, each closed before the next opens: the
// keys of a closed object are its own, and the decoder must drop its copy of
// their bytes, so what it holds stays within its inline scratch and a value
// stack of the array's elements.
TEST(ParseStream, DecoderWorkingMemoryStaysSmall)
{
    std::string text = "[";
    for (int i = 0; i < 1000; i++) {
        std::string key = std::to_string(i);
        key += std::string(100 - key.size(), 'k');
        text += (i ? ",{\"" : "{\"") + key + "\":" + std::to_string(i) + "}";
    }
    text += "]";
    const size_t stack = 2 * 1024 * sizeof(void *) + 4096;
    EXPECT_LE(working_memory([&] { return json_parse(text.data(), text.size(), 0, nullptr); }),
              stack);
    // A stream holds its window too.
    EXPECT_LE(working_memory([&] {
                  source s;
                  s.text = text;
                  s.chunks = {4096};
                  return json_parse_stream(source::read, &s, 0, nullptr);
              }),
              stack + 64 * 1024);
    // The same objects nested ten by ten by ten: no container has more than
    // ten elements, so nothing but the window is needed.
    std::string nested_text = "[";
    for (int i = 0; i < 10; i++) {
        nested_text += i ? ",[" : "[";
        for (int j = 0; j < 10; j++) {
            nested_text += j ? ",[" : "[";
            for (int k = 0; k < 10; k++) {
                std::string key = std::to_string(i * 100 + j * 10 + k);
                key += std::string(100 - key.size(), 'k');
                nested_text += (k ? ",{\"" : "{\"") + key + "\":" + std::to_string(k) + "}";
            }
            nested_text += "]";
        }
        nested_text += "]";
    }
    nested_text += "]";
    EXPECT_LE(working_memory(
                  [&] { return json_parse(nested_text.data(), nested_text.size(), 0, nullptr); }),
              size_t{1024});
}

}  // namespace

namespace {

// ---- the reader's positions, pipes and skipped lines ----------------------------------

// The running count of lines and columns, however the window slides and
// whether or not the caller asks for positions, against a full count.
TEST(ParseStream, ReaderPositionsMatchAFullCount)
{
    std::mt19937_64 rng(7);
    std::string text;
    for (int i = 0; i < 3000; i++) {
        const int shape = static_cast<int>(rng() % 4);
        if (shape == 0)
            text += "\"" + std::string(rng() % 3000, 'x') + "\xC3\xA9\"\n";  // long lines
        else if (shape == 1)
            text += std::to_string(rng() % 1000) + " ";  // several values on a line
        else if (shape == 2)
            text += "{\"k\xE2\x82\xAC\":\n [1,\n 2]}\n";  // values over several lines
        else
            text += "\n\n  \"\xF0\x9F\x98\x80\"\t";
    }
    text += "[1,\n \xC3\xA9]";  // and a failure at the end
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{100000}}) {
        source s;
        s.text = text;
        s.chunks = {chunk};
        json_reader *r = json_reader_create(source::read, &s, 0);
        json_value *v;
        json_parse_error e;
        size_t values = 0;
        int rc;
        for (;;) {
            // Every third value is read without an error record.
            const bool quiet = values % 3 == 1;
            rc = json_reader_next(r, &v, quiet ? nullptr : &e);
            if (rc != 1)
                break;
            values++;
            json_release(v);
            if (quiet)
                continue;
            const position_reference::position want = position_reference::at(text, e.offset);
            ASSERT_EQ(e.line, want.line) << "value " << values << ", reads of " << chunk;
            ASSERT_EQ(e.column, want.column) << "value " << values << ", reads of " << chunk;
        }
        if (rc == 0)
            rc = json_reader_next(r, &v, &e);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(e.code, JSON_PARSE_SYNTAX) << e.message << " after " << values;
        EXPECT_EQ(e.offset, text.size() - 3);
        const position_reference::position want = position_reference::at(text, e.offset);
        EXPECT_EQ(e.line, want.line);
        EXPECT_EQ(e.column, want.column);
        json_reader_destroy(r);
    }
}

// The position table through streams cut into reads of every size, which
// slide the window inside strings, comments and characters: a whole-input
// parse, the event reader, and a reader walking the values (skipping the
// line of each failure) all end where a count from the start says.
TEST(ParseStream, PositionsMatchAByteByByteCountInEveryReadSize)
{
    for (const position_reference::position_case &row : position_reference::cases()) {
        const position_reference::position want = position_reference::at(row.text, row.offset);
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 20}) {
            source s;
            s.text = row.text;
            s.chunks = {chunk};
            json_parse_error e;
            json_value *v = json_parse_stream(source::read, &s, row.flags, &e);
            EXPECT_EQ(v != nullptr, row.ok) << shown(row.text) << ", reads of " << chunk;
            EXPECT_EQ(e.offset, row.offset) << shown(row.text) << ", reads of " << chunk;
            EXPECT_EQ(e.line, want.line) << shown(row.text) << ", reads of " << chunk;
            EXPECT_EQ(e.column, want.column) << shown(row.text) << ", reads of " << chunk;
            json_release(v);
            s.pos = s.calls = 0;
            json_parse_error ev;
            EXPECT_EQ(json_parse_events_stream(source::read, &s, row.flags, nullptr, nullptr, &ev),
                      row.ok ? 0 : -1)
                << shown(row.text);
            EXPECT_EQ(ev.offset, row.offset) << shown(row.text) << ", reads of " << chunk;
            EXPECT_EQ(ev.line, want.line) << shown(row.text) << ", reads of " << chunk;
            EXPECT_EQ(ev.column, want.column) << shown(row.text) << ", reads of " << chunk;
            // The reader: every value's end and every failure where the count
            // says, before and after skipping a failure's line.
            s.pos = s.calls = 0;
            json_reader *r = json_reader_create(source::read, &s, row.flags);
            int rc, failures = 0;
            while ((rc = json_reader_next(r, &v, &e)) != 0 && failures < 10) {
                const position_reference::position at = position_reference::at(row.text, e.offset);
                EXPECT_LE(e.offset, row.text.size()) << shown(row.text);
                EXPECT_EQ(e.line, at.line) << shown(row.text) << ", reads of " << chunk;
                EXPECT_EQ(e.column, at.column) << shown(row.text) << ", reads of " << chunk;
                json_release(v);
                if (rc < 0) {
                    if (failures++ == 0) {
                        EXPECT_EQ(e.offset, row.offset) << shown(row.text);
                    }
                    if (json_reader_skip_line(r) != 0)
                        break;
                }
            }
            json_reader_destroy(r);
        }
    }
}

// Random values, one after another on lines of every length (some far
// longer than the window, so that a line starts in bytes already dropped),
// some broken: a reader in random reads, skipping the line of each failure,
// and asked for positions or not, reports each end where a full count says.
TEST(ParseStream, ReaderPositionsOverRandomTextsMatchAFullCount)
{
    std::mt19937_64 rng(4242);
    for (int round = 0; round < 12; round++) {
        const bool comments = round % 2 == 1;
        const uint32_t flags = comments ? position_reference::lenient : 0;
        std::string text;
        while (text.size() < 400000) {
            std::string value = position_reference::random_text(rng, comments);
            if (rng() % 8 == 0)
                value = position_reference::random_variant(rng, value);
            text += value + (rng() % 4 ? " " : "\n") + position_reference::random_space(rng, comments);
            if (rng() % 3 == 0)  // a value never ends a comment's line early
                text += "\n";
        }
        source s;
        s.text = text;
        for (int i = 0; i < 64; i++)
            s.chunks.push_back(1 + rng() % (rng() % 2 ? 16 : 70000));
        json_reader *r = json_reader_create(source::read, &s, flags);
        json_value *v;
        json_parse_error e;
        size_t values = 0, failures = 0;
        position_reference::running count;
        for (;;) {
            const bool quiet = rng() % 3 == 0;
            const int rc = json_reader_next(r, &v, quiet ? nullptr : &e);
            if (rc == 0)
                break;
            json_release(v);
            if (rc < 0 && quiet) {
                ASSERT_EQ(json_reader_next(r, &v, &e), -1);  // the failure, repeated
            }
            if (rc > 0)
                values++;
            if (!quiet || rc < 0) {
                ASSERT_GE(e.offset, count.offset) << "round " << round << ", value " << values;
                const position_reference::position at = count.to(text, e.offset);
                ASSERT_EQ(e.line, at.line) << "round " << round << ", value " << values;
                ASSERT_EQ(e.column, at.column) << "round " << round << ", value " << values;
            }
            if (rc < 0) {
                failures++;
                if (json_reader_skip_line(r) != 0)
                    break;
            }
        }
        json_reader_destroy(r);
        EXPECT_GT(values, 1000u);
        EXPECT_GT(failures, 10u);
    }
    // One line of 300,000 bytes of multi-byte characters, read through a
    // window of 64 KiB: a failure near its end and a success at its end.
    std::string line = "[";
    for (int i = 0; i < 20000; i++)
        line += "\"\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80\",";
    for (const std::string &text : {"\n" + line + "x]", "\n\n" + line + "0]"}) {
        source s;
        s.text = text;
        s.chunks = {4096};
        json_parse_error e;
        json_value *v = json_parse_stream(source::read, &s, 0, &e);
        const size_t at = v ? text.size() : text.size() - 2;
        EXPECT_EQ(e.offset, at);
        const position_reference::position want = position_reference::at(text, at);
        EXPECT_EQ(e.line, want.line);
        EXPECT_EQ(e.column, want.column);
        json_release(v);
    }
}

// A reader of a pipe hands out each value once its last byte is in: the
// writer sends one line, then waits until the value has come out before it
// sends the next.  (A reader that waits for a full window gets the lines only
// when the writer gives up waiting, and sees more lines written than read.)
// The same holds for a socket.
void hands_out_values_as_they_arrive(int fds[2])
{
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    std::mutex m;
    std::condition_variable cv;
    int written = 0, taken = 0;
    const int lines = 5;
    std::thread writer([&] {
        for (int i = 0; i < lines; i++) {
            const std::string line = "{\"line\":" + std::to_string(i) + "}\n" + (i % 2 ? "7 " : "");
            {
                std::unique_lock<std::mutex> lock(m);
                written++;
            }
            EXPECT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
            std::unique_lock<std::mutex> lock(m);
            // Not a timing: the wait only ends a deadlock of a reader that
            // holds values back.
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return taken > i; });
        }
        close(fds[1]);
    });
    json_reader *r = json_reader_create_file(in, 0);
    ASSERT_NE(r, nullptr);
    json_value *v;
    json_parse_error e;
    int objects = 0, numbers = 0;
    while (json_reader_next(r, &v, &e) == 1) {
        if (json_is_object(v)) {
            std::unique_lock<std::mutex> lock(m);
            EXPECT_EQ(written, objects + 1)
                << "the value came out only after the next line was sent";
            objects++;
            taken = objects;
            cv.notify_all();
        } else {
            numbers++;
        }
        json_release(v);
    }
    EXPECT_EQ(e.code, JSON_PARSE_OK) << e.message;
    writer.join();
    EXPECT_EQ(objects, lines);
    EXPECT_EQ(numbers, lines / 2);
    json_reader_destroy(r);
    std::fclose(in);
}

TEST(ParseStream, ReaderOfAPipeHandsOutValuesAsTheyArrive)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    hands_out_values_as_they_arrive(fds);
}

TEST(ParseStream, ReaderOfASocketHandsOutValuesAsTheyArrive)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    hands_out_values_as_they_arrive(fds);
}

// What the caller's own reads left in the FILE's buffer is read first.
TEST(ParseStream, ReaderOfAPipeStartsWhereTheCallerStopped)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text = "#[1] [2]\n";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    ASSERT_EQ(std::fgetc(in), '#');
    json_reader *r = json_reader_create_file(in, 0);
    json_value *v;
    std::vector<std::string> got;
    while (json_reader_next(r, &v, nullptr) == 1) {
        got.push_back(encoded(v));
        json_release(v);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"[1]", "[2]"}));
    json_reader_destroy(r);
    std::fclose(in);
}

// The caller's reads may leave more in the FILE's buffer than the reader's
// window asks for at once: it takes that in several reads, and every value
// comes out whole.
TEST(ParseStream, ReaderOfAPipeTakesTheCallersBufferInWindowSizedReads)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int capacity = 1 << 20;
    if (fcntl(fds[1], F_SETPIPE_SZ, capacity) < capacity) {
        close(fds[0]);
        close(fds[1]);
        GTEST_SKIP() << "a pipe cannot hold 1 MiB here";
    }
    std::string text = "#";
    std::vector<std::string> want;
    for (int i = 0; text.size() < 300 * 1024; i++) {
        want.push_back("{\"n\":" + std::to_string(i) + ",\"s\":\"" + std::string(i % 50, 'x') +
                       "\"}");
        text += want.back() + "\n";
    }
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    std::vector<char> file_buffer(capacity);
    ASSERT_EQ(setvbuf(in, file_buffer.data(), _IOFBF, file_buffer.size()), 0);
    ASSERT_EQ(std::fgetc(in), '#');
#if defined(__GLIBC__)
    // The premise: the FILE holds far more than the 64 KiB window.
    ASSERT_GT(in->_IO_read_end - in->_IO_read_ptr, 4 * 64 * 1024);
#endif
    counting_hooks::scope hooks;
    json_reader *r = json_reader_create_file(in, 0);
    json_value *v;
    json_parse_error e;
    std::vector<std::string> got;
    int result;
    while ((result = json_reader_next(r, &v, &e)) == 1) {
        got.push_back(encoded(v));
        json_release(v);
    }
    EXPECT_EQ(result, 0) << e.message;
    EXPECT_EQ(got, want);
    json_reader_destroy(r);
    EXPECT_EQ(state.live, 0);
    std::fclose(in);
}

// A log with bad records at its start, in its middle and at its end: each
// failure names its line, counted from the start of the stream, and skipping
// its line lets the reader go on.
TEST(ParseStream, SkipLineGoesOnAfterBadRecords)
{
    const std::string text =
        "{bad}\n{\"a\":1}\n[2,,3]\n3\n{\"x\": tru}\n4\n\"open\n5 \xC3\xA9\n  6\nnope";
    const std::vector<std::string> want = {"{\"a\":1}", "3", "4", "5", "6"};
    const std::vector<size_t> bad_lines = {1, 3, 5, 7, 8, 10};
    for (size_t chunk : {size_t{1}, size_t{4}, size_t{1000}}) {
        counting_hooks::scope hooks;
        source s;
        s.text = text;
        s.chunks = {chunk};
        json_reader *r = json_reader_create(source::read, &s, 0);
        EXPECT_EQ(json_reader_skip_line(r), -1);  // nothing to skip yet
        std::vector<std::string> got;
        std::vector<size_t> lines;
        json_value *v;
        json_parse_error e;
        for (;;) {
            const int rc = json_reader_next(r, &v, &e);
            if (rc == 1) {
                got.push_back(encoded(v));
                json_release(v);
                continue;
            }
            ASSERT_EQ(rc, -1) << "the log ends in a bad record";
            lines.push_back(e.line);
            ASSERT_LT(lines.size(), 20u) << "skipped back to a line already read";
            if (json_reader_skip_line(r) != 0)
                break;
        }
        EXPECT_EQ(got, want) << chunk;
        EXPECT_EQ(lines, bad_lines) << chunk;
        EXPECT_EQ(json_reader_next(r, &v, &e), -1);  // still failed at the end
        json_reader_destroy(r);
        EXPECT_EQ(state.live, 0);
    }
    EXPECT_EQ(json_reader_skip_line(nullptr), -1);
    // A failure met without an error record is repeated in full to a later
    // call that has one, and is skipped as well.
    {
        source q;
        q.text = "1\n[x]\n2\n";
        json_reader *qr = json_reader_create(source::read, &q, 0);
        json_value *qv;
        ASSERT_EQ(json_reader_next(qr, &qv, nullptr), 1);
        json_release(qv);
        EXPECT_EQ(json_reader_next(qr, &qv, nullptr), -1);
        json_parse_error qe;
        EXPECT_EQ(json_reader_next(qr, &qv, &qe), -1);
        EXPECT_EQ(qe.code, JSON_PARSE_SYNTAX);
        EXPECT_EQ(qe.offset, 3u);
        EXPECT_EQ(qe.line, 2u);
        EXPECT_EQ(qe.column, 2u);
        EXPECT_STREQ(qe.message, "expected a value");
        EXPECT_EQ(json_reader_skip_line(qr), 0);
        ASSERT_EQ(json_reader_next(qr, &qv, &qe), 1);
        EXPECT_EQ(json_integer_get(qv), 2);
        EXPECT_EQ(qe.offset, 8u);  // the value and the line feed after it
        EXPECT_EQ(qe.line, 4u);
        json_release(qv);
        json_reader_destroy(qr);
    }
    // After a read error there is nothing to go on with.
    source f;
    f.text = "[1\n[2]\n";
    f.fail_at = 2;
    json_reader *r = json_reader_create(source::read, &f, 0);
    json_value *v;
    EXPECT_EQ(json_reader_next(r, &v, nullptr), -1);
    EXPECT_EQ(json_reader_skip_line(r), -1);
    json_reader_destroy(r);
    // Nor after unknown flags.
    r = json_reader_create(source::read, &f, 0x80000000u);
    EXPECT_EQ(json_reader_next(r, &v, nullptr), -1);
    EXPECT_EQ(json_reader_skip_line(r), -1);
    json_reader_destroy(r);
}

// A read that fails inside a byte-order mark or a comment, at every offset:
// the failure is the read's, at the offset where the bytes stopped, and its
// line and column are those of a byte-by-byte count, the line feeds inside
// a comment included.  With the mark's flag a text without a mark fails
// where it fails without the flag.
TEST(ParseStream, ReadFailuresInsideAMarkOrACommentStandWhereTheBytesStop)
{
    const uint32_t both = JSON_PARSE_ALLOW_BOM | JSON_PARSE_ALLOW_COMMENTS;
    const std::pair<std::string, uint32_t> texts[] = {
        {"\xEF\xBB\xBF[1]", JSON_PARSE_ALLOW_BOM},
        {"\xEF\xBB\xBF\n2\n", JSON_PARSE_ALLOW_BOM},
        {"2\n", JSON_PARSE_ALLOW_BOM},
        {"2\n", 0},
        {"\n\n7", JSON_PARSE_ALLOW_BOM},
        {"\xEF\xBB\xBF/*\xC3\xA9\n\xC3\xA9*/1", both},
        {"/*\xC3\xA9\n\xC3\xA9*/1", JSON_PARSE_ALLOW_COMMENTS},
        {"[1,/*\n\n*/2]\n", JSON_PARSE_ALLOW_COMMENTS},
        {"// x\xC3\xA9\n/* a\nb **/ 3 /*\n*/", JSON_PARSE_ALLOW_COMMENTS},
        {"{\"a\":/*\n*\n*/\"\xC3\xA9\"}", both},
    };
    for (const auto &[text, flags] : texts) {
        for (size_t at = 0; at <= text.size(); at++) {
            for (size_t chunk : {size_t{1}, size_t{3}, size_t{1000}}) {
                SCOPED_TRACE(::testing::Message() << text << " failing at " << at << ", reads of "
                                                  << chunk << ", flags " << flags);
                const position_reference::position want = position_reference::at(text, at);
                counting_hooks::scope hooks;
                source s;
                s.text = text;
                s.chunks = {chunk};
                s.fail_at = at;
                json_parse_error e;
                EXPECT_EQ(json_parse_stream(source::read, &s, flags, &e), nullptr);
                EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR) << e.message;
                EXPECT_EQ(e.offset, at);
                EXPECT_EQ(e.line, want.line);
                EXPECT_EQ(e.column, want.column);
                s.pos = s.calls = 0;
                EXPECT_EQ(json_parse_events_stream(source::read, &s, flags, nullptr, nullptr, &e),
                          -1);
                EXPECT_EQ(e.code, JSON_PARSE_READ_ERROR) << e.message;
                EXPECT_EQ(e.offset, at);
                EXPECT_EQ(e.line, want.line);
                EXPECT_EQ(e.column, want.column);
                EXPECT_EQ(state.live, 0);
            }
        }
    }
}

// A text with a long comment in it, made as it is read: head, then `length`
// bytes of a comment's body (lines of stars and text, never "*/"), then tail.
struct long_comment_source {
    std::string head, tail;
    size_t length;
    size_t pos = 0;

    static size_t read(char *buffer, size_t size, void *data)
    {
        auto *s = static_cast<long_comment_source *>(data);
        const size_t total = s->head.size() + s->length + s->tail.size();
        size_t n = 0;
        for (; n < size && s->pos < total; n++, s->pos++) {
            const size_t at = s->pos;
            if (at < s->head.size())
                buffer[n] = s->head[at];
            else if (at - s->head.size() < s->length)
                buffer[n] = "ab** \xC3\xA9**\n"[(at - s->head.size()) % 10];
            else
                buffer[n] = s->tail[at - s->head.size() - s->length];
        }
        return n;
    }
    // Line feeds in the body.
    size_t body_lines() const { return length / 10; }
};

// A block comment, like a line comment, costs the window and not its own
// length, in a whole stream, an event stream and a reader; the positions
// after it and of an unclosed one are those its bytes give.
TEST(ParseStream, ALongBlockCommentIsNotHeld)
{
    const uint32_t flags = JSON_PARSE_ALLOW_COMMENTS;
    const size_t length = 4 * 1024 * 1024 - 1;  // 3 bytes on the last line: "ab*"
    const long long bound = 3 * 64 * 1024 / 2 + 16 * 1024;
    {
        counting_hooks::scope hooks;
        long_comment_source s{"[1,\n /*", "*/ 2, x]", length};
        json_parse_error e;
        EXPECT_EQ(json_parse_stream(long_comment_source::read, &s, flags, &e), nullptr);
        EXPECT_LE(state.peak_bytes, bound);
        // "x" after "ab*" "*/ 2, " on the comment's last line.
        EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
        EXPECT_EQ(e.offset, 7 + length + 6);
        EXPECT_EQ(e.line, 2 + s.body_lines());
        EXPECT_EQ(e.column, 3u + 6u + 1u);
        EXPECT_EQ(state.live, 0);
    }
    {
        counting_hooks::scope hooks;
        long_comment_source s{"[1,\n /*", "*/ 2]", length};
        int elements = 0;
        json_events count = {};
        count.on_integer = [](void *ctx, int64_t) {
            ++*static_cast<int *>(ctx);
            return 0;
        };
        EXPECT_EQ(json_parse_events_stream(long_comment_source::read, &s, flags, &count, &elements,
                                           nullptr),
                  0);
        EXPECT_EQ(elements, 2);
        EXPECT_LE(state.peak_bytes, bound);
    }
    {
        counting_hooks::scope hooks;
        long_comment_source s{"1\n/*", "*/ 2", length};
        json_reader *r = json_reader_create(long_comment_source::read, &s, flags);
        json_value *v;
        json_parse_error e;
        ASSERT_EQ(json_reader_next(r, &v, &e), 1);
        EXPECT_EQ(json_integer_get(v), 1);
        json_release(v);
        ASSERT_EQ(json_reader_next(r, &v, &e), 1) << e.message;
        EXPECT_EQ(json_integer_get(v), 2);
        EXPECT_EQ(e.line, 2 + s.body_lines());
        EXPECT_EQ(e.column, 3u + 4u + 1u);
        json_release(v);
        EXPECT_EQ(json_reader_next(r, &v, &e), 0);
        json_reader_destroy(r);
        EXPECT_LE(state.peak_bytes, bound);
        EXPECT_EQ(state.live, 0);
    }
    // Unclosed: the failure is at its start, however far the input went on.
    for (bool reader : {false, true}) {
        counting_hooks::scope hooks;
        long_comment_source s{"[\"\xC3\xA9\",\n [1, /*", "", length};
        json_parse_error e;
        if (reader) {
            json_reader *r = json_reader_create(long_comment_source::read, &s, flags);
            json_value *v;
            EXPECT_EQ(json_reader_next(r, &v, &e), -1);
            // Nothing of it is left to skip to.
            EXPECT_EQ(json_reader_skip_line(r), -1);
            json_reader_destroy(r);
        } else {
            EXPECT_EQ(json_parse_stream(long_comment_source::read, &s, flags, &e), nullptr);
        }
        EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
        EXPECT_STREQ(e.message, "unclosed comment");
        EXPECT_EQ(e.offset, 12u);
        EXPECT_EQ(e.line, 2u);
        EXPECT_EQ(e.column, 6u);
        EXPECT_LE(state.peak_bytes, bound);
        EXPECT_EQ(state.live, 0);
    }
}

}  // namespace
