// What the number tests share: a double from its bits and back, and the test
// routing of the digit generator for one scope.
#ifndef ORDERLY_TEST_DOUBLE_BITS_H
#define ORDERLY_TEST_DOUBLE_BITS_H

#include <cstdint>
#include <cstring>

#include "number/number_format.h"

inline double from_bits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline uint64_t to_bits(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Sets orderly::internal::digits_force_path for one scope.
// A loop over every route may give its number.
struct force_path {
    orderly::internal::digit_route saved;
    explicit force_path(orderly::internal::digit_route route)
        : saved(orderly::internal::digits_force_path)
    {
        orderly::internal::digits_force_path = route;
    }
    explicit force_path(int route) : force_path(static_cast<orderly::internal::digit_route>(route))
    {}
    ~force_path() { orderly::internal::digits_force_path = saved; }
    force_path(const force_path &) = delete;
    force_path &operator=(const force_path &) = delete;
};

#endif
