// Eight bytes at a time: the loader and the lane tests that the scanners
// share (the UTF-8 validator, the decoder's string and digit scanners, the
// encoder's escaper and the real reader).  A lane is one byte of a 64-bit
// word, the first byte of the text in the lowest lane.
#ifndef ORDERLY_WORD_H
#define ORDERLY_WORD_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace orderly::internal {

// A byte in every lane, and the high bit of every lane.
constexpr uint64_t byte_ones = 0x0101010101010101u;
constexpr uint64_t byte_highs = 0x8080808080808080u;

// The eight bytes at p with the first in the lowest lane, whatever the
// machine's byte order, so that the lowest flagged lane is the first byte.
inline uint64_t load8(const char *p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

// The high bit of every lane of w that is zero (exact for the lowest such
// lane; a borrow may flag lanes above it).
constexpr uint64_t zero_lanes(uint64_t w) { return (w - byte_ones) & ~w & byte_highs; }

// Non-zero in every lane of w (as load8 gives it) that is not '0'..'9',
// exact for the lowest such lane: adding 6 carries out of a lane only from
// 0xFA up, no digit, so a carry reaches only lanes after the first non-digit.
constexpr uint64_t non_digit_lanes(uint64_t w)
{
    constexpr uint64_t high = byte_ones * 0xF0, zeros = byte_ones * '0';
    return ((w & high) ^ zeros) | (((w + byte_ones * 6) & high) ^ zeros);
}

}  // namespace orderly::internal

#endif
