// The records behind json_value, shared by the library's own files.
#ifndef ORDERLY_VALUE_H
#define ORDERLY_VALUE_H

#include <cstddef>
#include <cstdint>

#include "hash_table.h"
#include "orderly.h"

namespace orderly::internal {

struct json_object_record {
    json_value header;
    hash_table table;
};

struct json_array_record {
    json_value header;
    size_t capacity;  // slots allocated in items
    size_t count;
    json_value **items;
};

struct json_string_record {
    json_value header;
    char *text;  // length bytes and a NUL, owned
    size_t length;
};

struct json_integer_record {
    json_value header;
    int64_t value;
};

struct json_real_record {
    json_value header;
    double value;
};

// Frees an object whose last reference is gone (closes its table).
void json_object_destroy(json_object_record *object);

}  // namespace orderly::internal

#endif
