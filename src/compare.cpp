// Equality and deep copies of value trees.  Both walk with an explicit stack
// of frames (one per open container, through the hooks), so a tree of any
// depth is safe on a small C stack.  Equality remembers which containers it
// has already matched, so loops and shared subtrees cost each pair of
// containers one walk at most; a copy keeps the containers of its current
// path, so a tree that holds itself ends the copy instead of leading it on
// until memory runs out.
#include <cstring>

#include "compare.h"
#include "exact_number.h"
#include "grow.h"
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
    bool tracked = false;          // has an entry in the path set to delete
    list_link *b_entry = nullptr;  // equality: b's member in the place of a's entry
};

using walk_stack = growable_stack<walk_frame>;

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
        ensure_hash_seed();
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

// The containers equality has matched, as classes of a union-find keyed by
// address: x and y in one class means the walk has taken x = y as given and
// checked that pair's members, or will before it ends.  A difference found
// anywhere ends the whole comparison with 0, so every assumption still
// standing at the end held, and the classes are then proven equal (loops
// included: they are the largest relation in which matched pairs have
// matching members).  Each join merges two classes, so the walk matches at
// most as many pairs as the trees have containers, and a pair whose two
// sides are already in one class is not walked again.
struct match_memory {
    struct node {
        const json_value *value;
        size_t parent;  // index into nodes; itself at a class's root
        size_t rank;
    };
    node *nodes = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    size_t *slots = nullptr;  // open addressing: index + 1 into nodes, 0 for empty
    size_t slot_mask = 0;     // slot count - 1, a power of two less one

    ~match_memory()
    {
        json_mem_free(nodes);
        json_mem_free(slots);
    }

    static size_t hash(const json_value *v, size_t mask)
    {
        // Records are at least 8-byte aligned: drop the low bits, then
        // spread the rest (Fibonacci hashing).
        const uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v)) >> 3) *
                           UINT64_C(0x9E3779B97F4A7C15);
        return static_cast<size_t>(h >> 32) & mask;
    }

    // Keeps the slots at most half full and room for one more node.
    bool reserve()
    {
        if (!grow_one(nodes, capacity, count, 64))
            return false;
        if (slots && count < (slot_mask + 1) / 2)
            return true;
        const size_t n = slots ? (slot_mask + 1) * 2 : 128;
        if (n > SIZE_MAX / sizeof(size_t))
            return false;
        size_t *grown = static_cast<size_t *>(json_mem_alloc(n * sizeof(size_t)));
        if (!grown)
            return false;
        memset(grown, 0, n * sizeof(size_t));
        for (size_t i = 0; i < count; i++) {
            size_t k = hash(nodes[i].value, n - 1);
            while (grown[k])
                k = (k + 1) & (n - 1);
            grown[k] = i + 1;
        }
        json_mem_free(slots);
        slots = grown;
        slot_mask = n - 1;
        return true;
    }

    // The node of v, added as a class of its own when v is new; SIZE_MAX
    // when memory runs out.
    size_t node_of(const json_value *v)
    {
        if (!reserve())
            return SIZE_MAX;
        size_t k = hash(v, slot_mask);
        while (slots[k]) {
            if (nodes[slots[k] - 1].value == v)
                return slots[k] - 1;
            k = (k + 1) & slot_mask;
        }
        nodes[count] = {v, count, 0};
        slots[k] = ++count;
        return count - 1;
    }

    size_t root_of(size_t i)
    {
        while (nodes[i].parent != i) {
            nodes[i].parent = nodes[nodes[i].parent].parent;  // path halving
            i = nodes[i].parent;
        }
        return i;
    }

    // 1 when x and y are in one class already, 0 when their classes have
    // just been joined, -1 when memory runs out.
    int join(const json_value *x, const json_value *y)
    {
        const size_t i = node_of(x);
        const size_t j = i == SIZE_MAX ? SIZE_MAX : node_of(y);
        if (j == SIZE_MAX)
            return -1;
        size_t ri = root_of(i), rj = root_of(j);
        if (ri == rj)
            return 1;
        if (nodes[ri].rank < nodes[rj].rank) {
            const size_t t = ri;
            ri = rj;
            rj = t;
        }
        nodes[rj].parent = ri;
        if (nodes[ri].rank == nodes[rj].rank)
            nodes[ri].rank++;
        return 0;
    }
};

inline const json_array_record *as_array(const json_value *v) { return array_record(v); }

inline const hash_table *table_of(const json_value *v) { return &object_record(v)->table; }

// Scalars compared in full; containers by kind and size only (their members
// are the walk's business).
bool shallow_equal(const json_value *a, const json_value *b)
{
    if (!a || !b || a->type != b->type)
        return false;
    switch (a->type) {
    case JSON_OBJECT: return table_of(a)->count == table_of(b)->count;
    case JSON_ARRAY: return as_array(a)->count == as_array(b)->count;
    case JSON_STRING: {
        const size_t n = json_string_length(a);
        return n == json_string_length(b) &&
               memcmp(json_string_text(a), json_string_text(b), n) == 0;
    }
    case JSON_INTEGER: return json_integer_get(a) == json_integer_get(b);
    case JSON_REAL:
        // Reals are finite, so == is bit equality except that 0.0 == -0.0.
        return json_real_get(a) == json_real_get(b);
    case JSON_NUMBER:
        return number_texts_equal(json_number_text(a), json_number_length(a), json_number_text(b),
                                  json_number_length(b));
    default: return true;
    }
}

inline bool is_container(const json_value *v)
{
    return v->type == JSON_OBJECT || v->type == JSON_ARRAY;
}

// A fresh copy of a scalar (the singletons are shared); null on no memory.
// Records carved from carver when it is given (see tree_block.h).  The text
// was checked when the string was made.
json_value *copy_scalar(const json_value *v, tree_carver *carver = nullptr)
{
    switch (v->type) {
    case JSON_STRING:
        return string_new(json_string_text(v), json_string_length(v), carver,
                          string_is_checked(string_record(v)) ? utf8_bytes::checked
                                                              : utf8_bytes::unchecked);
    case JSON_INTEGER: return integer_new(json_integer_get(v), carver);
    case JSON_REAL: return real_new(json_real_get(v), carver);
    case JSON_NUMBER: return exact_number_new(json_number_text(v), json_number_length(v));
    default: return const_cast<json_value *>(v);
    }
}

}  // namespace

}  // namespace orderly::internal

namespace orderly::internal {
thread_local size_t equal_pairs_walked = 0;
thread_local size_t equal_pair_budget = 0;
}  // namespace orderly::internal

int json_equal(const json_value *a, const json_value *b)
{
    equal_pairs_walked = 0;
    if (a == b)
        return a != nullptr;
    if (!shallow_equal(a, b))
        return 0;
    if (!is_container(a))
        return 1;
    // Until the walk meets a container of a that is shared or is a itself,
    // it is walking a tree: every container of a it has met has a single
    // parent and was reached once, so nothing needs remembering and a tree
    // without sharing costs no memory beyond the stack.  From the first such
    // container on, every pair of containers is matched in memory before its
    // members are walked.
    bool remembering = false;
    match_memory memory;
    walk_stack stack;
    size_t pairs = 1;
    int result = 1;
    if (!stack.push({a, const_cast<json_value *>(b), 0, nullptr}))
        result = 0;
    while (result && stack.depth) {
        walk_frame &f = stack.frames[stack.depth - 1];
        const json_value *x, *y;
        const size_t size = f.a->type == JSON_ARRAY ? as_array(f.a)->count : table_of(f.a)->count;
        if (f.index == size) {
            stack.depth--;
            continue;
        }
        if (f.a->type == JSON_ARRAY) {
            x = array_items(as_array(f.a))[f.index];
            y = array_items(as_array(f.b))[f.index];
        } else {
            f.entry = f.index == 0 ? hash_table_first(table_of(f.a))
                                   : hash_table_next(table_of(f.a), f.entry);
            x = hash_table_entry_value(f.entry);
            // Equal objects mostly hold their keys in the same order (a copy,
            // the same text read twice): b's member in the same place is
            // tried first, so that b needs its index (see hash_table_index)
            // only when the orders differ.
            f.b_entry = f.index == 0 ? hash_table_first(table_of(f.b))
                                     : hash_table_next(table_of(f.b), f.b_entry);
            const char *key = hash_table_entry_key(f.entry);
            const size_t key_len = hash_table_entry_key_len(f.entry);
            if (hash_table_entry_key_len(f.b_entry) == key_len &&
                memcmp(hash_table_entry_key(f.b_entry), key, key_len) == 0)
                y = hash_table_entry_value(f.b_entry);
            else
                y = hash_table_get(table_of(f.b), key, key_len);
        }
        // A frame with nothing left goes before its last member's frame
        // comes, so a chain or a ring of one-member containers walks in one
        // frame.
        if (++f.index == size)
            stack.depth--;
        if (x == y)
            continue;
        if (!shallow_equal(x, y)) {
            result = 0;
            break;
        }
        if (!is_container(x))
            continue;
        if (!remembering && (x == a || x->refcount != 1)) {
            remembering = true;
            if (memory.join(a, b) < 0) {
                result = 0;
                break;
            }
        }
        if (remembering) {
            const int matched = memory.join(x, y);
            if (matched != 0) {
                if (matched < 0)
                    result = 0;
                continue;
            }
        }
        pairs++;
        if ((equal_pair_budget && pairs > equal_pair_budget) ||
            !stack.push({x, const_cast<json_value *>(y), 0, nullptr}))
            result = 0;
    }
    equal_pairs_walked = pairs;
    return result;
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
        json_value *copy = is_container(from) ? (from->type == JSON_OBJECT ? object_new(carver)
                                                                           : array_new(carver))
                                              : copy_scalar(from, carver);
        // The parent takes the copy (or releases it on failure) before it is
        // filled, so a failure anywhere leaves everything under root.
        json_value *parent = f.b;
        const int stored = !copy ? -1
                           : f.a->type == JSON_ARRAY
                               ? json_array_append_new(parent, copy)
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
