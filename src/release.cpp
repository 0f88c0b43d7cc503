// Releasing: json_destroy's walk over a dead tree, and the leaves' frees.
// Invariant: the walk never recurses; a container it cannot take on its own
// stack, or one that dies inside the walk (a hook that releases), waits on
// the thread's list of dead containers, which the outermost call drains, so
// every dead value is freed exactly once whatever the depth.
#include <cstdint>

#include "release.h"
#include "value.h"

using namespace orderly::internal;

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

// Out of line: a walk moves to another block once in many drops, and
// inlined into every drop site these lengthen the loops over objects'
// members by more than the call costs.
[[gnu::noinline]] void tally_switch(drop_tally &tally, tree_block *block)
{
    if (tally.block)
        tree_block_give(tally.block, tally.drops);
    tally.block = block;
    tally.drops = 1;
}

[[gnu::noinline]] void tally_give(drop_tally &tally)
{
    if (tally.block)
        tree_block_give(tally.block, tally.drops);
    tally.block = nullptr;
    tally.drops = 0;
}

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

// The usual element of a long array, a coordinate pair, dies with its
// elements in one step: when value is an array with its last reference
// going, its elements in its record, and each of them an integer or a real
// with its last reference going too, carved in the array's own block, the
// array and its elements are counted as that block's drops at once and true
// is returned.  Anything else (a kept element, one moved in from another
// tree or made on its own, a container, a string) returns false with
// nothing done, for the general walk.  Only the array's elements' headers
// are read, which the general walk would read anyway.
static inline bool drop_scalar_pair(drop_tally &tally, json_value *value)
{
    if (!value || value->refcount != 1 || value->type != JSON_ARRAY)
        return false;
    json_array_record *array = array_record(value);
    const size_t count = array->count;
    const uint32_t word = record_block_word(value);
    if (count > array_inline_slots || array_is_compact(array) || word == 0)
        return false;
    char *block = reinterpret_cast<char *>(value) - word;
    for (size_t i = 0; i < count; i++) {
        json_value *item = array->slots.inline_items[i];
        if (item->refcount != 1 || (item->type != JSON_REAL && item->type != JSON_INTEGER) ||
            reinterpret_cast<char *>(item) - record_block_word(item) != block)
            return false;
    }
    tally_drop_many(tally, reinterpret_cast<tree_block *>(block), static_cast<uint32_t>(count + 1));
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

// hash_table_close a step at a time, for the walk that must not recurse:
// takes the entries from `from` (a handle, or the first when null) on out
// of the table, until a child that was a container dies with its entry.
// Returns that container with *resume set to where to go on; when the table
// is done (its buckets and entry block freed too), null.  The children's
// drops are counted in tally.  Inline: the walk calls it about twice per
// object, and a call costs more than a small object's members.
static inline json_value *close_table_from(drop_tally &tally, hash_table *table, list_link *from,
                                           list_link **resume)
{
    list_link *sentinel = &table->insertion_list;
    list_link *link = from ? from : sentinel->next;
    if (table->order == table_unindexed) {
        // Never indexed, so never added to (an insertion indexes first):
        // every entry lies in the entry block and none is freed on its own.
        while (link != sentinel) {
            json_value *child = hash_entry_of_handle(link)->value;
            link = link->next;
            if (json_value *dead = drop_child(tally, child)) {
                *resume = link;
                return dead;
            }
        }
    } else {
        const entry_range range = hash_table_entry_range(table);
        while (link != sentinel) {
            json_value *child = hash_table_take_entry(link, range, &link);
            if (json_value *dead = drop_child(tally, child)) {
                *resume = link;
                return dead;
            }
        }
    }
    if (table->buckets)
        json_mem_free(table->buckets);
    tally_piece_free(tally, table->entry_block);
    return nullptr;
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
                json_value *item = items[i++];
                if (drop_scalar_pair(tally, item))
                    continue;
                if (json_value *d = drop_child(tally, item)) {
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
            dead = close_table_from(tally, &object->table, f.entry, &f.entry);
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

