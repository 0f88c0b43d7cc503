// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
// A NUL byte is an ordinary character; lengths, never terminators, bound input.
// The rules live here once (the lead bytes and the range of the byte after
// each): the validator, the decoder's string scanner and the encoder's
// escaper all follow them, reading eight bytes at a time with word.h.
#ifndef ORDERLY_UTF8_H
#define ORDERLY_UTF8_H

#include <cstddef>
#include <cstdint>

#include "word.h"

namespace orderly::internal {

// ---- the rules ----------------------------------------------------------------

// What a byte says as the first of a sequence: the sequence's length (0 for
// a byte that cannot start one: a continuation byte, C0 and C1, which only
// start overlong forms, and F5 to FF) and the range of the byte after it.
// The second byte's range is what excludes overlong forms (after E0, F0),
// surrogates (after ED) and code points above U+10FFFF (after F4); every
// later byte is any continuation byte.
struct utf8_lead {
    int length;
    unsigned char second_lo, second_hi;
};

constexpr utf8_lead utf8_lead_of(unsigned char c)
{
    if (c < 0x80)
        return {1, 0, 0};
    if (c < 0xC2)
        return {0, 0, 0};
    if (c < 0xE0)
        return {2, 0x80, 0xBF};
    if (c < 0xF0)
        return {3, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
    if (c < 0xF5)
        return {4, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
    return {0, 0, 0};
}

constexpr bool utf8_is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The leads after which any continuation bytes make a well-formed sequence:
// C2-DF for two bytes; E1-EC and EE-EF for three (no overlong form, no
// surrogate among them).  Plain range tests, for fast paths that meet such
// leads in most non-ASCII text; they follow from the rules above, as the
// check below proves for every byte.
constexpr bool utf8_two_byte_lead(unsigned char c) { return c >= 0xC2 && c <= 0xDF; }
constexpr bool utf8_plain_three_byte_lead(unsigned char c)
{
    return c >= 0xE1 && c <= 0xEF && c != 0xED;
}

constexpr bool utf8_fast_leads_follow_the_rules()
{
    for (int b = 0; b < 256; b++) {
        const unsigned char c = static_cast<unsigned char>(b);
        const utf8_lead lead = utf8_lead_of(c);
        const bool any = lead.second_lo == 0x80 && lead.second_hi == 0xBF;
        if (utf8_two_byte_lead(c) != (lead.length == 2 && any) ||
            utf8_plain_three_byte_lead(c) != (lead.length == 3 && any))
            return false;
    }
    return true;
}
static_assert(utf8_fast_leads_follow_the_rules(), "the fast lead tests match the lead rules");

// Writes the shortest form of code point cp (at most U+10FFFF, not a
// surrogate) to out and returns its length, 1 to 4.
inline size_t utf8_encode(uint32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// ---- the routines ------------------------------------------------------------

// 1 to 4 for a byte that can start a sequence, 0 for one that cannot.
int utf8_sequence_length(unsigned char lead);

// Decodes exactly one sequence of `length` (2 to 4) readable bytes.  1 and the
// code point through `code_point_out` (when not null) if well formed, else 0.
int utf8_decode_sequence(const char *bytes, size_t length, int32_t *code_point_out);

// 1 when the `length` bytes are well-formed UTF-8 as a whole, else 0.
int utf8_validate(const char *bytes, size_t length);

// Decodes the code point at `bytes`; the pointer just past it, or null when no
// well-formed sequence starts there within `length`.  Length 0 returns bytes.
const char *utf8_next(const char *bytes, size_t length, int32_t *code_point_out);

}  // namespace orderly::internal

#endif
