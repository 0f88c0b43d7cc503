// Multi-byte characters in the decoder's strings against a model of the
// well-formed UTF-8 byte sequences (the Unicode standard's table of them,
// written out here): every lead byte with every second byte and a spread of
// third and fourth ones, at the end of the text and inside it, in memory and
// read two bytes at a time, on every route of the byte scanner.  A valid
// string reads back byte for byte; an invalid one fails as bad UTF-8 at its
// first ill-formed sequence's lead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "orderly.h"
#include "parse/byte_scan.h"

using namespace orderly::internal;

namespace {

// The length of the well-formed sequence at s (n bytes at hand), or 0.
size_t model_sequence(const unsigned char *s, size_t n)
{
    struct row {
        unsigned char lo, hi;        // the lead's range
        unsigned char second_lo, second_hi;
        size_t length;
    };
    static const row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    if (s[0] < 0x80)
        return 1;
    for (const row &r : rows) {
        if (s[0] < r.lo || s[0] > r.hi)
            continue;
        if (n < r.length || s[1] < r.second_lo || s[1] > r.second_hi)
            return 0;
        for (size_t i = 2; i < r.length; i++)
            if (s[i] < 0x80 || s[i] > 0xBF)
                return 0;
        return r.length;
    }
    return 0;
}

// The offset in body of the first ill-formed sequence, or npos.
size_t model_first_bad(const std::string &body)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(body.data());
    for (size_t i = 0; i < body.size();) {
        const size_t n = model_sequence(s + i, body.size() - i);
        if (n == 0)
            return i;
        i += n;
    }
    return std::string::npos;
}

struct two_at_a_time {
    const std::string *text;
    size_t pos;
};

size_t read_two(char *buffer, size_t size, void *data)
{
    two_at_a_time *r = static_cast<two_at_a_time *>(data);
    const size_t n = std::min({size, size_t{2}, r->text->size() - r->pos});
    std::memcpy(buffer, r->text->data() + r->pos, n);
    r->pos += n;
    return n;
}

// No '"', '\\' or control byte among them, so that the string goes on.
const unsigned char later_bytes[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                     0xBF, 0xC0, 0xC2, 0xE1, 0xED, 0xF4, 0xFF};

// One string text against the model, in memory and as a stream.
void check_string(const std::string &body, const std::string &before, const std::string &after,
                  const char *route, bool as_stream = false)
{
    const std::string text = before + "\"" + body + "\"" + after;
    const size_t bad = model_first_bad(body);
    for (int stream = 0; stream < (as_stream ? 2 : 1); stream++) {
        json_parse_error error;
        json_value *v;
        if (stream) {
            two_at_a_time r{&text, 0};
            v = json_parse_stream(read_two, &r, 0, &error);
        } else {
            v = json_parse(text.data(), text.size(), 0, &error);
        }
        auto where = [&] {
            std::string hex = std::string(route) + (stream ? " stream:" : ":");
            for (unsigned char c : body) {
                char b[4];
                std::snprintf(b, sizeof b, " %02X", c);
                hex += b;
            }
            return hex;
        };
        if (bad == std::string::npos) {
            ASSERT_NE(v, nullptr) << where() << error.message;
            const json_value *s = json_typeof(v) == JSON_ARRAY ? json_array_at(v, 0) : v;
            EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)), body) << where();
            json_release(v);
        } else {
            ASSERT_EQ(v, nullptr) << where();
            EXPECT_EQ(error.code, JSON_PARSE_BAD_UTF8) << where();
            EXPECT_EQ(error.offset, before.size() + 1 + bad) << where();
        }
    }
}

// Every lead byte and every second byte, with a spread of later bytes,
// after a few ASCII bytes and an earlier valid character, at the very end
// of the text and inside an array (where the window has room to spare).
TEST(StringUtf8, EveryLeadAndSecondByteExhaustive)
{
    for (scan_route r : {scan_route::word, scan_route::normal}) {
        ASSERT_TRUE(scan_force_path(r));
        const char *route = r == scan_route::word ? "word" : "normal";
        for (int lead = 0x80; lead < 0x100; lead++)
            for (int second = 0; second < 0x100; second++) {
                if (second == '"' || second == '\\' || second < 0x20)
                    continue;
                for (unsigned char third : later_bytes) {
                    const std::string seq{static_cast<char>(lead), static_cast<char>(second),
                                          static_cast<char>(third)};
                    // one later byte is enough for the two-byte leads, and
                    // the four-byte ones get a fourth from the same spread
                    if (third != 0x80 && lead < 0xE0 && second >= 0x80 && second <= 0xBF)
                        continue;
                    check_string(seq, "", "", route);
                    check_string("ab\xC3\xA9" + seq + "\xE3\x81\x82", "[", "]", route, true);
                    // after a three-byte character, as the second of a pair
                    check_string("\xE3\x81\x82" + seq + "\xE5\xAD\x97", "[", "]", route);
                    if (lead >= 0xF0)
                        check_string(seq + "\xBF", "[", "  ]", route);
                }
                // the lead and one byte at the end of the string
                check_string(std::string{static_cast<char>(lead), static_cast<char>(second)}, "",
                             "", route);
            }
        // a lead alone just before the closing quote
        for (int lead = 0x80; lead < 0x100; lead++)
            check_string(std::string("xyz") + static_cast<char>(lead), "", "", route);
    }
    scan_force_path(scan_route::normal);
}

}  // namespace
