// json_equal and json_deep_copy: a table of equal and unequal pairs, copies
// of random trees that are equal and share nothing, trees a million levels
// deep, allocation failures during a copy and during a comparison, and the
// cost of comparing loops and shared subtrees, counted in pairs walked and
// bytes, against a model of equality on graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_path.h"
#include "compare.h"
#include "counting_hooks.h"
#include "orderly.h"
#include "random_tree.h"

namespace {

using counting_hooks::state;

json_value *parse(const char *text)
{
    json_value *v = json_parse(text, std::strlen(text), 0, nullptr);
    EXPECT_NE(v, nullptr) << text;
    return v;
}

TEST(Compare, EqualAndUnequalPairs)
{
    struct row {
        const char *a, *b;
        bool equal;
    };
    const row rows[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1", "2", false},
        {"0.0", "-0.0", true},
        {"0.1", "0.1", true},
        {"0.1", "0.10000000000000002", false},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"a\\u0000\"", false},
        {"\"a\\u0000b\"", "\"a\\u0000c\"", false},
        {"\"\"", "null", false},
        {"true", "true", true},
        {"true", "false", false},
        {"null", "false", false},
        {"[]", "{}", false},
        {"[1,2]", "[1,2]", true},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
        {"{\"a\":1,\"b\":2}", "{\"a\":1,\"c\":2}", false},
        {"{\"a\":1,\"b\":2}", "{\"a\":1}", false},
        {"{\"a\":{\"x\":[1,{\"y\":null}]}}", "{\"a\":{\"x\":[1,{\"y\":null}]}}", true},
        {"{\"a\":{\"x\":[1,{\"y\":null}]}}", "{\"a\":{\"x\":[1,{\"y\":false}]}}", false},
        {"{\"a\\u0000\":1}", "{\"a\":1}", false},
    };
    for (const row &r : rows) {
        json_value *a = parse(r.a), *b = parse(r.b);
        EXPECT_EQ(json_equal(a, b), r.equal ? 1 : 0) << r.a << " vs " << r.b;
        EXPECT_EQ(json_equal(b, a), r.equal ? 1 : 0) << r.b << " vs " << r.a;
        EXPECT_EQ(json_equal(a, a), 1);
        json_release(a);
        json_release(b);
    }
    json_value *one = parse("1");
    EXPECT_EQ(json_equal(one, nullptr), 0);
    EXPECT_EQ(json_equal(nullptr, one), 0);
    EXPECT_EQ(json_equal(nullptr, nullptr), 0);
    json_release(one);
}

// Every value of the copy is a new one, except the singletons.
void expect_disjoint(const json_value *a, const json_value *b)
{
    if (a->type >= JSON_TRUE) {
        EXPECT_EQ(a, b);
        return;
    }
    ASSERT_NE(a, b);
    EXPECT_EQ(b->refcount, 1u);
    if (a->type == JSON_STRING) {
        EXPECT_NE(json_string_text(a), json_string_text(b));
    }
    if (a->type == JSON_ARRAY) {
        for (size_t i = 0; i < json_array_size(a); i++)
            expect_disjoint(json_array_at(a, i), json_array_at(b, i));
    }
    if (a->type == JSON_OBJECT) {
        json_object_entry *x = json_object_first_entry(a), *y = json_object_first_entry(b);
        for (; x && y; x = json_object_next_entry(a, x), y = json_object_next_entry(b, y)) {
            // Same keys in the same order.
            ASSERT_EQ(json_object_entry_key_len(x), json_object_entry_key_len(y));
            EXPECT_EQ(std::memcmp(json_object_entry_key(x), json_object_entry_key(y),
                                  json_object_entry_key_len(x)),
                      0);
            expect_disjoint(json_object_entry_value(x), json_object_entry_value(y));
        }
        EXPECT_EQ(x, y);
    }
}

TEST(Compare, CopiesOfRandomTreesAreEqualAndShareNothing)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 300; i++) {
        json_value *v = random_tree::tree(rng, 6, 80);
        json_value *c = json_deep_copy(v);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(json_equal(v, c), 1);
        expect_disjoint(v, c);
        // A change in the copy is not seen in the original.
        if (c->type == JSON_ARRAY) {
            json_array_append_new(c, json_integer_create(1));
            EXPECT_EQ(json_equal(v, c), 0);
        } else if (c->type == JSON_OBJECT) {
            json_object_setn_new_nocheck(c, "\xFF", 1, json_null_value());
            EXPECT_EQ(json_equal(v, c), 0);
        }
        json_release(c);
        json_release(v);
    }
    EXPECT_EQ(json_deep_copy(nullptr), nullptr);
    EXPECT_EQ(json_deep_copy(json_null_value()), json_null_value());
}

TEST(Compare, MillionDeepTrees)
{
    auto chain = [](size_t depth, int leaf) {
        json_value *cur = json_integer_create(leaf);
        for (size_t i = 0; i < depth; i++) {
            json_value *outer = i % 2 ? json_array_create() : json_object_create();
            if (i % 2)
                json_array_append_new(outer, cur);
            else
                json_object_set_new(outer, "k", cur);
            cur = outer;
        }
        return cur;
    };
    json_value *a = chain(1000000, 1), *b = chain(1000000, 1), *c = chain(1000000, 2);
    EXPECT_EQ(json_equal(a, b), 1);
    EXPECT_EQ(json_equal(a, c), 0);
    json_value *copy = json_deep_copy(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(json_equal(copy, a), 1);
    json_release(copy);
    json_release(a);
    json_release(b);
    json_release(c);
}

// A copy of a tree that holds itself below its root, through a container
// held exactly twice (by its parent and by the loop): refused as a loop, found
// at once rather than when memory runs out.
TEST(Compare, CopyFindsALoopThroughAContainerHeldTwice)
{
    for (int length : {2, 3, 5}) {
        counting_hooks::scope hooks;
        json_value *root = json_array_create();
        json_value *entry = json_object_create();
        json_array_append_new(root, json_retain(entry));
        json_value *last = entry;
        for (int i = 1; i < length; i++) {
            json_value *next = i % 2 ? json_array_create() : json_object_create();
            if (json_is_array(last))
                json_array_append_new(last, next);
            else
                json_object_set_new(last, "n", next);
            last = next;
        }
        // The loop closes back at entry, which root and the loop now hold.
        if (json_is_array(last))
            json_array_append_new(last, json_retain(entry));
        else
            json_object_set_new(last, "back", json_retain(entry));
        json_release(entry);
        ASSERT_EQ(entry->refcount, 2u);
        // A copy that does not see the loop goes on until memory runs out.
        counting_hooks::fail_nth_from_now(10000, true);
        EXPECT_EQ(json_deep_copy(root), nullptr) << length;
        EXPECT_EQ(state.failures, 0u) << length;
        counting_hooks::fail_none();
        // Break the loop, then every block goes.
        if (json_is_array(last))
            json_array_remove(last, json_array_size(last) - 1);
        else
            json_object_del(last, "back");
        json_release(root);
        EXPECT_EQ(state.live, 0);
    }
}

TEST(Compare, EveryAllocationFailureOfACopyLeaksNothing)
{
    json_value *v =
        parse("{\"a\":[1,2.5,\"x\",{\"b\":[true,null,{}]}],\"c\":{\"d\":\"e\"},\"f\":[[[[]]]]}");
    for (const int storage : {shared_blocks, own_blocks}) {
        block_path route(storage);
        size_t points = 0;
        for (size_t n = 1;; n++) {
            bool failed;
            {
                counting_hooks::scope hooks;
                counting_hooks::fail_nth_from_now(n);
                json_value *c = json_deep_copy(v);
                failed = state.failures > 0;
                counting_hooks::fail_none();
                if (failed) {
                    EXPECT_EQ(c, nullptr) << n;
                } else {
                    EXPECT_EQ(json_equal(c, v), 1);
                }
                json_release(c);
                EXPECT_EQ(state.live, 0) << n;
            }
            if (!failed)
                break;
            points++;
            ASSERT_LT(n, 1000u);
        }
        // The copy's records share a block, or take one each.
        EXPECT_GT(points, expect_shared_blocks(storage) ? 5u : 10u) << block_routing_name(storage);
    }
    json_release(v);
}

// ---- cost on loops and shared subtrees -----------------------------------

using orderly::internal::equal_pair_budget;
using orderly::internal::equal_pairs_walked;

// Sets a pair budget for the scope, so that a walk that runs away ends with
// 0 (and the test fails) instead of running until memory or patience ends.
struct pair_budget {
    explicit pair_budget(size_t n) { equal_pair_budget = n; }
    ~pair_budget() { equal_pair_budget = 0; }
};

// A ring of m >= 2 arrays (one cannot hold itself), node i = [node i+1] (with leaf i % period after the
// link when period > 0), the last linking back to the first.  The caller
// holds the first; every other node has its single parent's reference only.
json_value *ring(size_t m, int period = 0)
{
    json_value *first = json_array_create();
    json_value *cur = first;
    for (size_t i = 0; i < m; i++) {
        json_value *next = i + 1 == m ? json_retain(first) : json_array_create();
        EXPECT_EQ(json_array_append_new(cur, next), 0);
        if (period > 0) {
            json_value *leaf = json_integer_create(static_cast<int64_t>(i) % period);
            EXPECT_EQ(json_array_append_new(cur, leaf), 0);
        }
        cur = next;
    }
    return first;
}

// Clears the ring's first node while holding it, which frees every other.
void release_ring(json_value *first)
{
    json_array_clear(first);
    json_release(first);
}

// Loops of m and n containers: the old walk took about lcm(m, n) steps and
// as many frames.  Every answer here must come from a walk of at most about
// m + n pairs and memory linear in the two rings' bytes.
TEST(CompareCost, LoopsOfDifferentLengthsCompareInLinearPairsAndBytes)
{
    struct row {
        size_t m, n;
        int p, q;  // leaf periods (0: no leaves); equal exactly when p == q
    };
    const row rows[] = {
        {2, 2, 0, 0},       {2, 4, 0, 0},        {2, 3, 0, 0},         {3, 7, 0, 0},
        {10, 11, 0, 0},     {89, 97, 0, 0},      {100, 101, 0, 0},     {1000, 1001, 0, 0},
        {4096, 4097, 0, 0}, {9973, 10007, 0, 0}, {10000, 10001, 0, 0}, {6, 9, 3, 3},
        {6, 9, 3, 1},       {4, 6, 2, 2},        {4, 6, 2, 1},         {6000, 6003, 3, 3},
        {6000, 6004, 3, 2}, {9999, 10002, 3, 3}, {10000, 10000, 2, 1}, {2, 10000, 2, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.m) + " vs " + std::to_string(r.n) + ", periods " +
                     std::to_string(r.p) + " and " + std::to_string(r.q));
        counting_hooks::scope hooks;
        json_value *a = ring(r.m, r.p), *b = ring(r.n, r.q);
        const long long tree_bytes = state.live_bytes;
        for (int swap = 0; swap < 2; swap++) {
            pair_budget budget(8 * (r.m + r.n));
            state.peak_bytes = state.live_bytes;
            const int equal = swap ? json_equal(b, a) : json_equal(a, b);
            EXPECT_EQ(equal, r.p == r.q ? 1 : 0);
            EXPECT_LE(equal_pairs_walked, 2 * (r.m + r.n) + 1);
            EXPECT_LE(state.peak_bytes - tree_bytes, 4 * tree_bytes + 16384);
            EXPECT_EQ(state.live_bytes, tree_bytes);
        }
        release_ring(a);
        release_ring(b);
        EXPECT_EQ(state.live, 0);
    }
}

// The ring whose root the caller only borrows: a = [x], x = [a], with both
// of the caller's references gone, so that every container of the ring has
// one reference, from its parent; b's ring closes one level below b.  A walk
// that keeps track of shared containers only goes round a for ever.
TEST(CompareCost, RingWithABorrowedRoot)
{
    counting_hooks::scope hooks;
    for (int leaf = 0; leaf < 2; leaf++) {
        SCOPED_TRACE(leaf ? "b has a different leaf" : "equal");
        json_value *a = json_array_create(), *x = json_array_create();
        ASSERT_EQ(json_array_append_new(a, json_retain(x)), 0);
        ASSERT_EQ(json_array_append_new(x, json_retain(a)), 0);
        json_release(x);
        json_release(a);  // a and x now hold each other only
        ASSERT_EQ(a->refcount, 1u);
        ASSERT_EQ(x->refcount, 1u);
        json_value *b = json_array_create(), *y = json_array_create(), *z = json_array_create();
        ASSERT_EQ(json_array_append_new(b, y), 0);
        ASSERT_EQ(json_array_append_new(y, z), 0);
        ASSERT_EQ(json_array_append_new(z, json_retain(y)), 0);
        json_value *leaf_of_b = nullptr;
        if (leaf) {
            leaf_of_b = json_array_create();  // [[[... []]]] one level down: not [[[...]]]
            ASSERT_EQ(json_array_append_new(z, leaf_of_b), 0);
        }
        {
            pair_budget budget(1000);
            EXPECT_EQ(json_equal(a, b), leaf ? 0 : 1);
            EXPECT_LE(equal_pairs_walked, 12u);
            EXPECT_EQ(json_equal(b, a), leaf ? 0 : 1);
            EXPECT_LE(equal_pairs_walked, 12u);
            EXPECT_EQ(json_equal(x, b), leaf ? 0 : 1);
            EXPECT_EQ(json_equal(a, x), 1);
            EXPECT_EQ(json_equal(a, y), leaf ? 0 : 1);
        }
        json_retain(a);
        json_array_clear(a);  // frees x, which held a
        json_release(a);
        json_array_clear(z);  // breaks b's ring
        json_release(b);
        EXPECT_EQ(state.live, 0);
    }
}

// L = [L', L'] nested d levels, built twice: the old walk went down every
// path (2^d of them); remembering the pairs proven equal makes it d + 1.
json_value *doubled(int depth, int64_t leaf)
{
    json_value *cur = json_integer_create(leaf);
    for (int i = 0; i < depth; i++) {
        json_value *outer = json_array_create();
        EXPECT_EQ(json_array_append_new(outer, json_retain(cur)), 0);
        EXPECT_EQ(json_array_append_new(outer, cur), 0);
        cur = outer;
    }
    return cur;
}

// The same as a plain tree: every path its own containers (2^(d+1) - 1).
json_value *doubled_unshared(int depth, int64_t leaf)
{
    if (depth == 0)
        return json_integer_create(leaf);
    json_value *outer = json_array_create();
    EXPECT_EQ(json_array_append_new(outer, doubled_unshared(depth - 1, leaf)), 0);
    EXPECT_EQ(json_array_append_new(outer, doubled_unshared(depth - 1, leaf)), 0);
    return outer;
}

TEST(CompareCost, SubtreesSharedAtEveryLevelCompareInLinearPairs)
{
    pair_budget budget(100000);
    for (int d = 1; d <= 60; d++) {
        SCOPED_TRACE("depth " + std::to_string(d));
        json_value *a = doubled(d, 1), *b = doubled(d, 1), *c = doubled(d, 2);
        const size_t containers = static_cast<size_t>(d);
        EXPECT_EQ(json_equal(a, b), 1);
        EXPECT_LE(equal_pairs_walked, 2 * (2 * containers) + 1);
        EXPECT_EQ(json_equal(b, a), 1);
        EXPECT_LE(equal_pairs_walked, 2 * (2 * containers) + 1);
        EXPECT_EQ(json_equal(a, c), 0);
        EXPECT_LE(equal_pairs_walked, 2 * (2 * containers) + 1);
        if (d <= 12) {
            // Against a plain tree of the same shape: linear in that tree.
            json_value *t = doubled_unshared(d, 1), *u = doubled_unshared(d, 2);
            const size_t tree_containers = (size_t(1) << d) - 1;
            EXPECT_EQ(json_equal(a, t), 1);
            EXPECT_LE(equal_pairs_walked, 2 * (containers + tree_containers) + 1);
            EXPECT_EQ(json_equal(t, a), 1);
            EXPECT_LE(equal_pairs_walked, 2 * (containers + tree_containers) + 1);
            EXPECT_EQ(json_equal(u, a), 0);
            json_release(t);
            json_release(u);
        }
        json_release(a);
        json_release(b);
        json_release(c);
    }
}

// A copy has a value of its own for every path: 2^(d+1) - 1 of them for d
// levels of [L', L'].
TEST(CompareCost, CopyOfSharedSubtreesHasOneValuePerPath)
{
    for (int d = 0; d <= 12; d++) {
        json_value *a = doubled(d, 3);
        json_value *copy = json_deep_copy(a);
        ASSERT_NE(copy, nullptr);
        std::vector<const json_value *> seen, todo{copy};
        while (!todo.empty()) {
            const json_value *v = todo.back();
            todo.pop_back();
            seen.push_back(v);
            for (size_t i = 0; i < json_array_size(v); i++)
                todo.push_back(json_array_at(v, i));
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), (1 << (d + 1)) - 1) << d;
        EXPECT_EQ(json_equal(copy, a), 1);
        json_release(copy);
        json_release(a);
    }
}

// A tree without a container held twice compares with the walk's stack and
// nothing per container.
TEST(CompareCost, TreesWithoutSharingNeedOnlyTheStack)
{
    counting_hooks::scope hooks;
    json_value *a = json_array_create(), *b = json_array_create();
    for (int i = 0; i < 10000; i++) {
        json_value *pair[2] = {json_object_create(), json_object_create()};
        for (json_value *o : pair) {
            json_object_set_new(o, "k", json_integer_create(i));
            json_object_set_new(o, "v", json_array_create());
        }
        json_array_append_new(a, pair[0]);
        json_array_append_new(b, pair[1]);
    }
    const long long tree_bytes = state.live_bytes;
    state.peak_bytes = tree_bytes;
    EXPECT_EQ(json_equal(a, b), 1);
    EXPECT_LE(state.peak_bytes - tree_bytes, 4096);
    json_release(a);
    json_release(b);
    EXPECT_EQ(state.live, 0);
}

// ---- equality on graphs against a model ---------------------------------

// A graph of containers: each slot holds a small integer or a node.  Object
// members are stored in an order of their own per node, so that equality
// must not depend on it.
struct graph_node {
    bool object;
    std::vector<int> slots;  // >= 0: node index; < 0: the integer -1 - slot
};

// Bisimilarity: the largest relation of pairs of nodes of one kind and size
// whose slots match (same integer, or related nodes), found by striking out
// pairs until nothing changes.
std::vector<std::vector<char>> model_equal(const std::vector<graph_node> &g)
{
    const size_t n = g.size();
    std::vector<std::vector<char>> eq(n, std::vector<char>(n, 0));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++)
            eq[i][j] = g[i].object == g[j].object && g[i].slots.size() == g[j].slots.size();
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < n; i++) {
            for (size_t j = 0; j < n; j++) {
                if (!eq[i][j])
                    continue;
                for (size_t k = 0; k < g[i].slots.size(); k++) {
                    const int s = g[i].slots[k], t = g[j].slots[k];
                    const bool same = s < 0 || t < 0 ? s == t : eq[size_t(s)][size_t(t)] != 0;
                    if (!same) {
                        eq[i][j] = 0;
                        changed = true;
                        break;
                    }
                }
            }
        }
    }
    return eq;
}

size_t reachable_containers(const std::vector<graph_node> &g, int from)
{
    std::vector<char> seen(g.size(), 0);
    std::vector<int> todo{from};
    seen[size_t(from)] = 1;
    size_t count = 0;
    while (!todo.empty()) {
        const int i = todo.back();
        todo.pop_back();
        count++;
        for (int s : g[size_t(i)].slots)
            if (s >= 0 && !seen[size_t(s)]) {
                seen[size_t(s)] = 1;
                todo.push_back(s);
            }
    }
    return count;
}

// The library's values for g: node i is values[i].  The caller's reference
// is kept only on nodes that no slot holds; the others are borrowed, so that
// rings whose every container has a single reference occur.
std::vector<json_value *> build_graph(const std::vector<graph_node> &g, std::mt19937_64 &rng,
                                      std::vector<char> &owned)
{
    static const char *const keys[] = {"a", "b", "c", "d"};
    std::vector<json_value *> v;
    for (const graph_node &n : g)
        v.push_back(n.object ? json_object_create() : json_array_create());
    std::vector<int> parents(g.size(), 0);
    for (size_t i = 0; i < g.size(); i++) {
        std::vector<size_t> order(g[i].slots.size());
        for (size_t k = 0; k < order.size(); k++)
            order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t k = 0; k < g[i].slots.size(); k++) {
            const size_t slot = g[i].object ? order[k] : k;
            const int s = g[i].slots[slot];
            json_value *item = s < 0 ? json_integer_create(-1 - s) : json_retain(v[size_t(s)]);
            if (s >= 0)
                parents[size_t(s)]++;
            const int stored = g[i].object ? json_object_set_new(v[i], keys[slot], item)
                                           : json_array_append_new(v[i], item);
            EXPECT_EQ(stored, 0);
        }
    }
    owned.assign(g.size(), 1);
    for (size_t i = 0; i < g.size(); i++) {
        if (parents[i] > 0) {
            json_release(v[i]);
            owned[i] = 0;
        }
    }
    return v;
}

void release_graph(std::vector<json_value *> &v, const std::vector<char> &owned)
{
    for (size_t i = 0; i < v.size(); i++)
        if (!owned[i])
            json_retain(v[i]);
    for (json_value *x : v) {
        if (json_is_array(x))
            json_array_clear(x);
        else
            json_object_clear(x);
    }
    for (json_value *x : v)
        json_release(x);
}

TEST(CompareCost, RandomGraphsAgainstAModelOfEquality)
{
    std::mt19937_64 rng(22);
    size_t equal_pairs = 0, unequal_pairs = 0;
    pair_budget budget(100000);
    counting_hooks::scope hooks;
    for (int round = 0; round < 3000; round++) {
        const size_t n = 2 + rng() % 9;
        std::vector<graph_node> g(n);
        for (size_t i = 0; i < n; i++) {
            g[i].object = rng() % 4 == 0;
            const size_t slots = rng() % 4;
            for (size_t k = 0; k < slots; k++) {
                // A container cannot hold itself directly.
                const int to = int((i + 1 + rng() % (n - 1)) % n);
                g[i].slots.push_back(rng() % 3 == 0 ? -1 - int(rng() % 2) : to);
            }
        }
        std::vector<char> owned;
        std::vector<json_value *> v = build_graph(g, rng, owned);
        const auto eq = model_equal(g);
        for (size_t i = 0; i < n; i++) {
            for (size_t j = 0; j < n; j++) {
                SCOPED_TRACE("seed 22, round " + std::to_string(round) + ", nodes " +
                             std::to_string(i) + " and " + std::to_string(j));
                const int expected = eq[i][j] ? 1 : 0;
                ASSERT_EQ(json_equal(v[i], v[j]), expected);
                if (i != j) {
                    const size_t bound =
                        2 * (reachable_containers(g, int(i)) + reachable_containers(g, int(j))) + 1;
                    EXPECT_LE(equal_pairs_walked, bound);
                }
                (expected ? equal_pairs : unequal_pairs)++;
            }
        }
        release_graph(v, owned);
        ASSERT_EQ(state.live, 0);
    }
    EXPECT_GT(equal_pairs, 2000u);
    EXPECT_GT(unequal_pairs, 2000u);
}

// The comparison's own memory failing at every point: 0 (no proof of a
// difference, as documented), nothing left behind, and the right answer
// once the memory is there.
TEST(CompareCost, EveryAllocationFailureOfAComparison)
{
    counting_hooks::scope hooks;
    json_value *a = ring(300, 3), *b = ring(600, 3);
    json_value *c = doubled(40, 7), *d = doubled(40, 7);
    const long long live = state.live;
    for (int which = 0; which < 2; which++) {
        size_t points = 0;
        for (size_t n = 1;; n++) {
            ASSERT_LT(n, 1000u);
            counting_hooks::fail_nth_from_now(n);
            const int equal = which ? json_equal(c, d) : json_equal(a, b);
            const bool failed = state.failures > 0;
            counting_hooks::fail_none();
            EXPECT_EQ(state.live, live);
            if (!failed) {
                EXPECT_EQ(equal, 1);
                break;
            }
            EXPECT_EQ(equal, 0) << n;
            state.failures = 0;
            points++;
        }
        EXPECT_GE(points, 3u);
    }
    release_ring(a);
    release_ring(b);
    json_release(c);
    json_release(d);
    EXPECT_EQ(state.live, 0);
}

}  // namespace
