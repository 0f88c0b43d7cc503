// The shortest text that format_real takes straight from the front path,
// against the text the general layout gives for the same value (route 8:
// the loops' digits, laid out by format_real itself), byte for byte, and
// against strtod and std::to_chars.
#include <gtest/gtest.h>

#include <charconv>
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

// format_real's text on one route, with the bytes after the NUL checked
// for nothing written past the room a 40-byte buffer gives.
std::string text_on_route(double v, int route, int *length)
{
    force_path force(route);
    char buffer[real_text_size + 8];
    std::memset(buffer, '#', sizeof buffer);
    *length = format_real(buffer, real_text_size, 0, v);
    for (size_t i = real_text_size; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '#') << "wrote past the buffer for " << std::hexfloat << v;
    return *length < 0 ? std::string("(failed)") : std::string(buffer);
}

// Both routes give the same text; it reads back as v and holds
// to_chars's shortest digits.  Returns whether the front path decided.
bool check(double v)
{
    int fast_length = 0, general_length = 0;
    const std::string fast = text_on_route(v, 0, &fast_length);
    const std::string general = text_on_route(v, 8, &general_length);
    EXPECT_EQ(fast, general) << std::hexfloat << v;
    EXPECT_EQ(fast_length, general_length) << std::hexfloat << v;
    EXPECT_EQ(static_cast<size_t>(fast_length), fast.size()) << std::hexfloat << v;
    EXPECT_EQ(std::strtod(fast.c_str(), nullptr), v) << fast;
    char reference[64];
    const auto r = std::to_chars(reference, reference + sizeof reference - 1, v,
                                 std::chars_format::scientific);
    *r.ptr = '\0';
    std::string ref_digits, own_digits;
    for (const char *p = reference; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            ref_digits += *p;
    for (const char *p = fast.c_str(); *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            own_digits += *p;
    // Leading zeros of "0.000ddd" and trailing ones of "ddd00.0" aside.
    auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of('0'));
        s.erase(s.find_last_not_of('0') + 1);
        return s;
    };
    EXPECT_EQ(trim(own_digits), trim(ref_digits)) << fast << " vs " << reference;
    int point = 0, sign = 0;
    char *end = nullptr;
    char digits[24];
    force_path front_only(digit_route::front_path_or_fail);
    return double_to_digits(v, 0, 0, &point, &sign, &end, digits, sizeof digits) != nullptr;
}

TEST(ShortestText, MatchesTheGeneralLayoutMillion)
{
    const unsigned seed = 77;
    std::mt19937_64 rng(seed);
    long decided = 0, total = 0;
    for (int i = 0; i < 1000000; ++i) {
        double v;
        switch (i % 6) {
        case 0: v = from_bits(rng()); break;
        case 1:  // magnitudes around the fixed-notation range, where the layout changes
            v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 100);
            break;
        case 2:  // short decimals and integers
            v = static_cast<double>(rng() % 100000000) /
                std::pow(10.0, static_cast<int>(rng() % 12));
            break;
        case 3:  // integers with trailing zeros, up to 2^53 and beyond
            v = static_cast<double>(rng() % 100000) * std::pow(10.0, static_cast<int>(rng() % 20));
            break;
        case 4:  // subnormals
            v = from_bits(rng() & 0x800FFFFFFFFFFFFFull);
            break;
        default:  // coordinates
            v = std::round((static_cast<double>(rng() % 36000000000ull) / 1e8 - 180.0) * 1e6) / 1e6;
            break;
        }
        if (rng() & 1)
            v = -v;
        if (!std::isfinite(v) || v == 0)
            continue;
        ++total;
        decided += check(v);
        if (testing::Test::HasFailure())
            FAIL() << "seed " << seed << " value " << std::hexfloat << v;
    }
    EXPECT_GE(decided, total - total / 10000);
}

// Every decimal point position from 10^-8 to 10^20 with 1 to 17 digits, at
// the boundaries of fixed and exponential notation and of the integral form.
TEST(ShortestText, EveryPointPositionAndLength)
{
    for (int digits = 1; digits <= 17; ++digits) {
        for (int e = -8; e <= 20; ++e) {
            char text[48];
            std::snprintf(text, sizeof text, "%.*se%d", digits, "12345678912345678",
                          e - digits + 1);
            const double v = std::strtod(text, nullptr);
            for (double w : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
                check(w);
                if (testing::Test::HasFailure())
                    FAIL() << text;
            }
        }
    }
    for (double v : {1.0, 1e16, 1e15, 9007199254740992.0, 1e17, 0.0001, 0.001, 1e-5, 123e-7, 5e-324,
                     1.7976931348623157e308, 1e23, 1e22, 2.2250738585072014e-308})
        check(v);
}

// Where the front path hands over, format_real still gives the text, and a
// refusal on the front-path-only route leaves the buffer untouched.
TEST(ShortestText, HandOverLeavesTheBufferToTheGeneralPath)
{
    const double narrow = std::ldexp(1.0, -1011);  // its lower gap holds no integer
    EXPECT_FALSE(check(narrow));
    EXPECT_EQ(format_shortest(nullptr, narrow), -1);  // decided before writing
    char buffer[real_text_size];
    std::memset(buffer, '#', sizeof buffer);
    {
        force_path force(digit_route::front_path_or_fail);
        EXPECT_EQ(format_real(buffer, sizeof buffer, 0, narrow), -1);
    }
    for (char c : buffer)
        EXPECT_EQ(c, '#');
    for (double v : {0.0, -0.0}) {
        EXPECT_EQ(format_shortest(buffer, v), -1);
        const char *want = std::signbit(v) ? "-0.0" : "0.0";
        EXPECT_EQ(format_real(buffer, sizeof buffer, 0, v), static_cast<int>(std::strlen(want)));
        EXPECT_STREQ(buffer, want);
    }
}

}  // namespace
