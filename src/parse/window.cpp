// The window that slides over a stream, the parser's growable blocks, and
// what reads past bytes without a value in them: comments, a byte-order mark,
// the rest of a bad line.
#include <cstddef>
#include <cstring>

#include "grow.h"
#include "parse/grammar.h"

namespace orderly::internal {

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
    return grow_to(*block, *capacity, used, need, size, 16, inline_block);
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
