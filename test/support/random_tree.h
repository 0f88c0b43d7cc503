// Random value trees for the decoder's and the comparison tests: every kind,
// keys and strings with NULs, control characters, quotes, backslashes and
// code points of every UTF-8 length, integers over the whole int64 range and
// reals from random bit patterns (finite ones), from a seeded generator.
#ifndef ORDERLY_TEST_RANDOM_TREE_H
#define ORDERLY_TEST_RANDOM_TREE_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "orderly.h"

namespace random_tree {

// A code point of a random UTF-8 length (no surrogates).
inline uint32_t code_point(std::mt19937_64 &rng)
{
    // The six ranges are equally likely, so control characters, escapes and long sequences turn up
    // far more often than a uniform draw over all code points would give.
    switch (rng() % 6) {
    case 0: return static_cast<uint32_t>(rng() % 0x20);  // control characters, NUL
    // Six characters and % 6, so the literal's own terminating NUL is never picked.
    case 1: return static_cast<unsigned char>("\"\\/ az"[rng() % 6]);
    case 2: return static_cast<uint32_t>(0x80 + rng() % (0x800 - 0x80));
    case 3: {
        uint32_t c = static_cast<uint32_t>(0x800 + rng() % (0x10000 - 0x800));
        // Surrogates have no well-formed UTF-8 encoding, so that range becomes U+FFFD, which also
        // takes three bytes.
        return c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c;
    }
    case 4: return static_cast<uint32_t>(0x10000 + rng() % (0x110000 - 0x10000));
    default: return static_cast<uint32_t>(0x20 + rng() % 0x5F);
    }
}

// Picks the shortest form by range and does not check c itself; callers must keep out surrogates
// and values above 0x10FFFF. For example, 0x20AC gives E2 82 AC.
inline void append_utf8(std::string &s, uint32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Draws 0 to max_points code points, so the result may be empty and may take up to four bytes per
// point.
inline std::string text(std::mt19937_64 &rng, size_t max_points = 12)
{
    std::string s;
    const size_t n = rng() % (max_points + 1);
    for (size_t i = 0; i < n; i++)
        append_utf8(s, code_point(rng));
    return s;
}

inline double finite_real(std::mt19937_64 &rng)
{
    for (;;) {
        double d;
        switch (rng() % 4) {
        case 0: {
            // Any bit pattern can come up, including infinities and NaNs; the test at the end of
            // the loop sends those back for another draw.
            uint64_t bits = rng();
            std::memcpy(&d, &bits, sizeof d);
            break;
        }
        case 1:
            // Multiples of 1/64 from -15625 to 15625, which a double holds exactly.
            d = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 64.0;
            break;
        case 2: d = static_cast<double>(rng() % 100000) / 1000.0; break;
        // The shift leaves 53 bits, which convert without rounding, so the magnitude is in [0, 1);
        // a zero may be negative.
        default: d = (rng() % 2 ? -1.0 : 1.0) * static_cast<double>(rng() >> 11) * 0x1p-53; break;
        }
        // For an infinity or a NaN the difference is NaN, which equals nothing.
        if (d - d == 0.0)  // finite
            return d;
    }
}

inline json_value *scalar(std::mt19937_64 &rng)
{
    switch (rng() % 7) {
    case 0: {
        std::string s = text(rng);
        return json_stringn_create(s.data(), s.size());
    }
    case 1: {
        int64_t v;
        switch (rng() % 3) {
        case 0: v = static_cast<int64_t>(rng()); break;
        case 1: v = static_cast<int64_t>(rng() % 2001) - 1000; break;
        default:
            // Within two of either end of the range, where overflow mistakes show.
            v = rng() % 2 ? INT64_MAX - static_cast<int64_t>(rng() % 3)
                          : INT64_MIN + static_cast<int64_t>(rng() % 3);
        }
        return json_integer_create(v);
    }
    case 2: return json_real_create(finite_real(rng));
    case 3: return json_true_value();
    case 4: return json_false_value();
    case 5: return json_null_value();
    default: {
        std::string s = text(rng, 40);
        return json_stringn_create(s.data(), s.size());
    }
    }
}

// A tree of at most about `budget` values, nested at most max_depth deep.
inline json_value *tree(std::mt19937_64 &rng, int max_depth, int budget = 40)
{
    // One draw settles the kind: 0-3 scalar, 4-6 object, 7-9 array.
    const unsigned pick = static_cast<unsigned>(rng() % 10);
    if (max_depth == 0 || pick < 4 || budget <= 1)
        return scalar(rng);
    const bool object = pick < 7;
    json_value *c = object ? json_object_create() : json_array_create();
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; i++) {
        // Dividing by n + 1 shrinks the share even for a single child: with budget 40 and n = 5
        // each child gets 6, and a share of 1 or less yields a scalar.
        json_value *child = tree(rng, max_depth - 1, budget / (n + 1));
        if (object) {
            // Keys are short and may be empty, so one object can be given the same key twice.
            std::string key = text(rng, 6);
            json_object_setn_new(c, key.data(), key.size(), child);
        } else {
            json_array_append_new(c, child);
        }
    }
    return c;
}

}  // namespace random_tree

#endif
