// Convenience outputs over the streaming encoder: a string in a block of its
// own (and that block's growth), and a stdio file.
#include <cstring>

#include "encode/encoder.h"
#include "orderly.h"

using namespace orderly::internal;

namespace orderly::internal {

int string_output_grow(string_output_state *s, size_t length, char **old)
{
    // used + length + 1 bytes are needed; on a 32-bit build a text past 2 GiB
    // makes plain doubling wrap to 0.
    if (length > SIZE_MAX - 1 - s->used)
        return -1;
    const size_t need = s->used + length + 1;
    size_t capacity = s->capacity <= SIZE_MAX / 2 ? s->capacity * 2 : need;
    if (capacity < need)
        capacity = need;
    char *grown = static_cast<char *>(json_mem_alloc(capacity));
    if (!grown)
        return -1;
    *old = s->data;
    s->data = grown;
    s->capacity = capacity;
    return 0;
}

}  // namespace orderly::internal

// json_encode hands over pieces a buffer long: each goes to the stream as it
// comes.
static int file_sink(const char *text, size_t length, void *data)
{
    return fwrite(text, 1, length, static_cast<FILE *>(data)) == length ? 0 : -1;
}

int json_encode_to_file_checked(const json_value *value, FILE *file, uint32_t flags,
                                json_encode_status *status)
{
    if (!file) {
        set_encode_status(status, encode_fault::sink_failed, 0);
        return -1;
    }
    int rc = json_encode_checked(value, file_sink, file, flags, status);
    // The stream's own buffer may still hold the text: only a flush shows
    // whether it reached the file, and ferror catches an earlier write that
    // failed inside stdio.
    if (fflush(file) != 0 || ferror(file)) {
        if (rc == 0)
            set_encode_status(status, encode_fault::sink_failed, -1);
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int json_encode_to_file(const json_value *value, FILE *file, uint32_t flags)
{
    return json_encode_to_file_checked(value, file, flags, nullptr);
}

char *json_encode_to_string_checked(const json_value *value, uint32_t flags,
                                    json_encode_status *status)
{
    return encode_to_new_string(value, flags, status);
}

char *json_encode_to_string(const json_value *value, uint32_t flags)
{
    return encode_to_new_string(value, flags, nullptr);
}
