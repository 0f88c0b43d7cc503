// The few operating-system services the library needs, all of them under
// hash_seed_init: random bytes for the seed, yielding the processor while
// another thread chooses it, and the clock and process id when the random
// source fails.  platform.cpp holds the Linux forms.
#ifndef ORDERLY_PLATFORM_H
#define ORDERLY_PLATFORM_H

#include <cstdint>

namespace orderly::internal {

// 0 and 4 bytes in out, or -1 when the source has none to give at once.
int platform_random_bytes(unsigned char out[4]);
void platform_yield(void);
uint64_t platform_time_seconds(void);
uint32_t platform_process_id(void);

}  // namespace orderly::internal

#endif
