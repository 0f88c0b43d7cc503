// Digit generation: correctly rounded decimal digits of a double, either the
// shortest string that reads back to the same double (mode 0) or a fixed count
// of significant digits (mode 2).  Paths are tried from cheap to exact: exact
// 64-bit integer loops, fast loops on a truncated 96-bit product that decide
// only what holds within their error bound, and big integers, which decide
// everything.  A path that cannot decide hands over; the next one starts again
// from the first digit with the same decimal exponent k.
#include <cfenv>
#include <cstring>

#include "number_format.h"

namespace orderly::internal {

constinit thread_local digit_route digits_force_path = digit_route::normal;

namespace {

// How a digit loop ended.
enum outcome {
    FINISH,       // the digits written are the result (trailing zeros go)
    ROUND_UP,     // the digits written, rounded up in the last place
    HAND_OVER,    // undecided: the next path takes over
    TO_DIVISION,  // 64-bit loop only: its last fixed digit goes to the division loop
    FAILED        // no memory, or refused by the test routing
};

// The state every path shares.  Digits go to out[count]; at most cap of them
// fit before the NUL.
struct digit_job {
    char *out;
    int cap;
    int count;
    int k;          // decimal exponent of the leading digit
    bool shortest;  // mode 0
    int wanted;     // mode 2: digits asked for (at least 1)
    bool pow2;      // shortest mode, value an exact power of two with E >= 2:
                    // the gap below is half the gap above
};

constexpr uint64_t one60 = uint64_t(1) << 60;  // 1.0 in the fast loops' fixed point
constexpr uint64_t mask60 = one60 - 1;

inline void put_digit(digit_job *job, uint64_t dig)
{
    job->out[job->count++] = static_cast<char>('0' + dig);
}

// The rounding direction in the codes the division loop uses: 0 toward zero,
// 1 to nearest, 2 upward, 3 downward.
int rounding_direction()
{
    switch (fegetround()) {
    case FE_TOWARDZERO: return 0;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 1;
    }
}

// The shortest-mode stop test of both exact loops.  res is the remainder below
// the digits written, ures the distance up to the next digit value, ulp the
// gap to the neighbouring doubles, all in one unit.  HAND_OVER means "go on".
inline outcome exact_ulp_test(bool pow2, uint64_t res, uint64_t ures, uint64_t ulp, uint64_t dig)
{
    if (2 * res <= ulp && (pow2 ? 4 * res <= ulp : (2 * res < ulp || (dig & 1)))) {
        if (ures < res || (ures == res && (dig & 1)))
            return ROUND_UP;
        return FINISH;
    }
    if (2 * ures < ulp)
        return ROUND_UP;
    return HAND_OVER;
}

// Exact digits of res / 2^j, 1 <= res / 2^j < 10 at the first digit step
// (res < 2^61, so 4 * res and 5 * res cannot overflow).  With s > 0 the ulp
// carries a fraction of s bits in f, which the loop keeps exact.
outcome shift_loop(digit_job *job, uint64_t res, uint64_t ulp, int j, int s, uint64_t f)
{
    const uint64_t fmask = s > 0 ? (uint64_t(1) << s) - 1 : 0;
    // The job's fields live in locals for the loop: a digit store through a
    // char pointer could otherwise alias them and force a reload per digit.
    char *const out = job->out;
    const int cap = job->cap;
    const int wanted = job->wanted;
    const bool shortest = job->shortest;
    const bool pow2 = job->pow2;
    int count = job->count;
    outcome o;
    for (;;) {
        if (count >= cap) {
            o = HAND_OVER;  // more digits than shortest ever needs
            break;
        }
        // Digit step.
        const uint64_t dig = res >> j;
        out[count++] = static_cast<char>('0' + dig);
        res -= dig << j;
        if (res == 0) {
            o = FINISH;
            break;
        }
        if (shortest) {
            o = exact_ulp_test(pow2, res, (uint64_t(1) << j) - res, ulp, dig);
            if (o != HAND_OVER)
                break;
        }
        --j;
        // Fixed mode: half-even on the exact remainder; res != 0 here, so j >= 0.
        if (!shortest && count == wanted) {
            const uint64_t h = uint64_t(1) << j;
            o = ((res & h) && ((dig & 1) || (res & (h - 1)))) ? ROUND_UP : FINISH;
            break;
        }
        // Scale by 10: res * 5 over a divisor halved.
        res *= 5;
        ulp *= 5;
        if (s > 0) {
            f = 5 * (f & fmask);
            ulp += f >> s;
        }
    }
    job->count = count;
    return o;
}

// Exact digits of sig / 2^j for 0 <= k <= 27 and j + k >= 0: the divisor
// den = 10^k * 2^j is at most sig, so it fits in 53 bits.
outcome division_loop(digit_job *job, uint64_t sig, int j)
{
    const int k = job->k;
    job->count = 0;
    uint64_t res = sig;
    uint64_t ulp = 1;
    if (k == 0)
        return shift_loop(job, res, ulp, j, 0, 0);
    uint64_t den = pow5_table[k - 1] << (j + k);
    for (;;) {
        if (job->count >= job->cap)
            return HAND_OVER;
        const uint64_t dig = res / den;
        put_digit(job, dig);
        res -= dig * den;
        if (res == 0)
            return FINISH;
        int i = job->count;
        if (job->shortest) {
            const outcome o = exact_ulp_test(job->pow2, res, den - res, ulp, dig);
            if (o != HAND_OVER)
                return o;
        } else if (i == job->wanted) {
            // The only place where the rounding direction matters.
            switch (rounding_direction()) {
            case 0: return FINISH;
            case 2: return ROUND_UP;
            default: return (2 * res > den || (2 * res == den && (dig & 1))) ? ROUND_UP : FINISH;
            }
        }
        ++i;
        if (j + k + 1 >= i) {
            if (i > k)
                return shift_loop(job, res, ulp, j, 0, 0);  // den has become 2^j
            den = pow5_table[k - i] << (j + k - i + 1);     // den / 10
        } else {
            // den has no factor 2 left to divide out: scale the numerator.
            res *= 10;
            ulp *= 10;
        }
    }
}

// Top 96 bits of the 160-bit product m * (b0*2^64 + b1*2^32 + b2), truncated:
// *hi gets the upper 64, *lo the lower 32.
void mul_64x96(uint64_t m, const pow10_entry &p, uint64_t *hi, uint32_t *lo)
{
    const uint64_t b12 = (uint64_t(p.b1) << 32) | p.b2;
    uint64_t carry_in;  // floor(m * b12 / 2^64)
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 u128;  // 64-bit hosts only
    carry_in = static_cast<uint64_t>((static_cast<u128>(m) * b12) >> 64);
#else
    {
        const uint64_t ml = m & 0xFFFFFFFFu, mh = m >> 32;
        const uint64_t bl = b12 & 0xFFFFFFFFu, bh = b12 >> 32;
        const uint64_t ll = ml * bl, lh = ml * bh, hl = mh * bl, hh = mh * bh;
        const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
        carry_in = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    }
#endif
    // m * b0 = mh_b0 * 2^32 + ml_b0, a 96-bit number; add carry_in to it.
    const uint64_t ml_b0 = (m & 0xFFFFFFFFu) * p.b0;
    const uint64_t mh_b0 = (m >> 32) * p.b0;
    const uint64_t low = ml_b0 + carry_in;
    const uint64_t carry = low < ml_b0 ? 1 : 0;
    *lo = static_cast<uint32_t>(low);
    *hi = mh_b0 + (low >> 32) + (carry << 32);
}

// The ulp of the next digit, 10 times the last, kept at 61 significant bits:
// times 5, then a shift of 2 or 3 whose remainder goes into the exponent.
inline void advance_ulp(uint64_t *ulp, int *eulp)
{
    *ulp *= 5;
    if (*ulp >> 63) {
        *ulp >>= 3;
        *eulp += 4;
    } else {
        *ulp >>= 2;
        *eulp += 3;
    }
}

// The 64-bit loop: res holds value * 10^-k with 60 fraction bits, never above
// the true value.  rb = 10^(i-1) tracks the error, but the truncated power of
// ten lets the first digit's error reach 1 + 2^-30 units (exactly 1 when the
// scaled value is a 60-bit fraction), so the decisions use err, which is
// strictly above rb * (1 + 2^-30): with plain rb an exact tie could pass as
// decided.
//
// The gap ulp * 2^eulp is truncated too: the first ulp is less than one unit
// below the true gap, and each step (times 5, a shift of 2 or 3) turns an
// error e into at most 5e/4 + 1, so after the at most 17 steps of shortest
// mode the true gap lies below ulp + 218 < ulp + ulp_margin.  Deciding a
// candidate inside the gap uses ulp; ruling one out, which lets the loop go
// on to the next digit, uses ulp + ulp_margin, and anything between hands
// over.
constexpr uint64_t ulp_margin = 256;

outcome loop64(digit_job *job, uint64_t res0, int x, const pow10_entry &p, int eulp0)
{
    uint64_t res = res0 >> (4 - x);
    uint64_t ulp = ((uint64_t(p.b0) << 32) | p.b1) >> 3;
    int eulp = eulp0;
    uint64_t rb = 1;
    // The job's fields in locals, as in the shift loop: a digit store through
    // a char pointer could otherwise alias them and force a reload per digit.
    char *const out = job->out;
    const int cap = job->cap;
    const int wanted = job->wanted;
    const bool shortest = job->shortest;
    const bool pow2 = job->pow2;
    int count = 0;
    outcome o;
    for (;;) {
        if (count >= cap) {
            o = HAND_OVER;
            break;
        }
        const uint64_t dig = res >> 60;
        out[count++] = static_cast<char>('0' + dig);
        res &= mask60;
        const uint64_t ures = one60 - res;
        const uint64_t err = rb + (rb >> 30) + 1;
        if (shortest) {
            if (eulp > 0) {
                // sulp: half the gap, in units of res (eulp is at most 4).
                // It is at least 2^60, so one of the candidates always lies
                // within it and the loop never goes on from here.
                const uint64_t sulp = ulp << (eulp - 1);
                if (res <= ures) {
                    o = res + 2 * err > ures ? HAND_OVER : res < sulp ? FINISH : HAND_OVER;
                } else {
                    o = res <= ures + 2 * err ? HAND_OVER : ures < sulp ? ROUND_UP : HAND_OVER;
                }
                break;
            }
            // z: the bits of a remainder that the shift by 1 - eulp would lose;
            // a remainder with any of them is far beyond the gap.
            const uint64_t z = ~((uint64_t(1) << (eulp + 63)) - 1);
            const int up = 1 - eulp;
            if (!(res & z)) {
                // Twice the distance down against the gap below: half the
                // gap above for a power of two.
                const uint64_t sres = res << up;
                const uint64_t low = !pow2 ? sres : sres >> 63 ? ~uint64_t(0) : 2 * sres;
                if (low < ulp) {
                    const uint64_t upper = res + err;
                    uint64_t high = (upper & z) ? ~uint64_t(0) : upper << up;
                    if (pow2)
                        high = high >> 63 ? ~uint64_t(0) : 2 * high;
                    if (high >= ulp)
                        o = HAND_OVER;
                    else if (ures < res)
                        o = ures + 2 * err >= res ? HAND_OVER : ROUND_UP;
                    else
                        o = ures < res + 2 * err ? HAND_OVER : FINISH;
                    break;
                }
                if (low < ulp + ulp_margin) {
                    o = HAND_OVER;  // the true gap may still reach down to it
                    break;
                }
            }
            if (!(ures & z)) {
                // Round up when even the top of the distance up is within
                // half the gap; go on only when even its bottom is beyond
                // half the largest gap, with neither candidate at this length.
                if ((ures << up) < ulp) {
                    o = ROUND_UP;
                    break;
                }
                if (ures < err || ((ures - err) << up) < ulp + ulp_margin) {
                    o = HAND_OVER;
                    break;
                }
            }
        } else if (count == wanted) {
            if (ures < res)
                o = (ures <= err || res <= ures + 2 * err) ? TO_DIVISION : ROUND_UP;
            else
                o = (res <= err || ures <= res + 2 * err) ? TO_DIVISION : FINISH;
            break;
        }
        // Next digit.
        rb *= 10;
        if (rb >= one60) {
            o = HAND_OVER;
            break;
        }
        res *= 10;
        advance_ulp(&ulp, &eulp);
    }
    job->count = count;
    return o;
}

// A 92-bit fraction of the 96-bit loop: hi * 2^32 + lo (hi below 2^62).
struct wide {
    uint64_t hi;
    uint32_t lo;
};

inline wide wide_add(wide a, wide b)
{
    const uint64_t low = uint64_t(a.lo) + b.lo;
    return {a.hi + b.hi + (low >> 32), static_cast<uint32_t>(low)};
}

inline bool wide_less(wide a, wide b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

// The 96-bit loop: res:reslo is value * 10^-k with 92 fraction bits, never
// above the true value, which lies below res:reslo + rb:rblo (units of 2^-92).
// Where a decision compares remainders, it compares all 92 bits: the upper
// words alone can pass an exact tie as decided.
outcome loop96(digit_job *job, uint64_t res0, uint32_t res3, int x, const pow10_entry &p, int eulp0)
{
    const int sh = 4 - x;
    uint64_t res = res0 >> sh;
    uint32_t reslo = static_cast<uint32_t>((uint64_t(res3) >> sh) | (res0 << (32 - sh)));
    uint64_t rb = 0;
    uint32_t rblo = 4;
    uint64_t ulp = ((uint64_t(p.b0) << 32) | p.b1) >> 3;
    int eulp = eulp0;
    job->count = 0;
    for (;;) {
        if (job->count >= job->cap)
            return HAND_OVER;
        const uint64_t dig = res >> 60;
        put_digit(job, dig);
        res &= mask60;
        if (job->shortest) {
            // ures:ureslo = 1.0 - res:reslo.
            uint64_t ures = one60 - res;
            uint32_t ureslo = 0;
            if (reslo != 0) {
                ureslo = static_cast<uint32_t>((uint64_t(1) << 32) - reslo);
                ures -= 1;
            }
            const wide c = {res, reslo}, u = {ures, ureslo}, e = {rb, rblo};
            // c + 2e < u: even at the top of the error the remainder is the nearer.
            const bool nearer_below = wide_less(wide_add(c, wide_add(e, e)), u);
            if (eulp > 0) {
                // ulp >= 2^60 > rb, so sulp does not wrap.
                const uint64_t sulp = (ulp << (eulp - 1)) - rb;
                if (res <= ures) {
                    if (res < sulp && nearer_below)
                        return FINISH;
                } else {
                    if (ures < sulp && res > ures + 2 * rb)
                        return ROUND_UP;
                }
                return HAND_OVER;
            }
            const uint64_t z = ~((uint64_t(1) << (eulp + 60)) - 1);
            if (!((res + rb) & z)) {
                // When rb > res the difference wraps to far above ulp, and the
                // low end is simply not decided on this digit.
                uint64_t sres = (res - rb) << (1 - eulp);
                if (sres < ulp && (!job->pow2 || 2 * sres < ulp)) {
                    // The upper end of 2 * res, with the low words included.
                    uint64_t t = uint64_t(rblo) + reslo;
                    t = eulp + 31 > 0 ? t >> (eulp + 31) : t << -(eulp + 31);
                    sres = (res << (1 - eulp)) + t;
                    if (sres + (rb << (1 - eulp)) >= ulp)
                        return HAND_OVER;
                    if (wide_less(u, c))
                        return ures + 2 * rb < res ? ROUND_UP : HAND_OVER;
                    return nearer_below ? FINISH : HAND_OVER;
                }
            }
            if (!(ures & z) && rb <= ures && ((ures - rb) << (1 - eulp)) < ulp) {
                // The true distance up is at most ures:ureslo; twice it, in
                // units of ulp, must stay below ulp.
                uint64_t t = ureslo;
                t = eulp + 31 > 0 ? t >> (eulp + 31) : t << -(eulp + 31);
                return (ures << (1 - eulp)) + t < ulp ? ROUND_UP : HAND_OVER;
            }
        } else if (job->count == job->wanted) {
            uint64_t ures = one60 - res;
            uint64_t t = 0;
            if (reslo != 0) {
                ures -= 1;
                t = (uint64_t(rblo) + reslo) >> 31;
            }
            t += 2 * rb;
            if (ures > res) {
                if (res <= t)
                    return HAND_OVER;
                return ures - res > t ? FINISH : HAND_OVER;
            }
            if (ures <= t)
                return HAND_OVER;
            return res - ures > t ? ROUND_UP : HAND_OVER;
        }
        // Next digit: both 96-bit quantities times 10, carries across the words.
        uint64_t w = uint64_t(rblo) * 10;
        rb = rb * 10 + (w >> 32);
        rblo = static_cast<uint32_t>(w);
        if (rb >= one60)
            return HAND_OVER;
        w = uint64_t(reslo) * 10;
        res = res * 10 + (w >> 32);
        reslo = static_cast<uint32_t>(w);
        advance_ulp(&ulp, &eulp);
    }
}

// The working quantities of one value that the paths after the estimate use.
struct value_parts {
    uint64_t m;    // significand, top bit set
    uint64_t sig;  // m >> 11: value = sig / 2^j
    int E;         // biased exponent field
    int Ep;        // E, or the normalised exponent of a subnormal (0 down to -51)
    int a;         // 1 - Ep for subnormals, else 0
    int j;         // 1075 - Ep
    bool even;     // lowest fraction bit clear
};

// The fast paths: FINISH or ROUND_UP when they decide, HAND_OVER to send the
// value to the big integers, FAILED when the test routing refuses.
outcome fast_paths(digit_job *job, const value_parts &v)
{
    const digit_route force = digits_force_path;
    if (!job->shortest && job->wanted > 28)
        return force == digit_route::fast_paths_or_fail || force == digit_route::loop96_or_fail
                   ? FAILED
                   : HAND_OVER;
    const pow10_entry &p = pow10_table[pow10_table_offset - job->k];
    uint64_t res0;
    uint32_t res3;
    mul_64x96(v.m, p, &res0, &res3);
    int x = v.Ep + p.e - 1022;
    const int eulp0 = x + v.a - 54;
    if (!(res0 >> 63)) {
        res0 = (res0 << 1) | (res3 >> 31);
        res3 <<= 1;
        --x;
    }
    // Now value * 10^-k ~= res0 * 2^(x - 64) with 0 <= x <= 4.
    if (force != digit_route::skip_loop64 && force != digit_route::loop96_or_fail &&
        (job->shortest || job->wanted <= 19)) {
        const outcome o = loop64(job, res0, x, p, eulp0);
        if (o == FINISH || o == ROUND_UP)
            return o;
        if (force == digit_route::loop64_or_fail)
            return FAILED;
        if (o == TO_DIVISION && v.j + job->k >= 0 && job->k >= 0 && job->k <= 27)
            return division_loop(job, v.sig, v.j);
    }
    const outcome o = loop96(job, res0, res3, x, p, eulp0);
    if (o == HAND_OVER &&
        (force == digit_route::fast_paths_or_fail || force == digit_route::loop96_or_fail))
        return FAILED;
    return o;
}

inline bool big_is_zero(const big_int *b) { return b->length == 1 && b->words[0] == 0; }

// The big integers of the exact path: b / S = value / 10^k, and in shortest
// mode mlo and mhi are half the distances to the neighbouring doubles below
// and above on the same scale (one block when they are equal).
struct big_operands {
    big_int *b = nullptr;
    big_int *S = nullptr;
    big_int *mlo = nullptr;
    big_int *mhi = nullptr;
};

void release_operands(big_operands &o)
{
    big_free(o.S);
    if (o.mlo != o.mhi)
        big_free(o.mlo);
    big_free(o.mhi);
    big_free(o.b);
}

// Sets up the operands for value at scale 10^k: the significand and the
// powers of two and five on each side, S aligned so that its top word has
// four leading zero bits.  False when memory runs out; whatever was made is
// in o either way.
bool big_setup(const digit_job *job, double value, const value_parts &v, big_operands &o)
{
    const int k = job->k;
    const bool shortest = job->shortest;
    int be = 0, bits = 0;
    if (!(o.b = big_from_double(&value, &be, &bits)))
        return false;
    const int i2 = v.Ep - 1023;  // floor(log2 value); Ep is E for normal values
    int t = bits - i2 - 1;
    int b2, s2, b5, s5;
    if (t >= 0) {
        b2 = 0;
        s2 = t;
    } else {
        b2 = -t;
        s2 = 0;
    }
    if (k >= 0) {
        b5 = 0;
        s5 = k;
        s2 += k;
    } else {
        b2 -= k;
        b5 = -k;
        s5 = 0;
    }
    int m2 = b2;
    if (shortest) {
        t = v.E == 0 ? be + 1075 : 54 - bits;
        b2 += t;
        s2 += t;
        if (!(o.mhi = big_from_int(1)))
            return false;
    }
    if (m2 > 0 && s2 > 0) {
        const int common = m2 < s2 ? m2 : s2;
        b2 -= common;
        m2 -= common;
        s2 -= common;
    }
    if (b5 > 0) {
        if (shortest) {
            if (!(o.mhi = big_mul_pow5(o.mhi, b5)))
                return false;
            big_int *product = big_mul(o.mhi, o.b);
            big_free(o.b);
            o.b = product;
        } else {
            o.b = big_mul_pow5(o.b, b5);
        }
        if (!o.b)
            return false;
    }
    o.S = big_from_int(1);
    if (o.S && s5 > 0)
        o.S = big_mul_pow5(o.S, s5);
    if (!o.S)
        return false;
    if (job->pow2) {
        ++b2;
        ++s2;
    }
    t = divisor_shift(o.S, s2);
    b2 += t;
    m2 += t;
    s2 += t;
    if (b2 > 0 && !(o.b = big_shift_left(o.b, b2)))
        return false;
    if (s2 > 0 && !(o.S = big_shift_left(o.S, s2)))
        return false;
    if (shortest) {
        if (m2 > 0 && !(o.mhi = big_shift_left(o.mhi, m2)))
            return false;
        o.mlo = o.mhi;
        if (job->pow2) {
            // The gap above a power of two is twice the gap below.
            big_int *twice = big_shift_left(big_copy(o.mlo), 1);
            if (!twice)
                return false;
            o.mhi = twice;
        }
    }
    return true;
}

// The last digit, dig + 1: a 9 raised becomes a carry into the digits before
// it, which the caller's round_up makes.
inline outcome finish_raised(digit_job *job, uint64_t dig)
{
    if (dig == 9) {
        put_digit(job, 9);
        return ROUND_UP;
    }
    put_digit(job, dig + 1);
    return FINISH;
}

inline outcome finish_with(digit_job *job, uint64_t dig)
{
    put_digit(job, dig);
    return FINISH;
}

// Shortest digits, stopping by the Steele-White rule.
outcome big_shortest_loop(digit_job *job, const value_parts &v, big_operands &o)
{
    for (;;) {
        if (job->count >= job->cap)
            return FAILED;  // cannot happen: shortest needs at most 17
        const uint64_t dig = static_cast<uint64_t>(big_quotient_digit(o.b, o.S));
        const int c1 = big_compare(o.b, o.mlo);
        big_int *delta = big_subtract(o.S, o.mhi);
        if (!delta)
            return FAILED;
        int c2 = delta->sign ? 1 : big_compare(o.b, delta);
        big_free(delta);
        if (c2 == 0 && v.even)
            return c1 > 0 || dig == 9 ? finish_raised(job, dig) : finish_with(job, dig);
        if (c1 < 0 || (c1 == 0 && v.even)) {
            if (!big_is_zero(o.b) && c2 > 0) {
                // Both ends read back: the nearer one, ties to an even digit.
                if (!(o.b = big_shift_left(o.b, 1)))
                    return FAILED;
                c2 = big_compare(o.b, o.S);
                if (c2 > 0 || (c2 == 0 && (dig & 1)))
                    return finish_raised(job, dig);
            }
            return finish_with(job, dig);
        }
        if (c2 > 0)
            return finish_raised(job, dig);
        put_digit(job, dig);
        if (!(o.b = big_mul_add(o.b, 10, 0)))
            return FAILED;
        if (o.mlo == o.mhi) {
            o.mhi = big_mul_add(o.mhi, 10, 0);
            o.mlo = o.mhi;
            if (!o.mhi)
                return FAILED;
        } else if (!(o.mlo = big_mul_add(o.mlo, 10, 0)) || !(o.mhi = big_mul_add(o.mhi, 10, 0))) {
            return FAILED;
        }
    }
}

// A fixed count: exact digits, then half-even on the exact remainder.
outcome big_fixed_loop(digit_job *job, big_operands &o)
{
    uint64_t dig = 0;
    for (;;) {
        dig = static_cast<uint64_t>(big_quotient_digit(o.b, o.S));
        put_digit(job, dig);
        if (big_is_zero(o.b))
            return FINISH;
        if (job->count >= job->wanted)
            break;
        if (!(o.b = big_mul_add(o.b, 10, 0)))
            return FAILED;
    }
    if (!(o.b = big_shift_left(o.b, 1)))
        return FAILED;
    const int c = big_compare(o.b, o.S);
    return (c > 0 || (c == 0 && (dig & 1))) ? ROUND_UP : FINISH;
}

// The exact path.  Every block is released before returning, also on
// failure.
outcome big_path(digit_job *job, double value, const value_parts &v)
{
    job->count = 0;
    big_operands o;
    outcome result = FAILED;
    if (big_setup(job, value, v, o))
        result = job->shortest ? big_shortest_loop(job, v, o) : big_fixed_loop(job, o);
    release_operands(o);
    return result;
}

// Integers from 1 to 2^53 - 1 have gaps of at most 1 to their neighbours, so
// their shortest digits are their own decimal digits (trailing zeros go in
// the ending), and so are the digits of any count that holds them all: no
// rounding, whatever the rounding direction.  Writes them and returns true;
// false for any other value or a count that would need rounding.
bool integer_digits(digit_job *job, const value_parts &v)
{
    if (v.j < 0 || v.j > 52 || (v.sig & ((uint64_t(1) << v.j) - 1)) ||
        (!job->shortest && job->wanted <= job->k))
        return false;
    // k + 1 digits.
    write_digits_backwards(job->out + job->k + 1, v.sig >> v.j);
    job->count = job->k + 1;
    return true;
}

// The round-up step: drop the 9s at the end and raise the digit before them;
// all 9s become "1" one decade higher.
void round_up(digit_job *job)
{
    int n = job->count;
    while (n > 0 && job->out[n - 1] == '9')
        --n;
    if (n == 0) {
        job->out[0] = '1';
        n = 1;
        ++job->k;
    } else {
        ++job->out[n - 1];
    }
    job->count = n;
}

// A fixed text (special values) in the caller's buffer or a new digit area.
char *place_text(const char *text, char **end, char *buffer, size_t size)
{
    const size_t n = strlen(text);
    char *out = buffer;
    if (buffer) {
        if (size <= n)
            return nullptr;
    } else if (!(out = digit_string_alloc(static_cast<int>(n)))) {
        return nullptr;
    }
    memcpy(out, text, n + 1);
    if (end)
        *end = out + n;
    return out;
}

// The digits by the exact loops, the fast loops and the big integers: all
// of double_to_digits but the shortest front path.
char *digits_by_loops(double value, int mode, int digit_count, int *decimal_point, int *sign,
                      char **end, char *buffer, size_t size)
{
    // Sign and special values.
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    *sign = static_cast<int>(bits >> 63);
    bits &= ~(uint64_t(1) << 63);
    memcpy(&value, &bits, sizeof value);
    value_parts v;
    v.E = static_cast<int>(bits >> 52);
    const uint64_t F = bits & ((uint64_t(1) << 52) - 1);
    if (v.E == 0x7FF) {
        *decimal_point = 9999;
        return place_text(F ? "NaN" : "Infinity", end, buffer, size);
    }
    if (bits == 0) {
        *decimal_point = 1;
        return place_text("0", end, buffer, size);
    }
    if (mode != 0 && mode != 2)
        return nullptr;

    // Exact decimal exponent: the hint is k or k + 1, one comparison with the
    // candidate power decides.
    if (v.E != 0) {
        v.m = (F << 11) | (uint64_t(1) << 63);
        v.Ep = v.E;
        v.a = 0;
    } else {
        uint64_t m = F << 12;
        int Ep = 0;
        for (int step = 32; step > 0; step /= 2) {
            if (!(m >> (64 - step))) {
                m <<= step;
                Ep -= step;
            }
        }
        v.m = m;
        v.Ep = Ep;
        v.a = 1 - Ep;
    }
    v.sig = v.m >> 11;
    v.j = 1075 - v.Ep;
    v.even = !(F & 1);
    int t = pow10_hint[v.Ep + 51];
    {
        const pow10_entry &p = pow10_table[t];
        const int ev = v.Ep - 1022;
        const uint32_t mh = static_cast<uint32_t>(v.m >> 32), ml = static_cast<uint32_t>(v.m);
        if (ev < p.e || (ev == p.e && (mh < p.b0 || (mh == p.b0 && ml < p.b1))))
            --t;
    }

    // Mode and room.
    digit_job job;
    job.k = t - pow10_table_offset;
    job.shortest = mode == 0;
    job.wanted = digit_count < 1 ? 1 : digit_count;
    // The room rule reserves 18 digits in mode 0, one more than any shortest
    // string needs; a loop about to write past cap hands over instead.
    job.cap = job.shortest ? 18 : job.wanted;
    job.count = 0;
    if (buffer) {
        if (size <= static_cast<size_t>(job.cap))
            return nullptr;
        job.out = buffer;
    } else if (!(job.out = digit_string_alloc(job.cap))) {
        return nullptr;
    }
    job.pow2 = job.shortest && F == 0 && v.E >= 2;

    // Path choice.
    const digit_route force = digits_force_path;
    const int k = job.k;
    outcome o = HAND_OVER;
    bool fast = false;
    if ((force == digit_route::normal || force == digit_route::no_front_path) &&
        integer_digits(&job, v)) {
        o = FINISH;
    } else if (force == digit_route::big_integers) {
        o = HAND_OVER;
    } else if (k < 0 && k >= -25) {
        // sig * 5^-k fits in 61 bits once s low bits (all zero) are dropped.
        int s = pow5_bits[-k - 1] + 53 - 61;
        if (s > 0 && (v.sig & ((uint64_t(1) << s) - 1))) {
            fast = true;
        } else {
            if (s < 0)
                s = 0;
            const uint64_t f = pow5_table[-k - 1];
            o = shift_loop(&job, (v.sig >> s) * f, f >> s, v.j - s + k, s, f);
        }
    } else if (k < 0) {
        fast = true;
    } else if (k <= division_max_exponent && v.j + k >= 0) {
        o = division_loop(&job, v.sig, v.j);
    } else {
        fast = true;
    }
    if (fast && force != digit_route::no_fast_loops)
        o = fast_paths(&job, v);
    if (o == HAND_OVER)
        o = big_path(&job, value, v);
    if (o == FAILED) {
        if (!buffer)
            digit_string_free(job.out);
        return nullptr;
    }

    // Endings.
    if (o == ROUND_UP) {
        round_up(&job);
    } else {
        while (job.count > 1 && job.out[job.count - 1] == '0')
            --job.count;
    }
    job.out[job.count] = '\0';
    *decimal_point = job.k + 1;
    if (end)
        *end = job.out + job.count;
    return job.out;
}

}  // namespace

char *double_to_digits(double value, int mode, int digit_count, int *decimal_point, int *sign,
                       char **end, char *buffer, size_t size)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    const uint64_t magnitude = bits & ~(uint64_t(1) << 63);
    if (mode == 0 && buffer && size > 18 && front_path_allowed(magnitude)) {
        int exponent;
        const int n = front_path_digits(magnitude, buffer, &exponent);
        if (n > 0) {
            *sign = static_cast<int>(bits >> 63);
            *decimal_point = n + exponent;
            if (end)
                *end = buffer + n;
            return buffer;
        }
        if (digits_force_path == digit_route::front_path_or_fail)
            return nullptr;
    }
    return digits_by_loops(value, mode, digit_count, decimal_point, sign, end, buffer, size);
}

}  // namespace orderly::internal
