// JSON Pointer (RFC 6901): lookup, and the "add" and "remove" edits of RFC
// 6902 at a pointer.  A pointer is walked one reference token at a time; only
// a member key that holds escapes is rewritten, into a small buffer on the
// stack or, when longer, a block from the hooks.
#include <cstring>

#include "pointer.h"
#include "utf8.h"
#include "value.h"

using namespace orderly::internal;

namespace orderly::internal {

// Writes *index only on success, so callers may leave it unset and must read it only after true.
bool pointer_index(const char *token, size_t length, size_t *index)
{
    // An empty token is no index, and "01" is refused while "0" passes, so an element has just one
    // spelling.
    if (length == 0 || (length > 1 && token[0] == '0'))
        return false;
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned digit = static_cast<unsigned char>(token[i]) - static_cast<unsigned>('0');
        // The subtraction is unsigned, so a byte below '0' wraps to a huge value and fails the
        // same test as one above '9'. The second test runs before n grows: with a 64-bit size_t, n
        // = 1844674407370955161 may still take a 5, reaching SIZE_MAX, but not a 6.
        if (digit > 9 || n > (SIZE_MAX - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    *index = n;
    return true;
}

bool pointer_syntax_ok(const char *pointer, size_t length)
{
    if (length == 0)
        return true;
    if (!pointer || pointer[0] != '/')
        return false;
    // Each pass jumps to the next '~' and then over its pair, so in "~01" the '1' is plain text.
    // The end test comes before p[1] is read, and p never steps past end.
    for (const char *p = pointer, *end = pointer + length;
         (p = static_cast<const char *>(memchr(p, '~', static_cast<size_t>(end - p)))) != nullptr;
         p += 2) {
        if (p + 1 == end || (p[1] != '0' && p[1] != '1'))
            return false;
    }
    return true;
}

// The key may borrow the token's bytes or point into its own small buffer, so it must not outlive
// the pointer text or be copied as a struct.
pointer_result token_key_make(token_key *key, const char *token, size_t length)
{
    key->block = nullptr;
    if (!memchr(token, '~', length)) {
        key->bytes = length ? token : "";
        key->length = length;
        return pointer_result::ok;
    }
    // The unescaped key is never longer than the token.
    char *out = key->small;
    // The escaped length decides, so a token of 129 bytes takes a block even if its key would fit
    // in small.
    if (length > sizeof key->small) {
        out = key->block = static_cast<char *>(json_mem_alloc(length));
        if (!out)
            return pointer_result::no_memory;
    }
    size_t n = 0;
    // One pass undoes both escapes, so "~01" gives "~1" and not "/". Reading token[++i] stays in
    // bounds only because the syntax check refused a lone '~'.
    for (size_t i = 0; i < length; i++)
        out[n++] = token[i] != '~' ? token[i] : token[++i] == '0' ? '~' : '/';
    key->bytes = out;
    key->length = n;
    return pointer_result::ok;
}

void token_key_free(token_key *key)
{
    json_mem_free(key->block);
    key->block = nullptr;
}

// One step down from `at` by a token of a pointer whose syntax is known good.
static pointer_result step(json_value *at, const char *token, size_t length, json_value **next)
{
    *next = nullptr;
    if (at->type == JSON_OBJECT) {
        token_key key;
        if (token_key_make(&key, token, length) != pointer_result::ok)
            return pointer_result::no_memory;
        *next = json_object_getn(at, key.bytes, key.length);
        token_key_free(&key);
    } else if (at->type == JSON_ARRAY) {
        size_t index;
        // "-" is not an index here, so a lookup through it ends as not_found.
        if (pointer_index(token, length, &index))
            *next = json_array_at(at, index);
    }
    return *next ? pointer_result::ok : pointer_result::not_found;
}

// Walks the first `length` bytes of a pointer of good syntax.
static pointer_result walk(json_value *root, const char *pointer, size_t length, json_value **found)
{
    json_value *at = root;
    size_t pos = 0;
    while (pos < length) {
        const char *token = pointer + pos + 1;
        const void *slash = memchr(token, '/', length - pos - 1);
        // For "/a/b" the first token has length 1 and moves pos to 2; the last has no slash after
        // it and takes the remaining 4 - 2 - 1 = 1 byte. A trailing '/' yields an empty token,
        // which is still a step.
        size_t token_len = slash ? static_cast<size_t>(static_cast<const char *>(slash) - token)
                                 : length - pos - 1;
        // step has its own copy of at, so clearing its output first does not lose the container it
        // reads.
        const pointer_result r = step(at, token, token_len, &at);
        if (r != pointer_result::ok)
            return r;
        pos += 1 + token_len;
    }
    *found = at;
    return pointer_result::ok;
}

pointer_result pointer_resolve(json_value *root, const char *pointer, size_t length,
                               json_value **found)
{
    *found = nullptr;
    // The whole pointer is checked before the walk, so a bad escape late in it gives bad_pointer
    // even when an earlier token names nothing.
    if (!pointer_syntax_ok(pointer, length))
        return pointer_result::bad_pointer;
    return walk(root, pointer, length, found);
}

pointer_result pointer_parent(json_value *root, const char *pointer, size_t length,
                              json_value **parent, const char **token, size_t *token_len)
{
    *parent = nullptr;
    // The empty pointer names the root, which has no parent.
    if (length == 0 || !pointer_syntax_ok(pointer, length))
        return pointer_result::bad_pointer;
    // The scan stops at the leading '/' at the latest. For "/a/b" last is 2, so "/a" is walked and
    // "b" is the token; for "/a" last is 0 and the parent is the root.
    size_t last = length - 1;
    while (pointer[last] != '/')
        last--;
    json_value *at;
    const pointer_result r = walk(root, pointer, last, &at);
    if (r != pointer_result::ok)
        return r;
    if (at->type != JSON_OBJECT && at->type != JSON_ARRAY)
        return pointer_result::not_found;
    *parent = at;
    *token = pointer + last + 1;
    *token_len = length - last - 1;
    return pointer_result::ok;
}

}  // namespace orderly::internal

json_value *json_pointer_get(const json_value *root, const char *pointer, size_t length)
{
    if (!root || !pointer)
        return nullptr;
    json_value *found;
    return pointer_resolve(const_cast<json_value *>(root), pointer, length, &found) ==
                   pointer_result::ok
               ? found
               : nullptr;
}

// Takes over the caller's reference to value on every path: failures here release it, otherwise
// the insert or set call receives it.
int json_pointer_add(json_value *root, const char *pointer, size_t length, json_value *value)
{
    if (!value)
        return -1;
    json_value *parent;
    const char *token;
    size_t token_len;
    if (!root || !pointer ||
        pointer_parent(root, pointer, length, &parent, &token, &token_len) != pointer_result::ok) {
        json_release(value);
        return -1;
    }
    if (parent->type == JSON_ARRAY) {
        // "-" skips pointer_index and keeps this starting value, so it appends: index 3 for three
        // elements.
        size_t index = json_array_size(parent);
        if (!(token_len == 1 && token[0] == '-') && !pointer_index(token, token_len, &index)) {
            json_release(value);
            return -1;
        }
        return json_array_insert_new(parent, index, value);  // refuses an index past the end
    }
    token_key key;
    if (token_key_make(&key, token, token_len) != pointer_result::ok) {
        json_release(value);
        return -1;
    }
    // A member already there keeps its key, whatever its bytes; a new one
    // must be UTF-8, as from the checking setters.
    int result;
    if (!json_object_getn(parent, key.bytes, key.length) && !utf8_validate(key.bytes, key.length)) {
        json_release(value);
        result = -1;
    } else {
        result = json_object_setn_new_nocheck(parent, key.bytes, key.length, value);
    }
    // Freed only after the setter has run, since the key bytes may lie in the block.
    token_key_free(&key);
    return result;
}

// The root cannot be removed, and "-" fails on an array because it names no existing element.
int json_pointer_remove(json_value *root, const char *pointer, size_t length)
{
    json_value *parent;
    const char *token;
    size_t token_len;
    if (!root || !pointer ||
        pointer_parent(root, pointer, length, &parent, &token, &token_len) != pointer_result::ok)
        return -1;
    if (parent->type == JSON_ARRAY) {
        size_t index;
        return pointer_index(token, token_len, &index) ? json_array_remove(parent, index) : -1;
    }
    token_key key;
    if (token_key_make(&key, token, token_len) != pointer_result::ok)
        return -1;
    const int result = json_object_deln(parent, key.bytes, key.length);
    token_key_free(&key);
    return result;
}
