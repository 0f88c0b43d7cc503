// A property across the library, not of one source file.
// Hostile calls into the public interface, as a careless or malicious caller
// makes them: null pointers and values of the wrong kind for every entry
// point, indices and lengths at SIZE_MAX, a value passed as its own argument
// (an object updated from itself, an array extended with itself, a string
// set from its own bytes), edits during the walks that allow them, loops
// handed to the tree walkers, failed allocations at every point, and distinct
// trees on eight threads at once.  Each case asserts the documented result,
// that the values involved are unchanged where the header says so, and the
// live block count of the counting hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "counting_hooks.h"
#include "text_of.h"
#include "orderly.h"
#include "orderly.hpp"

namespace {

using counting_hooks::state;

json_value *parse(std::string_view text)
{
    json_parse_error error;
    json_value *v = json_parse(text.data(), text.size(), 0, &error);
    EXPECT_NE(v, nullptr) << text << ": " << error.message;
    return v;
}

// One sample of every kind, and the null pointer.
struct sample {
    const char *name;
    const char *json;  // null for the null pointer
};

const sample samples[] = {
    {"null pointer", nullptr}, {"object", R"({"a":1,"b":[2]})"},
    {"array", "[1,2,3]"},      {"string", R"("text")"},
    {"integer", "7"},          {"real", "2.5"},
    {"true", "true"},          {"false", "false"},
    {"null", "null"},
};

json_value *make(const sample &s) { return s.json ? parse(s.json) : nullptr; }

bool is_utf8(const std::string &bytes)
{
    json_value *s = json_stringn_create(bytes.data(), bytes.size());
    json_release(s);
    return s != nullptr;
}

// ---- null and wrong kinds ----------------------------------------------------

// A call that does nothing for every kind but `accepts`; its result on the
// others.  A `_new` form gets `given`, a value whose reference it must take
// over whatever happens.
struct refusal {
    const char *call;
    int accepts;  // json_type, or -1: no kind is accepted here
    std::function<long long(json_value *v, json_value *given)> run;
    long long refused;
};

TEST(HostileCalls, NullAndWrongKindsGiveNeutralResultsAndChangeNothing)
{
    counting_hooks::scope hooks;
    const long long fail = -1;
    const refusal table[] = {
        {"json_string_text", JSON_STRING,
         [](json_value *v, json_value *) { return json_string_text(v) != nullptr ? 1LL : 0LL; }, 0},
        {"json_string_length", JSON_STRING,
         [](json_value *v, json_value *) { return (long long)json_string_length(v); }, 0},
        {"json_integer_get", JSON_INTEGER,
         [](json_value *v, json_value *) { return (long long)json_integer_get(v); }, 0},
        {"json_real_get", JSON_REAL,
         [](json_value *v, json_value *) { return json_real_get(v) != 0.0 ? 1LL : 0LL; }, 0},
        {"json_number_value", -1,
         [](json_value *v, json_value *) {
             return json_is_number(v) ? 0LL : json_number_value(v) != 0.0 ? 1LL : 0LL;
         },
         0},
        {"json_number_text", JSON_NUMBER,
         [](json_value *v, json_value *) { return json_number_text(v) != nullptr ? 1LL : 0LL; }, 0},
        {"json_number_length", JSON_NUMBER,
         [](json_value *v, json_value *) { return (long long)json_number_length(v); }, 0},
        {"json_uint64_get", -1,
         [](json_value *v, json_value *) {
             uint64_t out = 77;
             const int r = json_uint64_get(v, &out);
             // Integers from 0 up give their value; all else leaves out alone.
             if (json_is_integer(v) && json_integer_get(v) >= 0)
                 return r == 0 && out == (uint64_t)json_integer_get(v) ? -1LL : 1LL;
             return out == 77 ? (long long)r : 1LL;
         },
         fail},
        {"json_array_size", JSON_ARRAY,
         [](json_value *v, json_value *) { return (long long)json_array_size(v); }, 0},
        {"json_array_at", JSON_ARRAY,
         [](json_value *v, json_value *) { return json_array_at(v, 0) != nullptr ? 1LL : 0LL; }, 0},
        {"json_object_size", JSON_OBJECT,
         [](json_value *v, json_value *) { return (long long)json_object_size(v); }, 0},
        {"json_object_get", JSON_OBJECT,
         [](json_value *v, json_value *) { return json_object_get(v, "a") != nullptr ? 1LL : 0LL; },
         0},
        {"json_object_getn", JSON_OBJECT,
         [](json_value *v, json_value *) {
             return json_object_getn(v, "a", 1) != nullptr ? 1LL : 0LL;
         },
         0},
        {"json_object_first_entry", JSON_OBJECT,
         [](json_value *v, json_value *) {
             return json_object_first_entry(v) != nullptr ? 1LL : 0LL;
         },
         0},
        {"json_object_del", JSON_OBJECT,
         [](json_value *v, json_value *) { return (long long)json_object_del(v, "a"); }, fail},
        {"json_object_deln", JSON_OBJECT,
         [](json_value *v, json_value *) { return (long long)json_object_deln(v, "a", 1); }, fail},
        {"json_object_clear", JSON_OBJECT,
         [](json_value *v, json_value *) { return (long long)json_object_clear(v); }, fail},
        {"json_object_update", JSON_OBJECT,
         [](json_value *v, json_value *) {
             json_value *other = json_object_create();
             json_object_set_new(other, "z", json_integer_create(1));
             const int r = json_object_update(v, other);
             json_release(other);
             return (long long)r;
         },
         fail},
        {"json_object_update from it", -1,
         [](json_value *v, json_value *) {
             json_value *object = json_object_create();
             const int r = json_object_update(object, v);
             const bool empty = json_object_size(object) == 0;
             json_release(object);
             return json_is_object(v) ? (long long)fail : empty ? (long long)r : 99LL;
         },
         fail},
        {"json_object_set_new", JSON_OBJECT,
         [](json_value *v, json_value *g) { return (long long)json_object_set_new(v, "z", g); },
         fail},
        {"json_object_set_new_nocheck", JSON_OBJECT,
         [](json_value *v, json_value *g) {
             return (long long)json_object_set_new_nocheck(v, "z", g);
         },
         fail},
        {"json_object_setn_new", JSON_OBJECT,
         [](json_value *v, json_value *g) { return (long long)json_object_setn_new(v, "z", 1, g); },
         fail},
        {"json_object_setn_new_nocheck", JSON_OBJECT,
         [](json_value *v, json_value *g) {
             return (long long)json_object_setn_new_nocheck(v, "z", 1, g);
         },
         fail},
        {"json_object_setn_nocheck", JSON_OBJECT,
         [](json_value *v, json_value *g) {
             const int r = json_object_setn_nocheck(v, "z", 1, g);
             json_release(g);  // this form adds a reference of its own
             return (long long)r;
         },
         fail},
        {"json_array_append_new", JSON_ARRAY,
         [](json_value *v, json_value *g) { return (long long)json_array_append_new(v, g); }, fail},
        {"json_array_insert_new", JSON_ARRAY,
         [](json_value *v, json_value *g) { return (long long)json_array_insert_new(v, 0, g); },
         fail},
        {"json_array_set_new", JSON_ARRAY,
         [](json_value *v, json_value *g) { return (long long)json_array_set_new(v, 0, g); }, fail},
        {"json_array_remove", JSON_ARRAY,
         [](json_value *v, json_value *) { return (long long)json_array_remove(v, 0); }, fail},
        {"json_array_clear", JSON_ARRAY,
         [](json_value *v, json_value *) { return (long long)json_array_clear(v); }, fail},
        {"json_array_extend", JSON_ARRAY,
         [](json_value *v, json_value *) {
             json_value *other = parse("[9]");
             const int r = json_array_extend(v, other);
             json_release(other);
             return (long long)r;
         },
         fail},
        {"json_array_extend from it", -1,
         [](json_value *v, json_value *) {
             json_value *array = json_array_create();
             const int r = json_array_extend(array, v);
             const bool empty = json_array_size(array) == 0;
             json_release(array);
             return json_is_array(v) ? (long long)fail : empty ? (long long)r : 99LL;
         },
         fail},
        {"json_integer_set", JSON_INTEGER,
         [](json_value *v, json_value *) { return (long long)json_integer_set(v, 1); }, fail},
        {"json_real_set", JSON_REAL,
         [](json_value *v, json_value *) { return (long long)json_real_set(v, 1.0); }, fail},
        {"json_string_setn", JSON_STRING,
         [](json_value *v, json_value *) { return (long long)json_string_setn(v, "new", 3); },
         fail},
        {"json_pointer_get", -1,
         [](json_value *v, json_value *) {
             // Below a scalar (or nothing) there is nothing to name.
             return json_is_object(v) || json_is_array(v)     ? 0LL
                    : json_pointer_get(v, "/0", 2) != nullptr ? 1LL
                                                              : 0LL;
         },
         0},
        {"json_typeof", -1,
         [](json_value *v, json_value *) {
             return (long long)json_typeof(v) == (v ? (long long)v->type : -1LL) ? 0LL : 1LL;
         },
         0},
        {"json_equal with null", -1,
         [](json_value *v, json_value *) {
             return (long long)json_equal(v, nullptr) + json_equal(nullptr, v);
         },
         0},
    };
    for (const refusal &r : table) {
        for (const sample &s : samples) {
            json_value *v = make(s);
            if (r.accepts >= 0 && json_typeof(v) == r.accepts) {
                json_release(v);
                continue;
            }
            SCOPED_TRACE(std::string(r.call) + " on " + s.name);
            const std::string before = encoded(v);
            json_value *given = json_integer_create(42);
            json_retain(given);  // watched: a `_new` form must take one reference
            const long long result = r.run(v, given);
            EXPECT_EQ(result, r.refused);
            EXPECT_EQ(encoded(v), before);
            // A `_new` form took one reference (and released it), any
            // other call left both.
            const bool takes = strstr(r.call, "_new") != nullptr || strstr(r.call, "setn_nocheck");
            EXPECT_EQ(given->refcount, takes ? 1u : 2u);
            if (!takes)
                json_release(given);
            json_release(given);
            json_release(v);
            EXPECT_EQ(state.live, 0);
        }
    }
}

// ---- indices and lengths at the edge of size_t ---------------------------------

struct edge_case {
    const char *call;
    std::function<long long(json_value *array, json_value *object, json_value *given)> run;
    long long expected;
    bool takes;  // the given value's reference goes to the call
};

TEST(HostileCalls, IndicesAndLengthsAtSizeMax)
{
    counting_hooks::scope hooks;
    const size_t max = SIZE_MAX;
    const edge_case table[] = {
        {"json_array_at(max)",
         [=](json_value *a, json_value *, json_value *) {
             return json_array_at(a, max) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_array_at(size)",
         [](json_value *a, json_value *, json_value *) {
             return json_array_at(a, json_array_size(a)) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_array_set_new(max)",
         [=](json_value *a, json_value *, json_value *g) {
             return (long long)json_array_set_new(a, max, g);
         },
         -1, true},
        {"json_array_set_new(size)",
         [](json_value *a, json_value *, json_value *g) {
             return (long long)json_array_set_new(a, json_array_size(a), g);
         },
         -1, true},
        {"json_array_insert_new(max)",
         [=](json_value *a, json_value *, json_value *g) {
             return (long long)json_array_insert_new(a, max, g);
         },
         -1, true},
        {"json_array_insert_new(size + 1)",
         [](json_value *a, json_value *, json_value *g) {
             return (long long)json_array_insert_new(a, json_array_size(a) + 1, g);
         },
         -1, true},
        {"json_array_remove(max)",
         [=](json_value *a, json_value *, json_value *) {
             return (long long)json_array_remove(a, max);
         },
         -1, false},
        {"json_array_remove(size)",
         [](json_value *a, json_value *, json_value *) {
             return (long long)json_array_remove(a, json_array_size(a));
         },
         -1, false},
        {"json_mem_strndup(max)",
         [=](json_value *, json_value *, json_value *) {
             char *p = json_mem_strndup("x", max);
             json_mem_free(p);
             return p != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_stringn_create(null, max)",
         [=](json_value *, json_value *, json_value *) {
             return json_stringn_create(nullptr, max) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_string_setn(null, max)",
         [=](json_value *, json_value *o, json_value *) {
             return (long long)json_string_setn(json_object_get(o, "s"), nullptr, max);
         },
         -1, false},
        {"json_object_getn(null, max)",
         [=](json_value *, json_value *o, json_value *) {
             return json_object_getn(o, nullptr, max) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_object_deln(null, max)",
         [=](json_value *, json_value *o, json_value *) {
             return (long long)json_object_deln(o, nullptr, max);
         },
         -1, false},
        {"json_object_setn_new(null, max)",
         [=](json_value *, json_value *o, json_value *g) {
             return (long long)json_object_setn_new(o, nullptr, max, g);
         },
         -1, true},
        {"json_object_setn_new_nocheck(null, max)",
         [=](json_value *, json_value *o, json_value *g) {
             return (long long)json_object_setn_new_nocheck(o, nullptr, max, g);
         },
         -1, true},
        {"json_pointer_get(null, max)",
         [=](json_value *a, json_value *, json_value *) {
             return json_pointer_get(a, nullptr, max) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_pointer_get index 2^64 - 1",
         [](json_value *a, json_value *, json_value *) {
             return json_pointer_get(a, "/18446744073709551615", 21) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_pointer_get index 2^64",
         [](json_value *a, json_value *, json_value *) {
             return json_pointer_get(a, "/18446744073709551616", 21) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_pointer_get index that wraps to 1",
         [](json_value *a, json_value *, json_value *) {
             // 2^64 + 1: an index read without an overflow check names element 1.
             return json_pointer_get(a, "/18446744073709551617", 21) != nullptr ? 1LL : 0LL;
         },
         0, false},
        {"json_pointer_get index with 40 digits",
         [](json_value *a, json_value *, json_value *) {
             return json_pointer_get(a, "/0000000000000000000000000000000000000001", 41) != nullptr
                        ? 1LL
                        : 0LL;
         },
         0, false},
        {"json_parse(null, max)",
         [=](json_value *, json_value *, json_value *) {
             json_parse_error e;
             json_value *v = json_parse(nullptr, max, 0, &e);
             return v == nullptr && e.code == JSON_PARSE_BAD_ARGUMENT ? 0LL : 1LL;
         },
         0, false},
        {"json_encode_to_buffer(null, max)",
         [=](json_value *a, json_value *, json_value *) {
             return (long long)json_encode_to_buffer(a, nullptr, max, 0);
         },
         0, false},
    };
    for (const edge_case &c : table) {
        SCOPED_TRACE(c.call);
        json_value *array = parse("[1,2,3]");
        json_value *object = parse(R"({"s":"text","a":[1]})");
        const std::string before = encoded(array) + encoded(object);
        json_value *given = json_retain(json_integer_create(5));
        EXPECT_EQ(c.run(array, object, given), c.expected);
        EXPECT_EQ(encoded(array) + encoded(object), before);
        EXPECT_EQ(given->refcount, c.takes ? 1u : 2u);
        if (!c.takes)
            json_release(given);
        json_release(given);
        json_release(array);
        json_release(object);
        EXPECT_EQ(state.live, 0);
    }
}

// ---- a value as its own argument ------------------------------------------------

// Extending an array with itself doubles it in each of its forms: empty, in
// the record, at the record's bound, in a block, in a full block.
TEST(HostileCalls, ArrayExtendedWithItselfAtEverySize)
{
    counting_hooks::scope hooks;
    for (int n = 0; n <= 9; n++) {
        SCOPED_TRACE(n);
        json_value *a = json_array_create();
        std::vector<json_value *> model;
        for (int i = 0; i < n; i++) {
            json_value *e = json_integer_create(i);
            model.push_back(e);
            ASSERT_EQ(json_array_append_new(a, json_retain(e)), 0);
        }
        ASSERT_EQ(json_array_extend(a, a), 0);
        ASSERT_EQ(json_array_size(a), 2u * n);
        for (int i = 0; i < 2 * n; i++)
            EXPECT_EQ(json_array_at(a, i), model[i % n]);
        for (json_value *e : model)
            EXPECT_EQ(e->refcount, 3u);  // ours and two slots
        // Twice more, through the growths of the block.
        ASSERT_EQ(json_array_extend(a, a), 0);
        ASSERT_EQ(json_array_extend(a, a), 0);
        ASSERT_EQ(json_array_size(a), 8u * n);
        for (int i = 0; i < 8 * n; i++)
            EXPECT_EQ(json_array_at(a, i), model[i % n]);
        // Every allocation failing: nothing changes.
        const std::string before = encoded(a);
        counting_hooks::fail_nth_from_now(1, true);
        const int r = json_array_extend(a, a);
        counting_hooks::fail_none();
        if (r != 0) {
            EXPECT_EQ(encoded(a), before);
        }
        // Removal of every element from the front, back into the record.
        while (json_array_size(a) > 0)
            ASSERT_EQ(json_array_remove(a, 0), 0);
        for (json_value *e : model) {
            EXPECT_EQ(e->refcount, 1u);
            json_release(e);
        }
        json_release(a);
        EXPECT_EQ(state.live, 0);
    }
}

// A string set from its own bytes: every start and length inside the text,
// the NUL after it included, in the record's block and after a longer text
// moved it to a block of its own.
TEST(HostileCalls, StringSetFromItsOwnBytes)
{
    counting_hooks::scope hooks;
    const std::string texts[] = {"", "a", "abcdefgh", "h\u00e9llo w\u00f6rld",
                                 "0123456789abcdefghijklmnopqrstuvwxyz"};
    for (const std::string &escaped : texts) {
        for (int moved = 0; moved < 2; moved++) {
            json_value *probe = parse("\"" + escaped + "\"");
            const std::string original(json_string_text(probe), json_string_length(probe));
            json_release(probe);
            for (size_t start = 0; start <= original.size(); start++) {
                for (size_t length = 0; start + length <= original.size() + 1; length++) {
                    json_value *s;
                    if (moved) {
                        // A shorter text first, then the original: its bytes
                        // now live in a block of their own.
                        s = json_string_create("");
                        ASSERT_EQ(json_string_setn(s, original.data(), original.size()), 0);
                    } else {
                        s = json_stringn_create(original.data(), original.size());
                    }
                    ASSERT_NE(s, nullptr);
                    // The NUL after the text is readable, so the slice may
                    // take it.
                    const std::string with_nul = original + std::string(1, '\0');
                    const std::string slice = with_nul.substr(start, length);
                    const bool valid = is_utf8(slice);
                    const int r = json_string_setn(s, json_string_text(s) + start, length);
                    if (valid) {
                        ASSERT_EQ(r, 0) << start << "+" << length;
                        EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)), slice);
                        EXPECT_EQ(json_string_text(s)[json_string_length(s)], '\0');
                    } else {
                        EXPECT_EQ(r, -1);
                        EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)),
                                  original);
                    }
                    json_release(s);
                }
            }
        }
    }
    EXPECT_EQ(state.live, 0);
}

// Objects handed to their own editors, and values shared between the two
// sides of an update: the documented result, the text after it, and every
// block back at the end.
struct object_alias_case {
    const char *what;
    std::function<int(json_value *object)> run;
    int expected;
    const char *after;  // the object's text after the call
};

TEST(HostileCalls, ObjectsAsTheirOwnArguments)
{
    counting_hooks::scope hooks;
    const object_alias_case table[] = {
        {"update from itself", [](json_value *o) { return json_object_update(o, o); }, 0,
         R"({"a":1,"b":[2],"c":{"d":3}})"},
        {"set into itself",
         [](json_value *o) { return json_object_set_new(o, "self", json_retain(o)); }, -1,
         R"({"a":1,"b":[2],"c":{"d":3}})"},
        {"set into itself, nocheck",
         [](json_value *o) { return json_object_setn_new_nocheck(o, "a", 1, json_retain(o)); }, -1,
         R"({"a":1,"b":[2],"c":{"d":3}})"},
        {"update from an object holding it",
         [](json_value *o) {
             json_value *other = json_object_create();
             json_object_set_new(other, "x", json_integer_create(1));
             json_object_set_new(other, "back", json_retain(o));
             const int r = json_object_update(o, other);
             json_object_del(other, "back");
             json_release(other);
             return r;
         },
         -1, R"({"a":1,"b":[2],"c":{"d":3}})"},
        {"update from its own member",
         [](json_value *o) { return json_object_update(o, json_object_get(o, "c")); }, 0,
         R"({"a":1,"b":[2],"c":{"d":3},"d":3})"},
        {"update from its own member that the update replaces",
         [](json_value *o) {
             // "c" is replaced by the member "c" of the object under "c":
             // the old value is the update's source.
             json_value *c = json_object_get(o, "c");
             json_object_set_new(c, "c", json_integer_create(9));
             return json_object_update(o, c);
         },
         0, R"({"a":1,"b":[2],"c":9,"d":3})"},
        {"update from a copy sharing every value",
         [](json_value *o) {
             json_value *other = json_object_create();
             for (json_object_entry *e = json_object_first_entry(o); e;
                  e = json_object_next_entry(o, e))
                 json_object_setn_nocheck(other, json_object_entry_key(e),
                                          json_object_entry_key_len(e), json_object_entry_value(e));
             const int r = json_object_update(o, other);
             json_release(other);
             return r;
         },
         0, R"({"a":1,"b":[2],"c":{"d":3}})"},
        {"replace a member by its own value",
         [](json_value *o) {
             return json_object_set_new(o, "b", json_retain(json_object_get(o, "b")));
         },
         0, R"({"a":1,"b":[2],"c":{"d":3}})"},
        {"replace a member under its own stored key",
         [](json_value *o) {
             json_object_entry *e = json_object_first_entry(o);
             return json_object_setn_new(o, json_object_entry_key(e), json_object_entry_key_len(e),
                                         json_integer_create(5));
         },
         0, R"({"a":5,"b":[2],"c":{"d":3}})"},
        {"delete a member by its own stored key",
         [](json_value *o) {
             json_object_entry *e = json_object_next_entry(o, json_object_first_entry(o));
             return json_object_deln(o, json_object_entry_key(e), json_object_entry_key_len(e));
         },
         0, R"({"a":1,"c":{"d":3}})"},
        {"delete a member by the text of its own value",
         [](json_value *o) {
             json_object_set_new(o, "k", json_string_create("k"));
             return json_object_del(o, json_string_text(json_object_get(o, "k")));
         },
         0, R"({"a":1,"b":[2],"c":{"d":3}})"},
        {"replace a member keyed by the text of its old value",
         [](json_value *o) {
             json_object_set_new(o, "k", json_string_create("k"));
             json_value *old = json_object_get(o, "k");
             return json_object_setn_new(o, json_string_text(old), json_string_length(old),
                                         json_null_value());
         },
         0, R"({"a":1,"b":[2],"c":{"d":3},"k":null})"},
        {"clear an object that its member holds",
         [](json_value *o) {
             // o -> c -> o: the clear releases c, which releases o, which
             // the caller still holds.
             json_value *c = json_object_get(o, "c");
             json_object_set_new(c, "up", json_retain(o));
             return json_object_clear(o);
         },
         0, "{}"},
        {"update that releases the update's own source",
         [](json_value *o) {
             // Only o holds other; replacing o's "c" lets it go mid-update.
             json_value *other = json_object_create();
             json_object_set_new(other, "c", json_integer_create(4));
             json_object_set_new(other, "e", json_integer_create(5));
             json_object_set_new(o, "c", other);
             return json_object_update(o, other);
         },
         0, R"({"a":1,"b":[2],"c":4,"e":5})"},
    };
    for (const object_alias_case &c : table) {
        SCOPED_TRACE(c.what);
        json_value *o = parse(R"({"a":1,"b":[2],"c":{"d":3}})");
        EXPECT_EQ(c.run(o), c.expected);
        EXPECT_EQ(encoded(o), c.after);
        EXPECT_EQ(o->refcount, 1u);
        json_release(o);
        EXPECT_EQ(state.live, 0);
    }
}

// Arrays handed to their own editors.
struct array_alias_case {
    const char *what;
    std::function<int(json_value *array)> run;
    int expected;
    const char *after;
};

TEST(HostileCalls, ArraysAsTheirOwnArguments)
{
    counting_hooks::scope hooks;
    const array_alias_case table[] = {
        {"append itself", [](json_value *a) { return json_array_append_new(a, json_retain(a)); },
         -1, "[1,[2],3]"},
        {"insert itself", [](json_value *a) { return json_array_insert_new(a, 1, json_retain(a)); },
         -1, "[1,[2],3]"},
        {"set itself", [](json_value *a) { return json_array_set_new(a, 0, json_retain(a)); }, -1,
         "[1,[2],3]"},
        {"extend from an array holding it",
         [](json_value *a) {
             json_value *other = json_array_create();
             json_array_append_new(other, json_integer_create(7));
             json_array_append_new(other, json_retain(a));
             const int r = json_array_extend(a, other);
             json_release(other);
             return r;
         },
         -1, "[1,[2],3]"},
        {"extend from its own element",
         [](json_value *a) { return json_array_extend(a, json_array_at(a, 1)); }, 0, "[1,[2],3,2]"},
        {"set an element to itself",
         [](json_value *a) { return json_array_set_new(a, 1, json_retain(json_array_at(a, 1))); },
         0, "[1,[2],3]"},
        {"insert an element again",
         [](json_value *a) {
             return json_array_insert_new(a, 0, json_retain(json_array_at(a, 2)));
         },
         0, "[3,1,[2],3]"},
        {"set an element to the array that holds it",
         [](json_value *a) {
             // [1, inner, 3] with inner = [2]: inner's element 0 becomes a
             // copy of a's reference to inner's parent, then goes again.
             json_value *inner = json_array_at(a, 1);
             int r = json_array_set_new(inner, 0, json_retain(a));
             if (r == 0)
                 r = json_array_set_new(inner, 0, json_integer_create(2));
             return r;
         },
         0, "[1,[2],3]"},
        {"clear an array that its element holds",
         [](json_value *a) {
             json_value *inner = json_array_at(a, 1);
             json_array_append_new(inner, json_retain(a));
             return json_array_clear(a);
         },
         0, "[]"},
        {"remove the element that holds the array's last other reference",
         [](json_value *a) {
             // inner holds a; a's caller reference stays, so the removal
             // frees inner and drops one count of a.
             json_value *inner = json_array_at(a, 1);
             json_array_append_new(inner, json_retain(a));
             return json_array_remove(a, 1);
         },
         0, "[1,3]"},
    };
    for (const array_alias_case &c : table) {
        SCOPED_TRACE(c.what);
        json_value *a = parse("[1,[2],3]");
        EXPECT_EQ(c.run(a), c.expected);
        EXPECT_EQ(encoded(a), c.after);
        EXPECT_EQ(a->refcount, 1u);
        json_release(a);
        EXPECT_EQ(state.live, 0);
    }
}

// ---- editing during the walks that allow it ------------------------------------

// json_object_foreach_safe and the wrapper's member range may delete the
// current member (by its own stored key, whose bytes go with it) or replace
// its value; every choice of members to delete against a model.
TEST(HostileCalls, DeletingOrReplacingTheCurrentMemberDuringTheWalk)
{
    counting_hooks::scope hooks;
    const int n = 6;
    for (unsigned mask = 0; mask < (1u << n); mask++) {
        for (int way = 0; way < 3; way++) {
            SCOPED_TRACE(std::to_string(mask) + " way " + std::to_string(way));
            json_value *o = json_object_create();
            std::vector<std::string> keys;
            for (int i = 0; i < n; i++) {
                keys.push_back(std::string("k") + std::string(i, '~') + char('0' + i));
                json_object_set_new(o, keys.back().c_str(), json_integer_create(i));
            }
            std::vector<std::string> seen, kept;
            if (way < 2) {
                json_object_entry *e, *next;
                int i = 0;
                json_object_foreach_safe(o, e, next)
                {
                    seen.emplace_back(json_object_entry_key(e), json_object_entry_key_len(e));
                    if (mask >> i & 1) {
                        ASSERT_EQ(json_object_deln(o, json_object_entry_key(e),
                                                   json_object_entry_key_len(e)),
                                  0);
                    } else if (way == 1) {
                        // The key passed is the stored key itself.
                        ASSERT_EQ(json_object_setn_new(o, json_object_entry_key(e),
                                                       json_object_entry_key_len(e),
                                                       json_integer_create(100 + i)),
                                  0);
                    }
                    i++;
                }
            } else {
                orderly::ref r(o);
                int i = 0;
                for (auto member : r.members()) {
                    seen.emplace_back(member.key);
                    if (mask >> i & 1) {
                        ASSERT_TRUE(r.erase(member.key));
                    }
                    i++;
                }
            }
            EXPECT_EQ(seen, keys);
            std::string want = "{";
            for (int i = 0; i < n; i++) {
                if (mask >> i & 1)
                    continue;
                if (want.size() > 1)
                    want += ",";
                want += "\"" + keys[i] + "\":" + std::to_string(way == 1 ? 100 + i : i);
            }
            want += "}";
            EXPECT_EQ(encoded(o), want);
            json_release(o);
            EXPECT_EQ(state.live, 0);
        }
    }
}

// ---- loops handed to the tree walkers -------------------------------------------

// Trees that hold themselves through one or more containers.  The encoder
// refuses them; json_deep_copy has no finite tree to give and must say so
// at once, and json_equal must end, rather than walk until memory runs out.
struct looped {
    json_value *root;               // owned
    std::vector<json_value *> cut;  // containers whose last slot closes a loop
};

// a -> [a] and its variants: `depth` containers in a ring, through arrays
// or objects, the ring closed `times` times, and a shared leaf beside it.
looped ring(int depth, bool objects, int times)
{
    looped l;
    std::vector<json_value *> chain;
    for (int i = 0; i < depth; i++)
        chain.push_back(objects ? json_object_create() : json_array_create());
    for (int i = 0; i + 1 < depth; i++) {
        if (objects)
            json_object_set_new(chain[i], "next", json_retain(chain[i + 1]));
        else
            json_array_append_new(chain[i], json_retain(chain[i + 1]));
    }
    json_value *last = chain.back();
    for (int t = 0; t < times; t++) {
        // The closing slot goes through an extra array when the ring has a
        // single container, which cannot hold itself directly.
        json_value *target = chain[t % depth];
        json_value *closer = depth == 1 ? json_array_create() : json_retain(target);
        if (depth == 1)
            json_array_append_new(closer, json_retain(target));
        if (objects)
            json_object_set_new(last, ("back" + std::to_string(t)).c_str(), closer);
        else
            json_array_append_new(last, closer);
    }
    if (objects)
        json_object_set_new(chain[0], "leaf", json_string_create("x"));
    else
        json_array_append_new(chain[0], json_string_create("x"));
    l.root = chain[0];
    for (int i = 1; i < depth; i++)
        json_release(chain[i]);
    l.cut.push_back(last);
    return l;
}

// Breaks every loop so that the release frees everything.
void unloop(looped &l)
{
    for (json_value *c : l.cut) {
        if (json_is_array(c))
            json_array_clear(c);
        else
            json_object_clear(c);
    }
    json_release(l.root);
}

// A runaway walk must fail fast rather than take the machine's memory: any
// block above 1 MiB is refused, and so is every block after the first
// 4096 of a call.
size_t big_refusals = 0;

void *capped_alloc(size_t size)
{
    if (size > (size_t(1) << 20)) {
        big_refusals++;
        return nullptr;
    }
    return counting_hooks::alloc(size);
}

struct capped_walk {
    size_t failures = state.failures;
    size_t big = big_refusals;
    capped_walk()
    {
        json_alloc_hook = capped_alloc;
        counting_hooks::fail_nth_from_now(4096, true);
    }
    ~capped_walk()
    {
        counting_hooks::fail_none();
        json_alloc_hook = counting_hooks::alloc;
    }
    bool ran_away() const { return state.failures != failures || big_refusals != big; }
};

TEST(HostileCalls, LoopsAreRefusedByDeepCopyAndEndEquality)
{
    counting_hooks::scope hooks;
    for (int depth = 1; depth <= 4; depth++) {
        for (int objects = 0; objects < 2; objects++) {
            for (int times = 1; times <= 2; times++) {
                for (int held = 0; held < 2; held++) {
                    SCOPED_TRACE(std::to_string(depth) + (objects ? " objects " : " arrays ") +
                                 std::to_string(times) + (held ? " held" : ""));
                    looped a = ring(depth, objects, times);
                    looped b = ring(depth, objects, times);
                    // Held: the ring sits below a root that no loop passes through.
                    json_value *ra = a.root, *rb = b.root;
                    if (held) {
                        ra = json_array_create();
                        json_array_append_new(ra, json_retain(a.root));
                        rb = json_object_create();
                        json_object_set_new(rb, "r", json_retain(b.root));
                        json_value *wrapped = json_array_create();
                        json_array_append_new(wrapped, rb);
                        rb = wrapped;
                        json_value *again = json_object_create();
                        json_object_set_new(again, "r", json_retain(a.root));
                        json_value *wa = json_array_create();
                        json_array_append_new(wa, again);
                        json_release(ra);
                        ra = wa;
                    }
                    {
                        capped_walk cap;
                        json_value *copy = json_deep_copy(ra);
                        EXPECT_EQ(copy, nullptr);
                        json_release(copy);
                        // Equal rings: no difference anywhere along any path.
                        EXPECT_EQ(json_equal(ra, rb), 1);
                        EXPECT_EQ(json_equal(rb, ra), 1);
                        EXPECT_EQ(json_equal(ra, ra), 1);
                        // The copy of a ring refused from inside it too.
                        json_value *inner =
                            objects ? json_object_get(a.root, depth == 1 ? "back0" : "next")
                                    : json_array_at(a.root, 0);
                        ASSERT_NE(inner, nullptr);
                        EXPECT_EQ(json_deep_copy(inner), nullptr);
                        EXPECT_FALSE(cap.ran_away());
                    }
                    // A different leaf on the ring is found.
                    json_value *leaf = objects ? json_object_get(b.root, "leaf")
                                               : json_array_at(b.root, json_array_size(b.root) - 1);
                    ASSERT_TRUE(json_is_string(leaf));
                    ASSERT_EQ(json_string_setn(leaf, "y", 1), 0);
                    {
                        capped_walk cap;
                        EXPECT_EQ(json_equal(ra, rb), 0);
                        EXPECT_EQ(json_equal(rb, ra), 0);
                        EXPECT_FALSE(cap.ran_away());
                    }
                    if (held) {
                        json_release(ra);
                        json_release(rb);
                    }
                    unloop(a);
                    unloop(b);
                    EXPECT_EQ(state.live, 0);
                }
            }
        }
    }
}

// Sharing is not a loop: a container in several slots, on different paths
// or nested under itself by value only, copies and compares as a tree, also
// when every allocation of the copy fails in turn.
TEST(HostileCalls, SharedContainersAreNoLoop)
{
    counting_hooks::scope hooks;
    json_value *shared = parse(R"({"k":[1,2,3]})");
    json_value *root = json_array_create();
    json_array_append_new(root, json_retain(shared));
    json_value *middle = json_object_create();
    json_object_set_new(middle, "a", json_retain(shared));
    json_object_set_new(middle, "b", json_retain(json_object_get(shared, "k")));
    json_array_append_new(root, middle);
    // A chain of shared containers deeper than the walk's inline frames.
    json_value *chain = json_retain(shared);
    std::vector<json_value *> links;
    for (int i = 0; i < 60; i++) {
        json_value *link = json_array_create();
        json_array_append_new(link, chain);
        json_array_append_new(link, json_retain(shared));
        links.push_back(link);  // held twice: by the chain and here
        chain = json_retain(link);
    }
    json_array_append_new(root, chain);
    const std::string text = encoded(root);
    for (size_t n = 1;; n++) {
        ASSERT_LT(n, 5000u) << "no copy at any point";
        counting_hooks::fail_nth_from_now(n);
        json_value *copy = json_deep_copy(root);
        counting_hooks::fail_none();
        if (!copy)
            continue;
        EXPECT_EQ(encoded(copy), text);
        EXPECT_EQ(json_equal(copy, root), 1);
        EXPECT_EQ(json_equal(root, copy), 1);
        EXPECT_NE(json_array_at(copy, 0), shared);
        // Each slot of the copy has its own container.
        EXPECT_NE(json_object_get(json_array_at(copy, 1), "a"), json_array_at(copy, 0));
        json_release(copy);
        break;
    }
    json_release(root);
    for (json_value *link : links)
        json_release(link);
    json_release(shared);
    EXPECT_EQ(state.live, 0);
}

// ---- JSON Pointer ------------------------------------------------------------------

struct pointer_case {
    std::string pointer;
    std::string names;  // the compact text of what it names, or "" for nothing
};

TEST(HostileCalls, PointersThatNameNothingOrSomethingUnexpected)
{
    counting_hooks::scope hooks;
    const std::string long_key(300, '~');  // a key of 300 tildes: 600 escaped bytes
    std::string long_pointer = "/";
    for (size_t i = 0; i < long_key.size(); i++)
        long_pointer += "~0";
    json_value *root =
        parse(R"({"":{"":1},"a":[10,20,30],"~1":"tilde one","a~":2,"x\u0000y":3,"/":4})");
    ASSERT_EQ(json_object_setn_new(root, long_key.data(), long_key.size(), json_integer_create(5)),
              0);
    const pointer_case table[] = {
        {"", R"({"":{"":1},"a":[10,20,30],"~1":"tilde one","a~":2,"x\u0000y":3,"/":4,")" +
                 long_key + R"(":5})"},
        {"/", R"({"":1})"},
        {"//", "1"},
        {"///", ""},
        {"a", ""},
        {"/a/0", "10"},
        {"/a/2", "30"},
        {"/a/3", ""},
        {"/a/-", ""},
        {"/a/01", ""},
        {"/a/00", ""},
        {"/a/+1", ""},
        {"/a/ 1", ""},
        {"/a/1 ", ""},
        {"/a/1e0", ""},
        {"/a/0x1", ""},
        {"/a/", ""},
        {"/a/1/", ""},
        {"/a/1/0", ""},
        {"/~01", R"("tilde one")"},
        {"/~1", "4"},
        {"/a~", ""},
        {"/a~0", "2"},
        {"/a~2", ""},
        {"/~", ""},
        {std::string("/x\0y", 4), "3"},
        {std::string("/x\0", 3), ""},
        {long_pointer, "5"},
        {long_pointer + "/0", ""},
        {long_pointer.substr(0, long_pointer.size() - 1), ""},  // ends in a lone '~'
    };
    for (const pointer_case &c : table) {
        SCOPED_TRACE(c.pointer);
        const json_value *found = json_pointer_get(root, c.pointer.data(), c.pointer.size());
        if (!c.names.empty()) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(encoded(found), c.names);
        } else {
            EXPECT_EQ(found, nullptr);
        }
        // A pointer given a shorter length reads no further.
        if (c.pointer.size() > 2) {
            std::string cut = c.pointer.substr(0, c.pointer.size() - 1);
            const json_value *prefix = json_pointer_get(root, c.pointer.data(), cut.size());
            EXPECT_EQ(prefix, json_pointer_get(root, cut.data(), cut.size()));
        }
    }
    // The long escaped key needs a block: every failure of it names nothing
    // and leaks nothing.
    const long long live = state.live;
    counting_hooks::fail_nth_from_now(1, true);
    EXPECT_EQ(json_pointer_get(root, long_pointer.data(), long_pointer.size()), nullptr);
    counting_hooks::fail_none();
    EXPECT_EQ(state.live, live);
    EXPECT_EQ(json_integer_get(json_pointer_get(root, long_pointer.data(), long_pointer.size())),
              5);
    // Scalars and the singletons are their own empty pointer.
    EXPECT_EQ(json_pointer_get(json_null_value(), "", 0), json_null_value());
    EXPECT_EQ(json_pointer_get(json_null_value(), "/", 1), nullptr);
    EXPECT_EQ(json_pointer_get(root, nullptr, 0), nullptr);
    json_release(root);
    EXPECT_EQ(state.live, 0);
}

// ---- the decoder's entry points ---------------------------------------------------

struct parse_call {
    const char *what;
    const char *text;  // may be null
    size_t length;
    uint32_t flags;
    json_parse_code code;
    size_t offset;
};

TEST(HostileCalls, ParseArgumentsAtTheirEdges)
{
    counting_hooks::scope hooks;
    const parse_call table[] = {
        {"null text, no length", nullptr, 0, 0, JSON_PARSE_SYNTAX, 0},
        {"null text with a length", nullptr, 1, 0, JSON_PARSE_BAD_ARGUMENT, 0},
        {"null text with every length bit", nullptr, SIZE_MAX, 0, JSON_PARSE_BAD_ARGUMENT, 0},
        {"empty text", "", 0, 0, JSON_PARSE_SYNTAX, 0},
        {"an unknown flag", "1", 1, 0x80000000u, JSON_PARSE_BAD_ARGUMENT, 0},
        {"every flag bit", "1", 1, UINT32_MAX, JSON_PARSE_BAD_ARGUMENT, 0},
        {"the length stops before the value ends", "[1,2]", 4, 0, JSON_PARSE_SYNTAX, 4},
        {"the length stops inside a literal", "true", 3, 0, JSON_PARSE_SYNTAX, 3},
        {"the length stops inside an escape", "\"\\u00e9\"", 5, 0, JSON_PARSE_SYNTAX, 5},
        {"a NUL after the value", "1\0", 2, 0, JSON_PARSE_TRAILING, 1},
        {"a NUL in a string", "\"a\0b\"", 5, 0, JSON_PARSE_CONTROL_CHAR, 2},
        {"a NUL as the value", "\0", 1, 0, JSON_PARSE_SYNTAX, 0},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "1",
         4, 0, JSON_PARSE_SYNTAX, 0},
        {"stop after the value, then text", "1 x", 3, JSON_PARSE_STOP_AFTER_VALUE, JSON_PARSE_OK,
         2},
        {"stop after the value at the end", "{} ", 3, JSON_PARSE_STOP_AFTER_VALUE, JSON_PARSE_OK,
         3},
        {"stop after nothing", "  ", 2, JSON_PARSE_STOP_AFTER_VALUE, JSON_PARSE_SYNTAX, 2},
    };
    for (const parse_call &c : table) {
        SCOPED_TRACE(c.what);
        json_parse_error error;
        memset(&error, 0x5A, sizeof error);
        json_value *v = json_parse(c.text, c.length, c.flags, &error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(v != nullptr, c.code == JSON_PARSE_OK);
        EXPECT_NE(memchr(error.message, '\0', sizeof error.message), nullptr);
        EXPECT_EQ(error.message[0] == '\0', c.code == JSON_PARSE_OK) << error.message;
        json_release(v);
        // Without an error record: the same value or none.
        json_value *again = json_parse(c.text, c.length, c.flags, nullptr);
        EXPECT_EQ(again != nullptr, c.code == JSON_PARSE_OK);
        json_release(again);
        EXPECT_EQ(state.live, 0);
    }
}

// Read callbacks that misbehave, and readers used after they are done.
struct chunk_source {
    std::vector<std::string> chunks;  // "" ends the input; "!" fails; "+" claims too much
    size_t next = 0;
    int reads = 0;
};

size_t chunk_read(char *buffer, size_t size, void *data)
{
    chunk_source *s = static_cast<chunk_source *>(data);
    s->reads++;
    if (s->next == s->chunks.size())
        return 0;
    const std::string &c = s->chunks[s->next++];
    if (c == "!")
        return static_cast<size_t>(-1);
    if (c == "+")
        return size + 1;
    const size_t n = c.size() < size ? c.size() : size;
    memcpy(buffer, c.data(), n);
    return n;
}

struct stream_case {
    const char *what;
    std::vector<std::string> chunks;
    json_parse_code code;
    const char *value;  // compact text on success
};

TEST(HostileCalls, ReadCallbacksThatMisbehave)
{
    counting_hooks::scope hooks;
    const stream_case table[] = {
        {"fails at once", {"!"}, JSON_PARSE_READ_ERROR, nullptr},
        {"fails inside a string", {"[\"ab", "!"}, JSON_PARSE_READ_ERROR, nullptr},
        {"fails after the value", {"[1]", "!"}, JSON_PARSE_READ_ERROR, nullptr},
        {"claims more than the room", {"[1", "+"}, JSON_PARSE_READ_ERROR, nullptr},
        {"ends at once", {}, JSON_PARSE_SYNTAX, nullptr},
        {"ends inside a number", {"-"}, JSON_PARSE_SYNTAX, nullptr},
        {"a value in one-byte reads",
         {"[", "1", ",", "\"", "\xC3", "\xA9", "\"", "]"},
         JSON_PARSE_OK,
         "[1,\"\xC3\xA9\"]"},
        {"reads again after the end", {"[1]", "", " 2"}, JSON_PARSE_OK, "[1]"},
    };
    for (const stream_case &c : table) {
        SCOPED_TRACE(c.what);
        chunk_source source{c.chunks};
        json_parse_error error;
        memset(&error, 0x5A, sizeof error);
        json_value *v = json_parse_stream(chunk_read, &source, 0, &error);
        EXPECT_EQ(error.code, c.code) << error.message;
        if (c.value) {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(encoded(v), c.value);
        } else {
            EXPECT_EQ(v, nullptr);
        }
        json_release(v);
        EXPECT_EQ(state.live, 0);
    }
    // Streams refuse the flag that only json_parse has, and unknown ones.
    chunk_source one{{"1"}};
    json_parse_error error;
    EXPECT_EQ(json_parse_stream(chunk_read, &one, JSON_PARSE_STOP_AFTER_VALUE, &error), nullptr);
    EXPECT_EQ(error.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_parse_stream(chunk_read, &one, 0x100u, &error), nullptr);
    EXPECT_EQ(error.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(one.reads, 0);
    EXPECT_EQ(json_parse_stream(nullptr, &one, 0, &error), nullptr);
    EXPECT_EQ(error.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_parse_file(nullptr, 0, &error), nullptr);
    EXPECT_EQ(error.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_reader_create(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(json_reader_create_file(nullptr, 0), nullptr);
    json_reader_destroy(nullptr);
    json_value *v = json_integer_create(1);
    json_value *given = v;
    EXPECT_EQ(json_reader_next(nullptr, &v, &error), -1);
    EXPECT_EQ(error.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(v, nullptr);  // cleared, not released: the caller still owns given
    json_release(given);
    EXPECT_EQ(state.live, 0);
}

TEST(HostileCalls, ReadersUsedPastTheirEndAndTheirError)
{
    counting_hooks::scope hooks;
    // A clean end stays a clean end.
    chunk_source tail{{"1 [2] {}", "  "}};
    json_reader *reader = json_reader_create(chunk_read, &tail, 0);
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> got;
    json_value *v = nullptr;
    json_parse_error error;
    while (json_reader_next(reader, &v, &error) == 1) {
        got.push_back(encoded(v));
        json_release(v);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1", "[2]", "{}"}));
    EXPECT_EQ(error.code, JSON_PARSE_OK);
    EXPECT_EQ(error.offset, 10u);
    const int reads = tail.reads;
    EXPECT_EQ(json_reader_next(reader, &v, &error), 0);
    EXPECT_EQ(json_reader_next(reader, &v, nullptr), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(tail.reads, reads);  // nothing more is asked of the source
    EXPECT_EQ(json_reader_next(reader, nullptr, &error), -1);
    EXPECT_EQ(error.code, JSON_PARSE_BAD_ARGUMENT);
    json_reader_destroy(reader);

    // After an error, the same error every time, and no more reads: also
    // where the failing token has been consumed (a repeated key) and the text
    // after it would parse.
    struct failing_sequence {
        std::vector<std::string> chunks;
        uint32_t flags;
        json_parse_code code;
        size_t offset;
    };
    const failing_sequence sequences[] = {
        {{"[1] [2,", "x] [3]"}, 0, JSON_PARSE_SYNTAX, 7},
        {{"[1] {\"a\":1,\"a\"", ":2} [3]"},
         JSON_PARSE_REJECT_DUPLICATES,
         JSON_PARSE_DUPLICATE_KEY,
         11},
        {{"[1] ", "!", "[3]"}, 0, JSON_PARSE_READ_ERROR, 4},
    };
    for (const failing_sequence &f : sequences) {
        SCOPED_TRACE(f.chunks[1]);
        chunk_source bad{f.chunks};
        reader = json_reader_create(chunk_read, &bad, f.flags);
        ASSERT_EQ(json_reader_next(reader, &v, &error), 1);
        json_release(v);
        ASSERT_EQ(json_reader_next(reader, &v, &error), -1);
        const json_parse_error first = error;
        EXPECT_EQ(first.code, f.code);
        EXPECT_EQ(first.offset, f.offset);
        const int reads_then = bad.reads;
        for (int i = 0; i < 3; i++) {
            memset(&error, 0, sizeof error);
            EXPECT_EQ(json_reader_next(reader, &v, &error), -1);
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(error.code, first.code);
            EXPECT_EQ(error.offset, first.offset);
            EXPECT_STREQ(error.message, first.message);
        }
        EXPECT_EQ(json_reader_next(reader, &v, nullptr), -1);
        EXPECT_EQ(bad.reads, reads_then);
        json_reader_destroy(reader);
    }

    // Unknown flags: the reader exists and refuses every value.
    chunk_source any{{"1"}};
    reader = json_reader_create(chunk_read, &any, 0x80000000u);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(json_reader_next(reader, &v, &error), -1);
    EXPECT_EQ(error.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(any.reads, 0);
    json_reader_destroy(reader);
    EXPECT_EQ(state.live, 0);
}

// Files that cannot be read or written through the stream that was given.
TEST(HostileCalls, FilesOpenedTheWrongWay)
{
    counting_hooks::scope hooks;
    FILE *write_only = fopen("/dev/null", "w");
    ASSERT_NE(write_only, nullptr);
    json_parse_error error;
    EXPECT_EQ(json_parse_file(write_only, 0, &error), nullptr);
    EXPECT_EQ(error.code, JSON_PARSE_READ_ERROR);
    json_reader *reader = json_reader_create_file(write_only, 0);
    json_value *v;
    EXPECT_EQ(json_reader_next(reader, &v, &error), -1);
    EXPECT_EQ(error.code, JSON_PARSE_READ_ERROR);
    json_reader_destroy(reader);
    fclose(write_only);

    FILE *read_only = fopen("/dev/null", "r");
    ASSERT_NE(read_only, nullptr);
    json_value *doc = parse(R"({"a":[1,2,3]})");
    json_encode_status status;
    memset(&status, 0x5A, sizeof status);
    EXPECT_EQ(json_encode_to_file_checked(doc, read_only, 0, &status), -1);
    EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED);
    EXPECT_EQ(status.sink_result, -1);
    EXPECT_STREQ(status.path, "");
    EXPECT_EQ(json_encode_to_file(doc, read_only, 0), -1);
    fclose(read_only);
    memset(&status, 0x5A, sizeof status);
    EXPECT_EQ(json_encode_to_file_checked(doc, nullptr, 0, &status), -1);
    EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED);
    EXPECT_EQ(status.sink_result, 0);
    json_release(doc);
    EXPECT_EQ(state.live, 0);
}

// ---- the encoder's outputs -------------------------------------------------------

int collect(const char *text, size_t length, void *data)
{
    static_cast<std::string *>(data)->append(text, length);
    return 0;
}

// Every flag word, unknown bits included, gives the same text through the
// sink, the string and the buffer (measured, then filled), or fails in all
// three with the same reason.
TEST(HostileCalls, EveryFlagWordGivesOneTextOnEveryOutput)
{
    counting_hooks::scope hooks;
    json_value *doc = parse(R"({"b":[1,2.5,"\u00e9/x"],"a":{"":null,"k":[[]]},"c":{}})");
    json_value *scalar = parse("-0.1");
    std::mt19937 rng(20261222);
    std::vector<uint32_t> words = {0,           UINT32_MAX,        0xFFFFu,
                                   0xFFFF0000u, JSON_FMT_FRAGMENT, JSON_FMT_ANY};
    for (int i = 0; i < 300; i++)
        words.push_back(static_cast<uint32_t>(rng()));
    for (json_value *v : {doc, scalar}) {
        for (uint32_t flags : words) {
            SCOPED_TRACE(flags);
            std::string streamed;
            json_encode_status status;
            const int rc = json_encode_checked(v, collect, &streamed, flags, &status);
            json_encode_status string_status;
            char *text = json_encode_to_string_checked(v, flags, &string_status);
            const size_t measured = json_encode_to_buffer(v, nullptr, 0, flags);
            EXPECT_EQ(status.code, string_status.code);
            EXPECT_STREQ(status.path, string_status.path);
            if (rc != 0) {
                EXPECT_EQ(text, nullptr);
                EXPECT_EQ(measured, 0u);
                EXPECT_EQ(status.code, JSON_ENCODE_NOT_A_CONTAINER);
                continue;
            }
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(status.code, JSON_ENCODE_OK);
            EXPECT_EQ(std::string(text), streamed);
            EXPECT_EQ(measured, streamed.size());
            std::vector<char> buffer(measured + 1, '#');
            EXPECT_EQ(json_encode_to_buffer(v, buffer.data(), measured, flags), measured);
            EXPECT_EQ(std::string(buffer.data(), measured), streamed);
            EXPECT_EQ(buffer[measured], '#');
            // Text that is whole JSON, with reals at a precision that keeps
            // them, reads back as the value.
            const uint32_t precision = (flags >> 11) & 0x1Fu;
            if (!(flags & JSON_FMT_FRAGMENT) && (precision == 0 || precision >= 17)) {
                json_value *back = json_parse(text, strlen(text), 0, nullptr);
                ASSERT_NE(back, nullptr) << text;
                EXPECT_EQ(json_equal(back, v), 1) << text;
                json_release(back);
            }
            json_mem_free(text);
        }
    }
    json_release(doc);
    json_release(scalar);
    EXPECT_EQ(state.live, 0);
}

// The checked string output when memory runs out at each allocation in
// turn: no text, the reason, no block left.
TEST(HostileCalls, CheckedStringOutputAtEveryFailedAllocation)
{
    counting_hooks::scope hooks;
    std::string big;
    for (int i = 0; i < 2000; i++)
        big += std::to_string(i) + ",";
    json_value *doc = parse(R"({"big":[)" + big + R"("x"],"shared":{"k":[1]}})");
    json_value *shared = json_object_get(doc, "shared");
    json_array_append_new(json_object_get(doc, "big"), json_retain(shared));
    const std::string want = encoded(doc);
    for (uint32_t flags : {JSON_FMT_COMPACT, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(3)}) {
        for (size_t n = 1;; n++) {
            const long long live = state.live;
            counting_hooks::fail_nth_from_now(n);
            json_encode_status status;
            char *text = json_encode_to_string_checked(doc, flags, &status);
            counting_hooks::fail_none();
            if (text) {
                EXPECT_EQ(status.code, JSON_ENCODE_OK);
                if (flags == JSON_FMT_COMPACT) {
                    EXPECT_TRUE(std::string(text) == want);
                }
                json_mem_free(text);
                break;
            }
            EXPECT_EQ(status.code, JSON_ENCODE_NO_MEMORY) << n;
            EXPECT_EQ(state.live, live);
            ASSERT_LT(n, 1000u);
        }
    }
    json_release(doc);
    EXPECT_EQ(state.live, 0);
}

// ---- the C++ wrapper -----------------------------------------------------------------

TEST(HostileCalls, WrapperHandlesAsTheirOwnArguments)
{
    counting_hooks::scope hooks;
    {
        orderly::value v = orderly::parse(R"({"a":[1,2]})");
        ASSERT_TRUE(v);
        EXPECT_FALSE(v.set("self", v));  // refused, the copy's reference taken back
        EXPECT_EQ(v.get()->refcount, 1u);
        EXPECT_TRUE(v.update(v));
        EXPECT_EQ(v.dump(JSON_FMT_COMPACT), R"({"a":[1,2]})");
        orderly::ref a = v["a"];
        EXPECT_FALSE(a.push_back(orderly::value(a)));
        EXPECT_FALSE(a.insert(0, orderly::value(a)));
        EXPECT_FALSE(a.set(0, orderly::value(a)));
        EXPECT_TRUE(a.extend(a));
        EXPECT_EQ(v.dump(JSON_FMT_COMPACT), R"({"a":[1,2,1,2]})");
        EXPECT_EQ(a.get()->refcount, 1u);
        // Copy-assignment from a member of itself: the member outlives the
        // object it came from.
        v = orderly::value(v["a"]);
        EXPECT_EQ(v.dump(JSON_FMT_COMPACT), "[1,2,1,2]");
        EXPECT_EQ(v.get()->refcount, 1u);
        v = v;
        EXPECT_EQ(v.get()->refcount, 1u);
        // Empty handles everywhere.
        orderly::value empty;
        EXPECT_FALSE(v.push_back(empty));
        EXPECT_FALSE(empty.push_back(orderly::integer(1)));
        EXPECT_FALSE(empty.set("k", orderly::integer(1)));
        EXPECT_FALSE(empty.update(v));
        EXPECT_FALSE(v.update(empty));
        EXPECT_FALSE(empty.extend(empty));
        EXPECT_EQ(empty.dump(), "");
        EXPECT_FALSE(empty.pointer(""));
        EXPECT_FALSE(empty[std::string_view()]);
        EXPECT_FALSE(orderly::parse(std::string_view()));
        EXPECT_FALSE(orderly::equal(empty, empty));
        EXPECT_EQ(v.size(), 4u);
    }
    EXPECT_EQ(state.live, 0);
}

// ---- threads -------------------------------------------------------------------------

// Eight threads parse, copy, compare, edit, encode and release trees of their
// own at once (ThreadSanitizer runs this); each must see what one thread
// alone sees.
TEST(HostileCallsThreads, DistinctTreesOnEightThreads)
{
    std::vector<std::string> texts;
    std::vector<std::string> expected;
    for (int t = 0; t < 8; t++) {
        std::string text = "{\"thread\":" + std::to_string(t) + ",\"items\":[";
        for (int i = 0; i < 200; i++)
            text += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i * t) +
                    ",\"r\":" + std::to_string(i) + ".25,\"s\":\"\\u00e9" + std::to_string(i) +
                    "\"}";
        text += "]}";
        texts.push_back(text);
    }
    auto work = [&](const std::string &text) {
        json_value *v = json_parse(text.data(), text.size(), 0, nullptr);
        json_value *copy = json_deep_copy(v);
        std::string out = json_equal(v, copy) ? "equal " : "unequal ";
        json_array_extend(json_object_get(copy, "items"), json_object_get(v, "items"));
        json_object_update(copy, v);
        json_value *last = json_pointer_get(copy, "/items/199/s", 12);
        json_string_setn(last, json_string_text(last) + 2, json_string_length(last) - 2);
        out += encoded(copy);
        char *sorted = json_encode_to_string(copy, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2));
        out += sorted ? sorted : "<fails>";
        json_mem_free(sorted);
        json_release(copy);
        json_release(v);
        return out;
    };
    for (const std::string &text : texts)
        expected.push_back(work(text));
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; round++)
                got[t] = work(texts[t]);
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < 8; t++) {
        EXPECT_EQ(got[t], expected[t]) << t;
        EXPECT_EQ(got[t].rfind("equal ", 0), 0u);
    }
}

}  // namespace
