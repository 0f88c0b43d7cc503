// The records behind json_value, shared by the library's own files.
#ifndef ORDERLY_VALUE_H
#define ORDERLY_VALUE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hash_table.h"
#include "orderly.h"
#include "tree_block.h"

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
    size_t capacity;  // slots allocated in items, with array_piece_flag for a tree_piece
};

// Marks slots that the decoder made with tree_piece (exactly count of them),
// which go back through tree_piece_free; capacity's top bit is never needed,
// since capacity pointers must fit in memory.
constexpr size_t array_piece_flag = ~(SIZE_MAX >> 1);

inline size_t array_capacity(const json_array_slot_block &block)
{
    return block.capacity & ~array_piece_flag;
}

// Frees a slot block taken off an array, whichever way it was made.
inline void array_free_slots(json_value **items, size_t capacity)
{
    if (capacity & array_piece_flag)
        tree_piece_free(items);
    else
        json_mem_free(items);
}

struct json_array_record {
    json_value header;
    size_t count;
    union {
        json_value *inline_items[array_inline_slots];
        json_array_slot_block block;
    } slots;
};

// The compact form, for the many arrays a tree reads as [] (decoded only):
// the record ends after the first word of slots, which holds the pointer to
// the elements (null while there are none) with array_compact_tag added; a
// value pointer or a block's never has that bit.  The elements live in a
// block from the hooks, the capacity in the word before the first slot;
// such an array keeps this form for good, whatever its count.
constexpr size_t array_compact_size = offsetof(json_array_record, slots) + sizeof(json_value *);
constexpr uintptr_t array_compact_tag = 1;

inline uintptr_t array_slot_word(const json_array_record *a)
{
    uintptr_t word;
    std::memcpy(&word, &a->slots, sizeof word);
    return word;
}

inline bool array_is_compact(const json_array_record *a)
{
    return (array_slot_word(a) & array_compact_tag) != 0;
}

inline json_value **array_compact_items(const json_array_record *a)
{
    return reinterpret_cast<json_value **>(array_slot_word(a) & ~array_compact_tag);
}

inline json_value **array_items(json_array_record *a)
{
    if (array_is_compact(a))
        return array_compact_items(a);
    return a->count <= array_inline_slots ? a->slots.inline_items : a->slots.block.items;
}

inline json_value *const *array_items(const json_array_record *a)
{
    if (array_is_compact(a))
        return array_compact_items(a);
    return a->count <= array_inline_slots ? a->slots.inline_items : a->slots.block.items;
}

// Frees a compact array's elements block (null: none).
inline void array_compact_free(json_value **items)
{
    if (items)
        json_mem_free(items - 1);
}

// For the decoder, at an array that closed empty just after it was carved:
// gives the record's tail back to carver and makes the array compact; an
// array that was not the last thing carved (or not carved at all) stays as
// it is.
void array_compact_empty(json_value *array, tree_carver *carver);

// Gives an empty array its n elements (references taken over), in the record
// when they fit there, else in a piece of exactly n slots from carver (see
// tree_piece).  0, or -1 with nothing changed when memory runs out.  For
// builders that know the count, such as the decoder closing an array; inline,
// since it runs once per array the decoder closes.
inline int array_adopt_items(json_value *array, json_value *const *values, size_t n,
                             tree_carver *carver)
{
    json_array_record *a = reinterpret_cast<json_array_record *>(array);
    if (n <= array_inline_slots) {
        // Stored one by one: a copy of a length only known here is a call
        // to memcpy, which costs more than the pair it copies.
        static_assert(array_inline_slots == 2, "the record's slots are stored one by one");
        if (n > 0)
            a->slots.inline_items[0] = values[0];
        if (n > 1)
            a->slots.inline_items[1] = values[1];
        a->count = n;
        return 0;
    }
    if (n > SIZE_MAX / sizeof(json_value *))
        return -1;
    json_value **items = static_cast<json_value **>(tree_piece(carver, n * sizeof(json_value *)));
    if (!items)
        return -1;
    a->slots.block.items = items;
    a->slots.block.capacity = n | array_piece_flag;
    std::memcpy(items, values, n * sizeof(json_value *));
    a->count = n;
    return 0;
}

// For edits that must be undone without memory (json_patch).  array_take
// removes the element at index (below the count) and hands its reference to
// the caller; when the array goes back into its record, the block it leaves
// is handed over in *kept instead of being freed (else kept->items is null).
// array_put_back inserts value at index (up to the count), taking over its
// reference, without allocating: the array must either have room in its
// current form or be full in its record with `kept` a block of room from an
// array_take, which it then takes over (kept->items is set to null).
json_value *array_take(json_value *array, size_t index, json_array_slot_block *kept);
void array_put_back(json_value *array, size_t index, json_value *value,
                    json_array_slot_block *kept);

// The text (length bytes and a NUL) lies just past the record, in the same
// block, unless a longer replacement moved it to a block of its own; then
// length carries string_moved and the first bytes past the record hold the
// pointer to it.  A record always keeps room for that pointer past itself
// (string_room), which carving's rounding to 8 gives any text for free.
struct json_string_record {
    json_value header;
    size_t length;  // with string_moved when the text has moved, string_checked
};

// Texts of a quarter of the address space and more are refused, so the top
// two bits of length are free.  string_checked says that the text was
// checked as UTF-8 when it was stored, so that the encoder need not check it
// again; only a call that checked the very bytes it stores sets it.
constexpr size_t string_moved = ~(SIZE_MAX >> 1);
constexpr size_t string_checked = string_moved >> 1;
constexpr size_t string_marks = string_moved | string_checked;
constexpr size_t string_longest = (SIZE_MAX >> 2) - sizeof(json_string_record) - sizeof(char *);

// Whether string_new's bytes are known to be UTF-8.
enum class utf8_bytes : bool { unchecked = false, checked = true };

inline bool string_is_checked(const json_string_record *s) { return (s->length & string_checked) != 0; }

// The bytes a record keeps past itself for a text of length bytes.
constexpr size_t string_room(size_t length)
{
    return length + 1 > sizeof(char *) ? length + 1 : sizeof(char *);
}

inline char *string_inline_text(const json_string_record *s)
{
    return const_cast<char *>(reinterpret_cast<const char *>(s + 1));
}

inline size_t string_length(const json_string_record *s) { return s->length & ~string_marks; }

inline char *string_text(const json_string_record *s)
{
    char *inline_text = string_inline_text(s);
    if (!(s->length & string_moved))
        return inline_text;
    char *moved;
    std::memcpy(&moved, inline_text, sizeof moved);
    return moved;
}

// The builders' constructors: as the public ones, with the record carved
// from carver's block (see tree_record), or from the hooks when carver is
// null.  string_new does not check the bytes as UTF-8: its caller says
// whether it has (the string is then marked string_checked).  real_new does
// not check that the double is finite.  Null when memory runs out.  All but
// object_new are inline (integer_new, real_new and array_new below the
// records): the decoder makes one per string, number and array, and a call
// each cost more than carving the record from the current block does.  A
// string is one record for its header and its bytes, so it costs one
// allocation (or one carving), and its text is next to the header the
// encoder has just read.
inline json_value *string_new(const char *bytes, size_t length, tree_carver *carver = nullptr,
                              utf8_bytes known = utf8_bytes::unchecked)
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
        std::memcpy(text, bytes, length);
    text[length] = '\0';
    s->length = known == utf8_bytes::checked ? length | string_checked : length;
    return &s->header;
}

json_value *object_new(tree_carver *carver);

struct json_integer_record {
    json_value header;
    int64_t value;
};

struct json_real_record {
    json_value header;
    double value;
};

inline json_value *integer_new(int64_t value, tree_carver *carver)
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

inline json_value *real_new(double value, tree_carver *carver)
{
    json_real_record *r = reinterpret_cast<json_real_record *>(tree_record(carver, sizeof *r));
    if (!r)
        return nullptr;
    r->header.type = JSON_REAL;
    r->header.refcount = 1;
    r->value = value;
    return &r->header;
}

inline json_value *array_new(tree_carver *carver)
{
    json_array_record *a =
        reinterpret_cast<json_array_record *>(tree_record(carver, sizeof(json_array_record)));
    if (!a)
        return nullptr;
    a->header.type = JSON_ARRAY;
    a->header.refcount = 1;
    a->count = 0;
    a->slots.inline_items[0] = a->slots.inline_items[1] = nullptr;
    return &a->header;
}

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

// The record behind a value whose type the caller has checked.  Every record
// starts with its json_value header, so the header's address is the record's.
inline json_object_record *object_record(json_value *v)
{
    return reinterpret_cast<json_object_record *>(v);
}
inline const json_object_record *object_record(const json_value *v)
{
    return reinterpret_cast<const json_object_record *>(v);
}
inline json_array_record *array_record(json_value *v)
{
    return reinterpret_cast<json_array_record *>(v);
}
inline const json_array_record *array_record(const json_value *v)
{
    return reinterpret_cast<const json_array_record *>(v);
}
inline json_string_record *string_record(json_value *v)
{
    return reinterpret_cast<json_string_record *>(v);
}
inline const json_string_record *string_record(const json_value *v)
{
    return reinterpret_cast<const json_string_record *>(v);
}
inline json_integer_record *integer_record(json_value *v)
{
    return reinterpret_cast<json_integer_record *>(v);
}
inline const json_integer_record *integer_record(const json_value *v)
{
    return reinterpret_cast<const json_integer_record *>(v);
}
inline json_real_record *real_record(json_value *v)
{
    return reinterpret_cast<json_real_record *>(v);
}
inline const json_real_record *real_record(const json_value *v)
{
    return reinterpret_cast<const json_real_record *>(v);
}
inline json_number_record *number_record(json_value *v)
{
    return reinterpret_cast<json_number_record *>(v);
}
inline const json_number_record *number_record(const json_value *v)
{
    return reinterpret_cast<const json_number_record *>(v);
}

}  // namespace orderly::internal

#endif
