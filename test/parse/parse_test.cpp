// The decoder on text in memory: what the grammar accepts and what each
// accepted text becomes, every refusal with its code and position, the
// behaviour on truncated and mutated input against an independent reader,
// depth, out-of-memory sweeps and round trips through the encoder.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "event_oracle.h"
#include "json_checker.h"
#include "orderly.h"
#include "position_reference.h"
#include "random_tree.h"
#include "block_path.h"
#include "table_path.h"
#include "text_of.h"

namespace {

using namespace std::string_literals;
using counting_hooks::state;

struct parsed {
    json_value *value;
    json_parse_error error;
};

parsed parse(const std::string &text, uint32_t flags = 0)
{
    parsed r;
    std::memset(&r.error, 0x5A, sizeof r.error);
    r.value = json_parse(text.data(), text.size(), flags, &r.error);
    // Every text of these tests also goes through the event reader.
    event_oracle::expect_events_agree(text, flags, r.value, r.error);
    return r;
}

// ---- accepted texts ----------------------------------------------------------

TEST(Parse, AcceptedTextsAndTheirValues)
{
    struct row {
        std::string text;
        std::string compact;  // what the encoder writes for the parsed value
    };
    const row rows[] = {
        {"0", "0"},
        {"-0", "0"},
        {" \t\r\n7 \t\r\n", "7"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775807", "-9223372036854775807"},
        {"1.5", "1.5"},
        {"-0.0", "-0.0"},
        {"0e0", "0.0"},
        {"1E2", "100.0"},
        {"1e+2", "100.0"},
        {"25e-1", "2.5"},
        {"0.1", "0.1"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"1e-99999999999999999999999", "0.0"},
        {"0e99999999999999999999999", "0.0"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
        {"4.9406564584124654e-324", "5e-324"},
        {"2.4703282292062328e-324", "5e-324"},
        {"2.4703282292062327e-324", "0.0"},
        // Exponents of many digits, and many digits that an exponent undoes.
        {"1e" + std::string(1000, '0') + "1", "10.0"},
        {"-1e-" + std::string(1000, '0') + "400", "-0.0"},
        {"1" + std::string(400, '0') + "e-400", "1.0"},
        {"0." + std::string(400, '0') + "1e401", "1.0"},
        {"0.0e" + std::string(30, '9'), "0.0"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"\"\"", "\"\""},
        {"\"plain\"", "\"plain\""},
        {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", "\"\\\" \\\\ / \\b \\f \\n \\r \\t\""},
        {"\"\\u0041\\u00e9\\u00E9\\u20AC\"", "\"A\xC3\xA9\xC3\xA9\xE2\x82\xAC\""},
        {"\"\\ud83d\\ude00\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\""},
        {"\"\\udbff\\udfff\"", "\"\xF4\x8F\xBF\xBF\""},
        {"\"a\\u0000b\"", "\"a\\u0000b\""},
        {"\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
         "\xF4\x8F\xBF\xBF\"",
         "\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
         "\xF4\x8F\xBF\xBF\""},
        {"\"a long run of plain text, longer than one eight-byte block\"",
         "\"a long run of plain text, longer than one eight-byte block\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {"[1,[2,[3,[]]],{}]", "[1,[2,[3,[]]],{}]"},
        {"{\"a\":{\"b\":[true,false,null]},\"c\":\"d\"}",
         "{\"a\":{\"b\":[true,false,null]},\"c\":\"d\"}"},
        {" { \"a\" : 1 , \"b\" : [ 2 , 3 ] } ", "{\"a\":1,\"b\":[2,3]}"},
        // A repeated key: the later value, in the earlier one's place.
        {"{\"a\":1,\"b\":2,\"a\":[3]}", "{\"a\":[3],\"b\":2}"},
        {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", "{\"a\":{\"y\":2}}"},
        {"{\"\":0,\"\\u0000\":1,\"\\u0000\\u0000\":2}",
         "{\"\":0,\"\\u0000\":1,\"\\u0000\\u0000\":2}"},
        {"[1e1,-1,0.5,\"x\",true]", "[10.0,-1,0.5,\"x\",true]"},
    };
    for (const row &r : rows) {
        parsed p = parse(r.text);
        ASSERT_NE(p.value, nullptr) << shown(r.text) << ": " << p.error.message;
        EXPECT_EQ(p.error.code, JSON_PARSE_OK);
        EXPECT_EQ(p.error.offset, r.text.size()) << shown(r.text);
        EXPECT_STREQ(p.error.message, "");
        EXPECT_EQ(encoded(p.value), r.compact) << shown(r.text);
        json_release(p.value);
    }
}

TEST(Parse, KindsOfNumbers)
{
    struct row {
        const char *text;
        json_type type;
    };
    const row rows[] = {
        {"0", JSON_INTEGER},
        {"-0", JSON_INTEGER},
        {"12", JSON_INTEGER},
        {"1.0", JSON_REAL},
        {"1e0", JSON_REAL},
        {"-0.0", JSON_REAL},
        {"9223372036854775807", JSON_INTEGER},
        {"-9223372036854775808", JSON_INTEGER},
    };
    for (const row &r : rows) {
        parsed p = parse(r.text);
        ASSERT_NE(p.value, nullptr) << r.text;
        EXPECT_EQ(p.value->type, r.type) << r.text;
        json_release(p.value);
    }
    parsed z = parse("-0.0");
    EXPECT_TRUE(std::signbit(json_real_get(z.value)));
    json_release(z.value);
}

TEST(Parse, BigIntegersAsReals)
{
    const char *texts[] = {"-9223372036854775809", "18446744073709551616",
                           "123456789012345678901234567890",
                           "-99999999999999999999999999999999999999999999"};
    for (const char *t : texts) {
        parsed strict = parse(t);
        EXPECT_EQ(strict.value, nullptr) << t;
        EXPECT_EQ(strict.error.code, JSON_PARSE_NUMBER_RANGE) << t;
        EXPECT_EQ(strict.error.offset, 0u) << t;
        parsed loose = parse(t, JSON_PARSE_BIG_INTEGERS_AS_REALS);
        ASSERT_NE(loose.value, nullptr) << t;
        ASSERT_EQ(loose.value->type, JSON_REAL) << t;
        EXPECT_EQ(json_real_get(loose.value), std::strtod(t, nullptr)) << t;
        json_release(loose.value);
    }
    // Within uint64 the default keeps the integer exactly; the flag still
    // asks for the real.
    parsed wide = parse("9223372036854775808", JSON_PARSE_BIG_INTEGERS_AS_REALS);
    ASSERT_NE(wide.value, nullptr);
    EXPECT_EQ(wide.value->type, JSON_REAL);
    EXPECT_EQ(json_real_get(wide.value), 9223372036854775808.0);
    json_release(wide.value);
    // Still an integer when it fits, with the flag or without.
    parsed fits = parse("[-9223372036854775808]", JSON_PARSE_BIG_INTEGERS_AS_REALS);
    ASSERT_NE(fits.value, nullptr);
    EXPECT_EQ(json_integer_get(json_array_at(fits.value, 0)), INT64_MIN);
    json_release(fits.value);
    // An integer text beyond the double range is out of range either way.
    std::string huge(400, '9');
    parsed h = parse("[" + huge + "]", JSON_PARSE_BIG_INTEGERS_AS_REALS);
    EXPECT_EQ(h.value, nullptr);
    EXPECT_EQ(h.error.code, JSON_PARSE_NUMBER_RANGE);
    EXPECT_EQ(h.error.offset, 1u);
}

TEST(Parse, StringsAndKeysKeepEveryByte)
{
    const std::string text = "{\"k\\u0000ey\":\"v\\u0000al\\u0000\",\"\\u00e9\":\"\xE2\x82\xAC\"}";
    parsed p = parse(text);
    ASSERT_NE(p.value, nullptr);
    json_value *v = json_object_getn(p.value, "k\0ey", 4);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(json_string_text(v), json_string_length(v)), "v\0al\0"s);
    EXPECT_EQ(json_string_text(v)[json_string_length(v)], '\0');
    json_value *e = json_object_get(p.value, "\xC3\xA9");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(json_string_text(e), "\xE2\x82\xAC");
    EXPECT_EQ(json_object_getn(p.value, "k", 1), nullptr);
    json_release(p.value);
}

// ---- refused texts ------------------------------------------------------------

TEST(Parse, RefusedTextsWithCodeAndOffset)
{
    struct row {
        std::string text;
        json_parse_code code;
        size_t offset;
    };
    const row rows[] = {
        {"", JSON_PARSE_SYNTAX, 0},
        {"   ", JSON_PARSE_SYNTAX, 3},
        {"\xEF\xBB\xBF{}", JSON_PARSE_SYNTAX, 0},
        {"\xEF\xBB\xBF", JSON_PARSE_SYNTAX, 0},
        {"/* c */ 1", JSON_PARSE_SYNTAX, 0},
        {"[1] // c", JSON_PARSE_TRAILING, 4},
        {"[1,]", JSON_PARSE_SYNTAX, 3},
        {"{\"a\":1,}", JSON_PARSE_SYNTAX, 7},
        {"[,1]", JSON_PARSE_SYNTAX, 1},
        {"[1,,2]", JSON_PARSE_SYNTAX, 3},
        {"['a']", JSON_PARSE_SYNTAX, 1},
        {"{'a':1}", JSON_PARSE_SYNTAX, 1},
        {"{a:1}", JSON_PARSE_SYNTAX, 1},
        {"{1:1}", JSON_PARSE_SYNTAX, 1},
        {"{\"a\" 1}", JSON_PARSE_SYNTAX, 5},
        {"{\"a\":}", JSON_PARSE_SYNTAX, 5},
        {"{\"a\":1 \"b\":2}", JSON_PARSE_SYNTAX, 7},
        {"[1 2]", JSON_PARSE_SYNTAX, 3},
        {"[1}", JSON_PARSE_SYNTAX, 2},
        {"{\"a\":1]", JSON_PARSE_SYNTAX, 6},
        {"NaN", JSON_PARSE_SYNTAX, 0},
        {"-NaN", JSON_PARSE_SYNTAX, 1},
        {"Infinity", JSON_PARSE_SYNTAX, 0},
        {"-Infinity", JSON_PARSE_SYNTAX, 1},
        {"+1", JSON_PARSE_SYNTAX, 0},
        {"01", JSON_PARSE_SYNTAX, 1},
        {"-01", JSON_PARSE_SYNTAX, 2},
        {"00", JSON_PARSE_SYNTAX, 1},
        {".5", JSON_PARSE_SYNTAX, 0},
        {"1.", JSON_PARSE_SYNTAX, 2},
        {"1.e5", JSON_PARSE_SYNTAX, 2},
        {"[1.]", JSON_PARSE_SYNTAX, 3},
        {"1e", JSON_PARSE_SYNTAX, 2},
        {"1e+", JSON_PARSE_SYNTAX, 3},
        {"[1e-]", JSON_PARSE_SYNTAX, 4},
        {"-", JSON_PARSE_SYNTAX, 1},
        {"- 1", JSON_PARSE_SYNTAX, 1},
        {"0x10", JSON_PARSE_TRAILING, 1},
        {"1 2", JSON_PARSE_TRAILING, 2},
        {"{}}", JSON_PARSE_TRAILING, 2},
        {"null x", JSON_PARSE_TRAILING, 5},
        {"1\f", JSON_PARSE_TRAILING, 1},
        {"\v1", JSON_PARSE_SYNTAX, 0},
        {"\xC2\xA0"
         "1",
         JSON_PARSE_SYNTAX, 0},
        {"tru", JSON_PARSE_SYNTAX, 3},
        {"trUe", JSON_PARSE_SYNTAX, 2},
        {"[nul]", JSON_PARSE_SYNTAX, 4},
        {"fals", JSON_PARSE_SYNTAX, 4},
        {"True", JSON_PARSE_SYNTAX, 0},
        {"[", JSON_PARSE_SYNTAX, 1},
        {"[1", JSON_PARSE_SYNTAX, 2},
        {"{", JSON_PARSE_SYNTAX, 1},
        {"{\"a\"", JSON_PARSE_SYNTAX, 4},
        {"{\"a\":", JSON_PARSE_SYNTAX, 5},
        {"\"abc", JSON_PARSE_SYNTAX, 4},
        {"\"abc\\", JSON_PARSE_SYNTAX, 5},
        {"\"\\u12", JSON_PARSE_SYNTAX, 5},
        {"\"\\ud83d", JSON_PARSE_SYNTAX, 7},
        {"\"\\ud83d\\", JSON_PARSE_SYNTAX, 8},
        {"\"\\ud83d\\ude0", JSON_PARSE_SYNTAX, 12},
        {"\"\xE2\x82", JSON_PARSE_SYNTAX, 3},
        {"\"\xF0\x9F\x98", JSON_PARSE_SYNTAX, 4},
        // Strings: escapes (at their backslash), control characters, UTF-8.
        {"\"\\x\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"ab\\'\"", JSON_PARSE_BAD_ESCAPE, 3},
        {"\"\\U0041\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\u00G0\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\u12\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\u12G", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"x\\ud800\"", JSON_PARSE_BAD_ESCAPE, 2},
        {"\"\\udc00\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\udfff\\ud800\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\ud800\\ud800\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\ud800\\u0041\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\ud800\\n\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\ud800x\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"\\ud800\\uDC0G\"", JSON_PARSE_BAD_ESCAPE, 7},
        {"\"\\\xC3\xA9\"", JSON_PARSE_BAD_ESCAPE, 1},
        {"\"a\x01\"", JSON_PARSE_CONTROL_CHAR, 2},
        {"\"\x00\""s, JSON_PARSE_CONTROL_CHAR, 1},
        {"\"a\nb\"", JSON_PARSE_CONTROL_CHAR, 2},
        {"\"\t\"", JSON_PARSE_CONTROL_CHAR, 1},
        {"\"\x1F\"", JSON_PARSE_CONTROL_CHAR, 1},
        {"\"\x80\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"ab\xBF\"", JSON_PARSE_BAD_UTF8, 3},
        {"\"\xC0\x80\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xC1\xBF\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xC3\x41\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xC3\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xE0\x80\x80\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xE0\x9F\xBF\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xED\xA0\x80\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xED\xBF\xBF\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xE2\x82\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xF0\x8F\xBF\xBF\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xF4\x90\x80\x80\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xF5\x80\x80\x80\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xFF\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xF0\x9F\x98\x41\"", JSON_PARSE_BAD_UTF8, 1},
        {"\"\xE0\x80", JSON_PARSE_BAD_UTF8, 1},
        {"{\"\xFF\":1}", JSON_PARSE_BAD_UTF8, 2},
        {"[\"0123456789abcdef\xC3(\"]", JSON_PARSE_BAD_UTF8, 18},
        // Numbers out of range, at their first character.
        {"18446744073709551616", JSON_PARSE_NUMBER_RANGE, 0},
        {"-9223372036854775809", JSON_PARSE_NUMBER_RANGE, 0},
        {"[1, 100000000000000000000]", JSON_PARSE_NUMBER_RANGE, 4},
        {"1e400", JSON_PARSE_NUMBER_RANGE, 0},
        {"[-1e309]", JSON_PARSE_NUMBER_RANGE, 1},
        {"1.7976931348623159e308", JSON_PARSE_NUMBER_RANGE, 0},
        {"0.0001e99999999999999999999", JSON_PARSE_NUMBER_RANGE, 0},
        {"[1e" + std::string(30, '9') + "]", JSON_PARSE_NUMBER_RANGE, 1},
        {"-" + std::string(400, '9') + ".5", JSON_PARSE_NUMBER_RANGE, 0},
    };
    for (const row &r : rows) {
        parsed p = parse(r.text);
        EXPECT_EQ(p.value, nullptr) << shown(r.text);
        EXPECT_EQ(p.error.code, r.code) << shown(r.text) << ": " << p.error.message;
        EXPECT_EQ(p.error.offset, r.offset) << shown(r.text) << ": " << p.error.message;
        EXPECT_EQ(p.error.line, 1u) << shown(r.text);
        EXPECT_GT(std::strlen(p.error.message), 0u) << shown(r.text);
        json_release(p.value);
    }
}

TEST(Parse, DuplicateKeysRefusedAtTheirQuoteWhenAsked)
{
    parsed p = parse("{\"a\":1,\"b\":{\"a\":2},\n \"a\":3}", JSON_PARSE_REJECT_DUPLICATES);
    EXPECT_EQ(p.value, nullptr);
    EXPECT_EQ(p.error.code, JSON_PARSE_DUPLICATE_KEY);
    EXPECT_EQ(p.error.offset, 21u);
    EXPECT_EQ(p.error.line, 2u);
    EXPECT_EQ(p.error.column, 2u);
    // Keys equal after decoding are the same key.
    parsed e = parse("{\"\\u0041\":1,\"A\":2}", JSON_PARSE_REJECT_DUPLICATES);
    EXPECT_EQ(e.error.code, JSON_PARSE_DUPLICATE_KEY);
    EXPECT_EQ(e.error.offset, 12u);
    // Distinct keys, one a prefix of the other or differing by a NUL, pass.
    parsed ok = parse("{\"a\":1,\"ab\":2,\"a\\u0000\":3}", JSON_PARSE_REJECT_DUPLICATES);
    ASSERT_NE(ok.value, nullptr);
    EXPECT_EQ(json_object_size(ok.value), 3u);
    json_release(ok.value);
}

// A repeated key among the first members (found by walking the entries),
// as the member that would bring the first buckets, and past them: refused
// at its own quote when asked, else in the first key's place with the later
// value; the same on the bucket path.
TEST(Parse, DuplicateKeysAroundTheSmallLimit)
{
    struct row {
        size_t before;  // distinct keys before the repeat
        size_t of;      // the key repeated
        size_t after;   // distinct keys after it
    };
    static const row rows[] = {
        {1, 0, 0}, {2, 1, 3}, {7, 0, 0},   {7, 6, 5},  {8, 0, 0},   {8, 7, 1},   {8, 3, 8},
        {9, 8, 0}, {9, 0, 7}, {16, 15, 0}, {16, 2, 1}, {17, 16, 4}, {17, 9, 20},
    };
    for (const int path : {normal_path, bucket_path}) {
        table_path route(path);
        for (const row &r : rows) {
            SCOPED_TRACE(testing::Message()
                         << table_routing_name(path) << ", " << r.before << " keys, then key "
                         << r.of << " again, then " << r.after);
            std::vector<std::pair<std::string, int>> want;
            std::string text = "{";
            size_t repeat_at = 0;
            for (size_t i = 0; i < r.before + 1 + r.after; i++) {
                if (i)
                    text += ',';
                const size_t k = i < r.before ? i : i == r.before ? r.of : i - 1;
                const std::string key = "key" + std::to_string(k);
                if (i == r.before)
                    repeat_at = text.size();
                text += "\"" + key + "\":" + std::to_string(i);
                if (i == r.before)
                    want[r.of].second = static_cast<int>(i);
                else
                    want.emplace_back(key, static_cast<int>(i));
            }
            text += "}";

            {
                counting_hooks::scope hooks;
                parsed p = parse(text, JSON_PARSE_REJECT_DUPLICATES);
                EXPECT_EQ(p.value, nullptr);
                EXPECT_EQ(p.error.code, JSON_PARSE_DUPLICATE_KEY);
                EXPECT_EQ(p.error.offset, repeat_at);
                EXPECT_EQ(state.live, 0);
            }
            counting_hooks::scope hooks;
            parsed p = parse(text);
            ASSERT_NE(p.value, nullptr) << text;
            size_t i = 0;
            for (json_object_entry *e = json_object_first_entry(p.value); e;
                 e = json_object_next_entry(p.value, e), i++) {
                ASSERT_LT(i, want.size());
                EXPECT_STREQ(json_object_entry_key(e), want[i].first.c_str());
                EXPECT_EQ(json_integer_get(json_object_entry_value(e)), want[i].second);
            }
            EXPECT_EQ(i, want.size());
            for (const auto &[key, value] : want)
                EXPECT_EQ(json_integer_get(json_object_get(p.value, key.c_str())), value) << key;
            for (const char *absent : {"key", "key1x", "", "key99"})
                EXPECT_EQ(json_object_get(p.value, absent), nullptr) << absent;
            json_release(p.value);
            EXPECT_EQ(state.live, 0);
        }
    }
}

// With repeats refused, an object is looked up as it grows: the buckets come
// with its ninth key and double with its seventeenth, and when they cannot
// be had the decoder reports no memory at that key's quote.
TEST(Parse, NoMemoryForBucketsIsReportedAtTheKeyThatNeedsThem)
{
    ASSERT_EQ(current_table_routing(), normal_path);
    // The buckets are told apart by their size: no shared block of the same
    // size may come between.
    block_path route(own_blocks);
    std::string text = "{";
    std::vector<size_t> quotes;
    for (int i = 0; i < 20; i++) {
        if (i)
            text += ',';
        quotes.push_back(text.size());
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += "}";
    const size_t bucket = sizeof(orderly::internal::hash_bucket);
    size_t bucket_failures = 0;
    for (size_t n = 1;; n++) {
        ASSERT_LT(n, 1000u);
        counting_hooks::scope hooks;
        counting_hooks::fail_nth_from_now(n);
        parsed p = parse(text, JSON_PARSE_REJECT_DUPLICATES);
        const bool failed = state.failures > 0;
        const size_t failed_size = state.last_size;
        counting_hooks::fail_none();
        if (!failed) {
            ASSERT_NE(p.value, nullptr);
            EXPECT_EQ(json_object_size(p.value), 20u);
            json_release(p.value);
            EXPECT_EQ(state.live, 0);
            break;
        }
        EXPECT_EQ(p.value, nullptr);
        EXPECT_EQ(p.error.code, JSON_PARSE_NO_MEMORY);
        if (failed_size == 16 * bucket || failed_size == 32 * bucket) {
            bucket_failures++;
            EXPECT_EQ(p.error.offset, quotes[failed_size == 16 * bucket ? 8 : 16])
                << "allocation " << n;
        }
        EXPECT_EQ(state.live, 0) << "allocation " << n;
    }
    EXPECT_EQ(bucket_failures, 2u);
}

TEST(Parse, LinesAndColumnsCountCodePoints)
{
    struct row {
        std::string text;
        size_t line, column;
    };
    const row rows[] = {
        {"[1,\n2,\nx]", 3, 1},
        {"[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", x]", 1, 9},
        {"\n\n\t\t\"\\q\"", 3, 4},
        {"[\r\n1 2]", 2, 3},
        {"{\"\xE2\x82\xAC\xE2\x82\xAC\":\n  \"\xC3\xA9\xC3\x28\"}", 2, 5},
    };
    for (const row &r : rows) {
        parsed p = parse(r.text);
        EXPECT_EQ(p.value, nullptr);
        EXPECT_EQ(p.error.line, r.line) << shown(r.text);
        EXPECT_EQ(p.error.column, r.column) << shown(r.text);
    }
    // Long texts, where the counting goes by blocks: every line a string of
    // characters of every length, the error (or the end) anywhere.
    std::mt19937_64 rng(11);
    for (int round = 0; round < 40; round++) {
        std::string text = "[";
        const int lines = 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < lines; i++) {
            std::string s;
            for (size_t k = rng() % 40; k > 0; k--)
                random_tree::append_utf8(s, 0x20 + static_cast<uint32_t>(rng() % 0x3000));
            std::string escaped;
            for (char c : s)
                escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            text += "\"" + escaped + "\",\t" + (rng() % 2 ? "\r\n" : "\n");
        }
        const bool bad = round % 2 == 0;
        text += bad ? "x]" : "0]";
        const size_t at = bad ? text.size() - 2 : text.size();
        const position_reference::position want = position_reference::at(text, at);
        parsed p = parse(text);
        EXPECT_EQ(p.value != nullptr, !bad);
        EXPECT_EQ(p.error.offset, at);
        EXPECT_EQ(p.error.line, want.line) << round;
        EXPECT_EQ(p.error.column, want.column) << round;
        json_release(p.value);
    }
    // Runs long enough to fill a counter lane: 5000 line feeds, then 5000
    // two-byte characters on one line.
    std::string runs = "[" + std::string(5000, '\n') + "\"";
    for (int i = 0; i < 5000; i++)
        runs += "\xC3\xA9";
    runs += "\", x]";
    parsed r = parse(runs);
    EXPECT_EQ(r.error.line, 5001u);
    EXPECT_EQ(r.error.column, 5005u);
    parsed ok = parse("[1,\n2]\n ");
    ASSERT_NE(ok.value, nullptr);
    EXPECT_EQ(ok.error.line, 3u);
    EXPECT_EQ(ok.error.column, 2u);
    json_release(ok.value);
}

// Every row of the position table, with and without an error record, as a
// tree and as events: the verdict, where the parse ends, and its line and
// column against a count from the start of the text.
TEST(Parse, PositionsMatchAByteByByteCount)
{
    for (const position_reference::position_case &row : position_reference::cases()) {
        parsed p = parse(row.text, row.flags);
        EXPECT_EQ(p.value != nullptr, row.ok) << shown(row.text) << ": " << p.error.message;
        EXPECT_EQ(p.error.code == JSON_PARSE_OK, row.ok) << shown(row.text);
        EXPECT_EQ(p.error.offset, row.offset) << shown(row.text) << ": " << p.error.message;
        const position_reference::position want = position_reference::at(row.text, row.offset);
        EXPECT_EQ(p.error.line, want.line) << shown(row.text);
        EXPECT_EQ(p.error.column, want.column) << shown(row.text);
        json_release(p.value);
        json_value *quiet = json_parse(row.text.data(), row.text.size(), row.flags, nullptr);
        EXPECT_EQ(quiet != nullptr, row.ok) << shown(row.text);
        json_release(quiet);
        EXPECT_EQ(json_parse_events(row.text.data(), row.text.size(), row.flags, nullptr, nullptr,
                                    nullptr) == 0,
                  row.ok)
            << shown(row.text);
        // Stopping after the value ends a success where the value and the
        // blanks after it end.
        if (row.ok && !(row.flags & JSON_PARSE_ALLOW_COMMENTS)) {
            const std::string more = row.text + "\n x";
            parsed s = parse(more, row.flags | JSON_PARSE_STOP_AFTER_VALUE);
            EXPECT_NE(s.value, nullptr) << shown(more);
            EXPECT_EQ(s.error.offset, more.size() - 1) << shown(more);
            const position_reference::position at = position_reference::at(more, more.size() - 1);
            EXPECT_EQ(s.error.line, at.line) << shown(more);
            EXPECT_EQ(s.error.column, at.column) << shown(more);
            json_release(s.value);
        }
    }
}

// Random texts with line feeds, CRLF, multi-byte characters and (lenient)
// comments anywhere they may stand, whole, cut short or with a byte changed:
// wherever the parse ends, its line and column are those of a full count.
TEST(Parse, RandomTextsPositionsMatchAByteByByteCount)
{
    std::mt19937_64 rng(2027);
    size_t successes = 0, failures = 0;
    for (int round = 0; round < 3000; round++) {
        const bool comments = round % 3 == 0;
        const uint32_t flags = comments ? position_reference::lenient : 0;
        const std::string whole = position_reference::random_space(rng, comments) +
                                  position_reference::random_text(rng, comments) +
                                  position_reference::random_space(rng, comments);
        const std::string text = position_reference::random_variant(rng, whole);
        parsed p = parse(text, flags);
        if (text == whole) {
            EXPECT_NE(p.value, nullptr) << shown(text) << ": " << p.error.message;
        }
        if (p.value) {
            successes++;
            EXPECT_EQ(p.error.offset, text.size()) << shown(text);
        } else {
            failures++;
            EXPECT_LE(p.error.offset, text.size()) << shown(text);
        }
        const position_reference::position want = position_reference::at(text, p.error.offset);
        ASSERT_EQ(p.error.line, want.line) << shown(text) << ": " << p.error.message;
        ASSERT_EQ(p.error.column, want.column) << shown(text) << ": " << p.error.message;
        json_release(p.value);
    }
    // Both kinds of ending came up often.
    EXPECT_GT(successes, 1000u);
    EXPECT_GT(failures, 1000u);
}

TEST(Parse, BadArguments)
{
    json_parse_error e;
    EXPECT_EQ(json_parse(nullptr, 3, 0, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_parse("1", 1, 0x100, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    // A null text of length 0 is an empty input.
    EXPECT_EQ(json_parse(nullptr, 0, 0, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
    // The error record is optional; bytes past the length are never read.
    json_value *v = json_parse("[1]]", 3, 0, nullptr);
    ASSERT_NE(v, nullptr);
    json_release(v);
    EXPECT_EQ(json_parse("[1]]", 4, 0, nullptr), nullptr);
}

// Every proper prefix of a valid text that is not itself valid fails with a
// syntax error at its end: whatever is cut short is reported as cut short.
TEST(Parse, TruncatedTextsFailAtTheirEnd)
{
    const std::string docs[] = {
        "{\"a\": [1, -2.5e+3, true, false, null], \"b\\u00e9\": \"x\\ud83d\\ude00\\n\", \"c\": {}}",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", -0, 0.5, 12345678901234567, [[]], {\"\": "
        "\"\"}]",
        "  \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\"  ",
        "-1.0e-10",
    };
    for (const std::string &doc : docs) {
        parsed whole = parse(doc);
        ASSERT_NE(whole.value, nullptr) << doc;
        json_release(whole.value);
        for (size_t n = 0; n < doc.size(); n++) {
            parsed p = parse(doc.substr(0, n));
            if (p.value) {
                json_release(p.value);
                continue;
            }
            EXPECT_EQ(p.error.code, JSON_PARSE_SYNTAX) << shown(doc.substr(0, n));
            EXPECT_EQ(p.error.offset, n) << shown(doc.substr(0, n));
            EXPECT_NE(std::strstr(p.error.message, "end of input"), nullptr) << p.error.message;
        }
    }
}

// json_checker.h is an independent strict reader that also refuses repeated
// keys: with JSON_PARSE_REJECT_DUPLICATES, both must accept the same texts and
// read the same values.
void expect_same_as_checker(const std::string &text)
{
    json_checker::node want;
    std::string why;
    const bool ok = json_checker::parse(text, want, &why);
    parsed p = parse(text, JSON_PARSE_REJECT_DUPLICATES);
    ASSERT_EQ(p.value != nullptr, ok) << shown(text) << ": checker says " << (ok ? "ok" : why)
                                      << ", parser says " << p.error.message;
    if (p.value) {
        EXPECT_TRUE(json_checker::equal(json_checker::model_of(p.value, 0), want)) << shown(text);
        json_release(p.value);
    }
}

TEST(Parse, EveryByteMutationAgreesWithTheChecker)
{
    const std::string docs[] = {
        "{\"a\":[1,-2.5e+3,true,false,null],\"b\":\"x\\u00e9\\n\",\"c\":{\"d\":0}}",
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",-0,0.5,123,[[]],{\"\":\"\"}, "
        "\"\\ud83d\\ude00\"]",
    };
    const unsigned char replacements[] = {
        0x00, 0x09, 0x0A, 0x1F, ' ', '"', ',', '-',  '.',  '/',  '0',  '1',  '9',  ':',  'E',
        '[',  '\\', ']',  'e',  'u', '{', '}', 0x7F, 0x80, 0xBF, 0xC3, 0xE2, 0xED, 0xF0, 0xFF};
    for (const std::string &doc : docs) {
        for (size_t i = 0; i < doc.size(); i++) {
            for (unsigned char r : replacements) {
                std::string t = doc;
                t[i] = static_cast<char>(r);
                expect_same_as_checker(t);
                std::string inserted = doc.substr(0, i) + static_cast<char>(r) + doc.substr(i);
                expect_same_as_checker(inserted);
            }
            expect_same_as_checker(doc.substr(0, i) + doc.substr(i + 1));
        }
    }
}

// Where the first sequence that is not well-formed UTF-8 starts (npos when
// none), from the table of well-formed byte sequences in the Unicode
// standard; bytes below 0x80 count as well formed here.
size_t first_bad_sequence(const std::string &s)
{
    struct form {
        unsigned char lead_lo, lead_hi, second_lo, second_hi;
        int length;
    };
    static const form forms[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            i++;
            continue;
        }
        const form *f = nullptr;
        for (const form &x : forms)
            if (c >= x.lead_lo && c <= x.lead_hi)
                f = &x;
        if (!f || i + static_cast<size_t>(f->length) > s.size())
            return i;
        const unsigned char second = static_cast<unsigned char>(s[i + 1]);
        if (second < f->second_lo || second > f->second_hi)
            return i;
        for (int k = 2; k < f->length; k++)
            if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80)
                return i;
        i += static_cast<size_t>(f->length);
    }
    return std::string::npos;
}

// No quote, backslash or control character before position n.
bool plain_before(const std::string &s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] == '"' || s[i] == '\\' || static_cast<unsigned char>(s[i]) < 0x20)
            return false;
    return true;
}

// Every string of one or two bytes, and every three- and four-byte string led
// by a multi-byte lead, is accepted exactly when the checker accepts it; one
// with ill-formed UTF-8 is refused as bad UTF-8 at the sequence's first byte.
TEST(Parse, ExhaustiveShortStringContents)
{
    auto check = [](const std::string &content) {
        const std::string text = "\"" + content + "\"";
        json_checker::node want;
        const bool ok = json_checker::parse(text, want);
        parsed p = parse(text);
        ASSERT_EQ(p.value != nullptr, ok) << shown(text);
        if (p.value) {
            EXPECT_EQ(std::string(json_string_text(p.value), json_string_length(p.value)),
                      want.text);
            json_release(p.value);
        } else if (size_t bad = first_bad_sequence(content);
                   bad != std::string::npos && plain_before(content, bad)) {
            EXPECT_EQ(p.error.code, JSON_PARSE_BAD_UTF8) << shown(text);
            EXPECT_EQ(p.error.offset, 1 + bad) << shown(text);
        }
    };
    for (int a = 0; a < 256; a++) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; b++)
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    const unsigned char seconds[] = {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    for (int a = 0xC0; a < 256; a++)
        for (unsigned char b : seconds)
            for (unsigned char c : seconds) {
                check(
                    std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                for (unsigned char d : seconds)
                    check(std::string{static_cast<char>(a), static_cast<char>(b),
                                      static_cast<char>(c), static_cast<char>(d)});
            }
}

// ---- nesting --------------------------------------------------------------------

std::string nested(size_t depth, bool objects)
{
    std::string s;
    for (size_t i = 0; i < depth; i++)
        s += objects ? "{\"k\":" : "[";
    s += "0";
    for (size_t i = 0; i < depth; i++)
        s += objects ? "}" : "]";
    return s;
}

TEST(Parse, DepthBound)
{
    for (bool objects : {false, true}) {
        parsed at = parse(nested(JSON_MAX_DEPTH, objects));
        ASSERT_NE(at.value, nullptr) << at.error.message;
        // Exactly what the encoder still writes.
        EXPECT_EQ(encoded(at.value), nested(JSON_MAX_DEPTH, objects));
        json_release(at.value);
        parsed over = parse(nested(JSON_MAX_DEPTH + 1, objects));
        EXPECT_EQ(over.value, nullptr);
        EXPECT_EQ(over.error.code, JSON_PARSE_DEPTH);
        EXPECT_EQ(over.error.offset, JSON_MAX_DEPTH * (objects ? 5u : 1u));
    }
}

TEST(Parse, TenMillionBracketsOnA64KiBStack)
{
    static const std::string text(10000000, '[');
    struct result {
        json_value *value;
        json_parse_error error;
        long long live;
    } r{};
    counting_hooks::scope hooks;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        result *out = static_cast<result *>(arg);
        out->value = json_parse(text.data(), text.size(), 0, &out->error);
        out->live = state.live;
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &r), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.error.code, JSON_PARSE_DEPTH);
    EXPECT_EQ(r.error.offset, static_cast<size_t>(JSON_MAX_DEPTH));
    EXPECT_EQ(r.live, 0);
}

// ---- memory -------------------------------------------------------------------

const char *const sweep_docs[] = {
    "{\"a\":[1,2.5,\"x\\u00e9\",{\"b\":null,\"c\":[true,false]}],\"a\":{\"d\":[[],[[]],{}]},"
    "\"long key that is long\":\"a string with an \\\" escape in it\"}",
    "[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]",
    "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
    "33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,"
    "63,64,65,66,67,68,69,70]",
    "{\"0\":0,\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6,\"7\":7,\"8\":8,\"9\":9,\"10\":10,"
    "\"11\":{\"12\":[12]},\"13\":13,\"14\":14,\"15\":15,\"16\":16,\"17\":17}",
    "\"\\ud83d\\ude00 escaped\"",
    "[1e-400, \"x\", 3]",
    // Five members, three keys: on the bucket path the buckets end smaller
    // than the appends asked.
    "{\"a\":1,\"b\":2,\"c\":3,\"a\":[4],\"b\":{\"x\":5,\"x\":6}}",
    // Eight members and nine: within the small limit and the first past it.
    "{\"0\":0,\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6,\"7\":[7]}",
    "{\"0\":0,\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6,\"7\":[7],\"8\":{}}",
    // Ten appends, eight members: the buckets for ten, then none.
    "{\"0\":0,\"1\":1,\"2\":2,\"3\":3,\"0\":4,\"4\":5,\"5\":6,\"6\":7,\"1\":8,\"7\":9}",
    // Seventeen appends, ten members: the buckets for seventeen, then fewer.
    "{\"0\":0,\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6,\"7\":7,\"8\":8,\"9\":9,"
    "\"0\":0,\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6}",
};

// Past what the parser keeps inline: wide arrays, deep nesting, long escaped
// strings.
std::vector<std::string> big_sweep_docs()
{
    std::string wide = "[";
    for (int i = 0; i < 600; i++)
        wide += std::to_string(i) + ",";
    wide += "[" + wide + "0]]";
    std::string deep = nested(100, false) + "";
    std::string escaped = "[\"" + std::string(700, 'x') + "\\n" + std::string(900, 'y') + "\"]";
    return {wide, deep, nested(70, true), escaped};
}

TEST(Parse, EveryAllocationFailureIsNoMemoryAndLeaksNothing)
{
    std::vector<std::string> docs(std::begin(sweep_docs), std::end(sweep_docs));
    for (const std::string &d : big_sweep_docs())
        docs.push_back(d);
    for (const std::string &text : docs) {
        const char *doc = text.c_str();
        for (const int storage : {shared_blocks, own_blocks})
            for (const int path : {normal_path, bucket_path}) {
                block_path blocks(storage);
                table_path route(path);
                SCOPED_TRACE(table_routing_name(path));
                SCOPED_TRACE(block_routing_name(storage));
                for (bool persistent : {false, true}) {
                    size_t points = 0;
                    for (size_t n = 1;; n++) {
                        counting_hooks::scope hooks;
                        counting_hooks::fail_nth_from_now(n, persistent);
                        json_parse_error e;
                        json_value *v = json_parse(doc, std::strlen(doc), 0, &e);
                        const bool failed = state.failures > 0;
                        counting_hooks::fail_none();
                        if (failed) {
                            EXPECT_EQ(v, nullptr) << doc << " allocation " << n;
                            EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << doc << " allocation " << n;
                            EXPECT_STREQ(e.message, "out of memory");
                        }
                        json_release(v);
                        EXPECT_EQ(state.live, 0) << doc << " allocation " << n;
                        if (!failed || n > 10000)
                            break;
                        points++;
                    }
                    EXPECT_GE(points, 1u) << doc;
                }
            }
    }
}

TEST(Parse, FailuresLeakNothing)
{
    // Failures of every kind, deep inside trees that are half built.
    const std::string texts[] = {
        "{\"a\":[1,{\"b\":[\"x\",2.5,{\"c\":tru}]}]}",
        "[[1,2],[3,[4,\"\\uZZZZ\"]]]",
        "{\"a\":{\"a\":[1,2,3]},\"a\":[4,5,\"\x01\"]}",
        "[\"a\",\"b\",{\"k\":[1,2,3,99999999999999999999]}]",
        nested(JSON_MAX_DEPTH + 1, false),
        nested(JSON_MAX_DEPTH + 1, true),
        "{\"k\":1,\"k\":2}",
        "[1,2,3] 4",
    };
    for (const std::string &t : texts) {
        counting_hooks::scope hooks;
        json_parse_error e;
        EXPECT_EQ(json_parse(t.data(), t.size(), JSON_PARSE_REJECT_DUPLICATES, &e), nullptr);
        EXPECT_NE(e.code, JSON_PARSE_OK);
        EXPECT_EQ(state.live, 0) << t.substr(0, 40);
    }
}

// ---- stopping after one value ----------------------------------------------------

TEST(Parse, StopAfterValueWalksNewlineDelimitedText)
{
    const std::string text = "{\"a\":1}\n[2, 3]\r\n\"four\" \t5\n6.5{}[]true\nnull  ";
    const std::vector<std::string> want = {"{\"a\":1}", "[2,3]", "\"four\"", "5",   "6.5",
                                           "{}",        "[]",    "true",     "null"};
    std::vector<std::string> got;
    size_t at = 0;
    while (at < text.size()) {
        json_parse_error e;
        json_value *v =
            json_parse(text.data() + at, text.size() - at, JSON_PARSE_STOP_AFTER_VALUE, &e);
        ASSERT_NE(v, nullptr) << "at " << at << ": " << e.message;
        ASSERT_GT(e.offset, 0u);
        got.push_back(encoded(v));
        json_release(v);
        at += e.offset;
    }
    EXPECT_EQ(got, want);
    // The offset covers the value and the whitespace after it, no more.
    json_parse_error e;
    json_value *v = json_parse("[1]  \n x", 8, JSON_PARSE_STOP_AFTER_VALUE, &e);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(e.offset, 7u);
    EXPECT_EQ(e.line, 2u);
    EXPECT_EQ(e.column, 2u);
    json_release(v);
    // Errors are still errors, and whitespace alone is no value.
    EXPECT_EQ(json_parse("[1,", 3, JSON_PARSE_STOP_AFTER_VALUE, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
    EXPECT_EQ(json_parse("  ", 2, JSON_PARSE_STOP_AFTER_VALUE, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
    EXPECT_EQ(e.offset, 2u);
}

// ---- round trips ------------------------------------------------------------------

TEST(Parse, RoundTripsThroughTheEncoder)
{
    const uint32_t seed = 20261222;
    std::mt19937_64 rng(seed);
    // Every flag set under which the text keeps the value.
    const uint32_t bits[] = {JSON_FMT_INDENT(3), JSON_FMT_COMPACT, JSON_FMT_ASCII,
                             JSON_FMT_SORT_KEYS, JSON_FMT_ESCAPE_SLASH};
    for (int i = 0; i < 300; i++) {
        json_value *v = random_tree::tree(rng, 1 + i % 6, 60);
        ASSERT_NE(v, nullptr);
        for (uint32_t set = 0; set < 32; set++) {
            uint32_t flags = JSON_FMT_ANY;
            for (int b = 0; b < 5; b++)
                if (set & (1u << b))
                    flags |= bits[b];
            char *text = json_encode_to_string(v, flags);
            ASSERT_NE(text, nullptr);
            json_parse_error e;
            json_value *back =
                json_parse(text, std::strlen(text), JSON_PARSE_REJECT_DUPLICATES, &e);
            ASSERT_NE(back, nullptr) << "seed " << seed << " tree " << i << " flags " << flags
                                     << ": " << e.message << " in " << text;
            EXPECT_TRUE(json_equal(back, v)) << "seed " << seed << " tree " << i << ": " << text;
            // The encoder's own text comes back byte for byte.
            char *again = json_encode_to_string(back, flags);
            ASSERT_NE(again, nullptr);
            EXPECT_STREQ(again, text);
            if (!(flags & JSON_FMT_SORT_KEYS)) {
                EXPECT_TRUE(json_checker::equal(json_checker::model_of(back, 0),
                                                json_checker::model_of(v, 0)));
            }
            json_mem_free(again);
            json_mem_free(text);
            json_release(back);
        }
        json_release(v);
    }
}

}  // namespace
