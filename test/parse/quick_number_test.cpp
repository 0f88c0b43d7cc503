// The decoder's quick number scan, which reads a number's digits into one
// integer as it finds them: against a model of the number grammar on random
// and edge texts (where it may stop, what it must take, the digits and the
// power of ten it hands on), at every distance from the end of a buffer
// that ends at an unreadable page; and the whole parse of arrays of such
// numbers against glibc's strtod and strtoll, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fenced_buffer.h"
#include "orderly.h"
#include "parse/grammar.h"

using namespace orderly::internal;

namespace {

// The model: the longest number at the start of t by the JSON grammar.
struct model_number {
    bool ok = false;  // a well-formed number starts t (leading zeros refused)
    size_t end = 0;
    bool negative = false, real = false;
    std::string int_part, frac_part, exp_part;  // exp_part with its sign
};

bool digit(char c) { return c >= '0' && c <= '9'; }

model_number model_of(const std::string &t)
{
    model_number m;
    size_t i = 0;
    if (i < t.size() && t[i] == '-') {
        m.negative = true;
        i++;
    }
    while (i < t.size() && digit(t[i]))
        m.int_part += t[i++];
    if (m.int_part.empty() || (m.int_part.size() > 1 && m.int_part[0] == '0'))
        return m;
    if (i < t.size() && t[i] == '.') {
        m.real = true;
        i++;
        while (i < t.size() && digit(t[i]))
            m.frac_part += t[i++];
        if (m.frac_part.empty())
            return m;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        m.real = true;
        i++;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            m.exp_part += t[i++];
        const size_t from = i;
        while (i < t.size() && digit(t[i]))
            m.exp_part += t[i++];
        if (i == from)
            return m;
    }
    m.ok = true;
    m.end = i;
    return m;
}

// Whether the quick scan must take the model's number: at most 19 digits
// and an exponent of at most four, with room after it (the callers give
// at least 16 bytes).
bool quick_must_take(const model_number &m)
{
    if (!m.ok || m.int_part.size() + m.frac_part.size() > 19)
        return false;
    size_t exp_digits = m.exp_part.size();
    if (!m.exp_part.empty() && !digit(m.exp_part[0]))
        exp_digits--;
    return m.exp_part.empty() || exp_digits <= 4;
}

// Runs the quick scan on `text` placed at the end of a fenced buffer; when
// it takes the number, everything it hands on must be the model's.  Returns
// whether it took it.
bool check_quick(const std::string &text, const std::string &where)
{
    static fenced_buffer buf(4096);
    char *const at = buf.place(text);
    number_token t;
    std::memset(&t, 0, sizeof t);
    if (!quick_number(at, buf.end(), t))
        return false;
    const model_number m = model_of(text);
    EXPECT_TRUE(m.ok) << "took a malformed number: " << where;
    if (!m.ok)
        return true;
    EXPECT_TRUE(t.read) << where;
    EXPECT_EQ(t.text, at) << where;
    EXPECT_EQ(static_cast<size_t>(t.end - at), m.end) << where;
    EXPECT_EQ(t.negative, m.negative) << where;
    EXPECT_EQ(t.real, m.real) << where;
    EXPECT_EQ(t.int_offset, m.negative ? 1u : 0u) << where;
    EXPECT_EQ(t.int_digits, m.int_part.size()) << where;
    EXPECT_EQ(t.frac_digits, m.frac_part.size()) << where;
    const std::string all = m.int_part + m.frac_part;
    EXPECT_LE(all.size(), 19u) << where;
    EXPECT_EQ(t.digits, std::strtoull(all.c_str(), nullptr, 10)) << where;
    const long exp10 = (m.exp_part.empty() ? 0 : std::strtol(m.exp_part.c_str(), nullptr, 10)) -
                       static_cast<long>(m.frac_part.size());
    EXPECT_EQ(t.exponent10, exp10) << where;
    return true;
}

std::string random_digits(std::mt19937_64 &rng, size_t n)
{
    std::string d;
    for (size_t i = 0; i < n; i++)
        d += static_cast<char>('0' + rng() % 10);
    return d;
}

// Texts shaped like numbers, most well formed, some cut or doubled at a
// random place, followed by what may end a number or continue it wrongly.
std::string number_like(std::mt19937_64 &rng)
{
    std::string t = rng() % 3 == 0 ? "-" : "";
    const size_t int_len = rng() % 8 == 0 ? 0 : 1 + rng() % (rng() % 4 == 0 ? 22 : 4);
    std::string int_part = random_digits(rng, int_len);
    if (int_len > 1 && rng() % 3 != 0 && int_part[0] == '0')
        int_part[0] = '1';
    t += int_part;
    if (rng() % 3 != 0) {
        t += '.';
        t += random_digits(rng, rng() % 6 == 0 ? 0 : 1 + rng() % (rng() % 3 == 0 ? 22 : 17));
    }
    if (rng() % 3 == 0) {
        t += "eE"[rng() % 2];
        const int sign = static_cast<int>(rng() % 3);
        if (sign)
            t += sign == 1 ? '+' : '-';
        t += random_digits(rng, rng() % 8 == 0 ? 0 : 1 + rng() % (rng() % 5 == 0 ? 7 : 3));
    }
    static const char *const after[] = {",", "]", "}", " ", "\n", ".", "e", "-", "+", "x", "0", "\""};
    t += after[rng() % (sizeof after / sizeof after[0])];
    return t;
}

// The quick scan against the model: at least 16 bytes after the text it
// must take every number of at most 19 digits and a short exponent; at
// every shorter distance from the fence it may decline but never err or
// read past the end.
TEST(QuickNumber, RandomTextsAgainstTheModel)
{
    std::mt19937_64 rng(31);
    long must = 0;
    for (int i = 0; i < 60000; i++) {
        const std::string core = number_like(rng);
        const std::string padded = core + std::string(16, ']');
        const model_number m = model_of(padded);
        const bool took = check_quick(padded, padded);
        if (quick_must_take(m)) {
            must++;
            EXPECT_TRUE(took) << "declined " << padded;
        }
        for (size_t cut = 0; cut <= core.size() + 10; cut++) {
            std::string tail = core + std::string(cut > core.size() ? cut - core.size() : 0, ']');
            tail.resize(std::min(tail.size(), cut));
            if (tail.empty() || !(tail[0] == '-' || digit(tail[0])))
                continue;
            check_quick(tail, "cut to " + std::to_string(cut) + ": " + tail);
        }
    }
    EXPECT_GT(must, 20000);
}

// Edges of the scan: every digit count of each part up to the 19 it takes
// and past, every exponent length, the leading zero rules, and every
// byte value right after a number (it ends there or is taken, as the
// model says).
TEST(QuickNumber, EdgesAgainstTheModel)
{
    const std::string pad(16, ' ');
    for (size_t a = 0; a <= 21; a++)
        for (size_t b = 0; b <= 21; b++)
            for (const char *e : {"", "e5", "E-12", "e+123", "e0009", "e12345", "e", "e-"}) {
                std::string t = std::string(a, '7') + (b ? "." + std::string(b, '3') : "") + e;
                if (a > 0)
                    t[0] = '1';
                for (const std::string &s : {t, "-" + t, "0" + t, "-0" + t}) {
                    const std::string text = s + pad;
                    const bool took = check_quick(text, text);
                    EXPECT_EQ(took, quick_must_take(model_of(text))) << text;
                }
            }
    for (int c = 0; c < 256; c++)
        for (const char *n : {"0", "-0", "12", "1.5", "1e7", "123456789", "1.25e-3"}) {
            const std::string text = std::string(n) + static_cast<char>(c) + pad;
            // Taken, it must end where the model ends it (check_quick);
            // declined, it must be a text the scan may leave.
            if (!check_quick(text, text)) {
                EXPECT_FALSE(quick_must_take(model_of(text))) << "declined " << text;
            }
        }
}

// ---- the whole parse -------------------------------------------------------------

std::string random_real_text(std::mt19937_64 &rng)
{
    char buf[400];  // "%.6f" of the largest doubles runs to 316 bytes
    double v;
    do {
        uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
    } while (!std::isfinite(v));
    static const char *const forms[] = {"%.17g", "%.15g", "%.16e", "%.6f", "%.3e", "%.1f"};
    std::snprintf(buf, sizeof buf, forms[rng() % 6], rng() % 2 ? v : std::fmod(v, 1e6));
    return buf;
}

// Arrays of numbers, each followed by enough text for the quick scan to
// take it: every element is strtod's double (reals) or strtoll's integer,
// bit for bit, and an integer beyond int64 keeps its exact text.
TEST(QuickNumber, ParsedArraysAgainstStrtod)
{
    std::mt19937_64 rng(8);
    for (int round = 0; round < 400; round++) {
        std::vector<std::string> texts;
        std::string doc = "[";
        for (int i = 0; i < 200; i++) {
            std::string t;
            const int kind = static_cast<int>(rng() % 5);
            switch (kind) {
            case 0: t = random_real_text(rng); break;
            case 1: t = std::to_string(static_cast<int64_t>(rng()) >> (rng() % 64)); break;
            case 2: t = std::to_string(rng()); break;  // some beyond int64
            case 3: {
                // random digits with the point anywhere and a short exponent
                const size_t n = 1 + rng() % 19;
                std::string d = random_digits(rng, n);
                if (d[0] == '0')
                    d[0] = '5';
                // (an integer of 18 digits at most: a negative beyond int64
                // fails the parse)
                const size_t point = n == 19 ? rng() % n : rng() % (n + 1);
                t = point == 0 ? "0." + d : point == n ? d : d.substr(0, point) + "." + d.substr(point);
                if (rng() % 2) {
                    // below the largest double, down through the subnormals
                    const int e = std::min(static_cast<int>(rng() % 640) - 340,
                                           300 - static_cast<int>(point));
                    t += "e" + std::to_string(e);
                }
                break;
            }
            default: {
                // the ties and their neighbours between doubles of [2^53, 2^64)
                const int bits = 54 + static_cast<int>(rng() % 10);
                const uint64_t base = (uint64_t{1} << (bits - 1)) | (rng() >> (65 - bits));
                const uint64_t gap = uint64_t{1} << (bits - 53);
                t = std::to_string((base & ~(gap - 1)) + gap / 2 - 1 + rng() % 3) + ".0";
                break;
            }
            }
            if (rng() % 2 && kind != 2)  // a negative beyond int64 fails the parse
                t = "-" + t;
            if (t.rfind("--", 0) == 0)
                t = t.substr(2);
            texts.push_back(t);
            doc += (i ? ", " : "") + t;
        }
        doc += "          ]";
        json_parse_error error;
        json_value *v = json_parse(doc.data(), doc.size(), 0, &error);
        ASSERT_NE(v, nullptr) << error.message << " at " << doc.substr(error.offset, 60);
        ASSERT_EQ(json_array_size(v), texts.size());
        for (size_t i = 0; i < texts.size(); i++) {
            const std::string &t = texts[i];
            const json_value *e = json_array_at(v, i);
            const bool integer = t.find_first_of(".eE") == std::string::npos;
            if (integer) {
                errno = 0;
                const long long want = std::strtoll(t.c_str(), nullptr, 10);
                if (errno == 0) {
                    ASSERT_EQ(json_typeof(e), JSON_INTEGER) << t;
                    EXPECT_EQ(json_integer_get(e), want) << t;
                } else {
                    // beyond int64: kept as its text when it fits uint64, else an error
                    // would have failed the parse, which no generated text reaches
                    EXPECT_NE(json_typeof(e), JSON_INTEGER) << t;
                }
                continue;
            }
            ASSERT_EQ(json_typeof(e), JSON_REAL) << t;
            const double want = std::strtod(t.c_str(), nullptr);
            const double got = json_real_get(e);
            EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0)
                << t << ": " << got << " for " << want;
        }
        json_release(v);
    }
}

}  // namespace
