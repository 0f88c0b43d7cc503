// Arrays: the editors and the accessors (the decoder's constructors are
// inline in value.h).  An array of up to array_inline_slots elements keeps
// them in its record; a longer one in one block of its own, grown
// geometrically (or, as the decoder made it, in a piece of exactly its
// count, which the first growth leaves).  A compact array (a decoded [],
// see value.h) has only a block, from its first element on.  Every editor
// allocates before it changes anything, so a failed edit leaves the array
// exactly as it was.
#include <cstring>

#include "value.h"

using namespace orderly::internal;

json_value *json_array_create(void) { return array_new(nullptr); }

static inline bool is_array(const json_value *value) { return value && value->type == JSON_ARRAY; }

static inline json_array_record *array_of(json_value *value) { return array_record(value); }

static void set_compact_items(json_array_record *a, json_value **items)
{
    const uintptr_t word = reinterpret_cast<uintptr_t>(items) | array_compact_tag;
    memcpy(&a->slots, &word, sizeof word);
}

static_assert(sizeof(size_t) <= sizeof(json_value *), "a compact block's capacity fits its slot");

static size_t compact_capacity(json_value **items)
{
    size_t capacity;
    memcpy(&capacity, items - 1, sizeof capacity);
    return capacity;
}

// reserve for a compact array: its block, grown geometrically from four
// slots (it has no room of its own), made before the old one goes.
static json_value **reserve_compact(json_array_record *a, size_t needed)
{
    json_value **old = array_compact_items(a);
    const size_t had = old ? compact_capacity(old) : 0;
    if (needed <= had)
        return old;
    size_t capacity = had ? had : 2 * array_inline_slots;
    while (capacity < needed)
        capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    if (capacity > SIZE_MAX / sizeof(json_value *) - 1)
        return nullptr;
    json_value **block =
        static_cast<json_value **>(json_mem_alloc((capacity + 1) * sizeof(json_value *)));
    if (!block)
        return nullptr;
    memcpy(block, &capacity, sizeof capacity);
    json_value **items = block + 1;
    if (a->count)
        memcpy(items, old, a->count * sizeof(json_value *));
    array_compact_free(old);
    set_compact_items(a, items);
    return items;
}

// The slots for `extra` (at least one) more elements: the record's own while
// the total fits there, else a block, grown geometrically.  A new block is
// allocated before the old one is touched, so on failure (null) nothing has
// changed.  The caller fills the slots and raises count to the total, which
// puts the array in the form whose slots were returned.
static json_value **reserve(json_array_record *a, size_t extra)
{
    if (extra > SIZE_MAX - a->count)
        return nullptr;
    const size_t needed = a->count + extra;
    if (array_is_compact(a))
        return reserve_compact(a, needed);
    if (needed <= array_inline_slots)
        return a->slots.inline_items;
    const bool in_block = a->count > array_inline_slots;
    const size_t had = in_block ? array_capacity(a->slots.block) : 0;
    if (in_block && needed <= had)
        return a->slots.block.items;
    size_t capacity = in_block ? had : 2 * array_inline_slots;
    while (capacity < needed)
        capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    if (capacity > SIZE_MAX / sizeof(json_value *))
        return nullptr;
    json_value **items =
        static_cast<json_value **>(json_mem_alloc(capacity * sizeof(json_value *)));
    if (!items)
        return nullptr;
    json_value **old = array_items(a);
    if (a->count)
        memcpy(items, old, a->count * sizeof(json_value *));
    if (in_block)
        array_free_slots(old, a->slots.block.capacity);
    a->slots.block.items = items;
    a->slots.block.capacity = capacity;
    return items;
}

// Back into the record once the count fits there again, so that the form
// keeps following from the count (a compact array has no room to go back
// to); called after count has dropped.
static void settle(json_array_record *a, json_value **block)
{
    if (a->count == array_inline_slots && !array_is_compact(a)) {
        const size_t capacity = a->slots.block.capacity;
        a->slots.inline_items[0] = block[0];
        a->slots.inline_items[1] = block[1];
        array_free_slots(block, capacity);
    }
}

namespace orderly::internal {

void array_compact_empty(json_value *array, tree_carver *carver)
{
    if (tree_record_shrink(carver, array, sizeof(json_array_record), array_compact_size))
        set_compact_items(array_of(array), nullptr);
}

json_value *array_take(json_value *array, size_t index, json_array_slot_block *kept)
{
    json_array_record *a = array_of(array);
    json_value **items = array_items(a);
    json_value *taken = items[index];
    memmove(items + index, items + index + 1, (a->count - index - 1) * sizeof(json_value *));
    a->count--;
    kept->items = nullptr;
    if (a->count == array_inline_slots && !array_is_compact(a)) {
        kept->items = items;
        kept->capacity = a->slots.block.capacity;
        a->slots.inline_items[0] = items[0];
        a->slots.inline_items[1] = items[1];
    }
    return taken;
}

void array_put_back(json_value *array, size_t index, json_value *value, json_array_slot_block *kept)
{
    json_array_record *a = array_of(array);
    const bool compact = array_is_compact(a);  // then with room since the take
    if (a->count == array_inline_slots && !compact) {
        json_value **block = kept->items;
        block[0] = a->slots.inline_items[0];
        block[1] = a->slots.inline_items[1];
        a->slots.block.items = block;
        a->slots.block.capacity = kept->capacity;
        kept->items = nullptr;
    }
    json_value **items = compact                           ? array_compact_items(a)
                         : a->count < array_inline_slots ? a->slots.inline_items
                                                         : a->slots.block.items;
    memmove(items + index + 1, items + index, (a->count - index) * sizeof(json_value *));
    items[index] = value;
    a->count++;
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
    // A compact array gives up its block as well.
    json_value *inline_copy[array_inline_slots];
    json_value **items = array_items(a);
    const bool compact = array_is_compact(a);
    const size_t capacity = !compact && n > array_inline_slots ? a->slots.block.capacity : 0;
    if (compact) {
        set_compact_items(a, nullptr);
    } else if (n <= array_inline_slots) {
        memcpy(inline_copy, items, sizeof inline_copy);
        items = inline_copy;
    }
    a->count = 0;
    for (size_t i = 0; i < n; i++)
        json_release(items[i]);
    if (compact)
        array_compact_free(items);
    else if (n > array_inline_slots)
        array_free_slots(items, capacity);
    json_release(array);
    return 0;
}

int json_array_extend(json_value *array, const json_value *other)
{
    if (!is_array(array) || !is_array(other))
        return -1;
    const json_array_record *o = array_record(other);
    json_value *const *from = array_items(o);
    // An element that is the array itself would make it contain itself.
    for (size_t i = 0; i < o->count; i++)
        if (from[i] == array)
            return -1;
    json_array_record *a = array_of(array);
    const size_t n = o->count;  // read before growing: other may be array
    if (n == 0)
        return 0;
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

size_t json_array_size(const json_value *value)
{
    if (!value || value->type != JSON_ARRAY)
        return 0;
    return array_record(value)->count;
}

json_value *json_array_at(const json_value *value, size_t index)
{
    if (!value || value->type != JSON_ARRAY)
        return nullptr;
    const json_array_record *a = array_record(value);
    return index < a->count ? array_items(a)[index] : nullptr;
}
