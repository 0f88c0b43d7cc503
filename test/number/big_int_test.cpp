// Big integers checked against an independent schoolbook model on vectors of
// 32-bit words, plus the block allocator observed through counting hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "nat_model.h"
#include "number/number_format.h"
#include "orderly.h"

using namespace orderly::internal;

namespace {

// ---- reference model: test/nat_model.h

// ---- conversions, with the block invariants checked on the way out.

int class_for_words(size_t words)
{
    // Finds the smallest k with 2^k >= words by trying upward. Five words step through capacities
    // 1, 2 and 4 and stop at k = 3, capacity 8. Zero or one word gives class 0.
    int k = 0;
    while ((size_t{1} << k) < words)
        ++k;
    return k;
}

// Copies a model number into a block the caller must free, or returns null when the allocation
// fails. An empty nat stands for zero and becomes a single zero word, because a finished big_int
// has length at least 1. The sign is left as big_alloc set it.
big_int *to_big(const nat &a)
{
    big_int *b = big_alloc(class_for_words(std::max<size_t>(a.size(), 1)));
    if (!b)
        return nullptr;
    b->length = a.empty() ? 1 : static_cast<int32_t>(a.size());
    // Matters only for an empty nat: the copy then writes nothing, and length 1 would expose
    // whatever word the block came with.
    b->words[0] = 0;
    std::copy(a.begin(), a.end(), b->words);
    return b;
}

::testing::AssertionResult well_formed(const big_int *b)
{
    if (!b)
        return ::testing::AssertionFailure() << "null block";
    if (b->size_class < 0 || b->capacity != (1 << b->size_class))
        return ::testing::AssertionFailure()
               << "class " << b->size_class << " capacity " << b->capacity;
    // Length 0 is what a block has straight from big_alloc, so a result whose length was never set
    // fails here.
    if (b->length < 1 || b->length > b->capacity)
        return ::testing::AssertionFailure()
               << "length " << b->length << " capacity " << b->capacity;
    // The top word may be zero only at length 1, the form of the number zero. big_compare answers
    // by length first, so an untrimmed number would compare as too large.
    if (b->length > 1 && b->words[b->length - 1] == 0)
        return ::testing::AssertionFailure() << "zero top word at length " << b->length;
    return ::testing::AssertionSuccess();
}

// Reads the magnitude only; the sign is dropped and tests check it separately. Trimming turns the
// single zero word into an empty nat, so a zero remainder equals a cleared nat in the quotient
// test.
nat to_nat(const big_int *b)
{
    nat a(b->words, b->words + b->length);
    trim(a);
    return a;
}

// ---- random operands: word patterns that provoke carries and borrows.

nat random_nat(std::mt19937_64 &rng, size_t max_words)
{
    size_t n = 1 + rng() % max_words;
    nat a(n);
    for (uint32_t &w : a) {
        // A quarter of the words are all ones, so that carries run on; a quarter are 0 or 1, so
        // that borrows do; the other half are plain random.
        switch (rng() % 4) {
        case 0: w = 0xFFFFFFFFu; break;
        case 1: w = rng() % 3 == 0 ? 0 : 1; break;
        default: w = static_cast<uint32_t>(rng()); break;
        }
    }
    // Keeps the number canonical by replacing a zero top word. The remainder is at most
    // 0xFFFFFFFD, so adding 1 gives 1 to 0xFFFFFFFE and cannot wrap back to zero. The result is
    // therefore nonzero with at least one word.
    if (a.back() == 0)
        a.back() = 1 + static_cast<uint32_t>(rng() % 0xFFFFFFFEu);
    return a;
}

// ---- counting hooks; atomics because the thread test allocates too.

std::atomic<long> hook_allocs{0};
std::atomic<long> hook_frees{0};
std::atomic<long> fail_countdown{0};  // > 0: that allocation fails

// Counts down and fails the call that takes the countdown from 1 to 0. With fail_countdown at 3,
// two calls succeed, the third returns null, and later ones succeed again. A failed call is not
// added to hook_allocs, so the balance with hook_frees holds.
void *counting_alloc(size_t size)
{
    if (fail_countdown.load() > 0 && fail_countdown.fetch_sub(1) == 1)
        return nullptr;
    ++hook_allocs;
    return std::malloc(size);
}

void counting_free(void *p)
{
    ++hook_frees;
    std::free(p);
}

// Size of a class-k block in the 8-byte units the pool is measured in: header plus 2^k words of 4
// bytes, rounded up. Class 7 has 512 bytes of words and comes to 67 units with its header.
size_t units_of(int k) { return (offsetof(big_int, words) + 4 * (size_t{1} << k) + 7) / 8; }

// Routes the library's allocations through the counting hooks for the length of a test and demands
// that hook blocks balance at the end. Blocks cut from the pool do not show in the counts; hook
// blocks resting on a free list still count as live.
class BigInt : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must run while the former hooks are still installed: cached blocks obtained through them
        // go back through them. After the swap, counting_free would see releases whose allocation
        // was never counted. It also gives the test a fresh pool.
        number_format_release_caches();
        saved_alloc = json_alloc_hook;
        saved_free = json_free_hook;
        hook_allocs = 0;
        hook_frees = 0;
        fail_countdown = 0;
        json_alloc_hook = counting_alloc;
        json_free_hook = counting_free;
    }

    void TearDown() override
    {
        // A test that stops at a failed ASSERT may leave a countdown and held blocks behind. The
        // held blocks go to the free lists first, then the cache release hands them to
        // counting_free, and only then can the counts agree. The old hooks come back last.
        fail_countdown = 0;
        release_held();
        number_format_release_caches();
        EXPECT_EQ(hook_allocs.load(), hook_frees.load()) << "hook blocks leaked";
        json_alloc_hook = saved_alloc;
        json_free_hook = saved_free;
    }

    // Empties every free list and the pool (holding what they gave), so that
    // each later allocation is one hook call.
    void isolate()
    {
        // Taking class 0 last uses up the tail of the pool that was too small for the larger
        // classes. Cached powers of five are not touched, which the pow5 tests rely on. A pending
        // fail_countdown would make an allocation here fail, so tests set it afterwards.
        for (int k = 7; k >= 0; --k) {
            for (;;) {
                long before = hook_allocs.load();
                big_int *b = big_alloc(k);
                ASSERT_NE(b, nullptr);
                held.push_back(b);
                // A hook call shows that the free list of this class is empty and the pool has no
                // room for it. The hook block is held too, since freeing it would put it on the
                // list just emptied.
                if (hook_allocs.load() != before)
                    break;
            }
        }
    }

    // Puts the held blocks on their free lists, not back to the hooks, so live() falls to zero
    // only after number_format_release_caches. Call this before that function: it resets the pool,
    // and held pool blocks would then overlap new ones.
    void release_held()
    {
        for (big_int *b : held)
            big_free(b);
        held.clear();
    }

    // Hook blocks not yet returned, including those cached on free lists or as powers of five.
    long live() const { return hook_allocs.load() - hook_frees.load(); }

    json_alloc_fn saved_alloc = nullptr;
    json_free_fn saved_free = nullptr;
    std::vector<big_int *> held;
};

// ---- the block allocator

TEST_F(BigInt, PoolServesUntilFullThenHook)
{
    // Four class-7 blocks (67 units each) fill 268 of the 288 units; a fifth
    // does not fit and goes to the hook, yet a class-5 block (19 units) still
    // fits behind it, after which even class 0 does not.
    std::vector<big_int *> blocks;
    size_t used = 0;
    while (used + units_of(7) <= 288) {
        blocks.push_back(big_alloc(7));
        used += units_of(7);
    }
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(hook_allocs.load(), 0);
    // Neighbours lie exactly 67 units, 536 bytes, apart, so the pool is cut in order and without
    // gaps.
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<char *>(blocks[i]) - reinterpret_cast<char *>(blocks[i - 1]),
                  static_cast<ptrdiff_t>(units_of(7) * 8));
    }
    blocks.push_back(big_alloc(7));
    EXPECT_EQ(hook_allocs.load(), 1);
    ASSERT_LE(used + units_of(5), 288u);
    big_int *tail = big_alloc(5);
    // After four class-7 blocks 20 units remain, and this one takes 19, leaving a single unit. It
    // must sit right behind blocks[3], because blocks[4] came from the hook and took nothing from
    // the pool.
    blocks.push_back(tail);
    EXPECT_EQ(hook_allocs.load(), 1) << "class 5 still fits in the pool";
    EXPECT_EQ(reinterpret_cast<char *>(tail) - reinterpret_cast<char *>(blocks[3]),
              static_cast<ptrdiff_t>(units_of(7) * 8));
    used += units_of(5);
    ASSERT_GT(used + units_of(0), 288u);
    blocks.push_back(big_alloc(0));
    EXPECT_EQ(hook_allocs.load(), 2);
    for (big_int *b : blocks) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
        EXPECT_EQ(b->sign, 0);
        EXPECT_EQ(b->length, 0);
        EXPECT_EQ(b->capacity, 1 << b->size_class);
        big_free(b);
    }
    EXPECT_EQ(hook_frees.load(), 0) << "classes below 8 stay on their free lists";
}

// Classes whose unit counts add up to exactly `units`, largest first; empty
// when no such choice exists.
std::vector<int> classes_filling(size_t units)
{
    // Works upward through the totals: t is reachable when some class fits in it and the rest, t
    // minus its units, is reachable. Trying class 7 first makes last[t] the largest such class.
    // For 268 units, 67, 134 and 201 are reachable, so the walk back yields four class-7 blocks.
    std::vector<int> last(units + 1, -1);  // class that reaches each total
    std::vector<bool> reach(units + 1, false);
    reach[0] = true;
    for (size_t t = 1; t <= units; ++t) {
        for (int k = 7; k >= 0 && !reach[t]; --k) {
            if (units_of(k) <= t && reach[t - units_of(k)]) {
                reach[t] = true;
                last[t] = k;
            }
        }
    }
    std::vector<int> out;
    if (!reach[units])
        return out;
    for (size_t t = units; t > 0; t -= units_of(last[t]))
        out.push_back(last[t]);
    return out;
}

// The pool's last units: for every class, a block that ends exactly at the
// pool's end still comes from the pool, right behind the others; with one unit
// less to spare it comes from the hook, and the pool serves nothing after.
TEST_F(BigInt, PoolIsUsedExactlyToItsLastUnit)
{
    for (int k = 0; k < 8; ++k) {
        // The first value leaves just enough room for one class-k block, the second one unit too
        // little. For class 7 the filling takes 221 and then 222 of the 288 units.
        for (size_t spare : {units_of(k), units_of(k) - 1}) {
            SCOPED_TRACE(::testing::Message() << "class " << k << " spare " << spare);
            // Each round needs an untouched pool and empty free lists, or the filling blocks would
            // not be cut one after another from the start. The blocks of the previous round are
            // released before the pool is reset.
            release_held();
            number_format_release_caches();
            const std::vector<int> fill = classes_filling(288 - spare);
            ASSERT_FALSE(fill.empty());
            const long allocs = hook_allocs.load();
            char *base = nullptr;
            for (int c : fill) {
                big_int *b = big_alloc(c);
                ASSERT_NE(b, nullptr);
                if (!base)
                    base = reinterpret_cast<char *>(b);
                held.push_back(b);
            }
            ASSERT_EQ(hook_allocs.load(), allocs) << "the filling blocks fit in the pool";
            // No class-k block has been freed since the reset, so this one can come only from the
            // pool or from the hook, and the count tells which.
            big_int *last = big_alloc(k);
            ASSERT_NE(last, nullptr);
            held.push_back(last);
            if (spare == units_of(k)) {
                EXPECT_EQ(hook_allocs.load(), allocs) << "the block fits exactly";
                EXPECT_EQ(reinterpret_cast<char *>(last) - base,
                          static_cast<ptrdiff_t>((288 - spare) * 8));
                last->words[last->capacity - 1] = 0xA5A5A5A5u;  // the whole block is usable
                big_int *after = big_alloc(0);
                ASSERT_NE(after, nullptr);
                held.push_back(after);
                EXPECT_EQ(hook_allocs.load(), allocs + 1) << "the pool is full";
            } else {
                EXPECT_EQ(hook_allocs.load(), allocs + 1) << "one unit short: the hook";
            }
        }
    }
}

TEST_F(BigInt, ReleasedBlockIsReusedLastInFirstOut)
{
    for (int k = 0; k < 8; ++k) {
        big_int *a = big_alloc(k);
        big_int *b = big_alloc(k);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Dirties the header so that the checks below prove that reuse clears sign and length.
        // Since b is freed after a, b must come back first and a second.
        a->length = 1;
        a->sign = 1;
        big_free(a);
        big_free(b);
        big_int *first = big_alloc(k);
        big_int *second = big_alloc(k);
        EXPECT_EQ(first, b) << "class " << k;
        EXPECT_EQ(second, a) << "class " << k;
        EXPECT_EQ(second->sign, 0);
        EXPECT_EQ(second->length, 0);
        EXPECT_EQ(second->size_class, k);
        big_free(first);
        big_free(second);
    }
}

TEST_F(BigInt, LargeClassesAlwaysUseTheHooks)
{
    for (int k = 8; k <= 11; ++k) {
        // The second round shows that a freed block of class 8 or more is not cached: asking for
        // the same class again calls the hook again.
        for (int round = 0; round < 2; ++round) {
            long allocs = hook_allocs.load(), frees = hook_frees.load();
            big_int *b = big_alloc(k);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->capacity, 1 << k);
            b->words[b->capacity - 1] = 7;  // the whole capacity is addressable
            EXPECT_EQ(hook_allocs.load(), allocs + 1);
            big_free(b);
            EXPECT_EQ(hook_frees.load(), frees + 1);
        }
    }
    EXPECT_EQ(big_alloc(-1), nullptr);
    EXPECT_EQ(big_alloc(25), nullptr);
    big_free(nullptr);
}

TEST_F(BigInt, ReleaseCachesReturnsHookBlocksAndResetsPool)
{
    // With pool and free lists exhausted, the class-3 block below is a hook block. Only such a
    // block can show the difference between being cached and being returned.
    isolate();
    big_int *b = big_alloc(3);
    long frees = hook_frees.load();
    big_free(b);
    EXPECT_EQ(hook_frees.load(), frees) << "class 3 goes to its free list";
    release_held();
    number_format_release_caches();
    EXPECT_EQ(live(), 0);
    long allocs = hook_allocs.load();
    big_int *fresh = big_alloc(7);
    EXPECT_EQ(hook_allocs.load(), allocs) << "pool is available again";
    big_free(fresh);
}

TEST_F(BigInt, ThreadExitReturnsItsHookBlocks)
{
    std::thread worker([] {
        // Exhaust this thread's pool, then cache hook blocks on its free
        // lists and in its pow5 cache, and exit without releasing anything.
        std::vector<big_int *> blocks;
        // Five blocks of each class 0 to 7. The class-7 ones alone need 5 * 67 = 335 units, more
        // than the pool's 288, so the hook is certain to be called.
        for (int i = 0; i < 40; ++i)
            blocks.push_back(big_alloc(i % 8));
        // big_mul_pow5 takes over the block from big_from_int, so only the product is left to
        // free.
        big_int *p = big_mul_pow5(big_from_int(3), 1000);
        blocks.push_back(p);
        for (big_int *b : blocks)
            big_free(b);
    });
    // The counts are read only after the join, when the thread's exit cleanup has run. This thread
    // allocated nothing since SetUp, so all counted blocks are the worker's.
    worker.join();
    EXPECT_GT(hook_allocs.load(), 0);
    EXPECT_EQ(live(), 0);
}

TEST_F(BigInt, ThreadsHaveSeparatePools)
{
    // Kept until the end, so neither address can match merely because this block was reused. Once
    // the worker is gone, theirs is only compared as an address and not read.
    big_int *mine = big_alloc(0);
    big_int *theirs = nullptr;
    std::thread worker([&theirs] {
        theirs = big_alloc(0);
        big_free(theirs);
    });
    worker.join();
    EXPECT_NE(mine, theirs);
    big_int *again = big_alloc(0);
    EXPECT_NE(again, theirs) << "a block freed on another thread stays there";
    big_free(again);
    big_free(mine);
}

// ---- edge cases of the operations

TEST_F(BigInt, LeadingAndTrailingZeroBits)
{
    std::mt19937_64 rng(20240601);
    SCOPED_TRACE("seed 20240601");
    std::vector<uint32_t> inputs = {0, 1, 0xFFFFFFFFu, 0x80000000u};
    for (int i = 0; i < 32; ++i) {
        inputs.push_back(1u << i);
        inputs.push_back((1u << i) - 1);
        inputs.push_back(~((1u << i) - 1));
    }
    for (int i = 0; i < 100000; ++i) {
        uint32_t x = static_cast<uint32_t>(rng());
        // Shifting right and then left by random amounts gives zero runs of varied length at both
        // ends of the word.
        inputs.push_back(x >> (rng() % 32) << (rng() % 32));
    }
    for (uint32_t x : inputs) {
        int lead = 0;
        while (lead < 32 && !(x & (0x80000000u >> lead)))
            ++lead;
        int trail = 0;
        while (trail < 32 && !(x & (1u << trail)))
            ++trail;
        ASSERT_EQ(leading_zero_bits(x), lead) << "x = " << x;
        // trailing_zero_bits shifts its argument in place, so it gets a copy. For 0x28, binary
        // 101000, it returns 3 and leaves 5.
        uint32_t y = x;
        ASSERT_EQ(trailing_zero_bits(&y), trail) << "x = " << x;
        // Zero reports 32 trailing bits and stays zero. It needs its own case because shifting a
        // 32-bit value by 32 is undefined.
        ASSERT_EQ(y, trail == 32 ? x : x >> trail) << "x = " << x;
    }
}

TEST_F(BigInt, FromIntAndCopy)
{
    big_int *b = big_from_int(0xDEADBEEFu);
    ASSERT_TRUE(well_formed(b));
    // Even a one-word value gets class 1, which leaves a spare word for a later carry to use in
    // place.
    EXPECT_EQ(b->size_class, 1);
    EXPECT_EQ(b->length, 1);
    EXPECT_EQ(b->words[0], 0xDEADBEEFu);
    big_int *zero = big_from_int(0);
    EXPECT_TRUE(well_formed(zero));
    EXPECT_EQ(zero->words[0], 0u);

    std::mt19937_64 rng(7);
    nat v = random_nat(rng, 200);
    big_int *x = to_big(v);
    x->sign = 1;
    big_int *c = big_copy(x);
    ASSERT_TRUE(well_formed(c));
    EXPECT_NE(c, x);
    EXPECT_EQ(c->size_class, x->size_class);
    EXPECT_EQ(c->sign, 1);
    EXPECT_EQ(to_nat(c), v);
    for (big_int *p : {b, zero, x, c})
        big_free(p);
}

// Expected split of a double into m * 2^e with m odd: w1 and w0 are the high and low words of m,
// and bit_count is its width. For 2.5 that is 5 * 2^-1 with three bits. When length is 1, w1 is
// not compared.
struct from_double_case {
    uint64_t bits;
    uint32_t w0, w1;
    int length, e, bit_count;
};

TEST_F(BigInt, FromDoubleKnownValues)
{
    const from_double_case cases[] = {
        {0x3FF0000000000000u, 1, 0, 1, 0, 1},                        // 1.0
        {0x0000000000000001u, 1, 0, 1, -1074, 1},                    // smallest subnormal
        {0x7FEFFFFFFFFFFFFFu, 0xFFFFFFFFu, 0x1FFFFFu, 2, 971, 53},   // largest finite
        {0x000FFFFFFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFu, 2, -1074, 52},  // largest subnormal
        {0x0010000000000000u, 1, 0, 1, -1022, 1},                    // smallest normal
        {0x4340000000000000u, 1, 0, 1, 53, 1},                       // 2^53
        {0x4340000000000001u, 0x00000001u, 0x100000u, 2, 1, 53},     // 2^53 + 2
        {0x4004000000000000u, 5, 0, 1, -1, 3},                       // 2.5
        {0x0000000100000000u, 1, 0, 1, -1042, 1},                    // subnormal, y zero
        {0x0000000300000000u, 3, 0, 1, -1042, 2},
    };
    for (const from_double_case &c : cases) {
        double d;
        std::memcpy(&d, &c.bits, sizeof d);
        // Values no case expects, so an output left unwritten is noticed.
        int e = 12345, bits = 12345;
        big_int *b = big_from_double(&d, &e, &bits);
        ASSERT_TRUE(well_formed(b));
        EXPECT_EQ(b->size_class, 1);
        EXPECT_EQ(b->length, c.length) << std::hex << c.bits;
        EXPECT_EQ(b->words[0], c.w0) << std::hex << c.bits;
        if (c.length > 1) {
            EXPECT_EQ(b->words[1], c.w1) << std::hex << c.bits;
        }
        EXPECT_EQ(e, c.e) << std::hex << c.bits;
        EXPECT_EQ(bits, c.bit_count) << std::hex << c.bits;
        big_free(b);
    }
}

TEST_F(BigInt, FromDoubleRandomReconstructs)
{
    const uint64_t seed = 99;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 20000; ++i) {
        uint64_t u = rng() & 0x7FFFFFFFFFFFFFFFu;
        if (i % 3 == 0)
            u &= 0x800FFFFFFFFFFFFFu;  // subnormals
        if (i % 5 == 0)
            u &= ~uint64_t{0} << (rng() % 53);  // trailing zeros
        // Infinities and NaNs have no such split, and zero has no odd mantissa, so they are
        // skipped.
        if ((u >> 52) == 0x7FF || u == 0)
            continue;
        const bool negative = i % 2;
        double d, original;
        uint64_t signed_bits = u | (negative ? uint64_t{1} << 63 : 0);
        std::memcpy(&d, &signed_bits, sizeof d);
        std::memcpy(&original, &u, sizeof original);
        int e, bits;
        big_int *b = big_from_double(&d, &e, &bits);
        ASSERT_TRUE(well_formed(b));
        // The function clears the sign bit in the caller's double, so on odd iterations d goes in
        // negative and must come out equal to the positive original.
        ASSERT_EQ(d, original) << "sign bit not cleared, seed " << seed << " bits " << std::hex
                               << u;
        uint64_t m = b->words[0] | (b->length > 1 ? uint64_t{b->words[1]} << 32 : 0);
        ASSERT_EQ(m & 1, 1u) << "seed " << seed << " bits " << std::hex << u;
        ASSERT_EQ(bits, 64 - __builtin_clzll(m)) << "seed " << seed << " bits " << std::hex << u;
        // Exact, not approximate: m has at most 53 bits and its product with 2^e is the original
        // double, so ldexp does not round.
        ASSERT_EQ(std::ldexp(static_cast<double>(m), e), original)
            << "seed " << seed << " bits " << std::hex << u;
        big_free(b);
    }
}

TEST_F(BigInt, CompareAndSubtractEdges)
{
    big_int *three_words = to_big({1, 2, 3});
    big_int *one_word = to_big({5});
    // When lengths differ, the result is the difference in words, here 3 - 1 = 2, and not just 1
    // or -1. Callers may rely on the sign alone.
    EXPECT_EQ(big_compare(three_words, one_word), 2);
    EXPECT_EQ(big_compare(one_word, three_words), -2);
    big_int *a = to_big({7, 9});
    big_int *b = to_big({8, 9});
    EXPECT_EQ(big_compare(a, b), -1);
    EXPECT_EQ(big_compare(b, a), 1);
    EXPECT_EQ(big_compare(a, a), 0);

    big_int *same = big_subtract(a, a);
    ASSERT_TRUE(well_formed(same));
    EXPECT_EQ(same->size_class, 0);
    EXPECT_EQ(same->length, 1);
    EXPECT_EQ(same->words[0], 0u);
    EXPECT_EQ(same->sign, 0);

    // The result is the magnitude of the difference, with sign 1 when the first operand is
    // smaller. Here a and b differ by one in the low word, so both directions give 1.
    big_int *neg = big_subtract(a, b);
    ASSERT_TRUE(well_formed(neg));
    EXPECT_EQ(neg->sign, 1);
    EXPECT_EQ(to_nat(neg), nat{1});
    big_int *pos = big_subtract(b, a);
    EXPECT_EQ(pos->sign, 0);
    EXPECT_EQ(to_nat(pos), nat{1});
    EXPECT_EQ(to_nat(a), (nat{7, 9})) << "operands unchanged";
    EXPECT_EQ(to_nat(b), (nat{8, 9}));
    for (big_int *p : {three_words, one_word, a, b, same, neg, pos})
        big_free(p);
}

TEST_F(BigInt, MulAddGrowsAFullBlock)
{
    big_int *b = to_big({0xFFFFFFFFu, 0xFFFFFFFFu});
    ASSERT_EQ(b->size_class, 1);
    b->sign = 1;
    // (2^64 - 1) * 10 + 3 needs three words and class 1 holds two, so the product moves to a
    // class-2 block. The sign has to move with it.
    big_int *grown = big_mul_add(b, 10, 3);
    ASSERT_TRUE(well_formed(grown));
    EXPECT_NE(grown, b);
    EXPECT_EQ(grown->size_class, 2);
    EXPECT_EQ(grown->sign, 1);
    EXPECT_EQ(to_nat(grown), nat_add(nat_mul({0xFFFFFFFFu, 0xFFFFFFFFu}, {10}), {3}));
    // Free lists are last in, first out, so getting b back proves it was freed. It also makes b
    // ours again, which is why it may be freed below.
    EXPECT_EQ(big_alloc(1), b) << "the old block was released";

    big_int *room = to_big({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});  // class 2, length 3
    EXPECT_EQ(big_mul_add(room, 125, 0), room) << "a carry that fits stays in place";
    EXPECT_EQ(room->length, 4);
    // Null passes through, so calls can be chained and checked once at the end.
    EXPECT_EQ(big_mul_add(nullptr, 10, 0), nullptr);
    big_free(b);
    big_free(grown);
    big_free(room);
}

TEST_F(BigInt, ShiftByWholeWordsAddsNoCarryWord)
{
    for (int q = 0; q < 5; ++q) {
        big_int *b = to_big({0xFFFFFFFFu, 0x80000000u});
        big_int *s = big_shift_left(b, 32 * q);
        ASSERT_TRUE(well_formed(s));
        EXPECT_EQ(s->length, 2 + q);
        EXPECT_EQ(s->words[q], 0xFFFFFFFFu);
        EXPECT_EQ(s->words[q + 1], 0x80000000u);
        // Room for one carry word is reserved even when none results: q = 2 gives four words of
        // result but asks for five, hence capacity 8.
        EXPECT_EQ(s->capacity, 1 << class_for_words(2 + q + 1));
        big_free(s);
    }
    // Zero must stay one word long; moving it up by a whole word would leave zero words on top.
    big_int *zero = big_shift_left(big_from_int(0), 45);
    ASSERT_TRUE(well_formed(zero));
    EXPECT_EQ(zero->length, 1);
    EXPECT_EQ(zero->words[0], 0u);
    big_free(zero);
    EXPECT_EQ(big_shift_left(nullptr, 3), nullptr);
}

TEST_F(BigInt, MulPow5SmallExponentsAllocateNothing)
{
    isolate();
    big_int *b = to_big({3});  // class 0: one allocation before counting
    long before = hook_allocs.load();
    for (int e = 1; e <= 3; ++e) {
        big_int *r = big_mul_pow5(b, e);
        EXPECT_EQ(r, b);
        b = r;
    }
    EXPECT_EQ(hook_allocs.load(), before);
    // 3 * 5 * 25 * 125 = 46875 still fits one word, so the class-0 block never has to grow.
    EXPECT_EQ(to_nat(b), nat{3 * 5 * 25 * 125});
    big_free(b);
}

TEST_F(BigInt, MulPow5BuildsAndReusesTheCache)
{
    // With the pool and the free lists empty, each block is one hook call,
    // so the counts show which powers are built.
    isolate();
    big_int *b = big_from_int(1);
    long before = hook_allocs.load();
    b = big_mul_pow5(b, 4);  // cache 625, product
    EXPECT_EQ(hook_allocs.load() - before, 2);
    EXPECT_EQ(to_nat(b), nat{625});
    big_free(b);

    // Blocks freed by the previous step would serve the next one without a hook call and spoil the
    // count. Isolating again takes them away but keeps the powers already cached.
    isolate();
    b = big_from_int(1);
    before = hook_allocs.load();
    // The exponent 32 is 4 * 8, reached by squaring 625 three times. 625 is already cached from
    // the step before, and only the last power is multiplied in, so there are three new powers and
    // one product.
    b = big_mul_pow5(b, 32);  // 5^8, 5^16, 5^32, product
    EXPECT_EQ(hook_allocs.load() - before, 4);
    EXPECT_EQ(to_nat(b), nat_pow(5, 32));
    big_free(b);

    isolate();
    b = big_from_int(1);
    before = hook_allocs.load();
    b = big_mul_pow5(b, 32);  // cached: the product only
    EXPECT_EQ(hook_allocs.load() - before, 1);
    EXPECT_EQ(to_nat(b), nat_pow(5, 32));
    big_free(b);
}

TEST_F(BigInt, QuotientDigitShortDividendUntouched)
{
    big_int *b = to_big({0xFFFFFFFFu});
    big_int *S = to_big({1, 0x08000000u});
    EXPECT_EQ(big_quotient_digit(b, S), 0);
    EXPECT_EQ(b->length, 1);
    EXPECT_EQ(b->words[0], 0xFFFFFFFFu);
    big_free(b);
    big_free(S);
}

// A divisor's top word, the shift s2 already planned for it, and the extra shift that should bring
// it to four leading zero bits. The answer is (leading zeros - 4 - s2) modulo 32, with a negative
// s2 counted as 0. Top 0x08000000 has four leading zeros, so s2 = 5 gives -5, that is 27.
struct shift_case {
    uint32_t top;
    int s2, expected;
};

TEST_F(BigInt, DivisorShift)
{
    const shift_case cases[] = {
        {0x08000000u, 0, 0}, {0x08000000u, 5, 27}, {1, 0, 27},           {1, 27, 0},
        {1, -3, 27},         {0xFFFFFFFFu, 0, 28}, {0x10000000u, 0, 31}, {0x0FFFFFFFu, 0, 0},
    };
    for (const shift_case &c : cases) {
        big_int *S = to_big({5, c.top});
        EXPECT_EQ(divisor_shift(S, c.s2), c.expected)
            << std::hex << c.top << std::dec << " s2 " << c.s2;
        // The promised effect: S << (s2 + r) has four leading zero bits on top.
        big_int *shifted = big_shift_left(S, std::max(c.s2, 0) + c.expected);
        EXPECT_EQ(leading_zero_bits(shifted->words[shifted->length - 1]), 4)
            << std::hex << c.top << std::dec << " s2 " << c.s2;
        // The shift took over S, so only its result is freed.
        big_free(shifted);
    }
}

struct digit_class_case {
    int n, k;
};

TEST_F(BigInt, DigitStringClasses)
{
    isolate();  // hook blocks, so AddressSanitizer sees the area's true end
    // The table follows n + 1 <= 16 + 4 * 2^k, where the extra byte is the closing NUL. Class 0
    // holds 20 bytes, so 19 digits fit and 20 need class 1; class 7 holds 528 bytes, so 527 is its
    // last length.
    const digit_class_case cases[] = {{0, 0},   {1, 0},   {19, 0},      {20, 1}, {23, 1},
                                      {24, 2},  {31, 2},  {32, 3},      {47, 3}, {48, 4},
                                      {527, 7}, {528, 8}, {1 << 20, 18}};
    for (const digit_class_case &c : cases) {
        char *s = digit_string_alloc(c.n);
        ASSERT_NE(s, nullptr) << "n = " << c.n;
        std::memset(s, '7', static_cast<size_t>(c.n));
        s[c.n] = '\0';
        long frees = hook_frees.load();
        digit_string_free(s);
        if (c.k >= 8) {
            EXPECT_EQ(hook_frees.load(), frees + 1) << "n = " << c.n;
            continue;
        }
        // Takes the same block back from its free list. The digits were written from size_class
        // onward, over the header fields, so digit_string_free must have restored class and
        // capacity for the checks below to hold.
        big_int *b = big_alloc(c.k);
        EXPECT_EQ(reinterpret_cast<char *>(b) + offsetof(big_int, size_class), s) << "n = " << c.n;
        EXPECT_EQ(b->size_class, c.k);
        EXPECT_EQ(b->capacity, 1 << c.k);
        big_free(b);
    }
    // Both ends of the accepted range: 0 and 2^20 digits succeed in the table above, one step
    // beyond either gives null.
    EXPECT_EQ(digit_string_alloc(-1), nullptr);
    EXPECT_EQ(digit_string_alloc((1 << 20) + 1), nullptr);
    digit_string_free(nullptr);
}

// ---- randomized against the model

TEST_F(BigInt, RandomArithmeticMatchesModel)
{
    const uint64_t seed = 0x5EED0001;
    std::mt19937_64 rng(seed);
    const uint32_t factors[] = {10, 5, 25, 125, 0xFFFFFFFFu, 1, 2};
    for (int iter = 0; iter < 3000; ++iter) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " iteration " << iter);
        const size_t max_words = iter % 10 == 0 ? 150 : 40;
        const nat x = random_nat(rng, max_words);
        const nat y = random_nat(rng, max_words);

        big_int *bx = to_big(x);
        big_int *by = to_big(y);
        big_int *product = big_mul(bx, by);
        ASSERT_TRUE(well_formed(product));
        ASSERT_EQ(to_nat(product), nat_mul(x, y));
        // big_mul must leave its operands alone, since bx and by are used again below.
        ASSERT_EQ(to_nat(bx), x);
        ASSERT_EQ(to_nat(by), y);

        const int order = big_compare(bx, by);
        const int expected = nat_cmp(x, y);
        ASSERT_EQ(order < 0, expected < 0);
        ASSERT_EQ(order > 0, expected > 0);
        if (x.size() != y.size()) {
            ASSERT_EQ(order, static_cast<int>(x.size()) - static_cast<int>(y.size()));
        }

        big_int *diff = big_subtract(bx, by);
        ASSERT_TRUE(well_formed(diff));
        ASSERT_EQ(to_nat(diff), expected >= 0 ? nat_sub(x, y) : nat_sub(y, x));
        ASSERT_EQ(diff->sign, expected < 0 ? 1 : 0);

        // Subtracting nearly equal values exercises long borrow chains.
        const nat x1 = nat_add(x, nat{static_cast<uint32_t>(rng() % 3)});
        big_int *bx1 = to_big(x1);
        // The true difference is 0, 1 or 2, so nearly all words cancel and the result has to be
        // trimmed down to one word.
        big_int *near = big_subtract(bx1, bx);
        ASSERT_TRUE(well_formed(near));
        ASSERT_EQ(to_nat(near), nat_sub(x1, x));

        const uint32_t m = factors[rng() % 7];
        const uint32_t add = rng() % 2 ? 0 : static_cast<uint32_t>(rng());
        // big_mul_add and big_shift_left consume their argument, so they work on copies while bx
        // stays valid for the steps that follow.
        big_int *ma = big_mul_add(big_copy(bx), m, add);
        ASSERT_TRUE(well_formed(ma));
        ASSERT_EQ(to_nat(ma), nat_add(nat_mul(x, nat_from_u64(m)), nat_from_u64(add)));

        const int n = static_cast<int>(rng() % 300);
        big_int *sh = big_shift_left(big_copy(bx), n);
        ASSERT_TRUE(well_formed(sh)) << "n = " << n;
        ASSERT_EQ(to_nat(sh), nat_shl(x, n)) << "n = " << n;

        for (big_int *p : {bx, by, product, diff, bx1, near, ma, sh})
            big_free(p);
    }
}

TEST_F(BigInt, RandomMulPow5MatchesModel)
{
    const uint64_t seed = 0x5EED0002;
    std::mt19937_64 rng(seed);
    // pow5[e] holds 5^e for e from 0 to 1100, built by repeated multiplication and so independent
    // of the squaring cache under test.
    std::vector<nat> pow5{nat{1}};
    for (int e = 1; e <= 1100; ++e)
        pow5.push_back(nat_mul(pow5.back(), nat{5}));
    for (int iter = 0; iter < 600; ++iter) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " iteration " << iter);
        // Start from an empty cache now and then, so it is built in every order.
        if (iter % 50 == 0)
            number_format_release_caches();
        const nat x = random_nat(rng, 4);
        // The first 64 iterations cover each exponent from 0 to 63, which includes every remainder
        // modulo 4 together with the small cached powers; after that exponents are random below
        // 1100.
        const int e = iter < 64 ? iter : static_cast<int>(rng() % 1100);
        big_int *r = big_mul_pow5(to_big(x), e);
        ASSERT_TRUE(well_formed(r)) << "e = " << e;
        ASSERT_EQ(to_nat(r), nat_mul(x, pow5[static_cast<size_t>(e)])) << "e = " << e;
        big_free(r);
    }
}

TEST_F(BigInt, RandomQuotientDigitMatchesModel)
{
    const uint64_t seed = 0x5EED0003;
    std::mt19937_64 rng(seed);
    for (int iter = 0; iter < 20000; ++iter) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " iteration " << iter);
        // A divisor as the generator shapes it: top word in [2^27, 2^28).
        nat S = random_nat(rng, 1 + iter % 12);
        // The mask clears the top five bits and the OR sets bit 27, so 0xFFFFFFFF becomes
        // 0x0FFFFFFF and 0 becomes 0x08000000.
        S.back() = 0x08000000u | (S.back() & 0x07FFFFFFu);
        if (iter % 7 == 0)
            S.back() = 0x08000000u;
        if (iter % 11 == 0)
            S.back() = 0x0FFFFFFFu;
        // Remainder: below S; often S - 1 or just under a multiple boundary.
        nat r = random_nat(rng, S.size());
        // A remainder has to be smaller than S, or the expected digit would be wrong.
        if (nat_cmp(r, S) >= 0)
            r = nat_sub(S, nat{1});
        if (iter % 13 == 0)
            r = nat_sub(S, nat{1});
        if (iter % 17 == 0)
            r.clear();
        const uint32_t digit = static_cast<uint32_t>(rng() % 10);
        // Since b is below 10 * S and the top word of S is below 2^28, b is below 2^32 in the top
        // position and has no more words than S. This is the range in which the quotient is a
        // single digit.
        const nat b = nat_add(nat_mul(S, nat{digit}), r);

        big_int *bb = to_big(b);
        big_int *bs = to_big(S);
        if (bb->length < bs->length) {
            ASSERT_EQ(digit, 0u);
        }
        const int q = big_quotient_digit(bb, bs);
        // The digit is returned, and the remainder replaces the dividend in its own block; the
        // divisor stays unchanged.
        ASSERT_EQ(q, static_cast<int>(digit));
        ASSERT_TRUE(well_formed(bb));
        ASSERT_EQ(to_nat(bb), r);
        ASSERT_EQ(to_nat(bs), S);
        big_free(bb);
        big_free(bs);
    }
}

// ---- allocation failure: fail the N-th hook call until the work succeeds

// The shape of a digit-generator run: every kind of allocating operation,
// chained the way the consuming ones allow.  Returns null on any failure,
// having released everything it built.
big_int *exercise(nat *expected)
{
    double d = 1394089528363410.2;
    int e = 0, bits = 0;
    big_int *b = big_from_double(&d, &e, &bits);
    // A null from a failed step is passed on by the consuming operations, which need no check in
    // between. The calls that only read their operands are guarded by the conditions below.
    b = big_mul_pow5(b, 340);
    b = big_shift_left(b, 77);
    big_int *S = big_from_int(1);
    S = big_mul_pow5(S, 300);
    S = big_shift_left(S, 40);
    big_int *c = S ? big_copy(S) : nullptr;
    big_int *diff = b && c ? big_subtract(b, c) : nullptr;
    big_int *prod = diff && S ? big_mul(diff, S) : nullptr;
    prod = big_mul_add(prod, 10, 0);
    // 601 bytes do not fit class 7, so this is a class-8 block and always one more hook call that
    // can fail.
    char *text = digit_string_alloc(600);
    big_free(b);
    big_free(S);
    big_free(c);
    big_free(diff);
    // The product may exist even though the text does not, and it must go too, because the caller
    // expects null after any failure.
    if (!text) {
        big_free(prod);
        return nullptr;
    }
    digit_string_free(text);
    if (prod && expected) {
        // d = m * 2^e with e < 0 here: the model recomputes the same chain.
        uint64_t m = static_cast<uint64_t>(std::ldexp(1394089528363410.2, -e));
        nat vb = nat_shl(nat_mul(nat_from_u64(m), nat_pow(5, 340)), 77);
        nat vs = nat_shl(nat_pow(5, 300), 40);
        // The model has no sign, so it takes the larger minus the smaller, as big_subtract does
        // for the magnitude.
        nat vd = nat_cmp(vb, vs) >= 0 ? nat_sub(vb, vs) : nat_sub(vs, vb);
        *expected = nat_mul(nat_mul(vd, vs), nat{10});
    }
    return prod;
}

TEST_F(BigInt, FailedAllocationReturnsNullAndLeaksNothing)
{
    const nat pow5_1000 = nat_pow(5, 1000);
    int successes = 0;
    for (long n = 1; n < 200 && successes == 0; ++n) {
        SCOPED_TRACE(::testing::Message() << "failing hook call " << n);
        // Every round starts with no pool room and no cached blocks or powers, so the N-th hook
        // call is the same point of the work each time.
        isolate();
        fail_countdown = n;
        nat expected;
        big_int *r = exercise(&expected);
        // A countdown still above zero means the run made fewer than n hook calls and nothing
        // failed. If the run needs T calls, rounds 1 to T fail and round T + 1 succeeds and ends
        // the sweep.
        const bool failed = fail_countdown.load() <= 0;
        // Cleared before the check below, which allocates too and must not fail.
        fail_countdown = 0;
        if (failed) {
            ASSERT_EQ(r, nullptr);
        } else {
            ASSERT_TRUE(well_formed(r));
            ASSERT_EQ(to_nat(r), expected);
            ++successes;
        }
        big_free(r);
        // Whatever the failure left in the cache must still be right.
        big_int *check = big_mul_pow5(big_from_int(1), 1000);
        ASSERT_TRUE(well_formed(check));
        ASSERT_EQ(to_nat(check), pow5_1000);
        big_free(check);
        release_held();
        number_format_release_caches();
        ASSERT_EQ(live(), 0);
    }
    EXPECT_EQ(successes, 1) << "the sweep never reached a successful run";
}

TEST_F(BigInt, ConsumingOperationsReleaseTheirArgumentOnFailure)
{
    // Each call must allocate exactly once; that one allocation fails.
    struct op {
        const char *name;
        big_int *(*run)(big_int *);
    };
    // The argument is a full two-word block. The first product needs a third word, the shift
    // always builds a new block, and with 625 cached the power step allocates only its product.
    const op ops[] = {
        {"mul_add grow", [](big_int *b) { return big_mul_add(b, 0xFFFFFFFFu, 0); }},
        {"shift_left", [](big_int *b) { return big_shift_left(b, 33); }},
        {"mul_pow5 product", [](big_int *b) { return big_mul_pow5(b, 4); }},
    };
    for (const op &o : ops) {
        SCOPED_TRACE(o.name);
        big_int *warm = big_mul_pow5(big_from_int(1), 4);  // 625 cached
        big_free(warm);
        // Keeps the blocks freed while warming up from serving the operation, while the cached 625
        // stays in place.
        isolate();
        big_int *b = to_big({0xFFFFFFFFu, 0xFFFFFFFFu});
        long live_before = live();
        fail_countdown = 1;
        EXPECT_EQ(o.run(b), nullptr);
        EXPECT_LE(fail_countdown.load(), 0) << "the allocation was not attempted";
        fail_countdown = 0;
        // The failed call put b on its free list, so the next class-1 request returns it. Had it
        // leaked, this would be another block. The live count is unchanged because a free list
        // does not return blocks to the hook.
        EXPECT_EQ(big_alloc(1), b) << "the argument went back to its free list";
        EXPECT_EQ(live(), live_before);
        big_free(b);
        release_held();
        number_format_release_caches();
    }
    // The unary plus turns each lambda into a plain function pointer, giving both list elements
    // the same type; two lambdas would have distinct types and the loop would not compile.
    for (auto alloc_op : {+[]() { return big_alloc(2); }, +[]() { return big_from_int(1); }}) {
        isolate();
        fail_countdown = 1;
        EXPECT_EQ(alloc_op(), nullptr);
        fail_countdown = 0;
        release_held();
        number_format_release_caches();
    }
}

}  // namespace
