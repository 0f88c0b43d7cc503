// The decoder's private interface: the parser's state, shared by the entry
// points for text in memory (tree_builder.cpp, event_sink.cpp) and for
// streams (streams.cpp).
// The bytes at hand are [base, end); a stream's window slides over the input,
// and every byte before base has been counted into consumed (and, when
// positions are wanted, into the line count).
#ifndef ORDERLY_PARSE_H
#define ORDERLY_PARSE_H

#include <cstddef>
#include <cstdint>

#include "hash_table.h"
#include "orderly.h"
#include "tree_block.h"

namespace orderly::internal {

// One open container.  The container is borrowed: its parent's slot, the
// value stack or the root holds its reference.
struct parse_frame {
    json_value *container;
    hash_entry *slot;  // objects refusing repeats: the member whose value comes next
    size_t first;      // value-stack index of the first element or member value
    size_t first_key;  // objects: key-stack index of the first member's key
    size_t key_bytes;  // objects: where the first member's key bytes start
    bool is_object;
};

// A stream's window starts this big and grows only for a token that does not
// fit in half of it.
constexpr size_t parse_buffer_size = 64 * 1024;

// The stacks and scratch start inside the parser, so that ordinary texts
// need no block for them; deeper, wider or longer ones move to the heap.
constexpr size_t parse_inline_frames = 32;
constexpr size_t parse_inline_values = 256;
constexpr size_t parse_inline_scratch = 512;
constexpr size_t parse_inline_keys = 128;
constexpr size_t parse_inline_key_bytes = 1024;

constexpr uint32_t parse_flags_all =
    JSON_PARSE_REJECT_DUPLICATES | JSON_PARSE_BIG_INTEGERS_AS_REALS | JSON_PARSE_STOP_AFTER_VALUE |
    JSON_PARSE_ALLOW_COMMENTS | JSON_PARSE_ALLOW_TRAILING_COMMAS | JSON_PARSE_ALLOW_BOM |
    JSON_PARSE_BIG_NUMBERS_EXACT | JSON_PARSE_NUMBERS_EXACT;
// What a stream takes: a stream is read to its end or walked by a reader.
constexpr uint32_t parse_stream_flags = parse_flags_all & ~JSON_PARSE_STOP_AFTER_VALUE;
// A reader also takes the line mode, which only a sequence of values has.
constexpr uint32_t parse_reader_flags = parse_flags_all | JSON_PARSE_LINES;

struct parser {
    const char *base;
    const char *end;
    const char *cur;  // where the next value (or whitespace) starts
    size_t consumed;  // stream offset of base
    // Positions, counted as the grammar goes rather than over the text
    // afterwards: in valid text a line feed stands only in whitespace (or a
    // comment) and a byte of a multi-byte character only in a string (or a
    // comment), which are looked at anyway.  `line` (1-based) is the line of
    // the scan; line_start the address where that line starts, which may lie
    // before the window (it moves with the window, in unsigned arithmetic, so
    // it is an address and not a pointer); line_conts the continuation bytes
    // counted on the line so far.  Where the scan stands between tokens, its
    // column is 1 + (scan - line_start) - line_conts.  A string's
    // continuation bytes are added when it ends, so that the count is exact
    // at the first byte of every token, which is where the window slides.
    size_t line;
    uintptr_t line_start;
    size_t line_conts;
    // A position known exactly, somewhere in [base, end]: `counted` is at
    // (counted_line, counted_column).  A failure, which may stand inside a
    // token, is counted the slow way from its line's start when that is at
    // hand, else from here.
    const char *counted;
    size_t counted_line, counted_column;
    // False when nothing will ever ask for a position (no error record): the
    // grammar counts nothing then.
    bool count_positions;
    uint32_t flags;

    // Streams only: read refills buffer; null for text in memory.
    json_read_fn read;
    void *read_data;
    char *buffer;
    size_t buffer_size;
    bool at_eof;
    bool read_failed;
    bool out_of_memory;
    // Text in memory: the window is the whole text, never moved, so a
    // pointer into [base, end) stays good until the parse returns.
    bool text_stays;

    // The failure, once one happened: its code, the byte it points at (at
    // hand, since the failing token is kept) and its message.
    json_parse_code code;
    const char *error_at;
    const char *message;
    bool at_end_message;  // the message tells what the end of input cut short
    // A failure whose byte has left the window (the start of an unclosed
    // block comment too long to hold): the position that byte had.  The
    // failure then points at the window's end.
    bool failed_outside;
    size_t outside_offset, outside_line, outside_column;
    // JSON_PARSE_LINES: set while a value is being read, when a line feed
    // in whitespace ends the value's line; line_cut is then that line feed,
    // where the whitespace scan stopped (null otherwise).
    bool stop_at_line_feed;
    const char *line_cut;

    // Kept between the values of a reader.
    char *scratch;  // decoded text of strings with escapes
    size_t scratch_size;
    parse_frame *frames;
    size_t frames_size;
    json_value **values;  // elements and member values of the open containers, innermost last
    size_t values_size;
    // The open objects' member keys, innermost last, and their bytes: an
    // object's entries are made in one block when it closes.  Objects that
    // refuse repeats take their entries one by one instead.
    pending_key *keys;
    size_t keys_size;
    size_t nkeys;
    char *key_bytes;
    size_t key_bytes_size;
    size_t key_bytes_used;
    // Where the tree's records are carved (see tree_block.h); kept between
    // the values of a reader, so they share blocks too.
    tree_carver blocks;
    parse_frame frames_inline[parse_inline_frames];
    json_value *values_inline[parse_inline_values];
    char scratch_inline[parse_inline_scratch];
    pending_key keys_inline[parse_inline_keys];
    char key_bytes_inline[parse_inline_key_bytes];
};

// Where an entry point's bytes come from: text in memory (read null), or
// read(..., data).
struct parse_input {
    const char *text;
    size_t length;
    json_read_fn read;
    void *data;
};

// The set-up every entry point shares: the parser made ready for the input,
// counting positions when there is an error record to fill, then the
// arguments checked (a null text with a non-zero length, flags outside
// `allowed`, flags that exclude each other).  True, or false with error
// (when not null) filled in as a bad argument.  The parser is set up either
// way, for parser_free.
bool parser_start(parser &ps, const parse_input &input, uint32_t flags, uint32_t allowed,
                  json_parse_error *error);
// Frees what the parser allocated (the window of a stream, scratch, stacks)
// and lets go of its block.
void parser_free(parser &ps);

enum class parse_end {
    whole_input,       // the value, then only whitespace to the end
    stop_after_value,  // the value and the whitespace at hand after it
    next_value,        // as stop_after_value, and clean end of input before a value is no error
};

// Parses one value from ps.cur into a tree.  1 with *value set; 0
// (next_value only) at a clean end of input; -1 with error filled in.  error
// may be null.  On success error gets the stream offset, line and column
// after the value, unless success_position is false.
int parse_run(parser &ps, parse_end mode, json_value **value, json_parse_error *error,
              bool success_position = true);
// The same grammar handing out events: 0 or -1 (1 for a value in
// next_value mode, as parse_run).  events may be null.
int parse_run_events(parser &ps, parse_end mode, const json_events *events, void *ctx,
                     json_parse_error *error);
// After a failure: moves ps.cur past the first line feed at or after the
// failure's byte, reading on as needed.  0, or -1 when the input ends or a
// read fails first.
int parser_skip_line(parser &ps);

// Fills error for a failure that happens before any input is looked at.
void parse_fail_argument(json_parse_error *error, const char *message);

}  // namespace orderly::internal

#endif
