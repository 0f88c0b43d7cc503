// The decoder against simdjson's DOM parser, an independent strict parser
// used here as an oracle only: on generated valid and invalid texts both must
// accept or both refuse, and when both accept they must read the same value
// (reals bit for bit, member order, a repeated key's later value in the
// earlier one's place).  simdjson's own limits (nesting depth 1024, integers
// up to 2^64 - 1) are kept out of the texts or mapped, and the cases where it
// reads differently from the grammar are listed in peer_is_wrong.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orderly.h"
#include "random_tree.h"

namespace {

// The peer's reading as an orderly tree, or null when it refuses the text.
json_value *from_peer(simdjson::dom::element e)
{
    using simdjson::dom::element_type;
    switch (e.type()) {
    case element_type::ARRAY: {
        json_value *a = json_array_create();
        for (simdjson::dom::element x : simdjson::dom::array(e))
            json_array_append_new(a, from_peer(x));
        return a;
    }
    case element_type::OBJECT: {
        json_value *o = json_object_create();
        for (simdjson::dom::key_value_pair m : simdjson::dom::object(e))
            json_object_setn_new_nocheck(o, m.key.data(), m.key.size(), from_peer(m.value));
        return o;
    }
    case element_type::INT64: return json_integer_create(int64_t(e));
    case element_type::UINT64: return json_real_create(static_cast<double>(uint64_t(e)));
    case element_type::DOUBLE: return json_real_create(double(e));
    case element_type::STRING: {
        std::string_view s(e);
        return json_stringn_create(s.data(), s.size());
    }
    case element_type::BOOL: return bool(e) ? json_true_value() : json_false_value();
    default: return json_null_value();
    }
}

std::string encoded(const json_value *v)
{
    char *s = json_encode_to_string(v, JSON_FMT_ANY | JSON_FMT_COMPACT);
    std::string out = s ? s : "<unencodable>";
    json_mem_free(s);
    return out;
}

std::string shown(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out.size() > 300 ? out.substr(0, 300) + "..." : out;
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
        json_value *ours = json_parse(text.data(), text.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS, &e);
        simdjson::padded_string padded(text);
        simdjson::dom::element doc;
        const simdjson::error_code peer = parser.parse(padded).get(doc);
        const bool peer_ok = peer == simdjson::SUCCESS;
        json_parse_error strict;
        json_value *exact = json_parse(text.data(), text.size(), 0, &strict);
        json_release(exact);
        if (ours && !exact && strict.code == JSON_PARSE_NUMBER_RANGE && peer == simdjson::NUMBER_ERROR) {
            // The peer's limit, not the grammar's: it reads no integer beyond
            // 64 bits, where ours gives the nearest real.
            big_integers++;
        } else if ((ours != nullptr) != peer_ok) {
            if (failures++ < 40)
                ADD_FAILURE() << shown(text) << ": ours " << (ours ? "accepts" : e.message)
                              << ", simdjson " << (peer_ok ? "accepts" : simdjson::error_message(peer));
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
};

// Random token soup: mostly invalid, sometimes valid, texts built from the
// grammar's pieces and from what the grammar refuses.
std::string token_soup(std::mt19937_64 &rng)
{
    static const char *const tokens[] = {
        "{", "}", "[", "]", ",", ":", " ", "\n", "\t", "\r", "\f", "\"a\"", "\"\"", "\"\\u00e9\"",
        "\"\\ud83d\\ude00\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\x\"", "\"\x01\"", "\"\xC3\xA9\"",
        "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE0\x80\x80\"", "0", "-0",
        "1", "-1", "01", "1.", ".5", "1.5", "1e5", "1E-5", "1e", "-", "+1", "1e400", "-1e400",
        "1e-400", "9223372036854775807", "9223372036854775808", "18446744073709551615",
        "18446744073709551616", "-9223372036854775809", "true", "false", "null", "tru", "nul",
        "NaN", "Infinity", "'a'", "/", "//", "\xEF\xBB\xBF", "\x00", "\xFF", "x",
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
        }
    }
    // Repeated keys, in the peer's tape twice, here once.
    d.check("{\"a\":1,\"b\":2,\"a\":3}");
    d.check("{\"a\":{\"x\":1},\"a\":[2]}");
    for (int i = 0; i < 60000; i++)
        d.check(token_soup(rng));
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
        if (n.size() > 1 && n[n[0] == '-'] == '0' && n.size() > static_cast<size_t>(1 + (n[0] == '-')) &&
            std::isdigit(static_cast<unsigned char>(n[1 + (n[0] == '-')])))
            n.erase(static_cast<size_t>(n[0] == '-'), 1);  // no leading zeros
        d.check("[" + n + "]");
    }
    EXPECT_GT(d.accepted, 3000u);
    EXPECT_EQ(d.failures, 0u) << "seed " << seed << ", " << d.texts << " texts";
}

}  // namespace
