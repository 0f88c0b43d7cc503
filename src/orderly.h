/*
 * orderly: reference-counted JSON values with insertion-ordered objects,
 * length-counted keys (a key may hold NUL bytes or raw binary), strict UTF-8
 * strings, and a streaming encoder with correctly rounded reals.
 *
 * Ownership: a container holds one reference per slot; a `_new` setter or
 * append takes over the caller's reference, on success and on failure alike.
 * Every entry that returns a value says which of three it gives: a new
 * reference (the caller's to release), borrowed (valid while the container
 * that holds it keeps its reference, never released by the caller), or null
 * when it fails or finds nothing.
 *
 * Threads: a value and everything reachable from it is used by one thread at
 * a time (reference counts are not atomic); distinct trees may be built,
 * encoded and released on different threads at once.  What the library
 * shares between threads is this, and nothing else:
 * - the allocation hooks, set once before the first call and then called
 *   from every thread that allocates or frees, so they must be safe to call
 *   from any thread at once (malloc and free are);
 * - the shared blocks of decoded trees (see the decoder): a block goes back
 *   through the free hook, or into the blocks kept for the next parse, on
 *   whichever thread releases its last value, which need not be the thread
 *   that parsed it;
 * - the hash seed, chosen once for the process under an atomic election;
 * - a compiled JSONPath query, which many threads may apply at once.
 * The number formatter's caches are per thread.
 *
 * Errors: operations return 0 / -1, or a pointer that is null on failure or
 * absence; accessors given null or a value of another kind return 0, 0.0 or
 * null.  Nothing is ever printed.  Release of null is a no-op everywhere.
 *
 * Sections: values (memory, reference counts, strings, booleans and null,
 * type tests), arrays, objects, numbers (integers, reals and exact numbers),
 * pointers and patches, comparison and copies, encoder, writer, decoder,
 * events, reader, paths.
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

/* ==== values =============================================================== */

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

/* C++ spells its casts so that user code built with -Wold-style-cast stays
 * quiet; the value is the same in both languages. */
#ifdef __cplusplus
#  define JSON_REFCOUNT_STATIC (static_cast<size_t>(-1))
#else
#  define JSON_REFCOUNT_STATIC ((size_t)-1)
#endif

/* ---- memory ---------------------------------------------------------------- */

typedef void *(*json_alloc_fn)(size_t size);
typedef void (*json_free_fn)(void *block);

/* Every block the library uses goes through these two hooks (initially malloc
 * and free).  Replace them before the first library call, not in between; the
 * thread rule for them is at the top of this header. */
ORDERLY_API extern json_alloc_fn json_alloc_hook;
ORDERLY_API extern json_free_fn json_free_hook;

/* A block from json_alloc_hook; null when it fails, and for size 0 without
 * calling it. */
ORDERLY_API void *json_mem_alloc(size_t size);
/* Passes block to json_free_hook; null does nothing. */
ORDERLY_API void json_mem_free(void *block);
/* A new block of n + 1 bytes: the n bytes (NULs included) and a NUL (free it
 * with json_mem_free); null when memory runs out, for null bytes (whatever
 * n) or when n + 1 would overflow. */
ORDERLY_API char *json_mem_strndup(const char *bytes, size_t n);

/* ---- reference counting ---------------------------------------------------- */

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

/* ---- type tests ------------------------------------------------------------- */

/* The value's json_type, or -1 for null. */
ORDERLY_API int json_typeof(const json_value *value);

/* Kind tests: 1 or 0; null gives 0.  json_is_number is true for every kind of
 * number: an integer, a real or an exact number (JSON_NUMBER). */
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

/* ---- booleans and null ------------------------------------------------------ */

/* The static true, false and null values: borrowed (never counted). */
ORDERLY_API json_value *json_true_value(void);
ORDERLY_API json_value *json_false_value(void);
ORDERLY_API json_value *json_null_value(void);
/* The true singleton for a non-zero truth, else the false one: borrowed. */
ORDERLY_API json_value *json_boolean(int truth);

/* ---- strings ---------------------------------------------------------------- */

/* A string copied from NUL-terminated UTF-8 text: a new reference, or null
 * for a null text, invalid UTF-8 or no memory. */
ORDERLY_API json_value *json_string_create(const char *text);
/* As json_string_create, from `length` bytes that may contain NULs: a new
 * reference, or null as there (a null text even with length 0). */
ORDERLY_API json_value *json_stringn_create(const char *text, size_t length);
/* The string's bytes, followed by a NUL: borrowed; null for null or a
 * non-string. */
ORDERLY_API const char *json_string_text(const json_value *value);
/* The string's byte count without the NUL; 0 for null or a non-string. */
ORDERLY_API size_t json_string_length(const json_value *value);
/* Replaces the string's content in place with a copy of `length` bytes of
 * text (NULs allowed; text may point into the string's own bytes); counts
 * are untouched.  0, or -1 with the value unchanged for null or another
 * kind, a null text, text that is not UTF-8, or no memory. */
ORDERLY_API int json_string_setn(json_value *value, const char *text, size_t length);

/* ==== arrays =============================================================== */

/* Every editor returns 0, or -1 with the array unchanged (also when memory
 * runs out): for a null or non-array, an index out of range, and, for the
 * `_new` forms, a null value or the array itself, whose reference is taken
 * over in every case.  A replaced or removed element is released. */

/* An empty array: a new reference, or null when memory runs out. */
ORDERLY_API json_value *json_array_create(void);
/* The element count; 0 for null or a non-array. */
ORDERLY_API size_t json_array_size(const json_value *value);
/* The element at index: borrowed; null past the end, for null or for a
 * non-array. */
ORDERLY_API json_value *json_array_at(const json_value *value, size_t index);
/* Appends value, taking over the caller's reference on success and on every
 * failure.  0, or -1 for a null or non-array, a null value, the array itself,
 * or no memory (the array is then unchanged). */
ORDERLY_API int json_array_append_new(json_value *array, json_value *value);
/* Replaces the element at index (index below the size). */
ORDERLY_API int json_array_set_new(json_value *array, size_t index, json_value *value);
/* Inserts before the element at index; index may equal the size (append). */
ORDERLY_API int json_array_insert_new(json_value *array, size_t index, json_value *value);
/* Removes the element at index, moving the later ones down. */
ORDERLY_API int json_array_remove(json_value *array, size_t index);
/* Removes every element; -1 only for a null or non-array. */
ORDERLY_API int json_array_clear(json_value *array);
/* Appends other's elements, adding a reference to each (other may be array
 * itself).  -1 for a null or non-array on either side, when other holds
 * array, or no memory. */
ORDERLY_API int json_array_extend(json_value *array, const json_value *other);

/* Visits each element in order: `index` (size_t) and `value` (json_value *)
 * are the caller's variables.  The array must not change during the walk. */
#define json_array_foreach(array, index, value)                                                    \
  for ((index) = 0;                                                                                \
       (index) < json_array_size(array) && ((value) = json_array_at((array), (index))) != NULL;    \
       (index)++)

/* ==== objects ============================================================== */

/* Handle of one member, valid until that member is deleted or the object is
 * destroyed; replacing the member's value keeps it valid. */
typedef struct json_object_entry json_object_entry;

/* An empty object: a new reference, or null when memory runs out.  The first
 * call of the process chooses the hash seed. */
ORDERLY_API json_value *json_object_create(void);
/* The member count; 0 for null or a non-object. */
ORDERLY_API size_t json_object_size(const json_value *object);

/* The value stored under the NUL-terminated key: borrowed; null when absent,
 * for a null key or for a null or non-object.
 * A decoded object has no lookup index until its first keyed lookup,
 * insertion or deletion, which builds it (iteration, encoding, comparison and
 * copies never do).  So a lookup may write to the object's memory even
 * though it takes a const pointer: the thread rule at the top of this header
 * covers it.  When the memory for the index runs out, the lookup still
 * answers correctly, searching the members one by one, and a later keyed
 * call tries again; a deletion needs no memory, and an insertion that cannot
 * have its index fails as when memory runs out, changing nothing. */
ORDERLY_API json_value *json_object_get(const json_value *object, const char *key);
/* As json_object_get with exactly key_len bytes of key: borrowed; null as
 * there (a null key even with key_len 0). */
ORDERLY_API json_value *json_object_getn(const json_value *object, const char *key, size_t key_len);

/* Setters store value under a key, replacing (and releasing) an earlier value
 * while keeping the member's place.  0 on success, -1 on failure: a null or
 * non-object, a null key, a null value, no memory.  The `_new` forms take over
 * the caller's reference also when they fail; the checking forms refuse a key
 * that is not valid UTF-8; an object is never stored in itself. */
ORDERLY_API int json_object_set_new(json_value *object, const char *key, json_value *value);
ORDERLY_API int json_object_set_new_nocheck(json_value *object, const char *key, json_value *value);
ORDERLY_API int json_object_setn_new(json_value *object, const char *key, size_t key_len,
                                     json_value *value);
ORDERLY_API int json_object_setn_new_nocheck(json_value *object, const char *key, size_t key_len,
                                             json_value *value);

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
/* Removes every member, releasing the values.  0, or -1 for a null or
 * non-object. */
ORDERLY_API int json_object_clear(json_value *object);
/* Sets each member of other into object, in other's order, adding a reference
 * to each value: a key object already has keeps its place and gets the new
 * value, a new key goes at the end.  0, or -1 with object unchanged for a
 * null or non-object on either side, when other holds object as a member's
 * value, or when memory runs out (nothing is half applied).  object == other
 * is 0. */
ORDERLY_API int json_object_update(json_value *object, const json_value *other);

/* Enumeration in insertion order: first/next give the member's handle, or
 * null at the end, for a null or non-object and (next) for a null entry. */
ORDERLY_API json_object_entry *json_object_first_entry(const json_value *object);
ORDERLY_API json_object_entry *json_object_next_entry(const json_value *object,
                                                      json_object_entry *entry);
/* The member's stored key bytes, followed by a NUL (the key may hold NULs):
 * borrowed; null for a null entry.  Its byte count; 0 for a null entry. */
ORDERLY_API const char *json_object_entry_key(const json_object_entry *entry);
ORDERLY_API size_t json_object_entry_key_len(const json_object_entry *entry);
/* The member's value: borrowed; null for a null entry. */
ORDERLY_API json_value *json_object_entry_value(const json_object_entry *entry);
/* The entry whose key json_object_entry_key returned, found without a search;
 * null for a null key.  Any other pointer is undefined behaviour. */
ORDERLY_API json_object_entry *json_object_entry_of_key(const char *key);

/* Visits each member in insertion order; `entry` (json_object_entry *) is the
 * caller's variable.  Nothing may be deleted during the walk. */
#define json_object_foreach(object, entry)                                                         \
  for ((entry) = json_object_first_entry(object); (entry);                                         \
       (entry) = json_object_next_entry((object), (entry)))

/* As json_object_foreach, reading the next member before the body runs, so
 * the body may delete the current member (for instance with json_object_deln
 * on its own key and length) or replace its value; it must not delete any
 * other member, and the object must stay alive. */
#define json_object_foreach_safe(object, entry, next)                                              \
  for ((entry) = json_object_first_entry(object),                                                  \
      (next) = json_object_next_entry((object), (entry));                                          \
       (entry); (entry) = (next), (next) = json_object_next_entry((object), (entry)))

/* ==== numbers ============================================================== */

/* Three kinds: integers (int64_t), reals (finite doubles) and exact numbers
 * (JSON_NUMBER).  json_is_number and json_number_value take any of the
 * three; json_number_create, json_number_text and json_number_length are the
 * exact kind's own. */

/* An integer: a new reference, or null when memory runs out. */
ORDERLY_API json_value *json_integer_create(int64_t value);
/* A real: a new reference, or null for NaN and infinities (JSON has no text
 * for them) or when memory runs out. */
ORDERLY_API json_value *json_real_create(double value);
/* The integer; 0 for null or a non-integer (a real is not converted). */
ORDERLY_API int64_t json_integer_get(const json_value *value);
/* The real; 0.0 for null or a non-real (an integer is not converted). */
ORDERLY_API double json_real_get(const json_value *value);
/* The number as a double, from an integer, a real or an exact number; 0.0
 * for null or any other kind.  An integer beyond 2^53 and an exact number
 * give the double nearest to their value (ties to even, in any rounding
 * mode); an exact number beyond the largest double gives +-HUGE_VAL, one
 * below the smallest +-0.0. */
ORDERLY_API double json_number_value(const json_value *value);
/* Replace an integer's or a real's content in place; counts are untouched.
 * 0, or -1 with the value unchanged for null or another kind, or for a
 * non-finite real. */
ORDERLY_API int json_integer_set(json_value *value, int64_t number);
ORDERLY_API int json_real_set(json_value *value, double number);

/* ---- exact numbers ---------------------------------------------------------- */

/* An exact number (JSON_NUMBER) keeps a number as its decimal text, exactly
 * as given: integers beyond 64 bits, decimals beyond a double's 17 digits,
 * exponents beyond a double's range.  The encoder writes the text unchanged
 * under every flag (JSON_FMT_PRECISION applies to reals only); json_equal
 * finds two exact numbers equal when their texts denote the same value
 * (1.50, 1.5, 15e-1 and 0.15E1; every zero, -0 included), decided exactly,
 * while an exact number and an integer or a real are of different kinds. */

/* An exact number holding a copy of the length bytes of text, which must be
 * one RFC 8259 number: an optional '-', then 0 or digits without a leading
 * zero, an optional '.' and digits, an optional exponent (e or E, an optional
 * sign, digits); no '+' in front, no ".5" or "5.", no NaN, no blanks.  A new
 * reference, or null for a null text, for any other text (or one of 2^58
 * bytes or more), or when memory runs out. */
ORDERLY_API json_value *json_number_create(const char *text, size_t length);
/* An integer when value fits int64_t, else an exact number of its decimal
 * digits: a new reference, or null when memory runs out. */
ORDERLY_API json_value *json_uint64_create(uint64_t value);
/* The exact number's text, followed by a NUL: borrowed; null for null or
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

/* ==== pointers and patches ================================================ */

/* The value that the RFC 6901 pointer (`length` bytes; "~0" is '~', "~1" is
 * '/', and a member key may hold any bytes, NULs included) names inside root:
 * borrowed; null when nothing is there, for a malformed pointer, a null root
 * or pointer, or no memory for a long escaped key.  The empty pointer names
 * root; an array index is "0" or digits without a leading zero, and "-" names
 * nothing. */
ORDERLY_API json_value *json_pointer_get(const json_value *root, const char *pointer,
                                         size_t length);

/* RFC 6902 "add" at an RFC 6901 pointer inside root: sets an object member
 * (an existing member keeps its place and gets value; a new key must be
 * UTF-8 and goes at the end), inserts into an array before the index given
 * (0 to its size) or appends at "-".  Takes over value's reference on
 * success and on failure, as the `_new` setters.  0, or -1 with nothing
 * changed: a null argument, the empty pointer (the root cannot be replaced
 * in place), a malformed pointer, a parent that is missing or not a
 * container, an index that is not one or lies past the end, value being
 * the container itself, no memory. */
ORDERLY_API int json_pointer_add(json_value *root, const char *pointer, size_t length,
                                 json_value *value);
/* Removes the member or element the pointer names and releases it.  0, or -1
 * with nothing changed when it is not there, for the empty pointer, a
 * malformed pointer, a null root or pointer, or no memory for a long escaped
 * key. */
ORDERLY_API int json_pointer_remove(json_value *root, const char *pointer, size_t length);

/* The same three calls with a NUL-terminated pointer (its bytes up to the
 * first NUL, so a key holding NUL needs the counted forms): the same results
 * and ownership; a null pointer is the same failure as there. */
ORDERLY_API json_value *json_pointer_get_str(const json_value *root, const char *pointer);
ORDERLY_API int json_pointer_add_str(json_value *root, const char *pointer, json_value *value);
ORDERLY_API int json_pointer_remove_str(json_value *root, const char *pointer);

/* Why json_patch failed. */
typedef enum json_patch_code {
    JSON_PATCH_OK = 0,
    JSON_PATCH_BAD_PATCH,   /* not an array of operation objects, an unknown "op", or a
                                 member missing or of the wrong kind */
    JSON_PATCH_BAD_POINTER, /* "path" or "from" is not a JSON Pointer; removing the root */
    JSON_PATCH_NOT_FOUND,   /* a path, its parent or an array index names nothing */
    JSON_PATCH_TEST_FAILED, /* a "test" found a different value */
    JSON_PATCH_BAD_MOVE,    /* a "move" into its own child; a container put into itself */
    JSON_PATCH_NO_MEMORY,   /* also: a value to copy that holds itself (a loop) */
    JSON_PATCH_BAD_ARGUMENT /* a null doc, *doc or patch */
} json_patch_code;

typedef struct json_patch_error {
    json_patch_code code;
    size_t operation; /* 0-based index of the failing operation */
    char message[96]; /* one line naming the operation and its path; empty on success */
} json_patch_error;

/* Applies an RFC 6902 patch (an array of operations "add", "remove",
 * "replace", "move", "copy", "test") to *doc, all or nothing.  0: every
 * operation applied; *doc may then be a new root (a replacement at ""), the
 * old root's reference given up.  -1: *doc is exactly as before, the same
 * root holding the same values, and error (when not null) says which
 * operation failed and why.  Values taken from the patch are deep copies;
 * "move" moves the document's own value.  "test" compares numbers by value
 * (1 equals 1.0), strings by bytes, objects in any member order.  Members
 * of an operation that the RFC does not name are ignored.  The patch may be
 * part of *doc: every operation is read (its strings held, its value copied)
 * before the first is applied, so the result is that of a copy of the patch
 * taken when the call begins.  The work and the memory are those of what the
 * operations touch (an undo log of the edits), not of the whole document. */
ORDERLY_API int json_patch(json_value **doc, const json_value *patch, json_patch_error *error);

/* Applies an RFC 7396 merge patch to *target: an object merges member by
 * member (a null member deletes, an object member merges recursively into a
 * member object, or into an empty one, anything else replaces a copy of it),
 * any other patch replaces the whole target with a copy.  Members the patch
 * adds go after the existing ones; replaced ones keep their place.  0 (*target
 * may be a new root, the old one's reference given up), or -1 with *target
 * exactly as before: a null target, *target or patch, no memory, a patch
 * nested deeper than JSON_MAX_DEPTH or holding itself.  The patch may be part
 * of *target: the merge reads a copy of it taken before the first edit. */
ORDERLY_API int json_merge_patch(json_value **target, const json_value *patch);

/* The RFC 6902 patch that json_patch turns from into a tree json_equal to
 * `to`, as a new reference: [] for equal trees; member by member for
 * objects; for arrays the common prefix and suffix kept, elements replaced
 * in place where both sides have one, the rest removed or added.  Values in
 * it are copies.  Null for a null argument, no memory, a value to copy that
 * holds itself, a walk down differing containers deeper than JSON_MAX_DEPTH
 * (two loops that differ all the way round), or a key on a path to name that
 * is not UTF-8.  It compares subtrees with json_equal at each level it goes
 * down, so its time is the trees' size times the depth of the changes. */
ORDERLY_API json_value *json_diff(const json_value *from, const json_value *to);

/* ==== comparison and copies =============================================== */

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
/* A tree equal to value, sharing nothing with it: a new reference (the
 * singletons come back as they are), or null for null, for a tree that
 * holds itself (a loop) or when memory runs out.  A subtree held in k slots
 * is copied k times, so the copy has one value per path through value: when
 * subtrees are shared at every level (L = [L', L'], L' = [L'', L''] and so
 * on, d levels and d + 1 values), the copy has 2^(d+1) - 1 values, and its
 * time and memory grow with it. */
ORDERLY_API json_value *json_deep_copy(const json_value *value);

/* ==== encoder ============================================================== */

/* Output callback: accepts `length` (> 0) characters, not NUL-terminated;
 * returns 0 to go on, anything else to make the encoding fail.  A piece may
 * be of any length and end anywhere in the text, even inside a character:
 * only the pieces joined in order make the text. */
typedef int (*encode_sink)(const char *text, size_t length, void *data);

/* The two macros that take an argument convert it with the cast of the
 * language they are compiled in (a C-style cast trips -Wold-style-cast in C++
 * user code). */
#ifdef __cplusplus
#  define JSON_U32(n) static_cast<uint32_t>(n)
#else
#  define JSON_U32(n) ((uint32_t)(n))
#endif
/* n (0-31) spaces per level, and a line break before each member and
 * element; the bits of n are JSON_FMT_INDENT_MASK. */
#define JSON_FMT_INDENT(n) (JSON_U32(n) & 0x1Fu)
#define JSON_FMT_INDENT_MASK 0x1Fu
/* ":" and "," without blanks. */
#define JSON_FMT_COMPACT 0x20u
/* Every code point above U+007F escaped. */
#define JSON_FMT_ASCII 0x40u
/* Members in byte order of their keys. */
#define JSON_FMT_SORT_KEYS 0x80u
/* A scalar accepted at the top level. */
#define JSON_FMT_ANY 0x200u
/* "/" written as "\/". */
#define JSON_FMT_ESCAPE_SLASH 0x400u
/* Reals with at most n (1-31) correctly rounded significant digits, trailing
 * zeros dropped; 0: the shortest digits that read back to the same double.
 * Every finite real has a text at every precision.  Where a last digit is
 * decided by exact division of an integer, it follows the current rounding
 * direction (under FE_UPWARD, 121.0 at precision 2 gives 130.0). */
#define JSON_FMT_PRECISION(n) ((JSON_U32(n) & 0x1Fu) << 11)
/* The outer brackets left out. */
#define JSON_FMT_FRAGMENT 0x10000u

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
 * data goes to the sink as it is, null or not.  The text gathers in a buffer
 * of a few KiB on the stack and reaches the sink a buffer's worth at a time,
 * the last piece before the call returns; when the encoding fails, the text
 * up to the failure still reaches the sink (unless the sink was what
 * failed), and nothing after it. */
ORDERLY_API int json_encode(const json_value *value, encode_sink sink, void *data, uint32_t flags);
/* The text of value as a new NUL-terminated string from the allocation hook
 * (free it with json_mem_free); null on failure (a null value included).
 * An empty fragment gives an empty string. */
ORDERLY_API char *json_encode_to_string(const json_value *value, uint32_t flags);
/* Writes the text of value to file.  0, or -1 on any encoding failure (a null
 * value included), for a null file or on a write error (the file may then
 * hold a prefix of the text). */
ORDERLY_API int json_encode_to_file(const json_value *value, FILE *file, uint32_t flags);

/* Why an encoding failed (json_encode_checked and the other _checked forms). */
typedef enum json_encode_code {
    JSON_ENCODE_OK = 0,
    JSON_ENCODE_NULL_VALUE,      /* the value, or a slot inside it, is a null pointer */
    JSON_ENCODE_NOT_A_CONTAINER, /* a top-level scalar without JSON_FMT_ANY */
    JSON_ENCODE_LOOP,            /* a container reached again while it is being written */
    JSON_ENCODE_BAD_UTF8,        /* a string or (unchecked) key that is not UTF-8 */
    JSON_ENCODE_DEPTH,           /* a container nested deeper than JSON_MAX_DEPTH */
    JSON_ENCODE_NO_MEMORY,       /* an allocation failed */
    JSON_ENCODE_SINK_FAILED,     /* the sink refused a piece, or the file a write */
    JSON_ENCODE_BAD_VALUE,       /* a record no constructor makes: unknown kind, NaN */
    JSON_ENCODE_BAD_CALL         /* a json_writer call out of order, or a null argument */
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
     * container); json_encode's sink refuses a buffer's worth, and then it is
     * the value being written when the buffer was handed over ("" for the
     * last piece).  A longer path is cut, between characters, so that it
     * ends in "..." and fills at most 127 bytes. */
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

/* ==== writer =============================================================== */

/* JSON text from a sequence of calls instead of a tree: the calls that
 * describe a tree write exactly what json_encode writes for that tree with
 * the same flags.  The writer keeps a buffer of its own and hands the sink
 * pieces of several KiB (the last one at json_writer_finish).  Every call
 * returns 0 or -1; after the first failure every later call fails too, nothing
 * more reaches the sink, and json_writer_finish reports the first failure's
 * reason: JSON_ENCODE_BAD_UTF8, JSON_ENCODE_BAD_VALUE (NaN, infinity),
 * JSON_ENCODE_DEPTH, JSON_ENCODE_NOT_A_CONTAINER (a top-level scalar without
 * JSON_FMT_ANY), JSON_ENCODE_SINK_FAILED, JSON_ENCODE_NO_MEMORY, those of
 * json_encode for json_writer_value, and JSON_ENCODE_BAD_CALL for a call out
 * of order (a key outside an object or twice in a row, a value without its
 * key, an end of the wrong kind, after a key or with nothing open, a second
 * top-level value without JSON_WRITE_SEQUENCE, finishing with a container
 * open, before any value (an empty fragment is one) or a second time, any
 * call after finishing) or a null argument.  A null writer makes every call
 * fail (finish fills status with JSON_ENCODE_BAD_CALL). */
typedef struct json_writer json_writer;

/* A writer flag: any number of top-level values, each followed by "\n". */
#define JSON_WRITE_SEQUENCE 0x20000u

/* A writer that hands its text to sink(..., data) (free it with
 * json_writer_destroy); null for a null sink, any other flag bit, or no
 * memory.  flags: the JSON_FMT_ flags but JSON_FMT_SORT_KEYS (a stream
 * cannot reorder what it has written), and JSON_WRITE_SEQUENCE. */
ORDERLY_API json_writer *json_writer_create(encode_sink sink, void *data, uint32_t flags);
/* Open and close an object or an array: 0, or -1 (a start past
 * JSON_MAX_DEPTH, an end of the other kind, after a key or with nothing open,
 * no memory for the levels, the sink's refusal). */
ORDERLY_API int json_writer_start_object(json_writer *w);
ORDERLY_API int json_writer_end_object(json_writer *w);
ORDERLY_API int json_writer_start_array(json_writer *w);
ORDERLY_API int json_writer_end_array(json_writer *w);
/* The key of the next member: length bytes of UTF-8 (NULs allowed), only
 * read during the call; key may be null only when length is 0.  0, or -1
 * outside an object, after a key, or for bytes that are not UTF-8. */
ORDERLY_API int json_writer_key(json_writer *w, const char *key, size_t length);
/* Scalar values, in an array, after a key, or at the top level with
 * JSON_FMT_ANY: 0, or -1.  A string's bytes are taken as json_writer_key
 * takes a key's; a real must be finite; any non-zero boolean is true. */
ORDERLY_API int json_writer_string(json_writer *w, const char *bytes, size_t length);
ORDERLY_API int json_writer_integer(json_writer *w, int64_t value);
ORDERLY_API int json_writer_real(json_writer *w, double value);
/* An exact number: the length bytes of text, written unchanged under every
 * flag; the text must be one JSON number, as json_number_create asks, or the
 * call fails with JSON_ENCODE_BAD_VALUE (a null text too) and writes nothing. */
ORDERLY_API int json_writer_number(json_writer *w, const char *text, size_t length);
ORDERLY_API int json_writer_boolean(json_writer *w, int value);
ORDERLY_API int json_writer_null(json_writer *w);
/* A whole tree (borrowed: left unchanged) in the writer's place, as json_encode
 * writes it; at the top level JSON_FMT_FRAGMENT drops its brackets.  A null
 * value fails with JSON_ENCODE_NULL_VALUE. */
ORDERLY_API int json_writer_value(json_writer *w, const json_value *value);
/* Hands the sink what is still buffered.  0 when the text is complete (no
 * container open, at least one value) and the sink took it; -1 otherwise.
 * status (may be null) receives JSON_ENCODE_OK or the first failure's reason
 * and sink result; its path is always empty. */
ORDERLY_API int json_writer_finish(json_writer *w, json_encode_status *status);
/* Frees the writer, dropping whatever was not finished; null does nothing. */
ORDERLY_API void json_writer_destroy(json_writer *w);

/* ==== decoder ============================================================== */

/* Strict RFC 8259 text into values: strict UTF-8, any value at the top level,
 * no comments, trailing commas, byte-order mark (unless the JSON_PARSE_ALLOW_
 * flags below ask for them) or non-finite numbers.  Every entry point
 * returns a new reference (a top-level true, false or null is the uncounted
 * singleton, whose release does nothing), or null with the error filled in
 * (when `error` is not null) and nothing left allocated.  The parser does
 * not recurse per nesting level. */

typedef enum json_parse_code {
    JSON_PARSE_OK = 0,
    JSON_PARSE_SYNTAX,        /* unexpected character or end of input */
    JSON_PARSE_BAD_UTF8,      /* input bytes that are not strict UTF-8 */
    JSON_PARSE_BAD_ESCAPE,    /* unknown escape, bad \u digits, unpaired surrogate */
    JSON_PARSE_CONTROL_CHAR,  /* unescaped U+0000..U+001F inside a string */
    JSON_PARSE_NUMBER_RANGE,  /* integer outside int64 and uint64 (see flags), real beyond the
                                 double range */
    JSON_PARSE_DEPTH,         /* nesting deeper than JSON_MAX_DEPTH */
    JSON_PARSE_DUPLICATE_KEY, /* only with JSON_PARSE_REJECT_DUPLICATES */
    JSON_PARSE_TRAILING,      /* something other than whitespace after the value */
    JSON_PARSE_NO_MEMORY,
    JSON_PARSE_READ_ERROR,   /* the file or the read callback failed */
    JSON_PARSE_BAD_ARGUMENT, /* a null text with a non-zero length, unknown flags, ... */
    JSON_PARSE_CANCELLED     /* an event callback returned non-zero */
} json_parse_code;

/* Where and why parsing stopped.  On failure the position is that of the first
 * byte that makes the input invalid (the end of the input when it ends too
 * soon); on success `offset` is the number of bytes consumed and line/column
 * the position after them. */
typedef struct json_parse_error {
    json_parse_code code;
    size_t offset;    /* byte offset from the start of the input */
    size_t line;      /* 1-based; lines end at LF */
    size_t column;    /* 1-based, in code points from the start of the line */
    char message[96]; /* one line, NUL-terminated; empty on success */
} json_parse_error;

/* Storage of decoded trees: json_parse, the file, stream and reader forms and
 * json_deep_copy take the values' records, string texts, array slots and
 * member entries from shared blocks of at most 32 KiB from the allocation
 * hook, in reading order (a record or text above 2 KiB gets a block of its
 * own).  A block goes back through the free hook when the last value in it is
 * released, on whichever thread.  So a value kept after the rest of its tree
 * is released keeps the blocks that its records and those of the values it
 * still holds lie in, until it is released too, whatever it was edited into
 * meanwhile: a kept string or number keeps one block (at most 32 KiB), a kept
 * container the blocks of its part of the text, which lie next to each other.
 * Values made by the constructors and by edits have blocks of their own.
 *
 * Blocks kept between a release and the next parse: while the hooks are the
 * default ones (malloc and free), a block whose last value goes is kept by
 * the thread that released that value, for its next decoded tree, instead
 * of going to the free hook; so a loop of parses and releases of similar
 * documents does not hand its heap back to the system and fault it in again
 * each time.  The bound: a thread keeps at most as many bytes of blocks as
 * the larger of the last two trees it decoded took from them (every entry
 * point above; for a reader, the values it has read so far), and never more
 * than 1 GiB; the rest goes to the free hook.  Records and texts in blocks
 * of their own are never kept.  A thread's kept blocks are freed at its exit and by
 * json_mem_trim.  With other hooks nothing is kept: every block goes back
 * through the free hook as its last value goes. */

/* Frees the blocks the calling thread keeps for its next decoded tree (see
 * above), through the free hook, and keeps none from now on until that
 * thread decodes again.  Returns the bytes given back (0 when it kept none).
 * Blocks kept by other threads stay theirs. */
ORDERLY_API size_t json_mem_trim(void);

/* Decoder flags, taken by every entry point unless said otherwise. */
/* A repeated key fails (JSON_PARSE_DUPLICATE_KEY) instead of replacing. */
#define JSON_PARSE_REJECT_DUPLICATES 0x1u
/* Integers outside int64_t become the nearest real. */
#define JSON_PARSE_BIG_INTEGERS_AS_REALS 0x2u
/* json_parse only: end after the first value and its trailing whitespace. */
#define JSON_PARSE_STOP_AFTER_VALUE 0x4u
/* Lenient reading; without these the grammar is strict.
 * ALLOW_COMMENTS: // to the end of the line, and block comments, wherever
 * whitespace may stand. */
#define JSON_PARSE_ALLOW_COMMENTS 0x8u
/* One comma before ']' or '}'. */
#define JSON_PARSE_ALLOW_TRAILING_COMMAS 0x10u
/* One UTF-8 byte-order mark at the very start. */
#define JSON_PARSE_ALLOW_BOM 0x20u
/* Exact numbers (JSON_NUMBER) from the decoder, their text exactly as read.
 * BIG_NUMBERS_EXACT: integers outside int64_t, and reals beyond the double
 * range (that overflow, or whose non-zero digits round to zero), become
 * exact numbers instead of failing with JSON_PARSE_NUMBER_RANGE.
 * NUMBERS_EXACT: every number but an integer within int64_t becomes one, so
 * that the encoder writes each number back as it was read, the integers
 * and -0 included (-0 is an exact number under it).  Without either flag an
 * integer in (INT64_MAX, UINT64_MAX] is an exact number too, read with
 * json_uint64_get, so that whatever json_uint64_create and the encoder
 * wrote reads back; a range failure beyond that names the two flags that
 * read such numbers.  Either of them with
 * JSON_PARSE_BIG_INTEGERS_AS_REALS is a bad argument.  The event reader
 * hands an exact number to on_number, or, when that is null, to on_real as
 * json_number_value's double. */
#define JSON_PARSE_BIG_NUMBERS_EXACT 0x40u
#define JSON_PARSE_NUMBERS_EXACT 0x80u
/* Newline-delimited JSON, for a reader only (any other entry point refuses
 * it as a bad argument): each value must end at the end of its line (only
 * blanks, and comments when allowed, may follow it there), so a value cut
 * short by a line feed fails at that line feed ("unexpected end of line"),
 * and text after the value on the same line fails too.  Blank lines are
 * skipped.  After such a failure the next json_reader_next goes on at the
 * next line by itself, its line numbers still counted from the start of the
 * stream; only a read failure or a bad argument stays for good. */
#define JSON_PARSE_LINES 0x100u

/* Parses the `length` bytes of text (NUL bytes are ordinary input).  A repeated
 * key replaces the earlier value and keeps its place, unless
 * JSON_PARSE_REJECT_DUPLICATES.  Integers that fit int64_t become integers,
 * those in (INT64_MAX, UINT64_MAX] exact numbers, every other number the
 * correctly rounded real (whatever the rounding mode and locale).  A new
 * reference, or null. */
ORDERLY_API json_value *json_parse(const char *text, size_t length, uint32_t flags,
                                   json_parse_error *error);

/* Reads one value, then only whitespace to the end, from file (read through a
 * 64 KiB window that grows only for a longer token, never whole; a comment
 * is never held longer than half the window).  Null on any
 * failure, a read error included; JSON_PARSE_STOP_AFTER_VALUE is refused as a
 * bad argument (a reader walks a sequence of values).  A file whose
 * end-of-file indicator is set is not read again: the input ends there. */
ORDERLY_API json_value *json_parse_file(FILE *file, uint32_t flags, json_parse_error *error);

/* Fills buffer with up to size bytes; returns the count, 0 at the end of the
 * input, (size_t)-1 on error. */
typedef size_t (*json_read_fn)(char *buffer, size_t size, void *data);

/* As json_parse_file, with the bytes from read(..., data). */
ORDERLY_API json_value *json_parse_stream(json_read_fn read, void *data, uint32_t flags,
                                          json_parse_error *error);

/* ==== events =============================================================== */

/* The event reader: the same grammar, flags, depth bound, codes and positions
 * as json_parse, with no tree.  Every callback returns 0 to go on; anything
 * else stops the reading with JSON_PARSE_CANCELLED at the byte whose event
 * was refused (a value's first byte, a key's quote, a closing bracket).  A
 * null member skips its event (the text is still checked).  Strings and keys
 * arrive decoded (escapes resolved, NUL bytes possible), valid only during the
 * call.  Integers in (INT64_MAX, UINT64_MAX] are exact numbers, as in the
 * tree; integers beyond are a range failure, or go to on_real with
 * JSON_PARSE_BIG_INTEGERS_AS_REALS.  Under the exact-number flags a number
 * the tree would keep as an exact number goes to on_number with its text
 * (valid only during the call), or, when on_number is null, to on_real with
 * the double json_number_value gives for it. */
typedef struct json_events {
    int (*on_null)(void *ctx);
    int (*on_boolean)(void *ctx, int value);
    int (*on_integer)(void *ctx, int64_t value);
    int (*on_real)(void *ctx, double value);
    int (*on_string)(void *ctx, const char *bytes, size_t length);
    int (*on_key)(void *ctx, const char *bytes, size_t length);
    int (*on_start_object)(void *ctx);
    int (*on_end_object)(void *ctx);
    int (*on_start_array)(void *ctx);
    int (*on_end_array)(void *ctx);
    int (*on_number)(void *ctx, const char *text, size_t length);
} json_events;

/* Reads the `length` bytes of text, calling `events` (null: only checks the
 * text) with ctx.  0 on success; -1 on failure, with error (may be null)
 * filled exactly as json_parse fills it for the same text, after the events
 * up to the failure.  JSON_PARSE_REJECT_DUPLICATES keeps each open object's
 * keys.  Holds no memory of the text's size beyond its nesting (and, with
 * repeats refused, the open objects' keys). */
ORDERLY_API int json_parse_events(const char *text, size_t length, uint32_t flags,
                                  const json_events *events, void *ctx, json_parse_error *error);
/* As json_parse_events, with the bytes from read(..., data), read as
 * json_parse_stream reads them: at most its window and the longest token are
 * held, whatever the input's size.  JSON_PARSE_STOP_AFTER_VALUE is refused. */
ORDERLY_API int json_parse_events_stream(json_read_fn read, void *data, uint32_t flags,
                                         const json_events *events, void *ctx,
                                         json_parse_error *error);

/* ==== reader =============================================================== */

/* A reader of a sequence of values (newline-delimited JSON, concatenated
 * texts), keeping the bytes it has read ahead between values. */
typedef struct json_reader json_reader;

/* A reader (free it with json_reader_destroy); null on no memory or a null
 * read function (or file).  Every
 * value it returns ends where its text ends (JSON_PARSE_STOP_AFTER_VALUE is
 * implied); unknown flags make json_reader_next fail with
 * JSON_PARSE_BAD_ARGUMENT. */
ORDERLY_API json_reader *json_reader_create(json_read_fn read, void *data, uint32_t flags);
ORDERLY_API json_reader *json_reader_create_file(FILE *file, uint32_t flags);
/* 1: *value is the next value, a new reference; 0: the input ended cleanly
 * after whitespace; -1: error (filled in when not null; line and column count
 * from the start of the stream, and are not worked out for a success when
 * error is null).  After an error every call gives -1, until
 * json_reader_skip_line.  A reader of a file that is a pipe, terminal or
 * socket reads what has arrived and hands out each value as soon as its last
 * byte is in, rather than waiting for a full window.  Under JSON_PARSE_LINES
 * a failure is only its line's: the next call goes on at the next line (see
 * the flag).  The end of the input, once a read gave it, is final: a file is
 * not read again after it (on a terminal, one end-of-file key ends the
 * input), and its end-of-file indicator is set. */
ORDERLY_API int json_reader_next(json_reader *reader, json_value **value, json_parse_error *error);
/* After a failure of json_reader_next: drops the input up to and including
 * the first line feed at or after the failure's position and lets the reader
 * go on (line numbers still count from the start of the stream), so that a
 * bad record of newline-delimited JSON can be skipped.  0, or -1 when the
 * input ends (or fails to read) first, after a bad argument, without a
 * failure to skip, and for a null reader.  An unclosed block comment longer
 * than half the window has been read past and let go: -1 for it too. */
ORDERLY_API int json_reader_skip_line(json_reader *reader);
/* Frees the reader; null does nothing.  A file is not closed. */
ORDERLY_API void json_reader_destroy(json_reader *reader);

/* ==== paths ================================================================ */

/* Queries that select nodes of a document: $.store.book[?@.price < 10].title.
 * A query is compiled once and applied to any number of documents; the whole
 * of RFC 9535 is covered, with its function extensions length, count, match,
 * search and value (match and search take I-Regexp patterns, RFC 9485, and
 * run in time linear in the subject for any pattern).  Numbers compare by
 * value whatever their kind (1 == 1.0, exact numbers exactly), strings by
 * code point.  Filters, parentheses and function calls nest at most 32
 * deep; deeper is a syntax error.  A query never changes the document. */

typedef enum json_path_code {
    JSON_PATH_OK = 0,
    JSON_PATH_SYNTAX,       /* not a well-formed, well-typed query; not UTF-8 */
    JSON_PATH_BAD_ARGUMENT, /* a null text */
    JSON_PATH_NO_MEMORY
} json_path_code;

typedef struct json_path_error {
    json_path_code code;
    size_t offset;    /* byte offset in the query text of the fault */
    char message[96]; /* one line; empty on success */
} json_path_error;

/* A compiled query: immutable, usable from many threads at once. */
typedef struct json_path json_path;

/* Compiles the length bytes of text (a NUL byte is an ordinary, and invalid,
 * character).  A new query (free it with json_path_destroy), or null with
 * error (may be null) filled in: JSON_PATH_SYNTAX and the offset of the
 * first byte at fault for a text that is not a query (blank space outside
 * the places the grammar allows it, an index or slice bound outside
 * +-(2^53 - 1), a leading zero or -0 there, a non-singular query where a
 * singular one is required, an ill-typed function call, an unknown
 * function, bytes that are not UTF-8), JSON_PATH_BAD_ARGUMENT for a null
 * text, JSON_PATH_NO_MEMORY.  A pattern that is not an I-Regexp is not an
 * error: match and search with it are false. */
ORDERLY_API json_path *json_path_compile(const char *text, size_t length, json_path_error *error);
/* The array of the nodes path selects in doc, in the query's order, as a
 * new reference; each node is shared with doc (a reference added, not
 * copied), and doc is not changed.  An
 * empty array when nothing is selected; null for a null argument, when
 * memory runs out, or for a descendant walk or a comparison through a tree
 * that holds itself (a loop).  Nothing is left allocated on failure. */
ORDERLY_API json_value *json_path_select(const json_path *path, json_value *doc);
/* As json_path_select, the array of the Normalized Paths (RFC 9535 2.7) of
 * the same nodes, as strings, in the same order ($['store']['book'][0]): a
 * new reference, or null as there and also when a selected node's name is
 * not UTF-8 (it has no Normalized Path). */
ORDERLY_API json_value *json_path_select_paths(const json_path *path, const json_value *doc);
/* Frees a compiled query; null does nothing. */
ORDERLY_API void json_path_destroy(json_path *path);

#ifdef __cplusplus
}
#endif

#endif /* ORDERLY_H */
