// The object-key and encoder-order test program.  It runs four test cases in
// a fixed order; the first failed check writes one line to stderr and exits
// with status 1; when everything passes it writes nothing and returns 0.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orderly.h"

// The flags of the second encoding; a build may override them to prove that
// a failed check reports exactly one line.
#ifndef SORTED_ORDER_FLAGS
#  define SORTED_ORDER_FLAGS JSON_FMT_SORT_KEYS
#endif

// Checks that object keys are counted byte strings rather than C strings, through the set, get,
// iterate and delete calls, and that the encoder keeps insertion order or sorts by key on request.
// Each test builds its own objects and releases them as its last step, sharing only the constant
// keys with the others. A failed CHECK ends the process from inside report_failure, so the steps
// after it, the releases included, run only when the check passed.
[[noreturn]] static void report_failure(const char *file, int line, const char *message)
{
    fprintf(stderr, "%s:%d: ", file, line);
    fprintf(stderr, "%s\n", message);
    exit(1);
}

// A macro, so that __FILE__ and __LINE__ name the failing check and not this helper. The condition
// is evaluated exactly once, which lets calls that change the object, such as json_object_deln,
// stand inside it; the do/while makes it one statement.
#define CHECK(condition, message)                                                                  \
  do {                                                                                             \
    if (!(condition))                                                                              \
      report_failure(__FILE__, __LINE__, (message));                                               \
  } while (0)

// The keys have no terminator, so sizeof is the exact key length: 5, 4, 5 and 5. They are near
// misses of each other: key2 is a prefix of key1, key3 has a NUL inside, and key4 is key2 plus a
// NUL. Code that stopped at a NUL would take key4 for key2.
static const char key1[] = {'t', 'e', 's', 't', '1'};
static const char key2[] = {'t', 'e', 's', 't'};
static const char key3[] = {'t', 'e', 's', '\0', 't'};
static const char key4[] = {'t', 'e', 's', 't', '\0'};

// Expects the four keys in the order they were inserted. The walk carries only the key pointer and
// gets the entry back from it, so the pointer must be the one the object handed out, not a copy
// with equal bytes.
static void check_key_iteration(json_value *object)
{
    static const char *const keys[] = {key1, key2, key3, key4};
    static const size_t lens[] = {sizeof key1, sizeof key2, sizeof key3, sizeof key4};
    size_t i = 0;
    const char *key = json_object_entry_key(json_object_first_entry(object));
    // Computed before the loop tests key, and again after each step, so at the end of the walk
    // these calls are made with a null key.
    size_t key_len = json_object_entry_key_len(json_object_entry_of_key(key));
    while (key) {
        json_value *value = json_object_entry_value(json_object_entry_of_key(key));
        if (!value)
            break;
        // The bound comes first so that a fifth entry fails here instead of reading past lens. The
        // equal length in turn keeps the memcmp below inside keys[i].
        CHECK(i < 4 && key_len == lens[i], "invalid key len in iterator");
        CHECK(memcmp(key, keys[i], key_len) == 0, "invalid key in iterator");
        i++;
        key = json_object_entry_key(json_object_next_entry(object, json_object_entry_of_key(key)));
        key_len = json_object_entry_key_len(json_object_entry_of_key(key));
    }
}

// Looks each new key up before adding it, to show that the similar keys already present do not
// match, then deletes in reverse order down to an empty object.
static void test_length_counted_keys(void)
{
    json_value *obj = json_object_create();
    CHECK(json_object_size(obj) == 0, "incorrect json");
    json_object_set_new_nocheck(obj, "test1", json_true_value());
    CHECK(json_object_size(obj) == 1, "incorrect json");
    // Compares pointers, not contents, so it needs json_true_value() to return the same object
    // each time. The member was added under a C string and is found by counted bytes: both forms
    // must name one key.
    CHECK(json_object_getn(obj, key1, sizeof key1) == json_true_value(), "json_object_getn failed");
    CHECK(json_object_getn(obj, key2, sizeof key2) == NULL,
          "false positive json_object_getn by key2");
    CHECK(json_object_setn_nocheck(obj, key2, sizeof key2, json_false_value()) == 0,
          "json_object_setn_nocheck for key2 failed");
    CHECK(json_object_size(obj) == 2, "incorrect json");
    CHECK(json_object_get(obj, "test") == json_false_value(),
          "json_object_setn_nocheck for key2 failed");
    CHECK(json_object_getn(obj, key2, sizeof key2) == json_false_value(),
          "json_object_getn by key 2 failed");
    CHECK(json_object_getn(obj, key3, sizeof key3) == NULL,
          "false positive json_object_getn by key3");
    CHECK(json_object_setn_nocheck(obj, key3, sizeof key3, json_false_value()) == 0,
          "json_object_setn_nocheck for key3 failed");
    CHECK(json_object_size(obj) == 3, "incorrect json");
    CHECK(json_object_getn(obj, key3, sizeof key3) == json_false_value(),
          "json_object_getn by key 3 failed");
    // The stored "test" has four bytes and key4 has five, the last a NUL; only the length tells
    // them apart.
    CHECK(json_object_getn(obj, key4, sizeof key4) == NULL,
          "false positive json_object_getn by key4");
    CHECK(json_object_setn_nocheck(obj, key4, sizeof key4, json_false_value()) == 0,
          "json_object_setn_nocheck for key4 failed");
    CHECK(json_object_size(obj) == 4, "incorrect json");
    check_key_iteration(obj);
    CHECK(json_object_getn(obj, key4, sizeof key4) == json_false_value(),
          "json_object_getn by key 4 failed");
    CHECK(json_object_size(obj) == 4, "incorrect json");
    // Each deletion is followed by a lookup and a count, so removing nothing, or more than the one
    // member, is noticed.
    CHECK(json_object_deln(obj, key4, sizeof key4) == 0, "json_object_deln failed");
    CHECK(json_object_getn(obj, key4, sizeof key4) == NULL, "json_object_deln failed");
    CHECK(json_object_size(obj) == 3, "incorrect json");
    CHECK(json_object_deln(obj, key3, sizeof key3) == 0, "json_object_deln failed");
    CHECK(json_object_getn(obj, key3, sizeof key3) == NULL, "json_object_deln failed");
    CHECK(json_object_size(obj) == 2, "incorrect json");
    CHECK(json_object_deln(obj, key2, sizeof key2) == 0, "json_object_deln failed");
    CHECK(json_object_getn(obj, key2, sizeof key2) == NULL, "json_object_deln failed");
    CHECK(json_object_size(obj) == 1, "incorrect json");
    CHECK(json_object_deln(obj, key1, sizeof key1) == 0, "json_object_deln failed");
    CHECK(json_object_getn(obj, key1, sizeof key1) == NULL, "json_object_deln failed");
    CHECK(json_object_size(obj) == 0, "incorrect json");
    json_release(obj);
}

static void test_invalid_arguments(void)
{
    json_value *obj = json_object_create();
    json_value *empty_obj = json_object_create();
    json_object_set_new_nocheck(obj, "test1", json_true_value());
    CHECK(json_object_getn(NULL, key1, sizeof key1) == NULL, "json_object_getn on NULL failed");
    CHECK(json_object_getn(obj, NULL, sizeof key1) == NULL, "json_object_getn on NULL failed");
    CHECK(json_object_getn(obj, key1, 0) == NULL, "json_object_getn on NULL failed");
    CHECK(json_object_setn_new(obj, NULL, sizeof key1, json_true_value()) != 0,
          "json_object_setn_new with NULL key failed");
    CHECK(json_object_setn_new_nocheck(obj, NULL, sizeof key1, json_true_value()) != 0,
          "json_object_setn_new_nocheck with NULL key failed");
    CHECK(json_object_del(obj, NULL) != 0, "json_object_del with NULL failed");
    // key1 is a member of obj, so the separate empty object is what makes this deletion fail.
    CHECK(json_object_deln(empty_obj, key1, sizeof key1) != 0,
          "json_object_deln with empty object failed");
    // Passes the four bytes "test" while the stored key is "test1"; a prefix must not delete the
    // longer key.
    CHECK(json_object_deln(obj, key1, sizeof key1 - 1) != 0,
          "json_object_deln with incomplete key failed");
    json_release(obj);
    json_release(empty_obj);
}

// Keys that start with a NUL or consist of nothing else: read as C strings, int_key0 would be
// empty and int_key1 one byte long.
static void test_integer_keys(void)
{
    // The memory bytes of the 32-bit integers 0 and 1, least significant first.
    static const char int_key0[] = {0, 0, 0, 0};
    static const char int_key1[] = {1, 0, 0, 0};
    json_value *obj = json_object_create();
    // The results of the two insertions are not tested here; a failed one shows in the lookups
    // below.
    json_object_setn_nocheck(obj, int_key0, sizeof int_key0, json_true_value());
    json_object_setn_nocheck(obj, int_key1, sizeof int_key1, json_true_value());
    json_value *value = json_object_getn(obj, int_key0, sizeof int_key0);
    CHECK(value != NULL && value->type == JSON_TRUE, "cannot get integer key1");
    value = json_object_getn(obj, int_key1, sizeof int_key1);
    CHECK(value != NULL && value->type == JSON_TRUE, "cannot get integer key2");
    CHECK(json_object_size(obj) == 2, "binary object size missmatch");
    CHECK(json_object_deln(obj, int_key0, sizeof int_key0) == 0, "cannot del integer key1");
    CHECK(json_object_size(obj) == 1, "binary object size missmatch");
    CHECK(json_object_deln(obj, int_key1, sizeof int_key1) == 0, "cannot del integer key2");
    CHECK(json_object_size(obj) == 0, "binary object size missmatch");
    json_release(obj);
}

static void test_encoder_key_order(void)
{
    // The keys differ only in the fourth byte, after the NUL, so a sort that stopped there would
    // find them equal. The greater key is inserted first, to make insertion order and sorted order
    // differ.
    static const char key_a[] = {'k', '\0', '-', '2'};
    static const char key_b[] = {'k', '\0', '-', '1'};
    static const char insertion_order[] = "{\"k\\u0000-2\": \"second\", \"k\\u0000-1\": \"first\"}";
    static const char sorted_order[] = "{\"k\\u0000-1\": \"first\", \"k\\u0000-2\": \"second\"}";
    // Pins the 45 used as the length in both comparisons; sizeof also counts the terminator, hence
    // the minus one.
    static_assert(sizeof insertion_order - 1 == 45 && sizeof sorted_order - 1 == 45);

    json_value *obj = json_object_create();
    json_object_setn_new_nocheck(obj, key_a, sizeof key_a, json_string_create("second"));
    json_object_setn_new_nocheck(obj, key_b, sizeof key_b, json_string_create("first"));
    char *buffer = static_cast<char *>(malloc(512));
    CHECK(buffer != NULL, "cannot allocate the output buffer");
    json_encode_to_buffer(obj, buffer, 512, 0);
    CHECK(memcmp(buffer, insertion_order, 45) == 0, "preserve order failed");
    // Overwrites the first encoding, which therefore had to be compared before this call. If
    // SORTED_ORDER_FLAGS were 0, the text would first differ at offset 10, '2' instead of '1'.
    json_encode_to_buffer(obj, buffer, 512, SORTED_ORDER_FLAGS);
    CHECK(memcmp(buffer, sorted_order, 45) == 0, "utf-8 sort failed");
    free(buffer);
    json_release(obj);
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    setlocale(LC_ALL, "");
    test_length_counted_keys();
    test_invalid_arguments();
    test_integer_keys();
    test_encoder_key_order();
    return 0;
}
