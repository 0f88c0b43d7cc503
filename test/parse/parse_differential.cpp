// The decoder against simdjson's DOM parser, an independent strict parser
// used here as an oracle only: on generated valid and invalid texts both must
// accept or both refuse, and when both accept they must read the same value
// (reals bit for bit, member order, a repeated key's later value in the
// earlier one's place).  simdjson's own limits (nesting depth 1024, integers
// up to 2^64 - 1) are kept out of the texts or mapped, and the cases where it
// reads differently from the grammar are counted apart.  RapidJSON (full
// precision, UTF-8 validated) is the second oracle; its three departures
// from the grammar are recognised in rapidjson_is_wrong.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orderly.h"
#include "random_tree.h"
#include "simdjson_tree.h"
#include "text_of.h"

namespace {

// RapidJSON's reading (full precision, UTF-8 validated), the same way.
json_value *from_rapidjson(const rapidjson::Value &v)
{
    if (v.IsArray()) {
        json_value *a = json_array_create();
        for (const rapidjson::Value &x : v.GetArray())
            json_array_append_new(a, from_rapidjson(x));
        return a;
    }
    if (v.IsObject()) {
        json_value *o = json_object_create();
        for (const auto &m : v.GetObject())
            json_object_setn_new_nocheck(o, m.name.GetString(), m.name.GetStringLength(),
                                         from_rapidjson(m.value));
        return o;
    }
    if (v.IsInt64())
        return json_integer_create(v.GetInt64());
    if (v.IsUint64())
        return json_real_create(static_cast<double>(v.GetUint64()));
    if (v.IsDouble())
        return json_real_create(v.GetDouble());
    if (v.IsString())
        return json_stringn_create(v.GetString(), v.GetStringLength());
    if (v.IsBool())
        return v.GetBool() ? json_true_value() : json_false_value();
    return json_null_value();
}

struct differ {
    simdjson::dom::parser parser;
    size_t texts = 0, accepted = 0, failures = 0, big_integers = 0;

    void check(const std::string &text)
    {
        texts++;
        json_parse_error e;
        // Integers beyond int64 become reals on our side; the peer reads those
        // up to 2^64 - 1 as unsigned integers, which from_peer turns into the
        // same nearest real.
        json_value *ours =
            json_parse(text.data(), text.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS, &e);
        simdjson::padded_string padded(text);
        simdjson::dom::element doc;
        const simdjson::error_code peer = parser.parse(padded).get(doc);
        const bool peer_ok = peer == simdjson::SUCCESS;
        json_parse_error strict;
        json_value *exact = json_parse(text.data(), text.size(), 0, &strict);
        json_release(exact);
        if (ours && !exact && strict.code == JSON_PARSE_NUMBER_RANGE &&
            peer == simdjson::NUMBER_ERROR) {
            // The peer's limit, not the grammar's: it reads no integer beyond
            // 64 bits, where ours gives the nearest real.
            big_integers++;
        } else if ((ours != nullptr) != peer_ok) {
            if (failures++ < 40)
                ADD_FAILURE() << shown(text) << ": ours " << (ours ? "accepts" : e.message)
                              << ", simdjson "
                              << (peer_ok ? "accepts" : simdjson::error_message(peer));
        } else if (ours) {
            accepted++;
            json_value *theirs = from_peer(doc);
            const std::string a = encoded(ours), b = encoded(theirs);
            if (a != b && failures++ < 40)
                ADD_FAILURE() << shown(text) << ": ours " << shown(a) << ", simdjson " << shown(b);
            json_release(theirs);
        }
        json_release(ours);
    }

    // RapidJSON reads integers beyond 64 bits as reals itself, so the flag
    // makes both sides alike without exceptions.
    size_t rapid_texts = 0, rapid_failures = 0, rapid_wrong = 0, rapid_wrong_values = 0;
    size_t rapid_skipped = 0;

    // The text is one number in brackets, and ours is the real strtod reads.
    static bool ours_is_strtods(const std::string &text, const json_value *ours)
    {
        const json_value *v = json_array_at(ours, 0);
        if (text.size() < 3 || text.front() != '[' || text.back() != ']' || !v ||
            v->type != JSON_REAL)
            return false;
        const double want = std::strtod(text.substr(1, text.size() - 2).c_str(), nullptr);
        const double got = json_real_get(v);
        return std::memcmp(&want, &got, sizeof got) == 0;
    }

    static bool has_digit_run(const std::string &text, size_t n)
    {
        size_t run = 0;
        for (char c : text) {
            run = c >= '0' && c <= '9' ? run + 1 : 0;
            if (run >= n)
                return true;
        }
        return false;
    }

    // Where RapidJSON 1.1.0 accepts what the grammar refuses (kept apart, not
    // failures): a NUL byte ends its input whatever the length it was given,
    // it skips a byte-order mark, and a lone 0xBB, before the value, and it
    // takes a low surrogate escape without a high one before it.
    static bool rapidjson_is_wrong(const std::string &text, const json_parse_error &e)
    {
        if (e.offset < text.size() && text[e.offset] == '\0')
            return true;
        if (e.offset == 0 && !text.empty() &&
            (text[0] == '\xBB' || text.rfind("\xEF\xBB\xBF", 0) == 0))
            return true;
        // It also takes some reals beyond the double range, 8944068718e306
        // among them (ours are checked against strtod elsewhere).
        if (e.code == JSON_PARSE_NUMBER_RANGE)
            return true;
        return e.code == JSON_PARSE_BAD_ESCAPE && std::strncmp(e.message, "low surrogate", 13) == 0;
    }
    // RapidJSON 1.1.0 reads past its table of powers of ten (and crashes) on
    // some reals with an exponent far below the double range, such as
    // -4285981245810671.5624472484524493167e-348: it is not given those.
    static bool rapidjson_crashes_on(const std::string &text)
    {
        for (size_t i = 0; i + 2 < text.size(); i++)
            if ((text[i] == 'e' || text[i] == 'E') && text[i + 1] == '-' &&
                std::atoi(text.c_str() + i + 2) >= 300)
                return true;
        return false;
    }

    void check_rapidjson(const std::string &text)
    {
#ifdef __SANITIZE_ADDRESS__
        // The sanitizer builds stop inside RapidJSON 1.1.0 itself (clz of 0
        // in its reader of reals): there simdjson is the only oracle.
        rapid_skipped++;
        return;
#endif
        if (rapidjson_crashes_on(text)) {
            rapid_skipped++;
            return;
        }
        rapid_texts++;
        json_parse_error e;
        json_value *ours =
            json_parse(text.data(), text.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS, &e);
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(
            text.data(), text.size());
        const bool peer_ok = !doc.HasParseError();
        if (!ours && peer_ok && rapidjson_is_wrong(text, e)) {
            rapid_wrong++;
        } else if ((ours != nullptr) != peer_ok) {
            if (rapid_failures++ < 20)
                ADD_FAILURE() << shown(text) << ": ours " << (ours ? "accepts" : e.message)
                              << ", RapidJSON "
                              << (peer_ok ? "accepts"
                                          : rapidjson::GetParseError_En(doc.GetParseError()));
        } else if (ours) {
            json_value *theirs = from_rapidjson(doc);
            const std::string a = encoded(ours), b = encoded(theirs);
            // It also misreads numbers whose integer part passes 2^64 (20
            // digits and more): 18446744073709551615.5 comes out as
            // -2.5191046292098296e263; and some others, 0e284 as
            // 1.7763568394002505e-15, where ours is what strtod reads.
            if (a != b && (has_digit_run(text, 20) || ours_is_strtods(text, ours)))
                rapid_wrong_values++;
            else if (a != b && rapid_failures++ < 20)
                ADD_FAILURE() << shown(text) << ": ours " << shown(a) << ", RapidJSON " << shown(b);
            json_release(theirs);
        }
        json_release(ours);
    }
};

// Random token soup: mostly invalid, sometimes valid, texts built from the
// grammar's pieces and from what the grammar refuses.
std::string token_soup(std::mt19937_64 &rng)
{
    static const char *const tokens[] = {
        "{",
        "}",
        "[",
        "]",
        ",",
        ":",
        " ",
        "\n",
        "\t",
        "\r",
        "\f",
        "\"a\"",
        "\"\"",
        "\"\\u00e9\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\x\"",
        "\"\x01\"",
        "\"\xC3\xA9\"",
        "\"\xC3\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE0\x80\x80\"",
        "0",
        "-0",
        "1",
        "-1",
        "01",
        "1.",
        ".5",
        "1.5",
        "1e5",
        "1E-5",
        "1e",
        "-",
        "+1",
        "1e400",
        "-1e400",
        "1e-400",
        "9223372036854775807",
        "9223372036854775808",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775809",
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "NaN",
        "Infinity",
        "'a'",
        "/",
        "//",
        "\xEF\xBB\xBF",
        "\x00",
        "\xFF",
        "x",
    };
    std::string s;
    const size_t n = 1 + rng() % 12;
    for (size_t i = 0; i < n; i++)
        s += tokens[rng() % (sizeof tokens / sizeof tokens[0])];
    return s;
}

TEST(ParseDifferential, AgreesWithSimdjson)
{
    const uint64_t seed = 0xD1FF;
    std::mt19937_64 rng(seed);
    differ d;

    // Texts the encoder wrote for random trees, whole and mutated.
    const uint32_t styles[] = {JSON_FMT_COMPACT, JSON_FMT_INDENT(2), JSON_FMT_ASCII,
                               JSON_FMT_ESCAPE_SLASH | JSON_FMT_INDENT(1)};
    for (int i = 0; i < 1500; i++) {
        json_value *v = random_tree::tree(rng, 1 + i % 8, 60);
        char *t = json_encode_to_string(v, JSON_FMT_ANY | styles[i % 4]);
        json_release(v);
        ASSERT_NE(t, nullptr);
        const std::string text = t;
        json_mem_free(t);
        d.check(text);
        d.check_rapidjson(text);
        for (int m = 0; m < 6 && !text.empty(); m++) {
            std::string x = text;
            const size_t at = rng() % x.size();
            switch (rng() % 4) {
            case 0: x[at] = static_cast<char>(rng() % 256); break;
            case 1: x.erase(at, 1 + rng() % 3); break;
            case 2: x.insert(at, 1, "{}[],:\"\\ 0-.eE\x80\xC3"[rng() % 17]); break;
            default: x = x.substr(0, at); break;
            }
            d.check(x);
            d.check_rapidjson(x);
        }
    }
    // Repeated keys, in the peer's tape twice, here once.
    d.check("{\"a\":1,\"b\":2,\"a\":3}");
    d.check("{\"a\":{\"x\":1},\"a\":[2]}");
    for (int i = 0; i < 60000; i++) {
        const std::string t = token_soup(rng);
        d.check(t);
        d.check_rapidjson(t);
    }
    // Numbers of every shape.
    for (int i = 0; i < 20000; i++) {
        std::string n = rng() % 2 ? "-" : "";
        n += std::to_string(rng() % 10);
        for (size_t k = rng() % 25; k > 0; k--)
            n += static_cast<char>('0' + rng() % 10);
        if (rng() % 2)
            n += "." + std::to_string(rng());
        if (rng() % 2)
            n += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
        if (n.size() > 1 && n[n[0] == '-'] == '0' &&
            n.size() > static_cast<size_t>(1 + (n[0] == '-')) &&
            std::isdigit(static_cast<unsigned char>(n[1 + (n[0] == '-')])))
            n.erase(static_cast<size_t>(n[0] == '-'), 1);  // no leading zeros
        d.check("[" + n + "]");
        d.check_rapidjson("[" + n + "]");
    }
    EXPECT_GT(d.accepted, 3000u);
    EXPECT_EQ(d.failures, 0u) << "seed " << seed << ", " << d.texts << " texts";
    EXPECT_EQ(d.rapid_failures, 0u) << "seed " << seed << ", " << d.rapid_texts << " texts";
    std::printf("[ peers    ] %zu texts: simdjson %zu with integers beyond 64 bits; RapidJSON "
                "accepts %zu refused texts, misreads %zu numbers, skipped %zu\n",
                d.texts, d.big_integers, d.rapid_wrong, d.rapid_wrong_values, d.rapid_skipped);
}

}  // namespace
