// The text of reals: the worked layout table, and random sweeps against a
// layout model fed with std::to_chars / glibc digits, read back with strtod.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "double_bits.h"
#include "number/number_format.h"
#include "oracles.h"

using namespace orderly::internal;

namespace {

// One call of format_real and what it must give. The result is the length of the text without its
// terminator, or -1 when the call fails.
struct text_row {
    double value;
    int precision;
    const char *text;  // null: the call fails
    int result;
};

TEST(RealText, WorkedExamples)
{
    // Precision 0 asks for the shortest digits that read back, 1 to 31 for that many significant
    // digits with trailing zeros dropped, so 1.0 at 25 digits is still "1.0". Rounding can move
    // the point: 9.99 at one digit becomes the digit 1 with two places before the point, hence
    // "10.0", and 123456.789 at three digits is padded to "123000.0".
    const text_row rows[] = {
        {1.0, 0, "1.0", 3},
        {0.5, 0, "0.5", 3},
        {100.0, 0, "100.0", 5},
        {12.0, 0, "12.0", 4},
        {-2.25, 0, "-2.25", 5},
        {123456.789, 0, "123456.789", 10},
        {0.0, 0, "0.0", 3},
        {-0.0, 0, "-0.0", 4},
        {0.001, 0, "0.001", 5},
        {0.0001, 0, "0.0001", 6},
        {0.00001, 0, "1e-5", 4},
        {0.00009999, 0, "9.999e-5", 8},
        {1.5e-7, 0, "1.5e-7", 6},
        {1e15, 0, "1000000000000000.0", 18},
        {9999999999999998.0, 0, "9999999999999998.0", 18},
        {1e16, 0, "1e16", 4},
        {2.5e16, 0, "2.5e16", 6},
        {1e17, 0, "1e17", 4},
        {-1.5e300, 0, "-1.5e300", 8},
        {5e-324, 0, "5e-324", 6},
        {1.7976931348623157e308, 0, "1.7976931348623157e308", 22},
        {1.0 / 3.0, 0, "0.3333333333333333", 18},
        {1.0 / 3.0, 3, "0.333", 5},
        {123456.789, 3, "123000.0", 8},
        {-1234.5678, 3, "-1230.0", 7},
        {0.00012345, 3, "0.000123", 8},
        {9.99, 1, "10.0", 4},
        {0.1, 17, "0.10000000000000001", 19},
        {1.0 / 3.0, 22, nullptr, -1},              // room 26
        {1.2345678901234567e-5, 18, nullptr, -1},  // room 26
        {0.0, 25, "0.0", 3},
        {1.0, 25, "1.0", 3},
        {0.5, 31, "0.5", 3},
        {-7e-300, 25, nullptr, -1},     // 25 digits: room 33
        {123456.789, 31, nullptr, -1},  // room 34
        {123456.789, 21, "123456.789000000004307", 22},
        // Around the edges of the fixed form.
        {-1.7976931348623157e308, 0, "-1.7976931348623157e308", 23},
        {-2.2250738585072014e-308, 0, "-2.2250738585072014e-308", 24},
        {9.9999999999999e-5, 0, "9.9999999999999e-5", 18},
        {0.00012, 0, "0.00012", 7},
        {123.0, 0, "123.0", 5},
        {1234567890123456.7, 0, "1234567890123456.8", 18},
        {-1e-7, 0, "-1e-7", 5},
        {1e100, 0, "1e100", 5},
    };
    for (const text_row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.value << " precision " << row.precision);
        // 25 bytes is just enough for the longest shortest text: "-2.2250738585072014e-308" has 24
        // characters and a terminator. The rows marked with a room of 26 miss it by one byte.
        char buffer[25];
        std::memset(buffer, '#', sizeof buffer);
        const int n = format_real(buffer, sizeof buffer, row.precision, row.value);
        EXPECT_EQ(n, row.result);
        if (row.text) {
            EXPECT_STREQ(buffer, row.text);
        } else {
            for (char c : buffer)
                ASSERT_EQ(c, '#');  // failure writes nothing
        }
    }
}

struct size_row {
    double value;
    size_t size;
    int result;
};

// The call is refused by a bound on the length, not by the length itself, so some buffers that
// could hold the text still fail. 100.0 needs 6 bytes with its terminator, yet 6 is refused and 7
// accepted, because the bound counts a sign whether or not there is one.
TEST(RealText, RoomIsCheckedBeforeWriting)
{
    // Each accepted size is the exact room of its form. By the model below, 1.0 needs max(1, 2) +
    // 3 = 5, 0.001 needs 1 + 2 + 4 = 7 and 1e16 needs 1 + 8 = 9; where a row has one byte less, it
    // must fail.
    const size_row rows[] = {
        {100.0, 7, 5}, {100.0, 6, -1}, {1.0, 5, 3},   {1.0, 4, -1},  {1.0, 0, -1},
        {-1.0, 5, 4},  {1e16, 9, 4},   {1e16, 8, -1}, {0.001, 7, 5}, {0.001, 6, -1},
    };
    for (const size_row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.value << " size " << row.size);
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(format_real(buffer, row.size, 0, row.value), row.result);
        if (row.result < 0) {
            for (char c : buffer)
                ASSERT_EQ(c, '#');
        } else {
            EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(row.result));
        }
    }
}

TEST(RealText, NonFiniteValuesHaveNoText)
{
    // Both infinities, then a quiet NaN and a negative NaN with a payload bit. Each is tried at
    // precision 0 and 5, since shortest and counted digits are separate requests.
    for (uint64_t bits : {0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull,
                          0xFFF8000000000001ull}) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(format_real(buffer, sizeof buffer, 0, from_bits(bits)), -1);
        EXPECT_EQ(format_real(buffer, sizeof buffer, 5, from_bits(bits)), -1);
        for (char c : buffer)
            ASSERT_EQ(c, '#');
    }
}

// ---- the layout model -------------------------------------------------

struct laid_out {
    // The room is filled in even when the text is left empty, so tests can compare a buffer size
    // with it or print it.
    std::string text;  // empty when it does not fit
    int room;
};

// The layout, written independently of the library from digits and point.
laid_out layout(const std::string &digits, int point, bool negative, size_t size)
{
    // The digits d1d2d3... and point stand for 0.d1d2d3... * 10^point: 123456.789 has nine digits
    // and point 6, 0.001 has the digit 1 and point -2.
    const int n = static_cast<int>(digits.size());
    std::string t = negative ? "-" : "";
    laid_out r;
    // Point 16 is the last fixed form for large values: 1e15 has point 16 and is written out, 1e16
    // has point 17 and takes an exponent.
    if (point >= 1 && point <= 16) {
        // With digits on both sides the text is n digits and a point; otherwise it is point digits
        // and ".0", which is point + 2. The sign and the terminator add two more in either case,
        // which gives the larger of n and point + 1, plus 3.
        r.room = std::max(n, point + 1) + 3;
        if (point < n)
            t += digits.substr(0, point) + "." + digits.substr(point);
        else
            t += digits + std::string(point - n, '0') + ".0";
    } else if (point >= -3 && point <= 0) {
        // "0." takes two bytes, the leading zeros -point, the digits n, and sign and terminator
        // two. Point -3 is the lowest here, so 0.0001 is fixed while 1e-5, with point -4, is not.
        r.room = n - point + 4;
        t += "0." + std::string(-point, '0') + digits;
    } else {
        // Eight bytes beyond the digits cover the sign, the point, an exponent as long as "e-308"
        // and the terminator. The bound ignores that a single digit has no point and that many
        // exponents are shorter.
        r.room = std::max(n, 1) + 8;
        t += digits.substr(0, 1);
        if (n > 1)
            t += "." + digits.substr(1);
        // One digit stands before the point, so the exponent is point - 1. std::to_string writes a
        // minus but no plus and no padding, which gives "1e-5" and "1e16".
        t += "e" + std::to_string(point - 1);
    }
    // The room decides, not t.size(); comparing the length instead would accept sizes that
    // format_real must refuse.
    if (static_cast<size_t>(r.room) <= size)
        r.text = t;
    return r;
}

// The model's text for v at a precision in a buffer of size bytes: the digits
// of std::to_chars for precision 0, of glibc's "%.*e" for the others.
laid_out model_text(double v, int precision, size_t size)
{
    char reference[64];
    // Both branches take the magnitude only. The sign comes from std::signbit at the end, which
    // also sees the sign of -0.0.
    if (precision == 0) {
        // std::to_chars writes no terminator, so one byte is held back for the one stored below.
        const auto r = std::to_chars(reference, reference + sizeof reference - 1, std::fabs(v),
                                     std::chars_format::scientific);
        *r.ptr = '\0';
    } else {
        // "%.*e" counts the digits after the point, and one more stands before it, so precision -
        // 1 yields precision significant digits.
        std::snprintf(reference, sizeof reference, "%.*e", precision - 1, std::fabs(v));
    }
    std::string digits;
    int point = 0;
    oracle::split_scientific(reference, std::strlen(reference), digits, point);
    // Zero has no leading nonzero digit to place a point by. Point 1 puts it in the fixed form,
    // where the layout gives "0.0" or "-0.0".
    if (v == 0)
        point = 1;
    return layout(digits, point, std::signbit(v), size);
}

// Kind 0 takes raw random bits, which spreads values over the whole exponent range; kind 1
// replaces the exponent field; kind 2 reads back a short decimal. Infinities and NaNs are drawn
// again, so callers receive finite values only.
double random_double(std::mt19937_64 &rng, int kind)
{
    for (;;) {
        uint64_t bits = rng();
        if (kind == 1) {
            // Magnitudes around the fixed form's edges, 1e-6 to 1e19.
            const uint64_t e = 1003 + rng() % 60;
            // The mask keeps the sign and the 52 fraction bits and clears the exponent field,
            // which e then fills.
            bits = (bits & 0x800FFFFFFFFFFFFFull) | (e << 52);
        } else if (kind == 2) {
            char text[40];
            // At most five digits with an exponent from -12 to 17. These values have short texts,
            // which random bits would hardly ever produce, and they include both zeros.
            std::snprintf(text, sizeof text, "%s%llue%d", (rng() & 1) ? "-" : "",
                          static_cast<unsigned long long>(rng() % 100000),
                          static_cast<int>(rng() % 30) - 12);
            const double v = std::strtod(text, nullptr);
            std::memcpy(&bits, &v, sizeof bits);
        }
        const double v = from_bits(bits);
        if (std::isfinite(v))
            return v;
    }
}

TEST(RealText, ShortestTextMatchesTheModelAndReadsBack)
{
    const unsigned seed = 31337;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 200000; ++i) {
        // i % 3 cycles through the three kinds of random_double.
        const double v = random_double(rng, i % 3);
        const laid_out expected = model_text(v, 0, 25);
        ASSERT_FALSE(expected.text.empty()) << "every double fits in 25 bytes";

        char buffer[25];
        const int n = format_real(buffer, sizeof buffer, 0, v);
        // The length is asserted before the text is touched: after a failed call the buffer holds
        // no string, and the lines below would read uninitialised bytes.
        ASSERT_EQ(n, static_cast<int>(expected.text.size()))
            << "seed " << seed << " value " << std::hexfloat << v;
        ASSERT_EQ(std::string(buffer), expected.text)
            << "seed " << seed << " value " << std::hexfloat << v;
        const double back = std::strtod(buffer, nullptr);
        // Comparing bytes rather than values catches a lost sign on zero, since -0.0 == 0.0 is
        // true.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0)
            << "seed " << seed << " text " << buffer << " value " << std::hexfloat << v;

        // A buffer of real_text_size bytes takes the layout that writes the
        // digits in place; it must give the same text and stay inside.
        char wide[real_text_size + 8];
        // The eight bytes past the size given to the call are guards and must still hold '#'
        // afterwards.
        std::memset(wide, '#', sizeof wide);
        ASSERT_EQ(format_real(wide, real_text_size, 0, v), n) << std::hexfloat << v;
        ASSERT_STREQ(wide, buffer);
        for (size_t j = real_text_size; j < sizeof wide; ++j)
            ASSERT_EQ(wide[j], '#');
    }
}

// When the digits cannot be produced (here refused by the test routing, as a
// failed allocation would), the buffer is left as it was, whichever layout
// its size selects.
TEST(RealText, FailedDigitsLeaveTheBufferAsItWas)
{
    force_path refusing(
        digit_route::fast_paths_or_fail);  // null where the big integers would be needed
    // The values must be ones the fast paths cannot settle at precision 0, 24 or 31. One that they
    // can settle would get a text, and the expected -1 would not come.
    for (double v : {1394089528363410.2, -1394089528363410.2, 1e23}) {
        for (size_t size : {size_t{25}, real_text_size, real_text_size + 9}) {
            for (int precision : {0, 24, 31}) {
                char buffer[64];
                std::memset(buffer, '#', sizeof buffer);
                EXPECT_EQ(format_real(buffer, size, precision, v), -1)
                    << v << " size " << size << " precision " << precision;
                for (char c : buffer)
                    ASSERT_EQ(c, '#');
            }
        }
    }
}

TEST(RealText, PrecisionTextMatchesTheModel)
{
    const unsigned seed = 4711;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 100000; ++i) {
        const double v = random_double(rng, i % 3);
        // 1 to 31; 0 is left out because it means the shortest digits.
        const int precision = 1 + static_cast<int>(rng() % 31);
        const laid_out expected = model_text(v, precision, 25);
        char buffer[25];
        std::memset(buffer, '#', sizeof buffer);
        const int n = format_real(buffer, sizeof buffer, precision, v);
        // This branch is common: in the exponent form 18 digits already need 18 + 8 = 26 bytes,
        // one more than the buffer has.
        if (expected.text.empty()) {
            ASSERT_EQ(n, -1) << "seed " << seed << " precision " << precision << " value "
                             << std::hexfloat << v;
            for (char c : buffer)
                ASSERT_EQ(c, '#');
        } else {
            // After a failure the buffer is all '#' without a terminator, so a fixed word stands
            // in for it and the mismatch can be reported without reading past the end.
            ASSERT_EQ(std::string(n >= 0 ? buffer : "(failed)"), expected.text)
                << "seed " << seed << " precision " << precision << " value " << std::hexfloat << v;
            ASSERT_EQ(n, static_cast<int>(expected.text.size()));
        }
    }
}

// The doubles at the edges of the format: subnormal and normal boundaries,
// the largest finite, powers of two and ten with their neighbours, the 2^53
// neighbourhood, and values whose long expansions end in a tie or in zeros.
std::vector<double> edge_doubles()
{
    std::vector<double> v;
    // In order, the first rows hold the two smallest subnormals and the largest one, the smallest
    // normal and its successor, the largest finite double and its predecessor, then the neighbours
    // of 1.0 on either side. 2^53 follows with 2^53 - 1 and 2^53 + 2, where the spacing of doubles
    // changes from 1 to 2.
    for (uint64_t bits : {0x0000000000000001ull, 0x0000000000000002ull, 0x000FFFFFFFFFFFFFull,
                          0x0010000000000000ull, 0x0010000000000001ull, 0x7FEFFFFFFFFFFFFFull,
                          0x7FEFFFFFFFFFFFFEull, 0x3FEFFFFFFFFFFFFFull, 0x3FF0000000000001ull,
                          0x4340000000000000ull, 0x433FFFFFFFFFFFFFull, 0x4340000000000001ull,
                          0x44B52D02C7E14AF6ull, 0x3FB999999999999Aull, 0x409CBFF470000000ull})
        v.push_back(from_bits(bits));
    // Starting at -1074 includes powers of two that are subnormal, where the double has fewer
    // significant bits.
    for (int e = -1074; e <= 1023; e += 7)
        v.push_back(std::ldexp(1.0, e));
    for (int e = -323; e <= 308; e += 3) {
        char text[16];
        std::snprintf(text, sizeof text, "1e%d", e);
        // Reading the text gives the double nearest to the power of ten, where a computed power
        // could carry rounding errors.
        v.push_back(std::strtod(text, nullptr));
    }
    for (double d : {0.5, 2.5, 0.125, 9.5, 1250.0, 1.0 / 3.0, 2.0 / 3.0, 123456.789, 1e15, 1e16,
                     9999999999999998.0, 0.0001, 0.00009999})
        v.push_back(d);
    // The count is taken before the loop because the loop appends to v; testing v.size() instead
    // would never end.
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
        v.push_back(std::nextafter(v[i], 0.0));
        // The successor of the largest finite double is infinity, which the filter below drops.
        // Stepping the smallest subnormal towards zero gives 0.0, which stays.
        v.push_back(std::nextafter(v[i], HUGE_VAL));
    }
    std::vector<double> out;
    for (double d : v) {
        if (std::isfinite(d)) {
            out.push_back(d);
            out.push_back(-d);
        }
    }
    return out;
}

// Every precision from 1 to 31 on edge values and random doubles: with a
// buffer of real_text_size bytes the call always succeeds, with glibc's
// correctly rounded digits laid out by the model; in a 25-byte buffer it
// succeeds exactly when the model's room fits.
TEST(RealText, EveryPrecisionMatchesGlibc)
{
    const unsigned seed = 2718;
    std::mt19937_64 rng(seed);
    std::vector<double> values = edge_doubles();
    for (int i = 0; i < 6000; ++i)
        values.push_back(random_double(rng, i % 3));
    values.push_back(0.0);
    values.push_back(-0.0);
    for (int precision = 1; precision <= 31; ++precision) {
        for (double v : values) {
            const laid_out expected = model_text(v, precision, real_text_size);
            // The model sets a lower limit on real_text_size: 31 digits need 31 + 8 = 39 bytes in
            // the exponent form and at most 31 + 3 + 4 = 38 in the fixed ones.
            ASSERT_FALSE(expected.text.empty()) << "room " << expected.room;
            // One byte more than the call is told of, as a guard against writing past the end.
            char buffer[real_text_size + 1];
            std::memset(buffer, '#', sizeof buffer);
            const int n = format_real(buffer, real_text_size, precision, v);
            ASSERT_EQ(std::string(n >= 0 ? buffer : "(failed)"), expected.text)
                << "seed " << seed << " precision " << precision << " value " << std::hexfloat << v;
            ASSERT_EQ(n, static_cast<int>(expected.text.size()));
            ASSERT_EQ(buffer[real_text_size], '#');

            char small[25];
            std::memset(small, '#', sizeof small);
            const int m = format_real(small, sizeof small, precision, v);
            // The choice follows the room, not the length n, so a text that would just fit in 25
            // bytes must still be refused when its room is 26.
            if (expected.room <= 25) {
                ASSERT_EQ(m, n) << "precision " << precision << " value " << std::hexfloat << v;
                ASSERT_STREQ(small, buffer);
            } else {
                ASSERT_EQ(m, -1) << "precision " << precision << " value " << std::hexfloat << v;
                for (char c : small)
                    ASSERT_EQ(c, '#');
            }
        }
    }
}

// Integers below 2^53 are written without the digit generator when the
// buffer is large: every integer up to 10^5, every power of ten and its
// neighbours, random widths up to 53 bits, both signs, shortest and at every
// precision, against the model and against the generator's route (2: the
// big integers).
TEST(RealText, IntegersMatchTheModelAndTheGenerator)
{
    const unsigned seed = 1953;
    std::mt19937_64 rng(seed);
    std::vector<double> values;
    for (int i = 1; i <= 100000; ++i)
        values.push_back(i);
    // The last power is 10^15, since 10^16 exceeds 2^53. The test inside drops the 0 that ten - 1
    // gives at first, and keeps 9 * 10^15, which is still below 2^53 = 9007199254740992.
    for (uint64_t ten = 1; ten < (uint64_t(1) << 53); ten *= 10) {
        for (uint64_t n : {ten - 1, ten, ten + 1, 2 * ten, 9 * ten})
            if (n > 0 && n < (uint64_t(1) << 53))
                values.push_back(static_cast<double>(n));
    }
    values.push_back(9007199254740991.0);
    values.push_back(9007199254740992.0);  // 2^53 takes the generator
    for (int i = 0; i < 20000; ++i) {
        const int width = 1 + static_cast<int>(rng() % 53);
        // The shift leaves width random bits and the OR sets the top one, so the integer has
        // exactly width bits. At 53 bits or fewer the conversion to double is exact.
        values.push_back(
            static_cast<double>((rng() >> (64 - width)) | (uint64_t(1) << (width - 1))));
    }
    // n is fixed first, because the loop grows the vector it reads.
    for (size_t i = 0, n = values.size(); i < n; i += 3)
        values.push_back(-values[i]);
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // The third precision walks through 1 to 31 along the list. A precision below the number
        // of digits makes the integer path round as well: 12345 at three digits must become
        // "12300.0".
        for (int precision : {0, 17, 1 + static_cast<int>(i % 31)}) {
            const laid_out expected = model_text(v, precision, real_text_size);
            char buffer[real_text_size];
            const int n = format_real(buffer, sizeof buffer, precision, v);
            ASSERT_EQ(std::string(n >= 0 ? buffer : "(failed)"), expected.text)
                << "seed " << seed << " precision " << precision << " value " << v;
            ASSERT_EQ(n, static_cast<int>(expected.text.size()));
            if (i % 16 == 0) {
                char other[real_text_size];
                int m;
                {
                    // force_path puts the former route back when this block ends, so the next
                    // plain call is not sent to the big integers too.
                    force_path force(digit_route::big_integers);
                    m = format_real(other, sizeof other, precision, v);
                }
                ASSERT_EQ(m, n) << "precision " << precision << " value " << v;
                ASSERT_STREQ(other, buffer);
            }
        }
    }
}

TEST(RealText, PrecisionOutsideTheRangeIsRefused)
{
    // -1 and 32 lie just outside the accepted 0 to 31. The text "0.5" would fit with ease, so only
    // the precision can cause the refusal.
    for (int precision : {-1, 32, 1000}) {
        char buffer[real_text_size];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(format_real(buffer, sizeof buffer, precision, 0.5), -1) << precision;
        for (char c : buffer)
            ASSERT_EQ(c, '#');
    }
}

// Every size from 0 up: the call succeeds exactly from the model's room on.
TEST(RealText, EverySizeAroundTheRoom)
{
    const unsigned seed = 8;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 3000; ++i) {
        const double v = random_double(rng, i % 3);
        char big[25];
        const int length = format_real(big, sizeof big, 0, v);
        ASSERT_GT(length, 0);
        const int room = model_text(v, 0, 25).room;
        // No shortest text needs more room than 17 + 8 = 25, so the sizes run from far too small
        // to one past the largest room.
        for (size_t size = 0; size <= 26; ++size) {
            // 27 bytes keep buffer[size] inside the array even at size 26.
            char buffer[27];
            std::memset(buffer, '#', sizeof buffer);
            const int n = format_real(buffer, size, 0, v);
            // Sizes just under the room may be large enough for the text itself, as 4 bytes are
            // for "1.0" with its room of 5, and must fail all the same.
            if (size < static_cast<size_t>(room)) {
                ASSERT_EQ(n, -1) << "seed " << seed << " size " << size << " value " << big;
                for (char c : buffer)
                    ASSERT_EQ(c, '#');
            } else {
                ASSERT_EQ(n, length) << "seed " << seed << " size " << size << " value " << big;
                ASSERT_STREQ(buffer, big);
                ASSERT_EQ(buffer[size], '#');  // nothing past the size
            }
        }
    }
}

}  // namespace
