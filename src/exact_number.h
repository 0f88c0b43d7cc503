// Exact numbers, for the rest of the library: the grammar check, a record
// from a text already checked, and the readings of such a text.  Every text
// given to the functions below except number_text_valid must be one that
// number_text_valid accepts.
#ifndef ORDERLY_EXACT_NUMBER_H
#define ORDERLY_EXACT_NUMBER_H

#include <cstddef>
#include <cstdint>

#include "orderly.h"

namespace orderly::internal {

// Texts are shorter than this, so that the position of a text's leading
// digit, and the difference of two such positions, stay far inside int64_t
// (2^58 on 64-bit machines; no limit beyond the address space on 32-bit).
constexpr size_t number_text_limit = SIZE_MAX / 64 > (size_t(1) << 31) ? SIZE_MAX / 64 : SIZE_MAX;

// Whether the length bytes of text are one RFC 8259 number: an optional
// '-', 0 or a digit string without a leading zero, an optional fraction of
// at least one digit, an optional exponent of at least one digit.  False for
// a null text and at number_text_limit bytes or more.
bool number_text_valid(const char *text, size_t length);

// A new exact number holding a copy of the text, not checked again; null
// when memory runs out.  For the decoder, whose scanner has checked it.
json_value *exact_number_new(const char *text, size_t length);

// The double nearest to the text's value, ties to even, in any rounding
// mode; +-HUGE_VAL beyond the largest double, +-0.0 below the smallest.
double number_text_double(const char *text, size_t length);

// The double nearest to i, ties to even, in any rounding mode: the
// conversion's own rounding follows the mode for magnitudes past 2^53.
double integer_double(int64_t i);

// Whether the two texts denote the same value (all zeros are one value).
bool number_texts_equal(const char *a, size_t a_length, const char *b, size_t b_length);

// -1, 0 or 1 as the value of text a is below, equal to or above that of b.
int number_texts_compare(const char *a, size_t a_length, const char *b, size_t b_length);

// 0 and *out set when the text's value is an integer from 0 to 2^64 - 1;
// -1 otherwise, *out untouched.
int number_text_uint64(const char *text, size_t length, uint64_t *out);

// ---- for the decoder ----

// The decoder's flags that ask for exact numbers.
constexpr uint32_t parse_exact_flags = JSON_PARSE_BIG_NUMBERS_EXACT | JSON_PARSE_NUMBERS_EXACT;

// Null when the decoder's flags go together, else the message of the bad
// argument: exact numbers and JSON_PARSE_BIG_INTEGERS_AS_REALS ask for two
// different values of the same big integer.
const char *parse_flags_conflict(uint32_t flags);

// Whether, under flags with a bit of parse_exact_flags, the decoder keeps a
// number that is not an integer within int64_t as an exact number: always
// under JSON_PARSE_NUMBERS_EXACT; under JSON_PARSE_BIG_NUMBERS_EXACT an
// integer (real false), or a real beyond the double range.  The text is the
// whole number, checked by the decoder's scanner.
bool parse_keeps_exact(uint32_t flags, bool real, const char *text, size_t length);

}  // namespace orderly::internal

#endif
