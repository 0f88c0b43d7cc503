// A property across the library, not of one source file.
// Out-of-memory sweeps: every scenario runs again and again with its 1st, 2nd,
// 3rd, ... allocation failing (once, or that one and every later one) until a
// run sees no failure.  Each failing call must give its documented result,
// leave references as the ownership rules say and containers as they were,
// and once everything is released no block may be left.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "digit_oracle.h"
#include "json_checker.h"
#include "double_bits.h"
#include "number/number_format.h"
#include "orderly.h"
#include "shared_containers.h"
#include "table_path.h"

using namespace orderly::internal;

namespace {

using counting_hooks::state;

// ---- the harness ------------------------------------------------------------

// One run of a scenario.  The scenario sets up what it needs, calls arm()
// right before the calls under test and disarm() after them.
struct run {
    size_t n;
    bool persistent;  // the n-th allocation and every later one fail

    void arm() const { counting_hooks::fail_nth_from_now(n, persistent); }
    static void disarm() { counting_hooks::fail_none(); }
};

// Injected failures so far in this run.
size_t injected() { return state.failures; }

// Runs scenario with N = 1, 2, ... until a run completes without an injected
// failure; reports the number of failure points under `name`.
void sweep(const char *name, bool persistent, const std::function<void(const run &)> &scenario)
{
    const bool failed_before = ::testing::Test::HasFailure();
    size_t points = 0;
    for (size_t n = 1;; n++) {
        if (n > 50000) {
            ADD_FAILURE() << name << ": still failing with allocation " << n;
            break;
        }
        bool failed;
        number_format_release_caches();  // each run starts with an empty pool and cache
        {
            counting_hooks::scope hooks;
            scenario(run{n, persistent});
            run::disarm();
            number_format_release_caches();
            failed = state.failures > 0;
            EXPECT_EQ(state.live, 0) << name << ": blocks left with allocation " << n << " failing";
        }
        if (!failed_before && ::testing::Test::HasFailure()) {
            ADD_FAILURE() << name << ": first failing run has allocation " << n
                          << (persistent ? " and all later ones" : "") << " failing";
            break;
        }
        if (!failed)
            break;
        points++;
    }
    std::printf("[ sweep    ] %s: %zu failure points\n", name, points);
    ::testing::Test::RecordProperty(name, static_cast<int>(points));
    EXPECT_GT(points, 0u) << name << " never reached the allocation hook";
}

// Runs op until it succeeds.  With a single injected failure one retry must
// succeed; with persistent failures the first failure ends the scenario.
template <typename Op>
bool until_done(const run &r, Op op)
{
    if (op())
        return true;
    if (r.persistent)
        return false;
    const bool ok = op();
    EXPECT_TRUE(ok) << "the retry after a single failed allocation failed";
    return ok;
}

// Uses up the number formatter's private pool, so that the blocks a digit
// generation needs beyond the class-0 free list come from the hooks.
void exhaust_pool()
{
    std::vector<big_int *> held;
    for (;;) {
        const size_t before = state.attempts;
        big_int *block = big_alloc(0);
        ASSERT_NE(block, nullptr);
        held.push_back(block);
        if (state.attempts != before)
            break;
    }
    for (big_int *block : held)
        big_free(block);
}

// ---- objects ----------------------------------------------------------------

enum setter { SET_NEW, SET_NEW_NOCHECK, SETN_NEW, SETN_NEW_NOCHECK, SETN_NOCHECK };

// The setter that key i is always stored with, so that its bytes suit it: no
// NUL for the NUL-terminated forms, valid UTF-8 for the checking ones.
setter setter_of(int i) { return static_cast<setter>(i % 5); }

// Key i: unique, of one of several lengths (the empty key among them).
std::string key_of(int i)
{
    if (i == 0)
        return std::string();
    static const size_t lengths[] = {1, 3, 8, 13, 16, 31, 64, 250};
    std::string key = "k" + std::to_string(i);
    const size_t length = std::max(lengths[i % 8], key.size());
    const setter s = setter_of(i);
    while (key.size() < length) {
        const size_t at = key.size();
        if (s == SETN_NEW && at % 7 == 0)
            key += '\0';
        else if ((s == SETN_NEW_NOCHECK || s == SETN_NOCHECK) && at % 5 == 0)
            key += (at % 2) ? '\xFF' : '\0';
        else if (s == SET_NEW && at % 9 == 0 && length - at >= 2)
            key += "\xC3\xA9";
        else
            key += static_cast<char>('a' + at % 26);
    }
    return key;
}

int call(setter s, json_value *object, const std::string &key, json_value *value)
{
    switch (s) {
    case SET_NEW: return json_object_set_new(object, key.c_str(), value);
    case SET_NEW_NOCHECK: return json_object_set_new_nocheck(object, key.c_str(), value);
    case SETN_NEW: return json_object_setn_new(object, key.data(), key.size(), value);
    case SETN_NEW_NOCHECK:
        return json_object_setn_new_nocheck(object, key.data(), key.size(), value);
    case SETN_NOCHECK: return json_object_setn_nocheck(object, key.data(), key.size(), value);
    }
    return 99;
}

// The members as they must be: keys and integer values in insertion order.
using member_model = std::vector<std::pair<std::string, int64_t>>;

::testing::AssertionResult matches(const json_value *o, const member_model &model)
{
    if (json_object_size(o) != model.size())
        return ::testing::AssertionFailure()
               << "size " << json_object_size(o) << ", expected " << model.size();
    size_t i = 0;
    for (json_object_entry *e = json_object_first_entry(o); e;
         e = json_object_next_entry(o, e), i++) {
        if (i >= model.size())
            return ::testing::AssertionFailure() << "more members than expected";
        const std::string key(json_object_entry_key(e), json_object_entry_key_len(e));
        if (key != model[i].first)
            return ::testing::AssertionFailure() << "member " << i << " has another key";
        const json_value *v = json_object_entry_value(e);
        if (json_integer_get(v) != model[i].second)
            return ::testing::AssertionFailure()
                   << "member " << i << " holds " << json_integer_get(v) << ", expected "
                   << model[i].second;
        if (json_object_getn(o, key.data(), key.size()) != v)
            return ::testing::AssertionFailure() << "member " << i << " is not found by its key";
    }
    if (i != model.size())
        return ::testing::AssertionFailure() << "fewer members than expected";
    return ::testing::AssertionSuccess();
}

member_model::iterator find(member_model &model, const std::string &key)
{
    for (auto it = model.begin(); it != model.end(); ++it)
        if (it->first == key)
            return it;
    return model.end();
}

// Stores a new integer under key i, as a new member or a replacement.
bool set_member(json_value *o, member_model &model, int i, int64_t number)
{
    const std::string key = key_of(i);
    const setter s = setter_of(i);
    const size_t before = injected();
    json_value *v = json_integer_create(number);
    if (!v) {
        EXPECT_GT(injected(), before) << "integer creation failed by itself";
        return false;
    }
    const auto it = find(model, key);
    json_value *old = nullptr;
    if (it != model.end()) {
        old = json_retain(json_object_getn(o, key.data(), key.size()));
        EXPECT_NE(old, nullptr);
    }
    // A `_new` setter takes over one reference: hold a second one to watch it.
    if (s != SETN_NOCHECK)
        json_retain(v);
    const size_t mid = injected();
    const int rc = call(s, o, key, v);
    const bool failed_alloc = injected() > mid;
    if (rc == 0) {
        EXPECT_FALSE(failed_alloc) << "key " << i << ": a failed allocation went unnoticed";
        EXPECT_EQ(v->refcount, 2u) << "key " << i << ": the object's reference and ours";
        if (old) {
            EXPECT_EQ(old->refcount, 1u) << "key " << i << ": the replaced value was kept";
            it->second = number;
        } else {
            model.emplace_back(key, number);
        }
    } else {
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(failed_alloc) << "key " << i << ": failed without a failed allocation";
        EXPECT_EQ(v->refcount, 1u) << "key " << i << " setter " << s
                                   << ": the reference is not as the ownership rules say";
        if (old) {
            EXPECT_EQ(old->refcount, 2u) << "key " << i << ": the old value was let go";
        }
    }
    EXPECT_TRUE(matches(o, model)) << "after setting key " << i << " (rc " << rc << ")";
    json_release(old);
    json_release(v);
    return rc == 0;
}

void delete_member(json_value *o, member_model &model, int i)
{
    const std::string key = key_of(i);
    const auto it = find(model, key);
    ASSERT_NE(it, model.end());
    json_value *old = json_retain(json_object_getn(o, key.data(), key.size()));
    ASSERT_NE(old, nullptr);
    const bool terminated = setter_of(i) == SET_NEW || setter_of(i) == SET_NEW_NOCHECK;
    EXPECT_EQ(terminated ? json_object_del(o, key.c_str())
                         : json_object_deln(o, key.data(), key.size()),
              0);
    EXPECT_EQ(old->refcount, 1u) << "the deleted value was kept";
    json_release(old);
    model.erase(it);
    EXPECT_EQ(json_object_deln(o, key.data(), key.size()), -1);
    EXPECT_TRUE(matches(o, model)) << "after deleting key " << i;
}

void object_scenario(const run &r)
{
    r.arm();
    json_value *o = nullptr;
    member_model model;
    auto create = [&] {
        const size_t before = injected();
        o = json_object_create();
        if (!o) {
            EXPECT_GT(injected(), before) << "object creation failed by itself";
        }
        return o != nullptr;
    };
    if (!until_done(r, create))
        return;
    auto set = [&](int i, int64_t number) {
        return until_done(r, [&] { return set_member(o, model, i, number); });
    };
    auto body = [&] {
        // 32 members: the table gets its buckets at the 9th (on the bucket
        // path: grows at the 1st, 3rd, 5th and 9th) and grows at the 17th.
        for (int i = 0; i < 32; i++)
            if (!set(i, i))
                return;
        // A replacement when the count equals the bucket count allocates nothing.
        if (!set(5, 500))
            return;
        for (int i = 32; i < 48; i++)
            if (!set(i, i))
                return;
        for (int i = 0; i < 48; i += 3)
            if (!set(i, 1000 + i))
                return;
        for (int i = 0; i < 48; i += 5)
            delete_member(o, model, i);
        // Deleted keys come back at the end; then the table grows past 64.
        for (int i = 0; i < 48; i += 5)
            if (!set(i, 2000 + i))
                return;
        for (int i = 48; i < 72; i++)
            if (!set(i, i))
                return;
        if (!r.persistent || injected() == 0) {
            EXPECT_EQ(model.size(), 72u);
        }
    };
    body();
    run::disarm();
    EXPECT_TRUE(matches(o, model));
    json_release(o);
}

TEST(OomSweep, ObjectsThroughGrowthsReplacementsAndDeletions)
{
    sweep("objects_once", false, object_scenario);
    sweep("objects_persistent", true, object_scenario);
    table_path route(bucket_path);
    sweep("objects_bucket_path_once", false, object_scenario);
    sweep("objects_bucket_path_persistent", true, object_scenario);
}

// A set into an object that cannot take the entry must not touch it, whatever
// the setter: here the growth and the entry allocations fail in turn for each
// of the five setters on a full 8-member object (at the small limit, so the
// growth is the first buckets; on the bucket path a doubling of eight).
TEST(OomSweep, EverySetterIntoAFullObject)
{
    for (const int path : {normal_path, bucket_path}) {
        table_path route(path);
        for (int s = SET_NEW; s <= SETN_NOCHECK; s++) {
            // Key 5 * j + s uses setter s: build 8 members with other setters.
            const std::string name = std::string("full_object_setter_") + std::to_string(s) +
                                     (path == bucket_path ? "_bucket_path" : "");
            sweep(name.c_str(), false, [s](const run &r) {
                json_value *o = json_object_create();
                ASSERT_NE(o, nullptr);
                member_model model;
                for (int i = 1; i <= 8; i++)
                    ASSERT_TRUE(set_member(o, model, 5 * i + (s + 1) % 5, i));
                r.arm();
                const bool done = set_member(o, model, 50 + s, 99);
                run::disarm();
                EXPECT_EQ(model.size(), done ? 9u : 8u);
                EXPECT_TRUE(matches(o, model));
                json_release(o);
            });
        }
    }
}

// ---- strings ----------------------------------------------------------------

void string_scenario(const run &r)
{
    const std::string texts[] = {
        "",
        "x",
        "a string of a few dozen bytes, \xC3\xA9 among them",
        std::string("nul\0inside", 10),
        std::string(1000, 'z') + "\xF0\x9F\x98\x80",
    };
    r.arm();
    for (const std::string &text : texts) {
        for (int counted = 0; counted < 2; counted++) {
            if (!counted && text.find('\0') != std::string::npos)
                continue;
            auto make = [&] {
                const size_t before = injected();
                json_value *s = counted ? json_stringn_create(text.data(), text.size())
                                        : json_string_create(text.c_str());
                if (!s) {
                    EXPECT_GT(injected(), before) << "string creation failed by itself";
                    return false;
                }
                EXPECT_EQ(injected(), before) << "a failed allocation went unnoticed";
                EXPECT_EQ(s->refcount, 1u);
                EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)), text);
                EXPECT_EQ(json_string_text(s)[text.size()], '\0');
                json_release(s);
                return true;
            };
            if (!until_done(r, make))
                return;
        }
    }
}

TEST(OomSweep, Strings)
{
    sweep("strings_once", false, string_scenario);
    sweep("strings_persistent", true, string_scenario);
}

// ---- arrays -----------------------------------------------------------------

json_value *element(int i)
{
    switch (i % 5) {
    case 0: return json_integer_create(i);
    case 1: return json_string_create("element");
    case 2: return json_array_create();
    case 3: return json_real_create(i + 0.5);
    default: return i % 2 ? json_true_value() : json_null_value();
    }
}

void array_scenario(const run &r)
{
    r.arm();
    json_value *a = nullptr;
    auto create = [&] {
        const size_t before = injected();
        a = json_array_create();
        if (!a) {
            EXPECT_GT(injected(), before) << "array creation failed by itself";
        }
        return a != nullptr;
    };
    if (!until_done(r, create))
        return;
    std::vector<json_value *> mirror;  // borrowed: what the slots must hold
    auto append = [&](int i) {
        const size_t before = injected();
        json_value *v = element(i);
        if (!v) {
            EXPECT_GT(injected(), before) << "element creation failed by itself";
            return false;
        }
        json_retain(v);  // watch the reference the append takes over
        const size_t mid = injected();
        const int rc = json_array_append_new(a, v);
        const bool failed_alloc = injected() > mid;
        const size_t counted = v->refcount == JSON_REFCOUNT_STATIC ? 0 : 1;
        if (rc == 0) {
            EXPECT_FALSE(failed_alloc) << "element " << i;
            if (counted) {
                EXPECT_EQ(v->refcount, 2u) << "element " << i;
            }
            mirror.push_back(v);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(failed_alloc) << "element " << i << ": failed without a failed allocation";
            if (counted) {
                EXPECT_EQ(v->refcount, 1u) << "element " << i << ": the reference was not released";
            }
        }
        EXPECT_EQ(json_array_size(a), mirror.size());
        for (size_t k = 0; k < mirror.size(); k++)
            if (json_array_at(a, k) != mirror[k]) {
                ADD_FAILURE() << "slot " << k << " changed after appending element " << i;
                break;
            }
        json_release(v);
        return rc == 0;
    };
    // Growths at 8, 16, 32, 64 and 128 elements.
    for (int i = 0; i < 130; i++)
        if (!until_done(r, [&] { return append(i); }))
            break;
    run::disarm();
    EXPECT_EQ(json_array_size(a), mirror.size());
    json_release(a);
}

TEST(OomSweep, ArraysThroughGrowths)
{
    sweep("arrays_once", false, array_scenario);
    sweep("arrays_persistent", true, array_scenario);
}

// ---- editing ----------------------------------------------------------------

// The editors that allocate (insert and extend at a full items block, an
// update that adds members past the small limit, or on the bucket path past
// the bucket count, a string's new text, a pointer with a long escaped key):
// each either succeeds whole or fails with -1 (null) after an injected
// failure, leaving everything as it was.
void editing_scenario(const run &r)
{
    json_value *a = json_array_create();
    json_value *b = json_array_create();
    json_value *o = json_object_create();
    json_value *patch = json_object_create();
    json_value *s = json_string_create("old text");
    ASSERT_TRUE(a && b && o && patch && s);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(json_array_append_new(a, json_integer_create(i)), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(json_array_append_new(b, json_integer_create(100 + i)), 0);
    member_model model;
    for (int i = 0; i < 7; i++)
        ASSERT_TRUE(set_member(o, model, 5 * i + 1, i));  // setter 1: NUL-free keys
    // Two replacements, then three new keys.
    member_model changes = {{model[2].first, 20}, {model[5].first, 50}};
    for (int i = 0; i < 3; i++)
        changes.emplace_back("new" + std::to_string(i), 90 + i);
    for (const auto &[key, number] : changes)
        ASSERT_EQ(json_object_setn_new_nocheck(patch, key.data(), key.size(),
                                               json_integer_create(number)),
                  0);
    const std::string long_key(300, '~');
    std::string pointer = "/";
    for (size_t i = 0; i < long_key.size(); i++)
        pointer += "~0";
    ASSERT_EQ(json_object_setn_new_nocheck(o, long_key.data(), long_key.size(), json_true_value()),
              0);
    model.emplace_back(long_key, 0);  // true reads as integer 0

    std::vector<json_value *> mirror;
    for (size_t i = 0; i < json_array_size(a); i++)
        mirror.push_back(json_array_at(a, i));
    auto same_array = [&] {
        if (json_array_size(a) != mirror.size())
            return false;
        for (size_t i = 0; i < mirror.size(); i++)
            if (json_array_at(a, i) != mirror[i])
                return false;
        return true;
    };

    r.arm();
    // Each step: the call, whether it allocated and failed, and the check.
    auto step = [&](const char *what, auto call, auto succeeded) {
        return until_done(r, [&] {
            const size_t before = injected();
            const bool ok = call();
            const bool failed_alloc = injected() > before;
            EXPECT_EQ(ok, !failed_alloc) << what;
            if (ok)
                succeeded();
            return ok;
        });
    };
    json_value *v = json_integer_create(-1);
    if (!v) {
        json_release(a);
        json_release(b);
        json_release(o);
        json_release(patch);
        json_release(s);
        return;
    }
    bool inserted = false;
    bool done =
        step(
            "insert",
            [&] {
                const int rc = json_array_insert_new(a, 3, json_retain(v));
                EXPECT_TRUE(rc == 0 || same_array()) << "a failed insert changed the array";
                return rc == 0;
            },
            [&] {
                mirror.insert(mirror.begin() + 3, v);
                inserted = true;
            }) &&
        step(
            "extend",
            [&] {
                const int rc = json_array_extend(a, b);
                EXPECT_TRUE(rc == 0 || same_array()) << "a failed extend changed the array";
                return rc == 0;
            },
            [&] {
                for (size_t i = 0; i < json_array_size(b); i++)
                    mirror.push_back(json_array_at(b, i));
            }) &&
        step(
            "update",
            [&] {
                const int rc = json_object_update(o, patch);
                EXPECT_TRUE(rc == 0 || matches(o, model)) << "a failed update was half applied";
                return rc == 0;
            },
            [&] {
                model[2].second = 20;
                model[5].second = 50;
                for (size_t i = 2; i < changes.size(); i++)
                    model.push_back(changes[i]);
            }) &&
        step(
            "string",
            [&] {
                const int rc = json_string_setn(s, "new text, longer", 16);
                EXPECT_TRUE(rc == 0 || std::string(json_string_text(s)) == "old text");
                return rc == 0;
            },
            [] {}) &&
        step(
            "pointer",
            [&] {
                return json_pointer_get(o, pointer.data(), pointer.size()) == json_true_value();
            },
            [] {});
    run::disarm();
    EXPECT_TRUE(same_array());
    EXPECT_TRUE(matches(o, model));
    if (done) {
        EXPECT_EQ(json_array_size(a), 12u);
        EXPECT_EQ(json_object_size(o), 11u);
        EXPECT_STREQ(json_string_text(s), "new text, longer");
    }
    EXPECT_EQ(v->refcount, inserted ? 2u : 1u);
    for (json_value *x : {v, a, b, o, patch, s})
        json_release(x);
}

TEST(OomSweep, EditorsAreAllOrNothing)
{
    sweep("editing_once", false, editing_scenario);
    sweep("editing_persistent", true, editing_scenario);
    table_path route(bucket_path);
    sweep("editing_bucket_path_once", false, editing_scenario);
    sweep("editing_bucket_path_persistent", true, editing_scenario);
}

// ---- encoding ---------------------------------------------------------------

// Reals that the fast digit paths hand over to the big integers, and others.
const double reals[] = {
    1394089528363410.2, 5e-324, DBL_MAX, 1e23, 0.1, 2.2250738585072014e-308, 123.456, -0.0,
    9007199254740993.0, 1e-300, 4.35e15, 0.3};

json_value *chain(int depth, json_value *innermost)
{
    json_value *cur = innermost;
    for (int i = 0; i < depth; i++) {
        json_value *outer;
        if (i % 2) {
            outer = json_array_create();
            EXPECT_EQ(json_array_append_new(outer, cur), 0);
            EXPECT_EQ(json_array_append_new(outer, json_integer_create(i)), 0);
        } else {
            outer = json_object_create();
            EXPECT_EQ(json_object_set_new(outer, i % 4 ? "b" : "a", cur), 0);
            EXPECT_EQ(json_object_set_new(outer, "depth", json_integer_create(i)), 0);
        }
        cur = outer;
    }
    return cur;
}

// A document that exercises every allocation of the encoder: a visited table
// that outgrows the small limit (13 levels), sorted-key arrays at every object, reals on the
// big-integer path, escaped keys and strings.
json_value *document()
{
    json_value *root = json_object_create();
    json_value *numbers = json_array_create();
    for (double d : reals)
        EXPECT_EQ(json_array_append_new(numbers, json_real_create(d)), 0);
    json_value *wide = json_object_create();
    for (int i = 40; i-- > 0;) {
        const std::string key = key_of(i * 5 + 2);  // valid UTF-8, NUL bytes inside
        EXPECT_EQ(json_object_setn_new(wide, key.data(), key.size(), json_integer_create(i)), 0);
    }
    json_value *strings = json_array_create();
    for (const char *s : {"plain", "quote \" and \\ and /", "\xE2\x82\xAC tab\t", ""})
        EXPECT_EQ(json_array_append_new(strings, json_string_create(s)), 0);
    EXPECT_EQ(json_object_set_new(root, "zeta", chain(13, json_real_create(1394089528363410.2))),
              0);
    EXPECT_EQ(json_object_set_new(root, "reals", numbers), 0);
    EXPECT_EQ(json_object_set_new(root, "wide", wide), 0);
    EXPECT_EQ(json_object_set_new(root, "strings", strings), 0);
    EXPECT_EQ(json_object_set_new(root, "\xC3\xA9t\xC3\xA9", json_true_value()), 0);
    EXPECT_EQ(json_object_set_new(root, "alpha", json_null_value()), 0);
    EXPECT_EQ(json_object_setn_new(root, "k\0-1", 4, json_integer_create(INT64_MIN)), 0);
    return root;
}

// The text that an unhindered encoding gives, checked against the tree.
std::string expected_text(const json_value *doc, uint32_t flags)
{
    char *text = json_encode_to_string(doc, flags);
    EXPECT_NE(text, nullptr);
    if (!text)
        return std::string();
    std::string s(text);
    json_mem_free(text);
    json_checker::node parsed;
    std::string error;
    EXPECT_TRUE(json_checker::parse(s, parsed, &error)) << error;
    EXPECT_TRUE(json_checker::equal(parsed, json_checker::model_of(doc, flags)));
    return s;
}

enum class output { buffer, string };

void encode_sweep(const char *name, output out, uint32_t flags, bool persistent)
{
    // The tree is built before the hooks count and only read inside them.
    json_value *doc = document();
    std::vector<json_value *> extra;
    share_containers(doc, extra);  // every container goes through the visited table
    const std::string expected = expected_text(doc, flags);
    ASSERT_FALSE(expected.empty());
    sweep(name, persistent, [&](const run &r) {
        exhaust_pool();
        std::vector<char> buffer(expected.size());
        r.arm();
        const size_t before = injected();
        if (out == output::buffer) {
            const size_t length = json_encode_to_buffer(doc, buffer.data(), buffer.size(), flags);
            if (injected() > before) {
                EXPECT_EQ(length, 0u) << "a failed allocation went unnoticed";
            } else {
                EXPECT_EQ(length, expected.size());
                EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
            }
        } else {
            char *text = json_encode_to_string(doc, flags);
            if (injected() > before) {
                EXPECT_EQ(text, nullptr) << "a failed allocation went unnoticed";
            } else {
                ASSERT_NE(text, nullptr);
                EXPECT_EQ(std::string(text), expected);
            }
            json_mem_free(text);
        }
        run::disarm();
    });
    release_all(extra);
    json_release(doc);
}

TEST(OomSweep, EncodeToBufferInInsertionOrder)
{
    encode_sweep("encode_buffer_once", output::buffer, 0, false);
    encode_sweep("encode_buffer_persistent", output::buffer, 0, true);
    table_path route(bucket_path);
    encode_sweep("encode_buffer_bucket_path_once", output::buffer, 0, false);
}

TEST(OomSweep, EncodeToBufferWithSortedKeys)
{
    encode_sweep("encode_sorted_once", output::buffer, JSON_FMT_SORT_KEYS, false);
    encode_sweep("encode_sorted_indent_persistent", output::buffer,
                 JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2), true);
    encode_sweep("encode_sorted_precision_once", output::buffer,
                 JSON_FMT_SORT_KEYS | JSON_FMT_PRECISION(17) | JSON_FMT_COMPACT, false);
}

TEST(OomSweep, EncodeToString)
{
    encode_sweep("encode_string_once", output::string, JSON_FMT_COMPACT, false);
    encode_sweep("encode_string_sorted_persistent", output::string,
                 JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(4), true);
}

// ---- number formatting --------------------------------------------------------

// Mode 0 from std::to_chars, mode 2 from glibc's correctly rounded "%.*e".
digits oracle(double value, int mode, int count)
{
    return mode == 0 ? oracle_shortest(value) : oracle_fixed(value, count);
}

struct digits_row {
    double value;
    int mode;
    int count;
    int path;     // digits_force_path
    bool buffer;  // false: the digit area comes from digit_string_alloc
};

const digits_row digits_rows[] = {
    {1e23, 2, 24, 0, true},  // beyond the fast loops' digit count
    // The fast paths hand this one over (route 8: the shortest front path,
    // which would decide it, skipped).
    {1394089528363410.2, 0, 0, 8, true},
    {1394089528363410.2, 0, 0, 8, false},
    {1e23, 0, 0, 1, true},  // no fast loops
    {3e-30, 0, 0, 1, true},
    {3e-30, 2, 30, 0, true},  // more digits than the fast loops give
    {5e-324, 0, 0, 2, true},  // big integers for everything
    {DBL_MAX, 2, 17, 2, true},
    {2.2250738585072014e-308, 2, 700, 2, false},
    {1e-300, 0, 0, 2, false},
    {-123.456, 0, 0, 2, true},
};

TEST(OomSweep, DigitsOnTheBigIntegerPath)
{
    for (const digits_row &row : digits_rows) {
        const digits want = oracle(row.value, row.mode, row.count);
        SCOPED_TRACE(testing::Message()
                     << row.value << " mode " << row.mode << " count " << row.count << " path "
                     << row.path << (row.buffer ? " buffer" : " digit area"));
        for (const bool persistent : {false, true}) {
            const std::string name = "digits_row" + std::to_string(&row - digits_rows) +
                                     (persistent ? "_persistent" : "_once");
            sweep(name.c_str(), persistent, [&](const run &r) {
                force_path force(row.path);
                exhaust_pool();
                std::vector<char> buffer(800);
                int point = 0, sign = -1;
                char *end = nullptr;
                r.arm();
                const size_t before = injected();
                char *s = double_to_digits(row.value, row.mode, row.count, &point, &sign, &end,
                                           row.buffer ? buffer.data() : nullptr,
                                           row.buffer ? buffer.size() : 0);
                const bool failed_alloc = injected() > before;
                run::disarm();
                EXPECT_EQ(sign, want.sign);
                if (failed_alloc) {
                    EXPECT_EQ(s, nullptr) << "a failed allocation went unnoticed";
                } else {
                    ASSERT_NE(s, nullptr);
                    EXPECT_EQ(std::string(s), want.text);
                    EXPECT_EQ(point, want.point);
                    EXPECT_EQ(end, s + want.text.size());
                }
                if (s && !row.buffer)
                    digit_string_free(s);
            });
        }
    }
}

TEST(OomSweep, FormatRealOnTheBigIntegerPath)
{
    struct row {
        double value;
        int precision;
        int path;
    };
    const row rows[] = {
        {1394089528363410.2, 0, 8}, {1e23, 0, 8},     {1394089528363410.2, 20, 0},
        {4.35e15, 22, 1},           {123.456, 22, 2}, {-5e-324, 0, 2},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(testing::Message()
                     << c.value << " precision " << c.precision << " path " << c.path);
        char expected[25];
        int length;
        {
            force_path force(c.path);
            length = format_real(expected, sizeof expected, c.precision, c.value);
        }
        ASSERT_GT(length, 0);
        EXPECT_EQ(std::strtod(expected, nullptr), json_checker::rounded_real(c.value, c.precision));
        const std::string name = "format_real_row" + std::to_string(&c - rows);
        sweep(name.c_str(), false, [&](const run &r) {
            force_path force(c.path);
            exhaust_pool();
            char text[25];
            std::memset(text, '#', sizeof text);
            r.arm();
            const size_t before = injected();
            const int n = format_real(text, sizeof text, c.precision, c.value);
            const bool failed_alloc = injected() > before;
            run::disarm();
            if (failed_alloc) {
                EXPECT_EQ(n, -1) << "a failed allocation went unnoticed";
                EXPECT_EQ(text[0], '#') << "a failed format wrote into the buffer";
            } else {
                EXPECT_EQ(n, length);
                EXPECT_STREQ(text, expected);
            }
        });
    }
}

}  // namespace
