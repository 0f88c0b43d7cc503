// Numbers read by the decoder against glibc's strtod in the C locale (round to
// nearest): over a million generated texts per run of long random digit
// strings, doubles' exact midpoints and their neighbours, the subnormal and
// overflow edges and printed doubles; the same results under every rounding
// direction; integers exactly at and around the int64 bounds.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orderly.h"

namespace {

// The event reader's real for a number text (the only event), bit for bit.
int take_real(void *ctx, double value)
{
    *static_cast<double *>(ctx) = value;
    return 0;
}

// What json_parse makes of a number text: 1 and the real, 0 for a range
// error, -1 for anything else.  The event reader must give the same, or
// -2 tells that it did not.
int parse_real(const std::string &text, double &out)
{
    json_parse_error e;
    json_value *v = json_parse(text.data(), text.size(), 0, &e);
    json_events events = {};
    events.on_real = take_real;
    double event_value = 0.0;
    json_parse_error ee;
    const int rc = json_parse_events(text.data(), text.size(), 0, &events, &event_value, &ee);
    if (!v) {
        if (rc != -1 || ee.code != e.code || ee.offset != e.offset)
            return -2;
        return e.code == JSON_PARSE_NUMBER_RANGE ? 0 : -1;
    }
    int result = v->type == JSON_REAL ? 1 : -1;
    out = json_real_get(v);
    json_release(v);
    if (result == 1 && (rc != 0 || std::memcmp(&event_value, &out, sizeof out) != 0))
        return -2;
    return result;
}

// strtod in the C locale rounding to nearest: 1 and the value, or 0 when it
// overflows (an underflow is a value: zero or a subnormal).
int oracle(const std::string &text, double &out)
{
    out = std::strtod(text.c_str(), nullptr);
    return std::isinf(out) ? 0 : 1;
}

// The same text read with exact numbers: under JSON_PARSE_NUMBERS_EXACT an
// exact number whose text the encoder writes back byte for byte and whose
// value is strtod's (infinity on an overflow); under
// JSON_PARSE_BIG_NUMBERS_EXACT an exact number only where the plain read
// gives a range error or non-zero digits round to zero, else the same real.
// An empty string when all is well, else what went wrong.
std::string exact_reading_fault(const std::string &text, int w, double want)
{
    json_value *v = json_parse(text.data(), text.size(), JSON_PARSE_NUMBERS_EXACT, nullptr);
    std::string fault;
    char *back = v ? json_encode_to_string(v, JSON_FMT_ANY) : nullptr;
    const double value = json_number_value(v), expected = w ? want : std::copysign(HUGE_VAL, want);
    if (!json_is_number(v) || json_typeof(v) != JSON_NUMBER || !back || back != text)
        fault = "not read back exactly";
    else if (std::memcmp(&value, &expected, sizeof value) != 0 && !(w == 0 && std::isinf(value)))
        fault = "exact value differs";
    json_mem_free(back);
    json_release(v);
    const size_t e = text.find_first_of("eE");
    const bool nonzero = text.find_first_of("123456789") < e;
    const bool out_of_range = w == 0 || (want == 0 && nonzero);
    v = json_parse(text.data(), text.size(), JSON_PARSE_BIG_NUMBERS_EXACT, nullptr);
    const double real = json_real_get(v);
    if (json_typeof(v) != (out_of_range ? JSON_NUMBER : JSON_REAL))
        fault += " big-numbers kind";
    else if (out_of_range ? json_number_text(v) != text
                          : std::memcmp(&want, &real, sizeof want) != 0)
        fault += " big-numbers value";
    json_release(v);
    return fault;
}

struct checker {
    size_t count = 0;
    size_t failures = 0;
    uint64_t seed;

    void check(const std::string &text)
    {
        count++;
        double want = 0, got = 0;
        const int w = oracle(text, want);
        const int g = parse_real(text, got);
        if (g != w || (w == 1 && std::memcmp(&want, &got, sizeof want) != 0)) {
            if (failures++ < 5)
                ADD_FAILURE() << "seed " << seed << ": " << text.substr(0, 200)
                              << (text.size() > 200 ? "..." : "") << " (" << text.size()
                              << " chars): strtod " << (w ? "" : "overflows ") << std::hexfloat
                              << want << ", parsed "
                              << (g == 1   ? ""
                                  : g == 0 ? "range error "
                                           : "failure ")
                              << got;
        }
        const std::string exact = exact_reading_fault(text, w, want);
        if (!exact.empty() && failures++ < 5)
            ADD_FAILURE() << "seed " << seed << ": " << text.substr(0, 200) << ": " << exact;
    }
};

std::string digits(std::mt19937_64 &rng, size_t n)
{
    std::string s(n, '0');
    for (char &c : s)
        c = static_cast<char>('0' + rng() % 10);
    return s;
}

// A number text from a digit string: a decimal point somewhere inside or
// none, an exponent or none (one of the two at least), an optional minus.
std::string number_text(std::mt19937_64 &rng, std::string mantissa, int64_t exponent)
{
    if (mantissa.size() > 1)
        while (mantissa[0] == '0' && mantissa.size() > 1 && rng() % 4)
            mantissa.erase(0, 1);
    std::string s = rng() % 2 ? "-" : "";
    size_t point = mantissa.size();
    const bool with_point = rng() % 3 != 0;
    if (with_point)
        point = 1 + rng() % mantissa.size();
    // JSON has no leading zeros: a leading zero stands alone before the point.
    if (mantissa[0] == '0' && point > 1) {
        mantissa.insert(0, "0.");
        s += mantissa;
    } else {
        s += mantissa.substr(0, point);
        if (point < mantissa.size())
            s += "." + mantissa.substr(point);
    }
    if (!with_point || point == mantissa.size() || rng() % 2) {
        s += rng() % 2 ? "e" : "E";
        if (exponent >= 0 && rng() % 2)
            s += "+";
        s += std::to_string(exponent);
    }
    if (s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

TEST(ParseNumber, MillionTextsAgainstStrtod)
{
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    ASSERT_EQ(fegetround(), FE_TONEAREST);
    const uint64_t seed = 0x5EED2026u;
    std::mt19937_64 rng(seed);
    checker c;
    c.seed = seed;

    // Random digit strings of 1 to 800 digits with random exponents, mostly
    // near the double range, some far outside it.
    for (int i = 0; i < 120000; i++) {
        const size_t n = 1 + (i % 10 == 0 ? rng() % 800 : rng() % 40);
        const int64_t e = i % 50 == 0 ? static_cast<int64_t>(rng() % 2000000) - 1000000
                                      : static_cast<int64_t>(rng() % 700) - 360;
        c.check(number_text(rng, digits(rng, n), e - static_cast<int64_t>(n) / 2));
    }

    // Exact midpoints of neighbouring doubles (a long double holds them
    // exactly), and the same texts one unit up and down in the last digit.
    static_assert(LDBL_MANT_DIG >= 64, "midpoints need a wider long double");
    for (int i = 0; i < 70000; i++) {
        double d;
        if (i % 4 == 0) {
            uint64_t bits = rng() % 0x0010000000000000u;  // subnormals
            std::memcpy(&d, &bits, sizeof d);
        } else {
            uint64_t bits = rng() & 0x7FEFFFFFFFFFFFFFu;
            std::memcpy(&d, &bits, sizeof d);
        }
        const double up = std::nextafter(d, INFINITY);
        const long double mid = (static_cast<long double>(d) + static_cast<long double>(up)) / 2;
        char text[1300];
        std::snprintf(text, sizeof text, "%.1100Le", mid);
        std::string s = text;
        // Cut the exact expansion's trailing zeros; keep the whole otherwise.
        const size_t epos = s.find('e');
        std::string mant = s.substr(0, epos), exp = s.substr(epos);
        while (mant.back() == '0')
            mant.pop_back();
        if (mant.back() == '.')
            mant += "0";
        c.check(mant + exp);
        // Texts just above and just below the tie.
        std::string above = mant;
        above.back() = static_cast<char>(above.back() == '9' ? '9' : above.back() + 1);
        if (above != mant)
            c.check(above + exp);
        std::string below = mant + "0000000000000000000000000000001";
        c.check(below + exp);
        if (mant.back() != '0') {
            std::string under = mant;
            under.back() = static_cast<char>(under.back() - 1);
            c.check(under + "99999999999999999999" + exp);
        }
    }

    // Printed doubles: shortest, 17 digits and random precisions.
    for (int i = 0; i < 180000; i++) {
        double d;
        uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFu;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        char text[64];
        auto r = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
        c.check(std::string(text, r.ptr));
        std::snprintf(text, sizeof text, "%.17e", d);
        c.check(text);
        std::snprintf(text, sizeof text, "%.*e", static_cast<int>(rng() % 25), -d);
        c.check(text);
        // Scaled so that the exponent lands in many places.
        const double scaled = static_cast<double>(rng() % 1000000000) *
                              std::pow(10.0, static_cast<double>(rng() % 40) - 20);
        std::snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(rng() % 17), scaled);
        std::string g = text;
        if (g.find_first_of(".eE") == std::string::npos)
            g += ".0";
        c.check(g);
    }

    // The edges: around the smallest subnormal, the smallest normal, the
    // largest finite double and the midpoint above it, with growing digits.
    const char *edges[] = {
        "4.9406564584124654e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "2.2250738585072011e-308",
        "2.2250738585072014e-308",
        "2.2250738585072009e-308",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "1."
        "797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179"
        "775872070963302864166928879109465555478519404026306574886715058206819089020007083836762738"
        "548458177115317644757302700698555713669596228429148198608349364752927190741684443655107043"
        "427115596995080930428801779041744977919999e308",
        "1."
        "797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179"
        "775872070963302864166928879109465555478519404026306574886715058206819089020007083836762738"
        "548458177115317644757302700698555713669596228429148198608349364752927190741684443655107043"
        "427115596995080930428801779041744977920000e308",
        "0.0e0",
        "-0.0e-999999999",
        "1e-325",
        "1e-324",
        "1e-323",
        "1e308",
        "1e309",
        "9007199254740993.0",
        "9007199254740992.5",
        "9007199254740993.0000000000000000001",
    };
    for (const char *e : edges)
        c.check(e);
    for (int k = 1; k < 60; k++) {
        c.check("4.9406564584124654" + std::string(static_cast<size_t>(k), '4') + "e-324");
        c.check("2.470328229206232" + std::string(static_cast<size_t>(k), '7') + "e-324");
        c.check("1.797693134862315" + std::string(static_cast<size_t>(k), '8') + "e308");
        c.check("0." + std::string(static_cast<size_t>(k) * 10, '0') + "1e" +
                std::to_string(k * 10 - 300));
        c.check("1" + std::string(static_cast<size_t>(k) * 5, '0') + ".0e" +
                std::to_string(300 - k * 5 + k % 12));
    }

    EXPECT_GE(c.count, 1000000u);
    EXPECT_EQ(c.failures, 0u);
}

TEST(ParseNumber, SameRealsUnderEveryRoundingDirection)
{
    std::mt19937_64 rng(77);
    std::vector<std::string> texts;
    std::vector<double> nearest;
    for (int i = 0; i < 20000; i++) {
        std::string t =
            number_text(rng, digits(rng, 1 + rng() % 30), static_cast<int64_t>(rng() % 640) - 330);
        double d;
        if (oracle(t, d) == 1) {
            texts.push_back(t);
            nearest.push_back(d);
        }
    }
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(fesetround(mode), 0);
        size_t bad = 0;
        for (size_t i = 0; i < texts.size(); i++) {
            double got = 0;
            if (parse_real(texts[i], got) != 1 || std::memcmp(&got, &nearest[i], sizeof got) != 0) {
                if (bad++ < 3)
                    ADD_FAILURE() << "mode " << mode << ": " << texts[i];
            }
        }
        // The caller's rounding direction is left as it was.
        EXPECT_EQ(fegetround(), mode);
        fesetround(FE_TONEAREST);
        EXPECT_EQ(bad, 0u) << "mode " << mode;
    }
}

TEST(ParseNumber, IndependentOfTheLocale)
{
    const char *names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
    for (const char *name : names) {
        if (!std::setlocale(LC_ALL, name))
            continue;
        double d = 0;
        EXPECT_EQ(parse_real("1.5", d), 1) << name;
        EXPECT_EQ(d, 1.5) << name;
        EXPECT_EQ(parse_real("-2.25e1", d), 1) << name;
        EXPECT_EQ(d, -22.5) << name;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(ParseNumber, IntegersAtAndAroundTheBounds)
{
    std::vector<std::string> texts;
    const int64_t bounds[] = {INT64_MAX, INT64_MIN, 0, 1, -1};
    for (int64_t b : bounds)
        for (int k = -3; k <= 3; k++) {
            // b + k as sign and magnitude: it may pass the int64 range, and
            // 32-bit targets have no 128-bit integer.
            bool negative = b < 0;
            uint64_t u = negative ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
            const uint64_t step = static_cast<uint64_t>(k < 0 ? -k : k);
            if (u == 0) {
                u = step;
                negative = k < 0;
            } else if ((k < 0) == negative) {
                u += step;
            } else if (u >= step) {
                u -= step;
                negative = negative && u != 0;
            } else {
                u = step - u;
                negative = !negative;
            }
            std::string s;
            do {
                s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
                u /= 10;
            } while (u);
            texts.push_back((negative ? "-" : "") + s);
        }
    for (const char *t :
         {"-0", "18446744073709551615", "18446744073709551616", "-18446744073709551615"})
        texts.push_back(t);
    std::string p = "1";
    for (int k = 0; k < 22; k++, p += "0") {
        texts.push_back(p);
        texts.push_back("-" + p);
        texts.push_back(std::string(p.size(), '9'));
        texts.push_back("-" + std::string(p.size(), '9'));
    }
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; i++)
        texts.push_back(std::to_string(static_cast<int64_t>(rng() >> (rng() % 64))));
    for (const std::string &t : texts) {
        int64_t want = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), want);
        json_parse_error e;
        json_value *v = json_parse(t.data(), t.size(), 0, &e);
        uint64_t wide = 0;
        const auto ru = std::from_chars(t.data(), t.data() + t.size(), wide);
        if (r.ec == std::errc()) {
            ASSERT_NE(v, nullptr) << t;
            EXPECT_EQ(v->type, JSON_INTEGER) << t;
            EXPECT_EQ(json_integer_get(v), want) << t;
        } else if (ru.ec == std::errc() && t[0] != '-') {
            // Past int64 and within uint64: the exact number, its text kept.
            ASSERT_NE(v, nullptr) << t;
            EXPECT_EQ(v->type, JSON_NUMBER) << t;
            uint64_t got = 0;
            EXPECT_EQ(json_uint64_get(v, &got), 0) << t;
            EXPECT_EQ(got, wide) << t;
            EXPECT_EQ(std::string(json_number_text(v)), t);
        } else {
            EXPECT_EQ(v, nullptr) << t;
            EXPECT_EQ(e.code, JSON_PARSE_NUMBER_RANGE) << t;
            // With the flag: the nearest real.
            json_value *r2 = json_parse(t.data(), t.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS, &e);
            ASSERT_NE(r2, nullptr) << t;
            EXPECT_EQ(json_real_get(r2), std::strtod(t.c_str(), nullptr)) << t;
            json_release(r2);
        }
        json_release(v);
    }
}

}  // namespace
