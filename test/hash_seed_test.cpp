// The process-wide hash seed, in an executable of its own: the seed can be
// chosen once per process, so the first check below must also be the first
// thing this process does with the library.  Choosing from the random source
// is checked in forked children, which start with the seed still unset.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "hash_table.h"
#include "in_child.h"
#include "orderly.h"

using namespace orderly::internal;

namespace {

bool seed_chosen_once(bool through_object)
{
    if (hash_seed.load() != 0 || hash_seed_init_count.load() != 0)
        return false;
    if (through_object) {
        json_value *o = json_object_create();
        if (!o)
            return false;
        json_release(o);
    } else {
        hash_seed_init(0);
    }
    uint32_t seed = hash_seed.load();
    if (seed == 0 || hash_seed_init_count.load() != 1) {
        std::fprintf(stderr, "seed %08x, count %u\n", seed, hash_seed_init_count.load());
        return false;
    }
    hash_seed_init(0);
    hash_seed_init(seed + 1);
    json_value *o = json_object_create();
    json_release(o);
    return hash_seed.load() == seed && hash_seed_init_count.load() == 1;
}

TEST(HashSeed, ChosenOnceAndThenFixed)
{
    ASSERT_EQ(hash_seed.load(), 0u) << "something in this process chose the seed before the test";
    ASSERT_EQ(hash_seed_init_count.load(), 0u);

    // Value 0 chooses a non-zero seed, directly or through the first object.
    EXPECT_TRUE(in_child([] { return seed_chosen_once(false); })) << "through hash_seed_init(0)";
    EXPECT_TRUE(in_child([] { return seed_chosen_once(true); })) << "through json_object_create";

    // A non-zero value as the first call is taken exactly.
    hash_seed_init(0x9e3779b9u);
    EXPECT_EQ(hash_seed.load(), 0x9e3779b9u);
    EXPECT_EQ(hash_seed_init_count.load(), 1u);

    // Later calls, with any argument, change neither the seed nor the counter.
    for (uint32_t v : {0u, 1u, 0x9e3779b9u, 0xffffffffu}) {
        hash_seed_init(v);
        EXPECT_EQ(hash_seed.load(), 0x9e3779b9u) << "after hash_seed_init(" << v << ")";
        EXPECT_EQ(hash_seed_init_count.load(), 1u) << "after hash_seed_init(" << v << ")";
    }
    json_value *o = json_object_create();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(json_object_set_new(o, "k", json_true_value()), 0);
    EXPECT_EQ(json_object_get(o, "k"), json_true_value());
    json_release(o);
    EXPECT_EQ(hash_seed.load(), 0x9e3779b9u);
    EXPECT_EQ(hash_seed_init_count.load(), 1u);
}

}  // namespace
