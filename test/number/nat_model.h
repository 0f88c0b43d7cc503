// A plain schoolbook model of unsigned big numbers for tests: magnitudes as
// vectors of 32-bit words, least significant first, no zero top words (zero
// is the empty vector).  Slow and obviously right, which is the point.
#ifndef ORDERLY_TEST_NAT_MODEL_H
#define ORDERLY_TEST_NAT_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using nat = std::vector<uint32_t>;

// The other functions expect and return this form. nat_cmp compares lengths first, so a leftover
// zero top word would make equal values compare as different.
inline void trim(nat &a)
{
    while (!a.empty() && a.back() == 0)
        a.pop_back();
}

inline nat nat_from_u64(uint64_t v)
{
    // Below 2^32 the high word is zero and trim drops it; v = 0 loses both words and becomes the
    // empty vector.
    nat a{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
    trim(a);
    return a;
}

inline int nat_cmp(const nat &a, const nat &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

inline nat nat_add(const nat &a, const nat &b)
{
    // The extra top word takes the final carry, so the loop stops one word short of it.
    nat c(std::max(a.size(), b.size()) + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i + 1 < c.size(); ++i) {
        uint64_t t = carry;
        if (i < a.size())
            t += a[i];
        if (i < b.size())
            t += b[i];
        c[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    c.back() = static_cast<uint32_t>(carry);
    trim(c);
    return c;
}

// a - b for a >= b.
inline nat nat_sub(const nat &a, const nat &b)
{
    nat c(a.size(), 0);
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // t never falls below -2^32, so adding 2^32 once repairs a negative word: 0 - 1 stores
        // 0xFFFFFFFF and borrows 1.
        int64_t t = int64_t{a[i]} - (i < b.size() ? int64_t{b[i]} : 0) - borrow;
        borrow = t < 0;
        c[i] = static_cast<uint32_t>(t + (borrow << 32));
    }
    trim(c);
    return c;
}

inline nat nat_mul_small(nat a, uint32_t m)
{
    uint64_t carry = 0;
    for (uint32_t &w : a) {
        uint64_t t = uint64_t{w} * m + carry;
        w = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    // Multiplying by zero leaves only zero words, which trim removes.
    if (carry)
        a.push_back(static_cast<uint32_t>(carry));
    trim(a);
    return a;
}

inline nat nat_mul(const nat &a, const nat &b)
{
    nat c(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            // This cannot overflow: (2^32-1)^2 + 2 * (2^32-1) is exactly 2^64-1.
            uint64_t t = uint64_t{a[i]} * b[j] + c[i + j] + carry;
            c[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // Earlier rows reached only c[i + b.size() - 1], so this word is still zero and plain
        // assignment loses nothing.
        c[i + b.size()] = static_cast<uint32_t>(carry);
    }
    trim(c);
    return c;
}

// n must not be negative. Whole words of the shift become low zero words, the rest shifts bits.
inline nat nat_shl(const nat &a, int n)
{
    if (a.empty())
        return a;
    nat c(static_cast<size_t>(n / 32), 0);
    int r = n % 32;
    uint32_t carry = 0;
    for (uint32_t w : a) {
        // r = 0 is kept apart because shifting a 32-bit word by 32 is undefined.
        c.push_back(r ? (w << r) | carry : w);
        carry = r ? w >> (32 - r) : 0;
    }
    c.push_back(carry);
    trim(c);
    return c;
}

inline nat nat_pow(uint32_t base, int n)
{
    nat a{1};
    for (int i = 0; i < n; ++i)
        a = nat_mul_small(a, base);
    return a;
}

#endif
