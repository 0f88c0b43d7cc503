// Counting replacements for json_alloc_hook / json_free_hook, shared by the
// unit tests: live block count, live and peak bytes, allocation totals, the
// size of the latest request, and a switch that makes the N-th allocation
// attempt fail (once, or that one and every later one) so that out-of-memory
// paths can be walked with N = 1, 2, ... until the operation succeeds.
//
// The hooks are process-wide: install them on the test's own thread, create
// every value that the counts are about inside the scope, and release them
// before it ends.  A block allocated before the scope and freed inside it
// would drive `live` below zero, which the tests then report.
#ifndef ORDERLY_TEST_COUNTING_HOOKS_H
#define ORDERLY_TEST_COUNTING_HOOKS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>

#include "orderly.h"

namespace counting_hooks {

struct counters {
    long long live = 0;       // blocks handed out and not yet freed
    size_t attempts = 0;      // calls of the allocation hook, failed ones included
    size_t allocations = 0;   // calls that returned a block
    size_t frees = 0;         // calls of the free hook
    size_t failures = 0;      // calls that were made to fail
    size_t last_size = 0;     // byte count of the latest attempt
    size_t fail_at = 0;       // attempt number (1-based) that fails; 0: none
    bool fail_after = false;  // also fail every attempt after fail_at
    // Bytes of the live blocks as the allocator counts them (its usable size,
    // at least what was asked for), and the most there were at once; a test
    // may set peak_bytes = live_bytes to measure from a point of its own.
    long long live_bytes = 0;
    long long peak_bytes = 0;
};

inline counters state;

inline void *alloc(size_t size)
{
    counters &s = state;
    s.attempts++;
    s.last_size = size;
    if (s.fail_at != 0 && (s.attempts == s.fail_at || (s.fail_after && s.attempts > s.fail_at))) {
        s.failures++;
        return nullptr;
    }
    void *block = std::malloc(size);
    if (block) {
        s.allocations++;
        s.live++;
        s.live_bytes += static_cast<long long>(malloc_usable_size(block));
        if (s.live_bytes > s.peak_bytes)
            s.peak_bytes = s.live_bytes;
    }
    return block;
}

inline void release_block(void *block)
{
    state.frees++;
    state.live--;
    state.live_bytes -= static_cast<long long>(malloc_usable_size(block));
    std::free(block);
}

// Installs the counting hooks with fresh counters; restores the previous hooks
// when it goes out of scope.
struct scope {
    json_alloc_fn saved_alloc;
    json_free_fn saved_free;

    scope() : saved_alloc(json_alloc_hook), saved_free(json_free_hook)
    {
        state = counters{};
        json_alloc_hook = alloc;
        json_free_hook = release_block;
    }
    ~scope()
    {
        json_alloc_hook = saved_alloc;
        json_free_hook = saved_free;
    }
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;
};

// Makes the n-th allocation attempt from now fail (n >= 1); with `and_after`
// every later attempt fails too.  fail_none() switches failures off.
inline void fail_nth_from_now(size_t n, bool and_after = false)
{
    state.fail_at = state.attempts + n;
    state.fail_after = and_after;
}

inline void fail_none()
{
    state.fail_at = 0;
    state.fail_after = false;
}

}  // namespace counting_hooks

#endif
