// The decoder's grammar, shared by its consumers: the tree builder
// (tree_builder.cpp) and the event sink (event_sink.cpp) each instantiate
// parse_core with themselves, so that one loop, with the consumer inlined,
// reads every kind of input.  The scanners the loop inlines live here; the
// rest is out of line: failures and positions (positions.cpp), the window,
// blocks and comments (window.cpp), escapes (strings.cpp), reals
// (numbers.cpp) and the set-up (parser.cpp).  Invariant: a pointer into the window lives only within
// one token, whose first byte every refill keeps (and moves to the front of
// the window).
#ifndef ORDERLY_PARSE_GRAMMAR_H
#define ORDERLY_PARSE_GRAMMAR_H

#include <bit>
#include <concepts>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exact_number.h"
#include "number/number_format.h"
#include "parse/byte_scan.h"
#include "parse/parser.h"
#include "utf8.h"

namespace orderly::internal {

// The byte count of [from, to), as an unsigned remainder: a text over 2 GiB
// in a 32-bit build puts its ends more than PTRDIFF_MAX apart, where the
// pointers' difference would be undefined.
inline size_t span(const char *from, const char *to)
{
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
}

// ---- out of line (positions, window, strings, numbers .cpp) --------------------

// The position of a failure at `at` (in [base, end]) into error's offset,
// line and column; the running count then stands exactly there.
void locate(parser &ps, const char *at, json_parse_error *error);
// The running count, from the scan at `from`, over [from, to), byte by byte.
void track_bytes(parser &ps, const char *from, const char *to);
// Records the first failure, at `at`; false, for the caller to unwind at once.
bool fail(parser &ps, const char *at, json_parse_code code, const char *message);
// The input gave out at ps.end: a read error, no memory for the window, or
// the end of the input where `message` says what was expected.  False.
bool fail_end(parser &ps, const char *message);
bool fail_memory(parser &ps, const char *at);
// Slides the window so that it starts at keep and reads more after what is
// at hand; keep, base and end are updated.  True when new bytes came.  Text
// in memory never has more.
bool refill(parser &ps, const char *&keep);
// Makes room for `need` elements of `size` bytes in *block (holding `used` of
// them); false when memory runs out, the block then unchanged.  The parser's
// own inline block is copied out of, never freed.
bool reserve(void **block, size_t *capacity, size_t used, size_t need, size_t size,
             const void *inline_block);
// The comment at p ('/', comments allowed): true with p past it; false with
// the failure recorded.
[[gnu::noinline]] bool skip_comment(parser &ps, const char *&p);
// Skips one byte-order mark at the very start of the input.
bool skip_bom(parser &ps, const char *&p);
// The real of the well-formed number text [text, end) that read_real_common
// declined: 1 with it correctly rounded (+-0.0 on an underflow), 0 on an
// overflow.  (The text, not the token, so that the token's address never
// leaves the grammar's loop, which keeps it in registers.)
int read_real(const char *text, const char *end, double &value);
// at_end: the end of the input cut the text short; at_line_end: the end of
// its line did (JSON_PARSE_LINES).
void fill_message(json_parse_error *error, const char *message, bool at_end = false,
                  bool at_line_end = false);
// On success: the stream offset, line and column after the value, from the
// running count.
void report_success(parser &ps, const char *p, json_parse_error *error);

struct string_span {
    const char *bytes;  // in the window or in scratch, valid until the next refill
    size_t length;
};

// The string whose opening quote is at q (kept, and moved with the window),
// from p, all plain before it: true with p just past the closing quote and
// out set; false with the failure recorded.  Its continuation bytes go into
// the running count of positions, unless no position is wanted (the second).
bool scan_string_rest(parser &ps, const char *&q, const char *&p, string_span &out);
bool scan_string_rest_uncounted(parser &ps, const char *&q, const char *&p, string_span &out);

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

// A line feed at p, in whitespace: the running count's next line starts
// after it.
[[gnu::always_inline]] inline void track_line_feed(parser &ps, const char *p)
{
    ps.line++;
    ps.line_start = reinterpret_cast<uintptr_t>(p) + 1;
    ps.line_conts = 0;
}

// Skips whitespace (and comments, when they are allowed), reading on when the
// window runs out.  True with *p at a byte other than whitespace; false at
// the end of the input, a read failure or an unclosed comment (recorded).
// Indented text has long runs of blanks after each line feed: those go a
// vector (or a word) at a time (byte_scan.h), and line feeds one by one, as
// each is counted and may end a value's line.  Inlined where it is used, as
// the blanks after a colon or a line feed come before most values.  Track:
// the running count of positions is kept (see parser).
template <bool Track>
[[gnu::always_inline]] inline bool skip_space_run(parser &ps, const char *&p)
{
    for (;;) {
        while (p < ps.end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\n') {
                if (ps.stop_at_line_feed) {
                    ps.line_cut = p;
                    return false;
                }
                if (Track)
                    track_line_feed(ps, p);
                p++;
                // An indent follows most line feeds, and a token the indent.
                if (p < ps.end && is_blank(static_cast<unsigned char>(*p)))
                    p += blank_run_inline(p, ps.end);
                if (p < ps.end && !is_space_or_slash(static_cast<unsigned char>(*p)))
                    return true;
                continue;
            }
            if (is_blank(c)) {
                p += blank_run_inline(p, ps.end);
                continue;
            }
            if (c != '/' || !(ps.flags & JSON_PARSE_ALLOW_COMMENTS))
                return true;
            if (!skip_comment(ps, p))
                return false;
        }
        if (!refill(ps, p))
            return false;
    }
}

// A '/' leaves the fast path only so that comments can be looked at when they
// are allowed; without the flag the slow path hands it back at once.
// One blank before the next token, as after most colons and commas in
// indented text, is stepped over here too.
template <bool Track>
[[gnu::always_inline]] inline bool skip_space(parser &ps, const char *&p)
{
    if (p < ps.end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!is_space_or_slash(c))
            return true;
        if (c == ' ' && span(p, ps.end) >= 2 &&
            !is_space_or_slash(static_cast<unsigned char>(p[1]))) {
            p++;
            return true;
        }
    }
    return skip_space_run<Track>(ps, p);
}

// A syntax failure at the byte at (at hand): under JSON_PARSE_LINES a line
// feed there is the line's end cutting the token short, told as such.
inline bool fail_syntax_at(parser &ps, const char *at, const char *message)
{
    if (*at == '\n' && ps.stop_at_line_feed) {
        ps.line_cut = at;
        return fail_end(ps, message);
    }
    return fail(ps, at, JSON_PARSE_SYNTAX, message);
}

// ---- strings ------------------------------------------------------------------

// Most strings and keys are short and plain: those end here, in the first
// step of the run scanner, and the rest continues where the run stopped.
inline bool scan_string(parser &ps, const char *&q, const char *&p, string_span &out)
{
    p = q + 1;
    p += string_run_inline(p, ps.end);
    if (p < ps.end && *p == '"') {
        out.bytes = q + 1;
        out.length = span(q, p) - 1;
        p++;
        return true;
    }
    return ps.count_positions ? scan_string_rest(ps, q, p, out)
                              : scan_string_rest_uncounted(ps, q, p, out);
}

// ---- numbers and literals --------------------------------------------------------

// A number's text as the grammar found it, and what making its value needs.
struct number_token {
    const char *text;  // [text, end) in the window, valid until the next refill
    const char *end;
    size_t int_offset;  // where the integer digits start (after a '-')
    size_t int_digits;
    size_t frac_digits;  // after the point, which is there when this is not 0
    bool negative;
    bool real;  // it has a fraction or an exponent
    // Set by the quick scan: its digits, the point left out, as one integer
    // (at most 19 of them), and the power of ten that scales it, so that
    // the value needs no second pass over the text.
    bool read;
    int exponent10;
    uint64_t digits;
};

// The count of digits that lead w (load8's lanes), 0 to 8.
[[gnu::always_inline]] inline size_t leading_digits(uint64_t w)
{
    const uint64_t others = non_digit_lanes(w);
    return others ? static_cast<size_t>(std::countr_zero(others)) / 8 : 8;
}

// The value of the first n (1 to 8) digits of w.  Moved to the top lanes,
// they have zeros before them; the lanes after them, which may have
// borrowed, are shifted out.  Then neighbours join: pairs, fours, the eight.
[[gnu::always_inline]] inline uint64_t leading_digits_value(uint64_t w, size_t n)
{
    // Each product adds a lane (or pair, or four) times 10 (100, 10000) to
    // the one after it: 10 * 9 + 9, 100 * 99 + 99 and 10000 * 9999 + 9999
    // all fit their widths, so nothing carries between neighbours.
    w = (w - byte_ones * '0') << (8 * (8 - n));
    w = (w * (1 + (10 << 8))) >> 8;
    w = ((w & 0x00FF00FF00FF00FFu) * (1 + (100 << 16))) >> 16;
    return ((w & 0x0000FFFF0000FFFFu) * (1 + (uint64_t{10000} << 32))) >> 32;
}

// One run of digits at p, eight at a time, into *value: their count, with
// p past them.  False when fewer than eight bytes are at hand at a load,
// or when more than 19 digits have come (value no longer exact).
[[gnu::always_inline]] inline bool quick_digit_run(const char *&p, const char *end, uint64_t &value,
                                                   size_t &count)
{
    count = 0;
    for (;;) {
        if (span(p, end) < 8)
            return false;
        const uint64_t w = load8(p);
        const size_t n = leading_digits(w);
        if (n)
            value = value * powers_of_ten[n] + leading_digits_value(w, n);
        count += n;
        p += n;
        if (n < 8)
            return true;
        if (count > 16)
            return false;
    }
}

// The common number, read as it is scanned: well formed, at most 19
// digits, an exponent of at most four digits, and its end inside the
// window with a few bytes to spare.  True with token filled in (read set);
// false for every other text, and for every malformed one, which
// scan_number then takes byte by byte to the failure it reports.
[[gnu::always_inline]] inline bool quick_number(const char *s, const char *end, number_token &token)
{
    const char *p = s;
    const bool negative = *p == '-';
    p += negative;
    const size_t int_offset = span(s, p);
    uint64_t digits = 0;
    size_t int_digits, frac_digits = 0;
    if (!quick_digit_run(p, end, digits, int_digits) || int_digits == 0 ||
        (int_digits > 1 && s[int_offset] == '0'))
        return false;
    bool real = false;
    if (*p == '.') {
        real = true;
        p++;
        if (!quick_digit_run(p, end, digits, frac_digits) || frac_digits == 0)
            return false;
    }
    if (int_digits + frac_digits > 19)
        return false;
    int exponent10 = -static_cast<int>(frac_digits);
    if ((*p | 0x20) == 'e') {
        real = true;
        p++;
        if (span(p, end) < 9)
            return false;
        const bool below = *p == '-';
        p += *p == '-' || *p == '+';
        const uint64_t w = load8(p);
        const size_t n = leading_digits(w);
        if (n == 0 || n > 4)
            return false;
        const int e = static_cast<int>(leading_digits_value(w, n));
        exponent10 += below ? -e : e;
        p += n;
    }
    token = number_token{s,    p,    int_offset, int_digits, frac_digits, negative,
                         real, true, exponent10, digits};
    return true;
}

// Scans the number at s ('-' or a digit; kept, and moved with the window)
// to its end, p.  False with the failure recorded.  Inlined into each
// consumer's loop, as it was before the grammar had two consumers.
[[gnu::always_inline]] inline bool scan_number(parser &ps, const char *&s, const char *&p,
                                               number_token &token)
{
    if (quick_number(s, ps.end, token)) {
        p = token.end;
        return true;
    }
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
    auto peek = [&]() __attribute__((always_inline))->int
    {
        if (p == end && !more())
            return -1;
        return static_cast<unsigned char>(*p);
    };
    auto digits = [&]() __attribute__((always_inline))
    {
        for (;;) {
            // The long runs of reals' digits eight at a time.
            while (span(p, end) >= 8) {
                const uint64_t others = non_digit_lanes(load8(p));
                if (others) {
                    p += std::countr_zero(others) / 8;
                    return;
                }
                p += 8;
            }
            while (p < end && is_digit(static_cast<unsigned char>(*p)))
                p++;
            if (p < end || !more())
                return;
        }
    };
    auto fail_here = [&](const char *message) -> bool {
        if (p == end)
            return fail_end(ps, message);
        return fail_syntax_at(ps, p, message);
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
    const size_t frac_digits = real ? span(s, p) - int_offset - int_digits - 1 : 0;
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
    token = number_token{s, p, int_offset, int_digits, frac_digits, negative, real, false, 0, 0};
    return true;
}

enum class number_kind { none, integer, real, exact };

// The value of a scanned number: the integer when it is one that fits
// int64_t; exact (the text [t.text, t.end) to be kept as it is) for an
// integer in (INT64_MAX, UINT64_MAX], so that every uint64_t the library
// writes reads back, and where the exact-number flags ask for it (-0 too,
// under JSON_PARSE_NUMBERS_EXACT, which keeps every text); else the
// correctly rounded real (an integer beyond int64_t only with
// JSON_PARSE_BIG_INTEGERS_AS_REALS).  none with the failure recorded.
[[gnu::always_inline]] inline number_kind number_value(parser &ps, const number_token &t,
                                                       int64_t &integer, double &real)
{
    if (!t.real) {
        // 19 digits always fit 64 bits unsigned; int64 takes up to 2^63 - 1,
        // or 2^63 with the minus sign.  Twenty digits may still fit uint64.
        if (t.read) {
            // At most 19 digits: u is exact.
            const uint64_t u = t.digits;
            const uint64_t limit = t.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
            if (u <= limit) {
                if (u == 0 && t.negative && (ps.flags & JSON_PARSE_NUMBERS_EXACT))
                    return number_kind::exact;
                integer = t.negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
                return number_kind::integer;
            }
            if (!t.negative && !(ps.flags & JSON_PARSE_BIG_INTEGERS_AS_REALS))
                return number_kind::exact;
        } else if (t.int_digits <= 20) {
            uint64_t u = 0;
            const char *d = t.text + t.int_offset;
            const char *last = t.int_digits == 20 ? t.end - 1 : t.end;
            for (; d < last; d++)
                u = u * 10 + static_cast<uint64_t>(*d - '0');
            bool wide = false;
            if (d < t.end) {
                // The twentieth digit is the only one that may overflow.
                const uint64_t digit = static_cast<uint64_t>(*d - '0');
                wide = u > (UINT64_MAX - digit) / 10;
                u = u * 10 + digit;
            }
            const uint64_t limit = t.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
            if (!wide && u <= limit) {
                if (u == 0 && t.negative && (ps.flags & JSON_PARSE_NUMBERS_EXACT))
                    return number_kind::exact;
                integer = t.negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
                return number_kind::integer;
            }
            if (!wide && !t.negative && !(ps.flags & JSON_PARSE_BIG_INTEGERS_AS_REALS))
                return number_kind::exact;
        }
        if (!(ps.flags & (JSON_PARSE_BIG_INTEGERS_AS_REALS | parse_exact_flags))) {
            fail(ps, t.text, JSON_PARSE_NUMBER_RANGE,
                 "integer beyond 64 bits (read by JSON_PARSE_BIG_NUMBERS_EXACT, "
                 "JSON_PARSE_BIG_INTEGERS_AS_REALS)");
            return number_kind::none;
        }
    }
    if ((ps.flags & parse_exact_flags) &&
        parse_keeps_exact(ps.flags, t.real, t.text, static_cast<size_t>(t.end - t.text)))
        return number_kind::exact;
    const bool common =
        t.read ? read_real_parts(t.digits, t.exponent10, t.negative, real)
               : read_real_common(t.text, t.end, t.int_offset, t.int_digits, t.frac_digits, real);
    if (!common && read_real(t.text, t.end, real) == 0) {
        fail(ps, t.text, JSON_PARSE_NUMBER_RANGE,
             "number beyond the range of a double (read by JSON_PARSE_BIG_NUMBERS_EXACT)");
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
    // Lengths the compiler sees, so that the comparisons are a load or two
    // and no call.
    if (span(p, ps.end) >= word.length &&
        (c == 'f' ? memcmp(p, "false", 5) == 0 : memcmp(p, word.text, 4) == 0)) {
        p += word.length;
        return true;
    }
    for (size_t i = 1; i < word.length; i++) {
        while (span(p, ps.end) <= i)
            if (!refill(ps, p))
                return fail_end(ps, word.expected);
        if (p[i] != word.text[i])
            return fail_syntax_at(ps, p + i, word.expected);
    }
    p += word.length;
    return true;
}

// ---- the loop ---------------------------------------------------------------------

// Reals are read correctly rounded to nearest whatever rounding direction the
// caller has set: the direction is set for the parse and put back after.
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

// What the grammar hands its consumer (the tree builder or the event sink),
// each call true to go on or false with the failure recorded:
//   open(ps, top, frame, is_object, at)   a container at `at` opens; it
//                                         fills its frame (top: the parent's
//                                         frame, null at the top level)
//   close(ps, frame, at)                  its bracket at `at` closes it
//   close_empty(ps, frame, at)            the same, for a container that got
//                                         nothing since it opened
//   key(ps, frame, q, key)                a member's key, its quote at q
//   string(ps, top, q, after, text)       a string value from q to after
//   number(ps, top, token)                a number value
//   literal(ps, top, c, at, after)        true, false or null, led by c
//   unwind(ps, depth)                     after a failure, with depth frames
//                                         open: release what it holds
template <class C>
concept parse_consumer = requires(C &c, parser &ps, parse_frame *top, parse_frame &frame,
                                  bool is_object, const char *at, const string_span &text,
                                  const number_token &token, unsigned char lead, size_t depth) {
    { c.open(ps, top, frame, is_object, at) } -> std::same_as<bool>;
    { c.close(ps, frame, at) } -> std::same_as<bool>;
    { c.close_empty(ps, frame, at) } -> std::same_as<bool>;
    { c.key(ps, frame, at, text) } -> std::same_as<bool>;
    { c.string(ps, top, at, at, text) } -> std::same_as<bool>;
    { c.number(ps, top, token) } -> std::same_as<bool>;
    { c.literal(ps, top, lead, at, at) } -> std::same_as<bool>;
    { c.unwind(ps, depth) } -> std::same_as<void>;
};

// Opens the container at p ('{' or '['), checking the depth bound and making
// room for its frame.  False with the failure recorded.
template <parse_consumer Consumer>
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
// what it finds to its consumer (see parse_consumer).  1 with a value read;
// 0 (next_value only) at a clean end of input; -1 with the failure in error
// (when not null).  Track: line feeds are counted as the
// grammar goes (see parser); error, when not null, needs it.
template <bool Track, parse_consumer Consumer>
int parse_core(parser &ps, parse_end mode, Consumer &c, json_parse_error *error,
               bool success_position)
{
    rounding_to_nearest rounding;
    const char *p = ps.cur;
    size_t depth = 0;  // open frames
    parse_frame *top = nullptr;  // the innermost, ps.frames[depth - 1]
    int result = -1;
    ps.code = JSON_PARSE_OK;
    ps.at_end_message = false;
    ps.failed_outside = false;
    ps.line_cut = nullptr;

    if ((ps.flags & JSON_PARSE_ALLOW_BOM) && ps.consumed + span(ps.base, p) == 0 &&
        !skip_bom(ps, p)) {
        fail_end(ps, "");
        goto finish;
    }
    if (!skip_space<Track>(ps, p)) {
        if (mode == parse_end::next_value && ps.code == JSON_PARSE_OK && !ps.read_failed &&
            !ps.out_of_memory)
            result = 0;
        else
            fail_end(ps, "expected a value");
        goto finish;
    }
    // Blank lines come before a value; from its first byte on, a line feed
    // outside a string ends it.
    ps.stop_at_line_feed = (ps.flags & JSON_PARSE_LINES) != 0;

    // The three places the grammar can stand, each jumping to the next.
at_value: {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch == '{' || ch == '[') {
        const bool is_object = ch == '{';
        if (!open_container(ps, c, depth, p, is_object))
            goto finish;
        top = &ps.frames[depth - 1];  // the frames may have moved
        p++;
        const char *expected = is_object ? "expected a string key or '}' after '{'"
                                         : "expected a value or ']' after '['";
        if (!skip_space<Track>(ps, p)) {
            fail_end(ps, expected);
            goto finish;
        }
        if (*p == (is_object ? '}' : ']')) {
            if (!c.close_empty(ps, *top, p))
                goto finish;
            p++;
            depth--;
            top = depth ? top - 1 : nullptr;
            goto after_value;
        }
        if (is_object) {
            if (*p != '"') {
                fail(ps, p, JSON_PARSE_SYNTAX, expected);
                goto finish;
            }
            goto at_key;
        }
        goto at_value;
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
    goto after_value;
}

after_value: {
    if (depth == 0)
        goto done;
    parse_frame &f = *top;
    if (!skip_space<Track>(ps, p)) {
        fail_end(ps, f.is_object ? "expected ',' or '}' after an object member"
                                 : "expected ',' or ']' after an array element");
        goto finish;
    }
    const char ch = *p;
    if (ch == ',') {
        p++;
        if (!skip_space<Track>(ps, p)) {
            fail_end(ps, f.is_object ? "expected a string key after ','"
                                     : "expected a value after ','");
            goto finish;
        }
        // A trailing comma, when allowed, leaves its bracket to close
        // the container on the next turn.
        if (f.is_object) {
            if (*p != '"') {
                if (*p == '}' && (ps.flags & JSON_PARSE_ALLOW_TRAILING_COMMAS))
                    goto after_value;
                fail(ps, p, JSON_PARSE_SYNTAX, "expected a string key after ','");
                goto finish;
            }
            goto at_key;
        }
        if (*p == ']') {
            if (ps.flags & JSON_PARSE_ALLOW_TRAILING_COMMAS)
                goto after_value;
            fail(ps, p, JSON_PARSE_SYNTAX,
                 "expected a value after ',' (no trailing comma)");
            goto finish;
        }
        goto at_value;
    }
    if (ch == (f.is_object ? '}' : ']')) {
        if (!c.close(ps, f, p))
            goto finish;
        p++;
        depth--;
        top = depth ? top - 1 : nullptr;
        goto after_value;
    }
    fail(ps, p, JSON_PARSE_SYNTAX,
         f.is_object ? "expected ',' or '}' after an object member"
                     : "expected ',' or ']' after an array element");
    goto finish;
}

at_key: {
    const char *q = p;
    string_span key;
    if (!scan_string(ps, q, p, key) || !c.key(ps, *top, q, key))
        goto finish;
    if (!skip_space<Track>(ps, p)) {
        fail_end(ps, "expected ':' after an object key");
        goto finish;
    }
    if (*p != ':') {
        fail(ps, p, JSON_PARSE_SYNTAX, "expected ':' after an object key");
        goto finish;
    }
    p++;
    if (!skip_space<Track>(ps, p)) {
        fail_end(ps, "expected a value after ':'");
        goto finish;
    }
    goto at_value;
}

done:
    if (mode == parse_end::whole_input) {
        if (skip_space<Track>(ps, p)) {
            fail(ps, p, JSON_PARSE_TRAILING, "unexpected text after the value");
            goto finish;
        }
        if (ps.code != JSON_PARSE_OK)
            goto finish;  // an unclosed comment after the value
        if (ps.read_failed || ps.out_of_memory) {
            fail_end(ps, "");
            goto finish;
        }
    } else if (ps.flags & JSON_PARSE_LINES) {
        // The rest of the line must be blank: the value is known whole only
        // at its line's end (or the input's), which is consumed with it.
        if (skip_space<Track>(ps, p)) {
            fail(ps, p, JSON_PARSE_TRAILING, "unexpected text after the value on its line");
            goto finish;
        }
        if (ps.code != JSON_PARSE_OK)
            goto finish;  // an unclosed comment after the value
        if (ps.line_cut) {
            p = ps.line_cut;
            if (Track)
                track_line_feed(ps, p);
            p++;
            ps.line_cut = nullptr;
        } else if (ps.read_failed || ps.out_of_memory) {
            fail_end(ps, "");
            goto finish;
        }
    } else {
        // Only the whitespace at hand: a reader must not wait for input that
        // belongs to the next value.
        for (; p < ps.end && is_space(static_cast<unsigned char>(*p)); p++)
            if (Track && *p == '\n')
                track_line_feed(ps, p);
    }
    result = 1;

finish:
    ps.stop_at_line_feed = false;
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
            fill_message(error, ps.message, ps.at_end_message,
                         ps.line_cut != nullptr && ps.error_at == ps.line_cut);
        }
    }
    ps.cur = p;
    return result;
}

}  // namespace orderly::internal

#endif
