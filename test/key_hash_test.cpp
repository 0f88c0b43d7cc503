// key_hash against the published hashlittle vectors, against a second,
// deliberately plain implementation across the block boundaries, and for
// independence from the key's address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "hash_table.h"

using namespace orderly::internal;

namespace {

uint32_t rotl(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

// The straightforward shape of lookup3: zero-pad the key to whole 12-byte
// blocks, mix every block but the last, add the last block and finish.  The
// mixing and final steps are written as role rotations over (a, b, c) driven
// by their rotation tables rather than as unrolled statements.
uint32_t reference_hash(const unsigned char *key, size_t length, uint32_t seed)
{
    uint32_t v[3];  // a, b, c
    v[0] = v[1] = v[2] = 0xdeadbeefu + static_cast<uint32_t>(length) + seed;
    if (length == 0)
        return v[2];

    size_t blocks = (length + 11) / 12;
    std::vector<unsigned char> padded(blocks * 12, 0);
    std::memcpy(padded.data(), key, length);
    auto word = [&](size_t block, int w) {
        const unsigned char *p = &padded[block * 12 + static_cast<size_t>(w) * 4];
        return uint32_t{p[0]} + uint32_t{p[1]} * 0x100u + uint32_t{p[2]} * 0x10000u +
               uint32_t{p[3]} * 0x1000000u;
    };

    // mix: x -= y; x ^= rot(y, r); y += z, with (x, y, z) starting at
    // (a, c, b) and rotating to (z, x, y) after each of the six steps.
    static const unsigned mix_rot[6] = {4, 6, 8, 16, 19, 4};
    for (size_t block = 0; block + 1 < blocks; block++) {
        for (int w = 0; w < 3; w++)
            v[w] += word(block, w);
        int x = 0, y = 2, z = 1;
        for (unsigned r : mix_rot) {
            v[x] -= v[y];
            v[x] ^= rotl(v[y], r);
            v[y] += v[z];
            int nx = z, ny = x, nz = y;
            x = nx;
            y = ny;
            z = nz;
        }
    }
    for (int w = 0; w < 3; w++)
        v[w] += word(blocks - 1, w);

    // final: x ^= y; x -= rot(y, r), with (x, y) going (c, b), (a, c), (b, a), ...
    static const unsigned final_rot[7] = {14, 11, 25, 16, 4, 14, 24};
    int x = 2, y = 1;
    for (unsigned r : final_rot) {
        v[x] ^= v[y];
        v[x] -= rotl(v[y], r);
        int nx = (x + 1) % 3;
        y = x;
        x = nx;
    }
    return v[2];
}

const unsigned char *bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

TEST(KeyHash, PublishedVectors)
{
    static const char four_score[] = "Four score and seven years ago";
    static_assert(sizeof four_score - 1 == 30);
    struct row {
        const char *key;
        size_t length;
        uint32_t seed;
        uint32_t expected;
    };
    static const row rows[] = {
        {"", 0, 0, 0xdeadbeefu},
        {"", 0, 0xdeadbeefu, 0xbd5b7ddeu},
        {four_score, 30, 0, 0x17770551u},
        {four_score, 30, 1, 0xcd628161u},
    };
    for (const row &r : rows) {
        EXPECT_EQ(key_hash(r.key, r.length, r.seed), r.expected)
            << "length " << r.length << " seed " << r.seed;
        // The plain implementation must meet the same vectors, or its
        // agreement below would prove nothing.
        EXPECT_EQ(reference_hash(bytes(r.key), r.length, r.seed), r.expected)
            << "reference, length " << r.length << " seed " << r.seed;
    }
}

TEST(KeyHash, EmptyKeyIsSeedPlusConstantAndIsNotRead)
{
    static const uint32_t seeds[] = {0, 1, 0x21524111u, 0xffffffffu, 0x9e3779b9u};
    for (uint32_t seed : seeds)
        EXPECT_EQ(key_hash(nullptr, 0, seed), 0xdeadbeefu + seed) << "seed " << seed;
}

TEST(KeyHash, AgreesWithPlainImplementationAcrossBlockBoundaries)
{
    const uint32_t seed_of_sweep = 20240607;
    std::mt19937 rng(seed_of_sweep);
    static const uint32_t seeds[] = {0, 1, 0xdeadbeefu, 0x80000000u, 0xffffffffu, 0x12345678u};
    unsigned char key[41];
    for (int trial = 0; trial < 64; trial++) {
        for (unsigned char &b : key)
            b = static_cast<unsigned char>(rng());
        if (trial == 0)
            std::memset(key, 0, sizeof key);  // all NUL bytes
        if (trial == 1)
            std::memset(key, 0xff, sizeof key);  // all bits set: catches sign extension
        for (size_t length = 0; length <= 40; length++) {
            for (uint32_t seed : seeds) {
                ASSERT_EQ(key_hash(key, length, seed), reference_hash(key, length, seed))
                    << "sweep seed " << seed_of_sweep << ", trial " << trial << ", length "
                    << length << ", hash seed " << seed;
            }
        }
    }
}

TEST(KeyHash, EveryByteAndPositionMatters)
{
    // A hash that dropped a tail byte or a block word would map these pairs
    // together; lookup3 separates all of them for this fixed key.
    unsigned char key[25];
    for (size_t i = 0; i < sizeof key; i++)
        key[i] = static_cast<unsigned char>('a' + i);
    for (size_t length : {size_t{1}, size_t{11}, size_t{12}, size_t{13}, size_t{24}, size_t{25}}) {
        uint32_t base = key_hash(key, length, 7);
        for (size_t i = 0; i < length; i++) {
            unsigned char changed[25];
            std::memcpy(changed, key, sizeof key);
            changed[i] ^= 0x80;
            EXPECT_NE(key_hash(changed, length, 7), base) << "length " << length << " byte " << i;
            EXPECT_EQ(key_hash(changed, length, 7), reference_hash(changed, length, 7));
        }
    }
}

TEST(KeyHash, SameBytesAtEveryAlignmentHashAlike)
{
    alignas(16) unsigned char buffer[64];
    unsigned char key[40];
    for (size_t i = 0; i < sizeof key; i++)
        key[i] = static_cast<unsigned char>(i * 37 + 11);
    for (size_t length = 0; length <= 40; length++) {
        uint32_t expected = reference_hash(key, length, 0x5eed);
        for (size_t offset = 0; offset < 8; offset++) {
            std::memset(buffer, 0xa5, sizeof buffer);  // bytes beyond the key must not count
            std::memcpy(buffer + offset, key, length);
            EXPECT_EQ(key_hash(buffer + offset, length, 0x5eed), expected)
                << "length " << length << " offset " << offset;
        }
    }
}

}  // namespace
