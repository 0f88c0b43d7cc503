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
    if (w == 0) {
        value = negative ? -0.0 : 0.0;
        return true;
    }
    if (q < pow10_wide_min || q > pow10_wide_min + 616)
        return false;

    const int lz = __builtin_clzll(w);
    const uint64_t W = w << lz;
    const pow10_wide_entry &P = pow10_wide_table[q - pow10_wide_min];
    const u128 a = mul_64x64(W, P.hi);
    const uint64_t b = mul_64x64(W, P.lo).hi;
    const uint64_t xl = a.lo + b;
    const uint64_t xh = a.hi + (xl < b ? 1 : 0);

    // top: whether X reaches 2^127.  The significand and the rounding bit
    // are xh's top 54 bits; below them lie `shift` more bits of xh and xl.
    const int top = static_cast<int>(xh >> 63);
    const int shift = 9 + top;
    const uint64_t with_round = xh >> shift;
    const uint64_t mask = (uint64_t{1} << shift) - 1;
    const uint64_t rest = xh & mask;
    const bool round_bit = (with_round & 1) != 0;
    if (xl + 1 <= 1 &&
        ((xl == 0 && rest == 0 && round_bit) || (xl != 0 && rest == mask && !round_bit)))
        return false;
    uint64_t m = (with_round + 1) >> 1;
    // 10^q = M * 2^(floor_log2_pow10(q) - 127) and v = W * 2^-lz * 10^q, so
    // the significand's last bit weighs 2^(11 + top + floor_log2_pow10(q) - lz).
    int e2 = 11 + top + floor_log2_pow10(q) - lz;
    if (m >> 53) {
        m >>= 1;  // rounding carried into a new top bit: 2^53 becomes 2^52
        ++e2;
    }
    // The table's smallest power, 10^-292, keeps every result far above the
    // subnormals; above, an infinity is the general reader's to report.
    const int biased = e2 + 1075;
    if (biased >= 2047)
        return false;
    const uint64_t bits =
        (uint64_t{negative} << 63) | (uint64_t(biased) << 52) | (m & ((uint64_t{1} << 52) - 1));
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

}  // namespace orderly::internal
