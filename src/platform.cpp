// The few operating-system services the library needs: random bytes for the
// hash seed, yielding the processor, the clock and the process id.
#include <sched.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

namespace orderly::internal {

int platform_random_bytes(unsigned char out[4])
{
    // Never block: a seed from the clock is better than stalling at startup.
    ssize_t got = getrandom(out, 4, GRND_NONBLOCK);
    return got == 4 ? 0 : -1;
}

void platform_yield(void) { sched_yield(); }

uint64_t platform_time_seconds(void) { return static_cast<uint64_t>(time(nullptr)); }

uint32_t platform_process_id(void) { return static_cast<uint32_t>(getpid()); }

}  // namespace orderly::internal
