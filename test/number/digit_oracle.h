// Correctly rounded digits from the C++ library and glibc, in the form
// double_to_digits reports them, for tests to compare against.
#ifndef ORDERLY_TEST_DIGIT_ORACLE_H
#define ORDERLY_TEST_DIGIT_ORACLE_H

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "oracles.h"

// A digit string, its decimal point D (the value is 0.ddd x 10^D) and sign;
// ok is false for a null result.
struct digits {
    bool ok = false;
    std::string text;
    int point = 0;
    int sign = -1;

    bool operator==(const digits &o) const
    {
        return ok == o.ok && (!ok || (text == o.text && point == o.point && sign == o.sign));
    }
};

inline std::ostream &operator<<(std::ostream &os, const digits &d)
{
    if (!d.ok)
        return os << "(null, sign " << d.sign << ")";
    return os << '"' << d.text << "\" D=" << d.point << " sign " << d.sign;
}

// Digits of a "d.ddde[+-]x" text: trailing zeros dropped, D = x + 1.
inline digits from_scientific(const char *text, int sign)
{
    digits r;
    r.ok = true;
    r.sign = sign;
    oracle::split_scientific(text, std::strlen(text), r.text, r.point);
    return r;
}

// Shortest round-trip digits, nearest to the value among the shortest.
inline digits oracle_shortest(double value)
{
    char text[64];
    const auto res = std::to_chars(text, text + sizeof text - 1, std::fabs(value),
                                   std::chars_format::scientific);
    *res.ptr = '\0';
    return from_scientific(text, std::signbit(value) ? 1 : 0);
}

// `count` significant digits, correctly rounded in the current direction.
inline digits oracle_fixed(double value, int count)
{
    if (count < 1)
        count = 1;
    std::vector<char> text(static_cast<size_t>(count) + 32);
    std::snprintf(text.data(), text.size(), "%.*e", count - 1, std::fabs(value));
    return from_scientific(text.data(), std::signbit(value) ? 1 : 0);
}

#endif
