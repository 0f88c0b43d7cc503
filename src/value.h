// The records behind json_value, shared by the library's own files.
#ifndef ORDERLY_VALUE_H
#define ORDERLY_VALUE_H

#include <cstddef>
#include <cstdint>

#include "hash_table.h"
#include "orderly.h"

namespace orderly::internal {

struct json_object_record {
    json_value header;
    hash_table table;
};

// Most arrays of a tree are short (a coordinate pair, an empty list), so up
// to two elements live in the record itself and only a longer array has a
// block of slots.  Which form is in use follows from count alone: the block
// exists exactly while count is above array_inline_slots.
constexpr size_t array_inline_slots = 2;

struct json_array_slot_block {
    json_value **items;
    size_t capacity;  // slots allocated in items
};

struct json_array_record {
    json_value header;
    size_t count;
    union {
        json_value *inline_items[array_inline_slots];
        json_array_slot_block block;
    } slots;
};

inline json_value **array_items(json_array_record *a)
{
    return a->count <= array_inline_slots ? a->slots.inline_items : a->slots.block.items;
}

inline json_value *const *array_items(const json_array_record *a)
{
    return a->count <= array_inline_slots ? a->slots.inline_items : a->slots.block.items;
}

// Gives an empty array its n elements (references taken over), in the record
// when they fit there, else in a block of exactly n slots.  0, or -1 with
// nothing changed when memory runs out.  For builders that know the count,
// such as the decoder closing an array.
int array_adopt_items(json_value *array, json_value *const *values, size_t n);

// text points just past the record, into the same block, unless a longer
// replacement moved the bytes to a block of their own.
struct json_string_record {
    json_value header;
    char *text;  // length bytes and a NUL
    size_t length;
};

inline char *string_inline_text(const json_string_record *s)
{
    return const_cast<char *>(reinterpret_cast<const char *>(s + 1));
}

// A string value holding a copy of the bytes, which are not checked as
// UTF-8; null when memory runs out.
json_value *string_new(const char *bytes, size_t length);

struct json_integer_record {
    json_value header;
    int64_t value;
};

struct json_real_record {
    json_value header;
    double value;
};

// An exact number: its text (length bytes, a valid JSON number, and a NUL)
// just past the record, in the same block.
struct json_number_record {
    json_value header;
    size_t length;
};

inline char *number_record_text(const json_number_record *n)
{
    return const_cast<char *>(reinterpret_cast<const char *>(n + 1));
}

// Frees an object whose last reference is gone (closes its table).
void json_object_destroy(json_object_record *object);

}  // namespace orderly::internal

#endif
