/*
 * orderly: reference-counted JSON values with insertion-ordered objects,
 * length-counted keys (a key may hold NUL bytes or raw binary), strict UTF-8
 * strings, and a streaming encoder with correctly rounded reals.
 *
 * Ownership: a constructor returns a new value holding one reference, owned
 * by the caller.  A container holds one reference per slot; a `_new` setter or
 * append takes over the caller's reference, on success and on failure alike.
 * Lookups, accessors and enumeration return borrowed pointers, valid while the
 * container keeps its reference.
 *
 * Threads: a value and everything reachable from it is used by one thread at a
 * time; distinct value trees may be built, encoded and released on different
 * threads at once.
 *
 * Errors: operations return 0 / -1, or a pointer that is null on failure or
 * absence; accessors given null or a value of another kind return 0, 0.0 or
 * null.  Nothing is ever printed.  Release of null is a no-op everywhere.
 */
#ifndef ORDERLY_H
#define ORDERLY_H

/* The library's version; CMake and pkg-config take the package version from
 * these lines. */
#define ORDERLY_VERSION_MAJOR 0
#define ORDERLY_VERSION_MINOR 1
#define ORDERLY_VERSION_PATCH 0
#define ORDERLY_VERSION_STRING "0.1.0"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32) && defined(ORDERLY_SHARED)
#  ifdef ORDERLY_BUILDING
#    define ORDERLY_API __declspec(dllexport)
#  else
#    define ORDERLY_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ORDERLY_API __attribute__((visibility("default")))
#else
#  define ORDERLY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- value model -------------------------------------------------------- */

typedef enum json_type {
    JSON_OBJECT = 0,
    JSON_ARRAY = 1,
    JSON_STRING = 2,
    JSON_INTEGER = 3,
    JSON_REAL = 4,
    JSON_TRUE = 5,
    JSON_FALSE = 6,
    JSON_NULL = 7,
    JSON_NUMBER = 8 /* a number kept exactly as its decimal text */
} json_type;

/* The header that begins every value.  A refcount of all ones marks a static
 * value (the singletons) that is never counted and never freed. */
typedef struct json_value {
    json_type type;
    size_t refcount;
} json_value;

#define JSON_REFCOUNT_STATIC ((size_t)-1)

/* ---- memory ------------------------------------------------------------- */

typedef void *(*json_alloc_fn)(size_t size);
typedef void (*json_free_fn)(void *block);

/* Every block the library uses goes through these two hooks (initially malloc
 * and free).  Replace them before the first library call, not in between. */
ORDERLY_API extern json_alloc_fn json_alloc_hook;
ORDERLY_API extern json_free_fn json_free_hook;

/* A block from json_alloc_hook, or null; size 0 gives null without calling it. */
ORDERLY_API void *json_mem_alloc(size_t size);
/* Passes block to json_free_hook; null does nothing. */
ORDERLY_API void json_mem_free(void *block);
/* A new block of n + 1 bytes: the n bytes (NULs included) and a NUL; null on
 * failure, for null bytes (whatever n) or when n + 1 would overflow.  Free it
 * with json_mem_free. */
ORDERLY_API char *json_mem_strndup(const char *bytes, size_t n);

/* ---- reference counting ------------------------------------------------- */

/* Frees a value whose count has reached 0, releasing what it holds.  Does not
 * recurse per nesting level, so arbitrarily deep trees are safe.  Null and
 * the singletons do nothing. */
ORDERLY_API void json_destroy(json_value *value);

/* Adds a reference and returns value; null and static values are untouched. */
static inline json_value *json_retain(json_value *value)
{
    if (value && value->refcount != JSON_REFCOUNT_STATIC)
        value->refcount++;
    return value;
}

/* Drops a reference; the last one destroys the value.  Null is a no-op. */
static inline void json_release(json_value *value)
{
    if (value && value->refcount != JSON_REFCOUNT_STATIC && --value->refcount == 0)
        json_destroy(value);
}

/* json_release as a real function, for callers that need an address; null is
 * a no-op. */
ORDERLY_API void json_unref(json_value *value);

/* ---- singletons and constructors ---------------------------------------- */

/* The static true, false and null values (borrowed; never counted). */
ORDERLY_API json_value *json_true_value(void);
ORDERLY_API json_value *json_false_value(void);
ORDERLY_API json_value *json_null_value(void);

/* A new string copied from NUL-terminated UTF-8 text; null for a null text,
 * invalid UTF-8 or no memory. */
ORDERLY_API json_value *json_string_create(const char *text);
/* As json_string_create, but from `length` bytes that may contain NULs; null
 * for a null text, even with length 0. */
ORDERLY_API json_value *json_stringn_create(const char *text, size_t length);
/* A new integer; null when memory runs out. */
ORDERLY_API json_value *json_integer_create(int64_t value);
/* A new real; null for NaN and infinities (JSON has no text for them) or when
 * memory runs out. */
ORDERLY_API json_value *json_real_create(double value);
/* A new empty array; null when memory runs out. */
ORDERLY_API json_value *json_array_create(void);
/* Appends value, taking over the caller's reference on success and on every
 * failure.  0, or -1 for a null or non-array, a null value, the array itself,
 * or no memory (the array is then unchanged). */
ORDERLY_API int json_array_append_new(json_value *array, json_value *value);

/* ---- accessors (borrowed results, neutral result for a wrong kind) ------ */

/* The string's bytes, followed by a NUL; null for null or a non-string. */
ORDERLY_API const char *json_string_text(const json_value *value);
/* The string's byte count without the NUL; 0 for null or a non-string. */
ORDERLY_API size_t json_string_length(const json_value *value);
/* The integer; 0 for null or a non-integer (a real is not converted). */
ORDERLY_API int64_t json_integer_get(const json_value *value);
/* The real; 0.0 for null or a non-real (an integer is not converted). */
ORDERLY_API double json_real_get(const json_value *value);
/* The element count; 0 for null or a non-array. */
ORDERLY_API size_t json_array_size(const json_value *value);
/* The element at index (borrowed), or null past the end, for null or for a
 * non-array. */
ORDERLY_API json_value *json_array_at(const json_value *value, size_t index);

/* ---- objects ------------------------------------------------------------ */

/* Handle of one member, valid until that member is deleted or the object is
 * destroyed; replacing the member's value keeps it valid. */
typedef struct json_object_entry json_object_entry;

/* A new empty object; null when memory runs out.  The first call of the
 * process chooses the hash seed. */
ORDERLY_API json_value *json_object_create(void);
/* The member count; 0 for null or a non-object. */
ORDERLY_API size_t json_object_size(const json_value *object);

/* The value stored under the NUL-terminated key (borrowed), or null when
 * absent, for a null key or for a null or non-object. */
ORDERLY_API json_value *json_object_get(const json_value *object, const char *key);
/* As json_object_get with exactly key_len bytes of key (a null key gives null
 * even with key_len 0). */
ORDERLY_API json_value *json_object_getn(const json_value *object, const char *key,
                                         size_t key_len);

/* Setters store value under a key, replacing (and releasing) an earlier value
 * while keeping the member's place.  0 on success, -1 on failure: a null or
 * non-object, a null key, a null value, no memory.  The `_new` forms take over
 * the caller's reference also when they fail; the checking forms refuse a key
 * that is not valid UTF-8; an object is never stored in itself. */
ORDERLY_API int json_object_set_new(json_value *object, const char *key, json_value *value);
ORDERLY_API int json_object_set_new_nocheck(json_value *object, const char *key,
                                            json_value *value);
ORDERLY_API int json_object_setn_new(json_value *object, const char *key, size_t key_len,
                                     json_value *value);
ORDERLY_API int json_object_setn_new_nocheck(json_value *object, const char *key,
                                             size_t key_len, json_value *value);

/* Stores value under the key_len bytes of key, adding a reference of its own:
 * the caller keeps its reference whatever the result.  0, or -1 as the setters
 * above (null arguments included). */
static inline int json_object_setn_nocheck(json_value *object, const char *key, size_t key_len,
                                           json_value *value)
{
    return json_object_setn_new_nocheck(object, key, key_len, json_retain(value));
}

/* Removes the member and releases its value.  0, or -1 when absent, for a
 * null key or for a null or non-object (deln: even with key_len 0). */
ORDERLY_API int json_object_del(json_value *object, const char *key);
ORDERLY_API int json_object_deln(json_value *object, const char *key, size_t key_len);

/* Enumeration in insertion order.  first/next give null at the end, for a null
 * or non-object and (next) for a null entry; the entry accessors give null or
 * 0 for a null entry. */
ORDERLY_API json_object_entry *json_object_first_entry(const json_value *object);
ORDERLY_API json_object_entry *json_object_next_entry(const json_value *object,
                                                      json_object_entry *entry);
/* The member's stored key bytes, followed by a NUL (the key may hold NULs);
 * null for a null entry.  Its byte count; 0 for a null entry. */
ORDERLY_API const char *json_object_entry_key(const json_object_entry *entry);
ORDERLY_API size_t json_object_entry_key_len(const json_object_entry *entry);
/* The member's value, borrowed; null for a null entry. */
ORDERLY_API json_value *json_object_entry_value(const json_object_entry *entry);
/* The entry whose key json_object_entry_key returned, found without a search;
 * null for a null key.  Any other pointer is undefined behaviour. */
ORDERLY_API json_object_entry *json_object_entry_of_key(const char *key);

/* ---- type tests ---------------------------------------------------------- */

/* The value's json_type, or -1 for null. */
ORDERLY_API int json_typeof(const json_value *value);

/* Kind tests: 1 or 0; null gives 0. */
static inline int json_is_object(const json_value *v) { return v && v->type == JSON_OBJECT; }
static inline int json_is_array(const json_value *v) { return v && v->type == JSON_ARRAY; }
static inline int json_is_string(const json_value *v) { return v && v->type == JSON_STRING; }
static inline int json_is_integer(const json_value *v) { return v && v->type == JSON_INTEGER; }
static inline int json_is_real(const json_value *v) { return v && v->type == JSON_REAL; }
static inline int json_is_number(const json_value *v)
{
    return v && (v->type == JSON_INTEGER || v->type == JSON_REAL || v->type == JSON_NUMBER);
}
static inline int json_is_true(const json_value *v) { return v && v->type == JSON_TRUE; }
static inline int json_is_false(const json_value *v) { return v && v->type == JSON_FALSE; }
static inline int json_is_boolean(const json_value *v)
{
    return v && (v->type == JSON_TRUE || v->type == JSON_FALSE);
}
static inline int json_is_null(const json_value *v) { return v && v->type == JSON_NULL; }

/* ---- scalars: booleans, numbers, in-place setters ------------------------- */

/* The true singleton for a non-zero truth, else the false one (borrowed). */
ORDERLY_API json_value *json_boolean(int truth);
/* The number as a double, from an integer, a real or an exact number; 0.0
 * for null or any other kind.  Integers beyond 2^53 come back rounded to
 * nearest; an exact number gives the double nearest to its text's value
 * (ties to even, in any rounding mode), +-HUGE_VAL beyond the largest double
 * and +-0.0 below the smallest. */
ORDERLY_API double json_number_value(const json_value *value);
/* Replace a scalar's content in place; counts are untouched.  0, or -1 (value
 * unchanged) for null or another kind, for a non-finite real, for a null
 * text, text that is not UTF-8, or no memory. */
ORDERLY_API int json_integer_set(json_value *value, int64_t number);
ORDERLY_API int json_real_set(json_value *value, double number);
/* The string's new content is a copy of `length` bytes of text (NULs allowed;
 * text may point into the string's own bytes). */
ORDERLY_API int json_string_setn(json_value *value, const char *text, size_t length);

/* ---- exact numbers -------------------------------------------------------- */

/* An exact number (JSON_NUMBER) keeps a number as its decimal text, exactly
 * as given: integers beyond 64 bits, decimals beyond a double's 17 digits,
 * exponents beyond a double's range.  The encoder writes the text unchanged
 * under every flag (JSON_FMT_PRECISION applies to reals only); json_equal
 * finds two exact numbers equal when their texts denote the same value
 * (1.50, 1.5, 15e-1 and 0.15E1; every zero, -0 included), decided exactly,
 * while an exact number and an integer or a real are of different kinds. */

/* A new exact number holding a copy of the length bytes of text, which must
 * be one RFC 8259 number: an optional '-', then 0 or digits without a leading
 * zero, an optional '.' and digits, an optional exponent (e or E, an optional
 * sign, digits); no '+' in front, no ".5" or "5.", no NaN, no blanks.  Null
 * for a null text, for any other text (or one of 2^58 bytes or more), or when
 * memory runs out. */
ORDERLY_API json_value *json_number_create(const char *text, size_t length);
/* A new integer when value fits int64_t, else a new exact number of its
 * decimal digits; null when memory runs out. */
ORDERLY_API json_value *json_uint64_create(uint64_t value);
/* The exact number's text, followed by a NUL (borrowed); null for null or
 * another kind. */
ORDERLY_API const char *json_number_text(const json_value *value);
/* The exact number's text length without the NUL; 0 for null or another
 * kind. */
ORDERLY_API size_t json_number_length(const json_value *value);
/* 0 and *out set to the value for an integer >= 0 or for an exact number
 * whose value is an integer from 0 to 2^64 - 1 (18446744073709551615,
 * 1.8446744073709551615e19, 1e3, 1.0e1, -0); -1 with *out untouched
 * otherwise: a negative value, a fraction, 2^64 or more, another kind (a
 * real included), a null value or a null out. */
ORDERLY_API int json_uint64_get(const json_value *value, uint64_t *out);

/* ---- array editing -------------------------------------------------------- */

/* Every editor returns 0, or -1 with the array unchanged (also when memory
 * runs out): for a null or non-array, an index out of range, and, for the `_new`
 * forms, a null value or the array itself, whose reference is taken over in
 * every case.  A replaced or removed element is released. */

/* Replaces the element at index (index below the size). */
ORDERLY_API int json_array_set_new(json_value *array, size_t index, json_value *value);
/* Inserts before the element at index; index may equal the size (append). */
ORDERLY_API int json_array_insert_new(json_value *array, size_t index, json_value *value);
/* Removes the element at index, moving the later ones down. */
ORDERLY_API int json_array_remove(json_value *array, size_t index);
/* Removes every element; -1 only for a null or non-array. */
ORDERLY_API int json_array_clear(json_value *array);
/* Appends other's elements, adding a reference to each (other may be array
 * itself).  -1 for a null or non-array on either side, when other holds array, or no
 * memory. */
ORDERLY_API int json_array_extend(json_value *array, const json_value *other);

/* Visits each element in order: `index` (size_t) and `value` (json_value *)
 * are the caller's variables.  The array must not change during the walk. */
#define json_array_foreach(array, index, value)                                 \
    for ((index) = 0; (index) < json_array_size(array) &&                       \
                      ((value) = json_array_at((array), (index))) != NULL;      \
         (index)++)

/* ---- object editing and iteration ----------------------------------------- */

/* Removes every member, releasing the values.  0, or -1 for a null or
 * non-object. */
ORDERLY_API int json_object_clear(json_value *object);
/* Sets each member of other into object, in other's order, adding a reference
 * to each value: a key object already has keeps its place and gets the new
 * value, a new key goes at the end.  0, or -1 with object unchanged for a
 * null or non-object on either side, when other holds object as a member's value, or
 * when memory runs out (nothing is half applied).  object == other is 0. */
ORDERLY_API int json_object_update(json_value *object, const json_value *other);

/* Visits each member in insertion order; `entry` (json_object_entry *) is the
 * caller's variable.  Nothing may be deleted during the walk. */
#define json_object_foreach(object, entry)                                     \
    for ((entry) = json_object_first_entry(object); (entry);                    \
         (entry) = json_object_next_entry((object), (entry)))

/* As json_object_foreach, reading the next member before the body runs, so
 * the body may delete the current member (for instance with json_object_deln
 * on its own key and length) or replace its value; it must not delete any
 * other member, and the object must stay alive. */
#define json_object_foreach_safe(object, entry, next)                          \
    for ((entry) = json_object_first_entry(object),                             \
        (next) = json_object_next_entry((object), (entry));                     \
         (entry);                                                                \
         (entry) = (next), (next) = json_object_next_entry((object), (entry)))

/* ---- JSON Pointer ----------------------------------------------------------- */

/* The value that the RFC 6901 pointer (`length` bytes; "~0" is '~', "~1" is
 * '/', and a member key may hold any bytes, NULs included) names inside root,
 * borrowed; null when nothing is there, for a malformed pointer, a null root
 * or pointer, or no memory for a long escaped key.  The empty pointer names
 * root; an array index is "0" or digits without a leading zero, and "-" names
 * nothing. */
ORDERLY_API json_value *json_pointer_get(const json_value *root, const char *pointer,
                                         size_t length);

/* ---- encoder ------------------------------------------------------------ */

/* Output callback: accepts `length` (> 0) characters, not NUL-terminated;
 * returns 0 to go on, anything else to make the encoding fail. */
typedef int (*encode_sink)(const char *text, size_t length, void *data);

#define JSON_FMT_INDENT(n)      ((uint32_t)(n) & 0x1Fu)  /* spaces per level, 0-31 */
#define JSON_FMT_INDENT_MASK    0x1Fu
#define JSON_FMT_COMPACT        0x20u     /* ":" and "," without blanks */
#define JSON_FMT_ASCII          0x40u     /* escape every code point above U+007F */
#define JSON_FMT_SORT_KEYS      0x80u     /* members in byte order of their keys */
#define JSON_FMT_ANY            0x200u    /* accept a scalar at the top level */
#define JSON_FMT_ESCAPE_SLASH   0x400u    /* write "/" as "\/" */
/* Reals with at most n (1-31) correctly rounded significant digits, trailing
 * zeros dropped; 0: the shortest digits that read back to the same double.
 * Every finite real has a text at every precision.  Where a last digit is
 * decided by exact division of an integer, it follows the current rounding
 * direction (under FE_UPWARD, 121.0 at precision 2 gives 130.0). */
#define JSON_FMT_PRECISION(n)   (((uint32_t)(n) & 0x1Fu) << 11)
#define JSON_FMT_FRAGMENT       0x10000u  /* leave out the outer brackets */

/* Containers nested deeper than this make the encoding fail.  The encoder
 * keeps its open containers on a stack from the allocation hooks, not on the
 * C stack: any tree within the bound encodes on a 64 KiB thread stack. */
#define JSON_MAX_DEPTH 2048

/* Encodes value into buffer, writing the leading pieces of the text that fit
 * whole (no NUL).  The length of the complete text, or 0 on failure: a null
 * value, a scalar without JSON_FMT_ANY, a loop, invalid UTF-8, nesting beyond
 * JSON_MAX_DEPTH, no memory, a null buffer with a size above 0.  A too-short
 * buffer is not a failure: a null buffer of size 0 measures the text.  An
 * empty fragment (JSON_FMT_FRAGMENT of an empty container) has no text and
 * also gives 0; json_encode tells the two apart. */
ORDERLY_API size_t json_encode_to_buffer(const json_value *value, char *buffer, size_t size,
                                         uint32_t flags);
/* Streams the text of value to sink, piece by piece.  0, or -1 on any failure
 * of json_encode_to_buffer's list, for a null sink or when the sink fails;
 * data goes to the sink as it is, null or not. */
ORDERLY_API int json_encode(const json_value *value, encode_sink sink, void *data,
                            uint32_t flags);
/* The text of value as a new NUL-terminated string from the allocation hook
 * (free it with json_mem_free), or null on failure (a null value included).
 * An empty fragment gives an empty string. */
ORDERLY_API char *json_encode_to_string(const json_value *value, uint32_t flags);
/* Writes the text of value to file.  0, or -1 on any encoding failure (a null
 * value included), for a null file or on a write error (the file may then
 * hold a prefix of the text). */
ORDERLY_API int json_encode_to_file(const json_value *value, FILE *file, uint32_t flags);

/* Why an encoding failed (json_encode_checked and the other _checked forms). */
typedef enum json_encode_code {
    JSON_ENCODE_OK = 0,
    JSON_ENCODE_NULL_VALUE,       /* the value, or a slot inside it, is a null pointer */
    JSON_ENCODE_NOT_A_CONTAINER,  /* a top-level scalar without JSON_FMT_ANY */
    JSON_ENCODE_LOOP,             /* a container reached again while it is being written */
    JSON_ENCODE_BAD_UTF8,         /* a string or (unchecked) key that is not UTF-8 */
    JSON_ENCODE_DEPTH,            /* a container nested deeper than JSON_MAX_DEPTH */
    JSON_ENCODE_NO_MEMORY,        /* an allocation failed */
    JSON_ENCODE_SINK_FAILED,      /* the sink refused a piece, or the file a write */
    JSON_ENCODE_BAD_VALUE         /* a record no constructor makes: unknown kind, NaN */
} json_encode_code;

typedef struct json_encode_status {
    json_encode_code code;
    /* The sink's own non-zero result when code is JSON_ENCODE_SINK_FAILED
     * (-1 for a failed file write; 0 for a null sink or file); else 0. */
    int sink_result;
    /* The JSON Pointer (RFC 6901) of the value where the encoding stopped, as
     * NUL-terminated UTF-8: "" for the top level, "/servers/3/name" below it,
     * "~" and "/" in keys as "~0" and "~1", a NUL or a byte that is not
     * UTF-8 as \xHH (four characters).  For a loop it names the member or
     * element whose value is already being written; for a bad key, that key's
     * member; for depth, the first container past the bound; for a failed
     * piece, the value it belongs to (separators and brackets belong to their
     * container).  A longer path is cut, between characters, so that it ends
     * in "..." and fills at most 127 bytes. */
    char path[128];
} json_encode_status;

/* As json_encode, json_encode_to_string and json_encode_to_file, with the same
 * output and results; status (may be null) receives the reason and place of
 * a failure, or JSON_ENCODE_OK and an empty path on success.  Working it out
 * costs nothing until something fails. */
ORDERLY_API int json_encode_checked(const json_value *value, encode_sink sink, void *data,
                                    uint32_t flags, json_encode_status *status);
ORDERLY_API char *json_encode_to_string_checked(const json_value *value, uint32_t flags,
                                                json_encode_status *status);
ORDERLY_API int json_encode_to_file_checked(const json_value *value, FILE *file, uint32_t flags,
                                            json_encode_status *status);

/* ---- decoder ------------------------------------------------------------ */

/* Strict RFC 8259 text into values: strict UTF-8, any value at the top level,
 * no comments, trailing commas, byte-order mark or non-finite numbers.  Every
 * entry point returns a new value holding one reference (a top-level true,
 * false or null is the uncounted singleton, whose release does nothing), or
 * null with the error filled in (when `error` is not null) and nothing left
 * allocated.  The parser does not recurse per nesting level. */

typedef enum json_parse_code {
    JSON_PARSE_OK = 0,
    JSON_PARSE_SYNTAX,         /* unexpected character or end of input */
    JSON_PARSE_BAD_UTF8,       /* input bytes that are not strict UTF-8 */
    JSON_PARSE_BAD_ESCAPE,     /* unknown escape, bad \u digits, unpaired surrogate */
    JSON_PARSE_CONTROL_CHAR,   /* unescaped U+0000..U+001F inside a string */
    JSON_PARSE_NUMBER_RANGE,   /* integer outside int64 (see flags), real beyond the double range */
    JSON_PARSE_DEPTH,          /* nesting deeper than JSON_MAX_DEPTH */
    JSON_PARSE_DUPLICATE_KEY,  /* only with JSON_PARSE_REJECT_DUPLICATES */
    JSON_PARSE_TRAILING,       /* something other than whitespace after the value */
    JSON_PARSE_NO_MEMORY,
    JSON_PARSE_READ_ERROR,     /* the file or the read callback failed */
    JSON_PARSE_BAD_ARGUMENT    /* a null text with a non-zero length, unknown flags, ... */
} json_parse_code;

/* Where and why parsing stopped.  On failure the position is that of the first
 * byte that makes the input invalid (the end of the input when it ends too
 * soon); on success `offset` is the number of bytes consumed and line/column
 * the position after them. */
typedef struct json_parse_error {
    json_parse_code code;
    size_t offset;     /* byte offset from the start of the input */
    size_t line;       /* 1-based; lines end at LF */
    size_t column;     /* 1-based, in code points from the start of the line */
    char message[96];  /* one line, NUL-terminated; empty on success */
} json_parse_error;

#define JSON_PARSE_REJECT_DUPLICATES 0x1u     /* a repeated key fails instead of replacing */
#define JSON_PARSE_BIG_INTEGERS_AS_REALS 0x2u /* integers outside int64 become the nearest real */
#define JSON_PARSE_STOP_AFTER_VALUE 0x4u      /* json_parse only: end after the first value and
                                                 its trailing whitespace */
/* Exact numbers (JSON_NUMBER) from the decoder, their text exactly as read.
 * BIG_NUMBERS_EXACT: integers outside int64_t, and reals beyond the double
 * range (that overflow, or whose non-zero digits round to zero), become
 * exact numbers instead of failing with JSON_PARSE_NUMBER_RANGE.
 * NUMBERS_EXACT: every number but an integer within int64_t becomes one, so
 * that the encoder writes each number back as it was read (the integers
 * too, except -0, which reads as the integer 0).  Either of them
 * with JSON_PARSE_BIG_INTEGERS_AS_REALS is a bad argument. */
#define JSON_PARSE_BIG_NUMBERS_EXACT 0x40u
#define JSON_PARSE_NUMBERS_EXACT 0x80u

/* Parses the `length` bytes of text (NUL bytes are ordinary input).  A repeated
 * key replaces the earlier value and keeps its place, unless
 * JSON_PARSE_REJECT_DUPLICATES.  Integers that fit int64_t become integers,
 * every other number the correctly rounded real (whatever the rounding mode
 * and locale).  A new value, or null. */
ORDERLY_API json_value *json_parse(const char *text, size_t length, uint32_t flags,
                                   json_parse_error *error);

/* Reads one value, then only whitespace to the end, from file (read through a
 * 64 KiB window that grows only for a longer token, never whole).  Null on any
 * failure, a read error included; JSON_PARSE_STOP_AFTER_VALUE is refused as a
 * bad argument (a reader walks a sequence of values). */
ORDERLY_API json_value *json_parse_file(FILE *file, uint32_t flags, json_parse_error *error);

/* Fills buffer with up to size bytes; returns the count, 0 at the end of the
 * input, (size_t)-1 on error. */
typedef size_t (*json_read_fn)(char *buffer, size_t size, void *data);

/* As json_parse_file, with the bytes from read(..., data). */
ORDERLY_API json_value *json_parse_stream(json_read_fn read, void *data, uint32_t flags,
                                          json_parse_error *error);

/* A reader of a sequence of values (newline-delimited JSON, concatenated
 * texts), keeping the bytes it has read ahead between values. */
typedef struct json_reader json_reader;

/* A new reader; null on no memory or a null read function (or file).  Every
 * value it returns ends where its text ends (JSON_PARSE_STOP_AFTER_VALUE is
 * implied); unknown flags make json_reader_next fail with
 * JSON_PARSE_BAD_ARGUMENT. */
ORDERLY_API json_reader *json_reader_create(json_read_fn read, void *data, uint32_t flags);
ORDERLY_API json_reader *json_reader_create_file(FILE *file, uint32_t flags);
/* 1: *value is the next value (a new reference); 0: the input ended cleanly
 * after whitespace; -1: error (filled in when not null; line and column count
 * from the start of the stream).  After an error every call gives -1. */
ORDERLY_API int json_reader_next(json_reader *reader, json_value **value,
                                 json_parse_error *error);
/* Frees the reader; null does nothing.  A file is not closed. */
ORDERLY_API void json_reader_destroy(json_reader *reader);

/* 1 when a and b are equal: same kind; same integer; reals bit for bit except
 * that 0.0 equals -0.0; same string bytes; arrays element by element; objects
 * with the same keys and equal values in any order.  Trees that hold
 * themselves (loops) are equal when no path through them shows a difference.
 * 0 otherwise, when either is null, and when the walk's own memory cannot be
 * allocated (so 0 from a caller with failing hooks does not prove a
 * difference).  Time and memory are linear in the sizes of the two trees
 * (counting each container once, however many slots hold it): a pair of
 * containers already matched is not walked again, so loops, and subtrees
 * shared at every level, cost no more than the containers they have.  Trees
 * in which no container is held twice need only the walk's stack. */
ORDERLY_API int json_equal(const json_value *a, const json_value *b);
/* A new tree equal to value, sharing nothing with it; the singletons come
 * back as they are.  A subtree held in k slots is copied k times, so the copy
 * has one value per path through value: when subtrees are shared at every
 * level (L = [L', L'], L' = [L'', L''] and so on, d levels and d + 1 values),
 * the copy has 2^(d+1) - 1 values, and its time and memory grow with it.  Null for null, for a tree that
 * holds itself (a loop) or when memory runs out. */
ORDERLY_API json_value *json_deep_copy(const json_value *value);

#ifdef __cplusplus
}
#endif

#endif /* ORDERLY_H */
