// Conversions between JSON values and C++ types, both ways: the range edges
// of every integer type, reals that hold integers, NaN refused, strings with
// NULs and non-ASCII, the standard containers empty and full, types of one's
// own through ADL and through ORDERLY_STRUCT, and the JSON Pointer of a
// failure.  Every test runs under the counting hooks and must leave no block.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "orderly.hpp"

// A type of one's own with hand-written hooks: a point written as "x,y".
namespace geo {
struct point {
    int x = 0;
    int y = 0;
    // Equality is needed by both_ways, which compares a converted point with its source, and by
    // the comparison of the corners array in config.
    bool operator==(const point &o) const { return x == o.x && y == o.y; }
};
// This overload is found through its argument's namespace, so it has to stay in geo beside point.
// A vector of points or a struct with a point member then reaches it as well.
inline orderly::value to_json(const point &p)
{
    return orderly::string(std::to_string(p.x) + "," + std::to_string(p.y));
}
// The return value tells the library whether the conversion worked; on false it reports its own
// general text, as from_json has no way to give a reason.
inline bool from_json(orderly::ref in, point &p)
{
    std::string_view text = in.as_string();
    // For "3,-4" the comma is at index 1, so x comes from "3" and y from "-4". A text such as "12"
    // or "1;1" has no comma and is refused before either field is written.
    size_t comma = text.find(',');
    if (!in.is_string() || comma == std::string_view::npos)
        return false;
    p.x = std::stoi(std::string(text.substr(0, comma)));
    p.y = std::stoi(std::string(text.substr(comma + 1)));
    return true;
}
}  // namespace geo

namespace {

using counting_hooks::state;
using namespace std::string_view_literals;

struct server {
    std::string host;
    uint16_t port = 0;
    // An optional member may be null or missing in JSON, and both read as empty. The other two
    // members must be present.
    std::optional<std::string> comment;
    bool operator==(const server &o) const
    {
        return host == o.host && port == o.port && comment == o.comment;
    }
};
// The names listed become the member names in JSON, written in this order and read back in the
// same order. A field left out here would be neither written nor read.
ORDERLY_STRUCT(server, host, port, comment)

struct config {
    std::string name;
    std::vector<server> servers;
    std::map<std::string, double> limits;
    std::array<geo::point, 2> corners;
    // A tuple becomes an array of mixed kinds, and int8_t gives it a narrow range: 127 is accepted
    // as the second flag and 128 is not.
    std::tuple<bool, int8_t> flags;
    bool operator==(const config &o) const
    {
        return name == o.name && servers == o.servers && limits == o.limits &&
               corners == o.corners && flags == o.flags;
    }
};
// The order matters for failures too: members are read as listed, so the first bad one in this
// list is the one reported. The types used inside, server and geo::point, need their conversions
// declared by this point.
ORDERLY_STRUCT(config, name, servers, limits, corners, flags)

// The widest struct the macro takes.
struct wide {
    // The names are numbered with two digits so that the test can rebuild each of them from a
    // counter and spot two fields that changed places.
    int f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16;
    int f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32;
};
ORDERLY_STRUCT(wide, f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16,
               f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32)

// x -> value -> text is `text`, and text -> value -> T gives x back.
template <class T>
void both_ways(const T &x, std::string_view text)
{
    orderly::value v = orderly::to_value(x);
    // A fatal assertion leaves just this helper, not the test that called it. It keeps the lines
    // below from working on an empty value.
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v.dump(orderly::format::any | orderly::format::compact), std::string(text));
    orderly::value parsed = orderly::parse(text);
    ASSERT_TRUE(parsed) << text;
    // The conversion back starts from the parsed text and not from v, so a fault in writing cannot
    // be hidden by reading the same value again.
    std::optional<T> back = parsed.get<T>();
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(*back == x) << text;
}

// text -> T fails, saying it expected `expected` at `pointer`.
template <class T>
void refused(std::string_view text, std::string_view pointer, std::string_view expected)
{
    orderly::value parsed = orderly::parse(text);
    ASSERT_TRUE(parsed) << text;
    orderly::conversion_error error;
    // The parse has to succeed first, so that what fails here is the conversion and the details in
    // error belong to it.
    EXPECT_FALSE(parsed.get<T>(error).has_value()) << text;
    EXPECT_EQ(error.pointer(), pointer) << text;
    EXPECT_EQ(error.expected(), expected) << text;
    // The form without an error object must refuse the same input; asking for details may not
    // change the outcome.
    EXPECT_FALSE(parsed.get<T>().has_value()) << text;
}

// The list names fixed-width and built-in types side by side. Several are the same type on a given
// platform, which is harmless: the suite simply runs for it again.
template <class T>
class IntegerConversion : public testing::Test {};
using integer_types =
    testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, char,
                   signed char, unsigned char, short, unsigned short, long, unsigned long,
                   long long, unsigned long long, wchar_t, char16_t, char32_t>;
// Names like s8_0, u64_7: signedness, width and place in the list.
struct integer_names {
    // The index makes the name unique where sign and width repeat: int8_t in place 0 gives s8_0,
    // while signed char further down differs from it in the last number.
    template <class T>
    static std::string GetName(int i)
    {
        return (std::is_signed_v<T> ? "s" : "u") + std::to_string(sizeof(T) * 8) + "_" +
               std::to_string(i);
    }
};
TYPED_TEST_SUITE(IntegerConversion, integer_types, integer_names);

TYPED_TEST(IntegerConversion, RangeEdgesBothWays)
{
    using T = TypeParam;
    using limits = std::numeric_limits<T>;
    // The hooks are declared outside the inner braces, so all values made inside are destroyed
    // before the last line counts the live blocks.
    counting_hooks::scope hooks;
    {
        // All arithmetic on the edges is done in int64_t, where one past the end of a narrower
        // type still fits. For unsigned types the low end is 0.
        const int64_t lo = static_cast<int64_t>(limits::min());
        // The largest value an int64 holds, for uint64's sake.
        const bool wide_unsigned = !limits::is_signed && sizeof(T) >= sizeof(int64_t);
        const int64_t hi = wide_unsigned ? INT64_MAX : static_cast<int64_t>(limits::max());
        // For int8_t these are -128, -127, 0, 1, 126 and 127: both ends, their inner neighbours,
        // and the values around zero.
        for (int64_t x : {lo, lo + 1, int64_t{0}, int64_t{1}, hi - 1, hi}) {
            SCOPED_TRACE(x);
            // The expected text is printed from the int64_t, so the character types too must be
            // written as numbers and not as characters.
            both_ways(static_cast<T>(x), std::to_string(x));
            // A real that holds the integer exactly converts too, where a
            // double holds it.
            if (std::abs(static_cast<double>(x)) < 9007199254740992.0) {
                // Below 2^53 every integer has an exact double, so the real must give back the
                // same integer. Larger ones could be rounded first and are left to the
                // power-of-two checks below.
                orderly::value real = orderly::real(static_cast<double>(x));
                EXPECT_EQ(real.get<T>(), std::optional<T>(static_cast<T>(x)));
            }
        }
        // One past each end is refused, as integer and as real.
        if (lo > INT64_MIN) {
            // The guard above keeps lo - 1 from overflowing for the 64-bit signed types, whose low
            // end is already the lowest int64_t. For int8_t the value tried is -129.
            EXPECT_FALSE(orderly::integer(lo - 1).get<T>());
            EXPECT_FALSE(orderly::real(static_cast<double>(lo) - 1).get<T>());
        }
        if (hi < INT64_MAX) {
            EXPECT_FALSE(orderly::integer(hi + 1).get<T>());
            EXPECT_FALSE(orderly::real(static_cast<double>(hi) + 1).get<T>());
        }
        // Past 2^53 the reals step by more than 1: the bounds are powers of two.
        const double top = std::ldexp(1.0, limits::digits);
        // digits counts the value bits, so top is one more than the largest value: 2^7 = 128 for
        // int8_t and 2^8 = 256 for uint8_t. It is exact as a double even for 64 bits, where the
        // largest value itself is not.
        EXPECT_FALSE(orderly::real(top).get<T>());
        EXPECT_EQ(orderly::real(top / 2).get<T>(), std::optional<T>(static_cast<T>(top / 2)));
        if (limits::is_signed) {
            // The signed range reaches one further down than up, so -top is the lowest value, -128
            // for int8_t, and must be accepted, while -256 must not.
            EXPECT_EQ(orderly::real(-top).get<T>(), std::optional<T>(limits::min()));
            EXPECT_FALSE(orderly::real(-top * 2).get<T>());
        } else {
            EXPECT_FALSE(orderly::real(-1.0).get<T>());
            EXPECT_FALSE(orderly::integer(-1).get<T>());
        }
        // The sign of a zero is dropped, as the integer types have no negative zero. This holds
        // for the unsigned types too, although they refuse -1.0.
        EXPECT_EQ(orderly::real(-0.0).get<T>(), std::optional<T>(T(0)));
        // A fraction, a string, a boolean or nothing is not an integer.
        EXPECT_FALSE(orderly::real(1.5).get<T>());
        EXPECT_FALSE(orderly::real(-0.5).get<T>());
        EXPECT_FALSE(orderly::string("1").get<T>());
        EXPECT_FALSE(orderly::boolean(true).get<T>());
        EXPECT_FALSE(orderly::ref().get<T>());
        // value_or turns the failed conversion into the fallback. The text "1" is not parsed as a
        // number, so the answer is 7.
        EXPECT_EQ(orderly::string("1").value_or(T(7)), T(7));
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, SixtyFourBitEdges)
{
    counting_hooks::scope hooks;
    {
        EXPECT_EQ(orderly::real(9223372036854775808.0).get<uint64_t>(), 9223372036854775808u);
        // This is 2^64 - 2048, the largest double below 2^64. The next one up is 2^64 itself,
        // refused on the line after, so the bound must be tested with "less than" against the
        // power of two.
        EXPECT_EQ(orderly::real(18446744073709549568.0).get<uint64_t>(), 18446744073709549568u);
        EXPECT_FALSE(orderly::real(18446744073709551616.0).get<uint64_t>());
        EXPECT_FALSE(orderly::real(9223372036854775808.0).get<int64_t>());
        // -2^63 has an exact double and is the lowest int64_t, so it passes, whereas +2^63 is one
        // too many.
        EXPECT_EQ(orderly::real(-9223372036854775808.0).get<int64_t>(), INT64_MIN);
        EXPECT_EQ(orderly::integer(INT64_MAX).get<uint64_t>(), uint64_t{INT64_MAX});
        EXPECT_EQ(orderly::integer(INT64_MIN).get<int64_t>(), INT64_MIN);
        refused<uint64_t>("-1", "", "an unsigned 64-bit integer");
        refused<int8_t>("128", "", "a signed 8-bit integer");
        // The whole document is an array, so the failure is at the top and the pointer is empty.
        // With a vector as the target the array is accepted and the second element, at index 1, is
        // to blame.
        refused<uint16_t>("[65535]", "", "an unsigned 16-bit integer");
        refused<std::vector<uint16_t>>("[65535, 65536]", "/1", "an unsigned 16-bit integer");
    }
    EXPECT_EQ(state.live, 0);
}

// The decimal text of n + 1, for n's digits without a sign (2^64 and
// -2^63 - 1 have no 64-bit integer to print them from).
std::string plus_one(std::string digits)
{
    // Adding one by hand: trailing nines turn into zeros and the digit before them goes up. "1299"
    // becomes "1300", and "127" becomes "128" at once.
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9')
        digits[--i] = '0';
    // No digit was left to raise, so all were nines, or the text was empty, and a leading 1 makes
    // the number one digit longer: "99" becomes "100".
    if (i == 0)
        return "1" + digits;
    digits[i - 1]++;
    return digits;
}

// Widening to the largest type of the same sign keeps the value and gives to_string a plain
// integer type, also for the character types.
template <class T>
std::string decimal(T x)
{
    if constexpr (std::is_signed_v<T>)
        return std::to_string(static_cast<long long>(x));
    else
        return std::to_string(static_cast<unsigned long long>(x));
}

TYPED_TEST(IntegerConversion, ExactNumbersAtTheRangeEdges)
{
    using T = TypeParam;
    using limits = std::numeric_limits<T>;
    counting_hooks::scope hooks;
    {
        // The edges are taken from T itself, so unlike in the earlier test the real maximum of
        // uint64_t is covered here and not just INT64_MAX.
        const std::string lo = decimal(limits::min());
        const std::string hi = decimal(limits::max());
        for (const std::string &text :
             {lo, hi, std::string("0"), std::string("-0"), std::string("1")}) {
            SCOPED_TRACE(text);
            orderly::value v = orderly::number(text);
            // A value made by number stays an exact number even when it would fit an integer, so
            // the conversion below really goes by its digits.
            ASSERT_TRUE(v.is_exact_number());
            std::optional<T> got = v.get<T>();
            ASSERT_TRUE(got);
            EXPECT_EQ(decimal(*got), text == "-0" ? "0" : text);
            // Written back as an integer of the same text (or as the exact
            // number json_uint64_create makes beyond INT64_MAX).
            EXPECT_EQ(orderly::to_value(*got).dump(orderly::format::any),
                      text == "-0" ? "0" : text);
        }
        // One past each end, and the same values with a fraction or an
        // exponent that keeps them integers.
        const std::string above = plus_one(hi);
        EXPECT_FALSE(orderly::number(above).get<T>()) << above;
        // The sign is cut off before one is added, since adding to the digits moves a negative
        // number down: "-128" gives "128", then "129", and "-129" is tried. Unsigned types start
        // at 0, so -1 is their first value below.
        if (limits::is_signed)
            EXPECT_FALSE(orderly::number("-" + plus_one(lo.substr(1))).get<T>()) << lo;
        else
            EXPECT_FALSE(orderly::number("-1").get<T>());
        // What counts is the value and not the spelling. For int8_t "127.000" and "1270e-1" are
        // both 127 and accepted, "127.5" has a true fraction, and "1280e-1" is 128, one past the
        // end.
        EXPECT_EQ(orderly::number(hi + ".000").get<T>(), std::optional<T>(limits::max()));
        EXPECT_EQ(orderly::number(hi + "0e-1").get<T>(), std::optional<T>(limits::max()));
        EXPECT_FALSE(orderly::number(hi + ".5").get<T>());
        EXPECT_FALSE(orderly::number(above + "0e-1").get<T>());
    }
    EXPECT_EQ(state.live, 0);
}

// uint64_t above INT64_MAX through exact numbers, both ways, against the C
// calls that make and read them.
TEST(WrapperConvert, UnsignedAboveInt64ThroughExactNumbers)
{
    // The rows straddle 2^63, where writing has to change from an integer to an exact number
    // because the integer kind holds an int64_t.
    counting_hooks::scope hooks;
    {
        struct row {
            uint64_t x;
            const char *text;
            bool exact;
        };
        const row rows[] = {
            {0, "0", false},
            {9223372036854775807u, "9223372036854775807", false},
            {9223372036854775808u, "9223372036854775808", true},
            {9223372036854775809u, "9223372036854775809", true},
            {18446744073709551614u, "18446744073709551614", true},
            {18446744073709551615u, "18446744073709551615", true},
        };
        for (const row &r : rows) {
            SCOPED_TRACE(r.text);
            orderly::value v = orderly::to_value(r.x);
            ASSERT_TRUE(v);
            EXPECT_EQ(v.is_exact_number(), r.exact);
            EXPECT_EQ(v.is_integer(), !r.exact);
            // number_text is empty for a plain integer, so just the rows marked exact are expected
            // to show their digits.
            EXPECT_EQ(v.number_text(), r.exact ? std::string_view(r.text) : std::string_view());
            // The C call returns a new reference, and adopt takes it over without adding one, so c
            // gives it back when it goes out of scope.
            orderly::value c = orderly::value::adopt(json_uint64_create(r.x));
            EXPECT_TRUE(json_equal(v.get(), c.get()));
            EXPECT_EQ(v.dump(orderly::format::any), r.text);
            EXPECT_EQ(orderly::unsigned_integer(r.x).dump(orderly::format::any), r.text);
            EXPECT_EQ(v.get<uint64_t>(), r.x);
            EXPECT_EQ(orderly::number(r.text).get<uint64_t>(), r.x);
            EXPECT_EQ(orderly::number(r.text).get<unsigned long long>(), r.x);
            // The same value read as signed works up to INT64_MAX, which is the point where exact
            // turns true.
            EXPECT_EQ(v.get<int64_t>().has_value(), !r.exact);
            // Also inside containers, and by ==.
            const std::vector<uint64_t> pair{r.x, r.x};
            EXPECT_TRUE(orderly::value(pair) == pair);
            EXPECT_EQ(orderly::value(pair).get<std::vector<uint64_t>>(), pair);
            EXPECT_TRUE(v == r.x);
            // For 0 the subtraction wraps to the largest uint64_t, which differs from 0 as well,
            // so the check holds in the first row too.
            EXPECT_FALSE(v == r.x - 1);
        }
    }
    EXPECT_EQ(state.live, 0);
}

// Exact numbers read as every kind of number: json_uint64_get decides the
// unsigned ones, json_number_value gives the reals.
TEST(WrapperConvert, ExactNumbersReadAsNumbers)
{
    counting_hooks::scope hooks;
    {
        // A short name for "no conversion" keeps the columns readable. They stand for uint64_t,
        // int64_t, uint8_t and int8_t, in that order.
        constexpr std::nullopt_t no = std::nullopt;
        struct row {
            const char *text;
            std::optional<uint64_t> u64;
            std::optional<int64_t> i64;
            std::optional<uint8_t> u8;
            std::optional<int8_t> i8;
        };
        // Exponents are worked out before the range is checked: "1e3" is 1000, too large for 8
        // bits, "1.0e1" is 10 and fits everywhere, and "12.5e-1" is 1.25 and no integer. The huge
        // exponents at the end must be refused as well, whichever way they point.
        const row rows[] = {
            {"0", 0, 0, 0, 0},
            {"-0", 0, 0, 0, 0},
            {"-0.0e7", 0, 0, 0, 0},
            {"127", 127, 127, 127, 127},
            {"128", 128, 128, 128, no},
            {"255", 255, 255, 255, no},
            {"256", 256, 256, no, no},
            {"-1", no, -1, no, -1},
            {"-128", no, -128, no, -128},
            {"-129", no, -129, no, no},
            {"1e3", 1000, 1000, no, no},
            {"1.0e1", 10, 10, 10, 10},
            {"-1.0e1", no, -10, no, -10},
            {"12.5e-1", no, no, no, no},
            {"0.5", no, no, no, no},
            {"-0.5", no, no, no, no},
            {"1e-5", no, no, no, no},
            {"9223372036854775807", 9223372036854775807u, INT64_MAX, no, no},
            {"9223372036854775808", 9223372036854775808u, no, no, no},
            {"-9223372036854775808", no, INT64_MIN, no, no},
            {"-9223372036854775809", no, no, no, no},
            {"1.8446744073709551615e19", 18446744073709551615u, no, no, no},
            {"18446744073709551615", 18446744073709551615u, no, no, no},
            {"18446744073709551616", no, no, no, no},
            {"-18446744073709551615", no, no, no, no},
            {"1e99999999999", no, no, no, no},
            {"-1e99999999999", no, no, no, no},
            {"1e-99999999999", no, no, no, no},
        };
        for (const row &r : rows) {
            SCOPED_TRACE(r.text);
            orderly::value v = orderly::number(r.text);
            ASSERT_TRUE(v.is_exact_number());
            EXPECT_EQ(v.get<uint64_t>(), r.u64);
            EXPECT_EQ(v.get<int64_t>(), r.i64);
            EXPECT_EQ(v.get<uint8_t>(), r.u8);
            EXPECT_EQ(v.get<int8_t>(), r.i8);
            uint64_t c = 0;
            // The C call answers 0 for success, so it is compared with 0 before being matched
            // against the presence of a value. The two interfaces must agree on what is readable.
            EXPECT_EQ(json_uint64_get(v.get(), &c) == 0, r.u64.has_value());
            // as_int has no way to report a failure and gives 0 instead, so "0.5" and "0" cannot
            // be told apart through it.
            EXPECT_EQ(v.as_int(), r.i64.value_or(0));
            // The double is json_number_value's, while it is finite.
            double d = json_number_value(v.get());
            // A number too large for a double turns infinite, and get refuses that, since JSON
            // values hold finite numbers. The integer columns do not matter here: "0.5" reads as a
            // double in spite of them.
            EXPECT_EQ(v.get<double>(), std::isfinite(d) ? std::optional<double>(d) : std::nullopt);
            // The text comes back as it was given, "1e3" and not 1000, so reading the number as
            // other types has not changed it.
            EXPECT_EQ(v.dump(orderly::format::any), r.text);
        }
        // Beyond float's range but within double's, and beyond double's.
        EXPECT_EQ(orderly::number("1e300").get<double>(), 1e300);
        // The target type sets the limit: 1e300 is an ordinary double but far above the largest
        // float, about 3.4e38.
        EXPECT_FALSE(orderly::number("1e300").get<float>());
        EXPECT_FALSE(orderly::number("-1e400").get<double>());
        // A number too small for a double goes to zero and is accepted, unlike one too large.
        EXPECT_EQ(orderly::number("1e-400").get<double>(), 0.0);
        EXPECT_EQ(orderly::number("0.1000000000000000000000001").get<float>(), 0.1f);
        // Not a number's text: empty.
        for (const char *bad : {"", "+1", "01", ".5", "5.", "1e", "NaN", " 1", "1 ", "0x10"})
            EXPECT_FALSE(orderly::number(bad)) << bad;
        orderly::conversion_error error;
        // The refusal is due to the sign, but the message names the whole range expected. An empty
        // pointer is printed as "(top level)".
        EXPECT_FALSE(orderly::number("-3").get<unsigned>(error));
        EXPECT_EQ(error.message(),
                  "(top level): expected an unsigned 32-bit integer, found an exact number");
    }
    EXPECT_EQ(state.live, 0);
}

// The copy of a negative exact number's digits comes from the hooks: when
// they fail, the conversion fails and nothing leaks.
TEST(WrapperConvert, NegativeExactNumberWithoutMemory)
{
    counting_hooks::scope hooks;
    {
        orderly::value v = orderly::number("-42");
        ASSERT_TRUE(v);
        // Setting fail_at to the next attempt makes just that one fail, after the number itself
        // has been created and checked.
        state.fail_at = state.attempts + 1;
        EXPECT_FALSE(v.get<int>());
        EXPECT_EQ(state.failures, 1u);
        // The value was not harmed by the failed attempt, and the failure is used up, so the same
        // call now succeeds.
        EXPECT_EQ(v.get<int>(), -42);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, AsIntReadsRealsThatHoldIntegers)
{
    counting_hooks::scope hooks;
    {
        struct row {
            const char *text;
            int64_t as_int;
        };
        // The last real is 2^63, one past INT64_MAX, and gives 0 just as 2.5 and 1e300 do. -1e18
        // is within range and exact as a double.
        const row rows[] = {
            {"8080.0", 8080},
            {"8080", 8080},
            {"-0.0", 0},
            {"2.5", 0},
            {"1e300", 0},
            {"-1e18", -1000000000000000000},
            {"9.2233720368547758e18", 0},
            {"\"7\"", 0},
            {"true", 0},
            {"null", 0},
        };
        for (const row &r : rows) {
            orderly::value v = orderly::parse(r.text);
            ASSERT_TRUE(v) << r.text;
            EXPECT_EQ(v.as_int(), r.as_int) << r.text;
        }
        EXPECT_EQ(orderly::ref().as_int(), 0);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, BooleansAndReals)
{
    counting_hooks::scope hooks;
    {
        both_ways(true, "true");
        both_ways(false, "false");
        // Booleans are not converted from other kinds: neither 1 nor the text "true" will do.
        refused<bool>("1", "", "true or false");
        refused<bool>("\"true\"", "", "true or false");
        refused<bool>("null", "", "true or false");

        both_ways(0.5, "0.5");
        both_ways(-0.0, "-0.0");
        // These texts are the shortest that read back as the same double, which is why both_ways
        // can compare them exactly.
        both_ways(std::numeric_limits<double>::max(), "1.7976931348623157e308");
        both_ways(std::numeric_limits<double>::denorm_min(), "5e-324");
        // A float is widened before it is written, and the double equal to 0.1f is not 0.1. The
        // longer text shows that, and narrowing it again gives the same float.
        both_ways(0.1f, "0.10000000149011612");
        both_ways(std::numeric_limits<float>::max(), "3.4028234663852886e38");
        EXPECT_EQ(orderly::integer(3).get<double>(), 3.0);  // integers read as reals
        // Integers may lose precision when read as reals: INT64_MAX becomes 2^63. This is accepted
        // and not treated as a failure.
        EXPECT_EQ(orderly::integer(INT64_MAX).get<double>(), 9223372036854775808.0);
        refused<float>("1e39", "", "a number within the range of float");
        refused<double>("\"0.5\"", "", "a number");
        // No JSON text for NaN and the infinities: no value, whatever the type.
        EXPECT_FALSE(orderly::value(std::numeric_limits<double>::quiet_NaN()));
        EXPECT_FALSE(orderly::to_value(std::numeric_limits<float>::quiet_NaN()));
        EXPECT_FALSE(orderly::to_value(std::numeric_limits<double>::infinity()));
        EXPECT_FALSE(orderly::to_value(-std::numeric_limits<float>::infinity()));
        // One element that cannot be written makes the whole container empty. It is not left out
        // or replaced by null, and the optional below behaves the same.
        EXPECT_FALSE(orderly::to_value(std::vector<double>{1.0, std::nan("")}));
        EXPECT_FALSE(orderly::to_value(std::optional<double>(std::nan(""))));
        EXPECT_EQ(orderly::parse("1e400").get<double>(), std::nullopt);  // not even parsed
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, Strings)
{
    counting_hooks::scope hooks;
    {
        both_ways(std::string(), "\"\"");
        both_ways(std::string("orderly"), "\"orderly\"");
        // The length is passed because the text has a NUL inside. The NUL is written as an escape,
        // and the length must survive the way back.
        both_ways(std::string("a\0b", 3), "\"a\\u0000b\"");
        both_ways(std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"");
        both_ways(std::string("\"\\\n"), "\"\\\"\\\\\\n\"");
        EXPECT_TRUE(orderly::value("literal") == "literal");
        EXPECT_TRUE(orderly::value(std::string_view("view")) == "view");
        const char *pointer = "pointer";
        EXPECT_TRUE(orderly::value(pointer) == "pointer");
        // A null char pointer gives an empty value, distinct from the value of an empty string,
        // which is a string of length 0.
        const char *none = nullptr;
        EXPECT_FALSE(orderly::value(none));
        // Not UTF-8: no value.
        EXPECT_FALSE(orderly::value(std::string("\xFF")));
        // The first element is valid and has been converted by the time the second is refused, so
        // its memory must be given back too.
        EXPECT_FALSE(orderly::to_value(std::vector<std::string>{"ok", "\xC3"}));
        refused<std::string>("5", "", "a string");
        refused<std::string>("null", "", "a string");
        // A string_view borrows the value's own bytes.
        orderly::value text = orderly::string(std::string_view("x\0y", 3));
        // The view copies nothing and stays usable just as long as text lives and keeps its
        // contents. The pointer comparison below proves that it refers to the stored bytes.
        std::optional<std::string_view> view = text.get<std::string_view>();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->data(), json_string_text(text.get()));
        EXPECT_EQ(view->size(), 3u);
        // The literal picks a string as the result type, and the stored NUL survives in it. An
        // empty ref falls back to the literal.
        EXPECT_EQ(text.value_or("fallback"), std::string("x\0y", 3));
        EXPECT_EQ(orderly::ref().value_or("fallback"), "fallback");
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, Containers)
{
    counting_hooks::scope hooks;
    {
        both_ways(std::vector<int>{}, "[]");
        both_ways(std::vector<int>{1, -2, 3}, "[1,-2,3]");
        both_ways(std::vector<bool>{true, false, true}, "[true,false,true]");
        both_ways(std::vector<std::vector<int>>{{}, {1}, {2, 3}}, "[[],[1],[2,3]]");
        both_ways(std::vector<std::string>{"", "a"}, "[\"\",\"a\"]");
        both_ways(std::array<int, 0>{}, "[]");
        both_ways(std::array<int, 3>{7, 8, 9}, "[7,8,9]");
        // A fixed-size array needs exactly its number of elements: two are too few and four too
        // many. The pointer names the array and not an element, because the count is what is
        // wrong.
        refused<std::array<int, 3>>("[7, 8]", "", "an array of 3 elements");
        refused<std::array<int, 3>>("[7, 8, 9, 10]", "", "an array of 3 elements");
        refused<std::array<int, 3>>("{}", "", "an array of 3 elements");
        refused<std::vector<int>>("{}", "", "an array");
        // The pointer is built through both levels: element 1 of the outer array, then element 1
        // of the inner one.
        refused<std::vector<std::vector<int>>>("[[1], [2, \"x\"]]", "/1/1",
                                               "a signed 32-bit integer");

        both_ways(std::map<std::string, int>{}, "{}");
        // A map writes in its own order; keys with NULs, non-ASCII, empty.
        both_ways(
            std::map<std::string, int>{
                {"b", 2}, {"a", 1}, {"", 0}, {std::string("n\0l", 3), 3}, {"\xC3\xA9", 4}},
            "{\"\":0,\"a\":1,\"b\":2,\"n\\u0000l\":3,\"\xC3\xA9\":4}");
        // The order of an unordered map is not fixed, so its text cannot be compared. The test
        // compares values instead, where the order of members does not matter.
        std::unordered_map<std::string, std::vector<int>> groups = {
            {"odd", {1, 3}}, {"even", {2}}, {"none", {}}};
        orderly::value written = groups;
        EXPECT_TRUE(written == orderly::parse(R"({"none": [], "even": [2], "odd": [1, 3]})"));
        EXPECT_EQ(written.get<decltype(groups)>(), groups);
        EXPECT_FALSE(orderly::value(std::map<std::string, int>{{"\xFF", 1}}));  // key not UTF-8
        refused<std::map<std::string, int>>("[]", "", "an object");
        refused<std::map<std::string, int>>(R"({"a": 1, "b": true})", "/b",
                                            "a signed 32-bit integer");

        // An empty optional is written as null and read back from it. Anything else is converted
        // as the inner type, so a failure below reports that type's expectation.
        both_ways(std::optional<int>(), "null");
        both_ways(std::optional<int>(5), "5");
        both_ways(std::vector<std::optional<int>>{1, std::nullopt}, "[1,null]");
        // There are two layers here: the outer optional says that the conversion worked, the inner
        // one that there was nothing to read. in_place builds exactly that, a filled outer with an
        // empty inner.
        EXPECT_EQ(orderly::ref().get<std::optional<int>>(),
                  std::optional<std::optional<int>>(std::in_place));
        refused<std::optional<int>>("\"5\"", "", "a signed 32-bit integer");

        both_ways(std::pair<int, std::string>{1, "one"}, "[1,\"one\"]");
        both_ways(std::tuple<bool, double, std::string>{true, 0.25, "q"}, "[true,0.25,\"q\"]");
        both_ways(std::tuple<>{}, "[]");
        refused<std::pair<int, int>>("[1]", "", "an array of 2 elements");
        // Tuple elements are converted by position, each to its own type, and the first that fails
        // is named by its index.
        refused<std::tuple<int, std::string, int>>("[1, \"a\", \"b\"]", "/2",
                                                   "a signed 32-bit integer");
        refused<std::tuple<int, std::string, int>>("[1, 2, 3]", "/1", "a string");

        // JSON values themselves, held inside containers.
        orderly::value mixed = orderly::parse(R"([{"a": 1}, [2], "3", null])");
        std::optional<std::vector<orderly::value>> items = mixed.get<std::vector<orderly::value>>();
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), 4u);
        EXPECT_TRUE((*items)[0]["a"] == 1);
        // One reference belongs to the array inside mixed and one to the vector. Changing the
        // element through one of them would therefore be seen through the other.
        EXPECT_EQ((*items)[0].get()->refcount, 2u);  // shared with the array, not copied
        EXPECT_TRUE(orderly::value(*items) == mixed);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, TypesOfTheirOwnThroughAdl)
{
    counting_hooks::scope hooks;
    {
        both_ways(geo::point{3, -4}, "\"3,-4\"");
        both_ways(std::vector<geo::point>{{1, 2}, {3, 4}}, "[\"1,2\",\"3,4\"]");
        // The hook returned false for "12", which has no comma. The library adds the index and a
        // general description, as it knows nothing of the format.
        refused<std::vector<geo::point>>(R"(["1,2", "12"])", "/1",
                                         "a value that from_json accepts");
        orderly::value doc = orderly::object();
        // set converts its argument like to_value does, so a type with its own hook can be stored
        // directly as a member.
        EXPECT_TRUE(doc.set("at", geo::point{5, 6}));
        EXPECT_EQ(doc.dump(orderly::format::compact), "{\"at\":\"5,6\"}");
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, StructsThroughTheMacro)
{
    counting_hooks::scope hooks;
    {
        config c;
        c.name = "prod";
        // One server leaves its comment empty and the other fills it, and 65535 is the highest
        // port the type holds, so both forms and the edge make the round trip.
        c.servers = {{"alpha", 80, std::nullopt}, {"beta", 65535, "backup"}};
        c.limits = {{"cpu", 0.5}, {"mem", 2.0}};
        c.corners = {geo::point{0, 0}, geo::point{1, 1}};
        c.flags = {true, -128};
        // Members in the order the macro names them.
        both_ways(
            c, R"({"name":"prod","servers":[{"host":"alpha","port":80,"comment":null},)"
               R"({"host":"beta","port":65535,"comment":"backup"}],"limits":{"cpu":0.5,"mem":2.0},)"
               R"("corners":["0,0","1,1"],"flags":[true,-128]})");
        // Unknown members are passed over, missing optional ones are empty.
        std::optional<server> s =
            orderly::parse(R"({"port": 1, "extra": [], "host": "h"})").get<server>();
        ASSERT_TRUE(s);
        // The members came in another order and with an unknown one between them, so they are
        // looked up by name. The missing comment gives an empty optional, the same as null would.
        EXPECT_EQ(*s, (server{"h", 1, std::nullopt}));

        const wide w{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
        orderly::value v = w;
        ASSERT_EQ(v.size(), 32u);
        int n = 0;
        // The members come out in the order the macro lists them, so a counter can predict both
        // the name and the value: the ninth is f09 with 9, the tenth f10 with 10.
        for (auto [key, field] : v.members()) {
            n++;
            EXPECT_EQ(key, "f" + std::string(n < 10 ? "0" : "") + std::to_string(n));
            EXPECT_EQ(field.as_int(), n);
        }
        std::optional<wide> back = v.get<wide>();
        ASSERT_TRUE(back);
        // The last field and one from the second half are checked on the way back, where a macro
        // that stopped short would leave them unread.
        EXPECT_EQ(back->f32, 32);
        EXPECT_EQ(back->f17, 17);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, FailuresSayWhereByJsonPointer)
{
    counting_hooks::scope hooks;
    {
        struct row {
            const char *text;
            const char *pointer;
            const char *expected;
            // The type of the value that was met, or -1 when there was none because a required
            // member is missing.
            int found;
        };
        // Just one failure is reported, the first in the order of the macro. In the row with
        // "servers" as an object, corners and flags are wrong as well, but servers is read before
        // them. In the key "a/b~c" the slash becomes ~1 and the tilde ~0, as JSON Pointer
        // requires.
        const row rows[] = {
            {R"({"name": "n", "servers": [{"host": "a", "port": 80}, {"host": "b", "port": "x"}], "limits": {},
                 "corners": ["0,0", "1,1"], "flags": [true, 1]})",
             "/servers/1/port", "an unsigned 16-bit integer", JSON_STRING},
            {R"({"name": "n", "servers": [{"port": 80}], "limits": {}, "corners": ["0,0", "1,1"],
                 "flags": [true, 1]})",
             "/servers/0/host", "a string", -1},
            {R"({"name": "n", "servers": [], "limits": {"a/b~c": null}, "corners": ["0,0", "1,1"],
                 "flags": [true, 1]})",
             "/limits/a~1b~0c", "a number", JSON_NULL},
            {R"({"name": "n", "servers": [], "limits": {}, "corners": ["0,0", "1;1"], "flags": [true, 1]})",
             "/corners/1", "a value that from_json accepts", JSON_STRING},
            {R"({"name": "n", "servers": [], "limits": {}, "corners": ["0,0", "1,1"], "flags": [true, 128]})",
             "/flags/1", "a signed 8-bit integer", JSON_INTEGER},
            {R"({"name": "n", "servers": {}, "limits": {}, "corners": [], "flags": []})",
             "/servers", "an array", JSON_OBJECT},
            {R"([])", "", "an object", JSON_ARRAY},
        };
        for (const row &r : rows) {
            orderly::value doc = orderly::parse(r.text);
            ASSERT_TRUE(doc) << r.text;
            orderly::conversion_error error;
            EXPECT_FALSE(doc.get<config>(error)) << r.text;
            EXPECT_EQ(error.pointer(), r.pointer);
            EXPECT_EQ(error.expected(), r.expected);
            EXPECT_EQ(error.found(), r.found);
            // These paths are short enough to be kept whole, so each can be used to look up the
            // value again.
            EXPECT_FALSE(error.truncated());
            // The pointer names the culprit in the document (or nothing, for
            // a missing member).
            orderly::ref culprit = doc.pointer(error.pointer());
            // Looking up the reported pointer must lead to a value of the reported type. For a
            // missing member the lookup finds nothing, and an empty ref has type -1 too.
            EXPECT_EQ(culprit.type(), r.found) << r.pointer;
        }
        orderly::value doc = orderly::parse(R"({"servers": [{"host": "a", "port": -1}]})");
        orderly::conversion_error error;
        // The pointer starts at the value that get was called on. Here that is the array and not
        // the document, so it reads "/0/port" with no "/servers" before it.
        EXPECT_FALSE(doc["servers"].get<std::vector<server>>(error));
        EXPECT_EQ(error.message(),
                  "/0/port: expected an unsigned 16-bit integer, found an integer");
        EXPECT_FALSE(orderly::parse("[]").get<server>(error));
        // The parsed temporary is gone by now, so the error has to keep what it reports and may
        // not point into the document.
        EXPECT_EQ(error.message(), "(top level): expected an object, found an array");
        EXPECT_FALSE(orderly::parse("{}").get<server>(error));
        EXPECT_EQ(error.message(), "/host: expected a string, found nothing");
        // A success clears what an earlier failure left.
        EXPECT_TRUE(orderly::parse("7").get<int>(error));
        // The same object has been through several failures; a stale pointer or text here could be
        // taken for the result of the last call.
        EXPECT_EQ(error.pointer(), "");
        EXPECT_EQ(error.expected(), "");

        // Keys with NULs and non-ASCII bytes go into the pointer as they are.
        orderly::value odd = orderly::object();
        // The key has four bytes, k, NUL and the two of the accented letter. With the slash in
        // front the pointer has five, which is why both are built with a length.
        ASSERT_TRUE(odd.set(std::string_view("k\0\xC3\xA9", 4), orderly::string("no")));
        EXPECT_FALSE((odd.get<std::map<std::string, int>>(error)));
        EXPECT_EQ(error.pointer(), std::string_view("/k\0\xC3\xA9", 5));
        EXPECT_EQ(odd.pointer(error.pointer()).as_string(), "no");

        // Deeper than the 127 bytes kept: the innermost part, marked.
        const std::string key(60, 'k');
        orderly::value deep =
            orderly::parse("{\"" + key + "\": {\"" + key + "\": {\"" + key + "\": \"x\"}}}");
        EXPECT_FALSE(
            (deep.get<std::map<std::string, std::map<std::string, std::map<std::string, int>>>>(
                error)));
        // Each level adds a slash and 60 bytes, 61 in all. Three levels need 183 and do not fit in
        // 127, but two need 122 and do.
        EXPECT_TRUE(error.truncated());
        // The outermost key is the one dropped, so the text still looks like a pointer but no
        // longer starts at the document. truncated has to be checked before using it for a lookup.
        EXPECT_EQ(error.pointer(), "/" + key + "/" + key);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperConvert, GetToAndValueOr)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::parse(R"({"port": 8080, "ratio": 0.5, "hosts": ["a", "b"]})");
        EXPECT_EQ(doc["port"].value_or(80), 8080);
        EXPECT_EQ(doc["missing"].value_or(80), 80);
        // The fallback's type decides what is asked for: with 80 the stored 0.5 has to be an
        // integer and fails, while with 1.0 it is read as a double.
        EXPECT_EQ(doc["ratio"].value_or(80), 80);  // not an integer
        EXPECT_EQ(doc["ratio"].value_or(1.0), 0.5);
        EXPECT_EQ(doc["hosts"].value_or(std::vector<std::string>{}),
                  (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(doc["hosts"].value_or("none"), "none");
        std::vector<std::string> hosts;
        // get_to fills an existing object and returns whether it worked, which saves naming the
        // type again.
        EXPECT_TRUE(doc["hosts"].get_to(hosts));
        EXPECT_EQ(hosts.size(), 2u);
        orderly::conversion_error error;
        uint8_t small = 0;
        // 8080 is above 255, so the narrow type refuses it where the int above took it. The error
        // is passed by pointer here and was left out in the call before.
        EXPECT_FALSE(doc["port"].get_to(small, &error));
        EXPECT_EQ(error.expected(), "an unsigned 8-bit integer");
        // value_or on a temporary owns nothing afterwards.
        EXPECT_EQ(orderly::parse("[1, 2]")[1].value_or(0), 2);
    }
    EXPECT_EQ(state.live, 0);
}

// Every allocation of a conversion may fail: each failure gives an empty
// value and leaks nothing, and the sweep ends with a success.
TEST(WrapperConvert, EveryFailedAllocationGivesAnEmptyValue)
{
    counting_hooks::scope hooks;
    // This object stays alive while live is expected to be 0 below, so its own strings and
    // containers are not counted by the hooks.
    config c;
    c.name = "n";
    c.servers = {{"a", 1, "x"}, {"b", 2, std::nullopt}};
    c.limits = {{"cpu", 1.5}};
    c.corners = {geo::point{1, 2}, geo::point{3, 4}};
    size_t failures = 0;
    // Round n lets n - 1 allocations through and fails the next, so the conversion is stopped at a
    // later point each time with more already built that has to be undone.
    for (size_t n = 1;; n++) {
        counting_hooks::fail_nth_from_now(n);
        orderly::value v = c;
        // The failure is switched off before anything else runs, since a round that needed fewer
        // than n allocations would leave it armed for the reading below.
        counting_hooks::fail_none();
        // The conversion succeeds once n is past the number of allocations it needs, and that ends
        // the loop. The result is compared in full to show that a success is complete.
        if (v) {
            EXPECT_EQ(v.get<config>(), c);
            break;
        }
        failures++;
        // The check runs while v still exists: an empty value must hold no block at all, not just
        // release one later.
        EXPECT_EQ(state.live, 0) << n;
    }
    // This guards against a sweep that proves nothing: had the conversion asked for hardly any
    // memory through the hooks, the loop would have ended at once with no failure tried.
    EXPECT_GT(failures, 10u);
    EXPECT_EQ(state.live, 0);
}

}  // namespace
