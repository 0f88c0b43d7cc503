// Independent reference code shared by the tests and the fuzzers: a UTF-8 decoder written
// from Unicode's table of well-formed byte sequences, and the text of a real
// built from std::to_chars digits by the layout rules.  None of it calls the
// library.
#ifndef ORDERLY_TEST_ORACLES_H
#define ORDERLY_TEST_ORACLES_H

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace oracle {

// ---- UTF-8 ---------------------------------------------------------------

// One row of Unicode's table of well-formed UTF-8 byte sequences: lead bytes
// lo..hi start a sequence of `length` bytes whose second byte lies in
// second_lo..second_hi; any later bytes lie in 80..BF.
struct sequence_row {
    unsigned char lo, hi;
    int length;
    unsigned char second_lo, second_hi;
};

inline constexpr sequence_row utf8_rows[] = {
    {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

inline const sequence_row *utf8_row(unsigned char lead)
{
    for (const sequence_row &r : utf8_rows)
        if (lead >= r.lo && lead <= r.hi)
            return &r;
    return nullptr;
}

// Length of the well-formed sequence at p within n bytes, with its code point
// in *cp; 0 (and *cp untouched) when none starts there.
inline int utf8_next(const unsigned char *p, size_t n, int32_t *cp)
{
    if (n == 0)
        return 0;
    const sequence_row *r = utf8_row(p[0]);
    if (!r || static_cast<size_t>(r->length) > n)
        return 0;
    if (r->length == 1) {
        *cp = p[0];
        return 1;
    }
    if (p[1] < r->second_lo || p[1] > r->second_hi)
        return 0;
    for (int i = 2; i < r->length; i++)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    static const unsigned char lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    int32_t v = p[0] & lead_mask[r->length];
    for (int i = 1; i < r->length; i++)
        v = (v << 6) | (p[i] & 0x3F);
    *cp = v;
    return r->length;
}

inline bool utf8_valid(const unsigned char *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        int32_t cp;
        int len = utf8_next(p + i, n - i, &cp);
        if (len == 0)
            return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

inline bool utf8_valid(const std::string &s)
{
    return utf8_valid(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

inline void append_utf8(std::string &out, int32_t cp)
{
    auto put = [&](int v) { out += static_cast<char>(v); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

// ---- reals ---------------------------------------------------------------

// Digits (no trailing zeros; "0" for zero) and decimal point D from a
// scientific text "[-]d[.ddd]e[+-]x": the magnitude is 0.digits x 10^D.
inline void split_scientific(const char *text, size_t length, std::string &digits, int &point)
{
    const char *p = text;
    const char *end = text + length;
    if (p != end && *p == '-')
        p++;
    digits.clear();
    while (p != end && *p != 'e') {
        if (*p != '.')
            digits += *p;
        p++;
    }
    int exponent = 0;
    if (p != end) {
        p++;
        if (p != end && *p == '+')
            p++;
        std::from_chars(p, end, exponent);
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    point = digits == "0" ? 1 : exponent + 1;
}

// The correctly rounded digits of the finite |v|: the shortest that read back
// for count 0, else `count` significant digits (trailing zeros dropped).
inline void real_digits(double v, int count, std::string &digits, int &point)
{
    char text[128];
    v = v < 0 ? -v : v;
    auto r = count == 0 ? std::to_chars(text, text + sizeof text, v, std::chars_format::scientific)
                        : std::to_chars(text, text + sizeof text, v, std::chars_format::scientific,
                                        count - 1);
    split_scientific(text, static_cast<size_t>(r.ptr - text), digits, point);
}

// The layout of digits and point: fixed notation with at least one digit
// after the point for D from -3 to 16, else d[.ddd]e<exp>.  *room is what the
// library demands of its buffer for it (a sign position and the NUL always
// counted, four exponent characters in exponential form).
inline std::string real_layout(bool negative, const std::string &digits, int point, int *room)
{
    const int n = static_cast<int>(digits.size());
    std::string t = negative ? "-" : "";
    if (point >= 1 && point <= 16) {
        *room = std::max(n, point + 1) + 3;
        if (point < n)
            t += digits.substr(0, static_cast<size_t>(point)) + "." +
                 digits.substr(static_cast<size_t>(point));
        else
            t += digits + std::string(static_cast<size_t>(point - n), '0') + ".0";
    } else if (point >= -3 && point <= 0) {
        *room = n - point + 4;
        t += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else {
        *room = std::max(n, 1) + 8;
        t += digits.substr(0, 1);
        if (n > 1)
            t += "." + digits.substr(1);
        t += "e" + std::to_string(point - 1);
    }
    return t;
}

// The text of the finite v at a precision (0: shortest, else at most that
// many digits, 1 to 31) in a buffer of `size` bytes; false when the room rule
// makes the library refuse it.
inline bool real_text(double v, int precision, size_t size, std::string &text)
{
    std::string digits;
    int point;
    if (v == 0.0) {
        digits = "0";
        point = 1;
    } else {
        real_digits(v, precision, digits, point);
    }
    int room;
    text = real_layout(std::signbit(v), digits, point, &room);
    return static_cast<size_t>(room) <= size;
}

}  // namespace oracle

#endif
