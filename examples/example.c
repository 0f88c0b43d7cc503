/* Builds a small document with binary keys, arrays, strings, integers and
 * reals, and prints it with several flag sets; then edits it (array editors,
 * an update from a patch object, in-place setters), walks it with the
 * iteration macros and reads it back through JSON Pointers.  Compiled as C11
 * in the tests, which also proves that the public header is C. */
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

static void print_compact(const json_value *value)
{
    char *text = json_encode_to_string(value, JSON_FMT_COMPACT | JSON_FMT_ANY);
    printf("%s\n", text ? text : "(failed)");
    json_mem_free(text);
}

static int edit_and_walk(json_value *doc)
{
    json_value *values = json_object_get(doc, "values");
    json_value *patch = json_object_create();
    json_object_entry *entry;
    json_object_entry *next;
    json_value *element;
    size_t index;
    int failed = 0;

    /* Arrays: replace, insert, remove; each takes over the new value. */
    failed |= json_array_set_new(values, 1, json_real_create(2.5));
    failed |= json_array_insert_new(values, 0, json_boolean(0));
    failed |= json_array_remove(values, json_array_size(values) - 1);
    /* A failed call still takes the value over: nothing leaks here. */
    if (json_array_set_new(values, 99, json_string_create("out of range")) != -1)
        return 1;

    /* Objects: update from a patch (replacing "title", adding "version"). */
    failed |= json_object_set_new(patch, "title", json_string_create("patched"));
    failed |= json_object_set_new(patch, "version", json_integer_create(1));
    failed |= json_object_update(doc, patch);
    json_release(patch);
    failed |= json_integer_set(json_object_get(doc, "version"), 2);
    if (failed)
        return 1;
    print_compact(doc);

    /* The element types, and a number read whatever its kind. */
    json_array_foreach(values, index, element)
    {
        printf("%zu: %s%s", index, json_is_number(element) ? "number " : "",
               json_is_boolean(element)  ? "boolean"
               : json_is_string(element) ? "string"
                                         : "");
        if (json_is_number(element))
            printf("%g", json_number_value(element));
        printf("\n");
    }

    /* Deleting members during the walk needs the _safe form. */
    json_object_foreach_safe(doc, entry, next)
    {
        if (json_is_object(json_object_entry_value(entry)) ||
            json_is_true(json_object_entry_value(entry)))
            json_object_deln(doc, json_object_entry_key(entry), json_object_entry_key_len(entry));
    }
    print_compact(doc);

    /* JSON Pointers (RFC 6901): member keys, then array indices. */
    print_compact(json_pointer_get(doc, "/values/2", 9));
    print_compact(json_pointer_get(doc, "/title", 6));
    printf("%s\n", json_pointer_get(doc, "/values/9", 9) ? "found" : "nothing at /values/9");
    return 0;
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
    if (edit_and_walk(doc) != 0) {
        json_release(doc);
        return 1;
    }
    json_release(doc);
    return 0;
}
