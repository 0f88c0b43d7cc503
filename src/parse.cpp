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

#include "exact_number.h"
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
    while (to - p >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 255 && to - p >= 16; k++, p += 16) {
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
        from = static_cast<const char *>(memrchr(from, '\n', static_cast<size_t>(to - from))) + 1;
    }
    column += static_cast<size_t>(to - from) - count_bytes(from, to, 0xC0, 0x80);
}

void locate(const parser &ps, const char *at, json_parse_error *error)
{
    error->offset = ps.consumed + static_cast<size_t>(at - ps.base);
    size_t line = ps.line, column = ps.column;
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
    advance_position(ps.line, ps.column, ps.base, keep);
    ps.consumed += static_cast<size_t>(keep - ps.base);
    ps.base = keep;
    const size_t kept = static_cast<size_t>(ps.end - keep);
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

// Skips whitespace, reading on when the window runs out.  True with *p at a
// byte other than whitespace; false at the end of the input (or a read
// failure).  Indented text has long runs of blanks after each line feed:
// those go eight bytes at a time.
bool skip_space_run(parser &ps, const char *&p)
{
    for (;;) {
        while (p < ps.end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == ' ' && ps.end - p >= 8) {
                const uint64_t blanks = load8(p) ^ (ones * ' ');
                if (blanks == 0) {
                    p += 8;
                    continue;
                }
                p += std::countr_zero(blanks) / 8;
                continue;
            }
            if (!is_space(c))
                return true;
            p++;
        }
        if (!refill(ps, p))
            return false;
    }
}

inline bool skip_space(parser &ps, const char *&p)
{
    if (p < ps.end && !is_space(static_cast<unsigned char>(*p)))
        return true;
    return skip_space_run(ps, p);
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

// Scans the string whose opening quote is at q (kept, and moved with the
// window), from p, all plain before it.  True with p just past the closing
// quote and out set.  A string without escapes is handed out where it lies;
// escapes send the rest through scratch.
bool scan_string_rest(parser &ps, const char *&q, const char *&p, string_span &out)
{
    const char *end = ps.end;
    bool escaped = false;
    size_t used = 0;      // scratch bytes so far (escaped strings)
    size_t run_from = 1;  // offset from q of the plain run not yet in scratch

    // Slides the window, keeping q; p moves with it.  False at the end of input.
    auto more = [&]() -> bool {
        const size_t offset = static_cast<size_t>(p - q);
        const bool got = refill(ps, q);
        p = q + offset;
        end = ps.end;
        return got;
    };
    // True when n bytes from p are at hand, reading on as needed.
    auto have = [&](size_t n) -> bool {
        while (static_cast<size_t>(end - p) < n)
            if (!more())
                return false;
        return true;
    };

    for (;;) {
        // The plain run, eight bytes at a time, then byte by byte.
        while (end - p >= 8) {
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
                int n = utf8_check(reinterpret_cast<const unsigned char *>(p),
                                   static_cast<size_t>(end - p));
                while (n < 0) {
                    if (!more())
                        return fail_end(ps, unterminated);
                    n = utf8_check(reinterpret_cast<const unsigned char *>(p),
                                   static_cast<size_t>(end - p));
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
                out.length = static_cast<size_t>(p - q - 1);
            } else {
                if (!scratch_append(ps, used, q + run_from, static_cast<size_t>(p - q) - run_from))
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
        if (!scratch_append(ps, used, q + run_from, static_cast<size_t>(p - q) - run_from))
            return fail_memory(ps, p);
        escaped = true;
        if (!have(2))
            return fail_end(ps, unterminated);
        char decoded[4];
        size_t decoded_length = 1;
        size_t escape_length = 2;
        switch (p[1]) {
        case '"': decoded[0] = '"'; break;
        case '\\': decoded[0] = '\\'; break;
        case '/': decoded[0] = '/'; break;
        case 'b': decoded[0] = '\b'; break;
        case 'f': decoded[0] = '\f'; break;
        case 'n': decoded[0] = '\n'; break;
        case 'r': decoded[0] = '\r'; break;
        case 't': decoded[0] = '\t'; break;
        case 'u': {
            // Hex digits one at a time, so that a bad digit is a bad escape
            // even when the input ends right after it.
            int32_t cp = 0;
            for (size_t i = 2; i < 6; i++) {
                if (!have(i + 1))
                    return fail_end(ps, unterminated);
                const int h = hex_value(static_cast<unsigned char>(p[i]));
                if (h < 0)
                    return fail(ps, p, JSON_PARSE_BAD_ESCAPE,
                                "expected four hexadecimal digits after \\u");
                cp = cp * 16 + h;
            }
            escape_length = 6;
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return fail(ps, p, JSON_PARSE_BAD_ESCAPE,
                            "low surrogate escape without a high surrogate before it");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                const char *unpaired = "high surrogate escape without a low surrogate after it";
                if (!have(7))
                    return fail_end(ps, unterminated);
                if (p[6] != '\\')
                    return fail(ps, p, JSON_PARSE_BAD_ESCAPE, unpaired);
                if (!have(8))
                    return fail_end(ps, unterminated);
                if (p[7] != 'u')
                    return fail(ps, p, JSON_PARSE_BAD_ESCAPE, unpaired);
                int32_t low = 0;
                for (size_t i = 8; i < 12; i++) {
                    if (!have(i + 1))
                        return fail_end(ps, unterminated);
                    const int h = hex_value(static_cast<unsigned char>(p[i]));
                    if (h < 0)
                        return fail(ps, p + 6, JSON_PARSE_BAD_ESCAPE,
                                    "expected four hexadecimal digits after \\u");
                    low = low * 16 + h;
                }
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail(ps, p, JSON_PARSE_BAD_ESCAPE, unpaired);
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                escape_length = 12;
            }
            decoded_length = utf8_encode(cp, decoded);
            break;
        }
        default:
            return fail(ps, p, JSON_PARSE_BAD_ESCAPE, "unknown escape sequence in a string");
        }
        if (!scratch_append(ps, used, decoded, decoded_length))
            return fail_memory(ps, p);
        p += escape_length;
        run_from = static_cast<size_t>(p - q);
    }
}

// Most strings and keys are short and plain: those end here, eight bytes at
// a time, and the rest continues where this stopped.
inline bool scan_string(parser &ps, const char *&q, const char *&p, string_span &out)
{
    p = q + 1;
    while (ps.end - p >= 8) {
        const uint64_t m = string_specials(load8(p));
        if (m) {
            p += std::countr_zero(m) / 8;
            if (*p != '"')
                break;
            out.bytes = q + 1;
            out.length = static_cast<size_t>(p - q - 1);
            p++;
            return true;
        }
        p += 8;
    }
    return scan_string_rest(ps, q, p, out);
}

json_value *make_string(const char *bytes, size_t length) { return string_new(bytes, length); }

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

// Scans the number at p ('-' or a digit; kept, and moved with the window)
// and makes its value.  Null on failure.
json_value *scan_number(parser &ps, const char *&s, const char *&p)
{
    p = s;
    const char *end = ps.end;
    auto more = [&]() -> bool {
        const size_t offset = static_cast<size_t>(p - s);
        const bool got = refill(ps, s);
        p = s + offset;
        end = ps.end;
        return got;
    };
    // The byte at p, or -1 at the end of the input.
    auto peek = [&]() -> int {
        if (p == end && !more())
            return -1;
        return static_cast<unsigned char>(*p);
    };
    auto digits = [&]() {
        for (;;) {
            while (p < end && is_digit(static_cast<unsigned char>(*p)))
                p++;
            if (p < end || !more())
                return;
        }
    };
    auto fail_here = [&](const char *message) -> json_value * {
        if (p == end)
            fail_end(ps, message);
        else
            fail(ps, p, JSON_PARSE_SYNTAX, message);
        return nullptr;
    };

    const bool negative = *p == '-';
    if (negative)
        p++;
    int c = peek();
    size_t int_offset = static_cast<size_t>(p - s);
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
    const size_t int_digits = static_cast<size_t>(p - s) - int_offset;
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

    json_value *v;
    if (!real) {
        // 19 digits always fit 64 bits unsigned; int64 takes up to 2^63 - 1,
        // or 2^63 with the minus sign.
        if (int_digits <= 19) {
            uint64_t u = 0;
            for (const char *d = s + int_offset; d < p; d++)
                u = u * 10 + static_cast<uint64_t>(*d - '0');
            const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
            if (u <= limit) {
                v = json_integer_create(negative ? static_cast<int64_t>(0 - u)
                                                 : static_cast<int64_t>(u));
                if (!v)
                    fail_memory(ps, s);
                return v;
            }
        }
        if (!(ps.flags & (JSON_PARSE_BIG_INTEGERS_AS_REALS | parse_exact_flags))) {
            fail(ps, s, JSON_PARSE_NUMBER_RANGE, "integer out of the 64-bit range");
            return nullptr;
        }
    }
    if ((ps.flags & parse_exact_flags) && parse_keeps_exact(ps.flags, real, s, static_cast<size_t>(p - s))) {
        v = exact_number_new(s, static_cast<size_t>(p - s));
        if (!v)
            fail_memory(ps, s);
        return v;
    }
    double d;
    if (read_real(s, p, d) == 0) {
        fail(ps, s, JSON_PARSE_NUMBER_RANGE, "number beyond the range of a double");
        return nullptr;
    }
    v = json_real_create(d);
    if (!v)
        fail_memory(ps, s);
    return v;
}

// ---- the tree -------------------------------------------------------------------

struct tree {
    json_value *root = nullptr;
    size_t depth = 0;    // open frames
    size_t nvalues = 0;  // entries of ps.values in use
};

// Hands v to the container being filled, or makes it the root.  False, with
// v released, when memory runs out.
inline bool attach(parser &ps, tree &t, json_value *v)
{
    if (t.depth == 0) {
        t.root = v;
        return true;
    }
    parse_frame &f = ps.frames[t.depth - 1];
    if (f.slot) {
        // The member's entry is new (a repeat has failed the parse), so
        // there is no earlier value to release.
        f.slot->value = v;
        return true;
    }
    if (t.nvalues == ps.values_size) {
        void *block = ps.values;
        if (!reserve(&block, &ps.values_size, t.nvalues, t.nvalues + 1, sizeof(json_value *),
                     ps.values_inline)) {
            json_release(v);
            return false;
        }
        ps.values = static_cast<json_value **>(block);
    }
    ps.values[t.nvalues++] = v;
    return true;
}

// Gives the open array its elements from the value stack, fitted exactly:
// in the record for up to two, else in a block of their count.
bool close_array(parser &ps, tree &t)
{
    parse_frame &f = ps.frames[t.depth - 1];
    const size_t n = t.nvalues - f.first;
    if (n) {
        if (array_adopt_items(f.container, ps.values + f.first, n) != 0)
            return false;
        t.nvalues = f.first;
    }
    t.depth--;
    return true;
}

// Gives the open object its members from the key and value stacks, every
// entry in one block, then settles repeated keys and gives it its buckets.
// An object that refuses repeats has its entries already.
bool close_object(parser &ps, tree &t)
{
    parse_frame &f = ps.frames[t.depth - 1];
    json_object_record *object = reinterpret_cast<json_object_record *>(f.container);
    const size_t n = t.nvalues - f.first;
    if (n && !(ps.flags & JSON_PARSE_REJECT_DUPLICATES)) {
        if (hash_table_append_all(&object->table, ps.key_bytes, ps.keys + f.first_key,
                                  ps.values + f.first, n) != 0)
            return false;
        t.nvalues = f.first;
        ps.nkeys = f.first_key;
        ps.key_bytes_used = f.key_bytes;
        if (hash_table_build(&object->table) != 0)
            return false;
    }
    t.depth--;
    return true;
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

}  // namespace

namespace {

void parser_init(parser &ps, uint32_t flags)
{
    memset(&ps, 0, offsetof(parser, frames_inline));
    ps.line = ps.column = 1;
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
}

}  // namespace

void parser_init_text(parser &ps, const char *text, size_t length, uint32_t flags)
{
    parser_init(ps, flags);
    ps.base = ps.cur = text;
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

int parse_run(parser &ps, parse_end mode, json_value **value, json_parse_error *error)
{
    rounding_to_nearest rounding;
    tree t;
    const char *p = ps.cur;
    int result = -1;
    enum { at_value, after_value, at_key } state = at_value;
    ps.code = JSON_PARSE_OK;
    ps.at_end_message = false;

    if (!skip_space(ps, p)) {
        if (mode == parse_end::next_value && !ps.read_failed && !ps.out_of_memory)
            result = 0;
        else
            fail_end(ps, "expected a value");
        goto finish;
    }

    for (;;) {
        switch (state) {
        case at_value: {
            const unsigned char c = static_cast<unsigned char>(*p);
            json_value *v;
            if (c == '{' || c == '[') {
                if (t.depth == JSON_MAX_DEPTH) {
                    fail(ps, p, JSON_PARSE_DEPTH, "nesting too deep");
                    goto finish;
                }
                if (t.depth == ps.frames_size) {
                    void *block = ps.frames;
                    if (!reserve(&block, &ps.frames_size, t.depth, t.depth + 1, sizeof(parse_frame),
                                 ps.frames_inline)) {
                        fail_memory(ps, p);
                        goto finish;
                    }
                    ps.frames = static_cast<parse_frame *>(block);
                }
                v = c == '{' ? json_object_create() : json_array_create();
                if (!v || !attach(ps, t, v)) {
                    fail_memory(ps, p);
                    goto finish;
                }
                ps.frames[t.depth++] = parse_frame{v, nullptr, t.nvalues, ps.nkeys, ps.key_bytes_used, c == '{'};
                p++;
                if (c == '{') {
                    if (!skip_space(ps, p)) {
                        fail_end(ps, "expected a string key or '}' after '{'");
                        goto finish;
                    }
                    if (*p == '}') {
                        p++;
                        t.depth--;
                        state = after_value;
                    } else if (*p == '"') {
                        state = at_key;
                    } else {
                        fail(ps, p, JSON_PARSE_SYNTAX, "expected a string key or '}' after '{'");
                        goto finish;
                    }
                } else {
                    if (!skip_space(ps, p)) {
                        fail_end(ps, "expected a value or ']' after '['");
                        goto finish;
                    }
                    if (*p == ']') {
                        p++;
                        t.depth--;
                        state = after_value;
                    }
                }
                continue;
            }
            if (c == '"') {
                const char *q = p;
                string_span text;
                if (!scan_string(ps, q, p, text))
                    goto finish;
                v = make_string(text.bytes, text.length);
                if (!v) {
                    fail_memory(ps, q);
                    goto finish;
                }
            } else if (c == '-' || is_digit(c)) {
                const char *s = p;
                v = scan_number(ps, s, p);
                if (!v)
                    goto finish;
            } else if (c == 't' || c == 'f' || c == 'n') {
                const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                const size_t n = c == 'f' ? 5 : 4;
                if (static_cast<size_t>(ps.end - p) >= n && memcmp(p, word, n) == 0) {
                    p += n;
                } else {
                    // Byte by byte near the end of the window, to point at the
                    // first wrong one.
                    const char *w = p;
                    for (size_t i = 1; i < n; i++) {
                        while (static_cast<size_t>(ps.end - w) <= i) {
                            if (!refill(ps, w)) {
                                fail_end(ps, c == 't'   ? "expected 'true'"
                                             : c == 'f' ? "expected 'false'"
                                                        : "expected 'null'");
                                goto finish;
                            }
                        }
                        if (w[i] != word[i]) {
                            fail(ps, w + i, JSON_PARSE_SYNTAX,
                                 c == 't'   ? "expected 'true'"
                                 : c == 'f' ? "expected 'false'"
                                            : "expected 'null'");
                            goto finish;
                        }
                    }
                    p = w + n;
                }
                v = c == 't' ? json_true_value() : c == 'f' ? json_false_value() : json_null_value();
            } else {
                const bool at_start = ps.consumed + static_cast<size_t>(p - ps.base) == 0;
                fail(ps, p, JSON_PARSE_SYNTAX,
                     c == 0xEF && at_start ? "a byte-order mark is not allowed"
                                           : "expected a value");
                goto finish;
            }
            if (!attach(ps, t, v)) {
                fail_memory(ps, p);
                goto finish;
            }
            state = after_value;
            continue;
        }

        case after_value: {
            if (t.depth == 0)
                goto done;
            parse_frame &f = ps.frames[t.depth - 1];
            if (!skip_space(ps, p)) {
                fail_end(ps, f.is_object ? "expected ',' or '}' after an object member"
                                         : "expected ',' or ']' after an array element");
                goto finish;
            }
            const char c = *p;
            if (c == ',') {
                p++;
                if (!skip_space(ps, p)) {
                    fail_end(ps, f.is_object ? "expected a string key after ','"
                                             : "expected a value after ','");
                    goto finish;
                }
                if (f.is_object) {
                    if (*p != '"') {
                        fail(ps, p, JSON_PARSE_SYNTAX, "expected a string key after ','");
                        goto finish;
                    }
                    state = at_key;
                } else if (*p == ']') {
                    fail(ps, p, JSON_PARSE_SYNTAX, "expected a value after ',' (no trailing comma)");
                    goto finish;
                } else {
                    state = at_value;
                }
            } else if (f.is_object && c == '}') {
                p++;
                if (!close_object(ps, t)) {
                    fail_memory(ps, p - 1);
                    goto finish;
                }
            } else if (!f.is_object && c == ']') {
                p++;
                if (!close_array(ps, t)) {
                    fail_memory(ps, p - 1);
                    goto finish;
                }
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
            if (!scan_string(ps, q, p, key))
                goto finish;
            parse_frame &f = ps.frames[t.depth - 1];
            json_object_record *object = reinterpret_cast<json_object_record *>(f.container);
            if (ps.flags & JSON_PARSE_REJECT_DUPLICATES) {
                // A repeat must be caught at its own quote, so this table is
                // looked up as it grows.
                bool added;
                f.slot = hash_table_slot(&object->table, key.bytes, key.length, &added);
                if (f.slot && !added) {
                    fail(ps, q, JSON_PARSE_DUPLICATE_KEY, "duplicate key in an object");
                    goto finish;
                }
                if (!f.slot) {
                    fail_memory(ps, q);
                    goto finish;
                }
            } else if (!push_key(ps, key.bytes, key.length)) {
                // Members pile up unchecked; '}' makes their entries and
                // settles repeated keys.
                fail_memory(ps, q);
                goto finish;
            }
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
    if (result == 1) {
        *value = t.root;
        if (error) {
            error->code = JSON_PARSE_OK;
            locate(ps, p, error);
            error->message[0] = '\0';
        }
    } else {
        for (size_t i = 0; i < t.nvalues; i++)
            json_release(ps.values[i]);
        json_release(t.root);
        *value = nullptr;
        if (result == 0) {
            if (error) {
                error->code = JSON_PARSE_OK;
                locate(ps, p, error);
                error->message[0] = '\0';
            }
        } else if (error) {
            error->code = ps.code;
            locate(ps, ps.error_at, error);
            fill_message(error, ps.message, ps.at_end_message);
        }
    }
    ps.cur = p;
    return result;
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
    if (const char *why = parse_flags_conflict(flags)) {
        parse_fail_argument(error, why);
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
