// Fuzzes the encoder.  The input is read as flags and a value tree of every
// kind: nested containers, shared subtrees, keys with NUL bytes, keys that
// are not UTF-8 (stored through the unchecked setter), loops, and now and
// then a chain of arrays around the depth limit.  A reference encoder written
// here from the output rules predicts the exact text or the failure; then
//  - json_encode, json_encode_to_buffer (full and short buffers) and
//    json_encode_to_string agree with it, a short buffer holding exactly the
//    pieces that fit whole;
//  - json_encode_checked gives the same result and text, and the reason and
//    JSON Pointer of a failure that the reference found;
//  - a sink that fails at any piece fails the encoding;
//  - a failing allocation fails it cleanly or changes nothing;
//  - the text passes the strict checker and reads back as the same tree;
//  - every real written in shortest form reads back with strtod bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../test/support/json_checker.h"
#include "encode/encoder.h"
#include "hash_table.h"
#include "fuzz_input.h"
#include "number/number_format.h"
#include "../test/support/oracles.h"
#include "orderly.h"

using namespace orderly::internal;

namespace {

[[noreturn]] void fail_check(const char *what, const std::string &got, const std::string &want,
                             uint32_t flags)
{
    std::fprintf(stderr, "fuzz_encoder: %s (flags %08X)\n  got:  %.600s\n  want: %.600s\n", what,
                 flags, got.c_str(), want.c_str());
    std::abort();
}

// ---- building the tree ---------------------------------------------------

struct loop_link {
    json_value *host;  // an object holding an ancestor of its own, one reference ours
    std::string key;
};

struct builder {
    reader in;
    size_t budget = 300;             // values still to create
    std::vector<json_value *> path;  // containers being filled, outermost first
    std::vector<json_value *> done;  // finished values to share, one reference each
    std::vector<loop_link> loops;
    unsigned loop_serial = 0;
};

// A code point from three bytes, never a surrogate.
int32_t code_point(reader &in)
{
    uint32_t raw = in.byte() | (in.byte() << 8) | (static_cast<uint32_t>(in.byte()) << 16);
    switch (raw & 3) {
    case 0: return static_cast<int32_t>((raw >> 2) % 0x80);  // ASCII, controls included
    case 1: return static_cast<int32_t>((raw >> 2) % 0x800);
    default: {
        int32_t cp = static_cast<int32_t>((raw >> 2) % 0x110000);
        return cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x800 : cp;
    }
    }
}

// Bytes for a string or key: raw (maybe not UTF-8), built from code points,
// or one of a few telling texts.
std::string make_text(reader &in)
{
    static const std::string dictionary[] = {
        std::string("k\0-1", 4),   std::string("k\0-2", 4),
        std::string(""),           std::string("a"),
        std::string("ab"),         std::string("a\xc3\xa9"),
        std::string("b"),          std::string("a/b"),
        std::string("\"\\\x7f"),   std::string("\xf0\x9f\x98\x80"),
        std::string("\x1f\x0b\n"),
    };
    uint8_t how = in.byte();
    switch (how % 4) {
    case 0: return in.bytes(how / 4 % 12);
    case 1:
    case 2: {
        std::string s;
        for (int i = how / 4 % 8; i > 0; i--)
            oracle::append_utf8(s, code_point(in));
        return s;
    }
    default: return dictionary[how / 4 % (sizeof dictionary / sizeof dictionary[0])];
    }
}

double make_real(reader &in)
{
    uint8_t how = in.byte();
    switch (how % 4) {
    case 0: {
        uint64_t bits = in.u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 1: return static_cast<int16_t>(in.byte() | (in.byte() << 8)) / 100.0;
    case 2:
        return std::ldexp(static_cast<double>(in.byte() | 1), static_cast<int>(in.byte()) - 128);
    default: return static_cast<double>(static_cast<int64_t>(in.u64() >> (how % 64)));
    }
}

json_value *build(builder &b);

void fill_object(builder &b, json_value *object)
{
    int count = b.in.byte() % 8;
    for (int i = 0; i < count && !b.in.empty(); i++) {
        uint8_t how = b.in.byte();
        if (how % 16 == 15 && b.path.size() >= 2) {
            // A loop: an ancestor stored in this object.
            json_value *ancestor = b.path[b.in.byte() % (b.path.size() - 1)];
            std::string key = "\x01loop" + std::to_string(b.loop_serial++);
            if (json_object_setn_nocheck(object, key.data(), key.size(), ancestor) != 0)
                fail_check("storing an ancestor", "-1", "0", 0);
            b.loops.push_back({json_retain(object), key});
            continue;
        }
        std::string key = make_text(b.in);
        json_value *v = build(b);
        if (!v)
            continue;
        const bool valid = oracle::utf8_valid(key);
        if ((how & 0x70) == 0x70) {
            // Unchecked: the key is stored even when it is not UTF-8.
            if (json_object_setn_new_nocheck(object, key.data(), key.size(), v) != 0)
                fail_check("json_object_setn_new_nocheck", "-1", "0", 0);
        } else if (json_object_setn_new(object, key.data(), key.size(), v) != (valid ? 0 : -1)) {
            fail_check("json_object_setn_new", valid ? "-1" : "0", valid ? "0" : "-1", 0);
        }
    }
}

void fill_array(builder &b, json_value *array)
{
    int count = b.in.byte() % 8;
    for (int i = 0; i < count && !b.in.empty(); i++) {
        json_value *v = build(b);
        if (v && json_array_append_new(array, v) != 0)
            fail_check("json_array_append_new", "-1", "0", 0);
    }
}

// A new value (one reference for the caller), or null when the input or the
// budget has run out.
json_value *build(builder &b)
{
    if (b.budget == 0 || b.in.empty())
        return nullptr;
    b.budget--;
    uint8_t kind = b.in.byte();
    json_value *v = nullptr;
    switch (kind % 10) {
    case 0:
    case 1: {
        const bool is_object = kind % 10 == 0;
        v = is_object ? json_object_create() : json_array_create();
        if (b.path.size() < 24) {
            b.path.push_back(v);
            if (is_object)
                fill_object(b, v);
            else
                fill_array(b, v);
            b.path.pop_back();
        }
        b.done.push_back(json_retain(v));
        return v;
    }
    case 2: {
        std::string t = make_text(b.in);
        v = json_stringn_create(t.data(), t.size());
        if ((v != nullptr) != oracle::utf8_valid(t))
            fail_check("json_stringn_create", v ? "a string" : "null", "", 0);
        return v ? v : json_null_value();
    }
    case 3: return json_integer_create(static_cast<int64_t>(b.in.u64() >> (kind / 10 % 64)));
    case 4: {
        double d = make_real(b.in);
        v = json_real_create(d);
        if ((v != nullptr) != std::isfinite(d))
            fail_check("json_real_create", v ? "a real" : "null", "", 0);
        return v ? v : json_real_create(0.5);
    }
    case 5: return json_true_value();
    case 6: return json_false_value();
    case 7: return json_null_value();
    default:
        if (b.done.empty())
            return json_integer_create(kind);
        return json_retain(b.done[b.in.byte() % b.done.size()]);
    }
}

// ---- the reference encoder -----------------------------------------------

struct reference {
    uint32_t flags;
    std::set<const json_value *> on_path;
    std::vector<double> reals;  // every real written, in text order
    std::string out;
    bool too_long = false;  // shared subtrees can make a short input's text huge
    // Why and where the encoding must fail: the JSON Pointer of the value
    // being written, as whole units ("/", an index, one character or escape).
    json_encode_code code = JSON_ENCODE_OK;
    std::vector<std::string> units;
    std::vector<std::string> failed_at;
};

bool fail(reference &r, json_encode_code code)
{
    if (r.code == JSON_ENCODE_OK) {
        r.code = code;
        r.failed_at = r.units;
    }
    return false;
}

// The units of a pointer segment for a key: "~" and "/" escaped, a NUL or a
// byte that starts no character as \xHH.
std::vector<std::string> key_units(const std::string &key)
{
    std::vector<std::string> units;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(key.data());
    for (size_t i = 0; i < key.size();) {
        int32_t c = 0;
        int len = oracle::utf8_next(p + i, key.size() - i, &c);
        char hex[8];
        if (len == 0 || c == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            units.push_back(hex);
            i++;
            continue;
        }
        units.push_back(c == '~'   ? "~0"
                        : c == '/' ? "~1"
                                   : key.substr(i, static_cast<size_t>(len)));
        i += static_cast<size_t>(len);
    }
    return units;
}

// The pointer as json_encode_status holds it: whole when it fits 127 bytes,
// else the longest run of whole units within 124 bytes and "...".
std::string pointer_text(const std::vector<std::string> &units)
{
    std::string all;
    for (const std::string &u : units)
        all += u;
    if (all.size() <= 127)
        return all;
    std::string cut;
    for (const std::string &u : units) {
        if (cut.size() + u.size() > 124)
            break;
        cut += u;
    }
    return cut + "...";
}

// Texts beyond this are not checked: they would only slow the fuzzer down.
constexpr size_t longest_text = size_t{1} << 16;

bool escape(reference &r, const std::string &s)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    r.out += '"';
    char hex[16];
    for (size_t i = 0; i < n;) {
        int32_t c;
        int len = oracle::utf8_next(p + i, n - i, &c);
        if (len == 0)
            return fail(r, JSON_ENCODE_BAD_UTF8);
        switch (c) {
        case '\b': r.out += "\\b"; break;
        case '\t': r.out += "\\t"; break;
        case '\n': r.out += "\\n"; break;
        case '\f': r.out += "\\f"; break;
        case '\r': r.out += "\\r"; break;
        case '"': r.out += "\\\""; break;
        case '\\': r.out += "\\\\"; break;
        default:
            if (c == '/' && (r.flags & JSON_FMT_ESCAPE_SLASH)) {
                r.out += "\\/";
            } else if (c < 0x20 || (c > 0x7F && c < 0x10000 && (r.flags & JSON_FMT_ASCII))) {
                std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
                r.out += hex;
            } else if (c >= 0x10000 && (r.flags & JSON_FMT_ASCII)) {
                unsigned u = static_cast<unsigned>(c - 0x10000);
                std::snprintf(hex, sizeof hex, "\\u%04X\\u%04X", 0xD800 + (u >> 10),
                              0xDC00 + (u & 0x3FF));
                r.out += hex;
            } else {
                r.out.append(s, i, static_cast<size_t>(len));
            }
        }
        i += static_cast<size_t>(len);
    }
    r.out += '"';
    return true;
}

void newline(reference &r, size_t level)
{
    r.out += '\n';
    r.out.append(level * (r.flags & JSON_FMT_INDENT_MASK), ' ');
}

bool write(reference &r, const json_value *v, size_t depth, bool top)
{
    const uint32_t width = r.flags & JSON_FMT_INDENT_MASK;
    const bool compact = (r.flags & JSON_FMT_COMPACT) != 0;
    switch (v->type) {
    case JSON_NULL: r.out += "null"; return true;
    case JSON_TRUE: r.out += "true"; return true;
    case JSON_FALSE: r.out += "false"; return true;
    case JSON_INTEGER: r.out += std::to_string(json_integer_get(v)); return true;
    case JSON_REAL: {
        std::string t;
        if (!oracle::real_text(json_real_get(v), static_cast<int>((r.flags >> 11) & 0x1F),
                               real_text_size, t))
            return fail(r, JSON_ENCODE_BAD_VALUE);
        r.out += t;
        r.reals.push_back(json_real_get(v));
        return true;
    }
    case JSON_STRING: return escape(r, std::string(json_string_text(v), json_string_length(v)));
    case JSON_OBJECT:
    case JSON_ARRAY: break;
    default: return fail(r, JSON_ENCODE_BAD_VALUE);
    }
    if (r.out.size() > longest_text) {
        r.too_long = true;
        return false;
    }
    if (depth >= JSON_MAX_DEPTH)
        return fail(r, JSON_ENCODE_DEPTH);
    if (!r.on_path.insert(v).second)
        return fail(r, JSON_ENCODE_LOOP);
    const bool is_object = v->type == JSON_OBJECT;
    const bool brackets = !(top && (r.flags & JSON_FMT_FRAGMENT));
    std::vector<std::pair<std::string, const json_value *>> items;
    if (is_object) {
        for (json_object_entry *e = json_object_first_entry(v); e; e = json_object_next_entry(v, e))
            items.emplace_back(std::string(json_object_entry_key(e), json_object_entry_key_len(e)),
                               json_object_entry_value(e));
        if (r.flags & JSON_FMT_SORT_KEYS)
            std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) {
                // Unsigned bytes; a prefix first.
                size_t n = std::min(a.first.size(), b.first.size());
                int c = std::memcmp(a.first.data(), b.first.data(), n);
                return c != 0 ? c < 0 : a.first.size() < b.first.size();
            });
    } else {
        for (size_t i = 0; i < json_array_size(v); i++)
            items.emplace_back(std::string(), json_array_at(v, i));
    }
    if (brackets)
        r.out += is_object ? '{' : '[';
    if (!items.empty()) {
        if (width)
            newline(r, depth + 1);
        for (size_t i = 0; i < items.size(); i++) {
            if (i != 0) {
                r.out += ',';
                if (width)
                    newline(r, depth + 1);
                else if (!compact)
                    r.out += ' ';
            }
            const size_t units_before = r.units.size();
            r.units.push_back("/");
            if (is_object) {
                for (std::string &u : key_units(items[i].first))
                    r.units.push_back(std::move(u));
                if (!escape(r, items[i].first))
                    return false;
                r.out += compact ? ":" : ": ";
            } else {
                r.units.push_back(std::to_string(i));
            }
            if (!write(r, items[i].second, depth + 1, false))
                return false;
            r.units.resize(units_before);
        }
        if (width)
            newline(r, depth);
    }
    if (brackets)
        r.out += is_object ? '}' : ']';
    r.on_path.erase(v);
    return true;
}

// The text, or false when the encoding must fail.
bool reference_encode(reference &r, const json_value *v)
{
    if (!v)
        return fail(r, JSON_ENCODE_NULL_VALUE);
    if (!(r.flags & JSON_FMT_ANY) && v->type != JSON_OBJECT && v->type != JSON_ARRAY)
        return fail(r, JSON_ENCODE_NOT_A_CONTAINER);
    return write(r, v, 0, true);
}

// ---- sinks ---------------------------------------------------------------

struct recording_sink {
    std::string text;
    std::vector<size_t> pieces;
    long fail_at = -1;  // the piece whose call fails; -1: none
};

int record(const char *text, size_t length, void *data)
{
    recording_sink *s = static_cast<recording_sink *>(data);
    if (length == 0)
        fail_check("empty piece", "", "", 0);
    if (s->fail_at >= 0 && static_cast<long>(s->pieces.size()) == s->fail_at)
        return 7;
    s->text.append(text, length);
    s->pieces.push_back(length);
    return 0;
}

// The real texts in a JSON text: number tokens outside strings that have a
// point or an exponent.
std::vector<std::string> real_tokens(const std::string &t)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < t.size();) {
        char c = t[i];
        if (c == '"') {
            for (i++; i < t.size() && t[i] != '"'; i++)
                if (t[i] == '\\')
                    i++;
            i++;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i;
            while (j < t.size() && std::strchr("+-.eE0123456789", t[j]))
                j++;
            std::string token = t.substr(i, j - i);
            if (token.find_first_of(".eE") != std::string::npos)
                out.push_back(token);
            i = j;
        } else {
            i++;
        }
    }
    return out;
}

void check_encoding(const json_value *top, uint32_t flags, reader &in)
{
    reference ref{};
    ref.flags = flags;
    const bool ok = reference_encode(ref, top);
    if (ref.too_long)
        return;
    const std::string &want = ref.out;

    // Streaming.
    recording_sink full;
    int rc = json_encode(top, record, &full, flags);
    if (rc != (ok ? 0 : -1))
        fail_check("json_encode result", std::to_string(rc) + " " + full.text,
                   ok ? want : "failure", flags);
    if (ok && full.text != want)
        fail_check("json_encode text", full.text, want, flags);

    // The checked form: the same result and pieces, and the reason and
    // place that the reference found.
    {
        recording_sink checked;
        json_encode_status status;
        std::memset(&status, 0x5a, sizeof status);
        int rc2 = json_encode_checked(top, record, &checked, flags, &status);
        const std::string path = ok ? std::string() : pointer_text(ref.failed_at);
        if (rc2 != rc || checked.text != full.text)
            fail_check("json_encode_checked text", checked.text, full.text, flags);
        if (status.code != ref.code || status.sink_result != 0)
            fail_check("json_encode_checked code", std::to_string(status.code),
                       std::to_string(ref.code), flags);
        if (std::memchr(status.path, 0, sizeof status.path) == nullptr || path != status.path)
            fail_check("json_encode_checked path",
                       std::string(status.path, strnlen(status.path, sizeof status.path)), path,
                       flags);
        json_encode_status string_status;
        char *text = json_encode_to_string_checked(top, flags, &string_status);
        json_mem_free(text);
        if (string_status.code != ref.code || path != string_status.path)
            fail_check("json_encode_to_string_checked status", string_status.path, path, flags);
    }

    // A buffer with room to spare: the whole text, nothing after it.
    std::vector<char> big(want.size() + 8, '\x5a');
    size_t n = json_encode_to_buffer(top, big.data(), big.size(), flags);
    if (n != (ok ? want.size() : 0))
        fail_check("json_encode_to_buffer length", std::to_string(n), std::to_string(want.size()),
                   flags);
    if (ok && (std::string(big.data(), want.size()) != want || big[want.size()] != '\x5a'))
        fail_check("json_encode_to_buffer text", std::string(big.data(), want.size()), want, flags);

    // A short buffer: the full length, and exactly the pieces that fit whole.
    // The pieces are the encoder's own, as json_encode hands them over without
    // its buffer; with it, a sink sees them gathered a buffer's worth at a time.
    if (ok && !want.empty()) {
        recording_sink tokens;
        orderly::internal::encode_sink_unbuffered = true;
        json_encode(top, record, &tokens, flags);
        orderly::internal::encode_sink_unbuffered = false;
        if (tokens.text != want)
            fail_check("json_encode text without its buffer", tokens.text, want, flags);
        size_t size = want.size() * in.byte() / 256;
        std::vector<char> small(size + 1, '\x5a');
        if (json_encode_to_buffer(top, small.data(), size, flags) != want.size())
            fail_check("short buffer length", "", std::to_string(want.size()), flags);
        size_t fit = 0;
        for (size_t piece : tokens.pieces) {
            if (fit + piece > size)
                break;
            fit += piece;
        }
        if (std::string(small.data(), fit) != want.substr(0, fit))
            fail_check("short buffer prefix", std::string(small.data(), fit), want.substr(0, fit),
                       flags);
        for (size_t i = fit; i <= size; i++)
            if (small[i] != '\x5a')
                fail_check("short buffer written past the last whole piece",
                           std::string(small.data(), size), want.substr(0, fit), flags);
    }

    // json_encode_to_string.
    char *s = json_encode_to_string(top, flags);
    if ((s != nullptr) != ok || (s && want != s))
        fail_check("json_encode_to_string", s ? s : "(null)", ok ? want : "(null)", flags);
    json_mem_free(s);

    if (!ok)
        return;

    // A sink that refuses one piece fails the encoding after the pieces
    // before it.
    if (!full.pieces.empty()) {
        recording_sink refusing;
        refusing.fail_at = static_cast<long>(in.byte() % full.pieces.size());
        json_encode_status status;
        if (json_encode_checked(top, record, &refusing, flags, &status) == 0)
            fail_check("a refused piece does not fail the encoding", refusing.text, "", flags);
        if (status.code != JSON_ENCODE_SINK_FAILED || status.sink_result != 7)
            fail_check("a refused piece's status",
                       std::to_string(status.code) + " " + std::to_string(status.sink_result),
                       "sink failed 7", flags);
        size_t prefix = 0;
        for (long i = 0; i < refusing.fail_at; i++)
            prefix += full.pieces[static_cast<size_t>(i)];
        if (refusing.text != want.substr(0, prefix))
            fail_check("text before a refused piece", refusing.text, want.substr(0, prefix), flags);
    }

    // A failing allocation: the encoding fails or gives the same text.
    {
        fail_countdown = in.byte() % 16;
        recording_sink starved;
        int r2 = json_encode(top, record, &starved, flags);
        char *s2 = json_encode_to_string(top, flags);
        fail_countdown = -1;
        if (r2 == 0 && starved.text != want)
            fail_check("json_encode after a failed allocation", starved.text, want, flags);
        if (s2 && want != s2)
            fail_check("json_encode_to_string after a failed allocation", s2, want, flags);
        json_mem_free(s2);
    }

    // The strict checker: the text (bracketed again when it is a fragment)
    // is one JSON value, and reads back as the tree the encoder was given.
    // The checker refuses reals beyond the double range, which rounding to a
    // precision can produce from the largest doubles: skip it for those.
    const int precision = static_cast<int>((flags >> 11) & 0x1F);
    bool in_range = true;
    for (double d : ref.reals)
        in_range &= precision == 0 || std::isfinite(json_checker::rounded_real(d, precision));
    std::string text = want;
    const bool container = top->type == JSON_OBJECT || top->type == JSON_ARRAY;
    if ((flags & JSON_FMT_FRAGMENT) && container)
        text = top->type == JSON_OBJECT ? "{" + text + "}" : "[" + text + "]";
    json_checker::node parsed;
    std::string error;
    if (in_range && !json_checker::parse(text, parsed, &error))
        fail_check("strict checker refuses the text", error, text, flags);
    if (in_range && !json_checker::equal(parsed, json_checker::model_of(top, flags)))
        fail_check("text does not read back as the tree", text, "", flags);

    // Every real in shortest form reads back with strtod to the very double.
    std::vector<std::string> tokens = real_tokens(want);
    if (tokens.size() != ref.reals.size())
        fail_check("real count", std::to_string(tokens.size()), std::to_string(ref.reals.size()),
                   flags);
    for (size_t i = 0; i < tokens.size(); i++) {
        double back = std::strtod(tokens[i].c_str(), nullptr);
        double expect =
            precision == 0 ? ref.reals[i] : json_checker::rounded_real(ref.reals[i], precision);
        if (std::memcmp(&back, &expect, sizeof back) != 0)
            fail_check("real does not read back", tokens[i], std::to_string(expect), flags);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    builder b;
    b.in = reader{data, size};
    uint32_t flags = b.in.byte() | (b.in.byte() << 8) | (static_cast<uint32_t>(b.in.byte()) << 16);
    const uint8_t deep = b.in.byte();
    // Three bytes for the checks: the short buffer's size, the piece a sink
    // refuses, the allocation that fails.
    uint8_t check_bytes[3];
    for (uint8_t &c : check_bytes)
        c = b.in.byte();
    json_value *top = build(b);
    if (!top)
        top = json_array_create();

    // Now and then a chain of arrays that ends near the depth limit (never
    // for the zero bytes of a short input: deep chains are slow).
    if ((deep & 0xF0) == 0xA0 && (check_bytes[2] & 0x30) == 0x30) {
        int wrap = JSON_MAX_DEPTH - 8 + (deep & 0x0F);
        for (int i = 0; i < wrap; i++) {
            json_value *a = json_array_create();
            if (json_array_append_new(a, top) != 0)
                fail_check("wrapping in an array", "-1", "0", flags);
            top = a;
        }
    }

    reader check_in{check_bytes, sizeof check_bytes};
    check_encoding(top, flags, check_in);

    // Loops are broken by hand: counting cannot free them.
    for (loop_link &l : b.loops) {
        json_object_deln(l.host, l.key.data(), l.key.size());
        json_release(l.host);
    }
    for (json_value *v : b.done)
        json_release(v);
    json_release(top);
    return 0;
}
