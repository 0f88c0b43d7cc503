// Real number text: the layout of a double's correctly rounded digits as JSON
// number text.  Fixed notation always shows a point and a digit after it;
// very large and very small magnitudes use a short exponent.  No platform
// float conversion is involved, so the locale never changes the text.
#include <cstring>

#include "number_format.h"

namespace orderly::internal {

namespace {

// Writes n in decimal as "%d" would and returns the position after it.
char *write_exponent(char *p, int n)
{
    unsigned u = static_cast<unsigned>(n);
    if (n < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    char tmp[12];
    int len = 0;
    do {
        tmp[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (len > 0)
        *p++ = tmp[--len];
    return p;
}

}  // namespace

int format_real(char *buffer, size_t size, int precision, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    if (((bits >> 52) & 0x7FF) == 0x7FF)
        return -1;  // JSON has no text for infinities and NaN

    if (precision < 0 || precision > real_max_precision)
        return -1;
    char digits[real_max_precision + 1];
    int point = 0, sign = 0;
    char *end = nullptr;
    if (!double_to_digits(value, precision != 0 ? 2 : 0, precision, &point, &sign, &end, digits,
                          sizeof digits))
        return -1;
    const int n = static_cast<int>(end - digits);

    // Room: an upper bound that always counts a sign position, the NUL and,
    // in exponential form, four exponent characters.
    const bool fixed = point >= -3 && point <= 16;
    int room;
    if (fixed && point >= 1)
        room = (n > point + 1 ? n : point + 1) + 3;
    else if (fixed)
        room = n - point + 4;
    else
        room = (n > 1 ? n : 1) + 8;
    if (static_cast<size_t>(room) > size)
        return -1;

    char *p = buffer;
    if (sign)
        *p++ = '-';
    if (fixed && point <= 0) {
        *p++ = '0';
        *p++ = '.';
        memset(p, '0', static_cast<size_t>(-point));
        p += -point;
        memcpy(p, digits, static_cast<size_t>(n));
        p += n;
    } else if (fixed && point < n) {
        memcpy(p, digits, static_cast<size_t>(point));
        p += point;
        *p++ = '.';
        memcpy(p, digits + point, static_cast<size_t>(n - point));
        p += n - point;
    } else if (fixed) {
        // Integral: pad to the point and end in ".0".
        memcpy(p, digits, static_cast<size_t>(n));
        p += n;
        memset(p, '0', static_cast<size_t>(point - n));
        p += point - n;
        *p++ = '.';
        *p++ = '0';
    } else {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            memcpy(p, digits + 1, static_cast<size_t>(n - 1));
            p += n - 1;
        }
        *p++ = 'e';
        p = write_exponent(p, point - 1);
    }
    *p = '\0';
    return static_cast<int>(p - buffer);
}

}  // namespace orderly::internal
