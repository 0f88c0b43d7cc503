// Values: the memory funnel, reference counting, singletons, scalar
// constructors and the accessors (arrays are in array.cpp, destruction in
// release.cpp).  Only json_mem_alloc,
// json_mem_free and json_mem_strndup ever call the hooks.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "exact_number.h"
#include "utf8.h"
#include "value.h"

using namespace orderly::internal;

json_alloc_fn json_alloc_hook = malloc;
json_free_fn json_free_hook = free;

void *json_mem_alloc(size_t size)
{
    if (size == 0)
        return nullptr;
    return json_alloc_hook(size);
}

void json_mem_free(void *block)
{
    if (block)
        json_free_hook(block);
}

char *json_mem_strndup(const char *bytes, size_t n)
{
    if (!bytes || n == SIZE_MAX)
        return nullptr;
    char *copy = static_cast<char *>(json_alloc_hook(n + 1));
    if (!copy)
        return nullptr;
    if (n)
        memcpy(copy, bytes, n);
    copy[n] = '\0';
    return copy;
}

static json_value true_value = {JSON_TRUE, JSON_REFCOUNT_STATIC};
static json_value false_value = {JSON_FALSE, JSON_REFCOUNT_STATIC};
static json_value null_value = {JSON_NULL, JSON_REFCOUNT_STATIC};

json_value *json_true_value(void) { return &true_value; }
json_value *json_false_value(void) { return &false_value; }
json_value *json_null_value(void) { return &null_value; }
json_value *json_boolean(int truth) { return truth ? &true_value : &false_value; }

int json_typeof(const json_value *value) { return value ? static_cast<int>(value->type) : -1; }

void json_unref(json_value *value) { json_release(value); }

json_value *json_stringn_create(const char *text, size_t length)
{
    if (!text || !utf8_validate(text, length))
        return nullptr;
    return string_new(text, length, nullptr, utf8_bytes::checked);
}

json_value *json_string_create(const char *text)
{
    if (!text)
        return nullptr;
    return json_stringn_create(text, strlen(text));
}

json_value *json_integer_create(int64_t value) { return integer_new(value, nullptr); }

json_value *json_real_create(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return real_new(value, nullptr);
}

const char *json_string_text(const json_value *value)
{
    if (!value || value->type != JSON_STRING)
        return nullptr;
    return string_text(string_record(value));
}

size_t json_string_length(const json_value *value)
{
    if (!value || value->type != JSON_STRING)
        return 0;
    return string_length(string_record(value));
}

int64_t json_integer_get(const json_value *value)
{
    if (!value || value->type != JSON_INTEGER)
        return 0;
    return integer_record(value)->value;
}

double json_real_get(const json_value *value)
{
    if (!value || value->type != JSON_REAL)
        return 0.0;
    return real_record(value)->value;
}

double json_number_value(const json_value *value)
{
    if (!value)
        return 0.0;
    if (value->type == JSON_INTEGER)
        return integer_double(integer_record(value)->value);
    if (value->type == JSON_REAL)
        return real_record(value)->value;
    if (value->type == JSON_NUMBER)
        return number_text_double(json_number_text(value), json_number_length(value));
    return 0.0;
}

int json_integer_set(json_value *value, int64_t number)
{
    if (!value || value->type != JSON_INTEGER)
        return -1;
    integer_record(value)->value = number;
    return 0;
}

int json_real_set(json_value *value, double number)
{
    if (!value || value->type != JSON_REAL || !std::isfinite(number))
        return -1;
    real_record(value)->value = number;
    return 0;
}

int json_string_setn(json_value *value, const char *text, size_t length)
{
    if (!value || value->type != JSON_STRING || !text || !utf8_validate(text, length))
        return -1;
    // The record never moves (callers hold it), so a text that is no longer
    // than the current one is written over it, wherever that lives; a longer
    // one gets a block of its own.  Copied before the old text goes: text may
    // point into it.
    // The new text has just been checked, whatever the old one was.
    json_string_record *s = string_record(value);
    const size_t moved = s->length & string_moved;
    if (length <= string_length(s)) {
        char *at = string_text(s);
        memmove(at, text, length);
        at[length] = '\0';
        s->length = length | moved | string_checked;
        return 0;
    }
    if (length > string_longest)
        return -1;
    char *copy = json_mem_strndup(text, length);
    if (!copy)
        return -1;
    if (moved)
        json_mem_free(string_text(s));
    memcpy(string_inline_text(s), &copy, sizeof copy);
    s->length = length | string_moved | string_checked;
    return 0;
}
