// The out-of-line runs of the byte scanners (byte_scan.h), one kernel per
// instruction set, and the choice among them.  The vector kernels carry their
// instruction set as a target attribute, so that the library as a whole
// still runs on any CPU of its architecture: AVX2 code is reached only
// after the CPU has said it has it.
#include "parse/byte_scan.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#  define ORDERLY_SCAN_X86 1
#  include <immintrin.h>
#else
#  define ORDERLY_SCAN_X86 0
#endif

namespace orderly::internal {

namespace {

// ---- a word at a time: every machine, and the tails of the vector kernels

size_t string_run_word(const char *p, const char *end)
{
    const char *from = p;
    while (scan_room(p, end) >= 8) {
        const uint64_t m = string_specials(load8(p));
        if (m)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(m)) / 8;
        p += 8;
    }
    while (p < end && !ends_string_run(static_cast<unsigned char>(*p)))
        p++;
    return scan_room(from, p);
}

size_t blank_run_word(const char *p, const char *end)
{
    const char *from = p;
    while (scan_room(p, end) >= 8) {
        const uint64_t m = non_blank_lanes(load8(p));
        if (m)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(m)) / 8;
        p += 8;
    }
    while (p < end && is_blank(static_cast<unsigned char>(*p)))
        p++;
    return scan_room(from, p);
}

#if ORDERLY_SCAN_X86
// ---- SSE2: 16 bytes at a time (the baseline of x86-64, chosen at run time
// in a 32-bit build)

[[gnu::target("sse2")]] inline uint32_t string_bits_sse2(const char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Signed: below 0x20 are the control characters and every byte from 0x80.
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}

[[gnu::target("sse2")]] inline uint32_t non_blank_bits_sse2(const char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i blanks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    return static_cast<uint32_t>(_mm_movemask_epi8(blanks)) ^ 0xFFFFu;
}

[[gnu::target("sse2")]] size_t string_run_sse2(const char *p, const char *end)
{
    const char *from = p;
    while (scan_room(p, end) >= 16) {
        const uint32_t bits = string_bits_sse2(p);
        if (bits)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(bits));
        p += 16;
    }
    return scan_room(from, p) + string_run_word(p, end);
}

[[gnu::target("sse2")]] size_t blank_run_sse2(const char *p, const char *end)
{
    const char *from = p;
    while (scan_room(p, end) >= 16) {
        const uint32_t bits = non_blank_bits_sse2(p);
        if (bits)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(bits));
        p += 16;
    }
    return scan_room(from, p) + blank_run_word(p, end);
}

// ---- AVX2: 32 bytes at a time, then one SSE2 step, then words

[[gnu::target("avx2")]] size_t string_run_avx2(const char *p, const char *end)
{
    const char *from = p;
    while (scan_room(p, end) >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i hits = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
            _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v));
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
        if (bits)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(bits));
        p += 32;
    }
    if (scan_room(p, end) >= 16) {
        const uint32_t bits = string_bits_sse2(p);
        if (bits)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(bits));
        p += 16;
    }
    return scan_room(from, p) + string_run_word(p, end);
}

[[gnu::target("avx2")]] size_t blank_run_avx2(const char *p, const char *end)
{
    const char *from = p;
    while (scan_room(p, end) >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i blanks = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))),
            _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
        const uint32_t bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(blanks));
        if (bits)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(bits));
        p += 32;
    }
    if (scan_room(p, end) >= 16) {
        const uint32_t bits = non_blank_bits_sse2(p);
        if (bits)
            return scan_room(from, p) + static_cast<size_t>(std::countr_zero(bits));
        p += 16;
    }
    return scan_room(from, p) + blank_run_word(p, end);
}

constexpr scan_kernels sse2_kernels{string_run_sse2, blank_run_sse2};
constexpr scan_kernels avx2_kernels{string_run_avx2, blank_run_avx2};
#endif

constexpr scan_kernels word_kernels{string_run_word, blank_run_word};

// ---- the choice ------------------------------------------------------------------

// The best route of this CPU, asked once: a function's static is set up
// once even when threads race to the first run.
scan_route best_route()
{
    static const scan_route best = [] {
#if ORDERLY_SCAN_X86
        // The runs may come before any constructor, from another one.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return scan_route::avx2;
        if (__builtin_cpu_supports("sse2"))
            return scan_route::sse2;
#endif
        return scan_route::word;
    }();
    return best;
}

size_t string_run_first(const char *p, const char *end);
size_t blank_run_first(const char *p, const char *end);
constexpr scan_kernels first_kernels{string_run_first, blank_run_first};

// The kernels every run calls: at first a set that makes the choice and
// then hands on.  Relaxed is enough: each set is constant from the start.
constinit std::atomic<const scan_kernels *> active{&first_kernels};

void install(scan_route r)
{
    active.store(scan_kernels_of(r == scan_route::normal ? best_route() : r),
                 std::memory_order_relaxed);
}

size_t string_run_first(const char *p, const char *end)
{
    install(scan_route::normal);
    return string_run(p, end);
}

size_t blank_run_first(const char *p, const char *end)
{
    install(scan_route::normal);
    return blank_run(p, end);
}

}  // namespace

size_t string_run(const char *p, const char *end)
{
    return active.load(std::memory_order_relaxed)->string_run(p, end);
}

size_t blank_run(const char *p, const char *end)
{
    return active.load(std::memory_order_relaxed)->blank_run(p, end);
}

const scan_kernels *scan_kernels_of(scan_route r)
{
    switch (r) {
    case scan_route::word: return &word_kernels;
#if ORDERLY_SCAN_X86
    case scan_route::sse2: return &sse2_kernels;
    case scan_route::avx2: return &avx2_kernels;
#endif
    default: return nullptr;
    }
}

bool scan_route_available(scan_route r)
{
    switch (r) {
    case scan_route::normal:
    case scan_route::word: return true;
    case scan_route::sse2: return best_route() != scan_route::word;
    case scan_route::avx2: return best_route() == scan_route::avx2;
    }
    return false;
}

bool scan_force_path(scan_route r)
{
    if (!scan_route_available(r))
        return false;
    install(r);
    return true;
}

scan_route scan_route_in_use()
{
    const scan_kernels *k = active.load(std::memory_order_relaxed);
    if (k == &first_kernels)
        return best_route();
    for (scan_route r : {scan_route::word, scan_route::sse2, scan_route::avx2})
        if (k == scan_kernels_of(r))
            return r;
    return scan_route::normal;
}

}  // namespace orderly::internal
