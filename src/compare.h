// What json_equal tells the tests about its last walk.
#ifndef ORDERLY_COMPARE_H
#define ORDERLY_COMPARE_H

#include <cstddef>

namespace orderly::internal {

// The pairs of containers whose members the calling thread's latest
// json_equal walked (the two roots included), for tests that bound the
// walk's cost by counting rather than timing; 0 when it walked no container.
extern thread_local size_t equal_pairs_walked;

// Test-only: when not 0, a walk that would take more pairs than this gives
// up with 0, so that a test of a runaway walk fails instead of hanging.  The
// library never sets it.
extern thread_local size_t equal_pair_budget;

}  // namespace orderly::internal

#endif
