/* A C consumer: prints a sorted, compact document and the version.  It has a
 * variable and a function of its own named like internals of the library;
 * neither may clash with the library or stand in for its code. */
#include <stdio.h>

#include "orderly.h"

unsigned hash_seed = 12345;

/* Would accept anything, were the library to call it. */
int utf8_validate(const char *bytes, size_t length);
int utf8_validate(const char *bytes, size_t length)
{
    (void)bytes;
    (void)length;
    return 1;
}

int main(void)
{
    if (json_string_create("\xc3\x28") != NULL) {
        fprintf(stderr, "invalid UTF-8 accepted\n");
        return 1;
    }
    if (hash_seed != 12345 || !utf8_validate("", 0))
        return 1;

    json_value *doc = json_object_create();
    json_object_set_new(doc, "b", json_integer_create(2));
    json_object_set_new(doc, "a", json_real_create(0.5));
    json_object_set_new(doc, "c", json_string_create("caf\xc3\xa9"));
    char *text = json_encode_to_string(doc, JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS);
    int ok = text != NULL;
    if (ok)
        printf("%s\n%s %d.%d.%d\n", text, ORDERLY_VERSION_STRING, ORDERLY_VERSION_MAJOR,
               ORDERLY_VERSION_MINOR, ORDERLY_VERSION_PATCH);
    json_mem_free(text);
    json_release(doc);
    return ok ? 0 : 1;
}
