/* Builds a small document with binary keys, arrays, strings, integers and
 * reals, and prints it with several flag sets.  Compiled as C11 in the tests,
 * which also proves that the public header is C. */
#include <stdio.h>
#include <string.h>

#include "orderly.h"

static json_value *build_document(void)
{
    static const char binary_key[] = {'i', 'd', '\0', 0x01};
    json_value *doc = json_object_create();
    json_value *list = json_array_create();
    if (!doc || !list) {
        json_release(doc);
        json_release(list);
        return NULL;
    }
    json_array_append_new(list, json_integer_create(-9007199254740993LL));
    json_array_append_new(list, json_real_create(0.1));
    json_array_append_new(list, json_real_create(1e23));
    json_array_append_new(list, json_string_create("caf\xc3\xa9 \xf0\x9f\x98\x80"));
    json_array_append_new(list, json_null_value());
    json_object_set_new(doc, "title", json_string_create("orderly / example"));
    json_object_setn_new_nocheck(doc, binary_key, sizeof binary_key, json_true_value());
    json_object_set_new(doc, "values", list);
    json_object_set_new(doc, "empty", json_object_create());
    return doc;
}

int main(void)
{
    static const uint32_t flag_sets[] = {
        0,
        JSON_FMT_COMPACT,
        JSON_FMT_INDENT(2) | JSON_FMT_SORT_KEYS,
        JSON_FMT_COMPACT | JSON_FMT_ASCII | JSON_FMT_ESCAPE_SLASH | JSON_FMT_PRECISION(3),
    };
    json_value *doc = build_document();
    if (!doc)
        return 1;
    for (size_t i = 0; i < sizeof flag_sets / sizeof flag_sets[0]; i++) {
        char *text = json_encode_to_string(doc, flag_sets[i]);
        if (!text) {
            json_release(doc);
            return 1;
        }
        printf("%s\n", text);
        json_mem_free(text);
    }
    json_release(doc);
    return 0;
}
