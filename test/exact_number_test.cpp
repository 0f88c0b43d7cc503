// Exact numbers: the grammar against the decoder's verdict on every short
// text, the accessors, json_uint64_create and json_uint64_get against
// 64-bit arithmetic, json_number_value against glibc's strtod in every
// rounding direction, the encoder under every flag, json_equal against a
// model that normalises sign, digits and exponent (exponents of any length
// included), copies, and allocation failure at every point.
#include <gtest/gtest.h>

#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "text_of.h"
#include "orderly.h"

namespace {

using counting_hooks::state;

// Passes the size along with the pointer, so the constructor judges the bytes of the string and
// not what comes before a NUL. The result is null for a text outside the grammar; otherwise the
// caller owns one reference and has to release it.
json_value *number(const std::string &text) { return json_number_create(text.data(), text.size()); }

// ---- grammar ------------------------------------------------------------

// What the decoder makes of the text as a whole document: a number (of any
// kind, or one out of range), or not a number at all.  The exponent's
// digits are read as zeros, which keeps every value in range and the
// grammar as it was: the decoder reports a range error before it looks at
// what follows the number.
bool decoder_reads_a_number(const std::string &text)
{
    // Works on a copy in which the digits after the first e or E become zeros: "1e99999999999"
    // turns into "1e00000000000". Signs, points and stray letters stay, so "1e5.5" becomes "1e0.0"
    // and "1ee5" becomes "1ee0", both still malformed. Digits before the exponent keep their
    // values, because a leading zero there decides validity.
    std::string tame = text;
    bool exponent = false;
    for (char &c : tame) {
        if (c == 'e' || c == 'E')
            exponent = true;
        else if (exponent && c >= '0' && c <= '9')
            c = '0';
    }
    json_parse_error e;
    // Without this flag an integer beyond int64, such as the thirty-digit row of the grammar
    // table, would fail with a range error and look like bad grammar. Reading it as a real keeps
    // null for texts that are malformed.
    json_value *v = json_parse(tame.data(), tame.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS, &e);
    if (!v)
        return false;
    const bool is = json_is_number(v);
    json_release(v);
    return is;
}

// Puts each text before two judges, the constructor and the decoder, and requires both to match
// the table. Texts that differ between the two by design, those with blanks around the number, are
// kept out of the table and checked after it.
TEST(ExactNumber, GrammarTable)
{
    struct row {
        const char *text;
        bool valid;
    };
    const row rows[] = {
        {"0", true},
        {"-0", true},
        {"1", true},
        {"-1", true},
        {"10", true},
        {"0.5", true},
        {"-0.5", true},
        {"1.50", true},
        {"15e-1", true},
        {"0.15E1", true},
        {"1e+5", true},
        {"1E-0", true},
        {"1e007", true},
        {"0e0", true},
        {"-0.0e-0", true},
        {"123456789012345678901234567890", true},
        {"1e99999999999", true},
        {"", false},
        {"-", false},
        {"+1", false},
        {"01", false},
        {"-01", false},
        {"00", false},
        {".5", false},
        {"5.", false},
        {"-.5", false},
        {"1e", false},
        {"1e+", false},
        {"1e-", false},
        {"1.e5", false},
        {"1.5e", false},
        {"e5", false},
        {"NaN", false},
        {"Infinity", false},
        {"-Infinity", false},
        {"0x10", false},
        {"1,5", false},
        {"1..5", false},
        {"1e5.5", false},
        {"1ee5", false},
        {"--1", false},
        {"-+1", false},
        {"1e++5", false},
        {"1_000", false},
        {"\xEF\xBC\x91", false},
    };
    // The rejected rows leave v null, and it still goes to json_release, so this loop also relies
    // on release accepting a null pointer.
    for (const row &r : rows) {
        json_value *v = number(r.text);
        EXPECT_EQ(v != nullptr, r.valid) << r.text;
        EXPECT_EQ(decoder_reads_a_number(r.text), r.valid) << r.text;
        json_release(v);
    }
    // The decoder takes blanks around a number; the constructor does not.
    for (const char *t : {" 1", "1 ", "1\n", "\t-0"})
        EXPECT_EQ(json_number_create(t, std::strlen(t)), nullptr) << t;
    // Bytes after the length do not count; a NUL inside does.
    json_value *v = json_number_create("12x", 2);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(json_number_text(v), "12");
    json_release(v);
    // The literal is split in two because "\02" would be read as a single octal escape. As
    // written, the three bytes are '1', NUL and '2', and the length of 3 puts the NUL inside the
    // text.
    EXPECT_EQ(json_number_create("1\0"
                                 "2",
                                 3),
              nullptr);
    // A null pointer is refused with a zero length and with a nonzero one, and a good pointer with
    // length 0 is refused too, since an empty text is not a number.
    EXPECT_EQ(json_number_create(nullptr, 0), nullptr);
    EXPECT_EQ(json_number_create(nullptr, 1), nullptr);
    EXPECT_EQ(json_number_create("1", 0), nullptr);
}

// Every text of up to six characters over the grammar's own alphabet (and
// one stranger): the constructor accepts exactly what the decoder reads as a
// number.
TEST(ExactNumber, ExhaustiveGrammarOfShortTextsAgreesWithTheDecoder)
{
    const char alphabet[] = "019-+.eEx";
    // The array's size includes the terminating NUL, which is not a letter of the alphabet, so 9
    // letters remain.
    const size_t letters = sizeof alphabet - 1;
    size_t valid = 0, total = 0;
    std::string text;
    for (size_t length = 1; length <= 6; length++) {
        // An odometer of alphabet indices, one for each character position. It starts with all
        // positions at '0', and the position at index 0 turns fastest.
        std::vector<size_t> at(length, 0);
        for (;;) {
            text.assign(length, ' ');
            for (size_t i = 0; i < length; i++)
                text[i] = alphabet[at[i]];
            json_value *v = number(text);
            const bool accepted = v != nullptr;
            ASSERT_EQ(accepted, decoder_reads_a_number(text)) << text;
            // Acceptance alone would not show that the text was stored correctly, so an accepted
            // text must also come back with the same length and the same bytes.
            if (v) {
                ASSERT_EQ(json_number_length(v), length);
                ASSERT_EQ(std::memcmp(json_number_text(v), text.data(), length), 0);
            }
            json_release(v);
            valid += accepted;
            total++;
            // Advances the odometer: a position that reaches 9 goes back to 0 and carries into the
            // next one. For length 2, indices (8, 0) become (0, 1). After (8, 8) both positions
            // wrap, i reaches the length, and the loop for this length ends.
            size_t i = 0;
            while (i < length && ++at[i] == letters)
                at[i++] = 0;
            if (i == length)
                break;
        }
    }
    EXPECT_EQ(total, 597870u);  // 9 + 9^2 + ... + 9^6
    // Agreement would mean little if both sides refused nearly everything, so a floor on the
    // accepted texts shows that the sweep exercises valid numbers as well.
    EXPECT_GT(valid, 5000u);
}

// ---- the kind and its accessors -------------------------------------------

TEST(ExactNumber, KindAndAccessors)
{
    // The text has a sign, a trailing zero in the fraction and an explicit plus in the exponent.
    // An implementation that kept a value and formatted it again would lose these details, and the
    // comparisons below would show it.
    json_value *v = number("-12.50e+3");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(json_typeof(v), JSON_NUMBER);
    // Pins the numeric value of the enumerator, so inserting or reordering kinds ahead of it makes
    // this test fail.
    EXPECT_EQ(JSON_NUMBER, 8);
    EXPECT_TRUE(json_is_number(v));
    EXPECT_FALSE(json_is_integer(v) || json_is_real(v) || json_is_string(v) || json_is_null(v));
    EXPECT_STREQ(json_number_text(v), "-12.50e+3");
    EXPECT_EQ(json_number_length(v), 9u);
    EXPECT_EQ(v->refcount, 1u);
    // The other kinds' accessors do not convert it.
    EXPECT_EQ(json_integer_get(v), 0);
    EXPECT_EQ(json_real_get(v), 0.0);
    EXPECT_EQ(json_string_text(v), nullptr);
    // Both setters must refuse an exact number and leave it alone; the text is read again
    // afterwards to show that a refused call changed nothing.
    EXPECT_EQ(json_integer_set(v, 1), -1);
    EXPECT_EQ(json_real_set(v, 1.0), -1);
    EXPECT_STREQ(json_number_text(v), "-12.50e+3");
    EXPECT_EQ(json_number_value(v), -12500.0);
    // And its accessors give nothing for the other kinds.
    json_value *others[] = {json_integer_create(5), json_real_create(5.0), json_string_create("5"),
                            json_array_create(),    json_null_value(),     nullptr};
    for (json_value *o : others) {
        EXPECT_EQ(json_number_text(o), nullptr);
        EXPECT_EQ(json_number_length(o), 0u);
        json_release(o);
    }
    json_release(v);
}

// ---- json_uint64_create and json_uint64_get --------------------------------

TEST(ExactNumber, Uint64CreateAroundTheBounds)
{
    struct row {
        uint64_t value;
        int kind;
        const char *text;
    };
    const row rows[] = {
        {0, JSON_INTEGER, "0"},
        {1, JSON_INTEGER, "1"},
        {INT64_MAX, JSON_INTEGER, "9223372036854775807"},
        {uint64_t(INT64_MAX) + 1, JSON_NUMBER, "9223372036854775808"},
        {uint64_t(INT64_MAX) + 2, JSON_NUMBER, "9223372036854775809"},
        {10000000000000000000u, JSON_NUMBER, "10000000000000000000"},
        {UINT64_MAX - 1, JSON_NUMBER, "18446744073709551614"},
        {UINT64_MAX, JSON_NUMBER, "18446744073709551615"},
    };
    for (const row &r : rows) {
        json_value *v = json_uint64_create(r.value);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(json_typeof(v), r.kind) << r.text;
        EXPECT_EQ(encoded(v, JSON_FMT_ANY), r.text);
        uint64_t back = 7;
        EXPECT_EQ(json_uint64_get(v, &back), 0) << r.text;
        EXPECT_EQ(back, r.value) << r.text;
        json_release(v);
    }
    // Random values of every size: the text is the decimal digits, the
    // value comes back.
    std::mt19937_64 rng(19);
    for (int i = 0; i < 100000; i++) {
        const uint64_t u = rng() >> (rng() % 64);
        json_value *v = json_uint64_create(u);
        ASSERT_NE(v, nullptr);
        char want[24];
        std::snprintf(want, sizeof want, "%" PRIu64, u);
        ASSERT_EQ(encoded(v, JSON_FMT_ANY), want);
        uint64_t back = 0;
        ASSERT_EQ(json_uint64_get(v, &back), 0);
        ASSERT_EQ(back, u);
        json_release(v);
    }
}

// The getter must succeed exactly when the number, whatever its spelling, is a whole value from 0
// to UINT64_MAX. Any detour through a double would fail here, because rows such as
// 18446744073709551615 and 18446744073709551616 round to the same double.
TEST(ExactNumber, Uint64GetTable)
{
    struct row {
        const char *text;
        int result;
        uint64_t value;
    };
    // What counts is the exact value after the exponent is applied.
    // "0.00018446744073709551615E+23" has 23 digits after the point, so the exponent shifts all of
    // them in front of it and the result is UINT64_MAX. "-1e-400" is refused although its double
    // is a zero, because the number itself is negative, while "-0" is simply 0.
    const row rows[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"-0.0e5", 0, 0},
        {"0e99999999999", 0, 0},
        {"0.000e-99999999999", 0, 0},
        {"1", 0, 1},
        {"1e3", 0, 1000},
        {"1.0e1", 0, 10},
        {"1.5e1", 0, 15},
        {"150e-1", 0, 15},
        {"1.5", -1, 0},
        {"0.5", -1, 0},
        {"1e-1", -1, 0},
        {"10e-1", 0, 1},
        {"-1", -1, 0},
        {"-1e-400", -1, 0},
        {"9223372036854775807", 0, 9223372036854775807u},
        {"9223372036854775808", 0, 9223372036854775808u},
        {"9.223372036854775808e18", 0, 9223372036854775808u},
        {"18446744073709551615", 0, UINT64_MAX},
        {"18446744073709551615.000", 0, UINT64_MAX},
        {"1.8446744073709551615e19", 0, UINT64_MAX},
        {"0.18446744073709551615e20", 0, UINT64_MAX},
        {"184467440737095516150e-1", 0, UINT64_MAX},
        {"0.00018446744073709551615E+23", 0, UINT64_MAX},
        {"18446744073709551616", -1, 0},
        {"1.8446744073709551616e19", -1, 0},
        {"18446744073709551615.5", -1, 0},
        {"18446744073709551614.9", -1, 0},
        {"1e19", 0, 10000000000000000000u},
        {"1e20", -1, 0},
        {"99999999999999999999", -1, 0},
        {"1e99999999999", -1, 0},
        {"1e-99999999999", -1, 0},
        {"1e999999999999999999999999999999", -1, 0},
        {"1e-999999999999999999999999999999", -1, 0},
        {"123456789e-9", -1, 0},
        {"123456789000000000e-9", 0, 123456789},
    };
    for (const row &r : rows) {
        json_value *v = number(r.text);
        ASSERT_NE(v, nullptr) << r.text;
        // A marker value that must survive a failed call: the getter may write to its output only
        // when it returns 0.
        uint64_t out = 0xDEADBEEF;
        EXPECT_EQ(json_uint64_get(v, &out), r.result) << r.text;
        EXPECT_EQ(out, r.result == 0 ? r.value : 0xDEADBEEF) << r.text;
        EXPECT_EQ(json_uint64_get(v, nullptr), -1);
        json_release(v);
    }
    // Integers and the other kinds.
    uint64_t out = 3;
    // An integer value within range converts, and a negative one does not. The real 5.0 and the
    // string "5" are refused as well, so the getter goes by kind and does not convert between
    // kinds.
    json_value *i = json_integer_create(INT64_MAX), *m = json_integer_create(-1),
               *r = json_real_create(5.0), *s = json_string_create("5");
    EXPECT_EQ(json_uint64_get(i, &out), 0);
    EXPECT_EQ(out, uint64_t(INT64_MAX));
    out = 3;
    for (json_value *o : {m, r, s, json_null_value(), static_cast<json_value *>(nullptr)}) {
        EXPECT_EQ(json_uint64_get(o, &out), -1);
        EXPECT_EQ(out, 3u);
    }
    for (json_value *o : {i, m, r, s})
        json_release(o);
}

// A text for digits x 10^exponent with the point at a random place, leading
// zeros after "0.", trailing zeros, and an exponent that makes up for them
// (left out at random when it is 0).
std::string spelled(std::mt19937_64 &rng, const std::string &digits, int64_t exponent)
{
    // Holds the value d x 10^e constant while the spelling changes. For digits "15", exponent 0,
    // one trailing zero gives d "150" and e -1; a point after the first digit gives "1.50" and
    // adds 2 to e, so the text is "1.50e1", still 15.
    std::string d = digits;
    int64_t e = exponent;
    // For a zero, trailing zeros are left out and at most one digit goes before the point, because
    // "00" is not valid grammar. The other callers' digits must not start with 0, for the same
    // reason.
    const bool zero = d == "0";  // a zero keeps a single digit before any point
    const size_t trailing = zero ? 0 : rng() % 4;
    d.append(trailing, '0');
    e -= static_cast<int64_t>(trailing);
    std::string s;
    // The point can stand anywhere from before the first digit to after the last one. The value 0
    // takes the branch that writes "0." first, since the grammar needs a digit before the point.
    const size_t point = rng() % (zero ? 2 : d.size() + 1);  // digits before the point
    if (point == 0) {
        s = "0." + std::string(rng() % 3, '0') + d;
        // The sum is the number of digits after the point: those of d plus the zeros put in front
        // of them. With d "15" and two zeros the text is "0.0015" and e grows by 4.
        e += static_cast<int64_t>(d.size() + (s.size() - 2 - d.size()));
    } else {
        s = d.substr(0, point);
        // With the point after the last digit no point is written at all, because "5." is not a
        // valid number.
        if (point < d.size())
            s += "." + d.substr(point);
        e += static_cast<int64_t>(d.size() - point);
    }
    // A nonzero e has to be written or the value would change; a zero e is written about half the
    // time. The plus sign is optional and goes only before a non-negative e, since to_string
    // already supplies the minus.
    if (e != 0 || rng() % 2) {
        s += rng() % 2 ? "e" : "E";
        if (e >= 0 && rng() % 2)
            s += "+";
        s += std::to_string(e);
    }
    return s;
}

// Compares the getter with native 64-bit multiplication: a random integer times a power of ten is
// spelled in a random way, and the getter must return the product, or fail exactly when the
// product does not fit.
TEST(ExactNumber, Uint64GetAgainstIntegerArithmetic)
{
    std::mt19937_64 rng(64);
    for (int i = 0; i < 50000; i++) {
        // Setting the low bit also makes u nonzero, so its digits start with 1 to 9 as spelled
        // needs.
        const uint64_t u = (rng() >> (rng() % 64)) | 1;  // no trailing zero digit... mostly
        char digits[24];
        std::snprintf(digits, sizeof digits, "%" PRIu64, u);
        const int scale = static_cast<int>(rng() % 4);  // times 10^scale
        uint64_t want = u;
        bool fits = true;
        // Once a multiplication overflows, fits stays false and the remaining steps are skipped.
        // The wrapped product left in want is not used after that, because the comparison of
        // values below runs only when fits is true.
        for (int k = 0; k < scale; k++)
            fits = fits && !__builtin_mul_overflow(want, 10u, &want);
        const std::string t = spelled(rng, digits, scale);
        json_value *v = number(t);
        ASSERT_NE(v, nullptr) << t;
        uint64_t got = 0;
        ASSERT_EQ(json_uint64_get(v, &got), fits ? 0 : -1) << t;
        if (fits) {
            ASSERT_EQ(got, want) << t;
        }
        json_release(v);
        // One more digit after the point is a fraction, unless it is a zero.
        const std::string f = std::string(digits) + ".5";
        v = number(f);
        ASSERT_EQ(json_uint64_get(v, &got), -1) << f;
        json_release(v);
    }
}

// ---- json_number_value -------------------------------------------------------

std::string random_digits(std::mt19937_64 &rng, size_t n)
{
    // Needs n of at least 1, because the first character is overwritten with a digit from 1 to 9.
    // That keeps the result free of a leading zero, which the grammar would refuse in front of
    // further digits.
    std::string s(n, '0');
    for (char &c : s)
        c = static_cast<char>('0' + rng() % 10);
    s[0] = static_cast<char>('1' + rng() % 9);
    return s;
}

// glibc's strtod in the C locale, rounding to nearest: the oracle.
double nearest(const std::string &text) { return std::strtod(text.c_str(), nullptr); }

TEST(ExactNumber, ValueIsTheNearestDoubleInEveryRoundingDirection)
{
    // Among the texts: exponents of 19 digits, past int64_t and just inside.
    std::mt19937_64 rng(2026);
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "1",
                                      "0.1",
                                      "1.5",
                                      "-2.25e1",
                                      "9007199254740993",
                                      "9007199254740993.0000000001",
                                      "18446744073709551615",
                                      "4.9406564584124654e-324",
                                      "2.4703282292062327e-324",
                                      "2.4703282292062328e-324",
                                      "2.2250738585072011e-308",
                                      "1.7976931348623157e308",
                                      "1.7976931348623158e308",
                                      "1e-400",
                                      "-1e-400",
                                      "1e400",
                                      "-1e400",
                                      "1e99999999999",
                                      "-1e99999999999",
                                      "1e-99999999999",
                                      "-1e-99999999999",
                                      "0e99999999999",
                                      "1e999999999999999999999999999999",
                                      "-0.000001e-999999999999999999999999999999",
                                      "1e9999999999999999999",
                                      "-1e-9999999999999999999",
                                      "0.001e9223372036854775808",
                                      "1e-9223372036854775809",
                                      "100e9223372036854775807",
                                      "-1000e-9223372036854775807",
                                      "0.0000000000000000000000000000000000000000001e350"};
    for (int i = 0; i < 20000; i++) {
        const size_t n = 1 + (i % 20 == 0 ? rng() % 900 : rng() % 30);
        std::string t = spelled(rng, random_digits(rng, n),
                                static_cast<int64_t>(rng() % 700) - 360 - int64_t(n));
        if (rng() % 2)
            t = "-" + t;
        texts.push_back(t);
    }
    std::vector<json_value *> values;
    std::vector<double> want;
    for (const std::string &t : texts) {
        values.push_back(number(t));
        ASSERT_NE(values.back(), nullptr) << t;
        want.push_back(nearest(t));
    }
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(fesetround(mode), 0);
        size_t bad = 0;
        for (size_t i = 0; i < values.size(); i++) {
            const double got = json_number_value(values[i]);
            if (std::memcmp(&got, &want[i], sizeof got) != 0 && bad++ < 5)
                ADD_FAILURE() << "mode " << mode << ": " << texts[i].substr(0, 100) << " gave "
                              << std::hexfloat << got << ", want " << want[i];
        }
        EXPECT_EQ(fegetround(), mode);
        fesetround(FE_TONEAREST);
        EXPECT_EQ(bad, 0u);
    }
    for (json_value *v : values)
        json_release(v);
    // An exponent of a hundred thousand digits: an answer, not a hang.
    const std::string huge = "1e" + std::string(100000, '9');
    json_value *v = number(huge);
    EXPECT_EQ(json_number_value(v), HUGE_VAL);
    json_release(v);
    v = number("-1.5e-" + std::string(100000, '7'));
    const double z = json_number_value(v);
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    json_release(v);
}

// ---- the encoder ---------------------------------------------------------------

TEST(ExactNumber, EncoderWritesTheTextUnchangedUnderEveryFlag)
{
    const char *texts[] = {"0",
                           "-0",
                           "1.50",
                           "15e-1",
                           "0.15E+1",
                           "-0.000e-0",
                           "123456789012345678901234567890.098765432109876543210e-99999999999"};
    const uint32_t flag_sets[] = {0,
                                  JSON_FMT_COMPACT,
                                  JSON_FMT_INDENT(4),
                                  JSON_FMT_ASCII | JSON_FMT_ESCAPE_SLASH,
                                  JSON_FMT_SORT_KEYS,
                                  JSON_FMT_PRECISION(1),
                                  JSON_FMT_PRECISION(17),
                                  JSON_FMT_PRECISION(31) | JSON_FMT_COMPACT | JSON_FMT_INDENT(2)};
    for (const char *t : texts) {
        json_value *v = number(t);
        ASSERT_NE(v, nullptr);
        json_value *array = json_array_create();
        json_array_append_new(array, json_retain(v));
        json_value *object = json_object_create();
        json_object_set_new(object, "k", json_retain(v));
        // The layout is the one an integer gets: the text goes where the
        // integer's digit would be.
        json_value *seven = json_integer_create(7);
        json_value *array7 = json_array_create();
        json_array_append_new(array7, json_retain(seven));
        json_value *object7 = json_object_create();
        json_object_set_new(object7, "k", json_retain(seven));
        auto laid_out = [&](const json_value *like, uint32_t flags) {
            std::string s = encoded(like, flags);
            const size_t at = s.find('7');
            return at == std::string::npos ? s : s.replace(at, 1, t);
        };
        for (uint32_t flags : flag_sets) {
            SCOPED_TRACE(std::string(t) + " flags " + std::to_string(flags));
            EXPECT_EQ(encoded(v, flags | JSON_FMT_ANY), laid_out(seven, flags | JSON_FMT_ANY));
            char *scalar = json_encode_to_string(v, flags);  // a scalar needs JSON_FMT_ANY
            EXPECT_EQ(scalar, nullptr);
            json_mem_free(scalar);
            EXPECT_EQ(encoded(array, flags), laid_out(array7, flags));
            EXPECT_EQ(encoded(array, flags | JSON_FMT_FRAGMENT),
                      laid_out(array7, flags | JSON_FMT_FRAGMENT));
            EXPECT_EQ(encoded(object, flags), laid_out(object7, flags));
            EXPECT_NE(encoded(object, flags).find(t), std::string::npos);
        }
        EXPECT_EQ(encoded(v, JSON_FMT_ANY), t);
        EXPECT_EQ(encoded(object, JSON_FMT_COMPACT), std::string("{\"k\":") + t + "}");
        json_release(seven);
        json_release(array7);
        json_release(object7);
        // Into a buffer of every size: the length is the text's, the bytes its
        // leading pieces.
        const size_t n = std::strlen(t);
        for (size_t size = 0; size <= n + 1; size++) {
            std::vector<char> buffer(size + 1, '#');
            EXPECT_EQ(json_encode_to_buffer(v, size ? buffer.data() : nullptr, size, JSON_FMT_ANY),
                      n);
            if (size >= n) {
                EXPECT_EQ(std::string(buffer.data(), n), t);
            }
        }
        json_release(object);
        json_release(array);
        json_release(v);
    }
}

// ---- json_equal ------------------------------------------------------------

TEST(ExactNumber, EqualTable)
{
    struct row {
        const char *a, *b;
        bool equal;
    };
    const row rows[] = {
        {"1.50", "1.5", true},
        {"1.5", "15e-1", true},
        {"15e-1", "0.15E1", true},
        {"0.15E1", "150.0e-2", true},
        {"1.5", "1.51", false},
        {"1.5", "-1.5", false},
        {"1.5", "15", false},
        {"0", "-0", true},
        {"0", "0.000e99999999999", true},
        {"-0e-5", "0.0", true},
        {"0", "1e-99999999999", false},
        {"100", "1e2", true},
        {"100", "1e+02", true},
        {"100", "1000e-1", true},
        {"100", "1001e-1", false},
        {"123.456", "0.000123456e6", true},
        {"123.456", "123456E-3", true},
        {"123.456", "123456E-4", false},
        {"1e99999999999", "10e99999999998", true},
        {"1e99999999999", "0.1e100000000000", true},
        {"1e99999999999", "1e99999999998", false},
        {"1e99999999999", "1e-99999999999", false},
        {"1e99999999999", "-1e99999999999", false},
        {"1e100000000000000000000000000000", "10e99999999999999999999999999999", true},
        {"1e100000000000000000000000000000", "0.001e100000000000000000000000000003", true},
        {"1e100000000000000000000000000000", "1e100000000000000000000000000001", false},
        {"1e-100000000000000000000000000000", "1000e-100000000000000000000000000003", true},
        {"1e-100000000000000000000000000000", "0.1e-99999999999999999999999999999", true},
        {"5e1000000000000000000", "50e999999999999999999", true},
        {"5e1000000000000000000", "0.5e1000000000000000001", true},
        {"5e1000000000000000000", "5e999999999999999999", false},
        {"1e9999999999999999999", "10e9999999999999999998", true},
        {"1e9999999999999999999", "1e9999999999999999998", false},
        {"1e9223372036854775807", "10e9223372036854775806", true},
        {"100e9223372036854775807", "1e9223372036854775809", true},
        {"1e-9223372036854775808", "0.01e-9223372036854775806", true},
        {"1e9223372036854775807", "1e-9223372036854775808", false},
        {"1e1000000000000000000", "1e-1000000000000000000", false},
        {"1e1000000000000000000", "1e000000000000000000000001000000000000000000", true},
        {"1e999999999999999999", "1e1000000000000000000", false},
        {"1e17", "1e100000000000000017", false},
        {"18446744073709551615", "1.8446744073709551615e19", true},
    };
    for (const row &r : rows) {
        json_value *a = number(r.a), *b = number(r.b);
        ASSERT_NE(a, nullptr) << r.a;
        ASSERT_NE(b, nullptr) << r.b;
        EXPECT_EQ(json_equal(a, b), r.equal ? 1 : 0) << r.a << " vs " << r.b;
        EXPECT_EQ(json_equal(b, a), r.equal ? 1 : 0) << r.b << " vs " << r.a;
        EXPECT_EQ(json_equal(a, a), 1);
        json_release(a);
        json_release(b);
    }
    // Different kinds, as an integer and a real are.
    json_value *n = number("1"), *i = json_integer_create(1), *d = json_real_create(1.0);
    EXPECT_EQ(json_equal(n, i), 0);
    EXPECT_EQ(json_equal(i, n), 0);
    EXPECT_EQ(json_equal(n, d), 0);
    EXPECT_EQ(json_equal(d, n), 0);
    json_value *wide = json_uint64_create(UINT64_MAX), *same = number("18446744073709551615.0");
    EXPECT_EQ(json_equal(wide, same), 1);
    for (json_value *v : {n, i, d, wide, same})
        json_release(v);
}

// The model: sign, significant digits and the exponent of the leading digit
// as decimal strings, the exponent worked out with schoolbook arithmetic on
// strings, whatever its length.
struct signed_decimal {
    // A zero is stored as no digits with negative false. The functions below keep to this single
    // form, because the model finally compares strings and a second spelling of zero would make
    // equal numbers look different.
    bool negative = false;
    std::string digits;  // no leading zeros; "" is zero
};

// |a| + |b| or ||a| - |b|| on digit strings.
std::string add_magnitudes(const std::string &a, const std::string &b)
{
    std::string r;
    int carry = 0;
    // Adds from the last digit backwards and runs on while a carry is left: "99" and "1" give 0, 0
    // and then the carried 1, so "100". Two empty strings give an empty string, which keeps zero
    // in its usual form.
    for (size_t i = 0; i < a.size() || i < b.size() || carry; i++) {
        int d = carry;
        if (i < a.size())
            d += a[a.size() - 1 - i] - '0';
        if (i < b.size())
            d += b[b.size() - 1 - i] - '0';
        r.insert(r.begin(), static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    return r;
}

bool less_magnitude(const std::string &a, const std::string &b)
{
    // Works only without leading zeros: then the longer string is the larger number, and strings
    // of equal length order the same way as their values. "99" is less than "100" by length,
    // although it sorts after it as text.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string subtract_magnitudes(const std::string &big, const std::string &small)
{
    // Needs big to be at least as large as small, or a last borrow would be lost; plus compares
    // the magnitudes before calling. For "100" minus "1" the digits come out as 9, 9 and 0, giving
    // "099", and the leading zero is then stripped to "99". Equal arguments give the empty string.
    std::string r;
    int borrow = 0;
    for (size_t i = 0; i < big.size(); i++) {
        int d = big[big.size() - 1 - i] - '0' - borrow;
        if (i < small.size())
            d -= small[small.size() - 1 - i] - '0';
        borrow = d < 0;
        // d lies between -10 and 9 here, so adding 10 before the remainder keeps the digit from
        // going negative. At -10, for 0 - 9 with a borrow, the digit is 0 and the borrow carries
        // on.
        r.insert(r.begin(), static_cast<char>('0' + (d + 10) % 10));
    }
    const size_t nz = r.find_first_not_of('0');
    return nz == std::string::npos ? "" : r.substr(nz);
}

signed_decimal plus(const signed_decimal &a, const signed_decimal &b)
{
    // Equal signs add the magnitudes and keep the sign. Otherwise the smaller magnitude is taken
    // from the larger, and the larger one's sign wins: 3 plus -5 gives -2.
    if (a.negative == b.negative)
        return {a.negative, add_magnitudes(a.digits, b.digits)};
    if (less_magnitude(a.digits, b.digits))
        return {b.negative, subtract_magnitudes(b.digits, a.digits)};
    signed_decimal r{a.negative, subtract_magnitudes(a.digits, b.digits)};
    // Equal magnitudes of opposite sign cancel to zero, which must not keep a's minus sign.
    if (r.digits.empty())
        r.negative = false;
    return r;
}

signed_decimal of_int(long long v)
{
    signed_decimal r;
    r.negative = v < 0;
    // The negation is done on the unsigned type, where it is defined even for the most negative
    // long long. For zero the digits stay empty.
    if (v != 0)
        r.digits = std::to_string(v < 0 ? -static_cast<unsigned long long>(v)
                                        : static_cast<unsigned long long>(v));
    return r;
}

// "Z" for zero, else sign, digits, exponent.
std::string normalised(const std::string &text)
{
    size_t p = 0;
    const bool negative = text[0] == '-';
    if (negative)
        p++;
    std::string mantissa;
    // Collects the mantissa digits without the point and remembers how many came before it; -1
    // means that no point has been seen. A mantissa without one, such as "150", later counts as
    // having its point after the last digit.
    long long point = -1;
    while (p < text.size() && text[p] != 'e' && text[p] != 'E') {
        if (text[p] == '.')
            point = static_cast<long long>(mantissa.size());
        else
            mantissa += text[p];
        p++;
    }
    if (point < 0)
        point = static_cast<long long>(mantissa.size());
    signed_decimal exponent;
    if (p < text.size()) {
        p++;
        // Reads past the e without a bounds check, which relies on the text being valid. The
        // caller asserts that the constructor accepted a text before it passes the text here.
        if (text[p] == '+' || text[p] == '-')
            exponent.negative = text[p++] == '-';
        exponent.digits = text.substr(p);
        // Leading zeros go, as less_magnitude and the final string comparison need, and an
        // exponent of "-0" loses its sign together with its digits.
        const size_t nz = exponent.digits.find_first_not_of('0');
        exponent.digits = nz == std::string::npos ? "" : exponent.digits.substr(nz);
        if (exponent.digits.empty())
            exponent.negative = false;
    }
    const size_t first = mantissa.find_first_not_of('0');
    // A zero is the same number whatever its sign and exponent, so both are dropped and "-0e-5"
    // and "0.0" both become "Z".
    if (first == std::string::npos)
        return "Z";
    const size_t last = mantissa.find_last_not_of('0');
    // value = 0.digits x 10^(point - first + exponent)
    const signed_decimal e = plus(exponent, of_int(point - static_cast<long long>(first)));
    return std::string(negative ? "-" : "+") + mantissa.substr(first, last - first + 1) + "E" +
           (e.negative ? "-" : "+") + e.digits;
}

// Random texts of a few values, each spelled many ways, some with
// exponents far beyond 64 bits.
TEST(ExactNumber, EqualAgainstANormalisingModel)
{
    std::mt19937_64 rng(1950);
    std::vector<std::string> texts;
    // The bases cover no large part at all, values within 64 bits and values beyond them.
    // 999999999999999999 and 1000000000000000000 differ by one, so small shifts of the exponent
    // cross a change in length. 18446744073709551616 is 2^64, which an exponent kept modulo 2^64
    // would take for 0.
    const std::string big_exponents[] = {"",
                                         "99999999999",
                                         "100000000000000000000000000000",
                                         "999999999999999999",
                                         "1000000000000000000",
                                         "18446744073709551616"};
    for (int value = 0; value < 400; value++) {
        const std::string digits = rng() % 10 == 0 ? "0" : random_digits(rng, 1 + rng() % 4);
        const std::string &base = big_exponents[rng() % 6];
        const bool negative = rng() % 3 == 0, negative_exponent = rng() % 2;
        const int64_t small_exponent = static_cast<int64_t>(rng() % 7) - 3;
        // The six spellings of one value are pushed one after another, and the pair selection
        // further down depends on this grouping by six.
        for (int spelling = 0; spelling < 6; spelling++) {
            // Spell digits x 10^small, then add the big part to the exponent
            // with the model's own arithmetic.
            std::string t = spelled(rng, digits, small_exponent);
            if (!base.empty()) {
                const size_t e = t.find_first_of("eE");
                signed_decimal small =
                    e == std::string::npos ? of_int(0) : of_int(std::stoll(t.substr(e + 1)));
                // The exponent that spelled wrote already makes up for its zeros and its point, so
                // the large part has to be added to it and not put in its place. The sum can
                // exceed 64 bits, which is why it is done on digit strings.
                const signed_decimal sum = plus(small, {negative_exponent, base});
                t = t.substr(0, e) + "e" + (sum.negative ? "-" : "") +
                    (sum.digits.empty() ? "0" : sum.digits);
            }
            // The zeros go after the sign if there is one: the comparison in the insert position
            // counts as 1 for a signed exponent. "1e-5" can become "1e-005", which is the same
            // number.
            if (rng() % 3 == 0)  // a leading zero or two in the exponent
                if (const size_t e = t.find_first_of("eE"); e != std::string::npos)
                    t.insert(e + 1 + (t[e + 1] == '-' || t[e + 1] == '+'),
                             std::string(1 + rng() % 2, '0'));
            texts.push_back((negative ? "-" : "") + t);
        }
    }
    std::vector<json_value *> values;
    std::vector<std::string> model;
    for (const std::string &t : texts) {
        values.push_back(number(t));
        ASSERT_NE(values.back(), nullptr) << t;
        model.push_back(normalised(t));
    }
    size_t equal = 0, checked = 0;
    for (int k = 0; k < 200000; k++) {
        // Mostly near neighbours, which are often the same value.
        const size_t i = rng() % texts.size();
        // i / 6 * 6 is the first text of i's group, so i = 20 draws j from 18 to 23, all spellings
        // of one value. The other half of the draws take any text, which mostly gives unequal
        // pairs.
        const size_t j = rng() % 2 ? (i / 6 * 6 + rng() % 6) % texts.size() : rng() % texts.size();
        const int want = model[i] == model[j];
        ASSERT_EQ(json_equal(values[i], values[j]), want)
            << texts[i] << " vs " << texts[j] << " (model " << model[i] << ", " << model[j] << ")";
        equal += want;
        checked++;
    }
    // Both answers must come up often, at least a fifth of the time each, or a json_equal that
    // always gave the same answer would meet little resistance.
    EXPECT_GT(equal, checked / 5);
    EXPECT_LT(equal, checked * 4 / 5);
    for (json_value *v : values)
        json_release(v);
}

// ---- copies and allocation failure -----------------------------------------

TEST(ExactNumber, DeepCopyCopiesTheText)
{
    // Both elements are exact numbers, one made from text and one from a uint64_t too large for
    // the integer kind, so json_number_text gives a string for each of them below.
    json_value *tree = json_array_create();
    json_array_append_new(tree, number("-1.50e+99999999999"));
    json_array_append_new(tree, json_uint64_create(UINT64_MAX));
    json_value *copy = json_deep_copy(tree);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(json_equal(copy, tree), 1);
    for (size_t i = 0; i < 2; i++) {
        const json_value *a = json_array_at(tree, i), *b = json_array_at(copy, i);
        // A copy shares neither the value nor its text: the addresses differ, the contents match,
        // and the new value has a single reference. The copy therefore stays usable when the
        // original is released.
        EXPECT_NE(a, b);
        EXPECT_EQ(b->refcount, 1u);
        EXPECT_NE(json_number_text(a), json_number_text(b));
        EXPECT_STREQ(json_number_text(a), json_number_text(b));
    }
    json_value *alone = json_deep_copy(json_array_at(tree, 0));
    EXPECT_STREQ(json_number_text(alone), "-1.50e+99999999999");
    json_release(alone);
    json_release(copy);
    json_release(tree);
}

// Runs each operation again and again, failing its first allocation, then its second and so on,
// until a run finishes without meeting a failure. A failed run must return null and leave no block
// behind.
TEST(ExactNumber, EveryAllocationFailureOfTheConstructorsAndACopy)
{
    // The hooks have to be in place before the tree is built and until it is released, so that the
    // count of live blocks covers both and can come back to 0 at the end.
    counting_hooks::scope hooks;
    json_value *tree = json_array_create();
    for (const char *t : {"1.5", "-0", "123456789012345678901234567890e-7"})
        json_array_append_new(tree, number(t));
    // The tree itself holds blocks, so leaks are measured against this count and not against zero.
    const long long live = state.live;
    struct step {
        const char *name;
        json_value *(*make)(json_value *);
    };
    const step steps[] = {
        {"json_number_create", [](json_value *) { return json_number_create("1.25e-3", 7); }},
        {"json_uint64_create", [](json_value *) { return json_uint64_create(UINT64_MAX); }},
        {"json_uint64_create small", [](json_value *) { return json_uint64_create(5); }},
        {"json_deep_copy", [](json_value *t) { return json_deep_copy(t); }},
        {"json_deep_copy of one",
         [](json_value *t) { return json_deep_copy(json_array_at(t, 2)); }},
    };
    for (const step &s : steps) {
        size_t points = 0;
        for (size_t n = 1;; n++) {
            // A cap that ends the loop with a test failure if the operation keeps failing for
            // every n.
            ASSERT_LT(n, 100u) << s.name;
            counting_hooks::fail_nth_from_now(n);
            const size_t failures = state.failures;
            json_value *v = s.make(tree);
            // The failure counter moves only if the armed allocation was reached. When n is larger
            // than the number of allocations the operation makes, it stays put, and that run must
            // have succeeded.
            const bool failed = state.failures != failures;
            // Disarmed before the results are looked at, so that a failure still pending cannot
            // hit the release or the next step.
            counting_hooks::fail_none();
            if (failed) {
                EXPECT_EQ(v, nullptr) << s.name << " " << n;
                EXPECT_EQ(state.live, live) << s.name << " " << n;
                points++;
                continue;
            }
            ASSERT_NE(v, nullptr) << s.name;
            json_release(v);
            EXPECT_EQ(state.live, live);
            break;
        }
        // At least one failure must have been injected, otherwise the step would have passed
        // without testing anything.
        EXPECT_GE(points, 1u) << s.name;
    }
    json_release(tree);
    EXPECT_EQ(state.live, 0);
}

// ---- reading with the exact-number flags -------------------------------------

TEST(ExactNumberReading, KindsUnderEachFlag)
{
    constexpr uint32_t big = JSON_PARSE_BIG_NUMBERS_EXACT, all = JSON_PARSE_NUMBERS_EXACT;
    struct row {
        const char *text;
        uint32_t flags;
        int kind;  // -1: fails with a range error
    };
    const row rows[] = {
        {"123", big, JSON_INTEGER},
        {"123", all, JSON_INTEGER},
        {"-9223372036854775808", all, JSON_INTEGER},
        {"9223372036854775807", big, JSON_INTEGER},
        {"9223372036854775808", 0, JSON_NUMBER},
        {"18446744073709551615", 0, JSON_NUMBER},
        {"18446744073709551616", 0, -1},
        {"-9223372036854775809", 0, -1},
        {"-0", 0, JSON_INTEGER},
        {"-0", big, JSON_INTEGER},
        {"-0", all, JSON_NUMBER},
        {"0", all, JSON_INTEGER},
        {"9223372036854775808", big, JSON_NUMBER},
        {"9223372036854775808", all, JSON_NUMBER},
        {"-9223372036854775809", big, JSON_NUMBER},
        {"18446744073709551615", big, JSON_NUMBER},
        {"1.5", 0, JSON_REAL},
        {"1.5", big, JSON_REAL},
        {"1.5", all, JSON_NUMBER},
        {"1e2", big, JSON_REAL},
        {"1e2", all, JSON_NUMBER},
        {"1.0", all, JSON_NUMBER},
        {"1e400", 0, -1},
        {"1e400", big, JSON_NUMBER},
        {"-1e400", all, JSON_NUMBER},
        {"1.7976931348623157e308", big, JSON_REAL},
        {"1.7976931348623159e308", big, JSON_NUMBER},
        {"1e-400", 0, JSON_REAL},
        {"1e-400", big, JSON_NUMBER},
        {"4.9406564584124654e-324", big, JSON_REAL},
        {"2e-324", big, JSON_NUMBER},
        {"0e-400", big, JSON_REAL},
        {"0.000e99999999999", big, JSON_REAL},
        {"1e99999999999", big, JSON_NUMBER},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " flags " + std::to_string(r.flags));
        json_parse_error e;
        json_value *v = json_parse(r.text, std::strlen(r.text), r.flags, &e);
        if (r.kind < 0) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(e.code, JSON_PARSE_NUMBER_RANGE);
            continue;
        }
        ASSERT_NE(v, nullptr) << e.message;
        EXPECT_EQ(json_typeof(v), r.kind);
        if (r.kind == JSON_NUMBER) {
            EXPECT_STREQ(json_number_text(v), r.text);
        }
        // Inside a container, through a stream read a byte at a time and
        // through a reader, the same.
        const std::string doc = std::string("[") + r.text + "]";
        struct bytes {
            const std::string *text;
            size_t at;
            static size_t read(char *buffer, size_t size, void *data)
            {
                bytes *b = static_cast<bytes *>(data);
                if (b->at == b->text->size() || size == 0)
                    return 0;
                buffer[0] = (*b->text)[b->at++];
                return 1;
            }
        } src{&doc, 0};
        json_value *w = json_parse_stream(bytes::read, &src, r.flags, &e);
        ASSERT_NE(w, nullptr) << e.message;
        EXPECT_EQ(json_typeof(json_array_at(w, 0)), r.kind);
        EXPECT_EQ(json_equal(json_array_at(w, 0), v), 1);
        json_release(w);
        src.at = 0;
        json_reader *reader = json_reader_create(bytes::read, &src, r.flags);
        ASSERT_EQ(json_reader_next(reader, &w, &e), 1);
        EXPECT_EQ(json_equal(json_array_at(w, 0), v), 1);
        json_release(w);
        json_reader_destroy(reader);
        json_release(v);
    }
}

// Asking for exact numbers and for large integers as reals is contradictory, and each way of
// reading must report it as a bad argument although the text "1" itself is fine.
TEST(ExactNumberReading, WithBigIntegersAsRealsIsABadArgument)
{
    for (uint32_t exact : {JSON_PARSE_BIG_NUMBERS_EXACT, JSON_PARSE_NUMBERS_EXACT}) {
        const uint32_t flags = exact | JSON_PARSE_BIG_INTEGERS_AS_REALS;
        json_parse_error e;
        EXPECT_EQ(json_parse("1", 1, flags, &e), nullptr);
        EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fputs("1", f);
        rewind(f);
        EXPECT_EQ(json_parse_file(f, flags, &e), nullptr);
        EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
        rewind(f);
        json_reader *r = json_reader_create_file(f, flags);
        // Creation succeeds even with the contradictory flags; the reader reports the error from
        // its first json_reader_next.
        ASSERT_NE(r, nullptr);
        json_value *v = json_true_value();
        EXPECT_EQ(json_reader_next(r, &v, &e), -1);
        EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
        json_reader_destroy(r);
        fclose(f);
        // Each alone, and the two exact flags together, are fine.
        for (uint32_t ok : {exact, JSON_PARSE_BIG_INTEGERS_AS_REALS,
                            JSON_PARSE_BIG_NUMBERS_EXACT | JSON_PARSE_NUMBERS_EXACT}) {
            json_value *x = json_parse("1", 1, ok, &e);
            EXPECT_NE(x, nullptr) << ok;
            json_release(x);
        }
    }
}

// Text in, the same text out: every number of a document under
// JSON_PARSE_NUMBERS_EXACT (integers within int64 are written as they were
// too, apart from "-0", which reads as the integer 0).
TEST(ExactNumberReading, NumbersExactIsLossless)
{
    const std::string doc =
        R"({"id":18446744073709551615,"price":19.990,"tiny":1e-400,"huge":-12.5E+99999,)"
        R"("list":[0.1,0.10,1.0e0,123456789012345678901234567890.123456789012345678901234567890,)"
        R"(-9223372036854775808,42,0e5,1E-0]})";
    json_value *v = json_parse(doc.data(), doc.size(), JSON_PARSE_NUMBERS_EXACT, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(encoded(v, JSON_FMT_COMPACT), doc);
    EXPECT_EQ(json_typeof(json_object_get(v, "id")), JSON_NUMBER);
    uint64_t id = 0;
    EXPECT_EQ(json_uint64_get(json_object_get(v, "id"), &id), 0);
    EXPECT_EQ(id, UINT64_MAX);
    EXPECT_EQ(json_typeof(json_array_at(json_object_get(v, "list"), 5)), JSON_INTEGER);
    // Read back, the same tree; the plain reading has other kinds.
    const std::string again = encoded(v, JSON_FMT_INDENT(2));
    json_value *w = json_parse(again.data(), again.size(), JSON_PARSE_NUMBERS_EXACT, nullptr);
    EXPECT_EQ(json_equal(v, w), 1);
    json_release(w);
    w = json_parse(again.data(), again.size(), JSON_PARSE_BIG_NUMBERS_EXACT, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(json_equal(v, w), 0);
    EXPECT_EQ(json_typeof(json_object_get(w, "price")), JSON_REAL);
    EXPECT_EQ(json_typeof(json_object_get(w, "tiny")), JSON_NUMBER);
    json_release(w);
    json_release(v);
}

// A number of 70,000 digits read a byte at a time: its window grows, and
// the exact number is the whole text.
TEST(ExactNumberReading, LongNumberThroughAGrowingWindow)
{
    // The digit 1 stands at place 70001 after the point and the exponent is 70001, so the value is
    // exactly 1. That gives a simple answer to check for both the double and json_equal.
    const std::string text = "0." + std::string(70000, '0') + "1e70001";
    struct bytes {
        const std::string *text;
        size_t at;
        static size_t read(char *buffer, size_t size, void *data)
        {
            bytes *b = static_cast<bytes *>(data);
            // Hands out at most four bytes, limited by the buffer and by what is left of the text,
            // and so returns 0 once the text is used up.
            const size_t n = std::min(size, std::min<size_t>(4, b->text->size() - b->at));
            std::memcpy(buffer, b->text->data() + b->at, n);
            b->at += n;
            return n;
        }
    } src{&text, 0};
    json_parse_error e;
    json_value *v = json_parse_stream(bytes::read, &src, JSON_PARSE_NUMBERS_EXACT, &e);
    ASSERT_NE(v, nullptr) << e.message;
    EXPECT_EQ(json_number_length(v), text.size());
    EXPECT_EQ(json_number_text(v), text);
    EXPECT_EQ(json_number_value(v), 1.0);
    json_value *one = number("1");
    EXPECT_EQ(json_equal(v, one), 1);
    json_release(one);
    json_release(v);
}

// Fails every allocation of a parse in turn, under both exact flags. Each failure must surface as
// JSON_PARSE_NO_MEMORY with nothing left allocated, and the first run that escapes failure must
// give the same tree as an undisturbed parse.
TEST(ExactNumberReading, EveryAllocationFailureWhileParsing)
{
    const std::string doc =
        R"([1.5,123456789012345678901234567890,{"a":1e999,"b":[-0.0,7]},2e-999])";
    for (uint32_t flags : {JSON_PARSE_BIG_NUMBERS_EXACT, JSON_PARSE_NUMBERS_EXACT}) {
        // Parsed before the hooks are installed and released after their scope has closed, so its
        // blocks are not counted and the live count inside the scope can be compared with 0.
        json_value *want = json_parse(doc.data(), doc.size(), flags, nullptr);
        ASSERT_NE(want, nullptr);
        {
            counting_hooks::scope hooks;
            size_t points = 0;
            for (size_t n = 1;; n++) {
                ASSERT_LT(n, 200u);
                counting_hooks::fail_nth_from_now(n);
                const size_t failures = state.failures;
                json_parse_error e;
                json_value *v = json_parse(doc.data(), doc.size(), flags, &e);
                const bool failed = state.failures != failures;
                counting_hooks::fail_none();
                if (failed) {
                    EXPECT_EQ(v, nullptr) << n;
                    EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << n;
                    EXPECT_EQ(state.live, 0) << n;
                    points++;
                    continue;
                }
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(json_equal(v, want), 1);
                json_release(v);
                break;
            }
            // A floor on the injected failures, so that the test cannot pass by stopping after the
            // first few allocations.
            EXPECT_GE(points, 4u);
            EXPECT_EQ(state.live, 0);
        }
        json_release(want);
    }
}

// With on_number null the event reader hands exact numbers to on_real as
// json_number_value's double, and an integer within int64_t to on_integer
// as ever.
TEST(ExactNumberReading, EventsGetTheDoubleOfAnExactNumber)
{
    struct seen {
        std::vector<double> reals;
        std::vector<int64_t> integers;
    } got;
    // Value-initialisation sets all handlers to null, on_number among them; the two assigned below
    // are the only ones this test listens with.
    json_events ev{};
    ev.on_real = [](void *ctx, double v) {
        static_cast<seen *>(ctx)->reals.push_back(v);
        return 0;
    };
    ev.on_integer = [](void *ctx, int64_t v) {
        static_cast<seen *>(ctx)->integers.push_back(v);
        return 0;
    };
    // Four of the five numbers arrive as doubles: an overflow becomes infinity, the long fraction
    // rounds to 0.1, the large integer rounds to 2^64, and the underflow becomes a negative zero.
    // 7 goes to the integer handler instead.
    const std::string doc = "[1e400,0.1000000000000000000001,18446744073709551615,7,-1e-400]";
    json_parse_error e;
    ASSERT_EQ(json_parse_events(doc.data(), doc.size(), JSON_PARSE_NUMBERS_EXACT, &ev, &got, &e), 0)
        << e.message;
    ASSERT_EQ(got.reals.size(), 4u);
    EXPECT_EQ(got.reals[0], HUGE_VAL);
    EXPECT_EQ(got.reals[1], 0.1);
    EXPECT_EQ(got.reals[2], 18446744073709551615.0);
    EXPECT_EQ(got.reals[3], 0.0);
    EXPECT_TRUE(std::signbit(got.reals[3]));
    EXPECT_EQ(got.integers, std::vector<int64_t>{7});
    // The event reader refuses the contradictory flags just as the tree-building functions do.
    EXPECT_EQ(json_parse_events(doc.data(), doc.size(),
                                JSON_PARSE_BIG_NUMBERS_EXACT | JSON_PARSE_BIG_INTEGERS_AS_REALS,
                                &ev, &got, &e),
              -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
}

}  // namespace
