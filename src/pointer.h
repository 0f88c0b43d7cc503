// JSON Pointer steps shared by the pointer editors and the patch functions:
// a pointer checked for its syntax, walked to the container that holds its
// last token, and that token read as a member key or an element index.
#ifndef ORDERLY_POINTER_H
#define ORDERLY_POINTER_H

#include <cstddef>

#include "orderly.h"

namespace orderly::internal {

enum class pointer_result {
    ok,
    bad_pointer,  // not "" or "/...", or a '~' not followed by '0' or '1'
    not_found,    // a step names nothing, or passes through a scalar
    no_memory,    // a long escaped key needed a block
};

// A token with its escapes undone: in `small` when it fits, else in a block
// from the hooks that token_key_free gives back.
struct token_key {
    const char *bytes;
    size_t length;
    char *block;
    char small[128];
};

// Reads the key of a token that passed pointer_syntax_ok.  ok or no_memory.
pointer_result token_key_make(token_key *key, const char *token, size_t length);
void token_key_free(token_key *key);

// The element index a token names: "0" or digits without a leading zero that
// fit in size_t.  false otherwise ("-" included).
bool pointer_index(const char *token, size_t length, size_t *index);

// true when the `length` bytes are "" or a sequence of "/" tokens whose every
// '~' is followed by '0' or '1'.
bool pointer_syntax_ok(const char *pointer, size_t length);

// The value the pointer names, borrowed, in *found.
pointer_result pointer_resolve(json_value *root, const char *pointer, size_t length,
                               json_value **found);

// The last step of a non-empty pointer: the container it lands in (*parent,
// an object or an array) and its last token, still escaped.  not_found when
// the parent is missing or a scalar.
pointer_result pointer_parent(json_value *root, const char *pointer, size_t length,
                              json_value **parent, const char **token, size_t *token_len);

}  // namespace orderly::internal

#endif
