// Reals the grammar has scanned: read from their digit runs, or by
// std::from_chars where the common case declines, and the range failures'
// exponents.
#include <cfenv>
#include <charconv>
#include <cstddef>
#include <cstring>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#  include <fpu_control.h>
#endif

#include "parse/grammar.h"

namespace orderly::internal {

// ---- numbers ------------------------------------------------------------------

namespace {

// The decimal exponent of the leading digit of a number text that the real
// reader refused as out of range: negative for an underflow, else an
// overflow.  Saturates far beyond any double's exponent.
int64_t magnitude(const char *s, const char *e)
{
    constexpr int64_t cap = int64_t{1} << 40;
    if (*s == '-')
        s++;
    int64_t lead;  // exponent of the first non-zero mantissa digit, before the exponent part
    const char *p = s;
    int64_t int_digits = 0;
    while (p < e && is_digit(static_cast<unsigned char>(*p))) {
        p++;
        if (int_digits < cap)
            int_digits++;
    }
    bool int_zero = int_digits == 1 && *s == '0';
    if (!int_zero) {
        lead = int_digits - 1;
    } else {
        lead = -1;
        if (p < e && *p == '.') {
            p++;
            while (p < e && *p == '0') {
                p++;
                if (lead > -cap)
                    lead--;
            }
        }
    }
    while (p < e && *p != 'e' && *p != 'E')
        p++;
    int64_t exponent = 0;
    if (p < e) {
        p++;
        bool negative = false;
        if (*p == '-' || *p == '+')
            negative = *p++ == '-';
        while (p < e) {
            if (exponent < cap)
                exponent = exponent * 10 + (*p - '0');
            p++;
        }
        if (negative)
            exponent = -exponent;
    }
    return lead + exponent;
}

}  // namespace

int read_real(const char *s, const char *e, double &value)
{
#if defined(__i386__) && !defined(__SSE2_MATH__)
    // On x87 the reader's exact-product shortcut (digits times a power of
    // ten) rounds twice, to 64 bits and then to 53, and misses the nearest
    // double: 1.92200678e26 came out one unit high.  Rounding to 53 bits in
    // the unit itself makes that one product round once.
    fpu_control_t saved;
    _FPU_GETCW(saved);
    const fpu_control_t dbl = static_cast<fpu_control_t>((saved & ~_FPU_EXTENDED) | _FPU_DOUBLE);
    _FPU_SETCW(dbl);
    const std::from_chars_result r = std::from_chars(s, e, value);
    _FPU_SETCW(saved);
#else
    const std::from_chars_result r = std::from_chars(s, e, value);
#endif
    if (r.ec == std::errc())
        return 1;
    if (magnitude(s, e) >= 0)
        return 0;
    value = *s == '-' ? -0.0 : 0.0;
    return 1;
}

}  // namespace orderly::internal
