// Strings past their plain prefix: UTF-8 checked by the lead's rules, escapes
// decoded into the parser's scratch block, the continuation bytes tallied
// for the column where positions are counted.
#include <bit>
#include <cstddef>
#include <cstring>

#include "parse/grammar.h"

namespace orderly::internal {

namespace {

// Checks the UTF-8 sequence led by s[0] (>= 0x80) with `avail` bytes at hand,
// by the lead's rules in utf8.h: its length when well formed; 0 when not (at
// s[0], whatever follows); -1 when the bytes at hand are a proper start of a
// well-formed sequence.
inline int utf8_check(const unsigned char *s, size_t avail)
{
    const utf8_lead lead = utf8_lead_of(s[0]);
    if (lead.length < 2)
        return 0;
    if (avail < 2)
        return -1;
    if (s[1] < lead.second_lo || s[1] > lead.second_hi)
        return 0;
    for (int i = 2; i < lead.length; i++) {
        if (static_cast<size_t>(i) >= avail)
            return -1;
        if (!utf8_is_continuation(s[i]))
            return 0;
    }
    return lead.length;
}

inline int hex_value(unsigned char c)
{
    if (static_cast<unsigned>(c - '0') < 10u)
        return c - '0';
    c |= 0x20;
    if (static_cast<unsigned>(c - 'a') < 6u)
        return c - 'a' + 10;
    return -1;
}

[[gnu::always_inline]] inline bool scratch_append(parser &ps, size_t &used, const char *bytes,
                                                  size_t n)
{
    if (n == 0)
        return true;
    if (n > SIZE_MAX - used)
        return false;
    // The room at hand checked in line: reserve is out of line, in window.cpp.
    if (used + n > ps.scratch_size) {
        void *block = ps.scratch;
        if (!reserve(&block, &ps.scratch_size, used, used + n, 1, ps.scratch_inline))
            return false;
        ps.scratch = static_cast<char *>(block);
    }
    memcpy(ps.scratch + used, bytes, n);
    used += n;
    return true;
}

constexpr const char *unterminated = "unclosed string";

// A string being scanned: its opening quote q (kept in the window, and moved
// with it) and the scan's place p, which moves with q.
struct string_cursor {
    parser &ps;
    const char *&q;
    const char *&p;

    // Slides the window, keeping q.  False at the end of the input.
    bool more()
    {
        const size_t offset = span(q, p);
        const bool got = refill(ps, q);
        p = q + offset;
        return got;
    }
    // True when n bytes from p are at hand, reading on as needed.
    bool have(size_t n)
    {
        while (span(p, ps.end) < n)
            if (!more())
                return false;
        return true;
    }
};

// The four hex digits at p + from .. p + from + 3 of the escape at p + at
// (its backslash): their value, or -1 with the failure recorded.  One digit at
// a time, so that a bad digit is a bad escape even when the input ends right
// after it.
int32_t read_hex4(string_cursor &c, size_t from, size_t at)
{
    int32_t value = 0;
    for (size_t i = from; i < from + 4; i++) {
        if (!c.have(i + 1))
            return fail_end(c.ps, unterminated), -1;
        const int h = hex_value(static_cast<unsigned char>(c.p[i]));
        if (h < 0)
            return fail(c.ps, c.p + at, JSON_PARSE_BAD_ESCAPE,
                        "expected four hexadecimal digits after \\u"),
                   -1;
        value = value * 16 + h;
    }
    return value;
}

// Decodes the escape at p (a backslash) into decoded: its byte count there,
// and *length the escape's own length; 0 with the failure recorded.
size_t decode_escape(string_cursor &c, char decoded[4], size_t *length)
{
    parser &ps = c.ps;
    if (!c.have(2))
        return fail_end(ps, unterminated), 0;
    *length = 2;
    switch (c.p[1]) {
    case '"': decoded[0] = '"'; return 1;
    case '\\': decoded[0] = '\\'; return 1;
    case '/': decoded[0] = '/'; return 1;
    case 'b': decoded[0] = '\b'; return 1;
    case 'f': decoded[0] = '\f'; return 1;
    case 'n': decoded[0] = '\n'; return 1;
    case 'r': decoded[0] = '\r'; return 1;
    case 't': decoded[0] = '\t'; return 1;
    case 'u': break;
    default: return fail(ps, c.p, JSON_PARSE_BAD_ESCAPE, "unknown escape sequence in a string"), 0;
    }
    int32_t cp = read_hex4(c, 2, 0);
    if (cp < 0)
        return 0;
    *length = 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF)
        return fail(ps, c.p, JSON_PARSE_BAD_ESCAPE,
                    "low surrogate escape without a high surrogate before it"),
               0;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        const char *unpaired = "high surrogate escape without a low surrogate after it";
        if (!c.have(7))
            return fail_end(ps, unterminated), 0;
        if (c.p[6] != '\\')
            return fail(ps, c.p, JSON_PARSE_BAD_ESCAPE, unpaired), 0;
        if (!c.have(8))
            return fail_end(ps, unterminated), 0;
        if (c.p[7] != 'u')
            return fail(ps, c.p, JSON_PARSE_BAD_ESCAPE, unpaired), 0;
        const int32_t low = read_hex4(c, 8, 6);
        if (low < 0)
            return 0;
        if (low < 0xDC00 || low > 0xDFFF)
            return fail(ps, c.p, JSON_PARSE_BAD_ESCAPE, unpaired), 0;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        *length = 12;
    }
    return utf8_encode(static_cast<uint32_t>(cp), decoded);
}

}  // namespace

namespace {

// Scans the string whose opening quote is at q (kept, and moved with the
// window), from p, all plain before it.  True with p just past the closing
// quote and out set.  A string without escapes is handed out where it lies;
// escapes send the rest through scratch.  Track: the continuation bytes are
// tallied as the multi-byte characters are checked, and go into the running
// count when the string ends (not before: the count must stay exact at the
// quote, which a refill keeps).

// The low half of a lead E0-EF that utf8_plain_three_byte_lead allows: all
// but E0 (whose overlong forms its second byte rules out) and ED (whose
// surrogates it does).
constexpr bool plain_three_byte_nibble(unsigned n) { return n != 0x0 && n != 0xD; }
static_assert(
    [] {
        for (unsigned n = 0; n < 16; n++)
            if (plain_three_byte_nibble(n) !=
                utf8_plain_three_byte_lead(static_cast<unsigned char>(0xE0 + n)))
                return false;
        return true;
    }(),
    "the nibble test is the plain three-byte lead test");

template <bool Track>
[[gnu::always_inline]] inline bool string_rest(parser &ps, const char *&q, const char *&p,
                                               string_span &out)
{
    string_cursor cursor{ps, q, p};
    const char *end = ps.end;
    bool escaped = false;
    size_t used = 0;      // scratch bytes so far (escaped strings)
    size_t run_from = 1;  // offset from q of the plain run not yet in scratch
    size_t conts = 0;     // continuation bytes, into the running count at the end
    auto more = [&]() -> bool {
        const bool got = cursor.more();
        end = ps.end;
        return got;
    };

    for (;;) {
        // The plain run, a vector or a word at a time (byte_scan.h).
        p += string_run_inline(p, end);
        if (p < end)
            goto special;
        if (!more())
            return fail_end(ps, unterminated);
        continue;

    special:
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            // Runs of multi-byte characters are common in some texts: stay here
            // while they last.
            do {
                // Most such text is in two- and three-byte characters whose
                // lead allows any continuation bytes: those need no table.
                // Two three-byte ones (as in most CJK text) are checked in
                // one word.
                if (std::endian::native == std::endian::little && span(p, end) >= 8) {
                    uint64_t w;
                    memcpy(&w, p, 8);
                    if ((w & 0xC0C0F0C0C0F0u) == 0x8080E08080E0u &&
                        plain_three_byte_nibble(static_cast<unsigned>(w) & 0xFu) &&
                        plain_three_byte_nibble(static_cast<unsigned>(w >> 24) & 0xFu)) {
                        p += 6;
                        if (Track)
                            conts += 4;
                        continue;
                    }
                }
                if (span(p, end) >= 3) {
                    const unsigned char c0 = static_cast<unsigned char>(p[0]);
                    const unsigned char c1 = static_cast<unsigned char>(p[1]);
                    if (utf8_plain_three_byte_lead(c0) && utf8_is_continuation(c1) &&
                        utf8_is_continuation(static_cast<unsigned char>(p[2]))) {
                        p += 3;
                        if (Track)
                            conts += 2;
                        continue;
                    }
                    if (utf8_two_byte_lead(c0) && utf8_is_continuation(c1)) {
                        p += 2;
                        if (Track)
                            conts += 1;
                        continue;
                    }
                }
                int n = utf8_check(reinterpret_cast<const unsigned char *>(p), span(p, end));
                while (n < 0) {
                    if (!more())
                        return fail_end(ps, unterminated);
                    n = utf8_check(reinterpret_cast<const unsigned char *>(p), span(p, end));
                }
                if (n == 0)
                    return fail(ps, p, JSON_PARSE_BAD_UTF8, "invalid UTF-8 in a string");
                p += n;
                if (Track)
                    conts += static_cast<size_t>(n) - 1;
            } while (p < end && static_cast<unsigned char>(*p) >= 0x80);
            continue;
        }
        if (c == '"') {
            if (!escaped) {
                out.bytes = q + 1;
                out.length = span(q, p) - 1;
            } else {
                if (!scratch_append(ps, used, q + run_from, span(q, p) - run_from))
                    return fail_memory(ps, p);
                out.bytes = ps.scratch;
                out.length = used;
            }
            p++;
            if (Track)
                ps.line_conts += conts;
            return true;
        }
        if (c == '\n' && ps.stop_at_line_feed) {
            ps.line_cut = p;  // JSON_PARSE_LINES: the line ends inside the string
            return fail_end(ps, unterminated);
        }
        if (c < 0x20)
            return fail(ps, p, JSON_PARSE_CONTROL_CHAR,
                        "control character in a string (it must be escaped)");

        // A backslash.  The run before it goes to scratch first.
        if (!scratch_append(ps, used, q + run_from, span(q, p) - run_from))
            return fail_memory(ps, p);
        escaped = true;
        char decoded[4];
        size_t escape_length;
        const size_t decoded_length = decode_escape(cursor, decoded, &escape_length);
        end = ps.end;
        if (decoded_length == 0)
            return false;
        if (!scratch_append(ps, used, decoded, decoded_length))
            return fail_memory(ps, p);
        p += escape_length;
        run_from = span(q, p);
    }
}

}  // namespace

bool scan_string_rest(parser &ps, const char *&q, const char *&p, string_span &out)
{
    return string_rest<true>(ps, q, p, out);
}

bool scan_string_rest_uncounted(parser &ps, const char *&q, const char *&p, string_span &out)
{
    return string_rest<false>(ps, q, p, out);
}

}  // namespace orderly::internal
