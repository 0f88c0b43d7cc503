// The real reader's common case against glibc's strtod, bit for bit: every
// text it decides must read as strtod reads it, and it must decide the
// ordinary texts (up to 19 digits, normal results away from ties) itself,
// or the fast path would be dead code that no comparison could notice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "double_bits.h"
#include "number/number_format.h"

using namespace orderly::internal;

namespace {

enum class outcome { decided, declined };

// Splits a well-formed number text as the grammar does and runs the common
// case on it; a decided value must be strtod's, and a declined call must
// leave the value alone.
outcome check(const std::string &text)
{
    const char *s = text.c_str();
    const char *e = s + text.size();
    size_t int_offset = s[0] == '-' ? 1 : 0;
    size_t i = int_offset;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        i++;
    const size_t int_digits = i - int_offset;
    size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        const size_t f = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            i++;
        frac_digits = i - f;
    }
    // The text sits at the start of its own block, as a number at the start
    // of the reader's window does, so that ASan sees any byte read before it.
    char *copy = static_cast<char *>(std::malloc(text.size()));
    std::memcpy(copy, s, text.size());
    // A normal double: the x87 unit would quiet a signalling NaN on the way.
    const uint64_t untouched = 0x1234567890ABCDEFu;
    double value = from_bits(untouched);
    const bool decided =
        read_real_common(copy, copy + text.size(), int_offset, int_digits, frac_digits, value);
    std::free(copy);
    const double expected = std::strtod(s, nullptr);
    if (!decided) {
        EXPECT_EQ(to_bits(value), untouched) << text;
        return outcome::declined;
    }
    EXPECT_EQ(to_bits(value), to_bits(expected)) << text;
    (void)e;
    return outcome::decided;
}

// Values whose texts of up to 19 digits the common case must decide: the
// power of ten it needs is in its table (down to 10^-292, 10^-310 at worst
// for 19 digits), and the double is far from overflow.
bool ordinary(double v)
{
    const double a = std::fabs(v);
    return a >= 1e-270 && a <= 1e300;
}

std::string digits_of(std::mt19937_64 &rng, int n)
{
    std::string d;
    for (int i = 0; i < n; i++)
        d += static_cast<char>('0' + rng() % 10);
    if (n > 0 && d[0] == '0')
        d[0] = static_cast<char>('1' + rng() % 9);
    return d;
}

TEST(RealReader, FixedCasesAgreeWithStrtod)
{
    struct row {
        const char *text;
        outcome want;
    };
    const row rows[] = {
        // short texts: the digit runs lie within eight bytes of the start
        {"0.0", outcome::decided},
        {"-0.0", outcome::decided},
        {"0e5", outcome::decided},
        {"-0E-7", outcome::decided},
        {"1.5", outcome::decided},
        {"0.1", outcome::decided},
        {"-12.34", outcome::decided},
        {"1e0", outcome::decided},
        {"1E+2", outcome::decided},
        {"9.5e-1", outcome::decided},
        {"123456.7", outcome::decided},
        {"-65.613616999999977", outcome::decided},
        {"43.420273000000009", outcome::decided},
        {"0.30000000000000004", outcome::decided},
        {"1.7976931348623157e308", outcome::decided},      // the largest double
        {"2.2250738585072014e-308", outcome::declined},    // 10^-324: beyond the table
        {"1234567890123456789.0e-19", outcome::declined},  // 20 digits
        {"0.000001234567890123456789", outcome::decided},  // 19 after the zeros
        {"0.0000012345678901234567891", outcome::declined},
        {"10.000001234567890123456789", outcome::declined},
        {"0.00000000000000000000", outcome::decided},
        {"1.7976931348623159e308", outcome::declined},  // beyond the largest: overflow
        {"1e309", outcome::declined},
        {"2.2250738585072011e-308", outcome::declined},  // subnormal
        {"4.9e-324", outcome::declined},
        {"1e-400", outcome::declined},
        {"1e00001", outcome::declined},  // five exponent digits
        {"1e0001", outcome::decided},
        // ties between neighbouring doubles, which only strtod's exact
        // reading may decide: 2^53 + 1 and 2^54 + 2 lie halfway
        {"9007199254740993.0", outcome::declined},
        {"18014398509481986e0", outcome::declined},
        {"9007199254740993e-1", outcome::decided},  // not a tie at all
        {"9007199254740995.0", outcome::declined},
        {"900719925474099.3e1", outcome::declined},
    };
    for (const row &r : rows)
        EXPECT_EQ(check(r.text), r.want) << r.text;
}

// Every double written the ways programs write them: shortest, 15 and 17
// significant digits, and fixed forms.
TEST(RealReader, RandomDoublesReadBack)
{
    std::mt19937_64 rng(20261225);
    long decided = 0, ordinary_texts = 0;
    char text[64];
    for (int i = 0; i < 300000; i++) {
        double v;
        do
            v = from_bits(rng());
        while (!std::isfinite(v));
        const char *forms[] = {"%.17g", "%.15g", "%.16e", "%.3e"};
        for (const char *form : forms) {
            std::snprintf(text, sizeof text, form, v);
            const outcome o = check(text);
            if (ordinary(v)) {
                ordinary_texts++;
                decided += o == outcome::decided;
            }
        }
    }
    EXPECT_GT(ordinary_texts, 1000000);
    EXPECT_GT(decided, ordinary_texts * 999 / 1000);
}

// Digit strings of every length up to 19 with the point anywhere and
// exponents across the whole range, including the edges of the table and of
// the normal doubles.
TEST(RealReader, RandomDigitStrings)
{
    std::mt19937_64 rng(7);
    long decided = 0, normal = 0;
    for (int i = 0; i < 400000; i++) {
        const int n = 1 + static_cast<int>(rng() % 19);
        std::string d = digits_of(rng, n);
        const int point = static_cast<int>(rng() % (n + 1));
        std::string text = rng() % 2 ? "-" : "";
        if (point == 0)
            text += "0." + d;
        else if (point == n)
            text += d;
        else
            text += d.substr(0, point) + "." + d.substr(point);
        const int exponent = static_cast<int>(rng() % 700) - 350;
        if (exponent != 0 || point == n)
            text += (rng() % 2 ? "e" : "E") + std::to_string(exponent);
        const outcome o = check(text);
        const double v = std::strtod(text.c_str(), nullptr);
        if (ordinary(v) && n + (point == 0 ? 1 : 0) <= 19) {
            normal++;
            decided += o == outcome::decided;
        }
    }
    EXPECT_GT(normal, 50000);
    EXPECT_GT(decided, normal * 999 / 1000);
}

// Texts next to ties: the odd integers between doubles of [2^53, 2^64), which
// lie exactly halfway, and one unit of the last digit on either side, which
// do not; and the same values scaled by powers of ten, where the table's
// entries are truncated.
TEST(RealReader, NearTies)
{
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; i++) {
        const int bits = 54 + static_cast<int>(rng() % 10);  // 2^53 .. 2^63
        const uint64_t base =
            (uint64_t{1} << (bits - 1)) | (rng() & ((uint64_t{1} << (bits - 1)) - 1));
        const uint64_t gap = uint64_t{1} << (bits - 53);
        const uint64_t tie = (base & ~(gap - 1)) + gap / 2;
        for (uint64_t m : {tie - 1, tie, tie + 1}) {
            const std::string d = std::to_string(m);
            check(d + ".0");
            check(d + "e0");
            // m * 10^-k written with k digits after the point
            const size_t k = 1 + rng() % (d.size() - 1);
            check(d.substr(0, d.size() - k) + "." + d.substr(d.size() - k));
            check(d + "e-" + std::to_string(1 + rng() % 300));
            check(d + "e" + std::to_string(1 + rng() % 280));
        }
    }
}

}  // namespace
