// Array editors: set, insert, remove, clear and extend on every failure path
// (ownership watched through reference counts and counting hooks, the array
// unchanged), a fixed-seed random sweep against std::vector with injected
// allocation failures, and the release of loops broken by an editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "block_path.h"
#include "counting_hooks.h"
#include "text_of.h"
#include "value.h"

using namespace orderly::internal;

namespace {

using counting_hooks::state;

std::vector<json_value *> elements(const json_value *a)
{
    std::vector<json_value *> out;
    for (size_t i = 0; i < json_array_size(a); i++)
        out.push_back(json_array_at(a, i));
    return out;
}

json_value *array_of_integers(std::initializer_list<int64_t> numbers)
{
    json_value *a = json_array_create();
    for (int64_t n : numbers)
        EXPECT_EQ(json_array_append_new(a, json_integer_create(n)), 0);
    return a;
}

std::vector<int64_t> integers(const json_value *a)
{
    std::vector<int64_t> out;
    size_t i;
    json_value *v;
    json_array_foreach(a, i, v) out.push_back(json_integer_get(v));
    return out;
}

TEST(ArrayEdit, MainPaths)
{
    counting_hooks::scope hooks;
    json_value *a = array_of_integers({1, 2, 3});
    json_value *watched = json_integer_create(20);
    ASSERT_EQ(json_array_set_new(a, 1, json_retain(watched)), 0);
    EXPECT_EQ(integers(a), (std::vector<int64_t>{1, 20, 3}));
    EXPECT_EQ(watched->refcount, 2u);
    ASSERT_EQ(json_array_insert_new(a, 0, json_integer_create(0)), 0);
    ASSERT_EQ(json_array_insert_new(a, 2, json_integer_create(15)), 0);
    ASSERT_EQ(json_array_insert_new(a, json_array_size(a), json_integer_create(4)), 0);
    EXPECT_EQ(integers(a), (std::vector<int64_t>{0, 1, 15, 20, 3, 4}));
    ASSERT_EQ(json_array_remove(a, 3), 0);
    EXPECT_EQ(watched->refcount, 1u);  // the array's reference went with the element
    ASSERT_EQ(json_array_remove(a, 0), 0);
    ASSERT_EQ(json_array_remove(a, json_array_size(a) - 1), 0);
    EXPECT_EQ(integers(a), (std::vector<int64_t>{1, 15, 3}));

    // Setting an element to itself keeps it alive.
    json_value *first = json_array_at(a, 0);
    ASSERT_EQ(json_array_set_new(a, 0, json_retain(first)), 0);
    EXPECT_EQ(first->refcount, 1u);
    EXPECT_EQ(json_integer_get(json_array_at(a, 0)), 1);

    json_value *b = array_of_integers({7, 8});
    ASSERT_EQ(json_array_extend(a, b), 0);
    EXPECT_EQ(integers(a), (std::vector<int64_t>{1, 15, 3, 7, 8}));
    EXPECT_EQ(json_array_at(a, 3), json_array_at(b, 0));  // shared, not copied
    EXPECT_EQ(json_array_at(b, 0)->refcount, 2u);
    ASSERT_EQ(json_array_extend(a, a), 0);  // doubles it
    EXPECT_EQ(integers(a), (std::vector<int64_t>{1, 15, 3, 7, 8, 1, 15, 3, 7, 8}));
    EXPECT_EQ(json_array_at(b, 0)->refcount, 3u);
    json_value *empty = json_array_create();
    ASSERT_EQ(json_array_extend(a, empty), 0);
    ASSERT_EQ(json_array_extend(empty, empty), 0);
    EXPECT_EQ(json_array_size(a), 10u);

    ASSERT_EQ(json_array_clear(a), 0);
    EXPECT_EQ(json_array_size(a), 0u);
    EXPECT_EQ(json_array_at(a, 0), nullptr);
    EXPECT_EQ(json_array_at(b, 0)->refcount, 1u);
    ASSERT_EQ(json_array_clear(a), 0);
    // A cleared array is usable again.
    ASSERT_EQ(json_array_append_new(a, json_integer_create(5)), 0);
    ASSERT_EQ(json_array_insert_new(a, 0, json_integer_create(4)), 0);
    EXPECT_EQ(integers(a), (std::vector<int64_t>{4, 5}));
    for (json_value *v : {a, b, empty, watched})
        json_release(v);
    EXPECT_EQ(state.live, 0);
}

// Each editor on each bad argument: -1, the `_new` value's reference taken
// over (released), and the array exactly as before.
TEST(ArrayEdit, EveryFailureLeavesTheArrayAndTakesTheReference)
{
    counting_hooks::scope hooks;
    json_value *a = array_of_integers({1, 2, 3});
    json_value *s = json_string_create("not an array");
    json_value *o = json_object_create();
    json_value *v = json_integer_create(9);
    const std::vector<json_value *> before = elements(a);

    struct call {
        const char *what;
        int (*op)(json_value *array, json_value *value, json_value *self);
    };
    const call calls[] = {
        {"set past the end", [](json_value *x, json_value *val,
                                json_value *) { return json_array_set_new(x, 3, val); }},
        {"set far past the end", [](json_value *x, json_value *val,
                                    json_value *) { return json_array_set_new(x, SIZE_MAX, val); }},
        {"set of a null value", [](json_value *x, json_value *,
                                   json_value *) { return json_array_set_new(x, 0, nullptr); }},
        {"set of the array itself",
         [](json_value *x, json_value *, json_value *self) {
             return json_array_set_new(x, 0, json_retain(self));
         }},
        {"insert past the size", [](json_value *x, json_value *val,
                                    json_value *) { return json_array_insert_new(x, 4, val); }},
        {"insert far past the size",
         [](json_value *x, json_value *val, json_value *) {
             return json_array_insert_new(x, SIZE_MAX, val);
         }},
        {"insert of a null value",
         [](json_value *x, json_value *, json_value *) {
             return json_array_insert_new(x, 0, nullptr);
         }},
        {"insert of the array itself",
         [](json_value *x, json_value *, json_value *self) {
             return json_array_insert_new(x, 3, json_retain(self));
         }},
        {"append of the array itself",
         [](json_value *x, json_value *, json_value *self) {
             return json_array_append_new(x, json_retain(self));
         }},
        {"remove at the size",
         [](json_value *x, json_value *, json_value *) { return json_array_remove(x, 3); }},
        {"remove far past the end",
         [](json_value *x, json_value *, json_value *) { return json_array_remove(x, SIZE_MAX); }},
    };
    for (const call &c : calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(a, json_retain(v), a), -1);
        // The calls that do not pass v leave our extra reference with us.
        if (v->refcount == 2)
            json_release(v);
        EXPECT_EQ(v->refcount, 1u);
        EXPECT_EQ(a->refcount, 1u);
        EXPECT_EQ(elements(a), before);
    }

    // Not an array: null, a string, an object.
    for (json_value *x : {static_cast<json_value *>(nullptr), s, o}) {
        SCOPED_TRACE(x ? (x == s ? "string" : "object") : "null");
        EXPECT_EQ(json_array_set_new(x, 0, json_retain(v)), -1);
        EXPECT_EQ(json_array_insert_new(x, 0, json_retain(v)), -1);
        EXPECT_EQ(json_array_append_new(x, json_retain(v)), -1);
        EXPECT_EQ(v->refcount, 1u);
        EXPECT_EQ(json_array_remove(x, 0), -1);
        EXPECT_EQ(json_array_clear(x), -1);
        EXPECT_EQ(json_array_extend(x, a), -1);
        EXPECT_EQ(json_array_extend(a, x), -1);
        EXPECT_EQ(elements(a), before);
    }
    EXPECT_STREQ(json_string_text(s), "not an array");
    EXPECT_EQ(json_object_size(o), 0u);

    // Extending by an array that holds the target would store it in itself.
    json_value *holder = array_of_integers({5});
    ASSERT_EQ(json_array_append_new(holder, json_retain(a)), 0);
    EXPECT_EQ(json_array_extend(a, holder), -1);
    EXPECT_EQ(elements(a), before);
    EXPECT_EQ(a->refcount, 2u);
    EXPECT_EQ(json_array_size(holder), 2u);
    // The other way round is fine: holder gains a's elements.
    EXPECT_EQ(json_array_extend(holder, a), 0);
    EXPECT_EQ(json_array_size(holder), 5u);
    EXPECT_EQ(json_array_at(a, 0)->refcount, 2u);

    for (json_value *x : {holder, a, s, o, v})
        json_release(x);
    EXPECT_EQ(state.live, 0);
}

TEST(ArrayEdit, NoMemoryLeavesTheArrayUnchanged)
{
    counting_hooks::scope hooks;
    // Fill to exactly the capacity, so that the next insert or extend must grow.
    json_value *a = json_array_create();
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(json_array_append_new(a, json_integer_create(i)), 0);
    json_value *other = array_of_integers({100, 101});
    const std::vector<json_value *> before = elements(a);
    json_value *v = json_integer_create(9);

    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_array_insert_new(a, 3, json_retain(v)), -1);
    EXPECT_EQ(v->refcount, 1u);
    EXPECT_EQ(elements(a), before);
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_array_extend(a, other), -1);
    EXPECT_EQ(elements(a), before);
    EXPECT_EQ(json_array_at(other, 0)->refcount, 1u);
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_array_extend(a, a), -1);
    EXPECT_EQ(elements(a), before);

    // Nothing else allocates: with every allocation failing they all work.
    counting_hooks::fail_nth_from_now(1, true);
    EXPECT_EQ(json_array_set_new(a, 2, json_retain(v)), 0);
    EXPECT_EQ(json_array_remove(a, 7), 0);
    EXPECT_EQ(json_array_insert_new(a, 0, json_integer_create(-1)),
              -1);                                              // the integer itself fails
    EXPECT_EQ(json_array_insert_new(a, 0, json_retain(v)), 0);  // into the freed slot
    EXPECT_EQ(json_array_extend(a, json_array_create()), -1);   // null other
    counting_hooks::fail_none();
    EXPECT_EQ(integers(a), (std::vector<int64_t>{9, 0, 1, 9, 3, 4, 5, 6}));
    EXPECT_EQ(v->refcount, 3u);
    ASSERT_EQ(json_array_clear(a), 0);
    EXPECT_EQ(v->refcount, 1u);
    for (json_value *x : {a, other, v})
        json_release(x);
    EXPECT_EQ(state.live, 0);
}

// Random edits against std::vector, with the elements identified by pointer:
// every step compares the whole array with the model and the live block
// count with what the model holds.  Some steps run with their first
// allocation failing, which must change nothing.
TEST(ArrayEdit, RandomEditsAgainstVector)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        counting_hooks::scope hooks;
        std::mt19937 rng(seed);
        json_value *a = json_array_create();
        json_value *spare = json_array_create();  // for extend; holds two integers
        ASSERT_EQ(json_array_append_new(spare, json_integer_create(-1)), 0);
        ASSERT_EQ(json_array_append_new(spare, json_integer_create(-2)), 0);
        std::vector<json_value *> model;
        std::vector<json_value *> spare_model = elements(spare);
        // Each distinct element is one integer block; beside them there are
        // the two array records and a block of slots for each array whose
        // elements do not fit in its record.
        auto expected_live = [&] {
            std::vector<json_value *> distinct = model;
            distinct.insert(distinct.end(), spare_model.begin(), spare_model.end());
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            const auto slot_blocks = [](size_t count) {
                return count > array_inline_slots ? 1 : 0;
            };
            return static_cast<long long>(distinct.size()) + 2 + slot_blocks(model.size()) +
                   slot_blocks(spare_model.size());
        };
        const int steps = 400;
        for (int step = 0; step < steps; step++) {
            const unsigned op = rng() % 100;
            const bool starve = rng() % 8 == 0;
            const size_t size = model.size();
            // Indices from 0 to a little past the end, so that the bound is tried.
            const size_t index = rng() % (size + 3);
            json_value *fresh = json_integer_create(step);
            ASSERT_NE(fresh, nullptr);
            const size_t failures = state.failures;
            if (starve)
                counting_hooks::fail_nth_from_now(1);
            int r;
            bool allowed;
            std::vector<json_value *> next = model;
            const char *name;
            if (op < 35) {
                name = "insert";
                r = json_array_insert_new(a, index, fresh);
                allowed = index <= size;
                if (allowed)
                    next.insert(next.begin() + static_cast<std::ptrdiff_t>(index), fresh);
            } else if (op < 55) {
                name = "set";
                r = json_array_set_new(a, index, fresh);
                allowed = index < size;
                if (allowed)
                    next[index] = fresh;
            } else if (op < 85) {
                name = "remove";
                json_release(fresh);
                r = json_array_remove(a, index);
                allowed = index < size;
                if (allowed)
                    next.erase(next.begin() + static_cast<std::ptrdiff_t>(index));
            } else if (op < 88) {
                name = "clear";
                json_release(fresh);
                r = json_array_clear(a);
                allowed = true;
                next.clear();
            } else if (op < 95) {
                name = "extend";
                json_release(fresh);
                r = json_array_extend(a, spare);
                allowed = true;
                next.insert(next.end(), spare_model.begin(), spare_model.end());
            } else {
                name = "extend by itself";
                json_release(fresh);
                r = json_array_extend(a, a);
                allowed = true;
                next.insert(next.end(), model.begin(), model.end());
            }
            const bool hook_failed = state.failures > failures;
            counting_hooks::fail_none();
            const std::string where = "seed " + std::to_string(seed) + " step " +
                                      std::to_string(step) + " " + name + " at " +
                                      std::to_string(index) + " of " + std::to_string(size);
            if (allowed && !hook_failed) {
                ASSERT_EQ(r, 0) << where;
                model = next;
            } else {
                ASSERT_EQ(r, -1) << where;
                ASSERT_TRUE(allowed || !hook_failed) << where << ": a refused call allocated";
            }
            ASSERT_EQ(elements(a), model) << where;
            ASSERT_EQ(state.live, expected_live()) << where;
        }
        json_release(a);
        json_release(spare);
        EXPECT_EQ(state.live, 0) << "seed " << seed;
    }
}

// Loops made of arrays: breaking one with an editor while the caller holds
// only borrowed pointers must free every block.
TEST(ArrayEdit, BreakingALoopReleasesEverything)
{
    enum breaker { REMOVE, SET, CLEAR, INSERT_THEN_REMOVE };
    for (breaker b : {REMOVE, SET, CLEAR, INSERT_THEN_REMOVE}) {
        SCOPED_TRACE(b);
        counting_hooks::scope hooks;
        // x holds y, y holds x, each also holding strings; a third array
        // hangs below y so that the release goes on past the loop, and x has
        // an element after y, so that a walk over x goes on after the loop
        // is gone.
        json_value *x = json_array_create();
        json_value *y = json_array_create();
        json_value *tail = array_of_integers({1, 2});
        ASSERT_EQ(json_array_append_new(x, json_string_create("x")), 0);
        ASSERT_EQ(json_array_append_new(x, y), 0);  // x takes our reference to y
        ASSERT_EQ(json_array_append_new(x, json_string_create("after")), 0);
        ASSERT_EQ(json_array_append_new(y, x), 0);  // y takes our reference to x
        ASSERT_EQ(json_array_append_new(y, tail), 0);
        ASSERT_EQ(json_array_append_new(y, json_string_create("y")), 0);
        EXPECT_EQ(x->refcount, 1u);
        EXPECT_EQ(y->refcount, 1u);
        // Only borrowed pointers are left; break the loop through y's slot in x.
        switch (b) {
        case REMOVE: EXPECT_EQ(json_array_remove(x, 1), 0); break;
        case SET: EXPECT_EQ(json_array_set_new(x, 1, json_integer_create(5)), 0); break;
        case CLEAR: EXPECT_EQ(json_array_clear(x), 0); break;
        case INSERT_THEN_REMOVE:
            EXPECT_EQ(json_array_insert_new(x, 0, json_integer_create(5)), 0);
            EXPECT_EQ(json_array_remove(x, 2), 0);
            break;
        }
        EXPECT_EQ(state.live, 0);
    }
}

TEST(ArrayEdit, ForeachVisitsEveryElementInOrder)
{
    json_value *a = array_of_integers({3, 1, 4, 1, 5});
    size_t i;
    json_value *v;
    std::vector<size_t> seen;
    json_array_foreach(a, i, v)
    {
        EXPECT_EQ(v, json_array_at(a, i));
        seen.push_back(i);
    }
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(i, 5u);
    int visits = 0;
    json_value *empty = json_array_create();
    json_array_foreach(empty, i, v) visits++;
    json_array_foreach(nullptr, i, v) visits++;
    json_array_foreach(json_null_value(), i, v) visits++;
    EXPECT_EQ(visits, 0);
    json_release(empty);
    json_release(a);
}

// Extending an array by one of its own elements, or by a deeper array inside
// it, gives what a copy of that array gives, though the slots move.
TEST(ArrayEdit, ExtendByAnArrayInsideIt)
{
    struct row {
        const char *array;
        const char *other_at;
    };
    const row rows[] = {
        {"[[1,2],3]", "/0"},
        {"[[[1]],[2],4]", "/0/0"},
        {"[1,2,3]", ""},
        {"[[],5]", "/0"},
    };
    counting_hooks::scope hooks;
    // In blocks of their own, slots that an array outgrows are freed at once.
    for (const int storage : {shared_blocks, own_blocks})
        for (const row &r : rows) {
            block_path route(storage);
            SCOPED_TRACE(testing::Message() << r.array << ", " << block_routing_name(storage));
            json_value *array = json_parse(r.array, strlen(r.array), 0, nullptr);
            json_value *other = json_pointer_get(array, r.other_at, strlen(r.other_at));
            json_value *copy = json_deep_copy(other);
            json_value *expected = json_deep_copy(array);
            ASSERT_EQ(json_array_extend(expected, copy), 0);
            EXPECT_EQ(json_array_extend(array, other), 0);
            EXPECT_EQ(encoded(array), encoded(expected));
            for (json_value *v : {array, copy, expected})
                json_release(v);
        }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

}  // namespace

// Removal moves the elements after the index down by one and reads nothing
// past the old count: the spare slots of the block hold a sentinel, which
// must stay where it is and never show up among the elements.
TEST(ArrayEdit, RemoveReadsNothingPastTheCount)
{
    counting_hooks::scope hooks;
    for (size_t n = array_inline_slots + 1; n <= 12; n++) {
        for (size_t index = 0; index < n; index++) {
            std::vector<int64_t> model;
            json_value *a = json_array_create();
            for (size_t i = 0; i < n; i++) {
                ASSERT_EQ(json_array_append_new(a, json_integer_create(static_cast<int64_t>(i))),
                          0);
                model.push_back(static_cast<int64_t>(i));
            }
            auto *record = reinterpret_cast<orderly::internal::json_array_record *>(a);
            const size_t capacity = record->slots.block.capacity;
            json_value sentinel = {JSON_NULL, 0};
            for (size_t i = n; i < capacity; i++)
                record->slots.block.items[i] = &sentinel;
            json_value *last = record->slots.block.items[n - 1];
            ASSERT_EQ(json_array_remove(a, index), 0);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
            EXPECT_EQ(integers(a), model) << n << " elements, removed at " << index;
            if (n - 1 > array_inline_slots) {
                // The slot the last element left keeps it (nothing moved
                // in from beyond), and the spare ones keep the sentinel.
                EXPECT_EQ(record->slots.block.items[n - 1], last) << n << " at " << index;
                for (size_t i = n; i < capacity; i++)
                    EXPECT_EQ(record->slots.block.items[i], &sentinel) << n << " at " << index;
            }
            json_release(a);
        }
    }
    EXPECT_EQ(state.live, 0);
}
