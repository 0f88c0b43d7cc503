// The decoder: one loop over the input with an explicit stack of frames, so
// the C stack stays flat whatever the nesting.  Invariants: every value made
// so far is reachable from the root or the value stack, so a failure releases
// exactly those; a pointer into the window lives only within one token, whose
// first byte every refill keeps (and moves to the front of the window).
#include <bit>
#include <cfenv>
#include <charconv>
#include <cstddef>
#include <cstring>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#include <fpu_control.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parse.h"
#include "value.h"

using namespace orderly::internal;

namespace orderly::internal {

namespace {

inline uint64_t load8(const char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t highs = 0x8080808080808080u;

// The byte count of [from, to), as an unsigned remainder: a text over 2 GiB
// in a 32-bit build puts its ends more than PTRDIFF_MAX apart, where the
// pointers' difference would be undefined.
inline size_t span(const char *from, const char *to)
{
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
}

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
// point (a byte that is not a continuation byte).  A success counts its whole
// text, so the counting goes sixteen bytes at a time where it can.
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

// The position of `at` (in [base, end]): from where the count last stopped
// when that is at or before it, else from base.
void locate(parser &ps, const char *at, json_parse_error *error)
{
    error->offset = ps.consumed + span(ps.base, at);
    if (at >= ps.counted) {
        advance_position(ps.line, ps.column, ps.counted, at);
        ps.counted = at;
        error->line = ps.line;
        error->column = ps.column;
        return;
    }
    size_t line = ps.base_line, column = ps.base_column;
    advance_position(line, column, ps.base, at);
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
    // The bytes before keep go: their count moves into base_line and
    // base_column.  The running count moves with the kept bytes.
    size_t counted_offset = 0;
    if (ps.counted <= keep) {
        if (ps.count_positions)
            advance_position(ps.line, ps.column, ps.counted, keep);
        ps.counted = keep;
        ps.base_line = ps.line;
        ps.base_column = ps.column;
    } else {
        if (ps.count_positions)
            advance_position(ps.base_line, ps.base_column, ps.base, keep);
        counted_offset = span(keep, ps.counted);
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
    ps.counted = ps.buffer + counted_offset;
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

// ---- scanning helpers ---------------------------------------------------------

constexpr bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
// Whitespace, or the '/' that may open a comment: one test of a 48-bit mask,
// as cheap as is_space alone.
constexpr uint64_t space_or_slash_mask = (uint64_t{1} << ' ') | (uint64_t{1} << '\n') |
                                         (uint64_t{1} << '\r') | (uint64_t{1} << '\t') |
                                         (uint64_t{1} << '/');
constexpr bool is_space_or_slash(unsigned char c)
{
    return c <= '/' && ((space_or_slash_mask >> c) & 1);
}
constexpr bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }


// The high bit of every byte of w that ends a plain string run: '"', '\\', a
// control character or a byte of a multi-byte sequence.  Only the lowest
// flagged byte is exact (a borrow may flag bytes above it), and that is the
// one the scanner takes.
inline uint64_t string_specials(uint64_t w)
{
    const uint64_t q = w ^ (ones * '"');
    const uint64_t b = w ^ (ones * '\\');
    return (((q - ones) & ~q) | ((b - ones) & ~b) | (w - ones * 0x20) | w) & highs;
}

[[gnu::noinline]] bool skip_comment(parser &ps, const char *&p);

// Skips whitespace (and comments, when they are allowed), reading on when the
// window runs out.  True with *p at a byte other than whitespace; false at
// the end of the input, a read failure or an unclosed comment (recorded).
// Indented text has long runs of blanks after each line feed: those go
// eight bytes at a time.  Inlined where it is used, as the blanks after a
// colon or a line feed come before most values.
[[gnu::always_inline]] inline bool skip_space_run(parser &ps, const char *&p)
{
    for (;;) {
        while (p < ps.end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == ' ' && span(p, ps.end) >= 8) {
                const uint64_t blanks = load8(p) ^ (ones * ' ');
                if (blanks == 0) {
                    p += 8;
                    continue;
                }
                p += std::countr_zero(blanks) / 8;
                continue;
            }
            if (!is_space(c)) {
                if (c != '/' || !(ps.flags & JSON_PARSE_ALLOW_COMMENTS))
                    return true;
                if (!skip_comment(ps, p))
                    return false;
                continue;
            }
            p++;
        }
        if (!refill(ps, p))
            return false;
    }
}

// A '/' leaves the fast path only so that comments can be looked at when they
// are allowed; without the flag the slow path hands it back at once.
[[gnu::always_inline]] inline bool skip_space(parser &ps, const char *&p)
{
    if (p < ps.end && !is_space_or_slash(static_cast<unsigned char>(*p)))
        return true;
    return skip_space_run(ps, p);
}

// The comment at p ('/'): true with p past it (a line comment's line feed is
// left as whitespace).  A block comment keeps its '/' in the window until its
// end is found, so that an unclosed one fails there.  Out of line, so that
// the strict whitespace loop stays small.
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
    if (start[1] == '/') {
        p = start + 2;
        for (;;) {
            const void *lf = memchr(p, '\n', span(p, ps.end));
            if (lf) {
                p = static_cast<const char *>(lf);
                return true;
            }
            p = ps.end;
            if (!refill(ps, p))
                return !(ps.read_failed || ps.out_of_memory) || fail_end(ps, "");
        }
    }
    if (start[1] != '*')
        return fail(ps, start, JSON_PARSE_SYNTAX, "expected '//' or '/*' after '/'");
    size_t from = 2;  // offset from start where "*/" may begin
    for (;;) {
        const char *q = start + from;
        while (q + 1 < ps.end) {
            const void *star = memchr(q, '*', span(q, ps.end) - 1);
            if (!star)
                break;
            q = static_cast<const char *>(star);
            if (q[1] == '/') {
                p = q + 2;
                return true;
            }
            q++;
        }
        from = span(start, ps.end) > 2 ? span(start, ps.end) - 1 : 2;
        if (!refill(ps, start)) {
            if (ps.read_failed || ps.out_of_memory)
                return fail_end(ps, "");
            return fail(ps, start, JSON_PARSE_SYNTAX, "unclosed comment");
        }
    }
}

// Checks the UTF-8 sequence led by s[0] (>= 0x80) with `avail` bytes at hand:
// its length when well formed; 0 when not (at s[0], whatever follows); -1
// when the bytes at hand are a proper start of a well-formed sequence.
inline int utf8_check(const unsigned char *s, size_t avail)
{
    const unsigned c = s[0];
    int n;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0xC2)
        return 0;
    if (c < 0xE0) {
        n = 2;
    } else if (c < 0xF0) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;  // overlong below U+0800
        else if (c == 0xED)
            hi = 0x9F;  // surrogates
    } else if (c < 0xF5) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;  // overlong below U+10000
        else if (c == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (avail < 2)
        return -1;
    if (s[1] < lo || s[1] > hi)
        return 0;
    for (int i = 2; i < n; i++) {
        if (static_cast<size_t>(i) >= avail)
            return -1;
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    }
    return n;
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

bool scratch_append(parser &ps, size_t &used, const char *bytes, size_t n)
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

size_t utf8_encode(int32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

constexpr const char *unterminated = "unclosed string";

// ---- strings ------------------------------------------------------------------

struct string_span {
    const char *bytes;  // in the window or in scratch, valid until the next refill
    size_t length;
};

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
    default:
        return fail(ps, c.p, JSON_PARSE_BAD_ESCAPE, "unknown escape sequence in a string"), 0;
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
    return utf8_encode(cp, decoded);
}

// Scans the string whose opening quote is at q (kept, and moved with the
// window), from p, all plain before it.  True with p just past the closing
// quote and out set.  A string without escapes is handed out where it lies;
// escapes send the rest through scratch.
bool scan_string_rest(parser &ps, const char *&q, const char *&p, string_span &out)
{
    string_cursor cursor{ps, q, p};
    const char *end = ps.end;
    bool escaped = false;
    size_t used = 0;      // scratch bytes so far (escaped strings)
    size_t run_from = 1;  // offset from q of the plain run not yet in scratch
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
            return true;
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

// Most strings and keys are short and plain: those end here, eight bytes at
// a time, and the rest continues where this stopped.
inline bool scan_string(parser &ps, const char *&q, const char *&p, string_span &out)
{
    p = q + 1;
    while (span(p, ps.end) >= 8) {
        const uint64_t m = string_specials(load8(p));
        if (m) {
            p += std::countr_zero(m) / 8;
            if (*p != '"')
                break;
            out.bytes = q + 1;
            out.length = span(q, p) - 1;
            p++;
            return true;
        }
        p += 8;
    }
    return scan_string_rest(ps, q, p, out);
}

// ---- numbers ------------------------------------------------------------------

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

// The real of a well-formed number text [s, e): 1 with it correctly rounded
// (±0.0 on an underflow), 0 on an overflow.
int read_real(const char *s, const char *e, double &value)
{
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

// A number's text as the grammar found it, and what making its value needs.
struct number_token {
    const char *text;   // [text, end) in the window, valid until the next refill
    const char *end;
    size_t int_offset;  // where the integer digits start (after a '-')
    size_t int_digits;
    bool negative;
    bool real;  // it has a fraction or an exponent
};

// Scans the number at s ('-' or a digit; kept, and moved with the window)
// to its end, p.  False with the failure recorded.  Inlined into each
// consumer's loop, as it was before the grammar had two consumers.
[[gnu::always_inline]] inline bool scan_number(parser &ps, const char *&s, const char *&p,
                                               number_token &token)
{
    p = s;
    const char *end = ps.end;
    auto more = [&]() -> bool {
        const size_t offset = span(s, p);
        const bool got = refill(ps, s);
        p = s + offset;
        end = ps.end;
        return got;
    };
    // The byte at p, or -1 at the end of the input.
    auto peek = [&]() __attribute__((always_inline)) -> int {
        if (p == end && !more())
            return -1;
        return static_cast<unsigned char>(*p);
    };
    auto digits = [&]() __attribute__((always_inline)) {
        for (;;) {
            while (p < end && is_digit(static_cast<unsigned char>(*p)))
                p++;
            if (p < end || !more())
                return;
        }
    };
    auto fail_here = [&](const char *message) -> bool {
        if (p == end)
            return fail_end(ps, message);
        return fail(ps, p, JSON_PARSE_SYNTAX, message);
    };

    const bool negative = *p == '-';
    if (negative)
        p++;
    int c = peek();
    const size_t int_offset = span(s, p);
    if (c == '0') {
        p++;
        c = peek();
        if (c >= 0 && is_digit(static_cast<unsigned char>(c)))
            return fail_here("leading zeros are not allowed in a number");
    } else if (c >= 0 && is_digit(static_cast<unsigned char>(c))) {
        digits();
        c = peek();
    } else {
        return fail_here("expected a digit after '-'");
    }
    const size_t int_digits = span(s, p) - int_offset;
    bool real = false;
    if (c == '.') {
        real = true;
        p++;
        c = peek();
        if (c < 0 || !is_digit(static_cast<unsigned char>(c)))
            return fail_here("expected a digit after the decimal point");
        digits();
        c = peek();
    }
    if (c == 'e' || c == 'E') {
        real = true;
        p++;
        c = peek();
        if (c == '+' || c == '-') {
            p++;
            c = peek();
        }
        if (c < 0 || !is_digit(static_cast<unsigned char>(c)))
            return fail_here("expected a digit in the exponent");
        digits();
    }
    // A number ends at the first byte that cannot continue it, so its end is
    // found by reading one byte past it.  A refill that failed there (a read
    // error, no memory to grow the window) says nothing about where the
    // number ends: the digits at hand may be cut short, and in every mode
    // that is the failure, at once.
    if (ps.read_failed || ps.out_of_memory)
        return fail_end(ps, "");
    token = number_token{s, p, int_offset, int_digits, negative, real};
    return true;
}

enum class number_kind { none, integer, real };

// The value of a scanned number: the integer when it is one that fits
// int64_t, else the correctly rounded real (an integer beyond int64_t only
// with JSON_PARSE_BIG_INTEGERS_AS_REALS).  none with the failure recorded.
[[gnu::always_inline]] inline number_kind number_value(parser &ps, const number_token &t,
                                                       int64_t &integer, double &real)
{
    if (!t.real) {
        // 19 digits always fit 64 bits unsigned; int64 takes up to 2^63 - 1,
        // or 2^63 with the minus sign.
        if (t.int_digits <= 19) {
            uint64_t u = 0;
            for (const char *d = t.text + t.int_offset; d < t.end; d++)
                u = u * 10 + static_cast<uint64_t>(*d - '0');
            const uint64_t limit = t.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
            if (u <= limit) {
                integer = t.negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
                return number_kind::integer;
            }
        }
        if (!(ps.flags & JSON_PARSE_BIG_INTEGERS_AS_REALS)) {
            fail(ps, t.text, JSON_PARSE_NUMBER_RANGE, "integer out of the 64-bit range");
            return number_kind::none;
        }
    }
    if (read_real(t.text, t.end, real) == 0) {
        fail(ps, t.text, JSON_PARSE_NUMBER_RANGE, "number beyond the range of a double");
        return number_kind::none;
    }
    return number_kind::real;
}

// The literal led by c ('t', 'f' or 'n').
struct literal_word {
    const char *text;
    size_t length;
    const char *expected;
};

constexpr literal_word literal_of(unsigned char c)
{
    return c == 't'   ? literal_word{"true", 4, "expected 'true'"}
           : c == 'f' ? literal_word{"false", 5, "expected 'false'"}
                      : literal_word{"null", 4, "expected 'null'"};
}

// Scans the literal at p, led by c: true with p past it.  Byte by byte near
// the end of the window, to point at the first wrong one.
inline bool scan_literal(parser &ps, const char *&p, unsigned char c)
{
    const literal_word word = literal_of(c);
    if (span(p, ps.end) >= word.length && memcmp(p, word.text, word.length) == 0) {
        p += word.length;
        return true;
    }
    for (size_t i = 1; i < word.length; i++) {
        while (span(p, ps.end) <= i)
            if (!refill(ps, p))
                return fail_end(ps, word.expected);
        if (p[i] != word.text[i])
            return fail(ps, p + i, JSON_PARSE_SYNTAX, word.expected);
    }
    p += word.length;
    return true;
}

// Skips one byte-order mark at the very start of the input.
void skip_bom(parser &ps, const char *&p)
{
    while (span(p, ps.end) < 3)
        if (!refill(ps, p))
            return;
    if (memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
}

// Keeps a member's key until its object closes.  False when memory runs
// out, or for a key of 4 GiB or more, which no entry can hold.
bool push_key(parser &ps, const char *bytes, size_t length)
{
    if (length > UINT32_MAX)
        return false;
    if (ps.nkeys == ps.keys_size) {
        void *block = ps.keys;
        if (!reserve(&block, &ps.keys_size, ps.nkeys, ps.nkeys + 1, sizeof(pending_key), ps.keys_inline))
            return false;
        ps.keys = static_cast<pending_key *>(block);
    }
    if (length > ps.key_bytes_size - ps.key_bytes_used) {
        if (ps.key_bytes_used > SIZE_MAX - length)
            return false;
        void *block = ps.key_bytes;
        if (!reserve(&block, &ps.key_bytes_size, ps.key_bytes_used, ps.key_bytes_used + length, 1,
                     ps.key_bytes_inline))
            return false;
        ps.key_bytes = static_cast<char *>(block);
    }
    if (length)
        memcpy(ps.key_bytes + ps.key_bytes_used, bytes, length);
    ps.keys[ps.nkeys++] = pending_key{ps.key_bytes_used, static_cast<uint32_t>(length),
                                      key_hash(bytes, length, hash_seed.load(std::memory_order_relaxed))};
    ps.key_bytes_used += length;
    return true;
}

// ---- the tree builder ------------------------------------------------------------

// The consumer of the grammar that makes a tree.  Each kind of value is made
// by one small function here, and handed to its container by attach.  Every
// value made so far is reachable from root or from the value stack.
struct tree_builder {
    json_value *root = nullptr;
    size_t nvalues = 0;  // entries of ps.values in use

    // The records are carved from the parser's shared blocks (tree_block.h).
    static json_value *make_string(parser &ps, const char *bytes, size_t length)
    {
        return string_new(bytes, length, &ps.blocks);
    }
    static json_value *make_integer(parser &ps, int64_t value) { return integer_new(value, &ps.blocks); }
    static json_value *make_real(parser &ps, double value) { return real_new(value, &ps.blocks); }
    static json_value *make_container(parser &ps, bool is_object)
    {
        return is_object ? object_new(&ps.blocks) : array_new(&ps.blocks);
    }
    static json_value *make_literal(unsigned char c)
    {
        return c == 't' ? json_true_value() : c == 'f' ? json_false_value() : json_null_value();
    }

    // Hands v to the container being filled (top), or makes it the root.
    // False, with v released, when memory runs out.
    [[gnu::always_inline]] bool attach(parser &ps, parse_frame *top, json_value *v)
    {
        if (!top) {
            root = v;
            return true;
        }
        if (top->slot) {
            // The member's entry is new (a repeat has failed the parse), so
            // there is no earlier value to release.
            top->slot->value = v;
            return true;
        }
        if (nvalues == ps.values_size) {
            void *block = ps.values;
            if (!reserve(&block, &ps.values_size, nvalues, nvalues + 1, sizeof(json_value *),
                         ps.values_inline)) {
                json_release(v);
                return false;
            }
            ps.values = static_cast<json_value **>(block);
        }
        ps.values[nvalues++] = v;
        return true;
    }

    // Gives the open array its elements from the value stack, fitted
    // exactly: in the record for up to two, else in a block of their count.
    bool close_array(parse_frame &f, parser &ps)
    {
        const size_t n = nvalues - f.first;
        if (n) {
            if (array_adopt_items(f.container, ps.values + f.first, n, &ps.blocks) != 0)
                return false;
            nvalues = f.first;
        }
        return true;
    }

    // Gives the open object its members from the key and value stacks, every
    // entry in one block, then settles repeated keys and gives it its
    // buckets.  An object that refuses repeats has its entries already.
    bool close_object(parse_frame &f, parser &ps)
    {
        json_object_record *object = reinterpret_cast<json_object_record *>(f.container);
        const size_t n = nvalues - f.first;
        if (n && !(ps.flags & JSON_PARSE_REJECT_DUPLICATES)) {
            if (hash_table_append_all(&object->table, ps.key_bytes, ps.keys + f.first_key,
                                      ps.values + f.first, n, &ps.blocks) != 0)
                return false;
            nvalues = f.first;
            ps.nkeys = f.first_key;
            ps.key_bytes_used = f.key_bytes;
            if (hash_table_build(&object->table) != 0)
                return false;
        }
        return true;
    }

    // ---- what the grammar hands over; false with the failure recorded.

    [[gnu::always_inline]] bool open(parser &ps, parse_frame *top, parse_frame &f, bool is_object,
                                     const char *at)
    {
        json_value *v = make_container(ps, is_object);
        if (!v || !attach(ps, top, v))
            return fail_memory(ps, at);
        f = parse_frame{v, nullptr, nvalues, ps.nkeys, ps.key_bytes_used, is_object};
        return true;
    }

    [[gnu::always_inline]] bool close(parser &ps, parse_frame &f, const char *at)
    {
        if (!(f.is_object ? close_object(f, ps) : close_array(f, ps)))
            return fail_memory(ps, at);
        return true;
    }

    // An empty container is whole as it was made.
    [[gnu::always_inline]] bool close_empty(parser &, parse_frame &, const char *) { return true; }

    [[gnu::always_inline]] bool key(parser &ps, parse_frame &f, const char *q, const string_span &key)
    {
        json_object_record *object = reinterpret_cast<json_object_record *>(f.container);
        if (ps.flags & JSON_PARSE_REJECT_DUPLICATES) {
            // A repeat must be caught at its own quote, so this table is
            // looked up as it grows.
            bool added;
            f.slot = hash_table_slot(&object->table, key.bytes, key.length, &added);
            if (f.slot && !added)
                return fail(ps, q, JSON_PARSE_DUPLICATE_KEY, "duplicate key in an object");
            if (!f.slot)
                return fail_memory(ps, q);
            return true;
        }
        // Members pile up unchecked; '}' makes their entries and settles
        // repeated keys.
        if (!push_key(ps, key.bytes, key.length))
            return fail_memory(ps, q);
        return true;
    }

    [[gnu::always_inline]] bool string(parser &ps, parse_frame *top, const char *q, const char *after,
                                       const string_span &text)
    {
        json_value *v = make_string(ps, text.bytes, text.length);
        if (!v)
            return fail_memory(ps, q);
        if (!attach(ps, top, v))
            return fail_memory(ps, after);
        return true;
    }

    [[gnu::always_inline]] bool number(parser &ps, parse_frame *top, const number_token &t)
    {
        int64_t integer;
        double real;
        const number_kind kind = number_value(ps, t, integer, real);
        if (kind == number_kind::none)
            return false;
        json_value *v = kind == number_kind::integer ? make_integer(ps, integer) : make_real(ps, real);
        if (!v)
            return fail_memory(ps, t.text);
        if (!attach(ps, top, v))
            return fail_memory(ps, t.end);
        return true;
    }

    [[gnu::always_inline]] bool literal(parser &ps, parse_frame *top, unsigned char c, const char *,
                                        const char *after)
    {
        if (!attach(ps, top, make_literal(c)))
            return fail_memory(ps, after);
        return true;
    }

    // After a failure: releases everything made (the open containers hang
    // from the root).
    void unwind(parser &ps, size_t)
    {
        for (size_t i = 0; i < nvalues; i++)
            json_release(ps.values[i]);
        json_release(root);
        root = nullptr;
    }
};

// ---- the event consumer ------------------------------------------------------------

constexpr json_events no_events = {};

// The consumer of the grammar that hands out events.  With repeats refused,
// each open object keeps its keys in an object of its own (members without
// values), held by its frame.
struct event_sink {
    const json_events *ev;
    void *ctx;

    static bool cancel(parser &ps, const char *at)
    {
        return fail(ps, at, JSON_PARSE_CANCELLED, "stopped by an event callback");
    }

    bool open(parser &ps, parse_frame *, parse_frame &f, bool is_object, const char *at)
    {
        f = parse_frame{nullptr, nullptr, 0, 0, 0, is_object};
        int (*event)(void *) = is_object ? ev->on_start_object : ev->on_start_array;
        if (event && event(ctx))
            return cancel(ps, at);
        if (is_object && (ps.flags & JSON_PARSE_REJECT_DUPLICATES)) {
            f.container = json_object_create();
            if (!f.container)
                return fail_memory(ps, at);
        }
        return true;
    }

    bool close(parser &ps, parse_frame &f, const char *at)
    {
        json_release(f.container);
        f.container = nullptr;
        int (*event)(void *) = f.is_object ? ev->on_end_object : ev->on_end_array;
        if (event && event(ctx))
            return cancel(ps, at);
        return true;
    }

    bool close_empty(parser &ps, parse_frame &f, const char *at) { return close(ps, f, at); }

    bool key(parser &ps, parse_frame &f, const char *q, const string_span &key)
    {
        if (f.container) {
            json_object_record *keys = reinterpret_cast<json_object_record *>(f.container);
            bool added;
            if (!hash_table_slot(&keys->table, key.bytes, key.length, &added))
                return fail_memory(ps, q);
            if (!added)
                return fail(ps, q, JSON_PARSE_DUPLICATE_KEY, "duplicate key in an object");
        }
        if (ev->on_key && ev->on_key(ctx, key.bytes, key.length))
            return cancel(ps, q);
        return true;
    }

    bool string(parser &ps, parse_frame *, const char *q, const char *, const string_span &text)
    {
        if (ev->on_string && ev->on_string(ctx, text.bytes, text.length))
            return cancel(ps, q);
        return true;
    }

    bool number(parser &ps, parse_frame *, const number_token &t)
    {
        int64_t integer;
        double real;
        const number_kind kind = number_value(ps, t, integer, real);
        if (kind == number_kind::none)
            return false;
        if (kind == number_kind::integer) {
            if (ev->on_integer && ev->on_integer(ctx, integer))
                return cancel(ps, t.text);
        } else if (ev->on_real && ev->on_real(ctx, real)) {
            return cancel(ps, t.text);
        }
        return true;
    }

    bool literal(parser &ps, parse_frame *, unsigned char c, const char *at, const char *)
    {
        const int refused = c == 'n' ? ev->on_null && ev->on_null(ctx)
                                     : ev->on_boolean && ev->on_boolean(ctx, c == 't');
        if (refused)
            return cancel(ps, at);
        return true;
    }

    void unwind(parser &ps, size_t depth)
    {
        for (size_t i = 0; i < depth; i++)
            json_release(ps.frames[i].container);
    }
};

struct rounding_to_nearest {
    int saved = fegetround();
    rounding_to_nearest()
    {
        if (saved != FE_TONEAREST)
            fesetround(FE_TONEAREST);
    }
    ~rounding_to_nearest()
    {
        if (saved != FE_TONEAREST)
            fesetround(saved);
    }
};

void fill_message(json_parse_error *error, const char *message, bool at_end = false)
{
    const char *prefix = at_end ? "unexpected end of input: " : "";
    const size_t room = sizeof error->message;
    const size_t np = strlen(prefix);
    size_t n = strlen(message);
    if (np + n >= room)
        n = room - 1 - np;
    memcpy(error->message, prefix, np);
    memcpy(error->message + np, message, n);
    error->message[np + n] = '\0';
}

// On success: the stream offset, line and column after the value.
void report_success(parser &ps, const char *p, json_parse_error *error)
{
    error->code = JSON_PARSE_OK;
    locate(ps, p, error);
    error->message[0] = '\0';
}

// Opens the container at p ('{' or '['), checking the depth bound and making
// room for its frame.  False with the failure recorded.
template <class Consumer>
[[gnu::always_inline]] inline bool open_container(parser &ps, Consumer &c, size_t &depth,
                                                  const char *p, bool is_object)
{
    if (depth == JSON_MAX_DEPTH)
        return fail(ps, p, JSON_PARSE_DEPTH, "nesting too deep");
    if (depth == ps.frames_size) {
        void *block = ps.frames;
        if (!reserve(&block, &ps.frames_size, depth, depth + 1, sizeof(parse_frame),
                     ps.frames_inline))
            return fail_memory(ps, p);
        ps.frames = static_cast<parse_frame *>(block);
    }
    if (!c.open(ps, depth ? &ps.frames[depth - 1] : nullptr, ps.frames[depth], is_object, p))
        return false;
    depth++;
    return true;
}

// The grammar, one loop over the input with the nesting in ps.frames, handing
// what it finds to its consumer (the tree builder or the event sink).  1 with
// a value read; 0 (next_value only) at a clean end of input; -1 with the
// failure in error (when not null).
template <class Consumer>
int parse_core(parser &ps, parse_end mode, Consumer &c, json_parse_error *error,
               bool success_position)
{
    rounding_to_nearest rounding;
    const char *p = ps.cur;
    size_t depth = 0;  // open frames
    int result = -1;
    enum { at_value, after_value, at_key } state = at_value;
    ps.code = JSON_PARSE_OK;
    ps.at_end_message = false;

    if ((ps.flags & JSON_PARSE_ALLOW_BOM) && ps.consumed + span(ps.base, p) == 0)
        skip_bom(ps, p);
    if (!skip_space(ps, p)) {
        if (mode == parse_end::next_value && ps.code == JSON_PARSE_OK && !ps.read_failed &&
            !ps.out_of_memory)
            result = 0;
        else
            fail_end(ps, "expected a value");
        goto finish;
    }

    for (;;) {
        switch (state) {
        case at_value: {
            const unsigned char ch = static_cast<unsigned char>(*p);
            parse_frame *top = depth ? &ps.frames[depth - 1] : nullptr;
            if (ch == '{' || ch == '[') {
                const bool is_object = ch == '{';
                if (!open_container(ps, c, depth, p, is_object))
                    goto finish;
                p++;
                const char *expected =
                    is_object ? "expected a string key or '}' after '{'" : "expected a value or ']' after '['";
                if (!skip_space(ps, p)) {
                    fail_end(ps, expected);
                    goto finish;
                }
                if (*p == (is_object ? '}' : ']')) {
                    if (!c.close_empty(ps, ps.frames[depth - 1], p))
                        goto finish;
                    p++;
                    depth--;
                    state = after_value;
                } else if (is_object) {
                    if (*p != '"') {
                        fail(ps, p, JSON_PARSE_SYNTAX, expected);
                        goto finish;
                    }
                    state = at_key;
                }
                continue;
            }
            if (ch == '"') {
                const char *q = p;
                string_span text;
                if (!scan_string(ps, q, p, text) || !c.string(ps, top, q, p, text))
                    goto finish;
            } else if (ch == '-' || is_digit(ch)) {
                const char *s = p;
                number_token token{};
                if (!scan_number(ps, s, p, token) || !c.number(ps, top, token))
                    goto finish;
            } else if (ch == 't' || ch == 'f' || ch == 'n') {
                if (!scan_literal(ps, p, ch))
                    goto finish;
                if (!c.literal(ps, top, ch, p - literal_of(ch).length, p))
                    goto finish;
            } else {
                const bool at_start = ps.consumed + span(ps.base, p) == 0;
                fail(ps, p, JSON_PARSE_SYNTAX,
                     ch == 0xEF && at_start ? "a byte-order mark is not allowed"
                                            : "expected a value");
                goto finish;
            }
            state = after_value;
            continue;
        }

        case after_value: {
            if (depth == 0)
                goto done;
            parse_frame &f = ps.frames[depth - 1];
            if (!skip_space(ps, p)) {
                fail_end(ps, f.is_object ? "expected ',' or '}' after an object member"
                                         : "expected ',' or ']' after an array element");
                goto finish;
            }
            const char ch = *p;
            if (ch == ',') {
                p++;
                if (!skip_space(ps, p)) {
                    fail_end(ps, f.is_object ? "expected a string key after ','"
                                             : "expected a value after ','");
                    goto finish;
                }
                // A trailing comma, when allowed, leaves its bracket to close
                // the container on the next turn.
                if (f.is_object) {
                    if (*p != '"') {
                        if (*p == '}' && (ps.flags & JSON_PARSE_ALLOW_TRAILING_COMMAS))
                            continue;
                        fail(ps, p, JSON_PARSE_SYNTAX, "expected a string key after ','");
                        goto finish;
                    }
                    state = at_key;
                } else if (*p == ']') {
                    if (ps.flags & JSON_PARSE_ALLOW_TRAILING_COMMAS)
                        continue;
                    fail(ps, p, JSON_PARSE_SYNTAX, "expected a value after ',' (no trailing comma)");
                    goto finish;
                } else {
                    state = at_value;
                }
            } else if (ch == (f.is_object ? '}' : ']')) {
                if (!c.close(ps, f, p))
                    goto finish;
                p++;
                depth--;
            } else {
                fail(ps, p, JSON_PARSE_SYNTAX,
                     f.is_object ? "expected ',' or '}' after an object member"
                                 : "expected ',' or ']' after an array element");
                goto finish;
            }
            continue;
        }

        case at_key: {
            const char *q = p;
            string_span key;
            if (!scan_string(ps, q, p, key) || !c.key(ps, ps.frames[depth - 1], q, key))
                goto finish;
            if (!skip_space(ps, p)) {
                fail_end(ps, "expected ':' after an object key");
                goto finish;
            }
            if (*p != ':') {
                fail(ps, p, JSON_PARSE_SYNTAX, "expected ':' after an object key");
                goto finish;
            }
            p++;
            if (!skip_space(ps, p)) {
                fail_end(ps, "expected a value after ':'");
                goto finish;
            }
            state = at_value;
            continue;
        }
        }
    }

done:
    if (mode == parse_end::whole_input) {
        if (skip_space(ps, p)) {
            fail(ps, p, JSON_PARSE_TRAILING, "unexpected text after the value");
            goto finish;
        }
        if (ps.code != JSON_PARSE_OK)
            goto finish;  // an unclosed comment after the value
        if (ps.read_failed || ps.out_of_memory) {
            fail_end(ps, "");
            goto finish;
        }
    } else {
        // Only the whitespace at hand: a reader must not wait for input that
        // belongs to the next value.
        while (p < ps.end && is_space(static_cast<unsigned char>(*p)))
            p++;
    }
    result = 1;

finish:
    ps.nkeys = 0;
    ps.key_bytes_used = 0;
    if (result != 1)
        c.unwind(ps, depth);
    if (error) {
        if (result >= 0) {
            if (success_position)
                report_success(ps, p, error);
        } else {
            error->code = ps.code;
            locate(ps, ps.error_at, error);
            fill_message(error, ps.message, ps.at_end_message);
        }
    }
    ps.cur = p;
    return result;
}

void parser_init(parser &ps, uint32_t flags)
{
    memset(&ps, 0, offsetof(parser, frames_inline));
    ps.line = ps.column = ps.base_line = ps.base_column = 1;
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

int parse_run(parser &ps, parse_end mode, json_value **value, json_parse_error *error,
              bool success_position)
{
    tree_builder tree;
    const int result = parse_core(ps, mode, tree, error, success_position);
    *value = result == 1 ? tree.root : nullptr;
    return result;
}

int parse_run_events(parser &ps, parse_end mode, const json_events *events, void *ctx,
                     json_parse_error *error)
{
    event_sink sink{events ? events : &no_events, ctx};
    return parse_core(ps, mode, sink, error, true);
}

int parser_skip_line(parser &ps)
{
    if (ps.code == JSON_PARSE_OK || ps.read_failed)
        return -1;
    // The failing byte is at hand: nothing is read after a failure.
    const char *p = ps.error_at;
    ps.code = JSON_PARSE_OK;
    ps.out_of_memory = false;
    for (;;) {
        const void *lf = memchr(p, '\n', span(p, ps.end));
        if (lf) {
            ps.cur = static_cast<const char *>(lf) + 1;
            return 0;
        }
        p = ps.end;
        if (!refill(ps, p)) {
            ps.cur = p;
            return -1;
        }
    }
}

}  // namespace orderly::internal

json_value *json_parse(const char *text, size_t length, uint32_t flags, json_parse_error *error)
{
    if (!text && length) {
        parse_fail_argument(error, "null text with a non-zero length");
        return nullptr;
    }
    if (flags & ~parse_flags_all) {
        parse_fail_argument(error, "unknown parse flags");
        return nullptr;
    }
    parser ps;
    parser_init_text(ps, text, length, flags);
    json_value *value;
    parse_run(ps,
              (flags & JSON_PARSE_STOP_AFTER_VALUE) ? parse_end::stop_after_value
                                                    : parse_end::whole_input,
              &value, error);
    parser_free(ps);
    return value;
}

int json_parse_events(const char *text, size_t length, uint32_t flags, const json_events *events,
                      void *ctx, json_parse_error *error)
{
    if (!text && length) {
        parse_fail_argument(error, "null text with a non-zero length");
        return -1;
    }
    if (flags & ~parse_flags_all) {
        parse_fail_argument(error, "unknown parse flags");
        return -1;
    }
    parser ps;
    parser_init_text(ps, text, length, flags);
    const int result = parse_run_events(ps,
                                        (flags & JSON_PARSE_STOP_AFTER_VALUE)
                                            ? parse_end::stop_after_value
                                            : parse_end::whole_input,
                                        events, ctx, error);
    parser_free(ps);
    return result < 0 ? -1 : 0;
}
