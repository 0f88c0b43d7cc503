// Real number text: the layout of a double's correctly rounded digits as JSON
// number text.  Fixed notation always shows a point and a digit after it;
// very large and very small magnitudes use a short exponent.  No platform
// float conversion is involved, so the locale never changes the text.
#include <cstring>

#include "number_format.h"

namespace orderly::internal {

namespace {

// The room format_real asks for n digits at decimal point D: an upper bound
// that always counts a sign position, the NUL and, in exponential form, four
// exponent characters.
inline int room_for(int n, int point)
{
    if (point >= 1 && point <= fixed_point_max)
        return (n > point + 1 ? n : point + 1) + 3;
    if (point >= leading_zeros_point_min && point <= 0)
        return n - point + 4;
    return (n > 1 ? n : 1) + 8;
}

// Lays out the n digits at p (p[n] may be overwritten) as the text of a
// value with decimal point D and returns the end of the text (not
// terminated).  Needs real_text_size - (p - buffer start) bytes at p, so
// that the whole-block moves below stay inside the buffer.
inline char *lay_out(char *p, int n, int point)
{
    if (point >= 1 && point <= fixed_point_max) {
        if (point < n) {
            // The digits after the point move up by one.  At most 16 of
            // them for shortest digits: one fixed 16-byte move.
            if (n - point <= 16) {
                char tail[16];
                std::memcpy(tail, p + point, 16);
                std::memcpy(p + point + 1, tail, 16);
            } else {
                std::memmove(p + point + 1, p + point, static_cast<size_t>(n - point));
            }
            p[point] = '.';
            return p + n + 1;
        }
        // Integral: pad to the point and end in ".0" (at most 16 zeros).
        std::memcpy(p + n, "0000000000000000", 16);
        p[point] = '.';
        p[point + 1] = '0';
        return p + point + 2;
    }
    if (point >= leading_zeros_point_min && point <= 0) {
        // "0." and up to three zeros in front: the digits move up by 2 - D.
        const int shift = 2 - point;
        char digits[real_max_precision + 1];
        std::memcpy(digits, p, sizeof digits);
        std::memcpy(p, "0.000", 5);
        std::memcpy(p + shift, digits, sizeof digits);
        return p + shift + n;
    }
    // Exponential: the first digit, and the point only when more follow.
    char *end = p + 1;
    if (n > 1) {
        char rest[real_max_precision];
        std::memcpy(rest, p + 1, sizeof rest);
        p[1] = '.';
        std::memcpy(p + 2, rest, sizeof rest);
        end = p + n + 1;
    }
    *end++ = 'e';
    return write_exponent(end, point - 1);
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
    if (precision == 0 && size >= real_text_size) {
        const int length = format_shortest(buffer, value);
        if (length >= 0)
            return length;  // the shortest front path decided
    }
    const int mode = precision != 0 ? 2 : 0;
    int point = 0, sign = 0;
    char *end = nullptr;

    if (size >= real_text_size) {
        // Every text fits: the digits go straight to their place after the
        // sign.  The generator may still fail (no memory), and then the
        // bytes it wrote are put back, so a failure leaves the buffer as it
        // was.
        const int s = static_cast<int>(bits >> 63);
        const uint64_t magnitude = bits & ~(uint64_t(1) << 63);
        const digit_route route = digits_force_path;
        if (small_integer(magnitude) &&
            (route == digit_route::normal || route == digit_route::no_front_path)) {
            // An integer below 2^53 at a precision that holds all its
            // digits is those digits, whole, and ".0": no rounding and no
            // generator needed.
            const uint64_t n = small_integer_value(magnitude);
            const int length = decimal_length(n);
            if (precision == 0 || precision >= length) {
                char *p = buffer + s + length;
                write_digits_backwards(p, n);
                if (s)
                    buffer[0] = '-';
                std::memcpy(p, ".0", 3);
                return s + length + 2;
            }
        }
        char saved[real_max_precision + 2];
        std::memcpy(saved, buffer, sizeof saved);
        char *digits = buffer + s;
        if (!double_to_digits(value, mode, precision, &point, &sign, &end, digits,
                              real_max_precision + 1)) {
            std::memcpy(buffer, saved, sizeof saved);
            return -1;
        }
        if (s)
            buffer[0] = '-';
        char *p = lay_out(digits, static_cast<int>(end - digits), point);
        *p = '\0';
        return static_cast<int>(p - buffer);
    }

    // A short buffer: the digits first, then the room check, and only then
    // the text.
    char digits[real_max_precision + 1 + real_text_size];
    if (!double_to_digits(value, mode, precision, &point, &sign, &end, digits,
                          real_max_precision + 1))
        return -1;
    const int n = static_cast<int>(end - digits);
    const int room = room_for(n, point);
    if (static_cast<size_t>(room) > size)
        return -1;
    char *p = lay_out(digits, n, point);
    const size_t length = static_cast<size_t>(p - digits);
    if (sign)
        buffer[0] = '-';
    const size_t lead = sign ? 1 : 0;
    std::memcpy(buffer + lead, digits, length);
    buffer[lead + length] = '\0';
    return static_cast<int>(lead + length);
}

}  // namespace orderly::internal
