// Digit generation checked against independent oracles: std::to_chars for the
// shortest digits, glibc's "%.*e" for a fixed digit count, and every path of
// the generator against every other through digits_force_path.
#include <gtest/gtest.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "digit_oracle.h"
#include "double_bits.h"
#include "number/number_format.h"

using namespace orderly::internal;

namespace {

// Calls the generator with a buffer of `size` bytes and checks what every
// result must satisfy: the result is the buffer and end points at its NUL.
digits generate(double value, int mode, int count, size_t size = 40)
{
    std::vector<char> buffer(size + 1, '\x7f');
    digits r;
    int point = 12345;
    char *end = nullptr;
    char *s = double_to_digits(value, mode, count, &point, &r.sign, &end, buffer.data(), size);
    if (!s)
        return r;
    EXPECT_EQ(s, buffer.data());
    EXPECT_NE(end, nullptr);
    if (end) {
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(static_cast<size_t>(end - s), std::strlen(s));
    }
    r.ok = true;
    r.text = s;
    r.point = point;
    return r;
}

// Sets the floating-point rounding direction for one scope.
struct rounding {
    int saved;
    explicit rounding(int mode) : saved(std::fegetround()) { std::fesetround(mode); }
    ~rounding() { std::fesetround(saved); }
};

// ---- special values and room ------------------------------------------

struct special_row {
    uint64_t bits;
    const char *text;
    int point;
    int sign;
};

TEST(Digits, SpecialValues)
{
    const special_row rows[] = {
        {0x7FF0000000000000, "Infinity", 9999, 0}, {0xFFF0000000000000, "Infinity", 9999, 1},
        {0x7FF8000000000000, "NaN", 9999, 0},      {0xFFF8000000000001, "NaN", 9999, 1},
        {0x7FF0000000000001, "NaN", 9999, 0},      {0x0000000000000000, "0", 1, 0},
        {0x8000000000000000, "0", 1, 1},
    };
    for (const special_row &row : rows) {
        for (int mode : {0, 2}) {
            SCOPED_TRACE(testing::Message() << std::hex << row.bits << " mode " << mode);
            const digits d = generate(from_bits(row.bits), mode, 25);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.text, row.text);
            EXPECT_EQ(d.point, row.point);
            EXPECT_EQ(d.sign, row.sign);
        }
    }
}

struct room_row {
    double value;
    int mode;
    int count;
    size_t size;
    bool fits;
};

TEST(Digits, RoomRules)
{
    const double inf = from_bits(0x7FF0000000000000);
    const double nan = from_bits(0x7FF8000000000000);
    const room_row rows[] = {
        {inf, 0, 0, 9, true},    {inf, 0, 0, 8, false},  {nan, 0, 0, 4, true},
        {nan, 2, 5, 3, false},   {0.0, 2, 30, 2, true},  {-0.0, 0, 0, 1, false},
        {1.0, 0, 0, 19, true},   {1.0, 0, 0, 18, false}, {0.5, 2, 24, 25, true},
        {0.5, 2, 25, 25, false}, {0.5, 2, 25, 26, true}, {0.5, 2, 0, 2, true},
        {0.5, 2, -7, 1, false},  {1e300, 2, 3, 4, true}, {1e300, 2, 3, 3, false},
    };
    for (const room_row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.value << " mode " << row.mode << " count "
                                        << row.count << " size " << row.size);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        int point = 777, sign = 777;
        char *end = nullptr;
        char *s =
            double_to_digits(row.value, row.mode, row.count, &point, &sign, &end, buffer, row.size);
        EXPECT_EQ(s != nullptr, row.fits);
        EXPECT_EQ(sign, std::signbit(row.value) ? 1 : 0);  // written even on failure
        if (!s) {
            for (char c : buffer)
                ASSERT_EQ(c, '#');  // nothing written
        }
    }
    // The special values report their point before their room check.
    int point = 0, sign = 0;
    char small[2];
    EXPECT_EQ(double_to_digits(inf, 0, 0, &point, &sign, nullptr, small, sizeof small), nullptr);
    EXPECT_EQ(point, 9999);
}

TEST(Digits, EndMayBeNullAndOtherModesAreRefused)
{
    char buffer[32];
    int point = 0, sign = 0;
    ASSERT_EQ(double_to_digits(0.25, 0, 0, &point, &sign, nullptr, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "25");
    EXPECT_EQ(double_to_digits(0.25, 1, 3, &point, &sign, nullptr, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(double_to_digits(0.25, 3, 3, &point, &sign, nullptr, buffer, sizeof buffer), nullptr);
}

// ---- edge cases, through every path -----------------------------------

struct edge_row {
    uint64_t bits;
    int mode;
    int count;
    const char *text;
    int point;
};

// Runs a row under the normal routing and under each forced path; all must
// give the expected digits.
void check_edge_rows(const edge_row *rows, size_t n)
{
    for (size_t r = 0; r < n; ++r) {
        const edge_row &row = rows[r];
        for (int path : {0, 1, 2, 3}) {
            force_path force(path);
            SCOPED_TRACE(testing::Message()
                         << from_bits(row.bits) << " (0x" << std::hex << row.bits << std::dec
                         << ") mode " << row.mode << " count " << row.count << " path " << path);
            const digits d = generate(from_bits(row.bits), row.mode, row.count);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.text, row.text);
            EXPECT_EQ(d.point, row.point);
        }
    }
}

TEST(Digits, ShortestEdgeCases)
{
    const edge_row rows[] = {
        {0x3FF0000000000000, 0, 0, "1", 1},                     // 1.0
        {0x3FB999999999999A, 0, 0, "1", 0},                     // 0.1
        {0x44B52D02C7E14AF6, 0, 0, "1", 24},                    // 1e23
        {0x0000000000000001, 0, 0, "5", -323},                  // smallest subnormal
        {0x000FFFFFFFFFFFFF, 0, 0, "2225073858507201", -307},   // largest subnormal
        {0x0010000000000000, 0, 0, "22250738585072014", -307},  // smallest normal
        {0x7FEFFFFFFFFFFFFF, 0, 0, "17976931348623157", 309},   // largest finite
        {0x4340000000000000, 0, 0, "9007199254740992", 16},     // 2^53
        {0x4340000000000001, 0, 0, "9007199254740994", 16},     // 2^53 + 2
        {0x433FFFFFFFFFFFFF, 0, 0, "9007199254740991", 16},     // 2^53 - 1
        {0x4090000000000000, 0, 0, "1024", 4},                  // 2^10
        {0x44B52D02C7E14AF5, 0, 0, "9999999999999997", 23},     // below 1e23
        {0x444B1AE4D6E2EF50, 0, 0, "1", 22},                    // 1e21
        {0x4415AF1D78B58C40, 0, 0, "1", 21},                    // 1e20
        {0x3F1A36E2EB1C432D, 0, 0, "1", -3},                    // 1e-4
        {0x3EE4F8B588E368F1, 0, 0, "1", -4},                    // 1e-5
        {0x43E158E460913D00, 2, 17, "1", 20},                   // 1e19 exactly
        {0x4330000000000000, 0, 0, "4503599627370496", 16},     // 2^52
        {0x3CB0000000000000, 0, 0, "2220446049250313", -15},    // 2^-52
        {0x0010000000000001, 0, 0, "2225073858507202", -307},   // smallest normal + 1 ulp
        {0x4330B6E9B4B2E5E3, 0, 0, "4704714502628835", 16},     // an odd integer
        // 4918e21 is the exact midpoint above this odd double, so it reads
        // back as the next one up.
        {0x4470A9AF5DF51BB1, 0, 0, "4917999999999999", 22},
        // Exactly 1839.98870849609375: a tie between ...937 and ...938.
        {0x409CBFF470000000, 0, 0, "18399887084960938", 4},
    };
    check_edge_rows(rows, sizeof rows / sizeof rows[0]);
    EXPECT_EQ(generate(1394089528363410.2, 0, 0).text, "13940895283634102");
    EXPECT_EQ(generate(1394089528363410.2, 0, 0).point, 16);
    EXPECT_EQ(generate(1e22, 0, 0).point, 23);
}

TEST(Digits, FixedEdgeCases)
{
    const edge_row rows[] = {
        {0x4004000000000000, 2, 1, "2", 1},                    // 2.5, tie to even
        {0x3FF8000000000000, 2, 1, "2", 1},                    // 1.5
        {0x3FC0000000000000, 2, 2, "12", 0},                   // 0.125
        {0x3FD8000000000000, 2, 2, "38", 0},                   // 0.375
        {0x4023000000000000, 2, 1, "1", 2},                    // 9.5 carries a decade
        {0x3FB999999999999A, 2, 17, "10000000000000001", 0},   // 0.1
        {0x44B52D02C7E14AF6, 2, 17, "99999999999999992", 23},  // 1e23
        {0x44B52D02C7E14AF6, 2, 20, "99999999999999991611", 23},
        {0x44B52D02C7E14AF6, 2, 24, "99999999999999991611392", 23},
        {0x0000000000000001, 2, 3, "494", -323},  // 5e-324
        {0x4059000000000000, 2, 5, "1", 3},       // 100, zeros dropped
        {0x444B1AE4D6E2EF50, 2, 5, "1", 22},      // 1e21
        {0x4480F0CF064DD592, 2, 5, "1", 23},      // 1e22
        {0x4480F0CF064DD592, 2, 20, "1", 23},
        {0x4093880000000000, 2, 2, "12", 4},  // 1250, tie
        {0x4093880000000000, 2, 0, "1", 4},   // count below 1 means 1
        {0x3FF0000000000000, 2, 28, "1", 1},
        {0x7FEFFFFFFFFFFFFF, 2, 29, "17976931348623157081452742373", 309},
        {0x7FEFFFFFFFFFFFFF, 2, 1, "2", 309},
        {0x000FFFFFFFFFFFFF, 2, 17, "22250738585072009", -307},
        {0x3FEFFFFFFFFFFFFF, 2, 15, "1", 1},  // 1 - 2^-53 rounds to 1
        {0x3FEFFFFFFFFFFFFF, 2, 16, "9999999999999999", 0},
        {0x3FEFFFFFFFFFFFFF, 2, 17, "99999999999999989", 0},
    };
    check_edge_rows(rows, sizeof rows / sizeof rows[0]);
}

// Which loop decides: path 4 refuses what the 64-bit loop hands over, path 5
// what the fast paths send to the big integers.
struct decider_row {
    double value;
    int mode;
    int count;
    bool through_64;  // decided without a hand-over from the 64-bit loop
    bool through_96;  // decided without the big integers
};

TEST(Digits, PathsThatDecide)
{
    const decider_row rows[] = {
        {1e22, 0, 0, true, true},        // 64-bit loop
        {22943e107, 0, 0, false, true},  // 96-bit loop
        // 1e23 is the exact midpoint above its (even) double: a tie, which
        // only the big integers may break.
        {1e23, 0, 0, false, false},
        {1394089528363410.2, 0, 0, false, false},  // big integers
        {5e-324, 0, 0, true, true},
        {1e23, 2, 17, true, true},
        {1e23, 2, 20, true, true},  // 20 digits start in the 96-bit loop
        {1e23, 2, 24, true, false},
        {1e22, 2, 5, false, true},  // 64-bit loop -> division loop
        {1e22, 2, 20, true, false},
        {1250.0, 2, 2, false, true},                          // a tie goes to the division loop
        {1e300, 2, 40, true, false},                          // more than 28 digits
        {from_bits(0x4470A9AF5DF51BB1), 0, 0, false, false},  // ties go to the
        {from_bits(0x409CBFF470000000), 0, 0, false, false},  // big integers
    };
    for (const decider_row &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.value << " mode " << row.mode << " count " << row.count);
        const digits normal = generate(row.value, row.mode, row.count, 64);
        ASSERT_TRUE(normal.ok);
        {
            force_path force(digit_route::loop64_or_fail);
            const digits d = generate(row.value, row.mode, row.count, 64);
            EXPECT_EQ(d.ok, row.through_64);
            if (d.ok) {
                EXPECT_EQ(d, normal);
            }
        }
        {
            force_path force(digit_route::fast_paths_or_fail);
            const digits d = generate(row.value, row.mode, row.count, 64);
            EXPECT_EQ(d.ok, row.through_96);
            if (d.ok) {
                EXPECT_EQ(d, normal);
            }
        }
    }
}

// ---- rounding direction -----------------------------------------------

struct direction_row {
    double value;
    int count;
    int direction;
    const char *text;
    int point;
};

TEST(Digits, RoundingDirectionOnlyInTheDivisionLoop)
{
    const direction_row rows[] = {
        {15.0, 1, FE_TONEAREST, "2", 2},
        {15.0, 1, FE_TOWARDZERO, "1", 2},
        {15.0, 1, FE_UPWARD, "2", 2},
        {15.0, 1, FE_DOWNWARD, "2", 2},
        {35.0, 1, FE_TONEAREST, "4", 2},
        {35.0, 1, FE_TOWARDZERO, "3", 2},
        {14.0, 1, FE_UPWARD, "2", 2},
        {14.0, 1, FE_TONEAREST, "1", 2},
        {1250.0, 2, FE_TONEAREST, "12", 4},
        {1250.0, 2, FE_TOWARDZERO, "12", 4},
        {1250.0, 2, FE_UPWARD, "13", 4},
        {1250.0, 2, FE_DOWNWARD, "12", 4},
        {1350.0, 2, FE_TONEAREST, "14", 4},
        {1350.0, 2, FE_TOWARDZERO, "13", 4},
        {2.5, 1, FE_TOWARDZERO, "2", 1},
        {2.5, 1, FE_UPWARD, "2", 1},
        {0.375, 2, FE_TOWARDZERO, "38", 0},
        {0.375, 2, FE_UPWARD, "38", 0},
        {0.375, 2, FE_DOWNWARD, "38", 0},
        {999.0, 2, FE_UPWARD, "1", 4},
        // The direction applies to the magnitude, whatever the sign.
        {-15.0, 1, FE_UPWARD, "2", 2},
        {-15.0, 1, FE_TOWARDZERO, "1", 2},
    };
    for (const direction_row &row : rows) {
        rounding mode(row.direction);
        SCOPED_TRACE(testing::Message()
                     << row.value << " count " << row.count << " direction " << row.direction);
        const digits d = generate(row.value, 2, row.count);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.text, row.text);
        EXPECT_EQ(d.point, row.point);
    }
}

// Exact decimal ties (10q + 5) * 10^e below 2^53, asked for as many digits as
// q has: the division loop decides them, in every direction.  Toward zero and
// upward agree with glibc (positive values); downward acts as to nearest.
TEST(Digits, TiesFollowTheRoundingDirection)
{
    const unsigned seed = 20240611;
    std::mt19937_64 rng(seed);
    int checked = 0;
    for (int iter = 0; iter < 4000; ++iter) {
        const int count = 1 + static_cast<int>(rng() % 15);
        uint64_t low = 1;
        for (int i = 1; i < count; ++i)
            low *= 10;
        const uint64_t q = low + rng() % (9 * low);
        uint64_t tie = 10 * q + 5;
        for (int e = static_cast<int>(rng() % 4); e > 0; --e)
            tie *= 10;
        if (tie >= (uint64_t(1) << 53))
            continue;
        const double v = static_cast<double>(tie);
        for (int direction : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
            digits expected;
            {
                rounding mode(direction == FE_DOWNWARD ? FE_TONEAREST : direction);
                expected = oracle_fixed(v, count);
            }
            rounding mode(direction);
            ASSERT_EQ(generate(v, 2, count), expected)
                << "seed " << seed << " value " << tie << " count " << count << " direction "
                << direction;
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

// ---- sweeps against the oracles ---------------------------------------

// Random doubles of four kinds: any bit pattern, exponents near 1.0 (the
// exact loops), short significands (exact in few digits), and short decimals
// with their neighbours (near ties).
double random_double(std::mt19937_64 &rng, int kind)
{
    for (;;) {
        uint64_t bits = rng();
        if (kind == 1) {
            const uint64_t e = 1023 + rng() % 200 - 100;
            bits = (bits & 0x800FFFFFFFFFFFFFull) | (e << 52);
        } else if (kind == 2) {
            const int width = static_cast<int>(rng() % 54);
            const uint64_t sig = (rng() & ((uint64_t(1) << width) - 1)) | (uint64_t(1) << width);
            const int e = static_cast<int>(rng() % 240) - 120;
            bits = to_bits(std::ldexp(static_cast<double>(sig), e - width));
            bits |= rng() & 0x8000000000000000ull;
        } else if (kind == 3) {
            char text[40];
            std::snprintf(text, sizeof text, "%llue%d",
                          static_cast<unsigned long long>(rng() % 100000000ull >> (rng() % 27)),
                          static_cast<int>(rng() % 640) - 330);
            bits = to_bits(std::strtod(text, nullptr)) + rng() % 5 - 2;
        }
        const double v = from_bits(bits);
        if (std::isfinite(v) && v != 0)
            return v;
    }
}

TEST(Digits, ShortestMatchesToCharsOnEveryPath)
{
    const unsigned seed = 12345;
    std::mt19937_64 rng(seed);
    // Per path: normal, 1, 2, 3, and 8 (normal without the shortest front path).
    const int counts[] = {250000, 25000, 20000, 60000, 0, 0, 0, 0, 150000};
    for (int path : {0, 1, 2, 3, 8}) {
        force_path force(path);
        for (int i = 0; i < counts[path]; ++i) {
            const double v = random_double(rng, i % 4);
            const digits got = generate(v, 0, 0, 19);
            const digits expected = oracle_shortest(v);
            ASSERT_EQ(got, expected)
                << "seed " << seed << " path " << path << " value " << std::hexfloat << v;
        }
    }
}

TEST(Digits, FixedMatchesGlibcOnEveryPath)
{
    const unsigned seed = 777;
    std::mt19937_64 rng(seed);
    const int counts[] = {200000, 25000, 15000, 60000};
    for (int path : {0, 1, 2, 3}) {
        force_path force(path);
        for (int i = 0; i < counts[path]; ++i) {
            const double v = random_double(rng, i % 4);
            const int count = 1 + static_cast<int>(rng() % 30);
            const digits got = generate(v, 2, count, 40);
            const digits expected = oracle_fixed(v, count);
            ASSERT_EQ(got, expected) << "seed " << seed << " path " << path << " count " << count
                                     << " value " << std::hexfloat << v;
        }
    }
}

// Long fixed counts reach the exact end of the expansion; only the big
// integers and the exact loops produce them.
TEST(Digits, LongFixedCountsMatchGlibc)
{
    const unsigned seed = 4242;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 400; ++i) {
        const double v = random_double(rng, i % 4);
        const int count = 29 + static_cast<int>(rng() % 800);
        const digits got = generate(v, 2, count, 900);
        ASSERT_EQ(got, oracle_fixed(v, count))
            << "seed " << seed << " count " << count << " value " << std::hexfloat << v;
    }
    const digits tiny = generate(from_bits(1), 2, 800, 900);
    ASSERT_TRUE(tiny.ok);
    EXPECT_EQ(tiny.text.size(), 751u);  // 2^-1074 has 751 significant digits
    EXPECT_EQ(tiny, oracle_fixed(from_bits(1), 800));
}

// What the refusing paths 4 and 5 do produce must be what the normal
// routing produces.
TEST(Digits, PartialPathsAgreeWhenTheyDecide)
{
    const unsigned seed = 99;
    std::mt19937_64 rng(seed);
    int decided = 0;
    for (int i = 0; i < 20000; ++i) {
        const double v = random_double(rng, i % 4);
        const int mode = (i & 1) ? 2 : 0;
        const int count = 1 + static_cast<int>(rng() % 28);
        const digits normal = generate(v, mode, count);
        for (int path : {4, 5}) {
            force_path force(path);
            const digits d = generate(v, mode, count);
            if (d.ok) {
                ++decided;
                ASSERT_EQ(d, normal) << "seed " << seed << " path " << path << " mode " << mode
                                     << " count " << count << " value " << std::hexfloat << v;
            }
        }
    }
    EXPECT_GT(decided, 20000);  // most values never reach the big integers
}

// Ties that only exact arithmetic can break, in both directions the fast
// loops once got wrong:
//  - short decimals d * 10^e near the exponents where they are the exact
//    midpoint between two doubles, with both neighbours;
//  - dyadic values with exactly 18 significant digits (an exact tie between
//    two 17-digit strings), often with the scaled value an exact 60-bit
//    fraction, where the product's error reaches its bound.
TEST(Digits, ExactTiesAndMidpointsMatchTheOracles)
{
    const unsigned seed = 5;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 1500; ++i) {
        const int d = 1 + static_cast<int>(rng() % 99999);
        for (int e = 14; e <= 26; ++e) {
            char text[32];
            std::snprintf(text, sizeof text, "%de%d", d, e);
            const double v = std::strtod(text, nullptr);
            for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
                ASSERT_EQ(generate(w, 0, 0, 19), oracle_shortest(w))
                    << "seed " << seed << " near " << text << ": " << std::hexfloat << w;
                ASSERT_EQ(generate(w, 2, 17), oracle_fixed(w, 17))
                    << "seed " << seed << " near " << text << ": " << std::hexfloat << w;
            }
        }
    }
    int checked = 0;
    while (checked < 40000) {
        const int q = static_cast<int>(rng() % 40);
        const double low = 1e17 / std::pow(5.0, q);
        double high = 1e18 / std::pow(5.0, q);
        if (high < 1 || low > 9.007e15)
            continue;
        if (high > 9.007e15)
            high = 9.007e15;
        // An odd M with 5^f dividing it, M * 5^q of 18 digits.
        uint64_t five = 1;
        for (int f = static_cast<int>(rng() % 4); f > 0; --f)
            five *= 5;
        uint64_t m = static_cast<uint64_t>(low + (high - low) * (rng() % 1000000) / 1e6);
        m = m / five * five;
        if (!(m & 1))
            m += five;
        if (m >= (uint64_t(1) << 53) || m == 0)
            continue;
        const double v = std::ldexp(static_cast<double>(m), -q);
        ASSERT_EQ(generate(v, 0, 0, 19), oracle_shortest(v))
            << "seed " << seed << " value " << m << " * 2^-" << q;
        ASSERT_EQ(generate(v, 2, 17), oracle_fixed(v, 17))
            << "seed " << seed << " value " << m << " * 2^-" << q;
        ++checked;
    }
}

// Every power of two, and the doubles nearest every power of ten, with their
// neighbours: boundaries of the k estimate and the power-of-two case.
TEST(Digits, PowersOfTwoAndTenWithNeighbours)
{
    std::vector<double> values;
    for (int e = -1074; e <= 1023; ++e)
        values.push_back(std::ldexp(1.0, e));
    for (int e = -323; e <= 308; ++e) {
        char text[16];
        std::snprintf(text, sizeof text, "1e%d", e);
        values.push_back(std::strtod(text, nullptr));
    }
    for (int k = -64; k <= 64; ++k)
        values.push_back(9007199254740992.0 + 2.0 * k);  // 2^53 +- k ulps
    const size_t n = values.size();
    for (size_t i = 0; i < n; ++i) {
        values.push_back(std::nextafter(values[i], 0.0));
        values.push_back(std::nextafter(values[i], HUGE_VAL));
    }
    for (int path : {0, 2, 3, 8}) {
        force_path force(path);
        for (double v : values) {
            if (!std::isfinite(v) || v == 0)
                continue;
            ASSERT_EQ(generate(v, 0, 0, 19), oracle_shortest(v))
                << "path " << path << " value " << std::hexfloat << v;
            if (path != 2) {
                ASSERT_EQ(generate(v, 2, 17), oracle_fixed(v, 17))
                    << "path " << path << " value " << std::hexfloat << v;
            }
        }
    }
}

// ---- what each fast loop decides -------------------------------------

// Random bit patterns outside the exact loops' range (k below -25 or above
// 2), so every one goes to the fast paths.
std::vector<double> fast_path_sample(unsigned seed, int n)
{
    std::mt19937_64 rng(seed);
    std::vector<double> out;
    while (static_cast<int>(out.size()) < n) {
        const double v = from_bits(rng());
        const double a = std::fabs(v);
        if (std::isfinite(v) && v != 0 && (a < 1e-26 || a >= 1e3))
            out.push_back(v);
    }
    return out;
}

// Counts, on a fixed sample, the values each loop decides under the test
// routing: path 4 succeeds where the 64-bit loop decides, path 5 where the
// 64-bit loop or the 96-bit loop after it decides, path 6 where the 96-bit
// loop alone decides.  A loop that hands over more than it should loses its
// share; the digits it does give must be the normal routing's.
struct decided_share {
    int by64 = 0, by64_or_96 = 0, by96_alone = 0;
};

decided_share count_decided(const std::vector<double> &values, int mode, int count)
{
    decided_share share;
    for (double v : values) {
        const digits normal = generate(v, mode, count);
        EXPECT_TRUE(normal.ok);
        for (int path : {4, 5, 6}) {
            force_path force(path);
            const digits d = generate(v, mode, count);
            if (!d.ok)
                continue;
            EXPECT_EQ(d, normal) << "path " << path << " mode " << mode << " count " << count
                                 << " value " << std::hexfloat << v;
            (path == 4 ? share.by64 : path == 5 ? share.by64_or_96 : share.by96_alone)++;
        }
    }
    return share;
}

TEST(Digits, FastLoopsDecideTheirShare)
{
    const std::vector<double> values = fast_path_sample(424242, 20000);
    const int n = static_cast<int>(values.size());
    const decided_share shortest = count_decided(values, 0, 0);
    const decided_share fixed17 = count_decided(values, 2, 17);
    const decided_share fixed24 = count_decided(values, 2, 24);
    // Measured on this sample: shortest 98.8%, 99.9%, 99.9%; 17 digits
    // 96.3%, 100%, 99.6%; 24 digits (the 96-bit loop only) 98.0%.  The
    // 64-bit loop hands over in shortest mode only when the error leaves a
    // decision open, not merely because neither candidate fits yet.
    EXPECT_GE(shortest.by64, n * 98 / 100);
    EXPECT_GE(shortest.by64_or_96, n * 995 / 1000);
    EXPECT_GE(shortest.by96_alone, n * 995 / 1000);
    EXPECT_GE(fixed17.by64, n * 95 / 100);
    EXPECT_GE(fixed17.by64_or_96, n * 998 / 1000);
    EXPECT_GE(fixed17.by96_alone, n * 99 / 100);
    EXPECT_GE(fixed24.by96_alone, n * 97 / 100);
    EXPECT_EQ(fixed24.by64_or_96, fixed24.by96_alone) << "24 digits skip the 64-bit loop";
}

// ---- shortest front path ----------------------------------------------

// The shortest digits of v through the front path alone (route 7, ok false
// where it hands over), through the loops behind it (route 8) and through
// the normal routing, checked against std::to_chars.  Returns whether the
// front path decided.
bool check_front_path(double v, const char *what)
{
    const digits expected = oracle_shortest(v);
    digits front, loops;
    {
        force_path force(digit_route::front_path_or_fail);
        front = generate(v, 0, 0, 19);
    }
    {
        force_path force(digit_route::no_front_path);
        loops = generate(v, 0, 0, 19);
    }
    EXPECT_EQ(loops, expected) << what << ": " << std::hexfloat << v;
    EXPECT_EQ(generate(v, 0, 0, 19), expected) << what << ": " << std::hexfloat << v;
    if (front.ok) {
        EXPECT_EQ(front, expected) << what << " (front path): " << std::hexfloat << v;
    }
    return front.ok;
}

// Doubles of the shapes the benchmarks and real documents produce, on top of
// random_double's four kinds.
double sample_double(std::mt19937_64 &rng, int kind)
{
    const double sign = (rng() & 1) ? -1.0 : 1.0;
    switch (kind) {
    case 4:  // subnormal
        return sign * from_bits((rng() & 0x000FFFFFFFFFFFFFull) | 1);
    case 5:  // integer below 2^53
        return sign * static_cast<double>((rng() >> (11 + rng() % 53)) | 1);
    case 6:  // k / 100 and k / 1000
        return sign * static_cast<double>(rng() % 100000000) / ((rng() & 1) ? 100.0 : 1000.0);
    case 7: {  // a coordinate with 2 to 15 fraction digits
        char text[40];
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(2 + rng() % 14),
                      static_cast<double>(rng() % 360000000) / 1e6 - 180.0);
        return std::strtod(text, nullptr);
    }
    case 8: {  // |v| > 1e100
        const uint64_t e = 1356 + rng() % (2046 - 1356);
        return from_bits((rng() & 0x800FFFFFFFFFFFFFull) | (e << 52));
    }
    default: return random_double(rng, kind);
    }
}

// A million values of every shape: the front path agrees with to_chars and
// with the loops wherever it decides, and decides nearly all of them.
TEST(Digits, FrontPathAgreesWithToCharsAndTheLoopsMillion)
{
    const unsigned seed = 20261222;
    std::mt19937_64 rng(seed);
    const int per_kind = 1000000 / 9 + 1;
    long handed_over = 0, total = 0;
    for (int kind = 0; kind <= 8; ++kind) {
        for (int i = 0; i < per_kind; ++i) {
            const double v = sample_double(rng, kind);
            if (!std::isfinite(v) || v == 0)
                continue;
            ++total;
            if (!check_front_path(v, "sample"))
                ++handed_over;
            if (testing::Test::HasFailure()) {
                FAIL() << "seed " << seed << " kind " << kind << " value " << std::hexfloat << v;
            }
        }
    }
    EXPECT_GE(total, 1000000);
    // The product decides everything but narrow power-of-two gaps and values
    // within a few units of 2^-64 of an undecidable end: a handful per million.
    EXPECT_LE(handed_over, total / 100000) << "of " << total;
}

// Every power of two with its neighbours (the narrow lower gap), every
// boundary of the subnormal significand widths and of the subnormal range,
// and the neighbourhood of 2^53 and 2^54, where the gap doubles and the
// interval ends become integers.
TEST(Digits, FrontPathOnPowersOfTwoSubnormalBoundariesAndTwoTo53)
{
    std::vector<double> values;
    int powers = 0, powers_decided = 0, decided = 0;
    for (int e = -1074; e <= 1023; ++e) {
        const double power = std::ldexp(1.0, e);
        ++powers;
        powers_decided += check_front_path(power, "power of two");
        const uint64_t b = to_bits(power);
        for (int d : {-2, -1, 1, 2})
            values.push_back(from_bits(b + d));
    }
    for (int k = 0; k <= 52; ++k) {
        const uint64_t b = uint64_t(1) << k;
        for (uint64_t w : {b - 1, b, b + 1, 3 * b - 1, 3 * b + 1})
            if (w != 0 && w <= 0x0010000000000001ull)
                values.push_back(from_bits(w));
    }
    for (uint64_t b = 0x000FFFFFFFFFFFF0ull; b <= 0x0010000000000010ull; ++b)
        values.push_back(from_bits(b));
    for (int j = -4096; j <= 4096; ++j) {
        values.push_back(from_bits(0x4340000000000000ull + j));  // 2^53, ulp 1 below, 2 above
        values.push_back(from_bits(0x4350000000000000ull + j));  // 2^54
        values.push_back(9007199254740992.0 + j);                // integers near 2^53
    }
    for (double v : values) {
        if (!std::isfinite(v) || v == 0)
            continue;
        decided += check_front_path(v, "boundary");
    }
    EXPECT_EQ(powers, 2098);
    // Only powers of two whose narrow lower gap holds no integer hand over.
    EXPECT_GE(powers_decided, 2000);
    EXPECT_GE(decided, static_cast<int>(values.size()) - 100);
}

// The decisions where the product's error would not do: exact ties between
// two candidates, and interval ends that are integers (included when the
// significand is even).  The front path must take them itself, exactly.
TEST(Digits, FrontPathDecidesTiesAndIntegerEndsExactly)
{
    const unsigned seed = 31;
    std::mt19937_64 rng(seed);
    int decided = 0, ties = 0, checked = 0;
    // Ties: v * 10^p = (m / 2^v2) * 5^p * 2^(v2 + e2 + p), with v2 the
    // trailing zero bits of m, is an odd number of halves when v2 + e2 + p = -1.
    for (int iter = 0; iter < 20000; ++iter) {
        const int e2 = -1 - static_cast<int>(rng() % 75);
        const int p = -((e2 * 78913) >> 18);  // the front path's 10^p, p = -q
        const int v2 = -1 - e2 - p;
        if (v2 < 0 || v2 > 52)
            continue;
        const uint64_t m = ((rng() | 1) << v2 | (uint64_t(1) << 52)) & ((uint64_t(1) << 53) - 1);
        if (m >> 52 == 0 || (m >> v2 & 1) == 0)
            continue;
        const double v = std::ldexp(static_cast<double>(m), e2);
        // Whether the candidates are a tie: an exact value with one more digit
        // than the shortest, ending in 5.
        char text[64];
        std::snprintf(text, sizeof text, "%.40e", v);
        ++checked;
        decided += check_front_path(v, "tie");
        const digits d = oracle_shortest(v);
        const std::string exact = from_scientific(text, 0).text;
        ties += exact.size() == d.text.size() + 1 && exact.back() == '5';
    }
    EXPECT_GT(ties, 1000);
    // Integer ends: doubles from 2^53 to 2^56 (both ends integers, exact
    // product), and doubles m * 2^e2 with 10^q, 1 <= q <= 23, dividing an end
    // (2m + 1 or 2m - 1 times 2^(e2-1)), where the product is truncated.
    for (int iter = 0; iter < 20000; ++iter) {
        const double v = from_bits(0x4340000000000000ull + rng() % (uint64_t(3) << 52));
        ++checked;
        decided += check_front_path(v, "2^53..2^56");
    }
    for (int iter = 0; iter < 40000; ++iter) {
        const int e2 = 4 + static_cast<int>(rng() % 76);
        const int q = (e2 * 78913) >> 18;
        if (q < 1 || q > 23)
            continue;
        const uint64_t five = pow5_table[q - 1];
        // 2m + 1 = five * odd (upper end) or 2m - 1 = five * odd (lower end).
        const bool upper = rng() & 1;
        const uint64_t lowest = (uint64_t(1) << 53) / five + 1,
                       count = (uint64_t(1) << 54) / five - lowest;
        uint64_t odd = lowest + (count ? rng() % count : 0);
        odd |= 1;
        const uint64_t twice = five * odd;
        const uint64_t m = upper ? (twice - 1) / 2 : (twice + 1) / 2;
        if (m >> 52 != 1)
            continue;
        const double v = std::ldexp(static_cast<double>(m), e2);
        ++checked;
        decided += check_front_path(v, upper ? "integer upper end" : "integer lower end");
    }
    EXPECT_GT(checked, 60000);
    EXPECT_EQ(decided, checked) << "seed " << seed;
    // 1e23 is the exact midpoint above its even double, which reads back as
    // "1" only because the end is included.
    EXPECT_TRUE(check_front_path(1e23, "1e23"));
    EXPECT_TRUE(check_front_path(from_bits(0x4470A9AF5DF51BB1), "4918e21 above an odd double"));
    EXPECT_TRUE(check_front_path(from_bits(0x409CBFF470000000), "tie ...937/...938"));
}

// The shortest digits never depend on the rounding direction, on any route.
TEST(Digits, ShortestDigitsIgnoreTheRoundingDirection)
{
    const unsigned seed = 8;
    std::mt19937_64 rng(seed);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i)
        values.push_back(sample_double(rng, i % 9));
    values.push_back(1e23);
    values.push_back(std::ldexp(1.0, -1011));  // handed over by the front path
    std::vector<digits> nearest;
    for (double v : values)
        nearest.push_back(oracle_shortest(v));
    for (int direction : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        rounding mode(direction);
        for (int path : {0, 7, 8}) {
            force_path force(path);
            for (size_t i = 0; i < values.size(); ++i) {
                const digits d = generate(values[i], 0, 0, 19);
                if (path == 7 && !d.ok)
                    continue;
                ASSERT_EQ(d, nearest[i]) << "direction " << direction << " path " << path
                                         << " value " << std::hexfloat << values[i];
            }
        }
    }
}

// Random bit patterns and random subnormals, the values the 64-bit loop
// decides, against std::to_chars (shortest) and glibc (17 digits), behind
// the shortest front path (route 8), which would otherwise take them.
TEST(Digits, FastLoopSweepMatchesTheOracles)
{
    const unsigned seed = 8675309;
    std::mt19937_64 rng(seed);
    force_path behind_the_front_path(digit_route::no_front_path);
    for (int i = 0; i < 300000; ++i) {
        uint64_t bits = rng();
        if (i % 3 == 2)
            bits &= 0x800FFFFFFFFFFFFFull;  // subnormal
        const double v = from_bits(bits);
        if (!std::isfinite(v) || v == 0)
            continue;
        ASSERT_EQ(generate(v, 0, 0, 19), oracle_shortest(v))
            << "seed " << seed << " value " << std::hexfloat << v;
        if (i % 4 == 0) {
            ASSERT_EQ(generate(v, 2, 17), oracle_fixed(v, 17))
                << "seed " << seed << " value " << std::hexfloat << v;
        }
    }
}

// Integer-valued doubles below 2^53 have an exact path of their own in the
// normal routing and in route 8 (behind the shortest front path): it must
// agree with the oracles, with the big integers, and with the rounding
// direction (which it never consults, as it never rounds).
std::vector<double> integer_sample(std::mt19937_64 &rng)
{
    std::vector<double> v;
    for (int i = 1; i <= 20000; ++i)
        v.push_back(i);
    uint64_t ten = 1;
    for (int e = 0; e <= 15; ++e, ten *= 10) {
        for (uint64_t m : {uint64_t(1), uint64_t(9), uint64_t(12), uint64_t(99), uint64_t(4503)}) {
            if (m * ten < (uint64_t(1) << 53)) {
                v.push_back(static_cast<double>(m * ten));
                v.push_back(static_cast<double>(m * ten - 1));
                v.push_back(static_cast<double>(m * ten + 1));
            }
        }
    }
    for (int d = 1; d <= 64; ++d)
        v.push_back(static_cast<double>((uint64_t(1) << 53) - d));
    for (int i = 0; i < 60000; ++i) {
        const int width = 1 + static_cast<int>(rng() % 53);
        const uint64_t n = (rng() & ((uint64_t(1) << width) - 1)) | (uint64_t(1) << (width - 1));
        v.push_back(static_cast<double>(n));
    }
    for (size_t i = 0, n = v.size(); i < n; i += 7)
        v.push_back(-v[i]);
    return v;
}

TEST(Digits, IntegersMatchTheOraclesAndTheBigIntegers)
{
    const unsigned seed = 53;
    std::mt19937_64 rng(seed);
    const std::vector<double> values = integer_sample(rng);
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        const digits shortest = generate(v, 0, 0, 19);
        ASSERT_EQ(shortest, oracle_shortest(v)) << "value " << v;
        {
            force_path behind_the_front_path(digit_route::no_front_path);
            ASSERT_EQ(generate(v, 0, 0, 19), shortest) << "value " << v;
        }
        const digits fixed17 = generate(v, 2, 17);
        ASSERT_EQ(fixed17, oracle_fixed(v, 17)) << "value " << v;
        // Exactly as many digits as the integer has, and one fewer (which
        // needs rounding, so the other paths decide it).
        const int length = shortest.point;
        const digits exact = generate(v, 2, length);
        ASSERT_EQ(exact.text, shortest.text) << "value " << v;
        if (i % 8 == 0) {
            force_path force(digit_route::big_integers);
            ASSERT_EQ(generate(v, 0, 0, 19), shortest) << "value " << v;
            ASSERT_EQ(generate(v, 2, 17), fixed17) << "value " << v;
        }
        if (i % 16 == 0) {
            for (int direction : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
                rounding mode(direction);
                ASSERT_EQ(generate(v, 2, 17), fixed17)
                    << "value " << v << " direction " << direction;
                ASSERT_EQ(generate(v, 2, length), exact)
                    << "value " << v << " direction " << direction;
                ASSERT_EQ(generate(v, 0, 0, 19), shortest) << "value " << v;
            }
            if (length > 1) {
                ASSERT_EQ(generate(v, 2, length - 1), oracle_fixed(v, length - 1)) << "value " << v;
            }
        }
    }
}

// What the front path hands over still gets its digits, and only routes 0
// and 7 use it: the test routes of the paths behind it see every value.
TEST(Digits, FrontPathHandsOverToTheLoops)
{
    const double narrow = std::ldexp(1.0, -1011);  // lower half gap holds no integer
    {
        force_path force(digit_route::front_path_or_fail);
        EXPECT_FALSE(generate(narrow, 0, 0, 19).ok);
        EXPECT_FALSE(generate(0.1, 0, 0, 18).ok);                  // the room rule still holds
        EXPECT_EQ(generate(0.1, 2, 3, 19), oracle_fixed(0.1, 3));  // mode 2 is not its
    }
    EXPECT_EQ(generate(narrow, 0, 0, 19), oracle_shortest(narrow));
    // 1394089528363410.2 needs the big integers behind the front path:
    // routes 4 and 5 refuse it, so they must not reach the front path, which
    // would decide it.
    EXPECT_TRUE(check_front_path(1394089528363410.2, "big-integer value"));
    for (int path : {4, 5}) {
        force_path force(path);
        EXPECT_FALSE(generate(1394089528363410.2, 0, 0, 19).ok) << "path " << path;
    }
}

// ---- buffer-less form and allocation failure --------------------------

TEST(Digits, NullBufferGivesADigitArea)
{
    struct row {
        double value;
        int mode;
        int count;
    };
    const row rows[] = {{0.1, 0, 0},
                        {1e23, 2, 24},
                        {5e-324, 2, 800},
                        {-0.0, 0, 0},
                        {from_bits(0x7FF0000000000000), 0, 0},
                        {1.0 / 3, 2, 60}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " mode " << r.mode << " count " << r.count);
        const digits expected = generate(r.value, r.mode, r.count, 900);
        int point = 0, sign = 0;
        char *end = nullptr;
        char *s = double_to_digits(r.value, r.mode, r.count, &point, &sign, &end, nullptr, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), expected.text);
        EXPECT_EQ(point, expected.point);
        EXPECT_EQ(sign, expected.sign);
        EXPECT_EQ(end, s + std::strlen(s));
        digit_string_free(s);
    }
}

// Uses up the private pool (with the counting hooks installed), so that every
// block the next call needs beyond the class-0 free list comes from the hooks.
void exhaust_pool()
{
    std::vector<big_int *> held;
    for (;;) {
        const size_t before = counting_hooks::state.attempts;
        big_int *block = big_alloc(0);
        ASSERT_NE(block, nullptr);
        held.push_back(block);
        if (counting_hooks::state.attempts != before)
            break;  // the pool could not serve even the smallest class
    }
    for (big_int *block : held)
        big_free(block);
}

// Fails the N-th hook allocation, N = 1, 2, ... until the call succeeds:
// every failure is a null result and leaves no block behind.
void walk_allocation_failures(double value, int mode, int count, char *buffer, size_t size)
{
    const digits expected = generate(value, mode, count, 900);
    ASSERT_TRUE(expected.ok);
    size_t failed_calls = 0;
    for (size_t n = 1;; ++n) {
        ASSERT_LT(n, 10000u) << "never succeeded";
        number_format_release_caches();  // start with an empty pool and cache
        counting_hooks::scope hooks;
        exhaust_pool();
        counting_hooks::fail_nth_from_now(n);
        int point = 0, sign = 0;
        char *end = nullptr;
        char *s = double_to_digits(value, mode, count, &point, &sign, &end, buffer, size);
        const bool hook_failed = counting_hooks::state.failures > 0;
        if (s) {
            EXPECT_EQ(std::string(s), expected.text);
            EXPECT_EQ(point, expected.point);
            if (!buffer)
                digit_string_free(s);
        }
        number_format_release_caches();
        EXPECT_EQ(counting_hooks::state.live, 0) << "after failing allocation " << n;
        if (s) {
            EXPECT_FALSE(hook_failed) << "a failed allocation went unnoticed";
            break;
        }
        EXPECT_TRUE(hook_failed) << "null without a failed allocation";
        ++failed_calls;
    }
    EXPECT_GT(failed_calls, 0u) << "the hooks were never reached";
}

// Every power of two under every routing, shortest and with counts that end
// in each loop, with the pool used up first so that every block the big
// integers take is a hook block: after the caches are given back nothing may
// be live.  Powers of two are where the big-integer path keeps a separate
// lower bound, whose release a plain sweep would never miss.
TEST(Digits, PowersOfTwoLeakNothingOnAnyRoute)
{
    number_format_release_caches();
    {
        counting_hooks::scope hooks;
        exhaust_pool();
        const size_t before = counting_hooks::state.allocations;
        for (int path = 0; path <= 6; ++path) {
            force_path force(path);
            for (int e = -1074; e <= 1023; ++e) {
                const double v = std::ldexp(1.0, e);
                for (int count : {0, 17, 24, 30}) {
                    const digits d = generate(v, count ? 2 : 0, count);
                    if (!d.ok) {
                        ASSERT_GE(path, 4) << "only the refusing routes give null";
                        continue;
                    }
                    ASSERT_EQ(d, count ? oracle_fixed(v, count) : oracle_shortest(v))
                        << "path " << path << " count " << count << " 2^" << e;
                }
            }
        }
        EXPECT_GT(counting_hooks::state.allocations, before) << "the big integers were not reached";
        number_format_release_caches();
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

TEST(Digits, AllocationFailureInTheBigIntegerPathLeaksNothing)
{
    char buffer[900];
    force_path force(digit_route::big_integers);
    walk_allocation_failures(from_bits(1), 0, 0, buffer, sizeof buffer);
    walk_allocation_failures(from_bits(0x7FEFFFFFFFFFFFFF), 0, 0, buffer, sizeof buffer);
    walk_allocation_failures(from_bits(0x000FFFFFFFFFFFFF), 2, 800, buffer, sizeof buffer);
    walk_allocation_failures(1e-300, 2, 600, nullptr, 0);
    walk_allocation_failures(1e300, 0, 0, nullptr, 0);
    walk_allocation_failures(from_bits(0x0010000000000000), 0, 0, buffer, sizeof buffer);
}

}  // namespace
