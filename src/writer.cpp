// The streaming writer: JSON text from a sequence of calls instead of a tree.
// It lays its text out with the tree encoder's own rules (encode_layout.h)
// and writes whole trees with the tree encoder itself, so that calls that
// describe a tree give exactly the text json_encode gives for it.  The open
// containers are a stack of frames; the first failure is kept, every later
// call fails with it, and nothing more reaches the sink.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode_layout.h"
#include "encoder.h"
#include "exact_number.h"
#include "hash_table.h"
#include "orderly.h"

using namespace orderly::internal;

namespace {

// The writer's own buffer: every sink call but the last carries at least
// this much.
constexpr size_t writer_buffer_size = 8192;

// Levels that need no block of their own; deeper texts move the stack to a
// block from the hooks that doubles as it fills.
constexpr size_t writer_inline_frames = 32;

// Every flag json_encode takes but JSON_FMT_SORT_KEYS: a stream cannot put
// back in order what it has already handed on.
constexpr uint32_t writer_flags = JSON_FMT_INDENT_MASK | JSON_FMT_COMPACT | JSON_FMT_ASCII |
                                  JSON_FMT_ANY | JSON_FMT_ESCAPE_SLASH | JSON_FMT_PRECISION(31) |
                                  JSON_FMT_FRAGMENT | JSON_WRITE_SEQUENCE;

// One open container.
struct writer_frame {
    size_t count;  // members or elements begun
    bool object;
    bool key_written;  // the object's latest key waits for its value
};

}  // namespace

struct json_writer {
    writer_output out;
    layout lay;
    uint32_t flags;      // as created
    encode_fault fault;  // the first failure; none while the writer goes on
    int sink_result;     // the sink's refusal, when fault is sink_failed
    bool finished;
    bool stopped;     // failed or finished: one test on every call
    size_t values;    // top-level values begun
    size_t depth;     // open containers; their children sit at this level
    size_t capacity;  // frames' room
    writer_frame *frames;
    hash_table visited;  // json_writer_value's containers on the current path
    writer_frame local[writer_inline_frames];
    char buffer[writer_buffer_size];
};

namespace orderly::internal {

int writer_output::flush()
{
    if (refused != 0)
        return refused;
    if (pos == start)
        return 0;
    const int result = sink(start, static_cast<size_t>(pos - start), data);
    if (result != 0)
        return refused = result;
    pos = start;
    return 0;
}

int writer_output::spill(const char *text, size_t length)
{
    if (refused != 0)
        return refused;
    const size_t left = static_cast<size_t>(end - pos);
    memcpy(pos, text, left);
    pos = end;
    text += left;
    length -= left;
    if (flush() != 0)
        return refused;
    if (length >= static_cast<size_t>(end - start)) {
        const int result = sink(text, length, data);
        return result != 0 ? (refused = result) : 0;
    }
    memcpy(pos, text, length);
    pos += length;
    return 0;
}

}  // namespace orderly::internal

namespace {

// Records why the writer stops, unless it has stopped already; -1.
int fail(json_writer *w, encode_fault why)
{
    if (w->fault == encode_fault::none) {
        w->fault = why;
        w->sink_result = why == encode_fault::sink_failed ? w->out.refused : 0;
    }
    w->stopped = true;
    return -1;
}

// A failed piece: the sink's refusal when it refused one, else `otherwise`
// (the escaper or the number formatter gave up on its own).
int fail_piece(json_writer *w, encode_fault otherwise)
{
    return fail(w, w->out.refused != 0 ? encode_fault::sink_failed : otherwise);
}

// False when w takes no more calls: null, failed, or finished (a call after
// finishing is itself a failure).
[[gnu::noinline]] bool usable_slow(json_writer *w)
{
    if (w && w->fault == encode_fault::none && w->finished)
        fail(w, encode_fault::bad_call);
    return false;
}

inline bool usable(json_writer *w)
{
    if (w && !w->stopped) [[likely]]
        return true;
    return usable_slow(w);
}

// What goes before a member or an element of f: the first one's line, or
// the separator after the one before.
[[gnu::always_inline]] inline int separate(json_writer *w, writer_frame &f)
{
    const int result =
        f.count == 0 ? w->lay.first(w->out, w->depth) : w->lay.between(w->out, w->depth);
    f.count++;
    return result != 0 ? fail(w, encode_fault::sink_failed) : 0;
}

// Checks that a value (a container when `container`) may come here, and
// writes what goes before it.
[[gnu::always_inline]] inline int begin_value(json_writer *w, bool container)
{
    if (w->depth == 0) {
        if (w->values != 0 && (w->flags & JSON_WRITE_SEQUENCE) == 0)
            return fail(w, encode_fault::bad_call);
        if (!container && (w->flags & JSON_FMT_ANY) == 0)
            return fail(w, encode_fault::not_a_container);
        w->values++;
        return 0;
    }
    writer_frame &f = w->frames[w->depth - 1];
    if (!f.object)
        return separate(w, f);
    if (!f.key_written)
        return fail(w, encode_fault::bad_call);
    f.key_written = false;
    return 0;
}

// After a value: at the top level of a sequence, its line feed.
[[gnu::always_inline]] inline int end_value(json_writer *w)
{
    if (w->depth != 0) [[likely]]
        return 0;
    if ((w->flags & JSON_WRITE_SEQUENCE) != 0 && w->out.put("\n", 1) != 0)
        return fail(w, encode_fault::sink_failed);
    return 0;
}

int grow(json_writer *w)
{
    // The depth bound keeps capacity below 2 * JSON_MAX_DEPTH: no overflow.
    const size_t more = w->capacity * 2;
    writer_frame *grown = static_cast<writer_frame *>(json_mem_alloc(more * sizeof(writer_frame)));
    if (!grown)
        return -1;
    memcpy(grown, w->frames, w->depth * sizeof(writer_frame));
    if (w->frames != w->local)
        json_mem_free(w->frames);
    w->frames = grown;
    w->capacity = more;
    return 0;
}

// The brackets of a container at the writer's current level: only the top
// level of a fragment goes without.
bool brackets(const json_writer *w) { return w->depth != 0 || (w->flags & JSON_FMT_FRAGMENT) == 0; }

int start_container(json_writer *w, bool object)
{
    if (!usable(w) || begin_value(w, true) != 0)
        return -1;
    if (w->depth >= JSON_MAX_DEPTH)
        return fail(w, encode_fault::depth);
    if (w->depth == w->capacity && grow(w) != 0)
        return fail(w, encode_fault::no_memory);
    if (brackets(w) && layout::open(w->out, object) != 0)
        return fail(w, encode_fault::sink_failed);
    w->frames[w->depth++] = writer_frame{0, object, false};
    return 0;
}

int end_container(json_writer *w, bool object)
{
    if (!usable(w))
        return -1;
    if (w->depth == 0)
        return fail(w, encode_fault::bad_call);
    const writer_frame f = w->frames[w->depth - 1];
    if (f.object != object || f.key_written)
        return fail(w, encode_fault::bad_call);
    w->depth--;
    if (f.count != 0 && w->lay.last(w->out, w->depth) != 0)
        return fail(w, encode_fault::sink_failed);
    if (brackets(w) && layout::close(w->out, object) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

}  // namespace

json_writer *json_writer_create(encode_sink sink, void *data, uint32_t flags)
{
    if (!sink || (flags & ~writer_flags) != 0)
        return nullptr;
    json_writer *w = static_cast<json_writer *>(json_mem_alloc(sizeof(json_writer)));
    if (!w)
        return nullptr;
    w->out.start = w->buffer;
    w->out.pos = w->buffer;
    w->out.end = w->buffer + writer_buffer_size;
    w->out.sink = sink;
    w->out.data = data;
    w->out.refused = 0;
    w->lay = layout::of(flags);
    w->flags = flags;
    w->fault = encode_fault::none;
    w->sink_result = 0;
    w->finished = false;
    w->stopped = false;
    w->values = 0;
    w->depth = 0;
    w->capacity = writer_inline_frames;
    w->frames = w->local;
    if (hash_table_init(&w->visited) != 0) {
        json_mem_free(w);
        return nullptr;
    }
    return w;
}

int json_writer_start_object(json_writer *w) { return start_container(w, true); }

int json_writer_end_object(json_writer *w) { return end_container(w, true); }

int json_writer_start_array(json_writer *w) { return start_container(w, false); }

int json_writer_end_array(json_writer *w) { return end_container(w, false); }

int json_writer_key(json_writer *w, const char *key, size_t length)
{
    if (!usable(w))
        return -1;
    if (!key && length != 0)
        return fail(w, encode_fault::bad_call);
    if (w->depth == 0)
        return fail(w, encode_fault::bad_call);
    writer_frame &f = w->frames[w->depth - 1];
    if (!f.object || f.key_written)
        return fail(w, encode_fault::bad_call);
    if (separate(w, f) != 0)
        return -1;
    if (w->lay.key(w->out, key ? key : "", length) != 0)
        return fail_piece(w, encode_fault::bad_utf8);
    f.key_written = true;
    return 0;
}

int json_writer_string(json_writer *w, const char *bytes, size_t length)
{
    if (!usable(w))
        return -1;
    if (!bytes && length != 0)
        return fail(w, encode_fault::bad_call);
    if (begin_value(w, false) != 0)
        return -1;
    if (encode_string_to(bytes ? bytes : "", length, w->out, w->lay.flags) != 0)
        return fail_piece(w, encode_fault::bad_utf8);
    return end_value(w);
}

int json_writer_integer(json_writer *w, int64_t value)
{
    if (!usable(w) || begin_value(w, false) != 0)
        return -1;
    if (write_integer(w->out, value) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

int json_writer_real(json_writer *w, double value)
{
    if (!usable(w) || begin_value(w, false) != 0)
        return -1;
    if (write_real(w->out, w->lay.flags, value) != 0)
        return fail_piece(w, encode_fault::bad_value);
    return end_value(w);
}

int json_writer_number(json_writer *w, const char *text, size_t length)
{
    if (!usable(w))
        return -1;
    // Checked before anything is written, as json_number_create checks it.
    if (!number_text_valid(text, length))
        return fail(w, encode_fault::bad_value);
    if (begin_value(w, false) != 0)
        return -1;
    if (w->out.put(text, length) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

int json_writer_boolean(json_writer *w, int value)
{
    if (!usable(w) || begin_value(w, false) != 0)
        return -1;
    if ((value ? w->out.put("true", 4) : w->out.put("false", 5)) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

int json_writer_null(json_writer *w)
{
    if (!usable(w) || begin_value(w, false) != 0)
        return -1;
    if (w->out.put("null", 4) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

int json_writer_value(json_writer *w, const json_value *value)
{
    if (!usable(w))
        return -1;
    if (!value)
        return fail(w, encode_fault::null_value);
    if (begin_value(w, is_container(value)) != 0)
        return -1;
    // At the top level the tree is json_encode's top-level value (a
    // fragment drops its brackets); below it, one level like any other.
    const uint32_t flags = w->depth == 0 ? w->flags & ~JSON_WRITE_SEQUENCE : w->lay.flags;
    encode_fault fault = encode_fault::none;
    if (encode_subtree(value, flags, w->depth, &w->visited, w->out, &fault) != 0)
        return fail(w, fault);
    return end_value(w);
}

int json_writer_finish(json_writer *w, json_encode_status *status)
{
    if (!w) {
        set_encode_status(status, encode_fault::bad_call, 0);
        return -1;
    }
    if (usable(w)) {
        if (w->depth != 0 || w->values == 0)
            fail(w, encode_fault::bad_call);
        else if (w->out.flush() != 0)
            fail(w, encode_fault::sink_failed);
        else
            w->finished = w->stopped = true;
    }
    set_encode_status(status, w->fault, w->sink_result);
    return w->fault == encode_fault::none ? 0 : -1;
}

void json_writer_destroy(json_writer *w)
{
    if (!w)
        return;
    if (w->frames != w->local)
        json_mem_free(w->frames);
    hash_table_close(&w->visited);
    json_mem_free(w);
}
