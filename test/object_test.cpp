// The object interface: length-counted keys, the order and ownership rules
// of every setter on every failure path (watched through reference counts and
// counting hooks), enumeration, clearing, updating from another object,
// loops broken by a deletion or replacement, and refusal of anything that is
// not an object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "block_path.h"
#include "counting_hooks.h"
#include "text_of.h"
#include "hash_table.h"
#include "value.h"

using namespace orderly::internal;

namespace {

// Returns a fresh reference that the caller owns: it must be released, or handed to a `_new`
// setter, which takes it over. The text is NUL-terminated, so a value made here cannot hold a NUL
// byte, although keys in these tests can.
json_value *str(const char *text) { return json_string_create(text); }

// Members as (key bytes, string value text), in enumeration order.
std::vector<std::pair<std::string, std::string>> members(const json_value *o)
{
    // Walks the entries and copies keys and texts out, so the result stays valid after the object
    // changes or is freed. Two snapshots compare equal only if the keys, their order and the texts
    // all agree, which is how the tests below show that a failed call changed nothing.
    std::vector<std::pair<std::string, std::string>> out;
    for (json_object_entry *e = json_object_first_entry(o); e; e = json_object_next_entry(o, e)) {
        const json_value *v = json_object_entry_value(e);
        // The key is built from pointer and length, since a key such as "tes\0t" would be cut to
        // "tes" by the NUL-terminated constructor. A value without string text is shown as "?", so
        // such values are not told apart in a comparison.
        out.emplace_back(std::string(json_object_entry_key(e), json_object_entry_key_len(e)),
                         json_string_text(v) ? json_string_text(v) : "?");
    }
    return out;
}

TEST(Object, CreateStartsEmptyAndChoosesTheSeed)
{
    json_value *o = json_object_create();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, JSON_OBJECT);
    EXPECT_EQ(o->refcount, 1u);
    // Holds whether this create chose the seed or an earlier one in the same process did: once an
    // object exists, the seed must be nonzero.
    EXPECT_NE(hash_seed.load(), 0u);
    EXPECT_EQ(json_object_size(o), 0u);
    EXPECT_EQ(json_object_first_entry(o), nullptr);
    json_release(o);
}

// Fails allocation 1, then 2, and so on until a create succeeds. With one block per object, n = 1
// gives a null object and n = 2 finds nothing left to fail, so the loop ends there.
TEST(Object, CreateFailuresLeaveNothing)
{
    counting_hooks::scope hooks;
    for (size_t n = 1;; n++) {
        counting_hooks::fail_nth_from_now(n);
        json_value *o = json_object_create();
        // Disarmed before the checks, so that a failure still pending when the create succeeded
        // cannot hit a later allocation.
        counting_hooks::fail_none();
        if (o) {
            EXPECT_EQ(n, 2u) << "a new object takes one block: its buckets wait for a ninth member";
            json_release(o);
            break;
        }
        // A failed create hands nothing back that could be released, so whatever it had allocated
        // must already be freed.
        EXPECT_EQ(counting_hooks::state.live, 0) << "failing allocation " << n;
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(Object, PrefixIsNotTheKey)
{
    json_value *o = json_object_create();
    ASSERT_EQ(json_object_setn_new_nocheck(o, "test1", 5, str("a")), 0);
    // Four bytes of the five-byte stored key "test1": the lengths must match as well as the
    // leading bytes, for the lookup and for the deletion below.
    EXPECT_EQ(json_object_getn(o, "test", 4), nullptr);
    EXPECT_EQ(json_object_deln(o, "test", 4), -1);
    EXPECT_EQ(json_object_size(o), 1u);
    EXPECT_EQ(json_object_get(o, "test"), nullptr);
    EXPECT_NE(json_object_get(o, "test1"), nullptr);
    json_release(o);
}

TEST(Object, KeysDifferingByNulBytesAreDistinctMembers)
{
    json_value *o = json_object_create();
    struct row {
        const char *key;
        size_t len;
        const char *value;
    };
    // Counted with strlen, "tes\0t" would shrink to "tes" and "test\0" would collide with the
    // plain "test" of the second row. The explicit lengths keep all four apart, and the last
    // differs from the second by one trailing NUL alone.
    static const row rows[] = {
        {"test1", 5, "1"}, {"test", 4, "2"}, {"tes\0t", 5, "3"}, {"test\0", 5, "4"}};
    for (const row &r : rows)
        ASSERT_EQ(json_object_setn_new_nocheck(o, r.key, r.len, str(r.value)), 0);
    EXPECT_EQ(json_object_size(o), 4u);
    for (const row &r : rows)
        EXPECT_STREQ(json_string_text(json_object_getn(o, r.key, r.len)), r.value) << r.value;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const row &r : rows)
        expected.emplace_back(std::string(r.key, r.len), r.value);
    // Enumeration follows insertion, so the expected list is simply the rows in the order they
    // were set.
    EXPECT_EQ(members(o), expected);
    // Deleting one leaves the others.
    EXPECT_EQ(json_object_deln(o, "tes\0t", 5), 0);
    // The second deletion of the same key reports -1, because the first took the member out; the
    // size below must therefore drop by one, from 4 to 3.
    EXPECT_EQ(json_object_deln(o, "tes\0t", 5), -1);
    EXPECT_EQ(json_object_size(o), 3u);
    EXPECT_STREQ(json_string_text(json_object_getn(o, "test\0", 5)), "4");
    json_release(o);
}

TEST(Object, LengthCountedAndNulTerminatedFormsMeet)
{
    json_value *o = json_object_create();
    json_value *v = str("v");
    // This setter takes a reference of its own and leaves the caller's alone, so v goes from 1 to
    // 2. The deletion below gives the object's reference back and v returns to 1, still owned by
    // the test.
    ASSERT_EQ(json_object_setn_nocheck(o, "test", 4, v), 0);
    EXPECT_EQ(json_object_get(o, "test"), v);
    EXPECT_EQ(v->refcount, 2u);
    ASSERT_EQ(json_object_set_new_nocheck(o, "other", str("w")), 0);
    EXPECT_NE(json_object_getn(o, "other", 5), nullptr);
    EXPECT_EQ(json_object_del(o, "test"), 0);
    EXPECT_EQ(v->refcount, 1u);
    EXPECT_EQ(json_object_del(o, "test"), -1);
    json_release(v);
    json_release(o);
}

// A length of zero with a non-null pointer is a real key, equal to "" whatever byte the pointer
// refers to. A null pointer, by contrast, is refused as a missing key.
TEST(Object, EmptyKey)
{
    json_value *o = json_object_create();
    ASSERT_EQ(json_object_setn_new_nocheck(o, "x", 1, str("x")), 0);
    // The object holds "x" at this point, so a match here would mean that the zero length was
    // ignored or that an empty key counted as a prefix.
    EXPECT_EQ(json_object_getn(o, "x", 0), nullptr);
    EXPECT_EQ(json_object_get(o, ""), nullptr);
    ASSERT_EQ(json_object_setn_new(o, "x", 0, str("empty")), 0);
    EXPECT_STREQ(json_string_text(json_object_getn(o, "x", 0)), "empty");
    EXPECT_STREQ(json_string_text(json_object_get(o, "")), "empty");
    EXPECT_EQ(json_object_size(o), 2u);
    EXPECT_EQ(json_object_del(o, ""), 0);
    EXPECT_EQ(json_object_getn(o, "x", 0), nullptr);
    json_release(o);
}

TEST(Object, NullArguments)
{
    json_value *o = json_object_create();
    EXPECT_EQ(json_object_getn(nullptr, "a", 1), nullptr);
    EXPECT_EQ(json_object_getn(o, nullptr, 0), nullptr);
    EXPECT_EQ(json_object_get(nullptr, "a"), nullptr);
    EXPECT_EQ(json_object_get(o, nullptr), nullptr);
    EXPECT_EQ(json_object_del(o, nullptr), -1);
    EXPECT_EQ(json_object_del(nullptr, "a"), -1);
    EXPECT_EQ(json_object_deln(o, nullptr, 0), -1);
    EXPECT_EQ(json_object_deln(o, "a", 1), -1);  // empty object
    EXPECT_EQ(json_object_deln(nullptr, "a", 1), -1);
    EXPECT_EQ(json_object_size(nullptr), 0u);
    EXPECT_EQ(json_object_first_entry(nullptr), nullptr);
    // This null and those of the accessors below chain: the end of a walk passes through
    // entry_key, entry_of_key and entry_key_len without a check between them, and the key-pointer
    // loop in EnumerationByKeyPointer depends on that to stop.
    EXPECT_EQ(json_object_next_entry(o, nullptr), nullptr);
    EXPECT_EQ(json_object_entry_key(nullptr), nullptr);
    EXPECT_EQ(json_object_entry_key_len(nullptr), 0u);
    EXPECT_EQ(json_object_entry_value(nullptr), nullptr);
    EXPECT_EQ(json_object_entry_of_key(nullptr), nullptr);
    json_release(o);
}

TEST(Object, KeyValidation)
{
    json_value *o = json_object_create();
    json_value *v = str("v");
    // The retain makes the count 2 and hands one reference to the setter. Although the key is
    // refused, the setter releases what it was given, so the count is back at 1.
    EXPECT_EQ(json_object_setn_new(o, "\xFF", 1, json_retain(v)), -1);
    EXPECT_EQ(v->refcount, 1u);
    EXPECT_EQ(json_object_size(o), 0u);
    // The same byte is accepted by the form without validation, and the lookup below finds it, as
    // lookups do not validate either.
    EXPECT_EQ(json_object_setn_new_nocheck(o, "\xFF", 1, json_retain(v)), 0);
    EXPECT_EQ(json_object_getn(o, "\xFF", 1), v);
    // Validation covers exactly key_len bytes: a valid prefix of an invalid
    // buffer passes, a sequence cut by key_len fails, NULs are characters.
    EXPECT_EQ(json_object_setn_new(o, "ok\xFF", 2, str("a")), 0);
    // C3 A9 is one two-byte character. With a length of 1 just its lead byte is seen, which is an
    // incomplete sequence.
    EXPECT_EQ(json_object_setn_new(o, "\xC3\xA9", 1, str("b")), -1);
    EXPECT_EQ(json_object_setn_new(o, "\0\xC3\xA9\0", 4, str("c")), 0);
    EXPECT_EQ(json_object_setn_new(o, "\xED\xA0\x80", 3, str("d")), -1);  // surrogate
    EXPECT_EQ(json_object_set_new(o, "\xC3\xA9t\xC3\xA9", str("e")), 0);
    // C0 AF is an overlong encoding of "/", which UTF-8 forbids even though the bit pattern could
    // be decoded.
    EXPECT_EQ(json_object_set_new(o, "\xC0\xAF", str("f")), -1);
    // The four are FF, stored without validation, "ok", the key with NULs around C3 A9, and the
    // last valid key; the four refused keys added nothing.
    EXPECT_EQ(json_object_size(o), 4u);
    EXPECT_STREQ(json_string_text(json_object_getn(o, "\0\xC3\xA9\0", 4)), "c");
    json_release(v);
    json_release(o);
}

TEST(Object, ReplacingKeepsSizeAndPlaceAndReleasesTheOldValue)
{
    counting_hooks::scope hooks;
    json_value *o = json_object_create();
    ASSERT_EQ(json_object_set_new(o, "a", str("1")), 0);
    ASSERT_EQ(json_object_set_new(o, "b", str("2")), 0);
    ASSERT_EQ(json_object_set_new(o, "c", str("3")), 0);
    json_value *old = json_object_get(o, "b");
    // json_object_get lends its pointer, so without this retain the replacement would free the old
    // string and its count could not be read afterwards. The count is 2 here and 1 once the object
    // lets go.
    json_retain(old);
    long long live = counting_hooks::state.live;
    ASSERT_EQ(json_object_set_new(o, "b", str("22")), 0);
    EXPECT_EQ(old->refcount, 1u);  // the object's reference was given up, once
    EXPECT_EQ(json_object_size(o), 3u);
    // The replaced member stays between its neighbours: replacing is not a deletion followed by an
    // append, which would have put "b" last.
    EXPECT_EQ(members(o), (std::vector<std::pair<std::string, std::string>>{
                              {"a", "1"}, {"b", "22"}, {"c", "3"}}));
    json_release(old);
    EXPECT_EQ(counting_hooks::state.live, live);  // two blocks in, two out
    // Setting the same value again under its own key keeps it alive.
    json_value *same = json_object_get(o, "a");
    // The retain makes the count 2; storing takes that reference and gives up the old one, which
    // leaves 1. Without the retain the caller would hand over a reference it does not own.
    ASSERT_EQ(json_object_set_new(o, "a", json_retain(same)), 0);
    EXPECT_EQ(same->refcount, 1u);
    EXPECT_STREQ(json_string_text(json_object_get(o, "a")), "1");
    json_release(o);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// The walk keeps no entry handle, just the key pointer, and recovers the entry from it at each
// step. That requires the pointer to be the stored key itself, not a copy of its text.
TEST(Object, EnumerationByKeyPointer)
{
    json_value *o = json_object_create();
    const std::vector<std::string> keys = {"z", std::string("a\0b", 3), "", "middle",
                                           std::string(1, '\0')};
    // Each value is the insertion index of its key, so the walk can check both the order and that
    // a key leads to its own value.
    for (size_t i = 0; i < keys.size(); i++)
        ASSERT_EQ(json_object_setn_new_nocheck(o, keys[i].data(), keys[i].size(),
                                               json_integer_create(int64_t(i))),
                  0);
    // The walk that carries only the key pointer between steps.
    size_t i = 0;
    const char *key = json_object_entry_key(json_object_first_entry(o));
    size_t key_len = json_object_entry_key_len(json_object_entry_of_key(key));
    // The empty key in the list is a non-null pointer with length 0 and does not end the walk; a
    // null key after the last entry does.
    while (key) {
        json_value *value = json_object_entry_value(json_object_entry_of_key(key));
        if (!value)
            break;
        ASSERT_LT(i, keys.size());
        EXPECT_EQ(std::string(key, key_len), keys[i]);
        // A stored key is followed by a NUL that its length does not count, so it can also be read
        // as a C string, if it holds no NUL itself.
        EXPECT_EQ(key[key_len], '\0');
        EXPECT_EQ(json_integer_get(value), int64_t(i));
        i++;
        key = json_object_entry_key(json_object_next_entry(o, json_object_entry_of_key(key)));
        // After the last entry the key is null, so this reads the length of no entry, which is 0,
        // and the loop condition then ends the walk.
        key_len = json_object_entry_key_len(json_object_entry_of_key(key));
    }
    EXPECT_EQ(i, keys.size());
    for (json_object_entry *e = json_object_first_entry(o); e; e = json_object_next_entry(o, e))
        EXPECT_EQ(json_object_entry_of_key(json_object_entry_key(e)), e);
    json_release(o);
}

TEST(Object, HandleSurvivesReplacement)
{
    json_value *o = json_object_create();
    ASSERT_EQ(json_object_set_new(o, "k", str("1")), 0);
    json_object_entry *e = json_object_first_entry(o);
    ASSERT_EQ(json_object_set_new(o, "k", str("2")), 0);
    // A replacement swaps the value inside the existing entry. A handle taken earlier therefore
    // still names the same member, and reading through it gives the new value.
    EXPECT_EQ(json_object_first_entry(o), e);
    EXPECT_STREQ(json_string_text(json_object_entry_value(e)), "2");
    json_release(o);
}

TEST(Object, AStringIsNotAnObject)
{
    counting_hooks::scope hooks;
    json_value *s = str("not an object");
    json_value *v = str("v");
    EXPECT_EQ(json_object_size(s), 0u);
    EXPECT_EQ(json_object_get(s, "k"), nullptr);
    EXPECT_EQ(json_object_getn(s, "k", 1), nullptr);
    // Each `_new` call is given its own reference and must release it on refusal, while
    // setn_nocheck below is given none and must leave v alone. One reference too many or too few
    // from any of them would show in the count that follows.
    EXPECT_EQ(json_object_set_new(s, "k", json_retain(v)), -1);
    EXPECT_EQ(json_object_set_new_nocheck(s, "k", json_retain(v)), -1);
    EXPECT_EQ(json_object_setn_new(s, "k", 1, json_retain(v)), -1);
    EXPECT_EQ(json_object_setn_new_nocheck(s, "k", 1, json_retain(v)), -1);
    EXPECT_EQ(json_object_setn_nocheck(s, "k", 1, v), -1);
    EXPECT_EQ(v->refcount, 1u);
    EXPECT_EQ(json_object_del(s, "k"), -1);
    EXPECT_EQ(json_object_deln(s, "k", 1), -1);
    EXPECT_EQ(json_object_first_entry(s), nullptr);
    json_value *o = json_object_create();
    ASSERT_EQ(json_object_set_new(o, "k", str("x")), 0);
    // The entry is a real one, from another object, so it is the string in the container's place
    // that has to be refused.
    EXPECT_EQ(json_object_next_entry(s, json_object_first_entry(o)), nullptr);
    EXPECT_STREQ(json_string_text(s), "not an object");  // untouched
    EXPECT_EQ(s->refcount, 1u);
    json_release(o);
    json_release(s);
    json_release(v);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// ---- every setter on every path ---------------------------------------------

enum setter { SET_NEW, SET_NEW_NOCHECK, SETN_NEW, SETN_NEW_NOCHECK, SETN_NOCHECK };
// Indexed by the setter enumerators, so the order here must follow the enum; a mismatch would name
// the wrong setter in a failure trace.
const char *const setter_names[] = {"json_object_set_new", "json_object_set_new_nocheck",
                                    "json_object_setn_new", "json_object_setn_new_nocheck",
                                    "json_object_setn_nocheck"};

// The condition that one call meets. The test turns it into arguments, into an armed allocation
// failure, or into seven extra members before the call.
enum path {
    OK,       // a fresh valid key
    REPLACE,  // an existing key
    NULL_KEY,
    BAD_UTF8,  // the key 0xFF
    NULL_VALUE,
    NULL_OBJECT,
    STRING_OBJECT,
    SELF,              // the object as its own value
    NO_MEMORY,         // the entry allocation fails
    NO_MEMORY_GROWTH,  // the object holds 8 members; the growth fails
};
// Indexed by the path enumerators, in the same order and number.
const char *const path_names[] = {
    "ok",          "replace",       "null key", "bad utf-8", "null value",
    "null object", "string object", "self",     "no memory", "no memory for growth"};

// What becomes of the reference that the call is about: stored in the object,
// released (a `_new` setter's on failure), or left with the caller.
enum outcome { STORED, RELEASED, KEPT, NOTHING };

// One expectation: what the setter returns on this path, and what happens to the watched
// reference.
struct row {
    setter s;
    path p;
    int result;
    outcome o;
};

// Five setters by ten paths, fifty rows. The groups differ in two places: BAD_UTF8 is stored by
// the three setters that do not validate, and failures that RELEASE the reference for a `_new`
// setter leave it KEPT for setn_nocheck.
const row rows[] = {
    {SET_NEW, OK, 0, STORED},
    {SET_NEW, REPLACE, 0, STORED},
    {SET_NEW, NULL_KEY, -1, RELEASED},
    {SET_NEW, BAD_UTF8, -1, RELEASED},
    {SET_NEW, NULL_VALUE, -1, NOTHING},
    {SET_NEW, NULL_OBJECT, -1, RELEASED},
    {SET_NEW, STRING_OBJECT, -1, RELEASED},
    {SET_NEW, SELF, -1, RELEASED},
    {SET_NEW, NO_MEMORY, -1, RELEASED},
    {SET_NEW, NO_MEMORY_GROWTH, -1, RELEASED},

    {SET_NEW_NOCHECK, OK, 0, STORED},
    {SET_NEW_NOCHECK, REPLACE, 0, STORED},
    {SET_NEW_NOCHECK, NULL_KEY, -1, RELEASED},
    {SET_NEW_NOCHECK, BAD_UTF8, 0, STORED},
    {SET_NEW_NOCHECK, NULL_VALUE, -1, NOTHING},
    {SET_NEW_NOCHECK, NULL_OBJECT, -1, RELEASED},
    {SET_NEW_NOCHECK, STRING_OBJECT, -1, RELEASED},
    {SET_NEW_NOCHECK, SELF, -1, RELEASED},
    {SET_NEW_NOCHECK, NO_MEMORY, -1, RELEASED},
    {SET_NEW_NOCHECK, NO_MEMORY_GROWTH, -1, RELEASED},

    {SETN_NEW, OK, 0, STORED},
    {SETN_NEW, REPLACE, 0, STORED},
    {SETN_NEW, NULL_KEY, -1, RELEASED},
    {SETN_NEW, BAD_UTF8, -1, RELEASED},
    {SETN_NEW, NULL_VALUE, -1, NOTHING},
    {SETN_NEW, NULL_OBJECT, -1, RELEASED},
    {SETN_NEW, STRING_OBJECT, -1, RELEASED},
    {SETN_NEW, SELF, -1, RELEASED},
    {SETN_NEW, NO_MEMORY, -1, RELEASED},
    {SETN_NEW, NO_MEMORY_GROWTH, -1, RELEASED},

    {SETN_NEW_NOCHECK, OK, 0, STORED},
    {SETN_NEW_NOCHECK, REPLACE, 0, STORED},
    {SETN_NEW_NOCHECK, NULL_KEY, -1, RELEASED},
    {SETN_NEW_NOCHECK, BAD_UTF8, 0, STORED},
    {SETN_NEW_NOCHECK, NULL_VALUE, -1, NOTHING},
    {SETN_NEW_NOCHECK, NULL_OBJECT, -1, RELEASED},
    {SETN_NEW_NOCHECK, STRING_OBJECT, -1, RELEASED},
    {SETN_NEW_NOCHECK, SELF, -1, RELEASED},
    {SETN_NEW_NOCHECK, NO_MEMORY, -1, RELEASED},
    {SETN_NEW_NOCHECK, NO_MEMORY_GROWTH, -1, RELEASED},

    {SETN_NOCHECK, OK, 0, STORED},
    {SETN_NOCHECK, REPLACE, 0, STORED},
    {SETN_NOCHECK, NULL_KEY, -1, KEPT},
    {SETN_NOCHECK, BAD_UTF8, 0, STORED},
    {SETN_NOCHECK, NULL_VALUE, -1, NOTHING},
    {SETN_NOCHECK, NULL_OBJECT, -1, KEPT},
    {SETN_NOCHECK, STRING_OBJECT, -1, KEPT},
    {SETN_NOCHECK, SELF, -1, KEPT},
    {SETN_NOCHECK, NO_MEMORY, -1, KEPT},
    {SETN_NOCHECK, NO_MEMORY_GROWTH, -1, KEPT},
};

// Gives the five signatures one shape, so that the table can drive them all. The length comes from
// strlen, which suits the keys used here as none holds a NUL.
int call(setter s, json_value *object, const char *key, json_value *value)
{
    // strlen of a null pointer is undefined, so a null key goes to the length-counted setters with
    // length 0.
    size_t len = key ? std::strlen(key) : 0;
    switch (s) {
    case SET_NEW: return json_object_set_new(object, key, value);
    case SET_NEW_NOCHECK: return json_object_set_new_nocheck(object, key, value);
    case SETN_NEW: return json_object_setn_new(object, key, len, value);
    case SETN_NEW_NOCHECK: return json_object_setn_new_nocheck(object, key, len, value);
    case SETN_NOCHECK: return json_object_setn_nocheck(object, key, len, value);
    }
    // Matches neither 0 nor -1, so a setter added to the enum but not to the switch fails its
    // rows.
    return 99;
}

TEST(ObjectSetters, EveryPathOfEverySetter)
{
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(setter_names[r.s]) + ", " + path_names[r.p]);
        // Opened inside the loop and before anything is allocated, so the block count at the end
        // of a row belongs to that row alone.
        counting_hooks::scope hooks;
        json_value *o = json_object_create();
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(json_object_set_new(o, "old", str("old")), 0);
        // With "old" this gives 1 + 7 = 8 members, the most an object holds without buckets, so
        // the call under test is the one that must grow.
        if (r.p == NO_MEMORY_GROWTH) {
            for (int i = 1; i < 8; i++)
                ASSERT_EQ(json_object_set_new(o, ("m" + std::to_string(i)).c_str(), str("m")), 0);
        }
        json_value *other = str("string");

        // The watched value: the caller's own reference plus, for a `_new`
        // setter, the one it hands over.
        json_value *watched = r.p == SELF ? o : str("v");
        bool hands_over = r.s != SETN_NOCHECK;
        // Read before the retain that follows. For a fresh string it is 1, the reference that the
        // test itself keeps throughout the call.
        size_t count_before = watched->refcount;
        json_value *value = r.p == NULL_VALUE ? nullptr
                            : hands_over      ? json_retain(watched)
                                              : watched;
        json_value *object = r.p == NULL_OBJECT ? nullptr : r.p == STRING_OBJECT ? other : o;
        const char *key = r.p == NULL_KEY   ? nullptr
                          : r.p == BAD_UTF8 ? "\xFF"
                          : r.p == REPLACE  ? "old"
                                            : "new";
        size_t size_before = json_object_size(o);
        auto members_before = members(o);
        // Armed after all the setup, so the first allocation that can fail is one made by the
        // setter.
        if (r.p == NO_MEMORY || r.p == NO_MEMORY_GROWTH)
            counting_hooks::fail_nth_from_now(1);

        EXPECT_EQ(call(r.s, object, key, value), r.result);
        counting_hooks::fail_none();

        switch (r.o) {
        // Both kinds of setter end at the same count. From 1, a `_new` setter gets a retained
        // second reference and keeps it, while setn_nocheck takes the second one itself: 2 either
        // way.
        case STORED:
            EXPECT_EQ(json_object_getn(o, key, std::strlen(key)), watched);
            EXPECT_EQ(watched->refcount, count_before + 1);  // caller's plus the object's
            EXPECT_EQ(json_object_size(o), size_before + (r.p == REPLACE ? 0 : 1));
            break;
        // One check covers all three outcomes, since count_before excludes the handed-over
        // reference. RELEASED goes 1, 2, 1; KEPT stays at 1; for NOTHING the setter was given a
        // null value and the watched string was not involved.
        case RELEASED:
        case KEPT:
        case NOTHING:
            EXPECT_EQ(watched->refcount, count_before);
            EXPECT_EQ(json_object_size(o), size_before);
            EXPECT_EQ(members(o), members_before);
            EXPECT_EQ(json_object_getn(o, "new", 3), nullptr);
            EXPECT_EQ(json_object_size(other), 0u);
            break;
        }
        if (r.p == REPLACE) {
            EXPECT_EQ(members(o).front().first, "old");  // kept its place
        }
        if (r.p == NO_MEMORY_GROWTH) {
            // Eight members fill the small limit: the failed growth was the
            // ninth's first buckets, and there are still none.
            EXPECT_EQ(reinterpret_cast<json_object_record *>(o)->table.buckets, nullptr);
            EXPECT_EQ(reinterpret_cast<json_object_record *>(o)->table.order, 0u);
        }

        // On the SELF path watched and o are the same pointer with one reference, which the
        // release of o below gives up.
        if (watched != o)
            json_release(watched);
        json_release(other);
        json_release(o);
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

TEST(ObjectSetters, NoCheckSetterOfAnObjectIntoItselfKeepsItsCount)
{
    json_value *o = json_object_create();
    EXPECT_EQ(json_object_setn_nocheck(o, "self", 4, o), -1);
    EXPECT_EQ(o->refcount, 1u);
    EXPECT_EQ(json_object_size(o), 0u);
    // With the count at 1 a setter that reset it to a fixed value would pass unnoticed; starting
    // from 2 shows that the count is left as it was.
    json_value *held = json_retain(o);  // a count above one must come back too
    EXPECT_EQ(json_object_setn_nocheck(o, "self", 4, o), -1);
    EXPECT_EQ(o->refcount, 2u);
    json_release(held);
    json_release(o);
}

TEST(ObjectSetters, OutOfMemorySweepOfASetIntoAFullObject)
{
    // Fail the 1st, 2nd, ... allocation of a set that must grow the table,
    // until the set succeeds: each failure leaves the object as it was.
    counting_hooks::scope hooks;
    json_value *o = json_object_create();
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(json_object_set_new(o, ("k" + std::to_string(i)).c_str(), json_integer_create(i)),
                  0);
    auto before = members(o);
    for (size_t n = 1;; n++) {
        json_value *v = json_integer_create(8);
        // Two references: one goes to the setter, the other stays here so that v can be inspected
        // whichever way the call ends.
        json_retain(v);
        counting_hooks::fail_nth_from_now(n);
        int r = json_object_setn_new(o, "k8", 2, v);
        counting_hooks::fail_none();
        if (r == 0) {
            // The object's reference and the test's own. After a failure the count is 1 instead,
            // because the setter released what it was handed.
            EXPECT_EQ(v->refcount, 2u);
            EXPECT_EQ(json_object_size(o), 9u);
            json_release(v);
            // Runs 1 and 2 each hit a real allocation and failed; run 3 found no third one to
            // fail, so the set makes two.
            EXPECT_EQ(n, 3u);  // growth and entry: two allocations
            break;
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(v->refcount, 1u) << "failing allocation " << n;
        EXPECT_EQ(json_object_size(o), 8u);
        EXPECT_EQ(members(o), before);
        EXPECT_EQ(json_object_get(o, "k8"), nullptr);
        json_release(v);
    }
    json_release(o);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(Object, ReleasingATreeFreesEverything)
{
    // Nested containers, a value reached by two paths, static values and enough members to need
    // buckets are all freed through one release of the root.
    counting_hooks::scope hooks;
    json_value *root = json_object_create();
    json_value *inner = json_object_create();
    json_value *array = json_array_create();
    ASSERT_EQ(json_array_append_new(array, str("x")), 0);
    ASSERT_EQ(json_array_append_new(array, json_true_value()), 0);
    ASSERT_EQ(json_object_set_new(inner, "array", array), 0);
    ASSERT_EQ(json_object_set_new(inner, "null", json_null_value()), 0);
    ASSERT_EQ(json_object_set_new(root, "inner", inner), 0);
    ASSERT_EQ(json_object_setn_nocheck(root, "again", 5, inner), 0);  // shared below root twice
    // One reference from "inner", handed over, and one that setn_nocheck took for "again". The
    // subtree must survive the first release and be freed by the second.
    EXPECT_EQ(inner->refcount, 2u);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(
            json_object_set_new(root, ("n" + std::to_string(i)).c_str(), json_real_create(i / 4.0)),
            0);
    json_release(root);
    EXPECT_EQ(counting_hooks::state.live, 0);
    // The shared constants were stored and released like other values, yet their count must still
    // be the static marker rather than a number that moved.
    EXPECT_EQ(json_true_value()->refcount, JSON_REFCOUNT_STATIC);
    EXPECT_EQ(json_null_value()->refcount, JSON_REFCOUNT_STATIC);
}

// ---- replacement, release order and loops ------------------------------------

TEST(ObjectSetters, ReplacingInAFullTableNeedsNoMemory)
{
    counting_hooks::scope hooks;
    json_value *o = json_object_create();
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(json_object_set_new(o, ("k" + std::to_string(i)).c_str(), str("v")), 0);
    auto before = members(o);
    json_value *v = str("replacement");
    // Taken once the replacement value exists, so a later difference could come only from the
    // setter calls in the loop.
    const size_t attempts = counting_hooks::state.attempts;
    counting_hooks::fail_nth_from_now(1, true);
    for (setter s : {SET_NEW, SET_NEW_NOCHECK, SETN_NEW, SETN_NEW_NOCHECK, SETN_NOCHECK}) {
        SCOPED_TRACE(setter_names[s]);
        // The `_new` setters consume a reference, so they get a retained one; setn_nocheck takes
        // its own and is passed v as it is.
        EXPECT_EQ(call(s, o, "k7", s == SETN_NOCHECK ? v : json_retain(v)), 0);
        EXPECT_EQ(json_object_get(o, "k7"), v);
        // The count holds at 2 from the first setter to the last. From the second on, v replaces
        // itself: it rises to 3 with the incoming reference and returns to 2 when the old one is
        // released.
        EXPECT_EQ(v->refcount, 2u);
    }
    counting_hooks::fail_none();
    EXPECT_EQ(counting_hooks::state.attempts, attempts);
    // Full: eight members are the small limit, and there are no buckets.
    EXPECT_EQ(reinterpret_cast<json_object_record *>(o)->table.buckets, nullptr);
    EXPECT_EQ(reinterpret_cast<json_object_record *>(o)->table.order, 0u);
    before.back().second = "replacement";
    EXPECT_EQ(members(o), before);
    json_release(v);
    json_release(o);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// O holds X under "a" and X holds O, and the caller keeps only borrowed
// pointers: the object's only reference is the one inside the loop.  Deleting
// or replacing "a" frees X, which frees O while the table call is still under
// way; the table must be consistent before it releases anything.
TEST(Object, BreakingALoopThroughTheReplacedOrDeletedMember)
{
    // The ways to drop the member "a". Each one reaches the release of x, and through it of o, by
    // a different route in the object code.
    enum breaker { DEL, SET, SET_WITH_OTHERS, CLEAR };
    for (breaker b : {DEL, SET, SET_WITH_OTHERS, CLEAR}) {
        SCOPED_TRACE(b);
        counting_hooks::scope hooks;
        json_value *o = json_object_create();
        json_value *x = json_object_create();
        ASSERT_EQ(json_object_set_new(o, "before", str("b")), 0);
        ASSERT_EQ(json_object_set_new(o, "a", x), 0);  // o takes our reference to x
        ASSERT_EQ(json_object_set_new(o, "after", json_array_create()), 0);
        ASSERT_EQ(json_object_set_new(x, "back", o), 0);  // x takes our reference to o
        ASSERT_EQ(json_object_set_new(x, "leaf", str("l")), 0);
        // "before", "a" and "after" plus these five make eight members, the small limit.
        if (b == SET_WITH_OTHERS) {
            // Enough members that the replacement happens in a full table.
            for (int i = 0; i < 5; i++)
                ASSERT_EQ(json_object_set_new(o, ("m" + std::to_string(i)).c_str(), str("m")), 0);
        }
        // The one reference to o is held by x under "back", and the one to x is held by o under
        // "a". The test holds none, so it has nothing to release afterwards.
        EXPECT_EQ(o->refcount, 1u);
        EXPECT_EQ(x->refcount, 1u);
        switch (b) {
        // The call must still return 0 although o is freed before it returns, so nothing after the
        // release may read the object.
        case DEL: EXPECT_EQ(json_object_del(o, "a"), 0); break;
        case SET:
        case SET_WITH_OTHERS:
            // The new value goes down with o, as o is freed by the release.
            EXPECT_EQ(json_object_set_new(o, "a", str("new")), 0);
            break;
        case CLEAR: EXPECT_EQ(json_object_clear(o), 0); break;
        }
        // Both pointers dangle by now, so neither object may be looked at and the block count is
        // the one thing left to check. It also covers "before", "after" and "leaf", which go down
        // with their owners.
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

TEST(Object, BreakingAMixedLoopWithAnArrayInIt)
{
    counting_hooks::scope hooks;
    json_value *o = json_object_create();
    json_value *a = json_array_create();
    ASSERT_EQ(json_object_set_new(o, "list", a), 0);
    ASSERT_EQ(json_array_append_new(a, str("x")), 0);
    // The array takes over the test's reference to o, which closes the loop o, list, o. Deleting
    // "list" frees the array, which releases o while the deletion is still running.
    ASSERT_EQ(json_array_append_new(a, o), 0);
    ASSERT_EQ(json_object_deln(o, "list", 4), 0);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// ---- clear, update and iteration ---------------------------------------------

TEST(Object, ClearReleasesEveryValueAndKeepsTheObjectUsable)
{
    counting_hooks::scope hooks;
    json_value *o = json_object_create();
    json_value *kept = str("kept");
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(json_object_set_new(o, ("k" + std::to_string(i)).c_str(), str("v")), 0);
    ASSERT_EQ(json_object_setn_nocheck(o, "kept", 4, kept), 0);
    // What a cleared object keeps: its record, and the bucket array it grew for the 21 members.
    // The entries and the values that it alone held are gone.
    const long long record_and_buckets = 2;
    ASSERT_EQ(json_object_clear(o), 0);
    EXPECT_EQ(json_object_size(o), 0u);
    EXPECT_EQ(json_object_first_entry(o), nullptr);
    EXPECT_EQ(json_object_get(o, "k3"), nullptr);
    // The object had taken a second reference to this string; clearing gives up that one, and the
    // test's own remains.
    EXPECT_EQ(kept->refcount, 1u);
    EXPECT_EQ(counting_hooks::state.live, record_and_buckets + 1);  // and kept's one block
    ASSERT_EQ(json_object_clear(o), 0);
    // More members than before the clear, so the kept buckets are filled again and then outgrown.
    // The new order starts at "n0", with no trace of the old members.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(json_object_set_new(o, ("n" + std::to_string(i)).c_str(), str("w")), 0);
    EXPECT_EQ(json_object_size(o), 40u);
    EXPECT_EQ(members(o).front().first, "n0");
    EXPECT_EQ(json_object_clear(nullptr), -1);
    EXPECT_EQ(json_object_clear(kept), -1);
    EXPECT_STREQ(json_string_text(kept), "kept");
    json_release(kept);
    json_release(o);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

using member_list = std::vector<std::pair<std::string, std::string>>;

// Builds an object with the pairs in list order and returns a reference that the caller owns. Keys
// keep embedded NULs because their size is passed on, while values go through c_str and end at
// their first NUL. A repeated key would replace the earlier value rather than add a member.
json_value *object_of(const member_list &list)
{
    json_value *o = json_object_create();
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns without a value and
    // so does not compile in a function that returns one.
    for (const auto &[key, value] : list)
        EXPECT_EQ(json_object_setn_new_nocheck(o, key.data(), key.size(), str(value.c_str())), 0);
    return o;
}

TEST(ObjectUpdate, OrderReplacementAndSharing)
{
    counting_hooks::scope hooks;
    json_value *o = object_of({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    json_value *other =
        object_of({{"d", "4"}, {"b", "20"}, {std::string("\0x", 2), "5"}, {"a", "10"}});
    // Keeps the string "2" alive past its replacement, so that the count of 1 checked below shows
    // the object gave up its reference.
    json_value *replaced = json_retain(json_object_get(o, "b"));
    // Members of both objects keep their place in o and take the other's value, so "a" stays first
    // although it comes last in other. New keys are appended in other's order, "d" and then "\0x".
    ASSERT_EQ(json_object_update(o, other), 0);
    EXPECT_EQ(members(o),
              (member_list{
                  {"a", "10"}, {"b", "20"}, {"c", "3"}, {"d", "4"}, {std::string("\0x", 2), "5"}}));
    EXPECT_EQ(replaced->refcount, 1u);
    // The values are shared, not copied.
    EXPECT_EQ(json_object_get(o, "d"), json_object_get(other, "d"));
    EXPECT_EQ(json_object_get(other, "d")->refcount, 2u);
    EXPECT_EQ(members(other).size(), 4u);
    // Again: everything is a replacement by the same values now.
    ASSERT_EQ(json_object_update(o, other), 0);
    EXPECT_EQ(json_object_size(o), 5u);
    // Still 2, one for each object: replacing a value by itself adds a reference and drops one.
    EXPECT_EQ(json_object_get(other, "d")->refcount, 2u);
    // Into an empty object, and from one.
    json_value *empty = json_object_create();
    ASSERT_EQ(json_object_update(o, empty), 0);
    EXPECT_EQ(json_object_size(o), 5u);
    ASSERT_EQ(json_object_update(empty, o), 0);
    EXPECT_EQ(members(empty), members(o));
    // An object may be updated from itself: it succeeds and leaves the members as they are.
    ASSERT_EQ(json_object_update(o, o), 0);
    EXPECT_EQ(json_object_size(o), 5u);
    json_release(replaced);
    for (json_value *v : {o, other, empty})
        json_release(v);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(ObjectUpdate, GrowsOnceAndKeepsEveryKeyFindable)
{
    // Many new members at once need several doublings; they come in one.
    counting_hooks::scope hooks;
    json_value *o = object_of({{"x", "x"}});
    member_list list;
    for (int i = 0; i < 300; i++)
        list.emplace_back("k" + std::to_string(i), std::to_string(i));
    json_value *other = object_of(list);
    const size_t attempts = counting_hooks::state.attempts;
    ASSERT_EQ(json_object_update(o, other), 0);
    // Adding the members one set at a time would allocate a bucket array at each doubling. A
    // single one shows that the final size was worked out before the first insertion.
    EXPECT_EQ(counting_hooks::state.attempts - attempts, 301u);  // 300 entries, 1 bucket array
    // Refers to the table inside the object's record, so it shows the current state, and it may be
    // used only while o is alive.
    const hash_table &t = reinterpret_cast<json_object_record *>(o)->table;
    // The order is a power of two: 2^8 = 256 is below the 301 members, so 2^9 = 512 is the first
    // size that covers them.
    EXPECT_EQ(t.order, 9u);  // 301 members: 512 buckets, as one set at a time would leave
    for (const auto &[key, value] : list)
        EXPECT_STREQ(json_string_text(json_object_get(o, key.c_str())), value.c_str()) << key;
    member_list expected = {{"x", "x"}};
    expected.insert(expected.end(), list.begin(), list.end());
    EXPECT_EQ(members(o), expected);
    // Eight members stay within the small limit, without buckets; the ninth
    // brings sixteen, as one set at a time would.
    json_value *empty = json_object_create();
    member_list eight;
    for (int i = 0; i < 8; i++)
        eight.emplace_back("e" + std::to_string(i), "e");
    json_value *eight_members = object_of(eight);
    ASSERT_EQ(json_object_update(empty, eight_members), 0);
    EXPECT_EQ(reinterpret_cast<json_object_record *>(empty)->table.buckets, nullptr);
    EXPECT_EQ(reinterpret_cast<json_object_record *>(empty)->table.order, 0u);
    ASSERT_EQ(json_object_set_new(empty, "ninth", str("9")), 0);
    // Order 4 is 2^4 = 16 buckets. The lookup of "e3" below shows that the eight earlier members
    // were entered into the new buckets too.
    EXPECT_EQ(reinterpret_cast<json_object_record *>(empty)->table.order, 4u);
    EXPECT_EQ(members(empty).back().first, "ninth");
    EXPECT_STREQ(json_string_text(json_object_get(empty, "e3")), "e");
    for (json_value *v : {o, other, empty, eight_members})
        json_release(v);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(ObjectUpdate, RefusalsChangeNothing)
{
    counting_hooks::scope hooks;
    json_value *o = object_of({{"a", "1"}});
    json_value *s = str("s");
    json_value *holder = object_of({{"b", "2"}});
    // "self" comes after "b" in holder, so an update that applied members as it went would have
    // replaced or added "b" before finding the one it must refuse.
    ASSERT_EQ(json_object_setn_nocheck(holder, "self", 4, o), 0);  // would store o in itself
    const auto before = members(o);
    EXPECT_EQ(json_object_update(o, holder), -1);
    EXPECT_EQ(json_object_update(o, nullptr), -1);
    EXPECT_EQ(json_object_update(nullptr, o), -1);
    EXPECT_EQ(json_object_update(o, s), -1);
    EXPECT_EQ(json_object_update(s, o), -1);
    EXPECT_EQ(members(o), before);
    // The test's reference and holder's; the refused updates added none.
    EXPECT_EQ(o->refcount, 2u);
    // A count of 2 would mean that the refused update had already taken a reference to a value it
    // was going to store.
    EXPECT_EQ(json_object_get(holder, "b")->refcount, 1u);
    // Releasing o first is fine: holder still has a reference to it under "self", and freeing
    // holder gives that one up.
    for (json_value *v : {o, s, holder})
        json_release(v);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// Fail the 1st, 2nd, ... allocation of an update that adds members and must
// grow (seven members and three new ones: past the small limit, to the first
// buckets), until it succeeds: each failure leaves the object exactly as it
// was.
TEST(ObjectUpdate, NoMemoryIsNeverHalfApplied)
{
    // The sweep runs in both failure modes of the hook, so that the undo after a failure is tried
    // under each.
    for (bool persistent : {false, true}) {
        counting_hooks::scope hooks;
        json_value *o = object_of(
            {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}, {"g", "7"}});
        // "b" and "e" replace, "n1", "n2" and "n3" are new, and the two kinds are interleaved so
        // that a failure could fall between a replacement and an insertion.
        json_value *other =
            object_of({{"b", "20"}, {"n1", "x"}, {"e", "50"}, {"n2", "y"}, {"n3", "z"}});
        const auto before = members(o);
        // The table lives in the record of o, which the updates do not replace, so this reference
        // is good for the whole sweep.
        const hash_table &t = reinterpret_cast<json_object_record *>(o)->table;
        size_t n = 1;
        for (;; n++) {
            // Measured anew for each attempt: entries prepared before the failing allocation must
            // be freed again, so the count after the call has to equal this one.
            const long long live = counting_hooks::state.live;
            counting_hooks::fail_nth_from_now(n, persistent);
            const int r = json_object_update(o, other);
            counting_hooks::fail_none();
            if (r == 0)
                break;
            ASSERT_EQ(r, -1);
            ASSERT_EQ(members(o), before) << "failing allocation " << n;
            ASSERT_EQ(t.buckets, nullptr) << "failing allocation " << n;
            ASSERT_EQ(t.order, 0u) << "failing allocation " << n;
            ASSERT_EQ(counting_hooks::state.live, live) << "failing allocation " << n;
            // other still holds the one reference to its value, so the failed update neither
            // stored it nor left a reference behind. The replacement of "b" needs no memory, yet
            // it must wait until the allocations have succeeded.
            ASSERT_EQ(json_object_get(other, "b")->refcount, 1u);
        }
        // Attempts 1 to 4 each failed a different allocation and the fifth met none, so the update
        // makes four.
        EXPECT_EQ(n, 5u);  // three entries and the buckets
        EXPECT_EQ(members(o), (member_list{{"a", "1"},
                                           {"b", "20"},
                                           {"c", "3"},
                                           {"d", "4"},
                                           {"e", "50"},
                                           {"f", "6"},
                                           {"g", "7"},
                                           {"n1", "x"},
                                           {"n2", "y"},
                                           {"n3", "z"}}));
        // Seven members and three new ones are ten, which is past the small limit of eight and
        // fits the first size of 16 buckets.
        EXPECT_EQ(t.order, 4u);
        json_release(o);
        json_release(other);
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

// An update whose replacement drops the last outside hold on either object.
TEST(ObjectUpdate, ReplacedValuesThatHeldTheObjects)
{
    counting_hooks::scope hooks;
    // o.k is other, and other only lives through it; other.k replaces it.
    json_value *o = json_object_create();
    json_value *other = object_of({{"k", "from other"}, {"n", "new"}});
    // Hands over the test's only reference to other, so from here on other exists only as the
    // value of o's "k".
    ASSERT_EQ(json_object_set_new(o, "k", other), 0);
    // Replacing "k" gives up the last reference to other, which is the source being read. The
    // update still has to deliver "n" and the new "k", so the source must not be freed until the
    // update has finished with it.
    ASSERT_EQ(json_object_update(o, other), 0);
    EXPECT_EQ(members(o), (member_list{{"k", "from other"}, {"n", "new"}}));
    // other is not released here: it went when its member was replaced, and the strings it shared
    // now belong to o alone.
    json_release(o);
    EXPECT_EQ(counting_hooks::state.live, 0);

    // o lives only through a loop o.k -> x -> o; the update replaces o.k.
    o = json_object_create();
    json_value *x = json_object_create();
    ASSERT_EQ(json_object_set_new(o, "k", x), 0);
    ASSERT_EQ(json_object_set_new(x, "back", o), 0);
    json_value *patch = object_of({{"k", "plain"}});
    // Replacing "k" releases x, which releases o, the target of the running update. Afterwards o
    // and x are both gone, and patch is all that the test has left to release.
    ASSERT_EQ(json_object_update(o, patch), 0);
    json_release(patch);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(Object, ForeachAndForeachSafe)
{
    counting_hooks::scope hooks;
    json_value *o = object_of({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
    json_object_entry *e;
    json_object_entry *next;
    member_list seen;
    json_object_foreach(o, e)
    {
        seen.emplace_back(std::string(json_object_entry_key(e), json_object_entry_key_len(e)),
                          json_string_text(json_object_entry_value(e)));
    }
    EXPECT_EQ(seen, members(o));
    // The loop leaves its variable null when it runs to the end, which tells a finished walk from
    // one left by a break.
    EXPECT_EQ(e, nullptr);

    // Deleting the current member (by its own stored key) and replacing
    // another's value as the walk goes.
    seen.clear();
    // This form takes the next entry as a third argument, so the body may delete the current one.
    // In the plain loop the step would have to read an entry that had just been freed.
    json_object_foreach_safe(o, e, next)
    {
        // A copy, because the stored key goes away with its entry, and the tests on it below
        // should not depend on that memory.
        const std::string key(json_object_entry_key(e), json_object_entry_key_len(e));
        seen.emplace_back(key, json_string_text(json_object_entry_value(e)));
        if (key == "b" || key == "c" || key == "e")
            EXPECT_EQ(json_object_deln(o, json_object_entry_key(e), json_object_entry_key_len(e)),
                      0);
        else
            EXPECT_EQ(json_object_set_new(o, key.c_str(), str("x")), 0);
    }
    // The old values appear because the text is recorded before the body changes the member. All
    // five are seen once, so deleting neighbours, as "b" and "c" are, neither skips nor repeats a
    // member.
    EXPECT_EQ(seen, (member_list{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}));
    EXPECT_EQ(members(o), (member_list{{"a", "x"}, {"d", "x"}}));
    // Deleting everything, one at a time.
    int visits = 0;
    json_object_foreach_safe(o, e, next)
    {
        visits++;
        EXPECT_EQ(json_object_deln(o, json_object_entry_key(e), json_object_entry_key_len(e)), 0);
    }
    // The two members left by the walk above, "a" and "d".
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(json_object_size(o), 0u);
    // Neither an empty object nor, below, a null one runs the body, so the count stays at 2.
    json_object_foreach(o, e) visits++;
    json_object_foreach_safe(nullptr, e, next) visits++;
    EXPECT_EQ(visits, 2);
    json_release(o);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// An update from an object that lies inside the target gives what a copy of
// it gives, also when a replaced value is all that held the other object.
TEST(ObjectUpdate, FromAnObjectInsideTheTarget)
{
    struct row {
        const char *target;
        const char *other_at;
    };
    const row rows[] = {
        {R"({"o":{"o":1,"k":2},"k":0})", "/o"},
        {R"({"a":{"b":{"a":1,"c":2}}})", "/a/b"},
        {R"({"x":{"y":{"x":null,"y":0,"z":[1]}}})", "/x/y"},
        {R"({"x":{"x":{"x":{}}}})", "/x/x"},
    };
    counting_hooks::scope hooks;
    // In blocks of their own, a replaced value is freed at once.
    for (const int storage : {shared_blocks, own_blocks})
        for (const row &r : rows) {
            block_path route(storage);
            SCOPED_TRACE(testing::Message() << r.target << ", " << block_routing_name(storage));
            json_value *target = json_parse(r.target, strlen(r.target), 0, nullptr);
            json_value *other = json_pointer_get(target, r.other_at, strlen(r.other_at));
            json_value *copy = json_deep_copy(other);
            json_value *expected = json_deep_copy(target);
            ASSERT_EQ(json_object_update(expected, copy), 0);
            EXPECT_EQ(json_object_update(target, other), 0);
            EXPECT_EQ(encoded(target), encoded(expected));
            for (json_value *v : {target, copy, expected})
                json_release(v);
        }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

}  // namespace
