// Re-derives every entry of the generated number tables with a small exact
// big-number model (vectors of 32-bit words), independent of the generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nat_model.h"
#include "number/number_format.h"

using namespace orderly::internal;

namespace {

nat add_one(nat a)
{
    for (uint32_t &w : a)
        if (++w != 0)
            return a;
    a.push_back(1);
    return a;
}

nat entry_mantissa(const pow10_entry &p)
{
    nat m{p.b2, p.b1, p.b0};
    trim(m);
    return m;
}

// Whether the exact value 10^q lies at or below num/den * 2^n (q and n of
// either sign), by clearing every negative power to the other side.
bool pow10_at_most(int q, uint32_t num, uint32_t den, int n)
{
    nat lhs = nat_shl(nat_mul_small(nat_pow(10, q > 0 ? q : 0), den), n < 0 ? -n : 0);
    nat rhs = nat_shl(nat_mul_small(nat_pow(10, q < 0 ? -q : 0), num), n > 0 ? n : 0);
    return nat_cmp(lhs, rhs) <= 0;
}

// M * 2^shift and (M+1) * 2^shift against 10^p, each side multiplied through
// by whatever powers of two and of ten are negative (shift < 0 when p < 0):
// the mantissa M is 10^p truncated exactly when lo <= mid < hi.
struct truncation_check {
    nat lo, mid, hi;
};

truncation_check compare_with_pow10(const nat &m, int shift, int p)
{
    const nat m1 = add_one(m);
    const nat ten = nat_pow(10, p > 0 ? p : -p);
    if (p >= 0)
        return {nat_shl(m, shift > 0 ? shift : 0), nat_shl(ten, shift < 0 ? -shift : 0),
                nat_shl(m1, shift > 0 ? shift : 0)};
    // 10^p * 2^-shift = 2^-shift / ten; multiply through by ten.
    return {nat_mul(m, ten), nat_shl(nat{1}, -shift), nat_mul(m1, ten)};
}

struct pow10_row {
    int t;
    uint32_t b0, b1, b2;
    int32_t e;
};

TEST(NumberTables, Pow10KnownRows)
{
    const pow10_row rows[] = {
        {0, 0xEEF453D6, 0x923BD65A, 0x113FAA29, -1136},
        {341, 0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC, -3},
        {342, 0x80000000, 0x00000000, 0x00000000, 1},
        {343, 0xA0000000, 0x00000000, 0x00000000, 4},
        {345, 0xFA000000, 0x00000000, 0x00000000, 10},
        {666, 0x9E19DB92, 0xB4E31BA9, 0x6C07A2C2, 1077},
    };
    for (const pow10_row &r : rows) {
        const pow10_entry &p = pow10_table[r.t];
        EXPECT_EQ(p.b0, r.b0) << "t = " << r.t;
        EXPECT_EQ(p.b1, r.b1) << "t = " << r.t;
        EXPECT_EQ(p.b2, r.b2) << "t = " << r.t;
        EXPECT_EQ(p.e, r.e) << "t = " << r.t;
    }
}

// M * 2^(e-96) <= 10^p < (M+1) * 2^(e-96) with 2^95 <= M < 2^96 pins down
// both the truncated mantissa and e = floor(log2 10^p) + 1.
TEST(NumberTables, Pow10EveryEntryIsTruncatedTop96Bits)
{
    static_assert(sizeof(pow10_table) / sizeof(pow10_table[0]) == 667);
    for (int t = 0; t < 667; ++t) {
        const int p = t - 342;
        const pow10_entry &entry = pow10_table[t];
        ASSERT_NE(entry.b0 & 0x80000000u, 0u) << "t = " << t;
        const int shift = entry.e - 96;  // value = mantissa * 2^shift
        if (p < 0) {
            ASSERT_LT(shift, 0) << "t = " << t;
        }
        const auto [lo, mid, hi] = compare_with_pow10(entry_mantissa(entry), shift, p);
        ASSERT_LE(nat_cmp(lo, mid), 0) << "t = " << t;
        ASSERT_LT(nat_cmp(mid, hi), 0) << "t = " << t;
        if (p >= 0 && p <= 41) {
            EXPECT_EQ(nat_cmp(lo, mid), 0) << "t = " << t << " should be exact";
        }
    }
}

TEST(NumberTables, Pow10HintKnownEntries)
{
    static_assert(sizeof(pow10_hint) / sizeof(pow10_hint[0]) == 2098);
    const int first[] = {19, 19, 19, 19, 20};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(pow10_hint[x], first[x]) << "x = " << x;
    EXPECT_EQ(pow10_hint[1074], 342);
    EXPECT_EQ(pow10_hint[2097], 650);
}

// 10^q <= 2.499 * 2^n < 10^(q+1) for q = hint - 342, n = x - 1074.  The
// table must also come out the same for the lowest factor that gives it
// (2.4974), and differ for 2.5 at exponent field 1025.
TEST(NumberTables, Pow10HintEveryEntryIsFloorLog10)
{
    struct factor {
        uint32_t num, den;
    };
    const factor same[] = {{2499, 1000}, {24974, 10000}};
    for (const factor &f : same) {
        for (int x = 0; x < 2098; ++x) {
            const int n = x - 1074;
            const int q = pow10_hint[x] - 342;
            ASSERT_TRUE(pow10_at_most(q, f.num, f.den, n)) << "x = " << x << " factor " << f.num;
            ASSERT_FALSE(pow10_at_most(q + 1, f.num, f.den, n))
                << "x = " << x << " factor " << f.num;
        }
    }
    const int x = 1025 + 51;
    EXPECT_TRUE(pow10_at_most(pow10_hint[x] - 342 + 1, 5, 2, x - 1074));
}

TEST(NumberTables, Pow5TableAndBits)
{
    static_assert(sizeof(pow5_table) / sizeof(pow5_table[0]) == 27);
    static_assert(sizeof(pow5_bits) / sizeof(pow5_bits[0]) == 25);
    for (int i = 0; i < 27; ++i) {
        const nat p = nat_pow(5, i + 1);
        ASSERT_LE(p.size(), 2u) << "5^" << i + 1 << " must fit in 64 bits";
        const uint64_t v = p[0] | (p.size() > 1 ? uint64_t{p[1]} << 32 : 0);
        EXPECT_EQ(pow5_table[i], v) << "5^" << i + 1;
        if (i < 25) {
            const int bits = 32 * static_cast<int>(p.size() - 1) + 32 - __builtin_clz(p.back());
            EXPECT_EQ(pow5_bits[i], bits) << "5^" << i + 1;
        }
    }
    // The published list, as a second oracle for the bit lengths.
    const int listed[25] = {3,  5,  7,  10, 12, 14, 17, 19, 21, 24, 26, 28, 31,
                            33, 35, 38, 40, 42, 45, 47, 49, 52, 54, 56, 59};
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(pow5_bits[i], listed[i]) << "5^" << i + 1;
}

// 10^p ~= M * 2^(beta - 127) with beta = floor_log2_pow10(p): the bounds
// M * 2^(beta-127) <= 10^p < (M+1) * 2^(beta-127) and 2^127 <= M < 2^128 pin
// down both the truncated mantissa and beta.
TEST(NumberTables, Pow10WideEveryEntryIsTruncatedTop128Bits)
{
    static_assert(sizeof(pow10_wide_table) / sizeof(pow10_wide_table[0]) == 617);
    for (int t = 0; t < 617; ++t) {
        const int p = t + pow10_wide_min;
        const pow10_wide_entry &entry = pow10_wide_table[t];
        ASSERT_NE(entry.hi >> 63, 0u) << "p = " << p;
        nat m{static_cast<uint32_t>(entry.lo), static_cast<uint32_t>(entry.lo >> 32),
              static_cast<uint32_t>(entry.hi), static_cast<uint32_t>(entry.hi >> 32)};
        trim(m);
        const int shift = floor_log2_pow10(p) - 127;
        if (p < 0) {
            ASSERT_LT(shift, 0) << "p = " << p;
        }
        const auto [lo, mid, hi] = compare_with_pow10(m, shift, p);
        ASSERT_LE(nat_cmp(lo, mid), 0) << "p = " << p;
        ASSERT_LT(nat_cmp(mid, hi), 0) << "p = " << p;
        EXPECT_EQ(nat_cmp(lo, mid) == 0, p >= 0 && p <= 55) << "p = " << p;
        if (p >= 0 && p <= pow10_wide_exact_max) {
            EXPECT_EQ(entry.lo, 0u) << "p = " << p;
            EXPECT_EQ(entry.hi & 1, 0u) << "p = " << p;
        }
    }
    EXPECT_EQ(pow10_wide_table[292].hi, uint64_t(1) << 63);  // 1e0
    EXPECT_EQ(pow10_wide_table[292].lo, 0u);
    EXPECT_NE(pow10_wide_table[292 + pow10_wide_exact_max + 1].lo, 0u);
}

// For every binary exponent of a double, q = floor(log10 2^e) must hold
// 10^q <= 2^e < 10^(q+1) exactly (so the gap scaled by 10^-q lies in
// [1, 10)), 10^-q must be in the table, and 2^e * 10^-q = 2^h * (mantissa
// part) must leave h from 0 to 3.
TEST(NumberTables, FrontPathLogarithmsHoldForEveryExponent)
{
    for (int e = -1074; e <= 971; ++e) {
        const int q = floor_log10_pow2(e);
        // 10^q <= 2^e  <=>  10^max(q,0) * 2^max(-e,0) <= 10^max(-q,0) * 2^max(e,0).
        auto pow10_le_pow2 = [](int qq, int ee) {
            const nat lhs = nat_shl(nat_pow(10, qq > 0 ? qq : 0), ee < 0 ? -ee : 0);
            const nat rhs = nat_shl(nat_pow(10, qq < 0 ? -qq : 0), ee > 0 ? ee : 0);
            return nat_cmp(lhs, rhs) <= 0;
        };
        ASSERT_TRUE(pow10_le_pow2(q, e)) << "e = " << e;
        ASSERT_FALSE(pow10_le_pow2(q + 1, e)) << "e = " << e;
        ASSERT_GE(-q, pow10_wide_min) << "e = " << e;
        ASSERT_LT(-q - pow10_wide_min, 617) << "e = " << e;
        const int h = e + floor_log2_pow10(-q);
        ASSERT_GE(h, 0) << "e = " << e;
        ASSERT_LE(h, 3) << "e = " << e;
    }
    for (int p = pow10_wide_min; p <= 324; ++p) {
        const int beta = floor_log2_pow10(p);
        // 2^beta <= 10^p < 2^(beta+1), on whichever side the negative powers go.
        const nat ten = nat_pow(10, p > 0 ? p : -p);
        const nat one = nat{1};
        if (p >= 0) {
            ASSERT_LE(nat_cmp(nat_shl(one, beta), ten), 0) << "p = " << p;
            ASSERT_LT(nat_cmp(ten, nat_shl(one, beta + 1)), 0) << "p = " << p;
        } else {
            // 2^beta <= 10^-|p|  <=>  ten <= 2^-beta.
            ASSERT_LE(nat_cmp(ten, nat_shl(one, -beta)), 0) << "p = " << p;
            ASSERT_LT(nat_cmp(nat_shl(one, -beta - 1), ten), 0) << "p = " << p;
        }
    }
}

// A change here moves values between the division loop and the fast paths.
static_assert(division_max_exponent == 2);

}  // namespace
