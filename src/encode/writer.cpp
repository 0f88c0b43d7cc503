// The streaming writer: JSON text from a sequence of calls instead of a tree.
// It lays its text out with the tree encoder's own rules (encode_layout.h)
// and writes whole trees with the tree encoder itself, so that calls that
// describe a tree give exactly the text json_encode gives for it.  The open
// containers are a stack of kinds; the first failure is kept, every later
// call fails with it, and nothing more reaches the sink.
//
// Most calls of a large text come inside a container with room to spare in
// the buffer.  Those go a fast way: one test of the writer's state, then the
// text straight into the buffer through the layout's in-place forms.
// Everything else (the top level, escapes, a full buffer, deep indents,
// every failure) goes the general way.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode/encode_layout.h"
#include "encode/encoder.h"
#include "exact_number.h"
#include "grow.h"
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

// What the writer takes next, in one byte: the innermost container's place,
// the top level, or nothing more.  A call inside a container tells from it
// alone whether it may come here.  A key's two states differ only in the
// low bit, as do an element's; the low bit says that a separator goes
// before the next item (at the close: that the container is not empty).
enum writer_state : unsigned char {
    after_key = 1,  // an object's member value
    first_element = 2,
    next_element = 3,
    first_key = 4,
    next_key = 5,
    top_level = 6,
    stopped = 7,  // failed or finished
};

}  // namespace

struct json_writer {
    writer_output out;
    layout lay;
    unsigned char state;  // a writer_state
    size_t indent;        // depth * the indent width: the children's spaces
    size_t depth;         // open containers; their children sit at this level
    uint32_t flags;       // as created
    encode_fault fault;   // the first failure; none while the writer goes on
    int sink_result;      // the sink's refusal, when fault is sink_failed
    bool finished;
    size_t values;       // top-level values begun
    size_t capacity;     // room in objects
    bool *objects;       // per open container, outermost first: an object?
    hash_table visited;  // json_writer_value's containers on the current path
    bool local[writer_inline_frames];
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

// ---- the general way --------------------------------------------------------

// Records why the writer stops, unless it has stopped already; -1.
int fail(json_writer *w, encode_fault why)
{
    if (w->fault == encode_fault::none) {
        w->fault = why;
        w->sink_result = why == encode_fault::sink_failed ? w->out.refused : 0;
    }
    w->state = stopped;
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
    if (w && w->state != stopped) [[likely]]
        return true;
    return usable_slow(w);
}

// The state of the container at the current depth once it holds an item:
// the top level's when there is none.
writer_state state_after_item(const json_writer *w)
{
    if (w->depth == 0)
        return top_level;
    return w->objects[w->depth - 1] ? next_key : next_element;
}

// Checks that a value (a container when `container`) may come here, and
// writes what goes before it.
int begin_value(json_writer *w, bool container)
{
    const unsigned state = w->state;
    if (state == top_level) {
        if (w->values != 0 && (w->flags & JSON_WRITE_SEQUENCE) == 0)
            return fail(w, encode_fault::bad_call);
        if (!container && (w->flags & JSON_FMT_ANY) == 0)
            return fail(w, encode_fault::not_a_container);
        w->values++;
        return 0;
    }
    if (state == after_key) {
        w->state = next_key;
        return 0;
    }
    if (state != first_element && state != next_element)
        return fail(w, encode_fault::bad_call);
    w->state = next_element;
    const int result = state == first_element ? w->lay.first(w->out, w->depth)
                                              : w->lay.between(w->out, w->depth);
    return result != 0 ? fail(w, encode_fault::sink_failed) : 0;
}

// After a value: at the top level of a sequence, its line feed.
int end_value(json_writer *w)
{
    if (w->depth != 0)
        return 0;
    if ((w->flags & JSON_WRITE_SEQUENCE) != 0 && w->out.put("\n", 1) != 0)
        return fail(w, encode_fault::sink_failed);
    return 0;
}

// The brackets of a container at the writer's current level: only the top
// level of a fragment goes without.
bool brackets(const json_writer *w) { return w->depth != 0 || (w->flags & JSON_FMT_FRAGMENT) == 0; }

// A container one level down: its kind on the stack, its first item next.
void push(json_writer *w, bool object)
{
    w->objects[w->depth++] = object;
    w->indent += w->lay.width;
    w->state = object ? first_key : first_element;
}

[[gnu::noinline]] int start_container_slow(json_writer *w, bool object)
{
    if (!usable(w) || begin_value(w, true) != 0)
        return -1;
    if (w->depth >= JSON_MAX_DEPTH)
        return fail(w, encode_fault::depth);
    if (!grow_one(w->objects, w->capacity, w->depth, writer_inline_frames, w->local))
        return fail(w, encode_fault::no_memory);
    const bool bracket = brackets(w);
    push(w, object);
    if (bracket && layout::open(w->out, object) != 0)
        return fail(w, encode_fault::sink_failed);
    return 0;
}

[[gnu::noinline]] int end_container_slow(json_writer *w, bool object)
{
    if (!usable(w))
        return -1;
    const unsigned state = w->state;
    // The low bit aside, the state of the container that closes.
    if ((state | 1) != (object ? next_key : next_element))
        return fail(w, encode_fault::bad_call);
    w->depth--;
    w->indent -= w->lay.width;
    w->state = state_after_item(w);
    if ((state & 1) != 0 && w->lay.last(w->out, w->depth) != 0)
        return fail(w, encode_fault::sink_failed);
    if (brackets(w) && layout::close(w->out, object) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

[[gnu::noinline]] int key_slow(json_writer *w, const char *key, size_t length)
{
    if (!usable(w))
        return -1;
    if (!key && length != 0)
        return fail(w, encode_fault::bad_call);
    const unsigned state = w->state;
    if ((state | 1) != next_key)
        return fail(w, encode_fault::bad_call);
    w->state = after_key;
    const int lead = state == first_key ? w->lay.first(w->out, w->depth)
                                        : w->lay.between(w->out, w->depth);
    if (lead != 0)
        return fail(w, encode_fault::sink_failed);
    if (w->lay.key(w->out, key ? key : "", length) != 0)
        return fail_piece(w, encode_fault::bad_utf8);
    return 0;
}

[[gnu::noinline]] int string_slow(json_writer *w, const char *bytes, size_t length)
{
    if (!usable(w))
        return -1;
    if (!bytes && length != 0)
        return fail(w, encode_fault::bad_call);
    if (begin_value(w, false) != 0)
        return -1;
    if (write_string(w->out, bytes ? bytes : "", length, w->lay.flags) != 0)
        return fail_piece(w, encode_fault::bad_utf8);
    return end_value(w);
}

[[gnu::noinline]] int integer_slow(json_writer *w, int64_t value)
{
    if (!usable(w) || begin_value(w, false) != 0)
        return -1;
    if (write_integer(w->out, value) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

// A literal's text, the general way.
[[gnu::noinline]] int literal_slow(json_writer *w, const char *text, size_t length)
{
    if (!usable(w) || begin_value(w, false) != 0)
        return -1;
    if (w->out.put(text, length) != 0)
        return fail(w, encode_fault::sink_failed);
    return end_value(w);
}

// ---- the fast way -----------------------------------------------------------

// Where the buffer has this much room past what may go before an item, and
// the item's indent fits the layout's in-place form, a call writes in place.
inline bool room_in_place(const json_writer *w, size_t need)
{
    const size_t left = static_cast<size_t>(w->out.end - w->out.pos);
    return left >= layout::lead_room && left - layout::lead_room >= need &&
           w->indent <= indent_spaces_length;
}

// The place for a value of at most `need` bytes inside a container, what
// goes before it written and the state moved on; null when the call must
// go the general way (the top level, no value expected, stopped, no room).
[[gnu::always_inline]] inline char *writer_value_room(json_writer *w, size_t need)
{
    const unsigned state = w->state;
    if (state - after_key > next_element - after_key || !room_in_place(w, need))
        return nullptr;
    char *at = w->out.pos;
    if (state != after_key)
        at = w->lay.lead_at(at, w->indent, state == next_element);
    w->state = state == after_key ? next_key : next_element;
    return at;
}

// A plain text's literal at at (room for length + 2); where it ends.
inline char *put_literal(char *at, const char *text, size_t length)
{
    at[0] = '"';
    copy_piece(at + 1, text, length);
    at[length + 1] = '"';
    return at + length + 2;
}

// A literal value: null, true, false.
[[gnu::always_inline]] inline int literal(json_writer *w, const char *text, size_t length)
{
    if (w) {
        if (char *at = writer_value_room(w, 5)) {
            memcpy(at, text, 5);  // the longest; the room is there
            w->out.pos = at + length;
            return 0;
        }
    }
    return literal_slow(w, text, length);
}

[[gnu::always_inline]] inline int start_container(json_writer *w, bool object)
{
    // A container at the top level goes the general way (fragment brackets,
    // the top-level checks); so does one past the stack's room or the bound.
    if (w && w->depth < w->capacity && w->depth < JSON_MAX_DEPTH) {
        if (char *at = writer_value_room(w, 1)) {
            *at = object ? '{' : '[';
            w->out.pos = at + 1;
            push(w, object);
            return 0;
        }
    }
    return start_container_slow(w, object);
}

[[gnu::always_inline]] inline int end_container(json_writer *w, bool object)
{
    // A container closing at depth 1 goes back to the top level, the general
    // way; so does one whose close is not right here (the state tells that).
    if (w && (w->state | 1) == (object ? next_key : next_element) && w->depth > 1) {
        const size_t indent = w->indent - w->lay.width;
        const size_t left = static_cast<size_t>(w->out.end - w->out.pos);
        if (left >= layout::lead_room + 1 && indent <= indent_spaces_length) {
            char *at = w->out.pos;
            if ((w->state & 1) != 0)
                at = w->lay.lead_at(at, indent, false);
            *at = object ? '}' : ']';
            w->out.pos = at + 1;
            w->depth--;
            w->indent = indent;
            w->state = w->objects[w->depth - 1] ? next_key : next_element;
            return 0;
        }
    }
    return end_container_slow(w, object);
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
    w->state = top_level;
    w->indent = 0;
    w->depth = 0;
    w->flags = flags;
    w->fault = encode_fault::none;
    w->sink_result = 0;
    w->finished = false;
    w->values = 0;
    w->capacity = writer_inline_frames;
    w->objects = w->local;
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

// The fast ways are flattened: their scan and copies inline, the general
// ways (out of line) apart.
[[gnu::flatten]] int json_writer_key(json_writer *w, const char *key, size_t length)
{
    // The literal and the separator after it take length + 4 bytes at most,
    // which the bound on length keeps from wrapping.
    if (w && key && (w->state | 1) == next_key && length <= writer_buffer_size &&
        room_in_place(w, length + 4) &&
        plain_prefix(key, length, (w->lay.flags & JSON_FMT_ESCAPE_SLASH) != 0) == length) {
        char *at = w->lay.lead_at(w->out.pos, w->indent, w->state == next_key);
        w->out.pos = w->lay.key_tail_at(put_literal(at, key, length));
        w->state = after_key;
        return 0;
    }
    return key_slow(w, key, length);
}

[[gnu::flatten]] int json_writer_string(json_writer *w, const char *bytes, size_t length)
{
    if (w && bytes && length <= writer_buffer_size &&
        plain_prefix(bytes, length, (w->lay.flags & JSON_FMT_ESCAPE_SLASH) != 0) == length) {
        if (char *at = writer_value_room(w, length + 2)) {
            w->out.pos = put_literal(at, bytes, length);
            return 0;
        }
    }
    return string_slow(w, bytes, length);
}

int json_writer_integer(json_writer *w, int64_t value)
{
    if (w) {
        if (char *at = writer_value_room(w, longest_integer)) {
            w->out.pos = at + integer_text(at, value);
            return 0;
        }
    }
    return integer_slow(w, value);
}

[[gnu::noinline]] static int real_slow(json_writer *w, double value)
{
    if (!usable(w) || begin_value(w, false) != 0)
        return -1;
    if (write_real(w->out, w->lay.flags, value) != 0)
        return fail_piece(w, encode_fault::bad_value);
    return end_value(w);
}

int json_writer_real(json_writer *w, double value)
{
    // The digits go straight into place.  A real without a text (or a
    // generator out of memory) leaves the position where it was, and the
    // general way then fails it with its reason.
    if (w) {
        const auto state = w->state;
        if (char *at = writer_value_room(w, number_buffer_size)) {
            const int n =
                format_real(at, number_buffer_size, real_precision(w->lay.flags), value);
            if (n > 0) {
                w->out.pos = at + n;
                return 0;
            }
            w->state = state;
        }
    }
    return real_slow(w, value);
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
    return value ? literal(w, "true", 4) : literal(w, "false", 5);
}

int json_writer_null(json_writer *w) { return literal(w, "null", 4); }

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
        if (w->depth != 0 || w->values == 0) {
            fail(w, encode_fault::bad_call);
        } else if (w->out.flush() != 0) {
            fail(w, encode_fault::sink_failed);
        } else {
            w->finished = true;
            w->state = stopped;
        }
    }
    set_encode_status(status, w->fault, w->sink_result);
    return w->fault == encode_fault::none ? 0 : -1;
}

void json_writer_destroy(json_writer *w)
{
    if (!w)
        return;
    if (w->objects != w->local)
        json_mem_free(w->objects);
    hash_table_close(&w->visited);
    json_mem_free(w);
}
