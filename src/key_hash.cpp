// The seeded key hash (lookup3's hashlittle) and the one-time choice of the
// process-wide seed.  Once non-zero the seed never changes, so every table
// made after it hashes consistently for its whole life.
#include "hash_table.h"
#include "platform.h"

namespace orderly::internal {

std::atomic<uint32_t> hash_seed{0};
std::atomic<uint32_t> hash_seed_init_count{0};

static inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Bytes are assembled one at a time, so the result depends neither on the
// key's alignment nor on the host's byte order.
static inline uint32_t load_le32(const unsigned char *k)
{
    return static_cast<uint32_t>(k[0]) | static_cast<uint32_t>(k[1]) << 8 |
           static_cast<uint32_t>(k[2]) << 16 | static_cast<uint32_t>(k[3]) << 24;
}

uint32_t key_hash(const void *key, size_t length, uint32_t seed)
{
    const unsigned char *k = static_cast<const unsigned char *>(key);
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + seed;
    if (length == 0)
        return c;

    while (length > 12) {
        a += load_le32(k);
        b += load_le32(k + 4);
        c += load_le32(k + 8);
        // The mixing steps line up as lookup3 writes them.
        // clang-format off
        a -= c; a ^= rot(c, 4);  c += b;
        b -= a; b ^= rot(a, 6);  a += c;
        c -= b; c ^= rot(b, 8);  b += a;
        a -= c; a ^= rot(c, 16); c += b;
        b -= a; b ^= rot(a, 19); a += c;
        c -= b; c ^= rot(b, 4);  b += a;
        // clang-format on
        length -= 12;
        k += 12;
    }

    // The last 1 to 12 bytes: byte i goes into word i / 4 at bit 8 * (i % 4).
    // clang-format off
    switch (length) {
    case 12: c += static_cast<uint32_t>(k[11]) << 24; [[fallthrough]];
    case 11: c += static_cast<uint32_t>(k[10]) << 16; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    default: a += k[0];
    }

    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
    // clang-format on
    return c;
}

void hash_seed_init(uint32_t value)
{
    if (hash_seed.load(std::memory_order_acquire) != 0)
        return;
    if (hash_seed_init_count.fetch_add(1, std::memory_order_seq_cst) + 1 != 1) {
        // Someone else is choosing; wait for the seed to appear.
        do {
            platform_yield();
        } while (hash_seed.load(std::memory_order_acquire) == 0);
        return;
    }
    uint32_t seed = value;
    if (seed == 0) {
        unsigned char bytes[4];
        if (platform_random_bytes(bytes) == 0) {
            seed = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                   static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
        } else {
            seed = static_cast<uint32_t>(platform_time_seconds()) ^ platform_process_id();
        }
        if (seed == 0)
            seed = 1;
    }
    hash_seed.store(seed, std::memory_order_release);
}

}  // namespace orderly::internal
