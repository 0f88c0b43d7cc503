// A small strict JSON reader for tests: parses a text into a plain tree, so
// that what the encoder wrote can be compared with what it was given.  It
// accepts exactly RFC 8259 text (one value, no trailing commas, no leading
// zeros, no raw control characters, well-formed UTF-8, paired surrogate
// escapes) and, to catch encoder faults, also refuses duplicate keys.
// Written independently of the library: it shares none of its code.
#ifndef ORDERLY_TEST_JSON_CHECKER_H
#define ORDERLY_TEST_JSON_CHECKER_H

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orderly.h"

namespace json_checker {

// Turns JSON text into a tree of nodes, and builds the same kind of tree from a library value, so
// that equal can compare what was written with what was meant. parse sets up a reader whose value
// method recurses into containers and hands strings and numbers to their own methods, all moving
// one shared cursor. The first failure stores its message, and false then travels up through the
// callers. model_of takes the other path, walking a json_value with the public accessors and
// applying the sorting and rounding its flags ask for.
enum class kind { object, array, string, integer, real, true_value, false_value, null_value };

// type decides which other fields have meaning; the rest keep their defaults. In a complete object
// keys[i] names items[i], so both vectors have the same length; an array leaves keys empty.
struct node {
    kind type = kind::null_value;
    std::string text;  // string bytes (escapes decoded)
    int64_t integer = 0;
    double real = 0.0;
    std::vector<std::string> keys;  // object member keys, in text order
    std::vector<node> items;        // object member values or array elements
};

// Exact equality: same kinds, same bytes, reals bit for bit, members in order.
inline bool equal(const node &a, const node &b)
{
    // An integer and a real are never equal, so 1 and 1.0 differ.
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case kind::string: return a.text == b.text;
    case kind::integer: return a.integer == b.integer;
    // Comparing the bytes tells 0.0 from -0.0, which == would not.
    case kind::real: return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    case kind::object:
        // Keys are compared by position, so the same members in another order are unequal. The
        // values are then compared by the array case.
        if (a.keys != b.keys)
            return false;
        [[fallthrough]];
    case kind::array:
        // Must precede the loop, which indexes b.items by the size of a.items.
        if (a.items.size() != b.items.size())
            return false;
        for (size_t i = 0; i < a.items.size(); i++)
            if (!equal(a.items[i], b.items[i]))
                return false;
        return true;
    default: return true;
    }
}

namespace detail {

// A cursor over bytes that need no terminator: p moves from start towards end, and end itself must
// not be read, so reads of *p depend on an earlier check against end. start serves only to give
// offsets in messages.
struct reader {
    const unsigned char *p;
    const unsigned char *end;
    const unsigned char *start;
    size_t max_depth;
    std::string error;

    // Returns false so that callers can write return fail(...). Only the first message is kept;
    // the offset is where p stands at that moment, which can be just past the offending byte.
    bool fail(const char *what)
    {
        if (error.empty())
            error = std::string(what) + " at offset " + std::to_string(p - start);
        return false;
    }

    void skip_space()
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            p++;
    }

    bool literal(const char *word, kind k, node &out)
    {
        size_t n = std::strlen(word);
        // The length test comes first so that a cut-off "tru" is not read past the end. What
        // follows the word is left to the caller: "truex" passes here and parse then fails at
        // offset 4.
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0)
            return fail("bad literal");
        p += n;
        out.type = k;
        return true;
    }

    // Appends one code point as one to four bytes. For example 0x20AC takes the third branch: 0xE0
    // | 2, 0x80 | 2, 0x80 | 0x2C, giving E2 82 AC. The caller has already rejected lone
    // surrogates, and a joined pair is at most 0x10FFFF.
    static void put_utf8(std::string &s, uint32_t cp)
    {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Length of the well-formed sequence at p (Unicode's table of well-formed
    // byte sequences, range by range), or 0.
    size_t utf8_length() const
    {
        // Needs p != end, as p[0] is read without a test. The lambda returns false for an index
        // past the end, so a truncated sequence counts as malformed.
        size_t left = static_cast<size_t>(end - p);
        unsigned b0 = p[0];
        auto in = [&](size_t i, unsigned lo, unsigned hi) {
            return i < left && p[i] >= lo && p[i] <= hi;
        };
        // Starting at C2 leaves out C0 and C1, which could only encode values below 0x80 in two
        // bytes.
        if (b0 >= 0xC2 && b0 <= 0xDF)
            return in(1, 0x80, 0xBF) ? 2 : 0;
        // A second byte below A0 would be a three-byte form of a value under 0x800.
        if (b0 == 0xE0)
            return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF)
            return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        // Stopping at 9F keeps out the surrogates D800 to DFFF.
        if (b0 == 0xED)
            return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
        // A second byte below 90 would encode a value under 0x10000, which fits in three bytes.
        if (b0 == 0xF0)
            return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (b0 >= 0xF1 && b0 <= 0xF3)
            return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        // F4 8F BF BF is U+10FFFF, the last code point, so the second byte may not exceed 8F.
        if (b0 == 0xF4)
            return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    // Starts at the first digit, after the 'u', and leaves p behind the fourth. "20AC" builds up
    // as 0x2, 0x20, 0x20A, 0x20AC. A bad digit has already been consumed when fail runs, so the
    // reported offset is one past it.
    bool hex4(uint32_t &unit)
    {
        if (end - p < 4)
            return fail("short \\u escape");
        unit = 0;
        for (int i = 0; i < 4; i++) {
            unsigned c = *p++;
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return fail("bad hex digit");
            unit = unit * 16 + digit;
        }
        return true;
    }

    // Expects p on the opening quotation mark and leaves it after the closing one. Decoded bytes
    // are appended, so out must be empty on entry; after a failure it holds the part read so far.
    bool string(std::string &out)
    {
        p++;  // the opening quotation mark
        for (;;) {
            if (p == end)
                return fail("unterminated string");
            unsigned c = *p;
            if (c == '"') {
                p++;
                return true;
            }
            if (c < 0x20)
                return fail("raw control character in string");
            if (c == '\\') {
                p++;
                if (p == end)
                    return fail("unterminated escape");
                unsigned e = *p++;
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t unit = 0;
                    if (!hex4(unit))
                        return false;
                    // A low surrogate is valid only as the second half of a pair, which the branch
                    // below consumes whole, so one met here stands alone.
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        return fail("lone low surrogate");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        uint32_t low = 0;
                        if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                            return fail("high surrogate without low surrogate");
                        p += 2;
                        if (!hex4(low))
                            return false;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail("high surrogate without low surrogate");
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, unit);
                    break;
                }
                default: return fail("unknown escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                p++;
                continue;
            }
            size_t n = utf8_length();
            if (n == 0)
                return fail("invalid UTF-8 in string");
            out.append(reinterpret_cast<const char *>(p), n);
            p += n;
        }
    }

    // Requires at least one digit, which is what refuses "-", "1." and "1e".
    bool digits()
    {
        if (p == end || *p < '0' || *p > '9')
            return fail("digit expected");
        while (p != end && *p >= '0' && *p <= '9')
            p++;
        return true;
    }

    // Called with p on '-' or a digit. The grammar is checked by hand first, and the conversion
    // then runs over exactly the bytes accepted.
    bool number(node &out)
    {
        const unsigned char *first = p;
        bool integral = true;
        if (*p == '-')
            p++;
        // A leading zero must be the whole integer part: "0.5" and "0" pass, "01" fails.
        if (p != end && *p == '0') {
            p++;
            if (p != end && *p >= '0' && *p <= '9')
                return fail("leading zero");
        } else if (!digits()) {
            return false;
        }
        if (p != end && *p == '.') {
            p++;
            // The spelling decides the kind: "1.0" and "1e2" become reals although their values
            // are whole.
            integral = false;
            if (!digits())
                return false;
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            p++;
            integral = false;
            if (p != end && (*p == '+' || *p == '-'))
                p++;
            if (!digits())
                return false;
        }
        const char *b = reinterpret_cast<const char *>(first);
        const char *e = reinterpret_cast<const char *>(p);
        if (integral) {
            // An integer outside int64_t, such as 9223372036854775808, is an error and is not
            // turned into a real.
            auto r = std::from_chars(b, e, out.integer);
            if (r.ec == std::errc() && r.ptr == e) {
                out.type = kind::integer;
                return true;
            }
            return fail("integer out of range");
        }
        auto r = std::from_chars(b, e, out.real);
        if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
            // Valid JSON all the same (say 1.79769313486232e308, the largest
            // double rounded to 15 digits): it reads as strtod reads it.
            out.real = std::strtod(std::string(b, e).c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != e) {
            return fail("malformed real");
        }
        out.type = kind::real;
        return true;
    }

    // depth is the number of containers around this value. out must be a fresh node, because keys
    // and items are appended to it.
    bool value(node &out, size_t depth)
    {
        skip_space();
        if (p == end)
            return fail("value expected");
        switch (*p) {
        case '{':
        case '[': {
            bool is_object = *p == '{';
            // Also bounds the recursion. With max_depth 1, "[]" passes and "[[]]" fails at the
            // inner bracket; with 0 only scalars pass.
            if (depth >= max_depth)
                return fail("nesting too deep");
            p++;
            out.type = is_object ? kind::object : kind::array;
            skip_space();
            // The empty container is accepted only here, before the loop. After a comma the loop
            // demands another member, so "[1,]" and a comma before '}' both fail.
            if (p != end && *p == (is_object ? '}' : ']')) {
                p++;
                return true;
            }
            std::set<std::string> seen;
            for (;;) {
                if (is_object) {
                    skip_space();
                    if (p == end || *p != '"')
                        return fail("key expected");
                    std::string key;
                    if (!string(key))
                        return false;
                    if (!seen.insert(key).second)
                        return fail("duplicate key");
                    out.keys.push_back(std::move(key));
                    skip_space();
                    if (p == end || *p != ':')
                        return fail("':' expected");
                    p++;
                }
                // The child is filled in place. The reference stays valid because the nested call
                // appends only to the child's own items, not to this vector.
                out.items.emplace_back();
                if (!value(out.items.back(), depth + 1))
                    return false;
                skip_space();
                if (p != end && *p == ',') {
                    p++;
                    continue;
                }
                if (p != end && *p == (is_object ? '}' : ']')) {
                    p++;
                    return true;
                }
                return fail("',' or closing bracket expected");
            }
        }
        case '"': out.type = kind::string; return string(out.text);
        case 't': return literal("true", kind::true_value, out);
        case 'f': return literal("false", kind::false_value, out);
        case 'n': return literal("null", kind::null_value, out);
        default:
            if (*p == '-' || (*p >= '0' && *p <= '9'))
                return number(out);
            return fail("unexpected character");
        }
    }
};

}  // namespace detail

// Parses the whole text as one JSON value.  True and the tree in out, or
// false with a message (what and where) in *error when that is not null.
inline bool parse(std::string_view text, node &out, std::string *error = nullptr,
                  size_t max_depth = 4096)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text.data());
    detail::reader r{b, b + text.size(), b, max_depth, {}};
    // Clears whatever a reused node held before. After a failure out can contain a partial tree.
    out = node();
    bool ok = r.value(out, 0);
    if (ok) {
        r.skip_space();
        // Only white space may follow the value: "1 2" fails with the message ending in "at offset
        // 2".
        if (r.p != r.end)
            ok = r.fail("text after the value");
    }
    if (!ok && error)
        *error = r.error;
    return ok;
}

// The real that a text of `precision` correctly rounded significant digits
// reads back as (glibc's printf rounds correctly); precision 0 is the value.
inline double rounded_real(double value, int precision)
{
    // Zero returns early and so keeps its sign, since -0.0 == 0.0 is true.
    if (precision == 0 || value == 0.0)
        return value;
    char text[64];
    // %e prints one digit before the point, hence precision - 1 after it. With precision 3, 2.0 /
    // 3 becomes "6.67e-01" and reads back as 0.667.
    std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
    return std::strtod(text, nullptr);
}

// The tree the encoder should write for value with flags: members sorted by
// unsigned bytes with JSON_FMT_SORT_KEYS, reals rounded to the precision.
inline node model_of(const json_value *value, uint32_t flags)
{
    node out;
    switch (value->type) {
    case JSON_OBJECT: {
        out.type = kind::object;
        // Keys are copied with their length, so embedded NULs survive; the values are only pointed
        // to and must outlive this call.
        std::vector<std::pair<std::string, const json_value *>> members;
        for (json_object_entry *e = json_object_first_entry(value); e;
             e = json_object_next_entry(value, e))
            members.emplace_back(
                std::string(json_object_entry_key(e), json_object_entry_key_len(e)),
                json_object_entry_value(e));
        if (flags & JSON_FMT_SORT_KEYS)
            std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
                // char may be signed, in which case a plain comparison would put bytes from 0x80
                // up before ASCII. A key that is a prefix of another sorts first.
                return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                                    b.first.end(), [](char x, char y) {
                                                        return static_cast<unsigned char>(x) <
                                                               static_cast<unsigned char>(y);
                                                    });
            });
        for (auto &m : members) {
            out.keys.push_back(m.first);
            out.items.push_back(model_of(m.second, flags));
        }
        break;
    }
    case JSON_ARRAY:
        out.type = kind::array;
        for (size_t i = 0; i < json_array_size(value); i++)
            out.items.push_back(model_of(json_array_at(value, i), flags));
        break;
    case JSON_STRING:
        out.type = kind::string;
        out.text.assign(json_string_text(value), json_string_length(value));
        break;
    case JSON_INTEGER:
        out.type = kind::integer;
        out.integer = json_integer_get(value);
        break;
    case JSON_REAL:
        out.type = kind::real;
        // The precision is the five bits from bit 11, 0 to 31: flags of 17 << 11 give 17. At 31
        // digits the text still fits the 64-byte buffer in rounded_real.
        out.real = rounded_real(json_real_get(value), static_cast<int>((flags >> 11) & 0x1F));
        break;
    case JSON_TRUE: out.type = kind::true_value; break;
    case JSON_FALSE: out.type = kind::false_value; break;
    // Takes JSON null along with whatever other type the cases above do not name.
    default: out.type = kind::null_value; break;
    }
    return out;
}

}  // namespace json_checker

#endif
