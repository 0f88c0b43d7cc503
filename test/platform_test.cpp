// How hash_seed_init builds the seed from the platform layer, with that layer
// replaced by the fakes below: this file defines every function of the
// library's platform layer, so the linker takes these and never pulls the
// library's own (if the platform file ever gains another symbol that the
// library needs, this executable stops linking, loudly).  The seed is set
// once per process, so every case runs in a forked child.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "hash_table.h"
#include "platform.h"
#include "in_child.h"
#include "orderly.h"

using namespace orderly::internal;

namespace fake {
bool random_works = true;
unsigned char random_bytes[4] = {0, 0, 0, 0};
uint64_t time_seconds = 0;
uint32_t process_id = 0;
// When set, the random source holds its caller until this many callers of
// hash_seed_init have counted themselves, so that all of them are provably
// inside the election at once (with a deadline, should some never arrive).
uint32_t hold_until_count = 0;

std::atomic<unsigned> random_calls{0}, yield_calls{0}, time_calls{0}, pid_calls{0};
}  // namespace fake

// The library calls these through its own namespace; the fakes take their place.
namespace orderly::internal {

int platform_random_bytes(unsigned char out[4])
{
    fake::random_calls++;
    if (fake::hold_until_count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hash_seed_init_count.load() < fake::hold_until_count &&
               std::chrono::steady_clock::now() < deadline)
            sched_yield();
    }
    if (!fake::random_works)
        return -1;
    for (int i = 0; i < 4; i++)
        out[i] = fake::random_bytes[i];
    return 0;
}

void platform_yield(void)
{
    fake::yield_calls++;
    sched_yield();
}

uint64_t platform_time_seconds(void)
{
    fake::time_calls++;
    return fake::time_seconds;
}

uint32_t platform_process_id(void)
{
    fake::pid_calls++;
    return fake::process_id;
}

}  // namespace orderly::internal

namespace {

bool report(bool ok, const char *what)
{
    if (!ok)
        std::fprintf(stderr, "%s: seed %08x, count %u, random %u, time %u, pid %u, yields %u\n",
                     what, hash_seed.load(), hash_seed_init_count.load(), fake::random_calls.load(),
                     fake::time_calls.load(), fake::pid_calls.load(), fake::yield_calls.load());
    return ok;
}

struct source_case {
    const char *name;
    bool random_works;
    unsigned char bytes[4];
    uint64_t time;
    uint32_t pid;
    uint32_t expected;
    bool fallback;
};

TEST(HashSeedPlatform, SeedFromTheSources)
{
    static const source_case cases[] = {
        // The four random bytes are read as a big-endian number.
        {"random bytes", true, {0x12, 0x34, 0x56, 0x78}, 5, 6, 0x12345678u, false},
        {"random high byte", true, {0xFE, 0x00, 0x00, 0x01}, 5, 6, 0xFE000001u, false},
        {"random zero", true, {0, 0, 0, 0}, 5, 6, 1u, false},
        // Without them: the low 32 bits of the time XOR the process id.
        {"fallback",
         false,
         {0x12, 0x34, 0x56, 0x78},
         0x0000000700112233ull,
         0x00ABCDEFu,
         0x00112233u ^ 0x00ABCDEFu,
         true},
        {"fallback high time bits dropped", false, {}, 0xFFFFFFFF00000000ull, 0x42u, 0x42u, true},
        {"fallback zero", false, {}, 0x0000000100000777ull, 0x777u, 1u, true},
    };
    for (const source_case &c : cases) {
        EXPECT_TRUE(in_child([&c] {
            fake::random_works = c.random_works;
            for (int i = 0; i < 4; i++)
                fake::random_bytes[i] = c.bytes[i];
            fake::time_seconds = c.time;
            fake::process_id = c.pid;
            json_value *o = json_object_create();  // the first object chooses
            json_release(o);
            bool ok = o && hash_seed.load() == c.expected && hash_seed_init_count.load() == 1 &&
                      fake::random_calls == 1 && (fake::time_calls == 1) == c.fallback &&
                      (fake::pid_calls == 1) == c.fallback && fake::yield_calls == 0;
            return report(ok, c.name);
        })) << c.name;
    }
}

TEST(HashSeedPlatform, AGivenValueTouchesNoSource)
{
    EXPECT_TRUE(in_child([] {
        hash_seed_init(0xABCD0123u);
        hash_seed_init(0);
        json_value *o = json_object_create();
        json_release(o);
        bool ok = hash_seed.load() == 0xABCD0123u && hash_seed_init_count.load() == 1 &&
                  fake::random_calls == 0 && fake::time_calls == 0 && fake::pid_calls == 0;
        return report(ok, "given value");
    }));
}

TEST(HashSeedPlatform, OneChooserWhileEveryoneWaits)
{
    // The chooser is held inside the random source until all threads have
    // counted themselves in, so every other thread must wait (yielding) for
    // the seed and return only once it is set.
    constexpr uint32_t threads = 16;
    for (int round = 0; round < 5; round++) {
        EXPECT_TRUE(in_child([] {
            fake::random_bytes[0] = 0xC0;
            fake::random_bytes[1] = 0xFF;
            fake::random_bytes[2] = 0xEE;
            fake::random_bytes[3] = 0x11;
            fake::hold_until_count = threads;
            std::vector<uint32_t> seen(threads, 0);
            std::barrier start(threads);
            std::vector<std::thread> pool;
            for (uint32_t i = 0; i < threads; i++) {
                pool.emplace_back([&, i] {
                    start.arrive_and_wait();
                    hash_seed_init(0);
                    seen[i] = hash_seed.load();
                });
            }
            for (std::thread &t : pool)
                t.join();
            bool ok = hash_seed.load() == 0xC0FFEE11u && hash_seed_init_count.load() == threads &&
                      fake::random_calls == 1 && fake::yield_calls >= threads - 1;
            for (uint32_t s : seen)
                ok = ok && s == 0xC0FFEE11u;
            return report(ok, "election");
        })) << "round "
            << round;
    }
}

}  // namespace
