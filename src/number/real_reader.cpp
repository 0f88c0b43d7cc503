// The real reader's common case: a number text of at most 19 digits becomes
// the nearest double through one 192-bit product with the truncated power of
// ten of the shortest front path, integers only, so the x87 unit's double
// rounding never enters.
//
// With w the digits as an integer (w < 10^19 < 2^64) and q the power of ten,
// the value is w * 10^q.  Shifted left until its top bit is set, w becomes
// W in [2^63, 2^64); the table's entry for q is M, the top 128 bits of 10^q
// truncated, so the true power T satisfies M <= T < M + 1 in units of its
// last bit.  The product's top 128 bits X = floor(W * M / 2^64) then lie
// within [Y - 2, Y] of the true Y = W * T / 2^64: the floor loses less than
// one unit and the truncation of M another W / 2^64 < 1.  X has 127 or 128
// significant bits, of which the top 53 are the double's significand and the
// next one the rounding bit.  Rounding to nearest changes only where the
// bits below the significand cross one half; X is at most 2 below Y, so
// when the bits below the rounding bit are neither all ones with the
// rounding bit clear (Y may lie on either side of the half) nor all zeros
// with it set (Y may be the half itself, a tie that needs the exact value),
// X rounds as Y does.  Those two patterns, an infinite result, more than
// 19 digits and a power beyond the table go to the general reader.
#include "number_format.h"

#include "../word.h"

namespace orderly::internal {

namespace {

// The value of eight digit characters, the first in the lowest byte: each
// step joins neighbouring lanes (pairs, then fours, then the eight), and no
// lane's value outgrows its width on the way.
inline uint64_t eight_digits_value(uint64_t x)
{
    x -= byte_ones * '0';
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
    return (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
}

// The value of the n <= 19 digits at a in the text [s, e): eight at a
// time, and the last few from eight bytes that hold them at their top,
// loaded from where they start when the text goes on far enough, else from
// where they end; '0' in place of the other bytes.  No loop over the few,
// whose count varies from number to number.
inline uint64_t run_value(const char *s, const char *e, const char *a, size_t n)
{
    uint64_t v = 0;
    for (; n >= 8; a += 8, n -= 8)
        v = v * 100000000u + eight_digits_value(load8(a));
    if (n == 0)
        return v;
    const uint64_t others = ~uint64_t{0} >> (8 * n);
    uint64_t x;
    if (e - a >= 8) {
        x = load8(a) << (8 * (8 - n));
    } else if (a + n - s >= 8) {
        x = load8(a + n - 8) & ~others;
    } else {
        for (const char *b = a + n; a < b; a++)
            v = v * 10 + static_cast<uint64_t>(*a - '0');
        return v;
    }
    return v * powers_of_ten[n] + eight_digits_value(x | (byte_ones * '0' & others));
}

}  // namespace

bool read_real_common(const char *text, const char *end, size_t int_offset, size_t int_digits,
                      size_t frac_digits, double &value)
{
    // The digits before and after the point as one integer w, the power of
    // ten q; the zeros that lead a fraction after "0." are no digits of w.
    const bool negative = *text == '-';
    const char *p = text + int_offset;
    uint64_t w;
    if (int_digits + frac_digits <= 19) {
        w = run_value(text, end, p, int_digits);
        if (frac_digits)
            w = w * powers_of_ten[frac_digits] +
                run_value(text, end, p + int_digits + 1, frac_digits);
    } else {
        if (int_digits != 1 || *p != '0')
            return false;
        const char *f = p + 2;
        size_t n = frac_digits;
        for (; n > 0 && *f == '0'; n--)
            f++;
        if (n > 19)
            return false;
        w = run_value(text, end, f, n);
    }
    int q = -static_cast<int>(frac_digits);
    p += int_digits + (frac_digits ? 1 + frac_digits : 0);
    if (p < end) {
        // 'e' or 'E', a sign, then at most four digits (more may be leading
        // zeros, which the general reader sorts out).
        ++p;
        bool below = false;
        if (*p == '-' || *p == '+')
            below = *p++ == '-';
        if (end - p > 4)
            return false;
        int exponent = 0;
        while (p < end)
            exponent = exponent * 10 + (*p++ - '0');
        q += below ? -exponent : exponent;
    }
    return read_real_parts(w, q, negative, value);
}

}  // namespace orderly::internal
