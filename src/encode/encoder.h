// The encoder's private interface: the callback form of the string escaper,
// the string output's growth and the failure reasons, for the outputs in
// encode_outputs.cpp and for the tests.
#ifndef ORDERLY_ENCODER_H
#define ORDERLY_ENCODER_H

#include <cstddef>
#include <cstdint>

#include "encode/escape.h"
#include "hash_table.h"
#include "orderly.h"

namespace orderly::internal {

// Writes the `length` bytes of UTF-8 text as one JSON string literal through
// sink.  Runs that need no escape go to the sink straight from `text`.  0; -1
// for invalid UTF-8 or a sink failure before the closing quotation mark; the
// sink's own result for the closing quotation mark.  Tests only
// JSON_FMT_ASCII and JSON_FMT_ESCAPE_SLASH in flags.  checked: the bytes are
// known to be UTF-8, as a string marked string_checked is (see write_string).
int encode_string(const char *text, size_t length, encode_sink sink, void *data, uint32_t flags,
                  bool checked = false);

// json_encode_to_string_checked's work: the text in a new block, or null
// with status filled.
char *encode_to_new_string(const json_value *value, uint32_t flags, json_encode_status *status);

// Why an encoding stopped, as the walk records it: the public codes, none
// while it goes on.  An output's own failure is its `failure` code.
enum class encode_fault {
    none = JSON_ENCODE_OK,
    null_value = JSON_ENCODE_NULL_VALUE,
    not_a_container = JSON_ENCODE_NOT_A_CONTAINER,
    loop = JSON_ENCODE_LOOP,
    bad_utf8 = JSON_ENCODE_BAD_UTF8,
    depth = JSON_ENCODE_DEPTH,
    no_memory = JSON_ENCODE_NO_MEMORY,
    sink_failed = JSON_ENCODE_SINK_FAILED,
    bad_value = JSON_ENCODE_BAD_VALUE,
    bad_call = JSON_ENCODE_BAD_CALL,
};

// Fills status (when not null) for a failure found outside the walk.
void set_encode_status(json_encode_status *status, encode_fault fault, int sink_result);

// An encode_sink and its data as an output of the encoder's templates.  The
// sink's first refusal is kept, so that the walk can tell it from its own
// failures (invalid UTF-8 makes the escaper fail the same way).
struct callback_output {
    encode_sink sink;
    void *data;
    int refused = 0;
    static constexpr encode_fault failure = encode_fault::sink_failed;
    int put(const char *text, size_t length)
    {
        int result = sink(text, length, data);
        if (result != 0)
            refused = result;
        return result;
    }
    // Pieces reach the sink whole: no writing in place.
    char *room(size_t) { return nullptr; }
    void wrote(size_t) {}
};

// The streaming writer's output: a buffer of its own, handed to the sink
// whole when a piece does not fit in what is left of it (a piece longer
// than the whole buffer goes to the sink as it is), so that every sink call
// but the last carries at least a buffer's worth.  The sink's first refusal
// is kept, and nothing reaches it after that.
struct writer_output {
    char *pos;
    char *end;
    char *start;
    encode_sink sink;
    void *data;
    int refused;
    static constexpr encode_fault failure = encode_fault::sink_failed;

    int put(const char *text, size_t length)
    {
        if (length <= static_cast<size_t>(end - pos)) [[likely]] {
            copy_piece(pos, text, length);
            pos += length;
            return 0;
        }
        return spill(text, length);
    }
    // A piece that does not fit: the buffer filled up and handed over, the
    // rest kept or, when it is longer than the buffer, handed over as it is.
    int spill(const char *text, size_t length);
    // Hands over what is buffered.  0, or the sink's refusal.
    int flush();

    char *room(size_t n) { return n <= static_cast<size_t>(end - pos) ? pos : nullptr; }
    void wrote(size_t n) { pos += n; }
};

// json_encode's buffer: every piece its sink sees but the last carries at
// least this many bytes.
constexpr size_t sink_piece_size = 4096;

// Test-only: true makes json_encode hand every piece of the text to the sink
// the moment it is made, without a buffer, so that tests can fail the sink
// at each piece and see its path.  The library never sets it.
extern bool encode_sink_unbuffered;

// Writes value, at nesting level depth, through the writer's output, as
// json_encode writes it (flags as json_encode takes them; the caller has
// checked a top-level scalar).  visited is the writer's table, empty before
// and after a success.  0, or -1 with the reason in *fault.
int encode_subtree(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                   writer_output &out, encode_fault *fault);

// The growing block of json_encode_to_string: used bytes of text, and always
// one byte spare for the NUL.
struct string_output_state {
    char *data;
    size_t used;
    size_t capacity;
};

// Makes room for length more bytes and the NUL: a new block of at least
// twice the capacity (exactly what is needed when doubling would overflow),
// whose first `used` bytes are left for the text so far.  Nothing is copied:
// the old block goes to *old, and its text is copied in front once the whole
// text is written, so that no byte moves more than once.  0 with data the
// new block, or -1 when the size cannot be represented or the block cannot
// be had (the state is unchanged).
int string_output_grow(string_output_state *state, size_t length, char **old);

}  // namespace orderly::internal

#endif
