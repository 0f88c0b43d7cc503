// The value encoder: layout examples, fragments, buffer output, loops, depth,
// sorted keys, numbers, sink and allocation failures, and a fixed-seed sweep
// of random trees whose text is parsed back and compared with a model and with
// a reference layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "encode/encoder.h"
#include "encode_routes.h"
#include "recording_sink.h"
#include "shared_containers.h"
#include "tree_builders.h"
#include "json_checker.h"
#include "value.h"

using namespace orderly::internal;

namespace {

// ---- counting hooks ---------------------------------------------------------

// Every library block of this executable is counted: the shared counting
// hooks, installed before main, so before the first library call.
using counting_hooks::state;

const bool hooks_installed = [] {
    json_alloc_hook = counting_hooks::alloc;
    json_free_hook = counting_hooks::release_block;
    return true;
}();

// ---- building values --------------------------------------------------------

struct value_deleter {
    void operator()(json_value *v) const { json_release(v); }
};
using value_ptr = std::unique_ptr<json_value, value_deleter>;

json_value *integer(int64_t v) { return json_integer_create(v); }
json_value *real(double v) { return json_real_create(v); }
json_value *t() { return json_true_value(); }
json_value *f() { return json_false_value(); }
json_value *null() { return json_null_value(); }

// ---- encoding helpers -------------------------------------------------------

// Parses the text back (inside brackets for a fragment) and compares the tree
// with the model of v; also the layout rules every text keeps.
void expect_round_trip(const json_value *v, uint32_t flags, const std::string &text)
{
    std::string whole = text;
    if ((flags & JSON_FMT_FRAGMENT) && (v->type == JSON_OBJECT || v->type == JSON_ARRAY))
        whole = (v->type == JSON_OBJECT ? "{" : "[") + text + (v->type == JSON_OBJECT ? "}" : "]");
    json_checker::node parsed;
    std::string error;
    ASSERT_TRUE(json_checker::parse(whole, parsed, &error)) << error << " in: " << whole;
    EXPECT_TRUE(json_checker::equal(parsed, json_checker::model_of(v, flags))) << whole;
    EXPECT_EQ(text.find(" \n"), std::string::npos) << "space before a line break: " << text;
    if ((flags & JSON_FMT_INDENT_MASK) == 0) {
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    if (flags & JSON_FMT_ASCII) {
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        })) << text;
    }
}

// The text through json_encode_to_buffer (sized by a first call with no room),
// after checking that json_encode streams the same text and agrees on success,
// and that the text parses back to the model of v.  False when encoding fails.
bool encode_text(const json_value *v, uint32_t flags, std::string &text)
{
    size_t length = json_encode_to_buffer(v, nullptr, 0, flags);
    recorder r;
    int streamed = json_encode(v, record_sink, &r, flags);
    EXPECT_FALSE(r.empty_piece);
    std::string stream_text = joined(r.pieces);
    if (length == 0) {
        // An empty fragment is the one success with no text.
        EXPECT_TRUE(streamed == -1 || stream_text.empty());
        if (streamed == 0) {
            text.clear();
            return true;
        }
        return false;
    }
    EXPECT_EQ(streamed, 0);
    text.assign(length, '\0');
    EXPECT_EQ(json_encode_to_buffer(v, text.data(), text.size(), flags), length);
    EXPECT_EQ(text, stream_text);
    expect_round_trip(v, flags, text);
    return true;
}

// The text under flags, checked against every other output of the encoder
// (see encode_text).
std::string checked_text(const json_value *v, uint32_t flags)
{
    std::string text;
    EXPECT_TRUE(encode_text(v, flags, text)) << "flags " << flags;
    return text;
}

// ---- reference layout -------------------------------------------------------

// A second, plain rendering of the layout rules, for trees without reals.
void ref_escape(const char *s, size_t n, uint32_t flags, std::string &out)
{
    out += '"';
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n;) {
        // Inputs here are valid UTF-8 made by the generator.
        uint32_t cp = p[i];
        size_t len = 1;
        if (cp >= 0xF0) {
            cp = ((cp & 7u) << 18) | ((p[i + 1] & 63u) << 12) | ((p[i + 2] & 63u) << 6) |
                 (p[i + 3] & 63u);
            len = 4;
        } else if (cp >= 0xE0) {
            cp = ((cp & 15u) << 12) | ((p[i + 1] & 63u) << 6) | (p[i + 2] & 63u);
            len = 3;
        } else if (cp >= 0xC0) {
            cp = ((cp & 31u) << 6) | (p[i + 1] & 63u);
            len = 2;
        }
        char u[16];
        if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '/' && (flags & JSON_FMT_ESCAPE_SLASH)) {
            out += "\\/";
        } else if (cp == '\b') {
            out += "\\b";
        } else if (cp == '\f') {
            out += "\\f";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || (cp > 0x7F && cp < 0x10000 && (flags & JSON_FMT_ASCII))) {
            std::snprintf(u, sizeof u, "\\u%04X", cp);
            out += u;
        } else if (cp >= 0x10000 && (flags & JSON_FMT_ASCII)) {
            std::snprintf(u, sizeof u, "\\u%04X\\u%04X", 0xD800 + ((cp - 0x10000) >> 10),
                          0xDC00 + ((cp - 0x10000) & 0x3FF));
            out += u;
        } else {
            out.append(s + i, len);
        }
        i += len;
    }
    out += '"';
}

void ref_value(const json_value *v, uint32_t flags, size_t depth, std::string &out)
{
    const uint32_t c = flags & ~JSON_FMT_FRAGMENT;
    const size_t n = c & JSON_FMT_INDENT_MASK;
    const bool brackets = !(flags & JSON_FMT_FRAGMENT);
    auto line = [&](size_t level) {
        out += '\n';
        out.append(level * n, ' ');
    };
    auto between = [&] {
        out += ',';
        if (n)
            line(depth + 1);
        else if (!(c & JSON_FMT_COMPACT))
            out += ' ';
    };
    char number[32];
    switch (v->type) {
    case JSON_NULL: out += "null"; break;
    case JSON_TRUE: out += "true"; break;
    case JSON_FALSE: out += "false"; break;
    case JSON_INTEGER:
        std::snprintf(number, sizeof number, "%" PRId64, json_integer_get(v));
        out += number;
        break;
    case JSON_STRING: ref_escape(json_string_text(v), json_string_length(v), c, out); break;
    case JSON_ARRAY: {
        size_t count = json_array_size(v);
        if (brackets)
            out += '[';
        if (count) {
            if (n)
                line(depth + 1);
            for (size_t i = 0; i < count; i++) {
                ref_value(json_array_at(v, i), c, depth + 1, out);
                if (i + 1 < count)
                    between();
            }
            if (n)
                line(depth);
        }
        if (brackets)
            out += ']';
        break;
    }
    case JSON_OBJECT: {
        json_checker::node order = json_checker::model_of(v, c);  // key order only
        std::vector<std::string> keys = order.keys;
        if (brackets)
            out += '{';
        if (!keys.empty()) {
            if (n)
                line(depth + 1);
            for (size_t i = 0; i < keys.size(); i++) {
                ref_escape(keys[i].data(), keys[i].size(), c, out);
                out += (c & JSON_FMT_COMPACT) ? ":" : ": ";
                ref_value(json_object_getn(v, keys[i].data(), keys[i].size()), c, depth + 1, out);
                if (i + 1 < keys.size())
                    between();
            }
            if (n)
                line(depth);
        }
        if (brackets)
            out += '}';
        break;
    }
    default: break;
    }
}

std::string reference_text(const json_value *v, uint32_t flags)
{
    std::string out;
    ref_value(v, flags, 0, out);
    return out;
}

// ---- the checker itself ---------------------------------------------------

TEST(JsonChecker, AcceptsJsonAndRejectsTheRest)
{
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        bool ok;
    } cases[] = {
        {R"({"a": [1, -0, 2.5e-3, true, false, null, "\u00e9\uD83D\uDE00\/"]})", true},
        {" [ ] ", true},
        {"\"\xC3\xA9\"", true},
        {"-1E+2", true},
        {"", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"[1] [2]", false},
        {"\"a\nb\"", false},
        {"\"\\x\"", false},
        {"\"\\uDC00\"", false},
        {"\"\\uD800x\"", false},
        {"\"\xC0\x80\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"{\"a\":1,\"a\":2}", false},
        {"tru", false},
        {"\"abc", false},
        {"[\"a\"\0]"sv, false},
        {"99999999999999999999", false},
    };
    for (const auto &c : cases) {
        json_checker::node n;
        EXPECT_EQ(json_checker::parse(c.text, n), c.ok) << c.text;
    }
    json_checker::node n;
    ASSERT_TRUE(json_checker::parse(R"({"k\u0000": ["\uD83D\uDE00", 7, 0.5]})", n));
    ASSERT_EQ(n.keys.size(), 1u);
    EXPECT_EQ(n.keys[0], std::string("k\0", 2));
    EXPECT_EQ(n.items[0].items[0].text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(n.items[0].items[1].integer, 7);
    EXPECT_EQ(n.items[0].items[2].real, 0.5);
}

// ---- the hash seed ----------------------------------------------------------

// Runs first in this file: no object has been made yet, so the encoder is the
// first to need the seed and must choose it before hashing any visited key.
TEST(Encoder, ChoosesTheSeedBeforeUsingTheVisitedTable)
{
    if (hash_seed.load() != 0)
        GTEST_SKIP() << "the seed was chosen before this test ran";
    value_ptr a(arr({arr({}), integer(1)}));
    EXPECT_EQ(checked_text(a.get(), 0), "[[], 1]");
    EXPECT_NE(hash_seed.load(), 0u);
}

// ---- layout -----------------------------------------------------------------

value_ptr layout_example()
{
    return value_ptr(obj({{"a", str("x")}, {"b", obj({{"c", str("y")}})}, {"d", obj({})}}));
}

TEST(Encoder, LayoutExamples)
{
    value_ptr v = layout_example();
    const struct {
        uint32_t flags;
        const char *text;
    } cases[] = {
        {0, R"({"a": "x", "b": {"c": "y"}, "d": {}})"},
        {JSON_FMT_COMPACT, R"({"a":"x","b":{"c":"y"},"d":{}})"},
        {JSON_FMT_INDENT(2),
         "{\n  \"a\": \"x\",\n  \"b\": {\n    \"c\": \"y\"\n  },\n  \"d\": {}\n}"},
        {JSON_FMT_INDENT(2) | JSON_FMT_COMPACT,
         "{\n  \"a\":\"x\",\n  \"b\":{\n    \"c\":\"y\"\n  },\n  \"d\":{}\n}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(checked_text(v.get(), c.flags), c.text) << "flags " << c.flags;
    }
}

TEST(Encoder, ArrayLayout)
{
    value_ptr v(arr({integer(1), arr({t(), f()}), null()}));
    const struct {
        uint32_t flags;
        const char *text;
    } cases[] = {
        {0, "[1, [true, false], null]"},
        {JSON_FMT_COMPACT, "[1,[true,false],null]"},
        {JSON_FMT_INDENT(1), "[\n 1,\n [\n  true,\n  false\n ],\n null\n]"},
        {JSON_FMT_INDENT(3) | JSON_FMT_COMPACT,
         "[\n   1,\n   [\n      true,\n      false\n   ],\n   null\n]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checked_text(v.get(), c.flags), c.text) << "flags " << c.flags;
}

TEST(Encoder, EmptyContainersIgnoreIndent)
{
    value_ptr o(obj({}));
    value_ptr a(arr({}));
    value_ptr both(arr({obj({}), arr({})}));
    for (uint32_t n = 0; n <= 31; n++) {
        for (uint32_t compact : {0u, JSON_FMT_COMPACT}) {
            uint32_t flags = JSON_FMT_INDENT(n) | compact;
            EXPECT_EQ(checked_text(o.get(), flags), "{}") << "indent " << n;
            EXPECT_EQ(checked_text(a.get(), flags), "[]") << "indent " << n;
            EXPECT_EQ(checked_text(both.get(), flags), reference_text(both.get(), flags));
        }
    }
    EXPECT_EQ(checked_text(both.get(), JSON_FMT_INDENT(2)), "[\n  {},\n  []\n]");
}

TEST(Encoder, Fragments)
{
    const uint32_t F = JSON_FMT_FRAGMENT;
    value_ptr one(obj({{"a", str("x")}}));
    EXPECT_EQ(json_encode_to_buffer(one.get(), nullptr, 0, F), 8u);
    EXPECT_EQ(checked_text(one.get(), F), R"("a": "x")");
    EXPECT_EQ(checked_text(one.get(), F | JSON_FMT_INDENT(2)), "\n  \"a\": \"x\"\n");

    // Only the top level loses its brackets.
    value_ptr nested(obj({{"a", arr({integer(1), obj({})})}, {"b", obj({{"c", null()}})}}));
    EXPECT_EQ(checked_text(nested.get(), F), R"("a": [1, {}], "b": {"c": null})");
    value_ptr list(arr({integer(1), arr({integer(2)})}));
    EXPECT_EQ(checked_text(list.get(), F | JSON_FMT_COMPACT), "1,[2]");

    // Empty fragments: no text at all, result 0, and the sink is never called.
    for (json_value *empty : {obj({}), arr({})}) {
        value_ptr holder(empty);
        char buffer[4] = {'#', '#', '#', '#'};
        EXPECT_EQ(json_encode_to_buffer(empty, buffer, sizeof buffer, F), 0u);
        EXPECT_EQ(std::string(buffer, 4), "####");
        recorder r;
        EXPECT_EQ(json_encode(empty, record_sink, &r, F), 0);
        EXPECT_TRUE(r.pieces.empty());
    }
    // A scalar fragment is the scalar.
    value_ptr s(str("x"));
    EXPECT_EQ(checked_text(s.get(), F | JSON_FMT_ANY), "\"x\"");
}

TEST(Encoder, IndentPiecesAreAtMost32Spaces)
{
    // Piece by piece, as the text is made.
    unbuffered_sink pieces;
    // The element sits at level 3 of three nested arrays: 3 x 31 = 93 spaces.
    value_ptr v(arr({arr({arr({integer(1)})})}));
    recorder r;
    ASSERT_EQ(json_encode(v.get(), record_sink, &r, JSON_FMT_INDENT(31)), 0);
    std::string s32(32, ' ');
    auto at = std::find(r.pieces.begin(), r.pieces.end(), "1");
    ASSERT_NE(at, r.pieces.end());
    ASSERT_GE(at - r.pieces.begin(), 4);
    EXPECT_EQ(std::vector<std::string>(at - 4, at),
              (std::vector<std::string>{"\n", s32, s32, std::string(29, ' ')}));
    for (const std::string &p : r.pieces)
        EXPECT_LE(p.size(), 32u);
    EXPECT_EQ(joined(r.pieces), reference_text(v.get(), JSON_FMT_INDENT(31)));
    EXPECT_EQ(std::count(r.pieces.begin(), r.pieces.end(), "\n"), 6);
}

// ---- top-level values -------------------------------------------------------

TEST(Encoder, BareScalars)
{
    const struct {
        json_value *value;
        const char *text;
    } cases[] = {
        {t(), "true"},
        {f(), "false"},
        {null(), "null"},
        {integer(-12), "-12"},
        {str("a\"b"), R"("a\"b")"},
        {str(""), R"("")"},
    };
    for (const auto &c : cases) {
        value_ptr holder(c.value);
        recorder r;
        EXPECT_EQ(json_encode_to_buffer(c.value, nullptr, 0, 0), 0u) << c.text;
        EXPECT_EQ(json_encode(c.value, record_sink, &r, 0), -1) << c.text;
        EXPECT_TRUE(r.pieces.empty()) << c.text;
        EXPECT_EQ(checked_text(c.value, JSON_FMT_ANY), c.text);
        EXPECT_EQ(json_encode_to_buffer(c.value, nullptr, 0, JSON_FMT_ANY), std::strlen(c.text));
    }
}

TEST(Encoder, NullArguments)
{
    recorder r;
    EXPECT_EQ(json_encode_to_buffer(nullptr, nullptr, 0, 0), 0u);
    EXPECT_EQ(json_encode_to_buffer(nullptr, nullptr, 0, JSON_FMT_ANY), 0u);
    EXPECT_EQ(json_encode(nullptr, record_sink, &r, JSON_FMT_ANY), -1);
    value_ptr a(arr({}));
    EXPECT_EQ(json_encode(a.get(), nullptr, nullptr, 0), -1);
    EXPECT_TRUE(r.pieces.empty());
    // A null buffer only measures; given a size, it is refused, not written.
    EXPECT_EQ(json_encode_to_buffer(a.get(), nullptr, 0, 0), 2u);
    EXPECT_EQ(json_encode_to_buffer(a.get(), nullptr, 16, 0), 0u);
}

TEST(Encoder, NullElementFails)
{
    // Not reachable through the public setters; planted in the record.
    value_ptr a(arr({integer(1), null()}));
    json_array_record *record = reinterpret_cast<json_array_record *>(a.get());
    array_items(record)[1] = nullptr;
    EXPECT_EQ(json_encode_to_buffer(a.get(), nullptr, 0, 0), 0u);
    array_items(record)[1] = null();
}

// ---- buffer output ----------------------------------------------------------

value_ptr order_example()
{
    using namespace std::string_view_literals;
    return value_ptr(obj({{"k\0-2"sv, str("second")}, {"k\0-1"sv, str("first")}}));
}

TEST(Encoder, KeysWithNulInBothOrders)
{
    value_ptr o = order_example();
    std::vector<char> buffer(512, '#');
    EXPECT_EQ(json_encode_to_buffer(o.get(), buffer.data(), 512, 0), 45u);
    EXPECT_EQ(std::string(buffer.data(), 46), R"({"k\u0000-2": "second", "k\u0000-1": "first"}#)");
    EXPECT_EQ(json_encode_to_buffer(o.get(), buffer.data(), 512, JSON_FMT_SORT_KEYS), 45u);
    EXPECT_EQ(std::string(buffer.data(), 46), R"({"k\u0000-1": "first", "k\u0000-2": "second"}#)");
}

TEST(Encoder, ShortBufferHoldsTheWholePiecesThatFit)
{
    // Piece by piece, as the text is made.
    unbuffered_sink pieces;
    value_ptr o = order_example();
    char buffer[11];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(json_encode_to_buffer(o.get(), buffer, 10, 0), 45u);
    EXPECT_EQ(std::string(buffer, 11), "{\"k\\u0000##");

    // Every size: the buffer holds the pieces up to the first that did not fit.
    recorder r;
    ASSERT_EQ(json_encode(o.get(), record_sink, &r, 0), 0);
    for (size_t size = 0; size <= 50; size++) {
        std::string expected;
        for (const std::string &p : r.pieces) {
            if (expected.size() + p.size() > size)
                break;
            expected += p;
        }
        std::vector<char> b(size + 1, '#');
        EXPECT_EQ(json_encode_to_buffer(o.get(), b.data(), size, 0), 45u) << size;
        EXPECT_EQ(std::string(b.data(), b.size()),
                  expected + std::string(size + 1 - expected.size(), '#'))
            << "size " << size;
    }
}

// The same rule with pieces of every kind that the buffer output writes in
// one move when they fit: strings with and without escapes, integers of
// every width, reals, separators, indents up to and past one run of spaces.
// Every size from empty to past the whole text, and not a byte written past
// the pieces that fit.
TEST(Encoder, ShortBufferOfEverySizeForEveryLayout)
{
    // Piece by piece, as the text is made.
    unbuffered_sink pieces;
    value_ptr doc(obj({
        {"k", str("plain")},
        {"esc\n", str("tab\there/\xC3\xA9\"")},
        {"n", arr({integer(INT64_MIN), integer(INT64_MAX), integer(0), integer(-7), real(1.5),
                   real(1e300), real(5e-324), real(-0.0)})},
        {"deep", arr({arr({arr({arr({obj({{"x", str("")}, {"y", t()}})})})})})},
        {"", obj({})},
        {"u", str("\xF0\x9F\x98\x80 and a longer run of plain text past thirty-two bytes")},
        {"z", null()},
    }));
    for (uint32_t flags :
         {0u, JSON_FMT_COMPACT, JSON_FMT_INDENT(7), JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2),
          JSON_FMT_INDENT(31) | JSON_FMT_ASCII | JSON_FMT_ESCAPE_SLASH,
          JSON_FMT_FRAGMENT | JSON_FMT_COMPACT}) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        recorder r;
        ASSERT_EQ(json_encode(doc.get(), record_sink, &r, flags), 0);
        const std::string whole = joined(r.pieces);
        for (size_t size = 0; size <= whole.size() + 1; size++) {
            std::string expected;
            for (const std::string &p : r.pieces) {
                if (expected.size() + p.size() > size)
                    break;
                expected += p;
            }
            std::vector<char> b(size + 40, '#');
            ASSERT_EQ(json_encode_to_buffer(doc.get(), b.data(), size, flags), whole.size());
            ASSERT_EQ(std::string(b.data(), b.size()),
                      expected + std::string(b.size() - expected.size(), '#'))
                << "size " << size;
        }
        char *text = json_encode_to_string(doc.get(), flags);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), whole);
        json_mem_free(text);
    }
}

// The count of a text longer than the address space cannot be represented:
// the encoding fails rather than report a wrapped length.  Only a 32-bit
// build can reach it, with one long string referenced many times; the text
// of exactly SIZE_MAX bytes is still counted.
TEST(Encoder, TextLengthUpToSizeMaxIsCounted)
{
    if (sizeof(size_t) != 4)
        GTEST_SKIP() << "needs a text of 4 GiB";
    // Compact: "[" + k * ("\"" A "\"" ",") + "\"" B "\"" + "]" is
    // k * (65533 + 3) + r + 4 bytes: with k = 65535 and r = 65531, 2^32 - 1.
    json_value *a = str(std::string(65533, 'a'));
    value_ptr doc(json_array_create());
    for (size_t i = 0; i < 65535; i++)
        ASSERT_EQ(json_array_append_new(doc.get(), json_retain(a)), 0);
    json_release(a);
    ASSERT_EQ(json_array_append_new(doc.get(), str(std::string(65531, 'b'))), 0);
    EXPECT_EQ(json_encode_to_buffer(doc.get(), nullptr, 0, JSON_FMT_COMPACT), SIZE_MAX);
    char start[8];
    EXPECT_EQ(json_encode_to_buffer(doc.get(), start, sizeof start, JSON_FMT_COMPACT), SIZE_MAX);
    EXPECT_EQ(std::string(start, 1), "[");  // the next piece is a whole quotation mark and string
    // One byte more no longer fits the count.
    ASSERT_EQ(json_array_set_new(doc.get(), 65535, str(std::string(65532, 'b'))), 0);
    EXPECT_EQ(json_encode_to_buffer(doc.get(), nullptr, 0, JSON_FMT_COMPACT), 0u);
}
// ---- loops and shared containers --------------------------------------------

TEST(Encoder, ContainerThatHoldsItselfFails)
{
    // The setters refuse a container in itself, so plant it in the records,
    // with the reference its slot holds.
    value_ptr a(arr({integer(1), null()}));
    json_array_record *record = reinterpret_cast<json_array_record *>(a.get());
    array_items(record)[1] = json_retain(a.get());
    long long live = state.live;
    recorder r;
    EXPECT_EQ(json_encode_to_buffer(a.get(), nullptr, 0, 0), 0u);
    EXPECT_EQ(json_encode(a.get(), record_sink, &r, 0), -1);
    EXPECT_EQ(joined(r.pieces), "[1, ");
    EXPECT_EQ(state.live, live);
    array_items(record)[1] = null();
    json_release(a.get());  // the planted slot's reference

    value_ptr o(obj({{"self", null()}}));
    json_object_record *orec = reinterpret_cast<json_object_record *>(o.get());
    ASSERT_EQ(hash_table_set(&orec->table, "self", 4, json_retain(o.get())), 0);
    live = state.live;
    EXPECT_EQ(json_encode_to_buffer(o.get(), nullptr, 0, 0), 0u);
    EXPECT_EQ(json_encode_to_buffer(o.get(), nullptr, 0, JSON_FMT_SORT_KEYS), 0u);
    EXPECT_EQ(state.live, live);
    EXPECT_EQ(json_object_del(o.get(), "self"), 0);  // gives the extra reference back
}

TEST(Encoder, IndirectLoopsFail)
{
    long long live = state.live;
    {
        value_ptr a(obj({}));
        value_ptr b(arr({integer(0)}));
        value_ptr c(obj({{"x", integer(1)}}));
        ASSERT_EQ(json_object_set_new(a.get(), "b", json_retain(b.get())), 0);
        ASSERT_EQ(json_array_append_new(b.get(), json_retain(a.get())), 0);
        EXPECT_EQ(json_encode_to_buffer(a.get(), nullptr, 0, 0), 0u);
        EXPECT_EQ(json_encode_to_buffer(b.get(), nullptr, 0, JSON_FMT_SORT_KEYS), 0u);
        // Three containers: c -> a -> b -> a.
        ASSERT_EQ(json_object_set_new(c.get(), "a", json_retain(a.get())), 0);
        EXPECT_EQ(json_encode_to_buffer(c.get(), nullptr, 0, JSON_FMT_INDENT(4)), 0u);
        // Break the loop, and everything encodes again.
        ASSERT_EQ(json_object_del(a.get(), "b"), 0);
        EXPECT_EQ(checked_text(c.get(), 0), R"({"x": 1, "a": {}})");
    }
    EXPECT_EQ(state.live, live);
}

// A loop that only it holds: the caller has let go of its own references and
// encodes through a borrowed pointer, so every container in it has one
// reference.  The top-level container is still recognised when it comes
// round again, from either end of the loop.
TEST(Encoder, LoopHeldOnlyByItselfFailsAtTheSecondVisit)
{
    const long long live = state.live;
    json_value *a = obj({{"x", integer(1)}});
    json_value *b = arr({str("y")});
    ASSERT_EQ(json_object_set_new(a, "b", b), 0);
    ASSERT_EQ(json_array_append_new(b, json_retain(a)), 0);
    json_release(a);
    ASSERT_EQ(a->refcount, 1u);
    ASSERT_EQ(b->refcount, 1u);
    const long long built = state.live;
    const struct {
        const json_value *top;
        uint32_t flags;
        const char *prefix;  // the text written before the failure
    } cases[] = {
        {a, 0, R"({"x": 1, "b": ["y", )"},
        {a, JSON_FMT_SORT_KEYS | JSON_FMT_COMPACT, R"({"b":["y",)"},
        {a, JSON_FMT_INDENT(1), "{\n \"x\": 1,\n \"b\": [\n  \"y\",\n  "},
        {b, 0, R"(["y", {"x": 1, "b": )"},
        {b, JSON_FMT_FRAGMENT, R"("y", {"x": 1, "b": )"},
    };
    for (const auto &c : cases) {
        recorder r;
        EXPECT_EQ(json_encode(c.top, record_sink, &r, c.flags), -1);
        EXPECT_EQ(joined(r.pieces), c.prefix);
        EXPECT_EQ(json_encode_to_buffer(c.top, nullptr, 0, c.flags), 0u);
        EXPECT_EQ(state.live, built);
    }
    // Break the loop: a goes with the last reference to b.
    json_retain(a);
    ASSERT_EQ(json_object_del(a, "b"), 0);
    EXPECT_EQ(checked_text(a, 0), R"({"x": 1})");
    json_release(a);
    EXPECT_EQ(state.live, live);
}

TEST(Encoder, SharedContainersAreWrittenEachTime)
{
    json_value *shared = obj({{"x", integer(1)}});
    json_value *empty = arr({});
    value_ptr v(arr({json_retain(shared), json_retain(shared), arr({json_retain(shared)}),
                     obj({{"a", json_retain(shared)}, {"b", json_retain(shared)}}),
                     json_retain(empty), empty, shared}));
    const char *text =
        R"([{"x": 1}, {"x": 1}, [{"x": 1}], {"a": {"x": 1}, "b": {"x": 1}}, [], [], {"x": 1}])";
    EXPECT_EQ(checked_text(v.get(), 0), text);
    EXPECT_EQ(checked_text(v.get(), JSON_FMT_SORT_KEYS), text);
}

// The visited table through the walk: a container is in it exactly while
// its members are written, so a container met again side by side, at other
// depths or in other orders is written each time, and only one met again
// inside itself fails, with JSON_ENCODE_LOOP (not the depth bound it would
// otherwise run into), after the text up to the slot that closes the loop.
// Every container is held twice so that the walk tracks each of them.
TEST(Encoder, VisitedContainersThroughSharedAndLoopingTrees)
{
    struct row {
        const char *name;
        json_value *(*build)(std::vector<json_value *> &keep);
        uint32_t flags;
        json_encode_code code;
        const char *text;  // the whole text, or what is written before the loop
    };
    // keep receives the extra references the test gives back at the end.
    static const row rows[] = {
        {"siblings",
         [](std::vector<json_value *> &keep) {
             json_value *x = arr({integer(1)});
             keep.push_back(x);
             return arr({json_retain(x), json_retain(x), json_retain(x)});
         },
         JSON_FMT_COMPACT, JSON_ENCODE_OK, "[[1],[1],[1]]"},
        {"beside and below itself",
         [](std::vector<json_value *> &keep) {
             json_value *x = obj({{"k", null()}});
             keep.push_back(x);
             return arr({json_retain(x), arr({arr({json_retain(x)}), json_retain(x)})});
         },
         JSON_FMT_COMPACT, JSON_ENCODE_OK, R"([{"k":null},[[{"k":null}],{"k":null}]])"},
        {"members, sorted",
         [](std::vector<json_value *> &keep) {
             json_value *x = obj({{"b", t()}, {"a", f()}});
             keep.push_back(x);
             return obj(
                 {{"z", json_retain(x)}, {"y", arr({json_retain(x)})}, {"x", json_retain(x)}});
         },
         JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS, JSON_ENCODE_OK,
         R"({"x":{"a":false,"b":true},"y":[{"a":false,"b":true}],"z":{"a":false,"b":true}})"},
        {"empty ones",
         [](std::vector<json_value *> &keep) {
             json_value *x = arr({});
             json_value *y = obj({});
             keep.push_back(x);
             keep.push_back(y);
             return arr({json_retain(x), json_retain(y), arr({json_retain(x), json_retain(y)})});
         },
         JSON_FMT_COMPACT, JSON_ENCODE_OK, "[[],{},[[],{}]]"},
        {"the top level, held twice",
         [](std::vector<json_value *> &keep) {
             json_value *x = arr({integer(2)});
             keep.push_back(x);
             json_value *top = arr({json_retain(x)});
             keep.push_back(json_retain(top));
             return top;
         },
         JSON_FMT_COMPACT, JSON_ENCODE_OK, "[[2]]"},
        {"two levels down",
         [](std::vector<json_value *> &keep) {
             json_value *a = arr({integer(0)});
             json_value *b = obj({{"a", json_retain(a)}});
             keep.push_back(a);
             keep.push_back(b);
             EXPECT_EQ(json_array_append_new(a, json_retain(b)), 0);
             return arr({json_retain(a)});
         },
         JSON_FMT_COMPACT, JSON_ENCODE_LOOP, R"([[0,{"a":)"},
        {"through the top level",
         [](std::vector<json_value *> &keep) {
             json_value *top = obj({{"n", integer(1)}});
             json_value *b = arr({});
             keep.push_back(json_retain(top));
             keep.push_back(json_retain(b));
             EXPECT_EQ(json_object_set_new(top, "b", b), 0);
             EXPECT_EQ(json_array_append_new(b, json_retain(top)), 0);
             return top;
         },
         JSON_FMT_INDENT(1), JSON_ENCODE_LOOP, "{\n \"n\": 1,\n \"b\": [\n  "},
        {"the top level in itself",
         [](std::vector<json_value *> &keep) {
             json_value *top = arr({integer(1), null()});
             keep.push_back(json_retain(top));
             // Planted in the record, with the reference its slot holds.
             array_items(reinterpret_cast<json_array_record *>(top))[1] = json_retain(top);
             return top;
         },
         0, JSON_ENCODE_LOOP, "[1, "},
        {"in itself, sorted",
         [](std::vector<json_value *> &keep) {
             json_value *top = obj({{"b", integer(1)}});
             keep.push_back(json_retain(top));
             json_value *inner = obj({});
             keep.push_back(json_retain(inner));
             EXPECT_EQ(json_object_set_new(top, "a", inner), 0);
             // The setters refuse a container in itself: planted in the record.
             json_object_record *record = reinterpret_cast<json_object_record *>(inner);
             EXPECT_EQ(hash_table_set(&record->table, "self", 4, json_retain(inner)), 0);
             return top;
         },
         JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS, JSON_ENCODE_LOOP, R"({"a":{"self":)"},
        {"after a shared sibling",
         [](std::vector<json_value *> &keep) {
             json_value *x = arr({});
             json_value *loop = arr({json_retain(x)});
             json_value *back = arr({json_retain(loop)});
             keep.push_back(x);
             keep.push_back(loop);
             keep.push_back(json_retain(back));
             EXPECT_EQ(json_array_append_new(loop, back), 0);
             return obj({{"x", json_retain(x)}, {"l", json_retain(loop)}});
         },
         JSON_FMT_COMPACT | JSON_FMT_FRAGMENT, JSON_ENCODE_LOOP, R"("x":[],"l":[[],[)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const long long live = state.live;
        std::vector<json_value *> keep;
        json_value *doc = r.build(keep);
        ASSERT_NE(doc, nullptr);
        recorder out;
        json_encode_status status;
        EXPECT_EQ(json_encode_checked(doc, record_sink, &out, r.flags, &status),
                  r.code == JSON_ENCODE_OK ? 0 : -1);
        EXPECT_EQ(status.code, r.code);
        EXPECT_EQ(joined(out.pieces), r.text);
        if (r.code == JSON_ENCODE_OK) {
            EXPECT_EQ(checked_text(doc, r.flags), r.text);
        } else {
            EXPECT_EQ(json_encode_to_buffer(doc, nullptr, 0, r.flags), 0u);
        }
        // Loops are broken by clearing every container kept, which gives
        // back the references the loop holds.
        json_release(doc);
        for (json_value *v : keep) {
            if (v->type == JSON_ARRAY)
                json_array_clear(v);
            else
                json_object_clear(v);
        }
        release_all(keep);
        EXPECT_EQ(state.live, live);
    }
}

TEST(Encoder, ManySiblingContainers)
{
    const size_t count = 20000;
    value_ptr v(json_array_create());
    std::string expected = "[";
    for (size_t i = 0; i < count; i++) {
        json_value *child;
        switch (i % 4) {
        case 0:
            child = arr({});
            expected += "[]";
            break;
        case 1:
            child = obj({});
            expected += "{}";
            break;
        case 2:
            child = arr({integer(static_cast<int64_t>(i))});
            expected += "[" + std::to_string(i) + "]";
            break;
        default:
            child = obj({{"k", arr({})}});
            expected += R"({"k": []})";
            break;
        }
        ASSERT_EQ(json_array_append_new(v.get(), child), 0);
        if (i + 1 < count)
            expected += ", ";
    }
    expected += "]";
    EXPECT_EQ(checked_text(v.get(), 0), expected);
    // Shared, every one of them goes through the visited table under its own
    // key, and none is taken for another.
    std::vector<json_value *> extra;
    share_containers(v.get(), extra);
    EXPECT_EQ(checked_text(v.get(), 0), expected);
    release_all(extra);
}

// ---- depth ------------------------------------------------------------------

// depth nested arrays (or objects under key "a") around an innermost value.
json_value *chain(size_t depth, bool objects, json_value *innermost)
{
    json_value *cur = innermost;
    for (size_t i = 0; i < depth; i++) {
        json_value *outer = objects ? json_object_create() : json_array_create();
        int rc = objects ? json_object_set_new(outer, "a", cur)
                         : (cur ? json_array_append_new(outer, cur) : 0);
        if (rc != 0)
            ADD_FAILURE() << "building the chain failed at level " << i;
        cur = outer;
    }
    return cur;
}

TEST(Encoder, DepthBound)
{
    const size_t bound = JSON_MAX_DEPTH;
    value_ptr at(chain(bound, false, nullptr));
    EXPECT_EQ(checked_text(at.get(), 0), std::string(bound, '[') + std::string(bound, ']'));
    value_ptr above(chain(bound + 1, false, nullptr));
    EXPECT_EQ(json_encode_to_buffer(above.get(), nullptr, 0, 0), 0u);

    // A scalar below the deepest container is not a level of its own.
    value_ptr scalar(chain(bound, false, integer(7)));
    EXPECT_EQ(checked_text(scalar.get(), JSON_FMT_COMPACT),
              std::string(bound, '[') + "7" + std::string(bound, ']'));

    value_ptr objects(chain(bound, true, str("end")));
    std::string text;
    ASSERT_TRUE(encode_text(objects.get(), JSON_FMT_COMPACT, text));
    EXPECT_EQ(text.size(), bound * 6 + 5);  // {"a": per level, "end", } per level
    value_ptr objects_above(chain(bound + 1, true, str("end")));
    EXPECT_EQ(json_encode_to_buffer(objects_above.get(), nullptr, 0, JSON_FMT_SORT_KEYS), 0u);

    // A bound container inside a fragment still counts from the top level.
    EXPECT_EQ(json_encode_to_buffer(above.get(), nullptr, 0, JSON_FMT_FRAGMENT), 0u);
}

TEST(Encoder, MillionDeepTreeFailsCleanly)
{
    long long live = state.live;
    {
        value_ptr deep(chain(1000000, false, nullptr));
        recorder r;
        EXPECT_EQ(json_encode_to_buffer(deep.get(), nullptr, 0, 0), 0u);
        EXPECT_EQ(json_encode(deep.get(), record_sink, &r, 0), -1);
        EXPECT_EQ(joined(r.pieces), std::string(JSON_MAX_DEPTH, '['));  // one per level written
    }
    EXPECT_EQ(state.live, live);
}

// ---- keys -------------------------------------------------------------------

TEST(Encoder, SortedKeysInByteOrder)
{
    using namespace std::string_view_literals;
    // Insertion order mixes them; the expected order is unsigned byte order.
    const std::string_view keys[] = {
        "b"sv,
        "a\xC3\xA9"sv,
        "ab"sv,
        "a"sv,
        ""sv,
        "a\0"sv,
        "a\0b"sv,
        "\xC3\xA9"sv,
        "z"sv,
        "\x7F"sv,
        "\xE2\x82\xAC"sv,
        "\xF0\x9F\x98\x80"sv,
        "\xEF\xBF\xBF"sv,
        "A"sv,
    };
    const char *sorted[] = {
        R"("")",
        R"("A")",
        R"("a")",
        R"("a\u0000")",
        R"("a\u0000b")",
        R"("ab")",
        "\"a\xC3\xA9\"",
        R"("b")",
        R"("z")",
        "\"\x7F\"",
        "\"\xC3\xA9\"",
        "\"\xE2\x82\xAC\"",
        "\"\xEF\xBF\xBF\"",
        "\"\xF0\x9F\x98\x80\"",
    };
    value_ptr o(json_object_create());
    for (size_t i = 0; i < std::size(keys); i++)
        ASSERT_EQ(json_object_setn_new(o.get(), keys[i].data(), keys[i].size(),
                                       integer(static_cast<int64_t>(i))),
                  0);
    std::string expected = "{";
    for (size_t i = 0; i < std::size(sorted); i++) {
        std::string_view k(sorted[i]);
        // Find the index the key was inserted with, for its value.
        size_t index = 0;
        for (size_t j = 0; j < std::size(keys); j++) {
            std::string e;
            ref_escape(keys[j].data(), keys[j].size(), 0, e);
            if (e == k)
                index = j;
        }
        expected += std::string(k) + ":" + std::to_string(index);
        expected += i + 1 < std::size(sorted) ? "," : "}";
    }
    uint32_t flags = JSON_FMT_SORT_KEYS | JSON_FMT_COMPACT;
    std::string text = checked_text(o.get(), flags);
    EXPECT_EQ(text, expected);
    // Without the flag, insertion order.
    EXPECT_EQ(checked_text(o.get(), JSON_FMT_COMPACT), reference_text(o.get(), JSON_FMT_COMPACT));
    EXPECT_NE(checked_text(o.get(), JSON_FMT_COMPACT), text);
}

// Sorting merges runs of insertion-sorted keys: objects of every size around
// the run length and its doublings, with keys that are prefixes of one
// another, hold NUL bytes or multi-byte characters.
TEST(Encoder, SortedKeysAtEverySize)
{
    std::mt19937 rng(20261222);
    const std::string pieces[] = {"a", "b", std::string("\0", 1), "\xC3\xA9", "\xF0\x9F\x98\x80",
                                  "ab"};
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 70; n++)
        sizes.push_back(n);
    for (size_t n : {127u, 128u, 129u, 1000u, 4099u})
        sizes.push_back(n);
    for (size_t n : sizes) {
        value_ptr o(json_object_create());
        while (json_object_size(o.get()) < n) {
            std::string key;
            for (size_t parts = rng() % 7; parts > 0; parts--)
                key += pieces[rng() % std::size(pieces)];
            json_object_setn_new(o.get(), key.data(), key.size(),
                                 integer(static_cast<int64_t>(json_object_size(o.get()))));
        }
        for (uint32_t flags :
             {JSON_FMT_SORT_KEYS | JSON_FMT_COMPACT, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(1)})
            ASSERT_EQ(checked_text(o.get(), flags), reference_text(o.get(), flags)) << n << " members";
    }
}

TEST(Encoder, InvalidUtf8InAKeyFails)
{
    value_ptr bad(obj({{"\xFF", integer(1)}}));
    value_ptr deeper(arr({obj({{"ok", obj({{"fine", null()}, {"x\xC3", integer(1)}})}})}));
    value_ptr surrogate(obj({{"a", integer(1)}, {"\xED\xA0\x80", integer(2)}}));
    const long long live = state.live;
    for (const json_value *v : {bad.get(), deeper.get(), surrogate.get()}) {
        for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS, JSON_FMT_INDENT(2) | JSON_FMT_ASCII}) {
            EXPECT_EQ(json_encode_to_buffer(v, nullptr, 0, flags), 0u) << flags;
            recorder r;
            EXPECT_EQ(json_encode(v, record_sink, &r, flags), -1);
        }
    }
    EXPECT_EQ(state.live, live);
}

TEST(Encoder, StringValuesAreEscaped)
{
    value_ptr v(arr({str("a/b"), str("\xC3\xA9\xF0\x9F\x98\x80"), str("\x7F\n\""),
                     obj({{"/\xC3\xA9", str("")}})}));
    EXPECT_EQ(checked_text(v.get(), 0), "[\"a/b\", \"\xC3\xA9\xF0\x9F\x98\x80\", \"\x7F\\n\\\"\", "
                                   "{\"/\xC3\xA9\": \"\"}]");
    EXPECT_EQ(checked_text(v.get(), JSON_FMT_ASCII | JSON_FMT_ESCAPE_SLASH | JSON_FMT_COMPACT),
              R"(["a\/b","\u00E9\uD83D\uDE00",")"
              "\x7F"
              R"(\n\"",{"\/\u00E9":""}])");
}

// ---- numbers ----------------------------------------------------------------

TEST(Encoder, Integers)
{
    const struct {
        int64_t value;
        const char *text;
    } cases[] = {
        {INT64_MIN, "-9223372036854775808"},
        {INT64_MAX, "9223372036854775807"},
        {0, "0"},
        {-1, "-1"},
        {1, "1"},
        {INT64_MIN + 1, "-9223372036854775807"},
        {1000000, "1000000"},
        {-999, "-999"},
    };
    for (const auto &c : cases) {
        value_ptr v(integer(c.value));
        EXPECT_EQ(checked_text(v.get(), JSON_FMT_ANY), c.text);
    }
    // A fixed-seed sweep against glibc's PRId64.
    const uint64_t seed = 20240601;
    std::mt19937_64 rng(seed);
    value_ptr many(json_array_create());
    std::string expected = "[";
    for (int i = 0; i < 2000; i++) {
        uint64_t bits = rng() >> (rng() % 64);
        int64_t x = static_cast<int64_t>(rng() & 1 ? bits : ~bits);
        ASSERT_EQ(json_array_append_new(many.get(), integer(x)), 0);
        char t[32];
        std::snprintf(t, sizeof t, "%" PRId64, x);
        expected += t;
        expected += i + 1 < 2000 ? "," : "]";
    }
    EXPECT_EQ(checked_text(many.get(), JSON_FMT_COMPACT), expected) << "seed " << seed;
}

// Integers are written two digits at a time in groups of four and eight:
// every width and every group boundary, each side of each power of ten, and
// every value below 20000, against glibc's PRId64.
TEST(Encoder, IntegersAtEveryWidthAndBoundary)
{
    std::vector<int64_t> values;
    for (int64_t v = 0; v < 20000; v++)
        values.push_back(v);
    // 10^18 is the last power of ten below INT64_MAX.
    for (int64_t k = 0, power = 1; k <= 18; k++, power = k <= 18 ? power * 10 : power)
        for (int64_t d : {-2, -1, 0, 1, 2})
            values.push_back(power + d);
    for (int64_t v : {INT64_MAX, INT64_MAX - 1, INT64_MIN, INT64_MIN + 1,
                      int64_t{1844674407370955161}, int64_t{99999999}, int64_t{9999999999999999}})
        values.push_back(v);
    const size_t positive = values.size();
    for (size_t i = 0; i < positive; i++)
        if (values[i] > 0)
            values.push_back(-values[i]);
    value_ptr all(json_array_create());
    std::string expected = "[";
    for (size_t i = 0; i < values.size(); i++) {
        ASSERT_EQ(json_array_append_new(all.get(), integer(values[i])), 0);
        char t[32];
        std::snprintf(t, sizeof t, "%" PRId64, values[i]);
        expected += t;
        expected += i + 1 < values.size() ? "," : "]";
    }
    EXPECT_EQ(checked_text(all.get(), JSON_FMT_COMPACT), expected);
}

TEST(Encoder, RealsWithPrecision)
{
    const struct {
        double value;
        int precision;
        const char *text;  // null: the encoding fails
    } cases[] = {
        {1.0, 0, "1.0"},
        {0.5, 0, "0.5"},
        {100.0, 0, "100.0"},
        {-2.25, 0, "-2.25"},
        {123456.789, 0, "123456.789"},
        {0.0, 0, "0.0"},
        {-0.0, 0, "-0.0"},
        {0.0001, 0, "0.0001"},
        {0.00001, 0, "1e-5"},
        {0.00009999, 0, "9.999e-5"},
        {1e15, 0, "1000000000000000.0"},
        {9999999999999998.0, 0, "9999999999999998.0"},
        {1e16, 0, "1e16"},
        {2.5e16, 0, "2.5e16"},
        {-1.5e300, 0, "-1.5e300"},
        {5e-324, 0, "5e-324"},
        {1.7976931348623157e308, 0, "1.7976931348623157e308"},
        {1.0 / 3.0, 0, "0.3333333333333333"},
        {1.0 / 3.0, 3, "0.333"},
        {123456.789, 3, "123000.0"},
        {-1234.5678, 3, "-1230.0"},
        {0.00012345, 3, "0.000123"},
        {9.99, 1, "10.0"},
        {0.1, 17, "0.10000000000000001"},
        {1.0 / 3.0, 22, "0.3333333333333333148296"},
        {1.2345678901234567e-5, 18, "1.23456789012345678e-5"},
        {0.0, 25, "0.0"},
        {1.0, 25, "1.0"},
        {2.5, 31, "2.5"},
        {-7e-300, 25, "-7.000000000000000341194564e-300"},
        {0.1, 31, "0.1000000000000000055511151231258"},
    };
    for (const auto &c : cases) {
        value_ptr top(real(c.value));
        value_ptr nested(arr({arr({real(c.value)})}));
        uint32_t flags = JSON_FMT_PRECISION(c.precision);
        if (c.text) {
            EXPECT_EQ(checked_text(top.get(), flags | JSON_FMT_ANY), c.text)
                << c.value << " precision " << c.precision;
            EXPECT_EQ(checked_text(nested.get(), flags | JSON_FMT_COMPACT),
                      std::string("[[") + c.text + "]]");
        } else {
            EXPECT_EQ(json_encode_to_buffer(top.get(), nullptr, 0, flags | JSON_FMT_ANY), 0u)
                << c.value << " precision " << c.precision;
            EXPECT_EQ(json_encode_to_buffer(nested.get(), nullptr, 0, flags), 0u);
        }
    }
}

// ---- failures ---------------------------------------------------------------

value_ptr sample_document()
{
    return value_ptr(obj({
        {"zeta", arr({integer(1), str("x\ny"), obj({{"k", null()}}), arr({})})},
        {"alpha", obj({{"b", t()}, {"a", f()}})},
        {"mid\xC3\xA9", str("/\xF0\x9F\x98\x80")},
        {"empty", obj({})},
    }));
}

TEST(Encoder, SinkFailureAtEveryPiece)
{
    // Piece by piece, as the text is made.
    unbuffered_sink pieces;
    value_ptr doc = sample_document();
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2),
                           JSON_FMT_SORT_KEYS | JSON_FMT_FRAGMENT | JSON_FMT_ASCII}) {
        recorder full;
        ASSERT_EQ(json_encode(doc.get(), record_sink, &full, flags), 0);
        const size_t n = full.pieces.size();
        ASSERT_GT(n, 20u);
        const long long live = state.live;
        for (size_t k = 1; k <= n; k++) {
            recorder r;
            r.fail_at = k;
            EXPECT_EQ(json_encode(doc.get(), record_sink, &r, flags), -1) << "k = " << k;
            EXPECT_EQ(state.live, live) << "leak after failing piece " << k;
            EXPECT_EQ(r.pieces,
                      std::vector<std::string>(full.pieces.begin(), full.pieces.begin() + (k - 1)));

            // The sink's own result is what the status reports, whichever
            // piece it refused.
            recorder checked;
            checked.fail_at = k;
            checked.fail_result = static_cast<int>(k % 5) + 2;
            json_encode_status status;
            EXPECT_EQ(json_encode_checked(doc.get(), record_sink, &checked, flags, &status), -1);
            EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED) << "k = " << k;
            EXPECT_EQ(status.sink_result, checked.fail_result) << "k = " << k;
        }
    }
}

TEST(Encoder, ScalarsReportTheSinksResultForTheirPiece)
{
    // Piece by piece, as the text is made.
    unbuffered_sink pieces;
    value_ptr values[] = {value_ptr(integer(5)), value_ptr(str("s")), value_ptr(t()),
                          value_ptr(real(0.25))};
    for (const value_ptr &v : values) {
        recorder r;
        r.fail_at = v->type == JSON_STRING ? 3 : 1;
        r.fail_result = 9;
        json_encode_status status;
        EXPECT_EQ(json_encode_checked(v.get(), record_sink, &r, JSON_FMT_ANY, &status), -1);
        EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED);
        EXPECT_EQ(status.sink_result, 9);
    }
}

// ---- json_encode's buffer ----------------------------------------------------

// A text of many buffers: the sample document many times over, strings
// longer than a buffer (plain, and with escapes all through), and a bad
// string planted at `bad` (an index into the list; none past its end).
value_ptr long_document(size_t bad = SIZE_MAX)
{
    json_value *list = json_array_create();
    for (size_t i = 0; i < 300; i++) {
        json_value *item = i == bad ? string_new("ab\xFF", 3) : sample_document().release();
        json_array_append_new(list, item);
        if (i % 100 == 7) {
            json_array_append_new(list, str(std::string(3 * sink_piece_size + 5, 'p')));
            std::string escapes;
            for (size_t k = 0; k < sink_piece_size; k++)
                escapes += k % 3 == 0 ? "\n" : "\xC3\xA9";
            json_array_append_new(list, str(escapes));
        }
    }
    return value_ptr(list);
}

// Every piece but the last holds at least a buffer's worth, none is empty,
// and together they are json_encode_to_string's text, whatever the layout.
TEST(Encoder, BufferedSinkPiecesAreLongAndWhole)
{
    value_ptr docs[] = {long_document(), sample_document(), value_ptr(str(std::string(
                                                                sink_piece_size, 'q')))};
    for (const value_ptr &doc : docs) {
        for (uint32_t flags : {JSON_FMT_ANY, JSON_FMT_ANY | JSON_FMT_COMPACT | JSON_FMT_ASCII,
                               JSON_FMT_ANY | JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(3)}) {
            recorder r;
            ASSERT_EQ(json_encode(doc.get(), record_sink, &r, flags), 0);
            char *text = json_encode_to_string(doc.get(), flags);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(joined(r.pieces), text);
            EXPECT_FALSE(r.empty_piece);
            ASSERT_FALSE(r.pieces.empty());
            for (size_t i = 0; i + 1 < r.pieces.size(); i++)
                EXPECT_GE(r.pieces[i].size(), sink_piece_size) << "piece " << i;
            if (std::strlen(text) > 2 * sink_piece_size) {
                EXPECT_GE(r.pieces.size(), 3u);
            }
            json_mem_free(text);
        }
    }
}

// The sink refuses each of its calls in turn: the encoding stops there with
// the sink's result, nothing more reaches the sink, nothing leaks, and the
// refusal of the last piece names the top level.
TEST(Encoder, BufferedSinkFailureAtEveryCall)
{
    value_ptr doc = long_document();
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2)}) {
        recorder full;
        ASSERT_EQ(json_encode(doc.get(), record_sink, &full, flags), 0);
        const size_t n = full.pieces.size();
        ASSERT_GT(n, 10u);
        const long long live = state.live;
        for (size_t k = 1; k <= n; k++) {
            recorder r;
            r.fail_at = k;
            r.fail_result = static_cast<int>(k % 7) + 3;
            json_encode_status status;
            EXPECT_EQ(json_encode_checked(doc.get(), record_sink, &r, flags, &status), -1);
            EXPECT_EQ(state.live, live) << "leak after failing call " << k;
            EXPECT_EQ(r.pieces,
                      std::vector<std::string>(full.pieces.begin(), full.pieces.begin() + (k - 1)));
            EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED) << "k = " << k;
            EXPECT_EQ(status.sink_result, r.fail_result) << "k = " << k;
            if (k == n) {
                EXPECT_STREQ(status.path, "");
            }
            recorder plain = r;
            plain.pieces.clear();
            EXPECT_EQ(json_encode(doc.get(), record_sink, &plain, flags), -1);
            EXPECT_EQ(plain.pieces, r.pieces);
        }
    }
}

// A failure of the walk's own (bad bytes, a loop, no memory) lets the text
// before it reach the sink as it did piece by piece, with the same status.
TEST(Encoder, BufferedSinkGetsTheTextBeforeAWalkFailure)
{
    for (size_t bad : {0u, 1u, 150u, 299u}) {
        value_ptr doc = long_document(bad);
        for (uint32_t flags : {0u, JSON_FMT_COMPACT | JSON_FMT_INDENT(1)}) {
            recorder buffered;
            json_encode_status with_buffer;
            EXPECT_EQ(json_encode_checked(doc.get(), record_sink, &buffered, flags, &with_buffer),
                      -1);
            recorder pieces;
            json_encode_status without;
            {
                unbuffered_sink route;
                EXPECT_EQ(json_encode_checked(doc.get(), record_sink, &pieces, flags, &without),
                          -1);
            }
            EXPECT_EQ(joined(buffered.pieces), joined(pieces.pieces)) << "bad at " << bad;
            EXPECT_EQ(with_buffer.code, JSON_ENCODE_BAD_UTF8);
            EXPECT_EQ(with_buffer.code, without.code);
            EXPECT_STREQ(with_buffer.path, without.path);
            EXPECT_EQ(with_buffer.path, "/" + std::to_string(bad + 2 * ((bad + 92) / 100)));
        }
    }
}

TEST(Encoder, AllocationFailureAtEveryCall)
{
    // Deep enough to grow the visited table (every container shared, so
    // every one is tracked), sorted to allocate key arrays.
    value_ptr doc(arr({sample_document().release(), chain(12, true, integer(3))}));
    std::vector<json_value *> extra;
    share_containers(doc.get(), extra);
    const uint32_t flags = JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(1);
    std::string expected = reference_text(doc.get(), flags);
    size_t failures = 0;
    for (long nth = 1;; nth++) {
        const long long live = state.live;
        counting_hooks::fail_nth_from_now(nth);
        std::vector<char> buffer(expected.size());
        size_t length = json_encode_to_buffer(doc.get(), buffer.data(), buffer.size(), flags);
        counting_hooks::fail_none();
        EXPECT_EQ(state.live, live) << "leak with allocation " << nth << " failing";
        if (length != 0) {
            EXPECT_EQ(length, expected.size());
            EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
            break;
        }
        failures++;
        ASSERT_LT(nth, 1000);
    }
    // The table, 13 nesting levels of entries, growth, and the key arrays.
    EXPECT_GE(failures, 15u);
    release_all(extra);
}

// ---- random trees -----------------------------------------------------------

struct generator {
    std::mt19937_64 rng;
    bool with_reals;

    uint64_t below(uint64_t n) { return rng() % n; }

    std::string text()
    {
        static const char *const parts[] = {
            "a",
            "b",
            "Z",
            "0",
            " ",
            "/",
            "\"",
            "\\",
            "\n",
            "\t",
            "\x01",
            "\x1F",
            "\x7F",
            "\xC3\xA9",
            "\xDF\xBF",
            "\xE2\x82\xAC",
            "\xEF\xBF\xBF",
            "\xF0\x9F\x98\x80",
            "\xF4\x8F\xBF\xBF",
            "key",
            "long run of plain text",
        };
        std::string s;
        size_t n = below(6);
        for (size_t i = 0; i < n; i++)
            s += parts[below(std::size(parts))];
        if (below(8) == 0)
            s += '\0';
        return s;
    }

    json_value *scalar()
    {
        switch (below(with_reals ? 7 : 6)) {
        case 0: return t();
        case 1: return f();
        case 2: return null();
        case 3: return integer(static_cast<int64_t>(rng()) >> below(64));
        case 4:
        case 5: {
            std::string s = text();
            return str(s);
        }
        default: {
            double d;
            do {
                uint64_t bits = rng();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            return real(below(2) ? d : static_cast<double>(static_cast<int32_t>(rng())) / 64);
        }
        }
    }

    json_value *value(size_t depth)
    {
        if (depth >= 5 || below(3) == 0)
            return scalar();
        size_t n = below(5);
        if (below(2)) {
            json_value *a = json_array_create();
            for (size_t i = 0; i < n; i++)
                EXPECT_EQ(json_array_append_new(a, value(depth + 1)), 0);
            return a;
        }
        json_value *o = json_object_create();
        for (size_t i = 0; i < n; i++) {
            std::string k = text();
            EXPECT_EQ(json_object_setn_new(o, k.data(), k.size(), value(depth + 1)), 0);
        }
        return o;
    }

    uint32_t flags()
    {
        static const uint32_t widths[] = {0, 0, 0, 1, 2, 4, 31};
        uint32_t f = JSON_FMT_INDENT(widths[below(std::size(widths))]);
        if (below(2))
            f |= JSON_FMT_COMPACT;
        if (below(2))
            f |= JSON_FMT_ASCII;
        if (below(2))
            f |= JSON_FMT_SORT_KEYS;
        if (below(3) == 0)
            f |= JSON_FMT_ESCAPE_SLASH;
        if (below(4) == 0)
            f |= JSON_FMT_FRAGMENT;
        if (with_reals && below(3) == 0)
            f |= JSON_FMT_PRECISION(1 + below(17));
        return f;
    }
};

TEST(Encoder, RandomTreesMatchTheReferenceLayout)
{
    const uint64_t seed = 0x5eed0001;
    generator g{std::mt19937_64(seed), false};
    for (int i = 0; i < 1500; i++) {
        value_ptr v(g.value(0));
        uint32_t flags = g.flags() | JSON_FMT_ANY;
        std::string text;
        ASSERT_TRUE(encode_text(v.get(), flags, text)) << "seed " << seed << " case " << i;
        std::string expected = reference_text(v.get(), flags);
        ASSERT_EQ(text, expected) << "seed " << seed << " case " << i << " flags " << flags;
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << " case " << i << " flags " << flags
                          << " text: " << text;
            return;
        }
    }
}

TEST(Encoder, RandomTreesWithRealsParseBack)
{
    const uint64_t seed = 0x5eed0002;
    generator g{std::mt19937_64(seed), true};
    for (int i = 0; i < 1500; i++) {
        value_ptr v(g.value(0));
        uint32_t flags = g.flags() | JSON_FMT_ANY;
        std::string text;
        ASSERT_TRUE(encode_text(v.get(), flags, text))
            << "seed " << seed << " case " << i << " flags " << flags;
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << " case " << i << " flags " << flags
                          << " text: " << text;
            return;
        }
    }
}

// json_encode_to_buffer at every size from empty to past the whole text, on
// random trees under random flags: the buffer holds exactly the pieces that
// json_encode hands its sink, up to the first that does not fit, and not a
// byte past them; the result is the whole length every time.
TEST(Encoder, RandomTreesIntoBuffersOfEverySize)
{
    // Piece by piece, as the text is made.
    unbuffered_sink pieces;
    const uint64_t seed = 0x5eed0003;
    generator g{std::mt19937_64(seed), true};
    for (int i = 0; i < 300; i++) {
        value_ptr v(g.value(0));
        const uint32_t flags = g.flags() | JSON_FMT_ANY;
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << " case " << i << " flags 0x" << std::hex << flags);
        recorder r;
        ASSERT_EQ(json_encode(v.get(), record_sink, &r, flags), 0);
        const std::string whole = joined(r.pieces);
        std::vector<char> b(whole.size() + 24);
        std::string expected;
        size_t next = 0;  // the first piece not in expected
        for (size_t size = 0; size <= whole.size() + 1; size++) {
            while (next < r.pieces.size() && expected.size() + r.pieces[next].size() <= size)
                expected += r.pieces[next++];
            std::fill(b.begin(), b.end(), '#');
            ASSERT_EQ(json_encode_to_buffer(v.get(), b.data(), size, flags), whole.size())
                << "size " << size;
            ASSERT_EQ(std::string(b.data(), b.size()),
                      expected + std::string(b.size() - expected.size(), '#'))
                << "size " << size;
        }
    }
}

}  // namespace

// A buffer too short for the text holds a prefix of it and nothing else:
// digits the number formatter writes past a number while it works must not
// reach the caller's bytes beyond the pieces that fitted.
TEST(Encoder, ShortBufferHoldsNothingPastTheTextThatFitted)
{
    value_ptr doc(arr({real(1.7341620496316186e-80), real(-8667132398885875.0), real(1e22),
                       real(-5.980060105262448e229), integer(INT64_MIN), real(0.1),
                       integer(1234567890123), real(123456789012345680.0)}));
    for (uint32_t flags : {0u, JSON_FMT_COMPACT, JSON_FMT_INDENT(2)}) {
        const std::string want = checked_text(doc.get(), flags);
        for (size_t size = 0; size < want.size(); size++) {
            std::vector<char> buffer(size + 1, '\x5a');
            ASSERT_EQ(json_encode_to_buffer(doc.get(), buffer.data(), size, flags), want.size());
            size_t same = 0;
            while (same < size && buffer[same] == want[same])
                same++;
            for (size_t i = same; i <= size; i++)
                ASSERT_EQ(buffer[i], '\x5a') << "flags " << flags << ", size " << size
                                             << ": written past the text that fitted at " << i;
        }
    }
}
