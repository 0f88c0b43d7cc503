// The decoder's byte scanners: how far a string runs plain, and how far a
// run of blanks goes.  Each has a first step that the grammar inlines (one
// 16-byte vector with SSE2, the x86-64 baseline; eight bytes as one word
// elsewhere) and an out-of-line run for what is longer, chosen once per
// process from what the CPU offers: 32 bytes at a time with AVX2, 16 with
// SSE2, a word at a time elsewhere.  Every path gives the same offsets, and
// none reads a byte outside [p, end): a tail too short for a vector goes
// through the word path, and one too short for a word byte by byte.
#ifndef ORDERLY_PARSE_BYTE_SCAN_H
#define ORDERLY_PARSE_BYTE_SCAN_H

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "word.h"

namespace orderly::internal {

// The byte count of [p, end), as in grammar.h's span: unsigned, so that a
// text over 2 GiB in a 32-bit build is measured right.
inline size_t scan_room(const char *p, const char *end)
{
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(p));
}

// ---- what ends a run ------------------------------------------------------------

// A plain string run ends at '"', '\\', a control character or a byte of a
// multi-byte sequence (which needs checking).
constexpr bool ends_string_run(unsigned char c)
{
    return c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
}
// A blank run ends at anything but ' ', '\t' and '\r': a line feed too, which
// the grammar counts (and which ends a value's line under JSON_PARSE_LINES).
constexpr bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The high bit of every byte of w that ends a plain string run.  Only the
// lowest flagged byte is exact (a borrow may flag bytes above it), and that
// is the one the scanners take.
inline uint64_t string_specials(uint64_t w)
{
    const uint64_t q = w ^ (byte_ones * '"');
    const uint64_t b = w ^ (byte_ones * '\\');
    return (((q - byte_ones) & ~q) | ((b - byte_ones) & ~b) | (w - byte_ones * 0x20) | w) &
           byte_highs;
}

// The high bit of every byte of w equal to c, exact in every lane: adding
// 0x7F to a lane's low seven bits never carries into the next lane.
constexpr uint64_t equal_lanes(uint64_t w, unsigned char c)
{
    const uint64_t x = w ^ (byte_ones * c);
    return ~(((x & ~byte_highs) + ~byte_highs) | x) & byte_highs;
}

// The high bit of every byte of w that is not blank.  Exact in every lane,
// unlike string_specials: the lowest is all the scanners need, but the
// tests compare every lane with the vector paths' bits.
constexpr uint64_t non_blank_lanes(uint64_t w)
{
    return ~(equal_lanes(w, ' ') | equal_lanes(w, '\t') | equal_lanes(w, '\r')) & byte_highs;
}

// ---- the first step, inlined by the grammar ---------------------------------------

#if defined(__SSE2__)
constexpr size_t scan_step = 16;

// Bit i set where byte p[i] ends a plain string run.  The signed compare
// with 0x20 takes the control characters and, as negative bytes, every byte
// from 0x80 up.
inline uint32_t string_step_bits(const char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}

// Bit i set where byte p[i] is not blank.
inline uint32_t blank_step_bits(const char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i blanks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    return static_cast<uint32_t>(_mm_movemask_epi8(blanks)) ^ 0xFFFFu;
}

// The offset of the first flagged byte of a step, given bits that are not 0.
inline size_t step_offset(uint32_t bits) { return static_cast<size_t>(std::countr_zero(bits)); }
#else
constexpr size_t scan_step = 8;

// The same as the vector steps, a word's lanes in place of bits: the
// offset below takes the lowest flagged lane, which is exact.
inline uint64_t string_step_bits(const char *p) { return string_specials(load8(p)); }
inline uint64_t blank_step_bits(const char *p) { return non_blank_lanes(load8(p)); }
inline size_t step_offset(uint64_t bits) { return static_cast<size_t>(std::countr_zero(bits)) / 8; }
#endif

// ---- the runs --------------------------------------------------------------------

// The byte count from p to the first byte of [p, end) that ends a plain
// string run, or end - p when none does.
size_t string_run(const char *p, const char *end);
// The byte count from p to the first byte of [p, end) that is not blank, or
// end - p when all are.
size_t blank_run(const char *p, const char *end);

// The same, inlined: up to two steps where the bytes at hand allow, the
// rest out of line.  Most strings and keys end, and most indents stop,
// within the first 32 bytes.
constexpr int scan_inline_steps = 2;

[[gnu::always_inline]] inline size_t string_run_inline(const char *p, const char *end)
{
    const char *from = p;
    for (int i = 0; i < scan_inline_steps && scan_room(p, end) >= scan_step; i++) {
        const auto bits = string_step_bits(p);
        if (bits)
            return scan_room(from, p) + step_offset(bits);
        p += scan_step;
    }
    return scan_room(from, p) + string_run(p, end);
}

[[gnu::always_inline]] inline size_t blank_run_inline(const char *p, const char *end)
{
    const char *from = p;
    for (int i = 0; i < scan_inline_steps && scan_room(p, end) >= scan_step; i++) {
        const auto bits = blank_step_bits(p);
        if (bits)
            return scan_room(from, p) + step_offset(bits);
        p += scan_step;
    }
    return scan_room(from, p) + blank_run(p, end);
}

// ---- test-only routing -------------------------------------------------------------

// Which kernel the out-of-line runs use.  normal is the best the CPU has
// (chosen at the first run); the others force one, so that tests check each
// path on every machine.  Set by tests only, for the whole process.
enum class scan_route : int { normal = 0, word = 1, sse2 = 2, avx2 = 3 };
// Whether this build and CPU can run route r (normal and word always can).
bool scan_route_available(scan_route r);
// Makes r the runs' kernel: false (nothing changed) where it is not
// available.
bool scan_force_path(scan_route r);
// The kernel the runs use now: what normal resolves to on this CPU, or the
// forced one; never normal itself.
scan_route scan_route_in_use();

// Each kernel by name, for the tests to compare: null where this build has
// none (the vector ones off x86), whether or not the CPU can run it.
struct scan_kernels {
    size_t (*string_run)(const char *p, const char *end);
    size_t (*blank_run)(const char *p, const char *end);
};
const scan_kernels *scan_kernels_of(scan_route r);

}  // namespace orderly::internal

#endif
