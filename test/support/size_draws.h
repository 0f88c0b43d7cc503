// Random draws as size_t, for tests that index and size with them and are
// compiled with -Wconversion as user code on 32-bit builds too.
#ifndef ORDERLY_TEST_SIZE_DRAWS_H
#define ORDERLY_TEST_SIZE_DRAWS_H

#include <cstddef>
#include <cstdint>
#include <random>

struct size_draws {
    std::mt19937_64 engine;
    explicit size_draws(uint64_t seed) : engine(seed) {}
    size_t operator()() { return static_cast<size_t>(engine()); }
};

#endif
