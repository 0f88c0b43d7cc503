// String escaping: exact sink pieces for the documented cases, every code
// point class, invalid UTF-8, sink failures, and an exhaustive sweep of all
// 1- to 3-byte inputs against an independent model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "encode_routes.h"
#include "oracles.h"
#include "recording_sink.h"

using namespace orderly::internal;

namespace {

// The input in a heap block of exactly its size, so that AddressSanitizer
// sees any read past the length.
struct exact_bytes {
    std::unique_ptr<char[]> bytes;
    size_t length;
    explicit exact_bytes(const std::string &s)
        : bytes(new char[s.size() ? s.size() : 1]), length(s.size())
    {
        std::memcpy(bytes.get(), s.data(), s.size());
    }
};

struct escape_result {
    int result;
    std::vector<std::string> pieces;
};

escape_result escape(const std::string &input, uint32_t flags)
{
    exact_bytes in(input);
    recorder r;
    int result = encode_string(in.bytes.get(), in.length, record_sink, &r, flags);
    EXPECT_FALSE(r.empty_piece) << "empty piece for input of " << input.size() << " bytes";
    return {result, r.pieces};
}

std::string hex_of(const std::string &s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

const uint32_t A = JSON_FMT_ASCII;
const uint32_t S = JSON_FMT_ESCAPE_SLASH;
const std::string Q = "\"";

struct piece_case {
    std::string input;
    uint32_t flags;
    std::vector<std::string> pieces;  // between the two quotation marks
};

TEST(EncodeString, PiecesOfValidText)
{
    using namespace std::string_literals;
    const piece_case cases[] = {
        {""s, 0, {}},
        {"k\0-1"s, 0, {"k", "\\u0000", "-1"}},
        {"a/b", 0, {"a/b"}},
        {"a/b", S, {"a", "\\/", "b"}},
        {"a/b", A, {"a/b"}},
        {"/", S, {"\\/"}},
        {"\xC3\xA9", 0, {"\xC3\xA9"}},
        {"\xC3\xA9", A, {"\\u00E9"}},
        {"x\xC3\xA9y", A, {"x", "\\u00E9", "y"}},
        {"\xF0\x9F\x98\x80", 0, {"\xF0\x9F\x98\x80"}},
        {"\xF0\x9F\x98\x80", A, {"\\uD83D\\uDE00"}},
        {"\xF0\x90\x80\x80", A, {"\\uD800\\uDC00"}},
        {"\xF4\x8F\xBF\xBF", A, {"\\uDBFF\\uDFFF"}},
        {"\xEF\xBF\xBF", A, {"\\uFFFF"}},
        {"\xE2\x82\xAC", A | S, {"\\u20AC"}},
        {"\x1F", 0, {"\\u001F"}},
        {"\x0B", 0, {"\\u000B"}},
        {"\x7F", 0, {"\x7F"}},
        {"\x7F", A, {"\x7F"}},
        {"\"", 0, {"\\\""}},
        {"\\", 0, {"\\\\"}},
        {"\b\t\n\f\r", 0, {"\\b", "\\t", "\\n", "\\f", "\\r"}},
        {"a\n\nb", 0, {"a", "\\n", "\\n", "b"}},
        {"\x01\x1E\x1F", 0, {"\\u0001", "\\u001E", "\\u001F"}},
        {"plain text", A | S, {"plain text"}},
        {"\0"s, 0, {"\\u0000"}},
        {"ab\0"s, 0, {"ab", "\\u0000"}},
    };
    for (const piece_case &c : cases) {
        escape_result got = escape(c.input, c.flags);
        std::vector<std::string> want = {Q};
        want.insert(want.end(), c.pieces.begin(), c.pieces.end());
        want.push_back(Q);
        EXPECT_EQ(got.result, 0) << hex_of(c.input) << "flags " << c.flags;
        EXPECT_EQ(got.pieces, want) << hex_of(c.input) << "flags " << c.flags;
    }
}

TEST(EncodeString, IgnoresOtherFlagBits)
{
    const uint32_t others = ~(JSON_FMT_ASCII | JSON_FMT_ESCAPE_SLASH);
    const std::string input = "a/\xC3\xA9\n";
    EXPECT_EQ(escape(input, others).pieces, escape(input, 0).pieces);
    EXPECT_EQ(escape(input, others | A | S).pieces, escape(input, A | S).pieces);
}

TEST(EncodeString, RunsComeStraightFromTheInput)
{
    const char text[] = "abc\ndef";
    recorder r;
    ASSERT_EQ(encode_string(text, 7, record_sink, &r, 0), 0);
    ASSERT_EQ(r.pieces.size(), 5u);
    EXPECT_EQ(r.starts[1], text);
    EXPECT_EQ(r.starts[3], text + 4);
}

struct invalid_case {
    std::string input;
    std::vector<std::string> pieces;  // written before the failure
};

TEST(EncodeString, InvalidUtf8FailsAfterEarlierPieces)
{
    const invalid_case cases[] = {
        {"\x80", {Q}},  // lone continuation byte
        {"\xBF", {Q}},
        {"\xC0\x80", {Q}},  // overlong forms
        {"\xC1\xBF", {Q}},
        {"\xE0\x9F\xBF", {Q}},
        {"\xF0\x8F\xBF\xBF", {Q}},
        {"\xED\xA0\x80", {Q}},  // encoded surrogates
        {"\xED\xBF\xBF", {Q}},
        {"\xF4\x90\x80\x80", {Q}},  // above U+10FFFF
        {"\xF5\x80\x80\x80", {Q}},
        {"\xFF", {Q}},
        {"\xC3\x41", {Q}},  // bad continuation
        {"\xC3", {Q}},      // cut short by the end
        {"\xE2\x82", {Q}},
        {"\xF0\x9D\x84", {Q}},
        {"ab\x80", {Q}},  // the run before is not written
        {"a\nb\xC3", {Q, "a", "\\n"}},
        {"\"\x7F\x80", {Q, "\\\""}},
    };
    for (const invalid_case &c : cases) {
        for (uint32_t flags : {0u, A, S}) {
            escape_result got = escape(c.input, flags);
            EXPECT_EQ(got.result, -1) << hex_of(c.input);
            EXPECT_EQ(got.pieces, c.pieces) << hex_of(c.input) << "flags " << flags;
        }
    }
}

TEST(EncodeString, LengthBoundsTheText)
{
    // Valid bytes after the length must not complete a sequence cut by it.
    const char text[] = "x\xC3\xA9";
    recorder r;
    EXPECT_EQ(encode_string(text, 2, record_sink, &r, 0), -1);
    recorder whole;
    EXPECT_EQ(encode_string(text, 3, record_sink, &whole, 0), 0);
}

TEST(EncodeString, SinkFailureAtEveryPiece)
{
    const std::string input = "a\"b\xC3\xA9/c";
    const uint32_t flags = A | S;
    recorder full;
    ASSERT_EQ(encode_string(input.data(), input.size(), record_sink, &full, flags), 0);
    const size_t n = full.pieces.size();
    ASSERT_EQ(n, 8u);  // quote, a, \", b, \u00E9, \/, c, quote
    for (size_t k = 1; k <= n; k++) {
        recorder r;
        r.fail_at = k;
        int result = encode_string(input.data(), input.size(), record_sink, &r, flags);
        // Only the closing quotation mark hands the sink's own result back.
        EXPECT_EQ(result, k == n ? r.fail_result : -1) << "k = " << k;
        EXPECT_EQ(r.pieces,
                  std::vector<std::string>(full.pieces.begin(), full.pieces.begin() + (k - 1)))
            << "k = " << k;
    }
}

TEST(EncodeString, EmptyTextFailingSink)
{
    recorder first;
    first.fail_at = 1;
    EXPECT_EQ(encode_string("", 0, record_sink, &first, 0), -1);
    recorder second;
    second.fail_at = 2;
    second.fail_result = -5;
    EXPECT_EQ(encode_string("", 0, record_sink, &second, 0), -5);
}

// ---- exhaustive sweep -------------------------------------------------------

// Collects the output in a fixed buffer and counts pieces: cheap enough for
// sixteen million calls.
struct flat_sink_state {
    char text[64];
    size_t used;
    size_t pieces;
    bool bad_piece;
};

int flat_sink(const char *text, size_t length, void *data)
{
    flat_sink_state *s = static_cast<flat_sink_state *>(data);
    if (length == 0 || s->used + length > sizeof s->text) {
        s->bad_piece = true;
        return -1;
    }
    std::memcpy(s->text + s->used, text, length);
    s->used += length;
    s->pieces++;
    return 0;
}

// One code point by the reference decoder (oracles.h); its byte count, or 0
// when no well-formed sequence starts here.
size_t model_decode(const unsigned char *p, size_t left, uint32_t *cp)
{
    int32_t c = 0;
    const int n = oracle::utf8_next(p, left, &c);
    *cp = static_cast<uint32_t>(c);
    return static_cast<size_t>(n);
}

// The escape texts of U+0000 to U+FFFF as glibc's printf writes "\u%04X",
// with the two-character escapes put over them by the rules' own table.
struct escape_texts {
    char text[0x10000][7];
    unsigned char length[0x10000];
};

const escape_texts &model_escapes()
{
    static const escape_texts *texts = [] {
        escape_texts *t = new escape_texts;
        for (uint32_t cp = 0; cp < 0x10000; cp++) {
            std::snprintf(t->text[cp], sizeof t->text[cp], "\\u%04X", cp);
            t->length[cp] = 6;
        }
        const struct {
            uint32_t cp;
            const char *text;
        } two[] = {
            {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\f', "\\f"},
            {'\r', "\\r"}, {'"', "\\\""}, {'/', "\\/"},  {'\\', "\\\\"},
        };
        for (const auto &e : two) {
            std::memcpy(t->text[e.cp], e.text, 3);
            t->length[e.cp] = 2;
        }
        return t;
    }();
    return *texts;
}

// The expected output and piece count of one literal, built from the rules
// directly.  On invalid input the text is what was written before the bad
// sequence: the run pending there is never written.
struct model_result {
    int result;
    char text[64];
    size_t used;
    size_t pieces;
};

void model_escape(const unsigned char *p, size_t length, uint32_t flags, model_result &m)
{
    const escape_texts &escapes = model_escapes();
    m.result = 0;
    m.text[0] = '"';
    m.used = 1;
    m.pieces = 1;
    size_t run_start = 0;
    size_t i = 0;
    while (i < length) {
        uint32_t cp = 0;
        size_t n = model_decode(p + i, length - i, &cp);
        if (n == 0) {
            m.result = -1;
            return;
        }
        bool escaped = cp < 0x20 || cp == '"' || cp == '\\' ||
                       (cp == '/' && (flags & JSON_FMT_ESCAPE_SLASH)) ||
                       (cp > 0x7F && (flags & JSON_FMT_ASCII));
        if (escaped) {
            if (i != run_start) {
                std::memcpy(m.text + m.used, p + run_start, i - run_start);
                m.used += i - run_start;
                m.pieces++;
            }
            std::memcpy(m.text + m.used, escapes.text[cp], escapes.length[cp]);
            m.used += escapes.length[cp];
            m.pieces++;
            run_start = i + n;
        }
        i += n;
    }
    if (i != run_start) {
        std::memcpy(m.text + m.used, p + run_start, i - run_start);
        m.used += i - run_start;
        m.pieces++;
    }
    m.text[m.used++] = '"';
    m.pieces++;
}

// Every input of one, two and three bytes, with no flags and with both the
// ASCII and slash flags.  Each input sits at the end of a heap block, so a
// read past the length is caught by AddressSanitizer.
TEST(EncodeString, ExhaustiveUpToThreeBytes)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[3]);
    size_t failures = 0;
    for (uint32_t flags : {0u, A | S}) {
        for (size_t length = 1; length <= 3; length++) {
            unsigned char *in = block.get() + (3 - length);
            const uint32_t total = 1u << (8 * length);
            for (uint32_t v = 0; v < total; v++) {
                for (size_t i = 0; i < length; i++)
                    in[i] = static_cast<unsigned char>(v >> (8 * (length - 1 - i)));
                flat_sink_state s;
                s.used = 0;
                s.pieces = 0;
                s.bad_piece = false;
                int result =
                    encode_string(reinterpret_cast<const char *>(in), length, flat_sink, &s, flags);
                model_result m;
                model_escape(in, length, flags, m);
                bool ok = !s.bad_piece && result == m.result && s.used == m.used &&
                          std::memcmp(s.text, m.text, m.used) == 0 && s.pieces == m.pieces;
                if (!ok && failures++ < 5)
                    ADD_FAILURE() << "input "
                                  << hex_of(std::string(reinterpret_cast<char *>(in), length))
                                  << "flags " << flags << ": result " << result << " text '"
                                  << std::string(s.text, s.used) << "', expected " << m.result
                                  << " '" << std::string(m.text, m.used) << "'";
            }
        }
    }
}

// Plain ASCII is scanned a vector or a word at a time: every one- and
// two-byte sequence at every offset of a longer ASCII text must still be
// seen, escaped or refused exactly where the rules say, both ways of
// scanning, and for valid text also when it is known to be UTF-8.
TEST(EncodeString, EverySequenceAtEveryOffsetOfLongTextSweep)
{
    constexpr size_t length = 20;
    std::unique_ptr<unsigned char[]> block(new unsigned char[length]);
    size_t failures = 0;
    for (bool words : {false, true}) {
        words_only_scan route(words);
        for (uint32_t flags : {0u, A | S}) {
            for (uint32_t v = 0; v < 0x10000; v++) {
                const size_t width = v < 0x100 ? 1 : 2;
                for (size_t at = 0; at + width <= length; at++) {
                    std::memset(block.get(), 'a', length);
                    if (width == 1) {
                        block[at] = static_cast<unsigned char>(v);
                    } else {
                        block[at] = static_cast<unsigned char>(v >> 8);
                        block[at + 1] = static_cast<unsigned char>(v);
                    }
                    model_result m;
                    model_escape(block.get(), length, flags, m);
                    for (bool checked : {false, true}) {
                        if (checked && m.result != 0)
                            break;  // only valid text is known to be UTF-8
                        flat_sink_state out;
                        out.used = 0;
                        out.pieces = 0;
                        out.bad_piece = false;
                        int result = encode_string(reinterpret_cast<const char *>(block.get()),
                                                   length, flat_sink, &out, flags, checked);
                        bool ok = !out.bad_piece && result == m.result && out.used == m.used &&
                                  std::memcmp(out.text, m.text, m.used) == 0 &&
                                  out.pieces == m.pieces;
                        if (!ok && failures++ < 5)
                            ADD_FAILURE() << "sequence " << std::hex << v << std::dec << " at "
                                          << at << " flags " << flags << " words " << words
                                          << " checked " << checked << ": got '"
                                          << std::string(out.text, out.used) << "', expected '"
                                          << std::string(m.text, m.used) << "'";
                    }
                }
            }
        }
    }
}

}  // namespace
