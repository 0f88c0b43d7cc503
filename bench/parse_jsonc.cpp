// json-c as a parsing peer, in a file of its own: its json_type and
// json_object_get collide with ours, so parse_bench.cpp never sees its headers.
#include <json-c/json.h>

#include <cstddef>

// The parsed tree (opaque), or null when the text does not parse whole.
void *jsonc_parse_tree(const char *text, size_t length)
{
    json_tokener *tokener = json_tokener_new();
    if (!tokener)
        return nullptr;
    json_object *root = json_tokener_parse_ex(tokener, text, static_cast<int>(length));
    const bool complete = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!complete) {
        json_object_put(root);
        return nullptr;
    }
    return root;
}

void jsonc_free_tree(void *tree) { json_object_put(static_cast<json_object *>(tree)); }
