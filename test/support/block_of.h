// The shared block a decoded value's record lies in, read off its block word
// as the library reads it; null for a record in a block of its own.
#ifndef ORDERLY_TEST_BLOCK_OF_H
#define ORDERLY_TEST_BLOCK_OF_H

#include <cstdint>

#include "tree_block.h"

inline orderly::internal::tree_block *block_of(const json_value *v)
{
    const uint32_t word = orderly::internal::record_block_word(v);
    return word ? reinterpret_cast<orderly::internal::tree_block *>(
                      const_cast<char *>(reinterpret_cast<const char *>(v)) - word)
                : nullptr;
}

#endif
