// What the fuzzers share: allocation hooks that can be told to fail, and a
// reader that turns the fuzzer's bytes into choices (zeros once they run out).
#ifndef ORDERLY_FUZZ_INPUT_H
#define ORDERLY_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hash_table.h"
#include "orderly.h"

using namespace orderly::internal;

// The allocation that fails when this reaches 0; -1: none.
inline long fail_countdown = -1;

inline void *fuzz_alloc(size_t size)
{
    if (fail_countdown >= 0 && fail_countdown-- == 0)
        return nullptr;
    return std::malloc(size);
}

inline void fuzz_free(void *block) { std::free(block); }

// Installs the failing hooks and a fixed hash seed: the same bucket layout on
// every run, so that a saved input reproduces what it found.
inline void fuzz_setup()
{
    json_alloc_hook = fuzz_alloc;
    json_free_hook = fuzz_free;
    hash_seed_init(0x9E3779B9u);
}

struct reader {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (n == 0)
            return 0;
        n--;
        return *p++;
    }
    std::string bytes(size_t count)
    {
        if (count > n)
            count = n;
        std::string s(reinterpret_cast<const char *>(p), count);
        p += count;
        n -= count;
        return s;
    }
    uint64_t u64()
    {
        uint64_t v = 0;
        std::string b = bytes(8);
        std::memcpy(&v, b.data(), b.size());
        return v;
    }
};

#endif
