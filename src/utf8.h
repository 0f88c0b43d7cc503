// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
// A NUL byte is an ordinary character; lengths, never terminators, bound input.
#ifndef ORDERLY_UTF8_H
#define ORDERLY_UTF8_H

#include <cstddef>
#include <cstdint>

namespace orderly::internal {

// 1 to 4 for a byte that can start a sequence, 0 for one that cannot.
int utf8_sequence_length(unsigned char lead);

// Decodes exactly one sequence of `length` (2 to 4) readable bytes.  1 and the
// code point through `code_point_out` (when not null) if well formed, else 0.
int utf8_decode_sequence(const char *bytes, size_t length, int32_t *code_point_out);

// 1 when the `length` bytes are well-formed UTF-8 as a whole, else 0.
int utf8_validate(const char *bytes, size_t length);

// Decodes the code point at `bytes`; the pointer just past it, or null when no
// well-formed sequence starts there within `length`.  Length 0 returns bytes.
const char *utf8_next(const char *bytes, size_t length, int32_t *code_point_out);

}  // namespace orderly::internal

#endif
