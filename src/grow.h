// The library's own growable arrays (walk stacks, frame stacks, undo logs)
// follow one rule: room for one more element doubles the block, starting
// from a first size or from storage the owner holds inline, never past what
// size_t counts in bytes; the old block is freed unless it is the owner's;
// when memory runs out nothing changes.
#ifndef ORDERLY_GROW_H
#define ORDERLY_GROW_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orderly.h"

namespace orderly::internal {

// Makes room for at least used + 1 elements in items (capacity of them,
// used in use; capacity 0 with no block at first).  local, when not null, is
// the owner's inline storage, which is copied out of and never freed.
// Elements are moved as bytes: T must be trivially copyable.
template <class T>
bool grow_one(T *&items, size_t &capacity, size_t used, size_t first, const T *local = nullptr)
{
    if (used < capacity)
        return true;
    const size_t n = capacity ? capacity * 2 : first;
    if (n < capacity || n > SIZE_MAX / sizeof(T))
        return false;
    T *grown = static_cast<T *>(json_mem_alloc(n * sizeof(T)));
    if (!grown)
        return false;
    if (used)
        std::memcpy(static_cast<void *>(grown), items, used * sizeof(T));
    if (items != local)
        json_mem_free(items);
    items = grown;
    capacity = n;
    return true;
}

// The same rule for room for at least `need` elements of `size` bytes each,
// for callers that keep their blocks untyped (the decoder's stacks and
// scratch): the block doubles, from its capacity or from `first`, until need
// fits.
inline bool grow_to(void *&block, size_t &capacity, size_t used, size_t need, size_t size,
                    size_t first, const void *local)
{
    if (need <= capacity)
        return true;
    size_t n = capacity ? capacity : first;
    while (n < need) {
        if (n > SIZE_MAX / 2)
            return false;
        n *= 2;
    }
    if (n > SIZE_MAX / size)
        return false;
    void *grown = json_mem_alloc(n * size);
    if (!grown)
        return false;
    if (used)
        std::memcpy(grown, block, used * size);
    if (block != local)
        json_mem_free(block);
    block = grown;
    capacity = n;
    return true;
}

// A stack of T in a block from the hooks, freed with the stack.
template <class T, size_t First = 32>
struct growable_stack {
    T *frames = nullptr;
    size_t size = 0;   // elements the block holds
    size_t depth = 0;  // elements in use

    growable_stack() = default;
    growable_stack(const growable_stack &) = delete;
    growable_stack &operator=(const growable_stack &) = delete;
    ~growable_stack() { json_mem_free(frames); }

    bool push(const T &f)
    {
        if (!grow_one(frames, size, depth, First))
            return false;
        frames[depth++] = f;
        return true;
    }
    T &top() { return frames[depth - 1]; }
};

}  // namespace orderly::internal

#endif
