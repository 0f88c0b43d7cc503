// A property across the library, not of one source file.
// Many threads creating their first objects at once elect a single chooser
// of the hash seed.  Each round runs in a forked child, so that every round
// starts with the seed unset; this executable itself never sets it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "hash_table.h"
#include "orderly.h"

using namespace orderly::internal;

namespace {

constexpr int threads = 16;

struct observation {
    bool found_zero = false;  // the seed read zero just before the call
    uint32_t seen = 0;        // the seed read right after the call returned
    bool ok = false;          // the call did its work
};

// One round: every thread passes the barrier, then makes its first call.
// With `direct`, thread i calls hash_seed_init(i + 1) instead of creating an
// object, so the winner's value is recognisable.  Returns an exit status.
int round(bool direct)
{
    if (hash_seed.load() != 0 || hash_seed_init_count.load() != 0) {
        std::fprintf(stderr, "seed already set in the child\n");
        return 2;
    }
    std::vector<observation> seen(threads);
    std::barrier start(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; i++) {
        pool.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[size_t(i)].found_zero = hash_seed.load() == 0;
            if (direct) {
                hash_seed_init(uint32_t(i) + 1);
                seen[size_t(i)].ok = true;
            } else {
                json_value *o = json_object_create();
                seen[size_t(i)].ok = o && json_object_set_new(o, "k", json_null_value()) == 0 &&
                                     json_object_get(o, "k") == json_null_value();
                json_release(o);
            }
            seen[size_t(i)].seen = hash_seed.load();
        });
    }
    for (std::thread &t : pool)
        t.join();

    uint32_t seed = hash_seed.load();
    uint32_t count = hash_seed_init_count.load();
    unsigned zero_finders = 0;
    for (const observation &o : seen) {
        zero_finders += o.found_zero;
        if (!o.ok || o.seen != seed) {
            std::fprintf(stderr, "a thread saw seed %08x, final %08x (ok %d)\n", o.seen, seed,
                         o.ok);
            return 1;
        }
    }
    if (seed == 0 || count < 1 || count > zero_finders) {
        std::fprintf(stderr, "seed %08x, count %u, threads that found zero %u\n", seed, count,
                     zero_finders);
        return 1;
    }
    if (direct && (seed < 1 || seed > unsigned(threads))) {
        std::fprintf(stderr, "seed %08x is no thread's value\n", seed);
        return 1;
    }
    return 0;
}

void run_rounds(bool direct, int rounds)
{
    for (int r = 0; r < rounds; r++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(round(direct));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (direct ? "hash_seed_init" : "json_object_create") << " round " << r
            << " failed, status " << status;
    }
}

TEST(HashSeedThreads, FirstObjectsCreatedAtOnceAgreeOnOneSeed) { run_rounds(false, 100); }

TEST(HashSeedThreads, ConcurrentValuesElectOneOfThem) { run_rounds(true, 100); }

}  // namespace
