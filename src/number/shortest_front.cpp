// The shortest front path: the shortest digits of a double from one 128-bit
// product, without a digit loop.
//
// A double v = m * 2^e2 reads back from every decimal strictly inside its
// rounding interval, the half gaps to its neighbours on either side, and from
// the interval's ends too when m is even (ties go to the even significand).
// Scaled by 10^-q with q = floor(log10 2^e2), the whole gap 2^e2 * 10^-q lies
// in [1, 10), so the scaled interval [a, b] of integers holds at least one
// integer (the lower half gap of a power of two is half as wide, so there it
// may hold none) and at most one multiple of 10.  The shortest digits are
// then the one integer in [a, b] with the most trailing zeros when some
// multiple of 10 is there, and otherwise the integer nearest the scaled
// value, ties to even: the same digits the exact paths find.
//
// The scaled value and its half gap come from the truncated 128-bit power of
// ten with 64 fraction bits and a known error below 2 units of 2^-64 each.
// Every decision (is an end an integer, on which side of a half does the
// value lie) is taken only when it holds across that error; otherwise the
// value goes back to the digit loops.  For 10^0..10^27 the table entry's low
// word is zero and the products are exact, so there the decisions are exact
// too, ties included.
#include <cstring>

#include "number_format.h"

namespace orderly::internal {

namespace {

// (hi*2^64 + lo) >> s for 61 <= s <= 65.
inline u128 shift_right(uint64_t hi, uint64_t lo, int s)
{
    if (s < 64)
        return {hi >> s, (hi << (64 - s)) | (lo >> s)};
    return {0, hi >> (s - 64)};
}

// The eight digits of x < 10^8, leading zeros included, as characters in
// one word, the first digit in the lowest byte: split into two groups of
// four, then into 16-bit lanes of two, then into bytes, each lane divided
// by a multiply and a shift that are exact for its range (y / 100 =
// y * 5243 >> 19 for y < 10^4, y / 10 = y * 103 >> 10 for y < 100), and
// no lane's product reaching the next.
inline uint64_t eight_digits(uint32_t x)
{
    const uint32_t high = x / 10000;
    uint64_t v = high | (uint64_t(x - high * 10000) << 32);
    uint64_t q = ((v * 5243) >> 19) & 0x0000007F0000007Full;
    v = q | ((v - q * 100) << 16);
    q = ((v * 103) >> 10) & 0x000F000F000F000Full;
    v = q | ((v - q * 10) << 8);
    return v + 0x3030303030303030ull;
}

// Stores the characters of eight_digits in memory order.
inline void store_digits(char *p, uint64_t w)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    memcpy(p, &w, 8);
}

// Writes the digits of 1 <= t < 10^17 (n of them, n = decimal_length(t))
// and a NUL to out (room for 18 bytes), eight digits per store: the stores
// may write a few bytes past the digits, which the NUL or later stores
// cover.  Returns the first eight bytes written as eight_digits gives them
// (the first in the lowest byte; zeros after the NUL when n < 8), for a
// caller that lays them out again without reading them back.
[[gnu::always_inline]] inline uint64_t write_digits(char *out, uint64_t t, int n)
{
    uint64_t first_word;
    if (n <= 8) {
        first_word = eight_digits(static_cast<uint32_t>(t)) >> (8 * (8 - n));
        store_digits(out, first_word);
    } else {
        const uint64_t upper = t / 100000000;
        const uint32_t lower = static_cast<uint32_t>(t - upper * 100000000);
        // A 17th digit goes in front by itself (without a branch: 16- and
        // 17-digit values mix evenly); otherwise the next store covers it.
        const uint32_t first = static_cast<uint32_t>(upper / 100000000);
        const int extra = n > 16 ? 1 : 0;
        const uint64_t lead = uint64_t{'0'} + first;
        const uint64_t middle =
            eight_digits(static_cast<uint32_t>(upper - uint64_t(first) * 100000000)) >>
            (8 * (16 - n + extra));
        const uint64_t last = eight_digits(lower);
        out[0] = static_cast<char>(lead);
        store_digits(out + extra, middle);
        store_digits(out + n - 8, last);
        // The first eight bytes: the lead digit when there is one, the
        // middle digits, and from byte n - 8 on the last eight (none of
        // them with sixteen digits or more).
        const uint64_t front = extra ? lead | (middle << 8) : middle;
        first_word = front | ((last << (8 * (n - 8 - extra) - 1)) << 1);
    }
    out[n] = '\0';
    return first_word;
}

// Drops the trailing decimal zeros of t >= 1 (at most 15 of them: t below
// 10^16 when it has any) and returns how many there were.
inline int strip_zeros(uint64_t *t)
{
    if (*t % 10 != 0)
        return 0;
    int zeros = 0;
    uint64_t q = *t / 100000000;
    if (q * 100000000 == *t) {
        *t = q;
        zeros += 8;
    }
    q = *t / 10000;
    if (q * 10000 == *t) {
        *t = q;
        zeros += 4;
    }
    q = *t / 100;
    if (q * 100 == *t) {
        *t = q;
        zeros += 2;
    }
    q = *t / 10;
    if (q * 10 == *t) {
        *t = q;
        zeros += 1;
    }
    return zeros;
}

// Whether the interval end n * 2^s / 10^q (n odd, s >= q) is an integer, for
// the exponents 1 <= q <= 23 where it can be: when 5^q divides n.  Such an
// end that is not an integer lies at least 5^-q > 2^-54 from every integer,
// far outside the product's error, so an end that the product leaves in
// doubt is one of these integers.
inline bool integer_end(uint64_t n, int q)
{
    return q >= 1 && q <= 23 && n % pow5_table[q - 1] == 0;
}

// The shortest decimal t * 10^*exponent (t without trailing zeros, below
// 10^17) of the finite non-zero double whose bits, sign cleared, are `bits`;
// false when the product cannot decide it with certainty.
[[gnu::always_inline]] inline bool shortest_decimal(uint64_t bits, uint64_t *digits, int *exponent)
{
    const uint64_t F = bits & ((uint64_t(1) << 52) - 1);
    const int E = static_cast<int>(bits >> 52);
    uint64_t m = F;
    int e2 = -1074;
    if (E != 0) {
        m |= uint64_t(1) << 52;
        e2 = E - 1075;
    }
    if (e2 <= 0 && e2 >= -52 && !(m & ((uint64_t(1) << -e2) - 1))) {
        // An integer below 2^53: the gaps to its neighbours are at most 1, so
        // no other decimal as short reads back, and its own digits are the
        // shortest.
        uint64_t t = m >> -e2;
        *exponent = strip_zeros(&t);
        *digits = t;
        return true;
    }
    const bool even = !(m & 1);
    const int q = floor_log10_pow2(e2);
    // 2^e2 * 10^-q = 2^h * (10^-q / 2^floor(log2 10^-q)), 0 <= h <= 3.
    const int h = e2 + floor_log2_pow10(-q);
    const pow10_wide_entry &P = pow10_wide_table[-q - pow10_wide_min];
    const bool exact = q <= 0 && q >= -pow10_wide_exact_max;

    // c = v * 10^-q = m * 2^(h+1) * M / 2^128, 64 fraction bits kept: the
    // dropped product bits and M's truncation put the true value in
    // [c, c + 2 units).
    const uint64_t x = m << (h + 1);
    const u128 top = mul_64x64(x, P.hi);
    const uint64_t below = mul_64x64(x, P.lo).hi;
    const uint64_t cf = top.lo + below;
    const uint64_t ci = top.hi + (cf < below ? 1 : 0);
    // The half gap above, 2^(e2-1) * 10^-q = M * 2^h / 2^128, true value in
    // [d, d + 1 unit); below it is the same, or half of it for a power of
    // two whose lower neighbour is closer.
    const u128 up = shift_right(P.hi, P.lo, 64 - h);
    const bool narrow_below = F == 0 && E >= 2;
    const u128 down = narrow_below ? shift_right(P.hi, P.lo, 65 - h) : up;

    // The upper end U = c + up (true value in [U, U + 3 units)) and the
    // largest integer b that reads back.
    const uint64_t uf = cf + up.lo;
    uint64_t b = ci + up.hi + (uf < cf ? 1 : 0);
    if (exact) {
        if (uf == 0 && !even)
            --b;  // the end itself is excluded
    } else if (uf - 1 > ~uint64_t(0) - 3) {
        // U might be an integer or lie above b + 1.
        if (!integer_end(2 * m + 1, q))
            return false;
        b += uf >> 63;  // the integer U
        if (!even)
            --b;
    }
    // The lower end L = c - down (true value within 2 units of it) and the
    // smallest integer a that reads back.
    const uint64_t lf = cf - down.lo;
    const uint64_t li = ci - down.hi - (cf < down.lo ? 1 : 0);
    uint64_t a = li + 1;
    if (exact) {
        if (lf == 0 && even)
            a = li;  // the end itself reads back
    } else if (lf - 2 > ~uint64_t(0) - 3) {
        // L might be an integer or lie below li.
        if (!integer_end(narrow_below ? 4 * m - 1 : 2 * m - 1, q))
            return false;
        a = li + (lf >> 63);  // the integer L
        if (!even)
            ++a;
    }
    if (a > b)
        return false;  // a narrow lower gap with no integer: needs more digits

    // At most one multiple of 10 lies in [a, b] (b - a < 10).  When there is
    // one, the multiples of higher powers are among it, so the shortest is
    // it with its trailing zeros gone; otherwise all of [a, b] is as short.
    const uint64_t tens = b / 10;
    const bool multiple = b - tens * 10 <= b - a;
    // Otherwise every integer in [a, b] is as short: the nearest to c, ties
    // to even.
    constexpr uint64_t half = uint64_t(1) << 63;
    uint64_t nearest = ci + (cf > half ? 1 : 0);
    if (cf - (half - 1) <= 1 && !multiple) {
        // c is within 2 units of the half: exact products decide a tie to
        // even, truncated ones cannot tell the side.
        if (!exact)
            return false;
        if (cf == half)
            nearest += ci & 1;
    }
    nearest = nearest < a ? a : nearest > b ? b : nearest;
    // Chosen without a branch, as random values take either side evenly; a
    // nearest candidate has no trailing zeros to strip.
    uint64_t t = multiple ? tens : nearest;
    const int i = (multiple ? 1 : 0) + strip_zeros(&t);

    *digits = t;
    *exponent = q + i;
    return true;
}

// Writes the JSON text of value as format_real does in shortest form, into
// at least real_text_size bytes, and returns its length; -1 (nothing
// written) where the front path hands over.  The digits go straight to
// their places: for exponential form one position up, and then the first
// moves down in front of the point.
inline int shortest_text(char *buffer, uint64_t bits)
{
    uint64_t t;
    int exponent;
    if (!shortest_decimal(bits & ~(uint64_t(1) << 63), &t, &exponent))
        return -1;
    char *p = buffer;
    *p = '-';
    p += bits >> 63;
    const int n = decimal_length(t);
    const int point = n + exponent;
    if (point >= 1 && point <= fixed_point_max) {
        if (point >= n) {
            write_digits(p, t, n);
            // Integral: zeros up to the point, then ".0".
            memcpy(p + n, "0000000000000000", 16);
            memcpy(p + point, ".0", 3);
            return static_cast<int>(p + point + 2 - buffer);
        }
        if (point < 8) {
            // The digits go one place up, and the first eight bytes are
            // then stored again from the register with the point among
            // them: nothing is read back from the stores just made, which
            // would wait for them.
            const uint64_t first = write_digits(p + 1, t, n);
            const uint64_t below = (uint64_t{1} << (8 * point)) - 1;
            store_digits(p, (first & below) | (uint64_t{'.'} << (8 * point)) |
                                ((first << 8) & ~((below << 8) | 0xFF)));
            return static_cast<int>(p + n + 1 - buffer);
        }
        // The digits after the point move up by one: at most 9 of them.
        write_digits(p, t, n);
        char tail[16];
        memcpy(tail, p + point, 16);
        memcpy(p + point + 1, tail, 16);
        p[point] = '.';
        p[n + 1] = '\0';
        return static_cast<int>(p + n + 1 - buffer);
    }
    if (point >= leading_zeros_point_min && point <= 0) {
        // "0." and up to three zeros in front.
        memcpy(p, "0.000", 5);
        p += 2 - point;
        write_digits(p, t, n);
        return static_cast<int>(p + n - buffer);
    }
    p[0] = static_cast<char>(write_digits(p + 1, t, n) & 0xFF);
    char *e = p + 1;
    if (n > 1) {
        p[1] = '.';
        e = p + n + 1;
    }
    *e++ = 'e';
    e = write_exponent(e, point - 1);
    *e = '\0';
    return static_cast<int>(e - buffer);
}

}  // namespace

int front_path_digits(uint64_t magnitude, char *buffer, int *exponent)
{
    uint64_t t;
    if (!shortest_decimal(magnitude, &t, exponent))
        return 0;
    const int n = decimal_length(t);
    write_digits(buffer, t, n);
    return n;
}

int format_shortest(char *buffer, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return front_path_allowed(bits & ~(uint64_t(1) << 63)) ? shortest_text(buffer, bits) : -1;
}

}  // namespace orderly::internal
