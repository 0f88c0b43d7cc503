// The decoder's scanning that its loop does not inline: positions (counted
// only when asked for, and from where the count last stopped), failures, the
// window that slides over a stream, growable blocks, comments, the escapes of
// strings, the reading of reals, and the parser's set-up.
#include <bit>
#include <cfenv>
#include <charconv>
#include <cstddef>
#include <cstring>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#  include <fpu_control.h>
#endif
#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "parse/grammar.h"

namespace orderly::internal {

namespace {

// ---- positions --------------------------------------------------------------

#if defined(__SSE2__)
// The number of bytes b in [from, to) with (b & mask) == value, sixteen at a
// time: each lane counts up to 255 before the lanes are summed.
size_t count_bytes(const char *from, const char *to, unsigned char mask, unsigned char value)
{
    const __m128i m = _mm_set1_epi8(static_cast<char>(mask));
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    size_t total = 0;
    const char *p = from;
    while (span(p, to) >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 255 && span(p, to) >= 16; k++, p += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_and_si128(b, m), v));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    for (; p < to; p++)
        total += (static_cast<unsigned char>(*p) & mask) == value;
    return total;
}
#else
size_t count_bytes(const char *from, const char *to, unsigned char mask, unsigned char value)
{
    size_t total = 0;
    for (const char *p = from; p < to; p++)
        total += (static_cast<unsigned char>(*p) & mask) == value;
    return total;
}
#endif

// Moves (line, column) over [from, to): lines end at LF, a column is one code
// point (a byte that is not a continuation byte).  Only failures and comments
// come here, but a failure on a long line counts the line, so the counting
// goes sixteen bytes at a time where it can.
void advance_position(size_t &line, size_t &column, const char *from, const char *to)
{
    const size_t lfs = count_bytes(from, to, 0xFF, '\n');
    if (lfs) {
        line += lfs;
        column = 1;
        from = static_cast<const char *>(memrchr(from, '\n', span(from, to))) + 1;
    }
    column += span(from, to) - count_bytes(from, to, 0xC0, 0x80);
}

size_t continuation_bytes(const char *from, const char *to)
{
    return count_bytes(from, to, 0xC0, 0x80);
}

// Sets the running count to the exact position (line, column) of `at`.
void track_from(parser &ps, const char *at, size_t line, size_t column)
{
    ps.line = line;
    ps.line_start = reinterpret_cast<uintptr_t>(at) - (column - 1);
    ps.line_conts = 0;
}

}  // namespace

// The running count, from the scan at `from`, over [from, to): for the bytes
// the grammar skips without looking at them one by one (comments, the rest
// of a line after a failure).
void track_bytes(parser &ps, const char *from, const char *to)
{
    const size_t lfs = count_bytes(from, to, 0xFF, '\n');
    if (lfs) {
        ps.line += lfs;
        from = static_cast<const char *>(memrchr(from, '\n', span(from, to))) + 1;
        ps.line_start = reinterpret_cast<uintptr_t>(from);
        ps.line_conts = 0;
    }
    ps.line_conts += continuation_bytes(from, to);
}

// The position of a failure at `at`.  The running count may be inexact
// there (a failure inside a string comes before the string's continuation
// bytes are added, a key refused as a repeat after), but its line feeds are
// all before `at`: the grammar counts them only in whitespace and after a
// comment, never within a token.  So when the line's start is at hand, at or
// after the known position, the failure's column is counted from there;
// else from the known position.  Either way the count then stands exactly
// at `at`, where a reader goes on after json_reader_skip_line.
void locate(parser &ps, const char *at, json_parse_error *error)
{
    if (ps.failed_outside) {
        // Nothing was read after it, and nothing of it is left to skip.
        error->offset = ps.outside_offset;
        error->line = ps.outside_line;
        error->column = ps.outside_column;
        return;
    }
    error->offset = ps.consumed + span(ps.base, at);
    size_t line, column;
    const uintptr_t counted = reinterpret_cast<uintptr_t>(ps.counted);
    if (ps.line_start - counted <= reinterpret_cast<uintptr_t>(at) - counted) {
        const char *line_start = reinterpret_cast<const char *>(ps.line_start);
        line = ps.line;
        column = 1 + span(line_start, at) - continuation_bytes(line_start, at);
    } else {
        line = ps.counted_line;
        column = ps.counted_column;
        advance_position(line, column, ps.counted, at);
    }
    ps.counted = at;
    ps.counted_line = line;
    ps.counted_column = column;
    track_from(ps, at, line, column);
    error->line = line;
    error->column = column;
}

// ---- failures ---------------------------------------------------------------

// Records the first failure; the caller unwinds at once.
bool fail(parser &ps, const char *at, json_parse_code code, const char *message)
{
    if (ps.code == JSON_PARSE_OK) {
        ps.code = code;
        ps.error_at = at;
        ps.message = message;
    }
    return false;
}

// The input gave out at ps.end: a read error, no memory for the window, or
// the end of the input where `message` says what was expected.
bool fail_end(parser &ps, const char *message)
{
    if (ps.code != JSON_PARSE_OK)
        return false;  // an earlier failure (an unclosed comment's) stands
    if (ps.line_cut) {
        // JSON_PARSE_LINES: the whitespace scan stopped at a line feed
        // inside the value, which is where the line cut it short.
        ps.at_end_message = true;
        return fail(ps, ps.line_cut, JSON_PARSE_SYNTAX, message);
    }
    if (ps.read_failed)
        return fail(ps, ps.end, JSON_PARSE_READ_ERROR, "reading the input failed");
    if (ps.out_of_memory)
        return fail(ps, ps.end, JSON_PARSE_NO_MEMORY, "out of memory");
    ps.at_end_message = true;
    return fail(ps, ps.end, JSON_PARSE_SYNTAX, message);
}

bool fail_memory(parser &ps, const char *at)
{
    return fail(ps, at, JSON_PARSE_NO_MEMORY, "out of memory");
}

// ---- the window -------------------------------------------------------------

// Slides the window so that it starts at keep (the bytes before it are counted
// and dropped) and reads more after what is at hand.  keep, base and end are
// updated; true when new bytes came.  Text in memory never has more.
bool refill(parser &ps, const char *&keep)
{
    if (!ps.read || ps.at_eof || ps.read_failed || ps.out_of_memory)
        return false;
    // The bytes before keep go.  The running count is exact at keep (the
    // first byte of a token, or the scan between tokens): that is the known
    // position from now on, and the line's start moves with the window.
    if (ps.count_positions) {
        ps.counted_line = ps.line;
        ps.counted_column = 1 + (reinterpret_cast<uintptr_t>(keep) - ps.line_start) - ps.line_conts;
        ps.line_start -= reinterpret_cast<uintptr_t>(keep);
    }
    ps.consumed += span(ps.base, keep);
    ps.base = keep;
    const size_t kept = span(keep, ps.end);
    if (!ps.buffer || kept > ps.buffer_size / 2) {
        // A token longer than half the window: double it.  The old window
        // stays valid until the copy is done, and after a failure.
        size_t size = ps.buffer ? ps.buffer_size * 2 : parse_buffer_size;
        if (size < ps.buffer_size) {
            ps.out_of_memory = true;
            return false;
        }
        char *buffer = static_cast<char *>(json_mem_alloc(size));
        if (!buffer) {
            ps.out_of_memory = true;
            return false;
        }
        if (kept)
            memcpy(buffer, keep, kept);
        json_mem_free(ps.buffer);
        ps.buffer = buffer;
        ps.buffer_size = size;
    } else if (kept && keep != ps.buffer) {
        memmove(ps.buffer, keep, kept);
    }
    keep = ps.base = ps.buffer;
    ps.counted = ps.buffer;
    if (ps.count_positions)
        ps.line_start += reinterpret_cast<uintptr_t>(ps.buffer);
    ps.end = ps.buffer + kept;
    const size_t room = ps.buffer_size - kept;
    const size_t n = ps.read(ps.buffer + kept, room, ps.read_data);
    if (n == static_cast<size_t>(-1) || n > room) {
        ps.read_failed = true;
        return false;
    }
    if (n == 0) {
        ps.at_eof = true;
        return false;
    }
    ps.end += n;
    return true;
}

// ---- growable blocks ----------------------------------------------------------

// Makes room for `need` elements of `size` bytes in *block (holding `used` of
// them); false when memory runs out, the block then unchanged.  The parser's
// own inline block is copied out of, never freed.
bool reserve(void **block, size_t *capacity, size_t used, size_t need, size_t size,
             const void *inline_block)
{
    if (need <= *capacity)
        return true;
    size_t n = *capacity ? *capacity : 16;
    while (n < need) {
        if (n > SIZE_MAX / 2)
            return false;
        n *= 2;
    }
    if (n > SIZE_MAX / size)
        return false;
    void *grown = json_mem_alloc(n * size);
    if (!grown)
        return false;
    if (used)
        memcpy(grown, *block, used * size);
    if (*block != inline_block)
        json_mem_free(*block);
    *block = grown;
    *capacity = n;
    return true;
}

// The comment at p ('/'): true with p past it (a line comment's line feed is
// left as whitespace).  Out of line, so that the strict whitespace loop stays
// small.
[[gnu::noinline]] bool skip_comment(parser &ps, const char *&p)
{
    const char *start = p;
    while (span(start, ps.end) < 2) {
        if (!refill(ps, start)) {
            if (ps.read_failed || ps.out_of_memory)
                return fail_end(ps, "");
            return fail(ps, start, JSON_PARSE_SYNTAX, "expected '//' or '/*' after '/'");
        }
    }
    // A comment's bytes go into the running count when it is over, or before
    // a refill that lets them go (a refill keeps the count exact only at the
    // byte it keeps), or when a read fails inside it, whose position is the
    // end of what was read.
    if (start[1] == '/') {
        p = start + 2;
        for (;;) {
            const void *lf = memchr(p, '\n', span(p, ps.end));
            if (lf) {
                p = static_cast<const char *>(lf);
                if (ps.count_positions)
                    track_bytes(ps, start, p);
                return true;
            }
            p = ps.end;
            if (ps.count_positions)
                track_bytes(ps, start, p);
            if (!refill(ps, p))
                return !(ps.read_failed || ps.out_of_memory) || fail_end(ps, "");
            start = p;
        }
    }
    if (start[1] != '*')
        return fail(ps, start, JSON_PARSE_SYNTAX, "expected '//' or '/*' after '/'");
    // A block comment is held while it fits in half the window, so that an
    // unclosed one fails at its '/', where a reader's skip_line goes on.  A
    // longer one is not held: a refill keeps only its last byte (a '*' that
    // the next may close), and of the rest only its start's position is
    // kept, for the failure of an unclosed one.  The window never grows for
    // a comment.
    size_t from = 2;  // offset from start where "*/" may begin
    bool held = true;
    for (;;) {
        const char *q = start + from;
        while (q + 1 < ps.end) {
            const void *star = memchr(q, '*', span(q, ps.end) - 1);
            if (!star)
                break;
            q = static_cast<const char *>(star);
            if (q[1] == '/') {
                p = q + 2;
                if (ps.count_positions)
                    track_bytes(ps, start, p);
                return true;
            }
            q++;
        }
        // Only the last byte at hand may still begin the end.
        const char *last = span(start, ps.end) > from ? ps.end - 1 : start + from;
        if (held && ps.buffer && span(start, ps.end) > ps.buffer_size / 2) {
            held = false;
            ps.outside_offset = ps.consumed + span(ps.base, start);
            if (ps.count_positions) {
                ps.outside_line = ps.line;
                ps.outside_column =
                    1 + (reinterpret_cast<uintptr_t>(start) - ps.line_start) - ps.line_conts;
            }
        }
        if (!held) {
            if (ps.count_positions)
                track_bytes(ps, start, last);
            start = last;
        }
        from = span(start, last);
        if (!refill(ps, start)) {
            if (ps.read_failed || ps.out_of_memory) {
                if (ps.count_positions)
                    track_bytes(ps, start, ps.end);
                return fail_end(ps, "");
            }
            if (held)
                return fail(ps, start, JSON_PARSE_SYNTAX, "unclosed comment");
            fail(ps, ps.end, JSON_PARSE_SYNTAX, "unclosed comment");
            ps.failed_outside = true;
            return false;
        }
    }
}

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
    void *block = ps.scratch;
    if (!reserve(&block, &ps.scratch_size, used, used + n, 1, ps.scratch_inline))
        return false;
    ps.scratch = static_cast<char *>(block);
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
        // The plain run, eight bytes at a time, then byte by byte.
        while (span(p, end) >= 8) {
            const uint64_t m = string_specials(load8(p));
            if (m) {
                p += std::countr_zero(m) / 8;
                goto special;
            }
            p += 8;
        }
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                goto special;
            p++;
        }
        if (!more())
            return fail_end(ps, unterminated);
        continue;

    special:
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            // Runs of multi-byte characters are common in some texts: stay here
            // while they last.
            do {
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

// ---- numbers ------------------------------------------------------------------

namespace {

// The decimal exponent of the leading digit of a number text that the real
// reader refused as out of range: negative for an underflow, else an
// overflow.  Saturates far beyond any double's exponent.
int64_t magnitude(const char *s, const char *e)
{
    constexpr int64_t cap = int64_t{1} << 40;
    if (*s == '-')
        s++;
    int64_t lead;  // exponent of the first non-zero mantissa digit, before the exponent part
    const char *p = s;
    int64_t int_digits = 0;
    while (p < e && is_digit(static_cast<unsigned char>(*p))) {
        p++;
        if (int_digits < cap)
            int_digits++;
    }
    bool int_zero = int_digits == 1 && *s == '0';
    if (!int_zero) {
        lead = int_digits - 1;
    } else {
        lead = -1;
        if (p < e && *p == '.') {
            p++;
            while (p < e && *p == '0') {
                p++;
                if (lead > -cap)
                    lead--;
            }
        }
    }
    while (p < e && *p != 'e' && *p != 'E')
        p++;
    int64_t exponent = 0;
    if (p < e) {
        p++;
        bool negative = false;
        if (*p == '-' || *p == '+')
            negative = *p++ == '-';
        while (p < e) {
            if (exponent < cap)
                exponent = exponent * 10 + (*p - '0');
            p++;
        }
        if (negative)
            exponent = -exponent;
    }
    return lead + exponent;
}

}  // namespace

int read_real(const number_token &t, double &value)
{
    const char *s = t.text, *e = t.end;
#if defined(__i386__) && !defined(__SSE2_MATH__)
    // On x87 the reader's exact-product shortcut (digits times a power of
    // ten) rounds twice, to 64 bits and then to 53, and misses the nearest
    // double: 1.92200678e26 came out one unit high.  Rounding to 53 bits in
    // the unit itself makes that one product round once.
    fpu_control_t saved;
    _FPU_GETCW(saved);
    const fpu_control_t dbl = static_cast<fpu_control_t>((saved & ~_FPU_EXTENDED) | _FPU_DOUBLE);
    _FPU_SETCW(dbl);
    const std::from_chars_result r = std::from_chars(s, e, value);
    _FPU_SETCW(saved);
#else
    const std::from_chars_result r = std::from_chars(s, e, value);
#endif
    if (r.ec == std::errc())
        return 1;
    if (magnitude(s, e) >= 0)
        return 0;
    value = *s == '-' ? -0.0 : 0.0;
    return 1;
}

// Skips one byte-order mark at the very start of the input, reading on only
// while the bytes at hand may still begin one.  False when such a read fails
// or the window cannot be had: the failure is the read's, not the mark's.
bool skip_bom(parser &ps, const char *&p)
{
    static const char mark[] = "\xEF\xBB\xBF";
    while (span(p, ps.end) < 3) {
        if (p != ps.end && memcmp(p, mark, span(p, ps.end)) != 0)
            return true;
        if (!refill(ps, p))
            return !(ps.read_failed || ps.out_of_memory);
    }
    if (memcmp(p, mark, 3) == 0) {
        p += 3;
        ps.line_conts += 2;  // one column, as any other character
    }
    return true;
}

void fill_message(json_parse_error *error, const char *message, bool at_end, bool at_line_end)
{
    const char *prefix = at_line_end ? "unexpected end of line: "
                         : at_end    ? "unexpected end of input: "
                                     : "";
    const size_t room = sizeof error->message;
    const size_t np = strlen(prefix);
    size_t n = strlen(message);
    if (np + n >= room)
        n = room - 1 - np;
    memcpy(error->message, prefix, np);
    memcpy(error->message + np, message, n);
    error->message[np + n] = '\0';
}

// On success: the stream offset, line and column after the value, where the
// running count is exact.
void report_success(parser &ps, const char *p, json_parse_error *error)
{
    error->code = JSON_PARSE_OK;
    error->offset = ps.consumed + span(ps.base, p);
    error->line = ps.line;
    error->column = 1 + (reinterpret_cast<uintptr_t>(p) - ps.line_start) - ps.line_conts;
    ps.counted = p;
    ps.counted_line = error->line;
    ps.counted_column = error->column;
    error->message[0] = '\0';
}

namespace {

void parser_init(parser &ps, uint32_t flags)
{
    memset(&ps, 0, offsetof(parser, frames_inline));
    ps.line = ps.counted_line = ps.counted_column = 1;
    ps.count_positions = true;
    ps.flags = flags;
    ps.frames = ps.frames_inline;
    ps.frames_size = parse_inline_frames;
    ps.values = ps.values_inline;
    ps.values_size = parse_inline_values;
    ps.scratch = ps.scratch_inline;
    ps.scratch_size = parse_inline_scratch;
    ps.keys = ps.keys_inline;
    ps.keys_size = parse_inline_keys;
    ps.key_bytes = ps.key_bytes_inline;
    ps.key_bytes_size = parse_inline_key_bytes;
    tree_carver_init(ps.blocks);
}

}  // namespace

void parser_init_text(parser &ps, const char *text, size_t length, uint32_t flags)
{
    parser_init(ps, flags);
    ps.base = ps.cur = ps.counted = text;
    ps.line_start = reinterpret_cast<uintptr_t>(text);
    ps.end = text + length;
    ps.at_eof = true;
}

void parser_init_stream(parser &ps, json_read_fn read, void *data, uint32_t flags)
{
    parser_init(ps, flags);
    ps.read = read;
    ps.read_data = data;
}

void parser_free(parser &ps)
{
    json_mem_free(ps.buffer);
    if (ps.scratch != ps.scratch_inline)
        json_mem_free(ps.scratch);
    if (ps.frames != ps.frames_inline)
        json_mem_free(ps.frames);
    if (ps.values != ps.values_inline)
        json_mem_free(ps.values);
    if (ps.keys != ps.keys_inline)
        json_mem_free(ps.keys);
    if (ps.key_bytes != ps.key_bytes_inline)
        json_mem_free(ps.key_bytes);
    tree_carver_close(ps.blocks);
    ps.buffer = nullptr;
    ps.buffer_size = 0;
    parser_init(ps, ps.flags);
}

void parse_fail_argument(json_parse_error *error, const char *message)
{
    if (!error)
        return;
    error->code = JSON_PARSE_BAD_ARGUMENT;
    error->offset = 0;
    error->line = error->column = 1;
    fill_message(error, message);
}

int parser_skip_line(parser &ps)
{
    if (ps.code == JSON_PARSE_OK || ps.read_failed)
        return -1;
    // The failing byte is at hand: nothing is read after a failure.  The
    // running count stands there (the failure was located), and follows the
    // skipped bytes.
    const char *p = ps.error_at;
    ps.code = JSON_PARSE_OK;
    ps.out_of_memory = false;
    for (;;) {
        // A failure before any window (no memory for it) has no bytes at hand.
        const void *lf = p != ps.end ? memchr(p, '\n', span(p, ps.end)) : nullptr;
        if (lf) {
            ps.cur = static_cast<const char *>(lf) + 1;
            if (ps.count_positions)
                track_bytes(ps, p, ps.cur);
            return 0;
        }
        if (ps.count_positions)
            track_bytes(ps, p, ps.end);
        p = ps.end;
        if (!refill(ps, p)) {
            ps.cur = p;
            return -1;
        }
    }
}

}  // namespace orderly::internal
