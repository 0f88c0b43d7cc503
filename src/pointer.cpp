// JSON Pointer lookup (RFC 6901).  A pointer is walked one reference token at
// a time; only a member key that holds escapes is rewritten, into a small
// buffer on the stack or, when longer, a block from the hooks.
#include <cstring>

#include "value.h"

using namespace orderly::internal;

namespace {

// The element index a token names: "0" or digits without a leading zero that
// fit in size_t.  false otherwise ("-", the element past the end, included).
bool parse_index(const char *token, size_t length, size_t *index)
{
    if (length == 0 || (length > 1 && token[0] == '0'))
        return false;
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned digit = static_cast<unsigned char>(token[i]) - static_cast<unsigned>('0');
        if (digit > 9 || n > (SIZE_MAX - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    *index = n;
    return true;
}

// The member named by a token that contains '~': the escapes are undone into
// `key`; null for a '~' not followed by '0' or '1'.
json_value *member_escaped(const json_value *object, const char *token, size_t length, char *key)
{
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        if (token[i] != '~') {
            key[n++] = token[i];
            continue;
        }
        if (i + 1 == length || (token[i + 1] != '0' && token[i + 1] != '1'))
            return nullptr;
        key[n++] = token[++i] == '0' ? '~' : '/';
    }
    return json_object_getn(object, key, n);
}

json_value *member(const json_value *object, const char *token, size_t length)
{
    if (!memchr(token, '~', length))
        return json_object_getn(object, length ? token : "", length);
    char small[128];
    if (length <= sizeof small)
        return member_escaped(object, token, length, small);
    // The unescaped key is never longer than the token.
    char *key = static_cast<char *>(json_mem_alloc(length));
    if (!key)
        return nullptr;
    json_value *found = member_escaped(object, token, length, key);
    json_mem_free(key);
    return found;
}

}  // namespace

json_value *json_pointer_get(const json_value *root, const char *pointer, size_t length)
{
    if (!root || !pointer)
        return nullptr;
    json_value *at = const_cast<json_value *>(root);
    size_t pos = 0;
    while (pos < length) {
        if (pointer[pos] != '/')
            return nullptr;
        const char *token = pointer + pos + 1;
        const void *slash = memchr(token, '/', length - pos - 1);
        size_t token_len = slash ? static_cast<size_t>(static_cast<const char *>(slash) - token)
                                 : length - pos - 1;
        if (at->type == JSON_OBJECT) {
            at = member(at, token, token_len);
        } else if (at->type == JSON_ARRAY) {
            size_t index;
            at = parse_index(token, token_len, &index) ? json_array_at(at, index) : nullptr;
        } else {
            return nullptr;
        }
        if (!at)
            return nullptr;
        pos += 1 + token_len;
    }
    return at;
}
