// The same library from C++: build a document, stream it to stdout through a
// sink, and size a buffer from the reported full length.
#include <cstdio>
#include <string>
#include <vector>

#include "orderly.h"

static int to_std_string(const char *text, size_t length, void *data)
{
    static_cast<std::string *>(data)->append(text, length);
    return 0;
}

int main()
{
    json_value *doc = json_object_create();
    json_value *points = json_array_create();
    for (int i = 0; i < 3; i++) {
        json_value *point = json_object_create();
        json_object_set_new(point, "x", json_real_create(i / 3.0));
        json_object_set_new(point, "y", json_integer_create(i * 1000));
        json_array_append_new(points, point);
    }
    const unsigned char raw_key[] = {0xff, 0x00,
                                     0x7f};  // not UTF-8: only the _nocheck setters take it
    json_object_setn_new_nocheck(doc, reinterpret_cast<const char *>(raw_key), sizeof raw_key,
                                 json_string_create("raw key"));
    json_object_set_new(doc, "points", points);

    // A raw key is not valid UTF-8, so the encoder refuses the document...
    std::string text;
    if (json_encode(doc, to_std_string, &text, JSON_FMT_INDENT(4)) == 0)
        return 1;
    // ...until it is removed.
    json_object_deln(doc, reinterpret_cast<const char *>(raw_key), sizeof raw_key);

    text.clear();
    if (json_encode(doc, to_std_string, &text, JSON_FMT_INDENT(4)) != 0)
        return 1;
    std::printf("%s\n", text.c_str());

    // Ask for the length first, then encode into a buffer of exactly that size.
    char probe[1];
    size_t n =
        json_encode_to_buffer(doc, probe, sizeof probe, JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS);
    std::vector<char> buffer(n);
    if (n == 0 ||
        json_encode_to_buffer(doc, buffer.data(), n, JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS) != n)
        return 1;
    std::printf("%.*s\n", static_cast<int>(n), buffer.data());
    json_release(doc);
    return 0;
}
