// json-c as a serialisation peer.  A parsed json-c double remembers the text it
// came from and prints that text back, which would measure a copy rather than
// number formatting; jsonc_load therefore rebuilds every double from its value.
#include "jsonc_peer.h"

#include <json-c/json.h>

#include <string>
#include <utility>
#include <vector>

struct jsonc_document {
    json_object *root;
};

namespace {

json_object *fresh_if_double(json_object *value)
{
    return json_object_is_type(value, json_type_double)
               ? json_object_new_double(json_object_get_double(value))
               : nullptr;
}

void rebuild_doubles(json_object *value)
{
    if (json_object_is_type(value, json_type_array)) {
        size_t count = json_object_array_length(value);
        for (size_t i = 0; i < count; i++) {
            json_object *element = json_object_array_get_idx(value, i);
            if (json_object *fresh = fresh_if_double(element))
                json_object_array_put_idx(value, i, fresh);
            else
                rebuild_doubles(element);
        }
    } else if (json_object_is_type(value, json_type_object)) {
        // Replacing while the iterator is live is not promised to be safe, so
        // the replacements wait until the walk is over.
        std::vector<std::pair<std::string, json_object *>> replacements;
        json_object_iterator it = json_object_iter_begin(value);
        json_object_iterator end = json_object_iter_end(value);
        for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
            json_object *member = json_object_iter_peek_value(&it);
            if (json_object *fresh = fresh_if_double(member))
                replacements.emplace_back(json_object_iter_peek_name(&it), fresh);
            else
                rebuild_doubles(member);
        }
        for (auto &[key, fresh] : replacements)
            json_object_object_add(value, key.c_str(), fresh);  // keeps the member's place
    }
}

}  // namespace

jsonc_document *jsonc_load(const char *text, size_t length)
{
    json_tokener *tokener = json_tokener_new();
    if (!tokener)
        return nullptr;
    json_object *root = json_tokener_parse_ex(tokener, text, static_cast<int>(length));
    bool complete = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!root || !complete) {
        json_object_put(root);
        return nullptr;
    }
    rebuild_doubles(root);
    return new jsonc_document{root};
}

const char *jsonc_print(jsonc_document *document, bool pretty, size_t *length)
{
    return json_object_to_json_string_length(
        document->root, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN, length);
}

void jsonc_free(jsonc_document *document)
{
    if (document) {
        json_object_put(document->root);
        delete document;
    }
}
