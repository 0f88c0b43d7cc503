/* An installed-package consumer: prints a sorted, compact document. */
#include <stdio.h>

#include "orderly.h"

int main(void)
{
    json_value *doc = json_object_create();
    json_object_set_new(doc, "b", json_integer_create(2));
    json_object_set_new(doc, "a", json_real_create(0.5));
    char *text = json_encode_to_string(doc, JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS);
    int ok = text != NULL;
    if (ok)
        printf("%s\n", text);
    json_mem_free(text);
    json_release(doc);
    return ok ? 0 : 1;
}
