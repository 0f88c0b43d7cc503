// Values: the memory funnel, reference counting, destruction, singletons,
// scalar constructors and the accessors (arrays are in array.cpp).  Only json_mem_alloc,
// json_mem_free and json_mem_strndup ever call the hooks.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "exact_number.h"
#include "utf8.h"
#include "value.h"

using namespace orderly::internal;

json_alloc_fn json_alloc_hook = malloc;
json_free_fn json_free_hook = free;

void *json_mem_alloc(size_t size)
{
    if (size == 0)
        return nullptr;
    return json_alloc_hook(size);
}

void json_mem_free(void *block)
{
    if (block)
        json_free_hook(block);
}

char *json_mem_strndup(const char *bytes, size_t n)
{
    if (!bytes || n == SIZE_MAX)
        return nullptr;
    char *copy = static_cast<char *>(json_alloc_hook(n + 1));
    if (!copy)
        return nullptr;
    if (n)
        memcpy(copy, bytes, n);
    copy[n] = '\0';
    return copy;
}

static json_value true_value = {JSON_TRUE, JSON_REFCOUNT_STATIC};
static json_value false_value = {JSON_FALSE, JSON_REFCOUNT_STATIC};
static json_value null_value = {JSON_NULL, JSON_REFCOUNT_STATIC};

json_value *json_true_value(void) { return &true_value; }
json_value *json_false_value(void) { return &false_value; }
json_value *json_null_value(void) { return &null_value; }
json_value *json_boolean(int truth) { return truth ? &true_value : &false_value; }

int json_typeof(const json_value *value) { return value ? static_cast<int>(value->type) : -1; }

// Destruction must not recurse once per nesting level, or a deep tree would
// overflow the stack.  The outermost json_destroy on a thread walks the dead
// tree depth first with a small stack of its own, so that a decoded tree is
// read once, in the order it was carved (children before the record that
// holds them), and each block's drops are gathered in one run.  Containers
// deeper than that stack, and any json_destroy reached from inside the walk
// (a hook that releases, say), go on a list of dead containers that the
// outermost call drains; a dead value's refcount word is free, so it holds
// the list's link.
static thread_local json_value *pending_head = nullptr;
static thread_local bool destroying = false;

static json_value *pending_next(json_value *v)
{
    return reinterpret_cast<json_value *>(static_cast<uintptr_t>(v->refcount));
}

static void queue_dead(json_value *container)
{
    container->refcount = static_cast<size_t>(reinterpret_cast<uintptr_t>(pending_head));
    pending_head = container;
}

namespace orderly::internal {

void free_dead_leaf(drop_tally &tally, json_value *value)
{
    switch (value->type) {
    case JSON_STRING: {
        json_string_record *s = string_record(value);
        if (s->length & string_moved)
            json_mem_free(string_text(s));
        tally_free(tally, value);
        break;
    }
    case JSON_INTEGER:
    case JSON_REAL: tally_free(tally, value); break;
    case JSON_NUMBER:  // the text is in the record's block
        json_mem_free(value);
        break;
    default: break;
    }
}

}  // namespace orderly::internal

// A container on the walk's stack, and how far its emptying has come.
struct destroy_frame {
    json_value *container;
    size_t index;      // an array's next element
    list_link *entry;  // an object's next member, or null for its first
};
constexpr size_t destroy_depth = 64;

// A dead array whose elements are in its record (a coordinate pair, an
// empty list) is emptied where it is found, without a frame of its own: its
// elements are almost always leaves.  Returns false, with nothing done, when
// it is not such an array.  Otherwise true: either it is gone (*inner null),
// or one of its elements, *inner, died a container, and the array then
// needs a frame to go on from *resume.
static inline bool empty_in_place(drop_tally &tally, json_value *dead, json_value **inner,
                                  size_t *resume)
{
    if (dead->type != JSON_ARRAY)
        return false;
    json_array_record *array = array_record(dead);
    const size_t count = array->count;
    const bool compact = array_is_compact(array);
    if (count > array_inline_slots || (compact && count != 0))
        return false;
    if (compact) {
        array_compact_free(array_compact_items(array));
    } else {
        for (size_t i = 0; i < count; i++) {
            if (json_value *d = drop_child(tally, array->slots.inline_items[i])) {
                *inner = d;
                *resume = i + 1;
                return true;
            }
        }
    }
    *inner = nullptr;
    tally_free(tally, dead);
    return true;
}

// Takes a dead container into the walk: emptied in place, given a frame,
// or queued when the stack is full.  Returns what the walk takes next: null,
// or an element of an array emptied in place that died a container.
static inline json_value *take_dead(drop_tally &tally, destroy_frame *frames, size_t &depth,
                                    json_value *dead)
{
    if (depth == destroy_depth) {
        queue_dead(dead);
        return nullptr;
    }
    json_value *inner;
    size_t resume;
    if (!empty_in_place(tally, dead, &inner, &resume)) {
        frames[depth++] = {dead, 0, nullptr};
        return nullptr;
    }
    if (inner)
        frames[depth++] = {dead, resume, nullptr};
    return inner;
}

static void destroy_walk(json_value *root)
{
    drop_tally tally = {nullptr, 0};
    if (root->type != JSON_OBJECT && root->type != JSON_ARRAY) {
        free_dead_leaf(tally, root);
        tally_give(tally);
        return;
    }
    destroy_frame frames[destroy_depth];
    size_t depth = 0;
    json_value *dead = root;
    for (;;) {
        while (dead)
            dead = take_dead(tally, frames, depth, dead);
        if (depth == 0)
            break;
        destroy_frame &f = frames[depth - 1];
        if (f.container->type == JSON_ARRAY) {
            json_array_record *array = array_record(f.container);
            json_value **items = array_items(array);
            const size_t count = array->count;
            const size_t at = depth;
            size_t i = f.index;
            // A pair or an empty list, the usual elements of a long array, is
            // emptied without leaving this loop; anything else is taken on
            // from the next frame.
            while (i < count) {
                if (json_value *d = drop_child(tally, items[i++])) {
                    dead = take_dead(tally, frames, depth, d);
                    if (dead || depth != at)
                        break;
                }
            }
            if (dead || depth != at) {
                f.index = i;
                continue;
            }
            if (array_is_compact(array))
                array_compact_free(items);
            else if (count > array_inline_slots && (array->slots.block.capacity & array_piece_flag))
                tally_piece_free(tally, items);
            else if (count > array_inline_slots)
                json_mem_free(items);
        } else {
            json_object_record *object = object_record(f.container);
            dead = hash_table_close_from(&object->table, f.entry, &f.entry, tally);
            if (dead)
                continue;
        }
        tally_free(tally, f.container);
        depth--;
    }
    tally_give(tally);
}

void json_destroy(json_value *value)
{
    if (!value || value->refcount == JSON_REFCOUNT_STATIC)
        return;
    if (destroying) {
        if (value->type == JSON_OBJECT || value->type == JSON_ARRAY)
            queue_dead(value);
        else
            destroy_walk(value);  // a leaf cannot recurse
        return;
    }
    destroying = true;
    destroy_walk(value);
    while (pending_head) {
        json_value *next = pending_head;
        pending_head = pending_next(next);
        destroy_walk(next);
    }
    destroying = false;
}

void json_unref(json_value *value) { json_release(value); }

namespace orderly::internal {

// One record for the header and its bytes: a string costs one allocation
// (or one carving), and its text is next to the header the encoder has just
// read.
json_value *string_new(const char *bytes, size_t length, tree_carver *carver)
{
    if (length > string_longest)
        return nullptr;
    json_string_record *s = reinterpret_cast<json_string_record *>(
        tree_record(carver, sizeof *s + string_room(length)));
    if (!s)
        return nullptr;
    s->header.type = JSON_STRING;
    s->header.refcount = 1;
    char *text = string_inline_text(s);
    if (length)
        memcpy(text, bytes, length);
    text[length] = '\0';
    s->length = length;
    return &s->header;
}

json_value *integer_new(int64_t value, tree_carver *carver)
{
    json_integer_record *r =
        reinterpret_cast<json_integer_record *>(tree_record(carver, sizeof *r));
    if (!r)
        return nullptr;
    r->header.type = JSON_INTEGER;
    r->header.refcount = 1;
    r->value = value;
    return &r->header;
}

json_value *real_new(double value, tree_carver *carver)
{
    json_real_record *r = reinterpret_cast<json_real_record *>(tree_record(carver, sizeof *r));
    if (!r)
        return nullptr;
    r->header.type = JSON_REAL;
    r->header.refcount = 1;
    r->value = value;
    return &r->header;
}

}  // namespace orderly::internal

json_value *json_stringn_create(const char *text, size_t length)
{
    if (!text || !utf8_validate(text, length))
        return nullptr;
    return string_new(text, length);
}

json_value *json_string_create(const char *text)
{
    if (!text)
        return nullptr;
    return json_stringn_create(text, strlen(text));
}

json_value *json_integer_create(int64_t value) { return integer_new(value, nullptr); }

json_value *json_real_create(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return real_new(value, nullptr);
}

const char *json_string_text(const json_value *value)
{
    if (!value || value->type != JSON_STRING)
        return nullptr;
    return string_text(string_record(value));
}

size_t json_string_length(const json_value *value)
{
    if (!value || value->type != JSON_STRING)
        return 0;
    return string_length(string_record(value));
}

int64_t json_integer_get(const json_value *value)
{
    if (!value || value->type != JSON_INTEGER)
        return 0;
    return integer_record(value)->value;
}

double json_real_get(const json_value *value)
{
    if (!value || value->type != JSON_REAL)
        return 0.0;
    return real_record(value)->value;
}

double json_number_value(const json_value *value)
{
    if (!value)
        return 0.0;
    if (value->type == JSON_INTEGER)
        return integer_double(integer_record(value)->value);
    if (value->type == JSON_REAL)
        return real_record(value)->value;
    if (value->type == JSON_NUMBER)
        return number_text_double(json_number_text(value), json_number_length(value));
    return 0.0;
}

int json_integer_set(json_value *value, int64_t number)
{
    if (!value || value->type != JSON_INTEGER)
        return -1;
    integer_record(value)->value = number;
    return 0;
}

int json_real_set(json_value *value, double number)
{
    if (!value || value->type != JSON_REAL || !std::isfinite(number))
        return -1;
    real_record(value)->value = number;
    return 0;
}

int json_string_setn(json_value *value, const char *text, size_t length)
{
    if (!value || value->type != JSON_STRING || !text || !utf8_validate(text, length))
        return -1;
    // The record never moves (callers hold it), so a text that is no longer
    // than the current one is written over it, wherever that lives; a longer
    // one gets a block of its own.  Copied before the old text goes: text may
    // point into it.
    json_string_record *s = string_record(value);
    const size_t moved = s->length & string_moved;
    if (length <= string_length(s)) {
        char *at = string_text(s);
        memmove(at, text, length);
        at[length] = '\0';
        s->length = length | moved;
        return 0;
    }
    if (length > string_longest)
        return -1;
    char *copy = json_mem_strndup(text, length);
    if (!copy)
        return -1;
    if (moved)
        json_mem_free(string_text(s));
    memcpy(string_inline_text(s), &copy, sizeof copy);
    s->length = length | string_moved;
    return 0;
}
