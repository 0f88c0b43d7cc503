// The JSON Pointer calls with a NUL-terminated pointer: the counted calls
// after strlen, so that a null pointer reaches them and fails there (and
// json_pointer_add still takes the value over).
#include <cstring>

#include "orderly.h"

namespace {

size_t length_of(const char *pointer) { return pointer ? std::strlen(pointer) : 0; }

}  // namespace

json_value *json_pointer_get_str(const json_value *root, const char *pointer)
{
    return json_pointer_get(root, pointer, length_of(pointer));
}

int json_pointer_add_str(json_value *root, const char *pointer, json_value *value)
{
    return json_pointer_add(root, pointer, length_of(pointer), value);
}

int json_pointer_remove_str(json_value *root, const char *pointer)
{
    return json_pointer_remove(root, pointer, length_of(pointer));
}
