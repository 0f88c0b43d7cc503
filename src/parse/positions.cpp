// Errors and positions: the line and column of a byte (counted only when
// asked for, and from where the count last stopped), the failures that stop
// the grammar, and the records they fill.
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "parse/grammar.h"

namespace orderly::internal {

// ---- positions --------------------------------------------------------------

namespace {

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

void parse_fail_argument(json_parse_error *error, const char *message)
{
    if (!error)
        return;
    error->code = JSON_PARSE_BAD_ARGUMENT;
    error->offset = 0;
    error->line = error->column = 1;
    fill_message(error, message);
}

}  // namespace orderly::internal
