// A property across the library, not of one source file.
// Decoded trees in shared blocks: values kept after their tree is released
// keep their block and take every edit; a block goes only with its last
// record; its live count matches the records carved; allocation failures
// while reading and copying leave no block; and a random walk of edits,
// cuts, kept subtrees and moves between decoded trees against a model.
// Every test runs on both storages: shared blocks and one block per record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_of.h"
#include "block_path.h"
#include "counting_hooks.h"
#include "text_of.h"
#include "value.h"

using namespace orderly::internal;
using counting_hooks::state;

namespace {

const int storages[] = {shared_blocks, own_blocks};

json_value *parse(const std::string &text)
{
    json_parse_error e;
    json_value *v = json_parse(text.data(), text.size(), 0, &e);
    EXPECT_NE(v, nullptr) << text << ": " << e.message;
    return v;
}

// ---- kept values ------------------------------------------------------------

const char kept_doc[] =
    R"({"s":"short","n":12,"r":2.5,"a":[1,2,3,4],"p":[5,6],"o":{"x":1,"y":"why","z":[7,8,9]},)"
    R"("deep":{"d1":{"d2":{"d3":["leaf",{"k":"v","n":-1,"m":[10,11,12]}],"str":"deep string"}}},)"
    R"("big":{"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9}})";

// One kept value, where to find it and the edit it takes after the root is
// gone, with the text it must then encode to.
struct kept_case {
    const char *pointer;
    std::function<void(json_value *)> edit;
    const char *after;
};

const kept_case kept_cases[] = {
    {"/s",
     [](json_value *v) {
         ASSERT_EQ(json_string_setn(v, "a much longer string than before", 32), 0);
     },
     R"("a much longer string than before")"},
    {"/s", [](json_value *v) { ASSERT_EQ(json_string_setn(v, "sh", 2), 0); }, R"("sh")"},
    {"/n", [](json_value *v) { ASSERT_EQ(json_integer_set(v, -77), 0); }, "-77"},
    {"/r", [](json_value *v) { ASSERT_EQ(json_real_set(v, 0.125), 0); }, "0.125"},
    {"/a",
     [](json_value *v) {
         ASSERT_EQ(json_array_insert_new(v, 0, json_integer_create(0)), 0);
         ASSERT_EQ(json_array_remove(v, 2), 0);
         for (int i = 0; i < 10; i++)
             ASSERT_EQ(json_array_append_new(v, json_integer_create(100 + i)), 0);
         ASSERT_EQ(json_array_set_new(v, 1, json_string_create("one")), 0);
     },
     R"([0,"one",3,4,100,101,102,103,104,105,106,107,108,109])"},
    {"/a",
     [](json_value *v) {
         ASSERT_EQ(json_array_remove(v, 0), 0);
         ASSERT_EQ(json_array_remove(v, 0), 0);  // back into the record
         ASSERT_EQ(json_array_remove(v, 1), 0);
     },
     "[3]"},
    {"/a", [](json_value *v) { ASSERT_EQ(json_array_clear(v), 0); }, "[]"},
    {"/p",
     [](json_value *v) {
         ASSERT_EQ(json_array_extend(v, v), 0);
         ASSERT_EQ(json_array_insert_new(v, 4, json_null_value()), 0);
     },
     "[5,6,5,6,null]"},
    {"/o",
     [](json_value *v) {
         ASSERT_EQ(json_object_set_new(v, "w", json_string_create("new")), 0);
         ASSERT_EQ(json_object_set_new(v, "x", json_integer_create(-1)), 0);
         ASSERT_EQ(json_object_del(v, "y"), 0);
         json_value *z = json_object_get(v, "z");
         ASSERT_EQ(json_array_append_new(z, json_true_value()), 0);
     },
     R"({"x":-1,"z":[7,8,9,true],"w":"new"})"},
    {"/o", [](json_value *v) { ASSERT_EQ(json_object_clear(v), 0); }, "{}"},
    {"/o/z", [](json_value *v) { ASSERT_EQ(json_array_remove(v, 1), 0); }, "[7,9]"},
    {"/deep/d1/d2/d3/1",
     [](json_value *v) {
         ASSERT_EQ(json_object_del(v, "k"), 0);
         for (int i = 0; i < 12; i++)  // past the small limit: buckets come
             ASSERT_EQ(
                 json_object_set_new(v, ("q" + std::to_string(i)).c_str(), json_integer_create(i)),
                 0);
         ASSERT_EQ(json_object_set_new(v, "n", json_string_create("replaced")), 0);
         json_value *other = json_parse(R"({"m":"moved in","u":1})", 22, 0, nullptr);
         ASSERT_NE(other, nullptr);
         ASSERT_EQ(json_object_update(v, other), 0);
         json_release(other);
     },
     R"({"n":"replaced","m":"moved in","q0":0,"q1":1,"q2":2,"q3":3,"q4":4,"q5":5,"q6":6,"q7":7,"q8":8,)"
     R"("q9":9,"q10":10,"q11":11,"u":1})"},
    {"/deep/d1/d2/d3/1/m",
     [](json_value *v) { ASSERT_EQ(json_array_set_new(v, 0, json_array_create()), 0); },
     "[[],11,12]"},
    {"/deep/d1/d2/str",
     [](json_value *v) { ASSERT_EQ(json_string_setn(v, "deep string, longer now", 23), 0); },
     R"("deep string, longer now")"},
    {"/deep/d1",
     [](json_value *v) {
         json_value *d2 = json_object_get(v, "d2");
         ASSERT_EQ(json_object_del(d2, "d3"), 0);
     },
     R"({"d2":{"str":"deep string"}})"},
    {"/big",
     [](json_value *v) {
         for (int i = 0; i < 10; i += 2)
             ASSERT_EQ(json_object_del(v, ("k" + std::to_string(i)).c_str()), 0);
         ASSERT_EQ(json_object_set_new(v, "k1", json_string_create("one")), 0);
         ASSERT_EQ(json_object_set_new(v, "k10", json_integer_create(10)), 0);
     },
     R"({"k1":"one","k3":3,"k5":5,"k7":7,"k9":9,"k10":10})"},
};

}  // namespace

// Each kind at several depths, kept alone after its root is released, then
// edited and released: the text it encodes to, and no block left.
TEST(TreeBlocks, KeptValuesOutliveTheirRootAndTakeEdits)
{
    for (const int storage : storages) {
        block_path route(storage);
        for (const kept_case &c : kept_cases) {
            SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", " << c.pointer);
            counting_hooks::scope hooks;
            json_value *root = parse(kept_doc);
            ASSERT_NE(root, nullptr);
            json_value *kept =
                json_retain(json_pointer_get(root, c.pointer, std::strlen(c.pointer)));
            ASSERT_NE(kept, nullptr);
            const long long with_root = state.live;
            json_release(root);
            if (expect_shared_blocks(storage)) {
                EXPECT_GE(state.live, 1);  // the block the kept value lies in
                EXPECT_LE(state.live, with_root);
            } else {
                EXPECT_LT(state.live, with_root);
            }
            c.edit(kept);
            EXPECT_EQ(encoded(kept), c.after);
            json_release(kept);
            EXPECT_EQ(state.live, 0);
        }
    }
}

// Decoded trees 56 to 72 levels deep, so that the release walk's own stack
// of containers fills up at every kind of level: a long array whose next
// element is a pair or an empty list holding a container (emptied without
// a frame of its own when there is room for one), a pair holding one first
// or last, an object.  A value kept from the innermost level, and a number
// kept from the outermost pair, are intact after the root goes, and then go
// too.
TEST(TreeBlocks, ReleaseFillsTheWalksStackAtEveryKindOfLevel)
{
    struct level {
        const char *open, *close, *step;  // step: the pointer's token to the child
    };
    const level levels[] = {
        {"[1,2,3,", "]", "/3"}, {"[", ",4]", "/0"},      {"{\"a\":1,\"b\":", "}", "/b"},
        {"[5,", "]", "/1"},     {"[[],[7],", "]", "/2"},
    };
    const std::vector<std::vector<int>> cycles = {{0, 1}, {0, 3}, {2, 1}, {0, 1, 3},
                                                  {4, 3}, {1},    {0},    {2, 3, 0}};
    const std::string innermost = "[[[]],[1,{\"kept\":[2.5,\"x\"]}],[[[]]]]";
    for (const int storage : storages) {
        block_path route(storage);
        for (const std::vector<int> &cycle : cycles) {
            for (size_t depth = 56; depth <= 72; depth++) {
                std::string text, tail, pointer, pair_pointer;
                for (size_t i = 0; i < depth; i++) {
                    const level &l = levels[cycle[i % cycle.size()]];
                    text += l.open;
                    tail = l.close + tail;
                    pointer += l.step;
                    if (pair_pointer.empty() && (l.close[0] == ',' || l.open[1] == '5'))
                        pair_pointer = pointer.substr(0, pointer.size() - 2) +
                                       (l.close[0] == ',' ? "/1" : "/0");
                }
                text += innermost + tail;
                pointer += "/1/1/kept";
                SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", depth "
                                                << depth << ", " << text.substr(0, 40));
                counting_hooks::scope hooks;
                json_value *root = parse(text);
                ASSERT_NE(root, nullptr);
                json_value *kept =
                    json_retain(json_pointer_get(root, pointer.data(), pointer.size()));
                ASSERT_NE(kept, nullptr);
                json_value *number = nullptr;
                if (!pair_pointer.empty()) {
                    number = json_retain(
                        json_pointer_get(root, pair_pointer.data(), pair_pointer.size()));
                    ASSERT_NE(number, nullptr);
                }
                json_release(root);
                EXPECT_EQ(kept->refcount, 1u);
                EXPECT_EQ(encoded(kept), "[2.5,\"x\"]");
                if (number) {
                    EXPECT_EQ(number->refcount, 1u);
                    EXPECT_TRUE(json_integer_get(number) == 4 || json_integer_get(number) == 5)
                        << encoded(number);
                }
                json_release(kept);
                json_release(number);
                EXPECT_EQ(state.live, 0);
            }
        }
    }
}

// Several values kept from one tree, released in every order relative to
// the root: the block goes with the last of them, not before.
TEST(TreeBlocks, TheBlockGoesWithItsLastRecord)
{
    const char *pointers[] = {"/s", "/a", "/o/z", "/deep/d1/d2/d3/1/m"};
    for (const int storage : storages) {
        block_path route(storage);
        std::vector<int> perm = {0, 1, 2, 3};
        int order = 0;
        do {
            SCOPED_TRACE(testing::Message()
                         << block_routing_name(storage) << ", order " << order++);
            counting_hooks::scope hooks;
            json_value *root = parse(kept_doc);
            ASSERT_NE(root, nullptr);
            std::vector<json_value *> kept;
            for (const char *p : pointers)
                kept.push_back(json_retain(json_pointer_get(root, p, std::strlen(p))));
            json_release(root);
            EXPECT_EQ(block_of(kept[0]) != nullptr, expect_shared_blocks(storage));
            std::vector<bool> gone(kept.size(), false);
            for (size_t i = 0; i < 4; i++) {
                ASSERT_GT(state.live, 0);
                const size_t k = static_cast<size_t>(perm[i]);
                json_value *v = kept[k];
                const std::string before = encoded(v);  // readable until its own release
                EXPECT_FALSE(before.empty());
                json_release(v);
                gone[k] = true;
                // Every block that still holds a kept value is alive (and
                // under ASan, not freed), and its values still read.
                for (size_t j = 0; j < kept.size(); j++) {
                    if (gone[j])
                        continue;
                    if (tree_block *b = block_of(kept[j])) {
                        EXPECT_GT(b->live.load(), 0u);
                    }
                    EXPECT_FALSE(encoded(kept[j]).empty());
                }
            }
            EXPECT_EQ(state.live, 0);
        } while (std::next_permutation(perm.begin(), perm.end()));
        EXPECT_EQ(order, 24);
    }
}

// A parsed tree's blocks count exactly its records and pieces: every
// value record but the singletons, array slots past two, and one piece of
// entries per non-empty object.
TEST(TreeBlocks, LiveCountsAreTheRecordsCarved)
{
    if (!expect_shared_blocks(shared_blocks))
        GTEST_SKIP() << "no shared blocks in this build";
    std::string text = "[";
    for (int i = 0; i < 3000; i++) {
        if (i)
            text += ",";
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) +
                "\",\"tags\":[1,2,3],\"pair\":[0.5,true],\"e\":{},\"z\":[]}";
    }
    text += "]";
    counting_hooks::scope hooks;
    json_value *root = parse(text);
    ASSERT_NE(root, nullptr);
    // Records per element: the object, id, name, tags, 3 integers, pair,
    // 0.5, e, z; pieces: tags' slots and the object's entries.  The root's
    // 3000 slots are too big to share a block: they have one of their own.
    const size_t per_element = 11 + 2;
    const size_t expected = 1 + 3000 * per_element;
    // Walk the blocks through the records: sum each distinct block's count.
    std::vector<tree_block *> seen;
    size_t total = 0;
    auto note = [&](const json_value *v) {
        tree_block *b = block_of(v);
        ASSERT_NE(b, nullptr);
        for (tree_block *s : seen)
            if (s == b)
                return;
        seen.push_back(b);
        total += b->live.load();
    };
    note(root);
    for (size_t i = 0; i < json_array_size(root); i++) {
        json_value *o = json_array_at(root, i);
        note(o);
        for (json_object_entry *e = json_object_first_entry(o); e; e = json_object_next_entry(o, e))
            if (json_object_entry_value(e)->refcount != JSON_REFCOUNT_STATIC)
                note(json_object_entry_value(e));
    }
    EXPECT_EQ(total, expected);
    EXPECT_EQ(static_cast<long long>(seen.size()),
              state.live - 1);  // all shared but the root's slots
    json_release(root);
    EXPECT_EQ(state.live, 0);
}

// ---- arrays of number pairs --------------------------------------------------

namespace {

// A long array of short arrays, mostly pairs of numbers (the release walk
// drops such a pair with its numbers in one step), with a single, an empty
// list and a pair holding a string among them, long enough to cross several
// blocks so that some pairs lie in one block and their numbers in the next.
std::string pairs_text()
{
    std::string t = "[";
    for (int i = 0; i < 160; i++) {
        const std::string n = std::to_string(i);
        t += i ? "," : "";
        t += i % 9 == 4 ? "[" + n + "]" : i % 13 == 6 ? "[]" : i % 11 == 7 ? "[\"s\"," + n + ".5]"
             : i % 2 ? "[" + n + ".5,-" + n + "]"
                     : "[" + n + ".25," + n + ".75]";
    }
    return t + "]";
}

// The records a kept value holds alive: itself, and a pair's elements.
std::vector<json_value *> held_records(json_value *v)
{
    std::vector<json_value *> held = {v};
    if (json_typeof(v) == JSON_ARRAY)
        for (size_t i = 0; i < json_array_size(v); i++)
            held.push_back(json_array_at(v, i));
    return held;
}

}  // namespace

// One pair, or one element of a pair, kept at every position of the array
// and the root released: the kept records are intact, each block still
// counts exactly the kept records in it and no other block is left, and an
// edit and the last release then free everything.
TEST(TreeBlocks, ReleasedPairsSpareWhatIsKeptAtEveryPosition)
{
    const std::string text = pairs_text();
    for (const int storage : storages) {
        block_path route(storage);
        size_t straddling = 0;  // pairs whose elements lie in another block
        json_value *probe = parse(text);
        ASSERT_NE(probe, nullptr);
        const size_t n = json_array_size(probe);
        std::vector<size_t> sizes;
        for (size_t i = 0; i < n; i++) {
            json_value *pair = json_array_at(probe, i);
            sizes.push_back(json_array_size(pair));
            for (size_t j = 0; j < json_array_size(pair); j++)
                straddling += block_of(json_array_at(pair, j)) != block_of(pair);
        }
        json_release(probe);
        if (expect_shared_blocks(storage)) {
            EXPECT_GT(straddling, 0u) << "no pair crosses a block";
        }
        for (size_t i = 0; i < n; i++) {
            // -1: the pair itself; else its element j.
            for (long j = -1; j < static_cast<long>(sizes[i]); j++) {
                std::string pointer = "/" + std::to_string(i);
                if (j >= 0)
                    pointer += "/" + std::to_string(j);
                SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", " << pointer);
                counting_hooks::scope hooks;
                json_value *root = parse(text);
                ASSERT_NE(root, nullptr);
                json_value *kept = json_retain(json_pointer_get(root, pointer.data(), pointer.size()));
                ASSERT_NE(kept, nullptr);
                const std::string before = encoded(kept);
                json_release(root);
                EXPECT_EQ(kept->refcount, 1u);
                EXPECT_EQ(encoded(kept), before);
                const std::vector<json_value *> held = held_records(kept);
                std::vector<std::pair<tree_block *, uint32_t>> blocks;  // block, records in it
                for (json_value *r : held) {
                    if (r->refcount == JSON_REFCOUNT_STATIC)
                        continue;
                    tree_block *b = block_of(r);
                    auto at = std::find_if(blocks.begin(), blocks.end(),
                                           [b](const auto &e) { return e.first == b; });
                    if (at == blocks.end())
                        blocks.push_back({b, 1});
                    else
                        at->second++;
                }
                long long hook_blocks = 0;
                for (const auto &[b, records] : blocks) {
                    if (b) {
                        EXPECT_EQ(b->live.load(), records);
                        hook_blocks++;
                    } else {
                        hook_blocks += records;
                    }
                }
                EXPECT_EQ(state.live, hook_blocks);
                // Edited after the root is gone: the number itself, or the
                // kept pair's first element.
                json_value *number = kept;
                if (j < 0)
                    number = json_array_size(kept) ? json_array_at(kept, 0) : nullptr;
                if (json_typeof(number) == JSON_REAL) {
                    EXPECT_EQ(json_real_set(number, -0.5), 0);
                    EXPECT_EQ(json_real_get(json_pointer_get(kept, j < 0 ? "/0" : "", j < 0 ? 2 : 0)), -0.5);
                } else if (json_typeof(number) == JSON_INTEGER) {
                    EXPECT_EQ(json_integer_set(number, 99), 0);
                    EXPECT_EQ(encoded(number), "99");
                }
                json_release(kept);
                EXPECT_EQ(state.live, 0);
            }
        }
    }
}

// A pair, or an element of one, replaced before the root goes by what is
// not the tree's own: numbers and arrays made on their own, ones from
// another decoded tree (released first, so they live only through this
// one), a number shared with the next pair.  Releasing the root then frees
// every block, the other tree's too, and nothing twice.
TEST(TreeBlocks, ReleasedPairsHandBackWhatCameFromElsewhere)
{
    using place_fn = std::function<json_value *(json_value *root, size_t i)>;
    auto from_other_tree = [](const char *text, const char *pointer) {
        json_value *other = parse(text);
        json_value *v = json_retain(json_pointer_get(other, pointer, std::strlen(pointer)));
        json_release(other);
        EXPECT_EQ(json_typeof(v) == JSON_ARRAY || v == nullptr || v->refcount == 1, true);
        return v;
    };
    struct replacement {
        const char *name;
        bool whole_pair;  // replaces /i, else /i/j
        place_fn make;    // the new value, or null when it does not apply
    };
    const replacement replacements[] = {
        {"own real", false, [](json_value *, size_t) { return json_real_create(0.125); }},
        {"own integer", false, [](json_value *, size_t) { return json_integer_create(-3); }},
        {"real of another tree", false,
         [&](json_value *, size_t) { return from_other_tree("[0.375,[1,2]]", "/0"); }},
        {"number of the next pair", false,
         [](json_value *root, size_t i) {
             json_value *next = json_array_at(root, (i + 1) % json_array_size(root));
             const size_t n = json_array_size(next);
             return n ? json_retain(json_array_at(next, n - 1)) : nullptr;
         }},
        {"own empty list", true, [](json_value *, size_t) { return json_array_create(); }},
        {"own pair of own reals", true,
         [](json_value *, size_t) {
             json_value *a = json_array_create();
             EXPECT_EQ(json_array_append_new(a, json_real_create(1.5)), 0);
             EXPECT_EQ(json_array_append_new(a, json_real_create(2.5)), 0);
             return a;
         }},
        {"own pair of the tree's numbers", true,
         [](json_value *root, size_t i) {
             json_value *old = json_array_at(root, i);
             json_value *a = json_array_create();
             for (size_t k = 0; k < json_array_size(old); k++)
                 EXPECT_EQ(json_array_append_new(a, json_retain(json_array_at(old, k))), 0);
             return a;
         }},
        {"pair of another tree", true,
         [&](json_value *, size_t) { return from_other_tree("[[0.375,4],7]", "/0"); }},
        // Edits in place, the value handed back the pair itself.
        {"string lengthened", true,
         [](json_value *root, size_t i) {
             json_value *pair = json_array_at(root, i);
             json_value *first = json_array_at(pair, 0);
             if (json_typeof(first) != JSON_STRING)
                 return static_cast<json_value *>(nullptr);
             EXPECT_EQ(json_string_setn(first, "a string too long for its record", 32), 0);
             return json_retain(pair);
         }},
        {"empty list given numbers", true,
         [](json_value *root, size_t i) {
             json_value *pair = json_array_at(root, i);
             if (json_array_size(pair) != 0)
                 return static_cast<json_value *>(nullptr);
             EXPECT_EQ(json_array_append_new(pair, json_real_create(0.5)), 0);
             EXPECT_EQ(json_array_append_new(
                           pair, json_retain(json_array_at(json_array_at(root, (i + 1) % 160), 0))),
                       0);
             return json_retain(pair);
         }},
    };
    const std::string text = pairs_text();
    for (const int storage : storages) {
        block_path route(storage);
        for (const replacement &r : replacements) {
            for (size_t i = 0; i < 160; i++) {
                for (size_t j = 0; j < (r.whole_pair ? 1 : 2); j++) {
                    SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", " << r.name
                                                    << " at /" << i << "/" << j);
                    counting_hooks::scope hooks;
                    json_value *root = parse(text);
                    ASSERT_NE(root, nullptr);
                    json_value *pair = json_array_at(root, i);
                    json_value *v =
                        r.whole_pair || j < json_array_size(pair) ? r.make(root, i) : nullptr;
                    if (v) {
                        ASSERT_EQ(r.whole_pair ? json_array_set_new(root, i, v)
                                               : json_array_set_new(pair, j, v),
                                  0);
                    }
                    json_release(root);
                    EXPECT_EQ(state.live, 0);
                }
            }
        }
    }
}

// ---- allocation failures ----------------------------------------------------

namespace {

// N = 1, 2, ... until the body sees no failure; each run must leave no block.
void sweep(const char *name, const std::function<void()> &body)
{
    for (const int storage : storages)
        for (const bool persistent : {false, true}) {
            block_path route(storage);
            size_t points = 0;
            for (size_t n = 1;; n++) {
                ASSERT_LT(n, 20000u) << name;
                bool failed;
                {
                    counting_hooks::scope hooks;
                    counting_hooks::fail_nth_from_now(n, persistent);
                    body();
                    counting_hooks::fail_none();
                    failed = state.failures > 0;
                    EXPECT_EQ(state.live, 0)
                        << name << ", " << block_routing_name(storage) << ", allocation " << n;
                }
                if (!failed)
                    break;
                points++;
            }
            EXPECT_GT(points, 0u) << name;
        }
}

std::string sweep_text()
{
    // Past the first block, with strings and slots big enough for blocks of
    // their own, repeated keys and objects past the small limit.
    std::string t = "{\"list\":[";
    for (int i = 0; i < 150; i++)
        t += (i ? ",{\"k\":" : "{\"k\":") + std::to_string(i) +
             ",\"k\":\"again\",\"v\":[1.5,2,3,{}]}";
    t += "],\"long\":\"" + std::string(3000, 'q') + "\",\"wide\":[";
    for (int i = 0; i < 600; i++)
        t += (i ? "," : "") + std::to_string(i);
    t += "],\"big\":{";
    for (int i = 0; i < 20; i++)
        t += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    return t + "}}";
}

}  // namespace

TEST(TreeBlocks, EveryAllocationFailureWhileParsing)
{
    const std::string text = sweep_text();
    sweep("parse", [&] {
        json_parse_error e;
        json_value *v = json_parse(text.data(), text.size(), 0, &e);
        if (state.failures) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY);
        } else {
            EXPECT_EQ(json_array_size(json_object_get(v, "list")), 150u);
        }
        json_release(v);
    });
}

// A reader's values share its blocks; values released before or after the
// reader, and failures anywhere, leave nothing.
TEST(TreeBlocks, EveryAllocationFailureWhileReading)
{
    std::string text;
    for (int i = 0; i < 50; i++)
        text += "{\"i\":" + std::to_string(i) + ",\"s\":\"value " + std::to_string(i) +
                "\",\"a\":[1,2,3]}\n";
    struct source {
        const std::string *text;
        size_t at = 0;
        static size_t read(char *buffer, size_t size, void *data)
        {
            source *s = static_cast<source *>(data);
            const size_t n = std::min<size_t>(size, std::min<size_t>(100, s->text->size() - s->at));
            std::memcpy(buffer, s->text->data() + s->at, n);
            s->at += n;
            return n;
        }
    };
    for (const bool keep_until_after : {false, true})
        sweep(keep_until_after ? "reader, values kept" : "reader", [&] {
            source s{&text};
            json_reader *r = json_reader_create(source::read, &s, 0);
            std::vector<json_value *> values;
            if (r) {
                json_value *v;
                json_parse_error e;
                int got;
                while ((got = json_reader_next(r, &v, &e)) == 1) {
                    if (keep_until_after)
                        values.push_back(v);
                    else
                        json_release(v);
                }
                if (got < 0)
                    EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY);
                else
                    EXPECT_EQ(state.failures, 0u);
                json_reader_destroy(r);
            }
            for (json_value *v : values)
                json_release(v);
        });
}

TEST(TreeBlocks, EveryAllocationFailureWhileCopying)
{
    const std::string text = sweep_text();
    for (const int storage : storages) {
        block_path route(storage);
        json_value *original = parse(text);
        ASSERT_NE(original, nullptr);
        sweep("deep copy", [&] {
            json_value *copy = json_deep_copy(original);
            const bool failed = state.failures > 0;
            counting_hooks::fail_none();  // the comparison may allocate too
            if (!failed) {
                EXPECT_EQ(json_equal(copy, original), 1);
            } else {
                EXPECT_EQ(copy, nullptr);
            }
            json_release(copy);
        });
        json_release(original);
    }
}

// ---- a random walk against a model ------------------------------------------

namespace {

// The model: plain values, never shared, so each tree is its own.
struct node {
    enum kind_t { null_k, int_k, real_k, str_k, arr_k, obj_k } kind = null_k;
    int64_t i = 0;
    std::string s;
    std::vector<node> items;
    std::vector<std::pair<std::string, node>> members;
};

std::string text_of(const node &n)
{
    switch (n.kind) {
    case node::null_k: return "null";
    case node::int_k: return std::to_string(n.i);
    case node::real_k: return std::to_string(n.i) + ".5";
    case node::str_k: return "\"" + n.s + "\"";
    case node::arr_k: {
        std::string t = "[";
        for (size_t k = 0; k < n.items.size(); k++)
            t += (k ? "," : "") + text_of(n.items[k]);
        return t + "]";
    }
    default: {
        std::string t = "{";
        for (size_t k = 0; k < n.members.size(); k++)
            t += (k ? ",\"" : "\"") + n.members[k].first + "\":" + text_of(n.members[k].second);
        return t + "}";
    }
    }
}

node random_node(std::mt19937_64 &rng, int depth)
{
    node n;
    const unsigned pick = static_cast<unsigned>(rng() % (depth > 0 ? 7 : 4));
    switch (pick) {
    case 0:
        n.kind = node::int_k;
        n.i = static_cast<int64_t>(rng() % 2000) - 1000;
        break;
    case 1:
        n.kind = node::real_k;
        n.i = static_cast<int64_t>(rng() % 100);
        break;
    case 2:
        n.kind = node::str_k;
        n.s = std::string(rng() % 20, static_cast<char>('a' + rng() % 26));
        break;
    case 3: n.kind = node::null_k; break;
    case 4:
    case 5: {
        n.kind = node::arr_k;
        const size_t count = rng() % 6;
        for (size_t k = 0; k < count; k++)
            n.items.push_back(random_node(rng, depth - 1));
        break;
    }
    default: {
        n.kind = node::obj_k;
        const size_t count = rng() % 12;
        for (size_t k = 0; k < count; k++)
            n.members.emplace_back("k" + std::to_string(k), random_node(rng, depth - 1));
        break;
    }
    }
    return n;
}

// The value matches the model, kind by kind and in order.
bool same(const json_value *v, const node &n)
{
    switch (n.kind) {
    case node::null_k: return json_is_null(v);
    case node::int_k: return json_is_integer(v) && json_integer_get(v) == n.i;
    case node::real_k: return json_is_real(v) && json_real_get(v) == static_cast<double>(n.i) + 0.5;
    case node::str_k:
        return json_is_string(v) && json_string_length(v) == n.s.size() &&
               std::memcmp(json_string_text(v), n.s.data(), n.s.size()) == 0;
    case node::arr_k:
        if (!json_is_array(v) || json_array_size(v) != n.items.size())
            return false;
        for (size_t k = 0; k < n.items.size(); k++)
            if (!same(json_array_at(v, k), n.items[k]))
                return false;
        return true;
    default: {
        if (!json_is_object(v) || json_object_size(v) != n.members.size())
            return false;
        size_t k = 0;
        for (json_object_entry *e = json_object_first_entry(v); e;
             e = json_object_next_entry(v, e), k++) {
            const auto &m = n.members[k];
            if (std::string(json_object_entry_key(e), json_object_entry_key_len(e)) != m.first ||
                !same(json_object_entry_value(e), m.second))
                return false;
            if (json_object_get(v, m.first.c_str()) != json_object_entry_value(e))
                return false;
        }
        return true;
    }
    }
}

// A random container of a tree: its value and model, with the path taken.
struct place {
    json_value *v;
    node *n;
};

place random_container(std::mt19937_64 &rng, json_value *v, node *n)
{
    place at{v, n};
    for (;;) {
        std::vector<place> inner;
        if (at.n->kind == node::arr_k) {
            for (size_t k = 0; k < at.n->items.size(); k++)
                if (at.n->items[k].kind >= node::arr_k)
                    inner.push_back({json_array_at(at.v, k), &at.n->items[k]});
        } else {
            for (auto &m : at.n->members)
                if (m.second.kind >= node::arr_k)
                    inner.push_back({json_object_get(at.v, m.first.c_str()), &m.second});
        }
        if (inner.empty() || rng() % 3 == 0)
            return at;
        at = inner[rng() % inner.size()];
    }
}

// A decoded tree and its model; the root is always a container.
struct tree {
    json_value *v;
    node n;
};

tree fresh_tree(std::mt19937_64 &rng)
{
    node n;
    do
        n = random_node(rng, 4);
    while (n.kind < node::arr_k);
    const std::string t = text_of(n);
    return {parse(t), n};
}

// Takes the child at index k of a container out (retained), with its model.
std::pair<json_value *, node> take_child(place p, size_t k)
{
    if (p.n->kind == node::arr_k) {
        json_value *child = json_retain(json_array_at(p.v, k));
        node m = p.n->items[k];
        EXPECT_EQ(json_array_remove(p.v, k), 0);
        p.n->items.erase(p.n->items.begin() + static_cast<long>(k));
        return {child, m};
    }
    const std::string key = p.n->members[k].first;
    json_value *child = json_retain(json_object_get(p.v, key.c_str()));
    node m = p.n->members[k].second;
    EXPECT_EQ(json_object_del(p.v, key.c_str()), 0);
    p.n->members.erase(p.n->members.begin() + static_cast<long>(k));
    return {child, m};
}

// Puts a value (reference taken over) into a container, with its model.
void put_child(std::mt19937_64 &rng, place p, json_value *child, node m)
{
    if (p.n->kind == node::arr_k) {
        const size_t k = rng() % (p.n->items.size() + 1);
        ASSERT_EQ(json_array_insert_new(p.v, k, child), 0);
        p.n->items.insert(p.n->items.begin() + static_cast<long>(k), m);
        return;
    }
    const std::string key = "m" + std::to_string(rng() % 16);
    ASSERT_EQ(json_object_set_new(p.v, key.c_str(), child), 0);
    for (auto &mm : p.n->members)
        if (mm.first == key) {
            mm.second = m;
            return;
        }
    p.n->members.emplace_back(key, m);
}

size_t child_count(const place &p)
{
    return p.n->kind == node::arr_k ? p.n->items.size() : p.n->members.size();
}

}  // namespace

TEST(TreeBlocks, RandomEditsCutsAndMovesBetweenDecodedTrees)
{
    for (const int storage : storages) {
        block_path route(storage);
        for (uint64_t seed = 1; seed <= 12; seed++) {
            SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", seed " << seed);
            std::mt19937_64 rng(seed);
            counting_hooks::scope hooks;
            std::vector<tree> trees;
            for (int k = 0; k < 4; k++)
                trees.push_back(fresh_tree(rng));
            for (int step = 0; step < 400; step++) {
                if (trees.empty())
                    trees.push_back(fresh_tree(rng));
                const size_t t = rng() % trees.size();
                place p = random_container(rng, trees[t].v, &trees[t].n);
                const unsigned op = static_cast<unsigned>(rng() % 10);
                if (op == 0) {
                    // Keep a child and release its root: the child is a tree now.
                    if (child_count(p) == 0)
                        continue;
                    auto [child, m] = take_child(p, rng() % child_count(p));
                    json_release(trees[t].v);
                    trees.erase(trees.begin() + static_cast<long>(t));
                    if (m.kind >= node::arr_k)
                        trees.push_back({child, m});
                    else
                        json_release(child);
                } else if (op <= 2) {
                    // Move a child into another tree (or the same one).
                    if (child_count(p) == 0)
                        continue;
                    auto [child, m] = take_child(p, rng() % child_count(p));
                    const size_t u = rng() % trees.size();
                    put_child(rng, random_container(rng, trees[u].v, &trees[u].n), child, m);
                } else if (op == 3) {
                    // A new decoded tree, or a decoded value set into this one.
                    tree fresh = fresh_tree(rng);
                    if (rng() % 2)
                        trees.push_back(fresh);
                    else
                        put_child(rng, p, fresh.v, fresh.n);
                } else if (op <= 5) {
                    // Edit a scalar child in place, or replace it.
                    if (child_count(p) == 0)
                        continue;
                    const size_t k = rng() % child_count(p);
                    node &m = p.n->kind == node::arr_k ? p.n->items[k] : p.n->members[k].second;
                    json_value *c = p.n->kind == node::arr_k
                                        ? json_array_at(p.v, k)
                                        : json_object_get(p.v, p.n->members[k].first.c_str());
                    if (m.kind == node::str_k) {
                        m.s = std::string(rng() % 40, 'w');
                        ASSERT_EQ(json_string_setn(c, m.s.data(), m.s.size()), 0);
                    } else if (m.kind == node::int_k) {
                        m.i = static_cast<int64_t>(rng() % 100);
                        ASSERT_EQ(json_integer_set(c, m.i), 0);
                    } else {
                        auto [old, om] = take_child(p, k);
                        json_release(old);
                        node r = random_node(rng, 2);
                        put_child(rng, p, parse(text_of(r)), r);
                    }
                } else if (op <= 7) {
                    // Delete or remove a child.
                    if (child_count(p) == 0)
                        continue;
                    auto [old, om] = take_child(p, rng() % child_count(p));
                    json_release(old);
                } else if (op == 8) {
                    // A copy of a subtree, into some tree.
                    json_value *copy = json_deep_copy(p.v);
                    ASSERT_NE(copy, nullptr);
                    const size_t u = rng() % trees.size();
                    put_child(rng, random_container(rng, trees[u].v, &trees[u].n), copy, *p.n);
                } else {
                    // Constructed values beside decoded ones.
                    node m;
                    m.kind = node::str_k;
                    m.s = "made";
                    put_child(rng, p, json_string_create("made"), m);
                }
                if (step % 20 == 0) {
                    for (const tree &tr : trees)
                        ASSERT_TRUE(same(tr.v, tr.n)) << "step " << step << ": " << encoded(tr.v)
                                                      << " against " << text_of(tr.n);
                }
            }
            for (const tree &tr : trees) {
                EXPECT_TRUE(same(tr.v, tr.n));
                json_release(tr.v);
            }
            EXPECT_EQ(state.live, 0);
        }
    }
}

// ---- compact records ---------------------------------------------------------

namespace {

std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

// A string's text in its record, or moved to a block of its own.
bool text_is_inline(const json_value *s)
{
    const json_string_record *r = string_record(s);
    return json_string_text(s) == string_inline_text(r);
}

}  // namespace

// A string, decoded or built, short or long, takes a run of replacements
// against a model: a longer one moves the text to a block of its own (and a
// failed allocation then changes nothing), a shorter one or one of the same
// length is written where the text is; kept after its root, moved into
// another tree and released, it leaves no block.
TEST(TreeBlocks, StringsKeepTheirTextThroughEveryReplacement)
{
    const std::vector<std::string> replacements = {
        "abc",
        "a",
        "",
        "longer than anything the string had before",
        "short again",
        "x",
        std::string(3000, 'y'),
        "",
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
    };
    for (const int storage : storages)
        for (const std::string &first : {std::string(), std::string("ab"), std::string(7, 'q'),
                                         std::string(8, 'r'), std::string(40, 's')})
            for (const bool decoded : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << block_routing_name(storage) << ", "
                             << (decoded ? "decoded " : "built ") << '"' << first << '"');
                block_path route(storage);
                counting_hooks::scope hooks;
                json_value *root =
                    decoded ? parse("[1," + in_quotes(first) + ",2]") : json_array_create();
                ASSERT_NE(root, nullptr);
                if (!decoded) {
                    ASSERT_EQ(json_array_append_new(root, json_integer_create(1)), 0);
                    ASSERT_EQ(json_array_append_new(root, json_string_create(first.c_str())), 0);
                }
                json_value *s = json_array_at(root, 1);
                EXPECT_TRUE(text_is_inline(s));
                std::string model = first;
                bool moved = false;
                size_t room = first.size();  // a longer text moves
                for (size_t i = 0; i < replacements.size(); i++) {
                    const std::string &r = replacements[i];
                    if (i == 4) {  // kept alone from here on
                        json_retain(s);
                        json_release(root);
                        root = nullptr;
                    }
                    if (r.size() > room) {
                        const long long live = state.live;
                        counting_hooks::fail_nth_from_now(1);
                        EXPECT_EQ(json_string_setn(s, r.data(), r.size()), -1) << i;
                        counting_hooks::fail_none();
                        EXPECT_EQ(state.live, live) << i;
                        EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)), model);
                        EXPECT_EQ(text_is_inline(s), !moved) << i;
                    }
                    const char *before = json_string_text(s);
                    ASSERT_EQ(json_string_setn(s, r.data(), r.size()), 0) << i;
                    if (r.size() > room) {
                        EXPECT_FALSE(text_is_inline(s)) << i;
                        EXPECT_NE(json_string_text(s), before) << i;
                        moved = true;
                    } else {
                        EXPECT_EQ(json_string_text(s), before) << i;
                    }
                    room = r.size();
                    model = r;
                    ASSERT_EQ(json_string_length(s), model.size()) << i;
                    EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)), model);
                    EXPECT_EQ(json_string_text(s)[model.size()], '\0') << i;
                    if (model.size() < 100) {
                        EXPECT_EQ(encoded(s), in_quotes(model)) << i;
                    }
                }
                // Moved into another tree, which the kept string outlives too.
                json_value *other = parse(R"({"keep":[]})");
                ASSERT_EQ(json_array_append_new(json_object_get(other, "keep"), s), 0);
                json_value *copy = json_deep_copy(other);
                ASSERT_NE(copy, nullptr);
                EXPECT_EQ(json_equal(copy, other), 1);
                json_release(other);
                EXPECT_EQ(
                    std::string(json_string_text(json_array_at(json_object_get(copy, "keep"), 0))),
                    model);
                json_release(copy);
                EXPECT_EQ(state.live, 0);
            }
}

namespace {

// One way to put elements into an array: its argument (made before any
// allocation is made to fail; null for none), the call, and what it does to
// a model of the array's integers.
struct insert_call {
    const char *name;
    std::function<json_value *(int64_t)> argument;
    std::function<int(json_value *, json_value *, int64_t)> call;
    std::function<void(std::vector<int64_t> &, int64_t)> model;
};

json_value *no_argument(int64_t) { return nullptr; }

const insert_call insert_calls[] = {
    {"append", json_integer_create,
     [](json_value *a, json_value *v, int64_t) { return json_array_append_new(a, json_retain(v)); },
     [](std::vector<int64_t> &m, int64_t v) { m.push_back(v); }},
    {"insert at 0", json_integer_create,
     [](json_value *a, json_value *v, int64_t) {
         return json_array_insert_new(a, 0, json_retain(v));
     },
     [](std::vector<int64_t> &m, int64_t v) { m.insert(m.begin(), v); }},
    {"insert in the middle", json_integer_create,
     [](json_value *a, json_value *v, int64_t) {
         return json_array_insert_new(a, json_array_size(a) / 2, json_retain(v));
     },
     [](std::vector<int64_t> &m, int64_t v) { m.insert(m.begin() + m.size() / 2, v); }},
    {"extend by three",
     [](int64_t v) {
         return parse("[" + std::to_string(v) + "," + std::to_string(v + 1) + "," +
                      std::to_string(v + 2) + "]");
     },
     [](json_value *a, json_value *other, int64_t) { return json_array_extend(a, other); },
     [](std::vector<int64_t> &m, int64_t v) {
         m.insert(m.end(), {v, v + 1, v + 2});
     }},
    {"extend by itself", no_argument,
     [](json_value *a, json_value *, int64_t) { return json_array_extend(a, a); },
     [](std::vector<int64_t> &m, int64_t) { m.insert(m.end(), m.begin(), m.end()); }},
    {"extend by []", [](int64_t) { return parse("[]"); },
     [](json_value *a, json_value *other, int64_t) { return json_array_extend(a, other); },
     [](std::vector<int64_t> &, int64_t) {}},
};

std::vector<int64_t> integers_of(const json_value *a)
{
    std::vector<int64_t> out;
    for (size_t i = 0; i < json_array_size(a); i++)
        out.push_back(json_integer_get(json_array_at(a, i)));
    return out;
}

}  // namespace

// A decoded [] is compact where it was carved (shared blocks), and then has
// no slots of its own: it grows through every insert call, from every count
// up to a dozen, with the allocation at every point failing first (the call
// then fails and changes nothing), shrinks by removal, clear and a patch
// undone, and is kept, moved and released like any array.
TEST(TreeBlocks, CompactEmptyArraysTakeEveryInsert)
{
    for (const int storage : storages)
        for (const insert_call &c : insert_calls) {
            SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", " << c.name);
            block_path route(storage);
            counting_hooks::scope hooks;
            json_value *root = parse(R"({"e":[],"next":[7]})");
            json_value *a = json_object_get(root, "e");
            EXPECT_EQ(array_is_compact(array_record(a)), expect_shared_blocks(storage));
            std::vector<int64_t> model;
            int64_t next = 10;
            for (int step = 0; step < 12 && model.size() < 12; step++, next += 10) {
                // Every allocation the call makes fails in turn first.
                json_value *argument = c.argument(next);
                for (size_t n = 1;; n++) {
                    const long long live = state.live;
                    counting_hooks::fail_nth_from_now(n);
                    const int r = c.call(a, argument, next);
                    counting_hooks::fail_none();
                    if (r == 0) {
                        c.model(model, next);
                        break;
                    }
                    EXPECT_EQ(state.live, live) << "step " << step << ", allocation " << n;
                    ASSERT_EQ(integers_of(a), model) << "step " << step << ", allocation " << n;
                    ASSERT_LT(n, 10u);
                }
                json_release(argument);
                ASSERT_EQ(integers_of(a), model) << "step " << step;
                if (model.empty()) {  // so that extending by itself grows
                    ASSERT_EQ(json_array_append_new(a, json_integer_create(-next)), 0);
                    model.push_back(-next);
                }
                if (step == 5) {  // a removal, a replacement, a patch undone
                    ASSERT_EQ(json_array_remove(a, 0), 0);
                    model.erase(model.begin());
                    if (!model.empty()) {
                        ASSERT_EQ(json_array_set_new(a, model.size() - 1, json_integer_create(-1)),
                                  0);
                        model.back() = -1;
                    }
                    json_value *patch = parse(
                        R"([{"op":"remove","path":"/e/0"},{"op":"test","path":"/next/0","value":8}])");
                    json_patch_error error;
                    if (!model.empty()) {
                        EXPECT_NE(json_patch(&root, patch, &error), 0);
                    }
                    json_release(patch);
                    ASSERT_EQ(json_object_get(root, "e"), a);
                    ASSERT_EQ(integers_of(a), model);
                }
            }
            // Cleared, it grows again; kept after the root and moved on.
            json_retain(a);
            json_release(root);
            ASSERT_EQ(json_array_clear(a), 0);
            model.clear();
            json_value *argument = c.argument(1);
            ASSERT_EQ(c.call(a, argument, 1), 0);
            json_release(argument);
            c.model(model, 1);
            ASSERT_EQ(json_array_append_new(a, json_integer_create(2)), 0);
            model.push_back(2);
            EXPECT_EQ(integers_of(a), model);
            json_value *other = parse("[[]]");
            ASSERT_EQ(json_array_append_new(json_array_at(other, 0), a), 0);
            json_value *copy = json_deep_copy(other);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(json_equal(copy, other), 1);
            EXPECT_EQ(integers_of(json_array_at(json_array_at(copy, 0), 0)), model);
            json_release(other);
            json_release(copy);
            EXPECT_EQ(state.live, 0);
        }
}

// Only the record carved last gives back its tail, and the next record then
// starts where the kept part ends; a record carved before another, or one
// alone, keeps its size.
TEST(TreeBlocks, OnlyTheLastRecordCarvedGivesBackItsTail)
{
    for (const int storage : storages) {
        SCOPED_TRACE(block_routing_name(storage));
        block_path route(storage);
        counting_hooks::scope hooks;
        tree_carver carver;
        tree_carver_init(carver);
        json_value *first = array_new(&carver);
        json_value *middle = integer_new(5, &carver);
        json_value *last = array_new(&carver);
        ASSERT_TRUE(first && middle && last);
        EXPECT_FALSE(
            tree_record_shrink(&carver, first, sizeof(json_array_record), array_compact_size));
        EXPECT_FALSE(
            tree_record_shrink(&carver, middle, sizeof(json_integer_record), sizeof(json_value)));
        const bool shrunk =
            tree_record_shrink(&carver, last, sizeof(json_array_record), array_compact_size);
        EXPECT_EQ(shrunk, expect_shared_blocks(storage));
        json_value *after = integer_new(6, &carver);
        ASSERT_NE(after, nullptr);
        if (shrunk) {
            EXPECT_EQ(reinterpret_cast<char *>(after),
                      reinterpret_cast<char *>(last) + array_compact_size);
        }
        EXPECT_EQ(json_integer_get(middle), 5);
        EXPECT_EQ(json_integer_get(after), 6);
        tree_carver_close(carver);
        for (json_value *v : {first, middle, last, after})
            json_release(v);
        EXPECT_EQ(state.live, 0);
    }
}
