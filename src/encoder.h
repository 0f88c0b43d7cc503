// The encoder's private interface: the string escaper, the value writer
// and the helpers around them, reachable by the tests.
#ifndef ORDERLY_ENCODER_H
#define ORDERLY_ENCODER_H

#include <cstddef>
#include <cstdint>

#include "hash_table.h"
#include "orderly.h"

namespace orderly::internal {

// Writes the `length` bytes of UTF-8 text as one JSON string literal through
// sink.  Runs that need no escape go to the sink straight from `text`.  0; -1
// for invalid UTF-8 or a sink failure before the closing quotation mark; the
// sink's own result for the closing quotation mark.  Tests only
// JSON_FMT_ASCII and JSON_FMT_ESCAPE_SLASH in flags.
int encode_string(const char *text, size_t length, encode_sink sink, void *data,
                  uint32_t flags);

// json_encode_to_string_checked's work: the text in a new block, or null
// with status filled.
char *encode_to_new_string(const json_value *value, uint32_t flags, json_encode_status *status);

// Writes value at nesting level depth (0 at the top).  0; -1 on failure, or
// the sink's own nonzero result when the value's final piece was refused.
// visited holds the containers on the current path.
int encode_value(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                 encode_sink sink, void *data);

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

// The user data of buffer_sink.
struct buffer_sink_state {
    size_t size;  // capacity of data
    size_t used;  // text produced so far, pieces that did not fit included
    char *data;
};

// Copies a piece into the buffer when it fits whole, and counts it either way.
// 0, or -1 only when the count would no longer fit in a size_t.
int buffer_sink(const char *text, size_t length, void *data);

// The growing block of json_encode_to_string: used bytes of text, and always
// one byte spare for the NUL.
struct string_output_state {
    char *data;
    size_t used;
    size_t capacity;
};

// Makes room for length more bytes and the NUL: a new block of at least
// twice the capacity (exactly what is needed when doubling would overflow),
// the text copied over and the old block freed.  0, or -1 when the size
// cannot be represented or the block cannot be had (the state is unchanged).
int string_output_grow(string_output_state *state, size_t length);

// The size of a visited key buffer: room for a container's address bytes.
constexpr size_t visited_key_size = 11;
static_assert(sizeof(void *) <= visited_key_size, "visited keys hold a whole address");

// Enters container into visited under a key unique to it while it lives (its
// address bytes, written into key).  0 when it was not there yet; -1 when it
// was, when key_size is too small, or when the table cannot take it.  The
// key's length goes through key_length_out when that is not null.
int mark_visited(hash_table *visited, const void *container, char *key, size_t key_size,
                 size_t *key_length_out);

// One member's key, as stored in its object, for sorting.
struct key_ref {
    const char *key;
    size_t length;
};

// qsort comparator over key_ref: unsigned byte order, a prefix first.
int compare_keys(const void *a, const void *b);

}  // namespace orderly::internal

#endif
