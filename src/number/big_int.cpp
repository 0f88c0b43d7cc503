// Big unsigned integers for exact digit decisions, and the allocator of their
// blocks.  Every value in use keeps 1 <= length <= capacity and a non-zero top
// word (zero is one zero word); a block is in use, on its class's free list,
// in the pow5 cache, or back with the hooks, never two of these at once.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "number_format.h"
#include "orderly.h"

namespace orderly::internal {

namespace {

constexpr int free_list_classes = 8;  // classes 0..7 are recycled
constexpr int max_size_class = 24;    // 64 MiB of words: far beyond any double
constexpr size_t pool_units = 288;    // 8-byte units
constexpr size_t unit_bytes = 8;
constexpr uint32_t small_pow5[3] = {5, 25, 125};

static_assert(alignof(big_int) <= unit_bytes, "pool units must align a block");

// All mutable state of this file: one per thread, so formatting on several
// threads at once needs no locks.  Trivially constructible and destructible,
// so reaching it costs no TLS guard; blocks the hooks gave are drained at
// thread exit by the holder in arm_exit_drain.
struct block_state {
    big_int *free_lists[free_list_classes];
    big_int *pow5_cache;      // 5^4, linked to 5^8, 5^16, ... by next
    size_t pool_used;         // units handed out from pool, only grows
    char *last_digit_string;  // kept for inspection in a debugger
    alignas(unit_bytes) unsigned char pool[pool_units * unit_bytes];
};

thread_local block_state state;

// Units of 8 bytes for a block of 2^k words.  The header is measured, not
// assumed to be 20 bytes: the link is a full pointer.
constexpr size_t block_units(int k)
{
    return (offsetof(big_int, words) + sizeof(uint32_t) * (size_t{1} << k) + unit_bytes - 1) /
           unit_bytes;
}

bool in_pool(const block_state &s, const void *p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t lo = reinterpret_cast<uintptr_t>(s.pool);
    return a >= lo && a < lo + sizeof s.pool;
}

// Gives back every hook block on the free lists and in the pow5 cache, then
// forgets the pool's blocks too.  The caller guarantees none is in use.
void release_hook_blocks(block_state &s)
{
    for (big_int *&head : s.free_lists) {
        while (head) {
            big_int *b = head;
            head = b->next;
            if (!in_pool(s, b))
                json_mem_free(b);
        }
    }
    while (s.pow5_cache) {
        big_int *b = s.pow5_cache;
        s.pow5_cache = b->next;
        if (!in_pool(s, b))
            json_mem_free(b);
    }
    s.pool_used = 0;
}

// The only class in this library: its destructor is the thread-exit hook that
// keeps hook blocks cached by a finished thread from leaking.
struct exit_drain {
    exit_drain() = default;
    exit_drain(const exit_drain &) = delete;
    exit_drain &operator=(const exit_drain &) = delete;
    ~exit_drain() { release_hook_blocks(state); }
};

// Registers the drain the first time this thread takes a block from the
// hooks; threads that live on the pool alone never pay for it.
void arm_exit_drain()
{
    thread_local exit_drain drain;
    (void)drain;
}

void drop_zero_top_words(big_int *b)
{
    int n = b->length;
    while (n > 1 && b->words[n - 1] == 0)
        --n;
    b->length = n;
}

// Lowest class whose capacity is at least `words`, starting from class k.
int class_for(int k, int64_t words)
{
    while ((int64_t{1} << k) < words)
        ++k;
    return k;
}

}  // namespace

big_int *big_alloc(int k)
{
    if (k < 0 || k > max_size_class)
        return nullptr;
    block_state &s = state;
    if (k < free_list_classes && s.free_lists[k]) {
        big_int *b = s.free_lists[k];
        s.free_lists[k] = b->next;
        b->sign = 0;
        b->length = 0;
        return b;
    }
    const size_t units = block_units(k);
    big_int *b;
    if (k < free_list_classes && s.pool_used + units <= pool_units) {
        b = reinterpret_cast<big_int *>(s.pool + s.pool_used * unit_bytes);
        s.pool_used += units;
    } else {
        b = static_cast<big_int *>(json_mem_alloc(units * unit_bytes));
        if (!b)
            return nullptr;
        if (k < free_list_classes)
            arm_exit_drain();
    }
    b->next = nullptr;
    b->size_class = k;
    b->capacity = int32_t{1} << k;
    b->sign = 0;
    b->length = 0;
    return b;
}

void big_free(big_int *b)
{
    if (!b)
        return;
    if (b->size_class >= free_list_classes) {
        json_mem_free(b);
        return;
    }
    block_state &s = state;
    b->next = s.free_lists[b->size_class];
    s.free_lists[b->size_class] = b;
}

big_int *big_copy(const big_int *b)
{
    big_int *c = big_alloc(b->size_class);
    if (!c)
        return nullptr;
    c->sign = b->sign;
    c->length = b->length;
    std::memcpy(c->words, b->words, sizeof(uint32_t) * static_cast<size_t>(b->length));
    return c;
}

big_int *big_from_int(uint32_t v)
{
    big_int *b = big_alloc(1);
    if (!b)
        return nullptr;
    b->length = 1;
    b->words[0] = v;
    return b;
}

big_int *big_mul_add(big_int *b, uint32_t m, uint32_t a)
{
    if (!b)
        return nullptr;
    uint64_t carry = a;
    for (int i = 0; i < b->length; ++i) {
        const uint64_t t = uint64_t{b->words[i]} * m + carry;
        b->words[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    if (carry) {
        if (b->length == b->capacity) {
            big_int *grown = big_alloc(b->size_class + 1);
            if (!grown) {
                big_free(b);
                return nullptr;
            }
            grown->sign = b->sign;
            grown->length = b->length;
            std::memcpy(grown->words, b->words, sizeof(uint32_t) * static_cast<size_t>(b->length));
            big_free(b);
            b = grown;
        }
        b->words[b->length++] = static_cast<uint32_t>(carry);
    }
    return b;
}

big_int *big_mul(const big_int *a, const big_int *b)
{
    if (!a || !b)
        return nullptr;
    if (a->length < b->length) {
        const big_int *t = a;
        a = b;
        b = t;
    }
    const int la = a->length;
    const int lb = b->length;
    int lc = la + lb;
    // lb <= la <= capacity, so one doubling always suffices.
    big_int *c = big_alloc(a->size_class + (lc > a->capacity ? 1 : 0));
    if (!c)
        return nullptr;
    std::memset(c->words, 0, sizeof(uint32_t) * static_cast<size_t>(lc));
    for (int p = 0; p < lb; ++p) {
        const uint64_t y = b->words[p];
        if (y == 0)
            continue;
        uint32_t *out = c->words + p;
        uint64_t carry = 0;
        for (int i = 0; i < la; ++i) {
            // At most (2^32-1)^2 + 2(2^32-1) = 2^64 - 1: never overflows.
            const uint64_t t = a->words[i] * y + out[i] + carry;
            out[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        out[la] = static_cast<uint32_t>(carry);
    }
    while (lc > 1 && c->words[lc - 1] == 0)
        --lc;
    c->length = lc;
    return c;
}

big_int *big_mul_pow5(big_int *b, int e)
{
    if (!b)
        return nullptr;
    if (e % 4 != 0) {
        b = big_mul_add(b, small_pow5[e % 4 - 1], 0);
        if (!b)
            return nullptr;
    }
    e /= 4;
    if (e == 0)
        return b;
    block_state &s = state;
    if (!s.pow5_cache) {
        s.pow5_cache = big_from_int(625);
        if (!s.pow5_cache) {
            big_free(b);
            return nullptr;
        }
    }
    for (big_int *p = s.pow5_cache;;) {
        if (e & 1) {
            big_int *product = big_mul(b, p);
            big_free(b);
            if (!product)
                return nullptr;
            b = product;
        }
        e >>= 1;
        if (e == 0)
            return b;
        if (!p->next) {
            // A new square joins the chain only once it is complete, so a
            // failure leaves the cache shorter but sound.
            big_int *square = big_mul(p, p);
            if (!square) {
                big_free(b);
                return nullptr;
            }
            square->next = nullptr;
            p->next = square;
        }
        p = p->next;
    }
}

big_int *big_shift_left(big_int *b, int n)
{
    if (!b)
        return nullptr;
    const int q = n / 32;
    const int r = n % 32;
    const int64_t bound = int64_t{b->length} + q + 1;
    big_int *c = big_alloc(class_for(b->size_class, bound));
    if (!c) {
        big_free(b);
        return nullptr;
    }
    std::memset(c->words, 0, sizeof(uint32_t) * static_cast<size_t>(q));
    uint32_t *out = c->words + q;
    int length;
    if (r == 0) {
        std::memcpy(out, b->words, sizeof(uint32_t) * static_cast<size_t>(b->length));
        length = b->length + q;
    } else {
        uint32_t carry = 0;
        for (int i = 0; i < b->length; ++i) {
            out[i] = (b->words[i] << r) | carry;
            carry = b->words[i] >> (32 - r);
        }
        out[b->length] = carry;
        length = b->length + q + (carry ? 1 : 0);
    }
    c->length = length;
    // Only a zero input can leave zero top words; keep it one word long.
    drop_zero_top_words(c);
    big_free(b);
    return c;
}

int big_compare(const big_int *a, const big_int *b)
{
    if (a->length != b->length)
        return a->length - b->length;
    for (int i = a->length; i-- > 0;) {
        if (a->words[i] != b->words[i])
            return a->words[i] < b->words[i] ? -1 : 1;
    }
    return 0;
}

big_int *big_subtract(const big_int *a, const big_int *b)
{
    const int order = big_compare(a, b);
    if (order == 0) {
        big_int *zero = big_alloc(0);
        if (!zero)
            return nullptr;
        zero->length = 1;
        zero->words[0] = 0;
        return zero;
    }
    int sign = 0;
    if (order < 0) {
        const big_int *t = a;
        a = b;
        b = t;
        sign = 1;
    }
    big_int *c = big_alloc(a->size_class);
    if (!c)
        return nullptr;
    c->sign = sign;
    uint64_t borrow = 0;
    int i = 0;
    for (; i < b->length; ++i) {
        const uint64_t t = uint64_t{a->words[i]} - b->words[i] - borrow;
        c->words[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) & 1;
    }
    for (; i < a->length; ++i) {
        const uint64_t t = uint64_t{a->words[i]} - borrow;
        c->words[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) & 1;
    }
    c->length = a->length;
    drop_zero_top_words(c);
    return c;
}

int leading_zero_bits(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

int trailing_zero_bits(uint32_t *x)
{
    if (*x == 0)
        return 32;
    const int n = __builtin_ctz(*x);
    *x >>= n;
    return n;
}

big_int *big_from_double(double *d, int *e, int *bits)
{
    uint64_t u;
    std::memcpy(&u, d, sizeof u);
    u &= ~(uint64_t{1} << 63);
    std::memcpy(d, &u, sizeof u);

    big_int *b = big_alloc(1);
    if (!b)
        return nullptr;
    const int biased = static_cast<int>(u >> 52);
    uint32_t z = static_cast<uint32_t>(u >> 32) & 0xFFFFF;
    if (biased)
        z |= 0x100000;  // the hidden bit
    uint32_t y = static_cast<uint32_t>(u);
    int s;
    if (y) {
        s = trailing_zero_bits(&y);
        b->words[0] = s > 0 ? y | (z << (32 - s)) : y;
        z >>= s;
        b->words[1] = z;
        b->length = z ? 2 : 1;
    } else {
        s = trailing_zero_bits(&z) + 32;
        b->words[0] = z;
        b->length = 1;
    }
    if (biased) {
        *e = biased - 1075 + s;
        *bits = 53 - s;
    } else {
        *e = s - 1074;
        *bits = 32 * b->length - leading_zero_bits(b->words[b->length - 1]);
    }
    return b;
}

int big_quotient_digit(big_int *b, const big_int *S)
{
    const int n = S->length;
    if (b->length < n)
        return 0;
    // S's top word is below 2^28, so the +1 cannot wrap, and the estimate
    // falls short of the true digit by at most one.
    uint32_t q = b->words[n - 1] / (S->words[n - 1] + 1);
    if (q) {
        uint64_t carry = 0;
        uint64_t borrow = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t t = uint64_t{S->words[i]} * q + carry;
            carry = t >> 32;
            const uint64_t d = uint64_t{b->words[i]} - static_cast<uint32_t>(t) - borrow;
            b->words[i] = static_cast<uint32_t>(d);
            borrow = (d >> 32) & 1;
        }
        if (b->words[n - 1] == 0)
            drop_zero_top_words(b);
    }
    if (big_compare(b, S) >= 0) {
        ++q;
        uint64_t borrow = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t d = uint64_t{b->words[i]} - S->words[i] - borrow;
            b->words[i] = static_cast<uint32_t>(d);
            borrow = (d >> 32) & 1;
        }
        drop_zero_top_words(b);
    }
    return static_cast<int>(q);
}

int divisor_shift(const big_int *S, int s2)
{
    int r = leading_zero_bits(S->words[S->length - 1]) - 4;
    if (s2 > 0)
        r -= s2;
    return static_cast<int>(static_cast<uint32_t>(r) & 31);
}

// The string starts right after the link field; the link field holds the
// class until digit_string_free restores the header.
char *digit_string_alloc(int n)
{
    if (n < 0 || n > (1 << 20))
        return nullptr;
    const uint32_t wanted = static_cast<uint32_t>(n);
    int k = 0;
    for (uint32_t room = 4; 16 + room <= wanted; room <<= 1)
        ++k;
    big_int *b = big_alloc(k);
    if (!b)
        return nullptr;
    const uintptr_t tag = static_cast<uintptr_t>(k);
    std::memcpy(&b->next, &tag, sizeof tag);
    char *area = reinterpret_cast<char *>(b) + offsetof(big_int, size_class);
    state.last_digit_string = area;
    return area;
}

void digit_string_free(char *s)
{
    if (!s)
        return;
    big_int *b = reinterpret_cast<big_int *>(s - offsetof(big_int, size_class));
    uintptr_t tag;
    std::memcpy(&tag, &b->next, sizeof tag);
    const int k = static_cast<int>(tag);
    b->size_class = k;
    b->capacity = int32_t{1} << k;
    big_free(b);
}

void number_format_release_caches(void) { release_hook_blocks(state); }

}  // namespace orderly::internal
