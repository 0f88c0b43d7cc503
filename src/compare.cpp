// Equality and deep copies of value trees.  Both walk with an explicit stack
// of frames (one per open container, through the hooks), so a tree of any
// depth is safe on a small C stack, and both keep the containers of the
// current path that could close a loop, so a tree that holds itself ends the
// walk instead of leading it on until memory runs out.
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
    bool tracked = false;  // has an entry in the path set to delete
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

// The containers on the walk's current path that could close a loop, keyed
// by their address bytes (copying) or by the addresses of the pair being
// compared (equality).  A loop repeats the root or a container held by more
// than one slot: one with a single reference has a single parent, so it
// comes round again only after that parent has.  Only those enter the set,
// and the root is compared by address, so a tree without shared containers
// allocates nothing for it.
struct path_set {
    hash_table table;

    path_set() { hash_table_init(&table); }
    ~path_set() { hash_table_close(&table); }  // the values are the null singleton

    static size_t key_of(const json_value *a, const json_value *b, char *key)
    {
        memcpy(key, &a, sizeof a);
        if (!b)
            return sizeof a;
        memcpy(key + sizeof a, &b, sizeof b);
        return 2 * sizeof a;
    }

    // Enters the key of (a, b): 1 when it is on the path already, 0 when it
    // has been entered, -1 when memory runs out.
    int enter(const json_value *a, const json_value *b)
    {
        // The seed must not change between a key's entry and its removal.
        if (hash_seed.load(std::memory_order_acquire) == 0)
            hash_seed_init(0);
        char key[2 * sizeof(void *)];
        const size_t n = key_of(a, b, key);
        if (hash_table_get(&table, key, n))
            return 1;
        return hash_table_set(&table, key, n, json_null_value()) == 0 ? 0 : -1;
    }

    void leave(const json_value *a, const json_value *b)
    {
        char key[2 * sizeof(void *)];
        hash_table_del(&table, key, key_of(a, b, key));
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
// Records carved from carver when it is given (see tree_block.h).  The text
// was checked when the string was made.
json_value *copy_scalar(const json_value *v, tree_carver *carver = nullptr)
{
    switch (v->type) {
    case JSON_STRING:
        return string_new(json_string_text(v), json_string_length(v), carver);
    case JSON_INTEGER:
        return integer_new(json_integer_get(v), carver);
    case JSON_REAL:
        return real_new(json_real_get(v), carver);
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
    // A pair met again on the path has shown no difference all the way
    // round the loop, nor can it further on: it counts as equal.
    path_set path;
    walk_stack stack;
    if (!stack.push({a, const_cast<json_value *>(b), 0, nullptr}))
        return 0;
    while (stack.depth) {
        walk_frame &f = stack.frames[stack.depth - 1];
        const json_value *x, *y;
        if (f.index == (f.a->type == JSON_ARRAY ? as_array(f.a)->count : table_of(f.a)->count)) {
            if (f.tracked)
                path.leave(f.a, f.b);
            stack.depth--;
            continue;
        }
        if (f.a->type == JSON_ARRAY) {
            x = array_items(as_array(f.a))[f.index];
            y = array_items(as_array(f.b))[f.index];
            f.index++;
        } else {
            f.entry = f.index++ == 0 ? hash_table_first(table_of(f.a))
                                     : hash_table_next(table_of(f.a), f.entry);
            x = hash_table_entry_value(f.entry);
            y = hash_table_get(table_of(f.b), hash_table_entry_key(f.entry),
                               hash_table_entry_key_len(f.entry));
        }
        if (x == y)
            continue;
        if (!shallow_equal(x, y))
            return 0;
        if (!is_container(x))
            continue;
        bool tracked = false;
        if (x == a && y == b)
            continue;
        if (x == a || x->refcount != 1) {
            const int seen = path.enter(x, y);
            if (seen < 0)
                return 0;
            if (seen > 0)
                continue;
            tracked = true;
        }
        if (!stack.push({x, const_cast<json_value *>(y), 0, nullptr, tracked}))
            return 0;
    }
    return 1;
}

// The copy's records are carved from shared blocks in the order of the
// walk, as the decoder's are; json_deep_copy lets go of the block after.
static json_value *deep_copy(const json_value *value, tree_carver *carver)
{
    json_value *root = value->type == JSON_OBJECT ? object_new(carver) : array_new(carver);
    if (!root)
        return nullptr;
    // A tree that holds itself has no finite copy: null, as for no memory.
    path_set path;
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
        if (f.index == (f.a->type == JSON_ARRAY ? as_array(f.a)->count : table_of(f.a)->count)) {
            if (f.tracked)
                path.leave(f.a, nullptr);
            stack.depth--;
            continue;
        }
        if (f.a->type == JSON_ARRAY) {
            from = array_items(as_array(f.a))[f.index++];
        } else {
            f.entry = f.index++ == 0 ? hash_table_first(table_of(f.a))
                                     : hash_table_next(table_of(f.a), f.entry);
            from = hash_table_entry_value(f.entry);
            key = hash_table_entry_key(f.entry);
            key_len = hash_table_entry_key_len(f.entry);
        }
        bool tracked = false;
        if (is_container(from) && (from == value || from->refcount != 1)) {
            if (from == value || path.enter(from, nullptr) != 0) {
                json_release(root);
                return nullptr;
            }
            tracked = true;
        }
        json_value *copy = is_container(from)
                               ? (from->type == JSON_OBJECT ? object_new(carver) : array_new(carver))
                               : copy_scalar(from, carver);
        // The parent takes the copy (or releases it on failure) before it is
        // filled, so a failure anywhere leaves everything under root.
        json_value *parent = f.b;
        const int stored = !copy                      ? -1
                           : f.a->type == JSON_ARRAY ? json_array_append_new(parent, copy)
                                                     : json_object_setn_new_nocheck(parent, key, key_len, copy);
        if (stored != 0 || (is_container(from) && !stack.push({from, copy, 0, nullptr, tracked}))) {
            json_release(root);
            return nullptr;
        }
    }
    return root;
}

json_value *json_deep_copy(const json_value *value)
{
    if (!value)
        return nullptr;
    if (!is_container(value))
        return copy_scalar(value);
    tree_carver carver;
    tree_carver_init(carver);
    json_value *root = deep_copy(value, &carver);
    tree_carver_close(carver);
    return root;
}
