// Equality and deep copies of value trees.  Both walk with an explicit stack
// of frames (one per open container, through the hooks), so a tree of any
// depth is safe on a small C stack.
#include <cstring>

#include "value.h"

using namespace orderly::internal;

namespace orderly::internal {

namespace {

// One container being walked: the next array index or the next member.
struct walk_frame {
    const json_value *a;
    json_value *b;  // equality: the other tree's container; copying: the copy
    size_t index;
    list_link *entry;
};

struct walk_stack {
    walk_frame *frames = nullptr;
    size_t size = 0;
    size_t depth = 0;

    ~walk_stack() { json_mem_free(frames); }

    bool push(const walk_frame &f)
    {
        if (depth == size) {
            size_t n = size ? size * 2 : 32;
            if (n > SIZE_MAX / sizeof(walk_frame))
                return false;
            walk_frame *grown = static_cast<walk_frame *>(json_mem_alloc(n * sizeof(walk_frame)));
            if (!grown)
                return false;
            if (depth)
                memcpy(grown, frames, depth * sizeof(walk_frame));
            json_mem_free(frames);
            frames = grown;
            size = n;
        }
        frames[depth++] = f;
        return true;
    }
};

inline const json_array_record *as_array(const json_value *v)
{
    return reinterpret_cast<const json_array_record *>(v);
}

inline const hash_table *table_of(const json_value *v)
{
    return &reinterpret_cast<const json_object_record *>(v)->table;
}

// Scalars compared in full; containers by kind and size only (their members
// are the walk's business).
bool shallow_equal(const json_value *a, const json_value *b)
{
    if (!a || !b || a->type != b->type)
        return false;
    switch (a->type) {
    case JSON_OBJECT:
        return table_of(a)->count == table_of(b)->count;
    case JSON_ARRAY:
        return as_array(a)->count == as_array(b)->count;
    case JSON_STRING: {
        const size_t n = json_string_length(a);
        return n == json_string_length(b) && memcmp(json_string_text(a), json_string_text(b), n) == 0;
    }
    case JSON_INTEGER:
        return json_integer_get(a) == json_integer_get(b);
    case JSON_REAL:
        // Reals are finite, so == is bit equality except that 0.0 == -0.0.
        return json_real_get(a) == json_real_get(b);
    default:
        return true;
    }
}

inline bool is_container(const json_value *v) { return v->type == JSON_OBJECT || v->type == JSON_ARRAY; }

// A fresh copy of a scalar (the singletons are shared); null on no memory.
json_value *copy_scalar(const json_value *v)
{
    switch (v->type) {
    case JSON_STRING:
        return json_stringn_create(json_string_text(v), json_string_length(v));
    case JSON_INTEGER:
        return json_integer_create(json_integer_get(v));
    case JSON_REAL:
        return json_real_create(json_real_get(v));
    default:
        return const_cast<json_value *>(v);
    }
}

}  // namespace

}  // namespace orderly::internal

int json_equal(const json_value *a, const json_value *b)
{
    if (a == b)
        return a != nullptr;
    if (!shallow_equal(a, b))
        return 0;
    if (!is_container(a))
        return 1;
    walk_stack stack;
    if (!stack.push({a, const_cast<json_value *>(b), 0, nullptr}))
        return 0;
    while (stack.depth) {
        walk_frame &f = stack.frames[stack.depth - 1];
        const json_value *x, *y;
        if (f.a->type == JSON_ARRAY) {
            if (f.index == as_array(f.a)->count) {
                stack.depth--;
                continue;
            }
            x = array_items(as_array(f.a))[f.index];
            y = array_items(as_array(f.b))[f.index];
            f.index++;
        } else {
            f.entry = f.index++ == 0 ? hash_table_first(table_of(f.a))
                                     : hash_table_next(table_of(f.a), f.entry);
            if (!f.entry) {
                stack.depth--;
                continue;
            }
            x = hash_table_entry_value(f.entry);
            y = hash_table_get(table_of(f.b), hash_table_entry_key(f.entry),
                               hash_table_entry_key_len(f.entry));
        }
        if (x == y)
            continue;
        if (!shallow_equal(x, y))
            return 0;
        if (is_container(x) && !stack.push({x, const_cast<json_value *>(y), 0, nullptr}))
            return 0;
    }
    return 1;
}

json_value *json_deep_copy(const json_value *value)
{
    if (!value)
        return nullptr;
    if (!is_container(value))
        return copy_scalar(value);
    json_value *root = value->type == JSON_OBJECT ? json_object_create() : json_array_create();
    if (!root)
        return nullptr;
    walk_stack stack;
    if (!stack.push({value, root, 0, nullptr})) {
        json_release(root);
        return nullptr;
    }
    while (stack.depth) {
        walk_frame &f = stack.frames[stack.depth - 1];
        const json_value *from;
        const char *key = nullptr;
        size_t key_len = 0;
        if (f.a->type == JSON_ARRAY) {
            if (f.index == as_array(f.a)->count) {
                stack.depth--;
                continue;
            }
            from = array_items(as_array(f.a))[f.index++];
        } else {
            f.entry = f.index++ == 0 ? hash_table_first(table_of(f.a))
                                     : hash_table_next(table_of(f.a), f.entry);
            if (!f.entry) {
                stack.depth--;
                continue;
            }
            from = hash_table_entry_value(f.entry);
            key = hash_table_entry_key(f.entry);
            key_len = hash_table_entry_key_len(f.entry);
        }
        json_value *copy = is_container(from)
                               ? (from->type == JSON_OBJECT ? json_object_create() : json_array_create())
                               : copy_scalar(from);
        // The parent takes the copy (or releases it on failure) before it is
        // filled, so a failure anywhere leaves everything under root.
        json_value *parent = f.b;
        const int stored = !copy                      ? -1
                           : f.a->type == JSON_ARRAY ? json_array_append_new(parent, copy)
                                                     : json_object_setn_new_nocheck(parent, key, key_len, copy);
        if (stored != 0 || (is_container(from) && !stack.push({from, copy, 0, nullptr}))) {
            json_release(root);
            return nullptr;
        }
    }
    return root;
}
