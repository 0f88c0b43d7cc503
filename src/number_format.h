// Number formatting: correctly rounded decimal digits of doubles and their
// layout as JSON number text.
#ifndef ORDERLY_NUMBER_FORMAT_H
#define ORDERLY_NUMBER_FORMAT_H

#include <cstddef>
#include <cstdint>

// Digits of `value`: mode 0 gives the shortest digits that read back to the
// same double, mode 2 gives max(1, digit_count) correctly rounded digits.
// Writes the digits and a NUL into buffer (or, with a null buffer, a block
// from digit_string_alloc) and returns it; null when size is too small or a
// block cannot be allocated.  *sign is always written; *decimal_point D means
// the magnitude is 0.d1d2...dN x 10^D; *end (when end is not null) points at
// the NUL.
char *double_to_digits(double value, int mode, int digit_count, int *decimal_point, int *sign,
                       char **end, char *buffer, size_t size);

// Writes the JSON text of `value` and a NUL into buffer: fixed notation with
// at least one digit after the point for decimal points -3 to 16, else short
// exponential notation.  precision 0: shortest digits; 1-31: at most that many
// significant digits.  The text length, or -1 (buffer untouched) when it does
// not fit, the digits cannot be produced or the value is not finite.
int format_real(char *buffer, size_t size, int precision, double value);

#endif
