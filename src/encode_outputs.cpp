// Convenience outputs over the streaming encoder: a growing string from the
// allocation hooks, and a stdio file written through a local buffer.
#include <cstring>

#include "orderly.h"

namespace {

struct string_sink_state {
    char *data;
    size_t used;
    size_t capacity;
};

struct file_sink_state {
    FILE *file;
    size_t used;
    char buffer[8192];
};

}  // namespace

// Keeps one byte spare for the NUL; grows geometrically, allocating the new
// block before freeing the old.
static int string_sink(const char *text, size_t length, void *data)
{
    string_sink_state *s = static_cast<string_sink_state *>(data);
    if (length >= s->capacity - s->used) {
        size_t need = s->used + length + 1;
        if (need < s->used)
            return -1;
        size_t capacity = s->capacity * 2;
        while (capacity < need) {
            if (capacity > SIZE_MAX / 2)
                return -1;
            capacity *= 2;
        }
        char *grown = static_cast<char *>(json_mem_alloc(capacity));
        if (!grown)
            return -1;
        memcpy(grown, s->data, s->used);
        json_mem_free(s->data);
        s->data = grown;
        s->capacity = capacity;
    }
    memcpy(s->data + s->used, text, length);
    s->used += length;
    return 0;
}

char *json_encode_to_string(const json_value *value, uint32_t flags)
{
    string_sink_state s = {static_cast<char *>(json_mem_alloc(256)), 0, 256};
    if (!s.data)
        return nullptr;
    if (json_encode(value, string_sink, &s, flags) != 0) {
        json_mem_free(s.data);
        return nullptr;
    }
    s.data[s.used] = '\0';
    return s.data;
}

static int file_flush(file_sink_state *s)
{
    if (s->used && fwrite(s->buffer, 1, s->used, s->file) != s->used)
        return -1;
    s->used = 0;
    return 0;
}

static int file_sink(const char *text, size_t length, void *data)
{
    file_sink_state *s = static_cast<file_sink_state *>(data);
    if (length > sizeof s->buffer - s->used) {
        if (file_flush(s) != 0)
            return -1;
        if (length > sizeof s->buffer)
            return fwrite(text, 1, length, s->file) == length ? 0 : -1;
    }
    memcpy(s->buffer + s->used, text, length);
    s->used += length;
    return 0;
}

int json_encode_to_file(const json_value *value, FILE *file, uint32_t flags)
{
    if (!file)
        return -1;
    file_sink_state s;
    s.file = file;
    s.used = 0;
    int rc = json_encode(value, file_sink, &s, flags);
    if (file_flush(&s) != 0)
        return -1;
    return rc == 0 ? 0 : -1;
}
