// Values: the memory funnel, reference counting, destruction, singletons,
// scalar and array constructors and the accessors.  Only json_mem_alloc,
// json_mem_free and json_mem_strndup ever call the hooks.
#include <cmath>
#include <cstdlib>
#include <cstring>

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
// overflow the stack.  The outermost json_destroy on a thread drains a list of
// dead containers; a json_destroy reached from inside (through a release by
// hash_table_close or by the array loop) only queues its container.  A dead
// value's refcount word is free, so it holds the list link.
static thread_local json_value *pending_head = nullptr;
static thread_local bool destroying = false;

static json_value *pending_next(json_value *v)
{
    return reinterpret_cast<json_value *>(static_cast<uintptr_t>(v->refcount));
}

static void free_one(json_value *value)
{
    switch (value->type) {
    case JSON_OBJECT:
        json_object_destroy(reinterpret_cast<json_object_record *>(value));
        break;
    case JSON_ARRAY: {
        json_array_record *array = reinterpret_cast<json_array_record *>(value);
        json_value **items = array_items(array);
        for (size_t i = 0; i < array->count; i++)
            json_release(items[i]);
        if (array->count > array_inline_slots)
            json_mem_free(items);
        json_mem_free(array);
        break;
    }
    case JSON_STRING: {
        json_string_record *s = reinterpret_cast<json_string_record *>(value);
        if (s->text != string_inline_text(s))
            json_mem_free(s->text);
        json_mem_free(value);
        break;
    }
    case JSON_INTEGER:
    case JSON_REAL:
        json_mem_free(value);
        break;
    default:
        break;
    }
}

void json_destroy(json_value *value)
{
    if (!value || value->refcount == JSON_REFCOUNT_STATIC)
        return;
    if (destroying) {
        if (value->type == JSON_OBJECT || value->type == JSON_ARRAY) {
            value->refcount = static_cast<size_t>(reinterpret_cast<uintptr_t>(pending_head));
            pending_head = value;
        } else {
            free_one(value);  // leaves cannot recurse
        }
        return;
    }
    destroying = true;
    free_one(value);
    while (pending_head) {
        json_value *next = pending_head;
        pending_head = pending_next(next);
        free_one(next);
    }
    destroying = false;
}

void json_unref(json_value *value) { json_release(value); }

namespace orderly::internal {

// One block for the record and its bytes: a string costs one allocation, and
// its text is next to the header the encoder has just read.
json_value *string_new(const char *bytes, size_t length)
{
    if (length > SIZE_MAX - sizeof(json_string_record) - 1)
        return nullptr;
    json_string_record *s =
        static_cast<json_string_record *>(json_mem_alloc(sizeof *s + length + 1));
    if (!s)
        return nullptr;
    s->header.type = JSON_STRING;
    s->header.refcount = 1;
    s->text = string_inline_text(s);
    if (length)
        memcpy(s->text, bytes, length);
    s->text[length] = '\0';
    s->length = length;
    return &s->header;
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

json_value *json_integer_create(int64_t value)
{
    json_integer_record *r = static_cast<json_integer_record *>(json_mem_alloc(sizeof *r));
    if (!r)
        return nullptr;
    r->header.type = JSON_INTEGER;
    r->header.refcount = 1;
    r->value = value;
    return &r->header;
}

json_value *json_real_create(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    json_real_record *r = static_cast<json_real_record *>(json_mem_alloc(sizeof *r));
    if (!r)
        return nullptr;
    r->header.type = JSON_REAL;
    r->header.refcount = 1;
    r->value = value;
    return &r->header;
}

json_value *json_array_create(void)
{
    json_array_record *a = static_cast<json_array_record *>(json_mem_alloc(sizeof *a));
    if (!a)
        return nullptr;
    a->header.type = JSON_ARRAY;
    a->header.refcount = 1;
    a->count = 0;
    a->slots.inline_items[0] = a->slots.inline_items[1] = nullptr;
    return &a->header;
}

static inline bool is_array(const json_value *value) { return value && value->type == JSON_ARRAY; }

static inline json_array_record *array_of(json_value *value)
{
    return reinterpret_cast<json_array_record *>(value);
}

// The slots for `extra` more elements: the record's own while the total
// fits there, else a block, grown geometrically.  A new block is allocated
// before the old one is touched, so on failure (null) nothing has changed.
// The caller fills the slots and raises count to the total, which puts the
// array in the form whose slots were returned.  An exact block has no spare
// slots, for an array that is complete.
static json_value **reserve(json_array_record *a, size_t extra, bool exact = false)
{
    if (extra > SIZE_MAX - a->count)
        return nullptr;
    const size_t needed = a->count + extra;
    if (needed <= array_inline_slots)
        return a->slots.inline_items;
    const bool in_block = a->count > array_inline_slots;
    if (in_block && needed <= a->slots.block.capacity)
        return a->slots.block.items;
    size_t capacity = exact ? needed : in_block ? a->slots.block.capacity : 2 * array_inline_slots;
    while (capacity < needed)
        capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    if (capacity > SIZE_MAX / sizeof(json_value *))
        return nullptr;
    json_value **items = static_cast<json_value **>(json_mem_alloc(capacity * sizeof(json_value *)));
    if (!items)
        return nullptr;
    json_value **old = array_items(a);
    if (a->count)
        memcpy(items, old, a->count * sizeof(json_value *));
    if (in_block)
        json_mem_free(old);
    a->slots.block.items = items;
    a->slots.block.capacity = capacity;
    return items;
}

// Back into the record once the count fits there again, so that the form
// keeps following from the count; called after count has dropped.
static void settle(json_array_record *a, json_value **block)
{
    if (a->count == array_inline_slots) {
        a->slots.inline_items[0] = block[0];
        a->slots.inline_items[1] = block[1];
        json_mem_free(block);
    }
}

namespace orderly::internal {

int array_adopt_items(json_value *array, json_value *const *values, size_t n)
{
    json_array_record *a = array_of(array);
    json_value **items = reserve(a, n, true);
    if (!items)
        return -1;
    if (n)
        memcpy(items, values, n * sizeof(json_value *));
    a->count = n;
    return 0;
}

}  // namespace orderly::internal

// The checks every `_new` array editor shares: 0 when array and value may be
// used; otherwise -1, with value released (a null one has nothing to give).
static int check_new(json_value *array, json_value *value)
{
    if (!value)
        return -1;
    if (!is_array(array) || array == value) {
        json_release(value);
        return -1;
    }
    return 0;
}

int json_array_append_new(json_value *array, json_value *value)
{
    return json_array_insert_new(array, json_array_size(array), value);
}

int json_array_insert_new(json_value *array, size_t index, json_value *value)
{
    if (check_new(array, value) != 0)
        return -1;
    json_array_record *a = array_of(array);
    json_value **items = index <= a->count ? reserve(a, 1) : nullptr;
    if (!items) {
        json_release(value);
        return -1;
    }
    if (index < a->count)
        memmove(items + index + 1, items + index, (a->count - index) * sizeof(json_value *));
    items[index] = value;
    a->count++;
    return 0;
}

int json_array_set_new(json_value *array, size_t index, json_value *value)
{
    if (check_new(array, value) != 0)
        return -1;
    json_array_record *a = array_of(array);
    if (index >= a->count) {
        json_release(value);
        return -1;
    }
    // The array is whole again before the old element goes: its release may
    // run arbitrary destruction, even of this array (a loop through it).
    json_value **items = array_items(a);
    json_value *old = items[index];
    items[index] = value;
    json_release(old);
    return 0;
}

int json_array_remove(json_value *array, size_t index)
{
    if (!is_array(array))
        return -1;
    json_array_record *a = array_of(array);
    if (index >= a->count)
        return -1;
    json_value **items = array_items(a);
    json_value *old = items[index];
    memmove(items + index, items + index + 1, (a->count - index - 1) * sizeof(json_value *));
    a->count--;
    settle(a, items);
    json_release(old);  // last, as in json_array_set_new
    return 0;
}

int json_array_clear(json_value *array)
{
    if (!is_array(array))
        return -1;
    // Held meanwhile, so that a release that reaches the array again through
    // a loop cannot free the block being walked.
    json_retain(array);
    json_array_record *a = array_of(array);
    const size_t n = a->count;
    // The elements are taken out first: the array is empty, in its own
    // record, before any release runs.
    json_value *inline_copy[array_inline_slots];
    json_value **items = array_items(a);
    if (n <= array_inline_slots) {
        memcpy(inline_copy, items, sizeof inline_copy);
        items = inline_copy;
    }
    a->count = 0;
    for (size_t i = 0; i < n; i++)
        json_release(items[i]);
    if (n > array_inline_slots)
        json_mem_free(items);
    json_release(array);
    return 0;
}

int json_array_extend(json_value *array, const json_value *other)
{
    if (!is_array(array) || !is_array(other))
        return -1;
    const json_array_record *o = reinterpret_cast<const json_array_record *>(other);
    json_value *const *from = array_items(o);
    // An element that is the array itself would make it contain itself.
    for (size_t i = 0; i < o->count; i++)
        if (from[i] == array)
            return -1;
    json_array_record *a = array_of(array);
    const size_t n = o->count;  // read before growing: other may be array
    json_value **items = reserve(a, n);
    if (!items)
        return -1;
    // When other is array, its elements have just moved to the new slots.
    if (other == array)
        from = items;
    for (size_t i = 0; i < n; i++)
        items[a->count + i] = json_retain(from[i]);
    a->count += n;
    return 0;
}

const char *json_string_text(const json_value *value)
{
    if (!value || value->type != JSON_STRING)
        return nullptr;
    return reinterpret_cast<const json_string_record *>(value)->text;
}

size_t json_string_length(const json_value *value)
{
    if (!value || value->type != JSON_STRING)
        return 0;
    return reinterpret_cast<const json_string_record *>(value)->length;
}

int64_t json_integer_get(const json_value *value)
{
    if (!value || value->type != JSON_INTEGER)
        return 0;
    return reinterpret_cast<const json_integer_record *>(value)->value;
}

double json_real_get(const json_value *value)
{
    if (!value || value->type != JSON_REAL)
        return 0.0;
    return reinterpret_cast<const json_real_record *>(value)->value;
}

size_t json_array_size(const json_value *value)
{
    if (!value || value->type != JSON_ARRAY)
        return 0;
    return reinterpret_cast<const json_array_record *>(value)->count;
}

json_value *json_array_at(const json_value *value, size_t index)
{
    if (!value || value->type != JSON_ARRAY)
        return nullptr;
    const json_array_record *a = reinterpret_cast<const json_array_record *>(value);
    return index < a->count ? array_items(a)[index] : nullptr;
}

double json_number_value(const json_value *value)
{
    if (!value)
        return 0.0;
    if (value->type == JSON_INTEGER)
        return static_cast<double>(reinterpret_cast<const json_integer_record *>(value)->value);
    if (value->type == JSON_REAL)
        return reinterpret_cast<const json_real_record *>(value)->value;
    return 0.0;
}

int json_integer_set(json_value *value, int64_t number)
{
    if (!value || value->type != JSON_INTEGER)
        return -1;
    reinterpret_cast<json_integer_record *>(value)->value = number;
    return 0;
}

int json_real_set(json_value *value, double number)
{
    if (!value || value->type != JSON_REAL || !std::isfinite(number))
        return -1;
    reinterpret_cast<json_real_record *>(value)->value = number;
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
    json_string_record *s = reinterpret_cast<json_string_record *>(value);
    if (length <= s->length) {
        memmove(s->text, text, length);
        s->text[length] = '\0';
        s->length = length;
        return 0;
    }
    char *copy = json_mem_strndup(text, length);
    if (!copy)
        return -1;
    if (s->text != string_inline_text(s))
        json_mem_free(s->text);
    s->text = copy;
    s->length = length;
    return 0;
}
