// The ordered hash table against a reference model (std::map plus the order
// of first insertion) over long fixed-seed random sequences, with the
// structure's invariants re-checked after every step; and its growth points,
// bucket-run repairs, ownership of values and out-of-memory behaviour.  Most
// tests run under both routings: the normal one, where a table of up to
// small_table_limit entries has no buckets, and the bucket path from the
// first entry on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "hash_table.h"
#include "table_path.h"
#include "value.h"

using namespace orderly::internal;

namespace {

// A fixed seed makes bucket placement, and so every sweep below, replayable.
// Nothing in this executable creates an object before this runs.
const uint32_t table_seed = [] {
    hash_seed_init(0x5eed1234u);
    return hash_seed.load();
}();

// The most entries a table holds without buckets under the routing in force.
size_t small_limit() { return current_table_routing() == bucket_path ? 0 : small_table_limit; }

// The order of a table that has had n distinct keys set one by one and none
// deleted: no buckets within the small limit; past it, the smallest power of
// two (two at least) that holds n, since each growth doubles and the first
// is sized for the count it is made at.
size_t grown_order(size_t n)
{
    if (n <= small_limit())
        return 0;
    size_t order = 1;
    while ((size_t{1} << order) < n)
        order++;
    return order;
}

// The order hash_table_build gives a pending table of n members: no buckets
// within the small limit; past it, one bucket for every decoded_bucket_load
// members, as a power of two (two at least).
size_t built_order(size_t n)
{
    if (n <= small_limit())
        return 0;
    const size_t want = (n + decoded_bucket_load - 1) / decoded_bucket_load;
    size_t order = 1;
    while ((size_t{1} << order) < want)
        order++;
    return order;
}

// A test run once under each routing, the routing in force throughout.
class routed_test : public testing::TestWithParam<int> {
    table_route saved = table_route::normal;

protected:
    void SetUp() override
    {
        saved = hash_table_force_path;
        hash_table_force_path = static_cast<table_route>(GetParam());
    }
    void TearDown() override { hash_table_force_path = saved; }
    bool normal() const { return GetParam() == normal_path; }
};

std::string routing_name(const testing::TestParamInfo<int> &info)
{
    return info.param == normal_path ? "Normal" : "Buckets";
}

size_t buckets_of(const hash_table &t) { return size_t{1} << t.order; }

const hash_entry *entry_of_handle(const list_link *handle)
{
    return reinterpret_cast<const hash_entry *>(reinterpret_cast<const char *>(handle) -
                                                offsetof(hash_entry, insertion_link));
}

const char *key_of(const hash_entry *e)
{
    return reinterpret_cast<const char *>(e) + offsetof(hash_entry, key);
}

// Checks every structural invariant; an empty result means all hold.  load:
// the most entries per bucket, 1 but in a built table not inserted into
// since (decoded_bucket_load).
std::string check_invariants(const hash_table &t, size_t load = 1)
{
    const list_link *isent = &t.insertion_list;
    // insertion_list: count entries, each properly linked, keys terminated;
    // the entries' addresses summed (and squared) to hold against the chains.
    size_t n = 0;
    uint64_t sum_i = 0, sq_i = 0;
    const list_link *prev = isent;
    for (const list_link *l = isent->next; l != isent; prev = l, l = l->next) {
        if (++n > t.count)
            return "insertion_list holds more than count entries";
        if (l->prev != prev)
            return "insertion_list prev link broken at entry " + std::to_string(n);
        const hash_entry *e = entry_of_handle(l);
        if (key_of(e)[e->key_len] != '\0')
            return "stored key not NUL-terminated at entry " + std::to_string(n);
        uint64_t a = reinterpret_cast<uintptr_t>(e);
        sum_i += a;
        sq_i += a * a;
    }
    if (isent->prev != prev)
        return "insertion_list sentinel prev is not the last entry";
    if (n != t.count)
        return "insertion_list holds " + std::to_string(n) + " entries, count is " +
               std::to_string(t.count);
    if (!t.buckets) {
        // Only a table within the small limit is without buckets.
        if (t.count > small_limit() || t.order != 0)
            return "a table without buckets has count " + std::to_string(t.count) + ", order " +
                   std::to_string(t.order);
        return {};
    }
    const size_t nb = buckets_of(t);
    if (t.count > load * nb)
        return "count " + std::to_string(t.count) + " above " + std::to_string(load) +
               " times the bucket count " + std::to_string(nb);
    // Each chain holds only entries of its bucket, and the chains together
    // hold the insertion list's entries, each once.
    size_t in_chains = 0;
    uint64_t sum_b = 0, sq_b = 0;
    for (size_t b = 0; b < nb; b++)
        for (const hash_entry *e = t.buckets[b].first; e; e = e->bucket_next) {
            if (++in_chains > t.count)
                return "the bucket chains hold more than count entries (or loop)";
            if ((e->hash & (nb - 1)) != b)
                return "an entry of bucket " + std::to_string(e->hash & (nb - 1)) +
                       " is chained in bucket " + std::to_string(b);
            const list_link *il = &e->insertion_link;
            if (il->prev->next != il || il->next->prev != il)
                return "a chained entry's insertion_link is not linked";
            uint64_t a = reinterpret_cast<uintptr_t>(e);
            sum_b += a;
            sq_b += a * a;
        }
    if (in_chains != t.count)
        return "the bucket chains hold " + std::to_string(in_chains) + " entries, count is " +
               std::to_string(t.count);
    if (sum_b != sum_i || sq_b != sq_i)
        return "the chains and the insertion list hold different entries";
    return {};
}

std::string key_string(const list_link *handle)
{
    return std::string(hash_table_entry_key(handle), hash_table_entry_key_len(handle));
}

// Keys in iteration order.
std::vector<std::string> iteration(const hash_table &t)
{
    std::vector<std::string> keys;
    for (const list_link *h = hash_table_first(&t); h; h = hash_table_next(&t, h))
        keys.push_back(key_string(h));
    return keys;
}

int set_int(hash_table &t, const std::string &key, int64_t v)
{
    json_value *value = json_integer_create(v);
    int r = hash_table_set(&t, key.data(), key.size(), value);
    if (r != 0)
        json_release(value);
    return r;
}

json_value *get(const hash_table &t, const std::string &key)
{
    return hash_table_get(&t, key.data(), key.size());
}

int del(hash_table &t, const std::string &key)
{
    return hash_table_del(&t, key.data(), key.size());
}

// A fresh, initialised table that is closed at the end of the scope.
struct table_scope {
    hash_table t;
    table_scope() { EXPECT_EQ(hash_table_init(&t), 0); }
    ~table_scope() { hash_table_close(&t); }
};

// Keys whose buckets agree at the given order (low `order` bits of the hash).
std::vector<std::string> colliding_keys(size_t how_many, unsigned order, const std::string &stem)
{
    std::vector<std::string> keys;
    uint32_t mask = (uint32_t{1} << order) - 1, want = 0;
    for (int i = 0; keys.size() < how_many; i++) {
        std::string k = stem + std::to_string(i);
        uint32_t b = key_hash(k.data(), k.size(), hash_seed.load()) & mask;
        if (keys.empty())
            want = b;
        if (b == want)
            keys.push_back(k);
    }
    return keys;
}

// ---- model sweep ------------------------------------------------------------

// Empty key, NUL bytes at every place, keys that are prefixes of one another,
// keys that differ only after a NUL, and random binary keys up to 40 bytes.
std::vector<std::string> key_pool(std::mt19937 &rng, size_t size)
{
    std::vector<std::string> pool = {std::string(),
                                     std::string(1, '\0'),
                                     std::string(2, '\0'),
                                     "a",
                                     std::string("a\0", 2),
                                     std::string("\0a", 2),
                                     "ab",
                                     "abc",
                                     std::string("ab\0c", 4),
                                     std::string("ab\0d", 4),
                                     "test",
                                     "test1",
                                     std::string("tes\0t", 5),
                                     std::string("test\0", 5)};
    while (pool.size() < size) {
        std::string k;
        if (rng() % 3 == 0 && !pool.empty()) {
            // A prefix or an extension of an existing key.
            const std::string &base = pool[rng() % pool.size()];
            k = rng() % 2 ? base.substr(0, rng() % (base.size() + 1)) : base + char(rng() % 4);
        } else {
            size_t len = rng() % 41;
            for (size_t i = 0; i < len; i++)
                k += static_cast<char>(rng() % 8 == 0 ? 0 : rng());
        }
        if (std::find(pool.begin(), pool.end(), k) == pool.end())
            pool.push_back(k);
    }
    return pool;
}

struct sweep {
    uint32_t seed;
    size_t pool_size;
    int steps;
    size_t reaches_order;  // the table must grow at least this far (on the bucket path)
};

// Replays one sweep; returns an empty string or the first disagreement.
std::string run_sweep(const sweep &s)
{
    std::mt19937 rng(s.seed);
    std::vector<std::string> pool = key_pool(rng, s.pool_size);
    pool.resize(s.pool_size);  // the pool starts with more keys than the smallest sweeps take
    std::map<std::string, int64_t> model;
    std::vector<std::string> order;

    counting_hooks::scope hooks;
    hash_table t;
    if (hash_table_init(&t) != 0)
        return "init failed";
    std::string failure;
    for (int step = 0; step < s.steps && failure.empty(); step++) {
        // Fill during the first half, drain during the second: tables grow
        // through many orders and then run nearly empty again.
        bool filling = step < s.steps / 2;
        unsigned op = rng() % 100;
        const std::string &key = pool[rng() % pool.size()];
        auto fail = [&](const std::string &what) {
            std::string hex;
            for (unsigned char c : key) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x", c);
                hex += b;
            }
            failure = "sweep seed " + std::to_string(s.seed) + " (table seed " +
                      std::to_string(table_seed) + "), step " + std::to_string(step) + ", op " +
                      std::to_string(op) + ", key '" + hex + "': " + what;
        };
        if (op < (filling ? 55u : 25u)) {
            int64_t v = step;
            if (set_int(t, key, v) != 0) {
                fail("set failed");
                break;
            }
            // The entry's stored hash is the key's hash under the seed.
            const list_link *newest = t.insertion_list.prev;
            if (model.emplace(key, v).second) {
                order.push_back(key);
                const hash_entry *e = entry_of_handle(newest);
                if (e->hash != key_hash(key.data(), key.size(), hash_seed.load())) {
                    fail("stored hash differs from the key's hash");
                    break;
                }
            } else {
                model[key] = v;
            }
        } else if (op < 80) {
            int r = del(t, key);
            bool present = model.erase(key) != 0;
            if (present)
                order.erase(std::find(order.begin(), order.end(), key));
            if (r != (present ? 0 : -1))
                fail("del returned " + std::to_string(r));
        } else if (op < 97) {
            json_value *v = get(t, key);
            auto it = model.find(key);
            if (it == model.end() ? v != nullptr : !v || json_integer_get(v) != it->second)
                fail("get disagrees");
        } else {
            size_t i = 0;
            for (const list_link *h = hash_table_first(&t); h && failure.empty();
                 h = hash_table_next(&t, h), i++) {
                if (i >= order.size() || key_string(h) != order[i] ||
                    json_integer_get(hash_table_entry_value(h)) != model[order[i]])
                    fail("iteration differs at position " + std::to_string(i));
            }
            if (failure.empty() && i != order.size())
                fail("iteration ends after " + std::to_string(i) + " entries");
        }
        if (!failure.empty())
            break;
        if (t.count != model.size())
            fail("count " + std::to_string(t.count) + ", model holds " +
                 std::to_string(model.size()));
        else if (std::string broken = check_invariants(t); !broken.empty())
            fail(broken);
        // One block per entry, one per integer value, one bucket array once
        // there are buckets: anything else is a leak or a missed release.
        else if (counting_hooks::state.live !=
                 static_cast<long long>(2 * model.size() + (t.buckets ? 1 : 0)))
            fail("live blocks " + std::to_string(counting_hooks::state.live));
        // A pool that fits within the limit never brings buckets.
        else if (s.pool_size <= small_limit() && t.buckets)
            fail("buckets for a pool of " + std::to_string(s.pool_size) + " keys");
    }
    size_t reached = t.order;
    hash_table_close(&t);
    if (failure.empty() && s.pool_size > small_limit() && reached < s.reaches_order)
        failure = "sweep seed " + std::to_string(s.seed) + " only reached order " +
                  std::to_string(reached);
    if (failure.empty() && counting_hooks::state.live != 0)
        failure = "sweep seed " + std::to_string(s.seed) + ": blocks left after close";
    return failure;
}

class HashTableModel : public routed_test {};
INSTANTIATE_TEST_SUITE_P(Routing, HashTableModel, testing::Values(normal_path, bucket_path),
                         routing_name);

TEST_P(HashTableModel, RandomOperationSequences)
{
    static const sweep sweeps[] = {
        // Within the small limit, and just past it: without buckets all
        // along, and crossing into buckets at some point of the fill.
        {5, small_table_limit, 3000, 3},
        {6, small_table_limit + 2, 3000, 4},
        {1, 20, 4000, 4},  // few keys: heavy replacement and re-insertion
        {2, 200, 8000, 8},
        {3, 1200, 12000, 10},
        {4, 3000, 12000, 11},
        {0xC0FFEE, 600, 10000, 9},
    };
    for (const sweep &s : sweeps) {
        std::string failure = run_sweep(s);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// ---- fixed cases ------------------------------------------------------------

// On the bucket path a table gets its buckets with its first entry.
TEST(HashTable, NewTableHasNoBucketsUntilItsFirstEntry)
{
    table_path route(bucket_path);
    counting_hooks::scope hooks;
    counting_hooks::fail_nth_from_now(1, true);
    hash_table t;
    EXPECT_EQ(hash_table_init(&t), 0);  // allocates nothing, so it cannot fail
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.order, 0u);
    EXPECT_EQ(hash_table_first(&t), nullptr);
    EXPECT_EQ(get(t, ""), nullptr);
    EXPECT_EQ(del(t, "x"), -1);
    hash_table_clear(&t);
    EXPECT_EQ(check_invariants(t), "");
    EXPECT_EQ(counting_hooks::state.attempts, 0u);

    // The first entry brings the buckets; when they cannot be had, the table
    // stays as it was.
    EXPECT_EQ(hash_table_set(&t, "k", 1, json_true_value()), -1);
    EXPECT_EQ(counting_hooks::state.attempts, 1u);
    EXPECT_EQ(counting_hooks::state.last_size, 2 * sizeof(hash_bucket));
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_EQ(check_invariants(t), "");
    counting_hooks::fail_none();
    // The buckets come, the entry does not: the buckets stay.
    counting_hooks::fail_nth_from_now(2);
    EXPECT_EQ(hash_table_set(&t, "k", 1, json_true_value()), -1);
    counting_hooks::fail_none();
    ASSERT_NE(t.buckets, nullptr);
    EXPECT_EQ(t.order, 1u);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(counting_hooks::state.live, 1);
    EXPECT_EQ(check_invariants(t), "");
    ASSERT_EQ(hash_table_set(&t, "k", 1, json_true_value()), 0);
    EXPECT_EQ(t.order, 1u);
    EXPECT_EQ(get(t, "k"), json_true_value());
    EXPECT_EQ(check_invariants(t), "");
    EXPECT_EQ(counting_hooks::state.live, 2);  // buckets and entry
    hash_table_close(&t);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// Normally the entries up to the limit come one block each and nothing
// else; the next one brings the buckets a table grown entry by entry would
// have for it, and when they cannot be had the table stays as it was.
TEST(HashTable, NoBucketsUpToTheSmallLimit)
{
    ASSERT_EQ(current_table_routing(), normal_path);
    counting_hooks::scope hooks;
    {
        table_scope s;
        for (size_t i = 0; i < small_table_limit; i++) {
            const size_t attempts = counting_hooks::state.attempts;
            ASSERT_EQ(set_int(s.t, "k" + std::to_string(i), int64_t(i)), 0);
            EXPECT_EQ(counting_hooks::state.attempts - attempts, 2u)
                << "the value and the entry, after " << i;
            EXPECT_EQ(s.t.buckets, nullptr);
            EXPECT_EQ(s.t.order, 0u);
            EXPECT_EQ(check_invariants(s.t), "");
        }
        std::vector<std::string> before = iteration(s.t);
        const long long live = counting_hooks::state.live;
        json_value *v = json_integer_create(-1);
        counting_hooks::fail_nth_from_now(1, true);
        EXPECT_EQ(hash_table_set(&s.t, "past", 4, v), -1);
        counting_hooks::fail_none();
        EXPECT_EQ(counting_hooks::state.last_size,
                  (size_t{1} << grown_order(small_table_limit + 1)) * sizeof(hash_bucket));
        EXPECT_EQ(s.t.buckets, nullptr);
        EXPECT_EQ(s.t.count, small_table_limit);
        EXPECT_EQ(iteration(s.t), before);
        EXPECT_EQ(check_invariants(s.t), "");
        EXPECT_EQ(counting_hooks::state.live, live + 1);  // v
        ASSERT_EQ(hash_table_set(&s.t, "past", 4, v), 0);
        EXPECT_EQ(s.t.order, grown_order(small_table_limit + 1));
        EXPECT_EQ(s.t.order, 4u);  // nine entries: sixteen buckets
        EXPECT_EQ(check_invariants(s.t), "");
        before.push_back("past");
        EXPECT_EQ(iteration(s.t), before);
        for (size_t i = 0; i < small_table_limit; i++)
            EXPECT_EQ(json_integer_get(get(s.t, "k" + std::to_string(i))), int64_t(i));
        EXPECT_EQ(get(s.t, "past"), v);
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// The entries as (hash, key) pairs: a table without buckets in insertion
// order, one with buckets chain by chain, bucket 0 first.
using layout = std::vector<std::pair<uint32_t, std::string>>;

layout bucket_layout(const hash_table &t)
{
    layout out;
    if (!t.buckets) {
        for (const list_link *l = t.insertion_list.next; l != &t.insertion_list; l = l->next) {
            const hash_entry *e = entry_of_handle(l);
            out.emplace_back(e->hash, std::string(key_of(e), e->key_len));
        }
        return out;
    }
    for (size_t b = 0; b < buckets_of(t); b++)
        for (const hash_entry *e = t.buckets[b].first; e; e = e->bucket_next)
            out.emplace_back(e->hash, std::string(key_of(e), e->key_len));
    return out;
}

// The placement rule: an entry becomes the head of its bucket's chain; in
// the layout that is before the bucket's first entry or, for an empty
// bucket, before the first entry of a later bucket.
void place(layout &list, std::pair<uint32_t, std::string> entry, uint32_t mask)
{
    auto head = std::find_if(list.begin(), list.end(), [&](const auto &e) {
        return (e.first & mask) >= (entry.first & mask);
    });
    list.insert(head, std::move(entry));
}

class HashTablePaths : public routed_test {};
INSTANTIATE_TEST_SUITE_P(Routing, HashTablePaths, testing::Values(normal_path, bucket_path),
                         routing_name);

TEST_P(HashTablePaths, GrowthPointsAndLayout)
{
    table_scope s;
    for (int i = 1; i <= 70; i++) {
        std::string key = "k" + std::to_string(i);
        // Predict the layout: a table without buckets lists its entries in
        // insertion order; a growth re-places every entry in insertion order
        // under the new mask (for a table without buckets, at the smallest
        // power of two, two at least, that holds the new count); then the new
        // entry is placed.
        layout expected = bucket_layout(s.t);
        size_t order = s.t.order;
        bool regrow = false;
        if (!s.t.buckets) {
            if (s.t.count + 1 > small_limit()) {
                for (order = 1; (size_t{1} << order) < s.t.count + 1; order++) {
                }
                regrow = true;
            }
        } else if (s.t.count >= buckets_of(s.t)) {
            order++;
            regrow = true;
        }
        if (regrow) {
            layout regrown;
            for (const std::string &k : iteration(s.t))
                place(regrown, {key_hash(k.data(), k.size(), hash_seed.load()), k},
                      (uint32_t{1} << order) - 1);
            expected = std::move(regrown);
        }
        std::pair<uint32_t, std::string> added{key_hash(key.data(), key.size(), hash_seed.load()),
                                               key};
        if (order == 0)
            expected.push_back(added);
        else
            place(expected, added, (uint32_t{1} << order) - 1);

        ASSERT_EQ(set_int(s.t, key, i), 0);
        // On the bucket path the first insertion brings two buckets, the 3rd
        // grows to 4, the 5th to 8, the 9th to 16, the 17th to 32 (the 8th and
        // 16th do not), and so on.  Normally there are none up to the 8th,
        // then the 9th brings sixteen, and from there it is the same.
        unsigned expected_order = i <= 2    ? 1
                                  : i <= 4  ? 2
                                  : i <= 8  ? 3
                                  : i <= 16 ? 4
                                  : i <= 32 ? 5
                                  : i <= 64 ? 6
                                            : 7;
        if (normal() && size_t(i) <= small_table_limit)
            expected_order = 0;
        ASSERT_EQ(s.t.order, expected_order) << "after insertion " << i;
        ASSERT_EQ(s.t.buckets == nullptr, expected_order == 0) << "after insertion " << i;
        ASSERT_EQ(s.t.count, size_t(i));
        ASSERT_EQ(check_invariants(s.t), "") << "after insertion " << i;
        ASSERT_EQ(bucket_layout(s.t), expected) << "after insertion " << i;
        for (int j = 1; j <= i; j++)
            ASSERT_EQ(json_integer_get(get(s.t, "k" + std::to_string(j))), j)
                << "after insertion " << i;
    }
}

TEST_P(HashTablePaths, LengthIsComparedWhenHashesAreEqual)
{
    // The empty key hashes to 0xdeadbeef + seed without mixing, so a seed can
    // be picked that gives it the stored hash of another key: the lookup then
    // reaches that entry with an equal hash and must still tell the lengths
    // apart (comparing zero bytes proves nothing).
    const uint32_t saved = hash_seed.load();
    table_scope s;
    ASSERT_EQ(set_int(s.t, "abc", 1), 0);
    const uint32_t h = key_hash("abc", 3, saved);
    ASSERT_NE(h, 0xdeadbeefu) << "choose another key";
    hash_seed.store(h - 0xdeadbeefu);
    ASSERT_EQ(key_hash("", 0, hash_seed.load()), h);
    EXPECT_EQ(get(s.t, ""), nullptr);
    EXPECT_EQ(del(s.t, ""), -1);
    EXPECT_EQ(set_int(s.t, "", 2), 0);
    EXPECT_EQ(s.t.count, 2u);
    EXPECT_EQ(json_integer_get(get(s.t, "")), 2);
    EXPECT_EQ(del(s.t, ""), 0);
    hash_seed.store(saved);
    EXPECT_EQ(json_integer_get(get(s.t, "abc")), 1);
    EXPECT_EQ(check_invariants(s.t), "");
}

TEST_P(HashTablePaths, ReplaceAtFullCountNeitherGrowsNorAllocates)
{
    counting_hooks::scope hooks;
    {
        table_scope s;
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(set_int(s.t, "k" + std::to_string(i), i), 0);
        std::vector<std::string> before = iteration(s.t);
        const hash_bucket *buckets = s.t.buckets;
        json_value *v = json_integer_create(33);
        const size_t attempts = counting_hooks::state.attempts;
        // Every allocation would fail: a replacement needs none.
        counting_hooks::fail_nth_from_now(1, true);
        ASSERT_EQ(hash_table_set(&s.t, "k3", 2, v), 0);
        counting_hooks::fail_none();
        EXPECT_EQ(counting_hooks::state.attempts, attempts);
        // Eight buckets, or none: eight is the small limit.
        EXPECT_EQ(s.t.order, normal() ? 0u : 3u);
        EXPECT_EQ(s.t.buckets, buckets);
        EXPECT_EQ(s.t.buckets == nullptr, normal());
        EXPECT_EQ(s.t.count, 8u);
        EXPECT_EQ(get(s.t, "k3"), v);
        EXPECT_EQ(iteration(s.t), before);
        EXPECT_EQ(check_invariants(s.t), "");
        // The 9th key still grows the table, to sixteen buckets either way.
        ASSERT_EQ(set_int(s.t, "k8", 8), 0);
        EXPECT_EQ(s.t.order, 4u);
        EXPECT_EQ(check_invariants(s.t), "");
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// An update into a table without buckets brings its buckets, sized for
// everything it adds, in one step, once the count passes the small limit.
TEST_P(HashTablePaths, UpdateIntoATableWithoutBuckets)
{
    for (int n : {0, 1, 2, 3, 5, 8, 9, 17}) {
        SCOPED_TRACE(n);
        counting_hooks::scope hooks;
        {
            table_scope from, to;
            for (int i = 0; i < n; i++)
                ASSERT_EQ(set_int(from.t, "u" + std::to_string(i), i), 0);
            ASSERT_EQ(to.t.buckets, nullptr);
            const size_t attempts = counting_hooks::state.attempts;
            ASSERT_EQ(hash_table_update(&to.t, &from.t), 0);
            EXPECT_EQ(check_invariants(to.t), "");
            EXPECT_EQ(to.t.count, size_t(n));
            unsigned expected_order = n == 0    ? 0
                                      : n <= 2  ? 1
                                      : n <= 4  ? 2
                                      : n <= 8  ? 3
                                      : n <= 16 ? 4
                                                : 5;
            if (normal() && size_t(n) <= small_table_limit)
                expected_order = 0;
            EXPECT_EQ(to.t.order, expected_order);
            EXPECT_EQ(to.t.buckets == nullptr, expected_order == 0);
            // One entry per key and at most one bucket array.
            EXPECT_EQ(counting_hooks::state.attempts - attempts,
                      size_t(n) + (to.t.buckets ? 1 : 0));
            EXPECT_EQ(iteration(to.t), iteration(from.t));
            for (int i = 0; i < n; i++)
                EXPECT_EQ(json_integer_get(get(to.t, "u" + std::to_string(i))), i);
        }
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

TEST(HashTable, DeleteFromEachPlaceOfABucketRun)
{
    // Runs of a bucket exist only once there are buckets; the bucket path
    // has them at every count.
    table_path route(bucket_path);
    // Five keys in one bucket at order 3, plus two keys elsewhere before and
    // after them, so the run has neighbours in bucket_list on both sides.
    std::vector<std::string> run = colliding_keys(5, 3, "c");
    uint32_t run_bucket = key_hash(run[0].data(), run[0].size(), hash_seed.load()) & 7;
    std::vector<std::string> others;
    for (int i = 0; others.size() < 2; i++) {
        std::string k = "o" + std::to_string(i);
        if ((key_hash(k.data(), k.size(), hash_seed.load()) & 7) != run_bucket)
            others.push_back(k);
    }
    // The run lists the newest first: run[4] heads it, run[0] ends it.
    struct place {
        const char *name;
        size_t victim;
    };
    static const place places[] = {{"first", 4}, {"middle", 2}, {"last", 0}};
    for (const place &p : places) {
        SCOPED_TRACE(p.name);
        table_scope s;
        ASSERT_EQ(set_int(s.t, others[0], -1), 0);
        // Eight buckets before the run starts, so that no growth reorders it.
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(set_int(s.t, "f" + std::to_string(i), 0), 0);
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(del(s.t, "f" + std::to_string(i)), 0);
        ASSERT_EQ(s.t.order, 3u);
        for (size_t i = 0; i < run.size(); i++)
            ASSERT_EQ(set_int(s.t, run[i], int64_t(i)), 0);
        ASSERT_EQ(set_int(s.t, others[1], -2), 0);
        ASSERT_EQ(s.t.order, 3u);
        const hash_bucket &b = s.t.buckets[run_bucket];
        ASSERT_EQ(key_of(b.first), std::string(run[4])) << "newest must head the chain";
        const hash_entry *last = b.first;
        while (last->bucket_next)
            last = last->bucket_next;
        ASSERT_EQ(key_of(last), std::string(run[0]));

        ASSERT_EQ(del(s.t, run[p.victim]), 0);
        EXPECT_EQ(check_invariants(s.t), "");
        EXPECT_EQ(get(s.t, run[p.victim]), nullptr);
        for (size_t i = 0; i < run.size(); i++)
            if (i != p.victim) {
                EXPECT_EQ(json_integer_get(get(s.t, run[i])), int64_t(i)) << run[i];
            }
        EXPECT_EQ(json_integer_get(get(s.t, others[0])), -1);
        EXPECT_EQ(json_integer_get(get(s.t, others[1])), -2);
        // Emptying the bucket completely leaves it empty and the rest intact.
        for (size_t i = 0; i < run.size(); i++)
            if (i != p.victim) {
                ASSERT_EQ(del(s.t, run[i]), 0);
            }
        EXPECT_EQ(b.first, nullptr);
        EXPECT_EQ(check_invariants(s.t), "");
        EXPECT_EQ(iteration(s.t), others);
    }
}

TEST_P(HashTablePaths, KeysWithEqualHashAreTellApartByTheirBytes)
{
    // Among 2^18 four-byte keys some pairs share the whole 32-bit hash
    // (about eight pairs are expected); take the first such pair.
    std::vector<std::pair<uint32_t, uint32_t>> hashes;
    for (uint32_t i = 0; i < (1u << 18); i++)
        hashes.emplace_back(key_hash(&i, 4, hash_seed.load()), i);
    std::sort(hashes.begin(), hashes.end());
    auto pair = std::adjacent_find(hashes.begin(), hashes.end(),
                                   [](const auto &x, const auto &y) { return x.first == y.first; });
    ASSERT_NE(pair, hashes.end()) << "no full-hash collision among 2^18 keys";
    std::string a(reinterpret_cast<const char *>(&pair->second), 4);
    std::string b(reinterpret_cast<const char *>(&(pair + 1)->second), 4);

    table_scope s;
    ASSERT_EQ(set_int(s.t, a, 1), 0);
    EXPECT_EQ(get(s.t, b), nullptr);
    ASSERT_EQ(set_int(s.t, b, 2), 0);
    EXPECT_EQ(s.t.count, 2u);
    EXPECT_EQ(json_integer_get(get(s.t, a)), 1);
    EXPECT_EQ(json_integer_get(get(s.t, b)), 2);
    ASSERT_EQ(del(s.t, a), 0);
    EXPECT_EQ(json_integer_get(get(s.t, b)), 2);
    EXPECT_EQ(del(s.t, a), -1);
    EXPECT_EQ(check_invariants(s.t), "");
}

TEST_P(HashTablePaths, DistinctKeysThatLookAlike)
{
    // Each of these is its own entry; a table comparing C strings, or
    // ignoring the length, would merge some of them.
    const std::vector<std::string> keys = {"",
                                           std::string(1, '\0'),
                                           std::string(2, '\0'),
                                           "test",
                                           "test1",
                                           std::string("tes\0t", 5),
                                           std::string("test\0", 5),
                                           std::string("test\0x", 6),
                                           std::string("test\0y", 6),
                                           "tes"};
    table_scope s;
    for (size_t i = 0; i < keys.size(); i++)
        ASSERT_EQ(set_int(s.t, keys[i], int64_t(i)), 0);
    EXPECT_EQ(s.t.count, keys.size());
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_EQ(json_integer_get(get(s.t, keys[i])), int64_t(i)) << "key " << i;
    // Stored keys are copies followed by a NUL.
    size_t i = 0;
    for (const list_link *h = hash_table_first(&s.t); h; h = hash_table_next(&s.t, h), i++) {
        ASSERT_LT(i, keys.size());
        EXPECT_EQ(key_string(h), keys[i]);
        EXPECT_EQ(hash_table_entry_key(h)[hash_table_entry_key_len(h)], '\0') << "key " << i;
    }
    EXPECT_EQ(check_invariants(s.t), "");
}

TEST_P(HashTablePaths, StoresACopyOfTheKey)
{
    table_scope s;
    char buffer[6] = {'k', 'e', '\0', 'y', '!', '?'};
    json_value *v = json_integer_create(5);
    ASSERT_EQ(hash_table_set(&s.t, buffer, 5, v), 0);
    const list_link *h = hash_table_first(&s.t);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(hash_table_entry_key(h), buffer);
    EXPECT_EQ(hash_table_entry_key(h)[5], '\0');  // not the caller's '?'
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(get(s.t, std::string("ke\0y!", 5)), v);
    EXPECT_EQ(hash_table_entry_value(h), v);
}

TEST_P(HashTablePaths, IterationOrderReplacementAndReinsertion)
{
    counting_hooks::scope hooks;
    {
        table_scope s;
        for (const char *k : {"one", "two", "three", "four"})
            ASSERT_EQ(set_int(s.t, k, 1), 0);
        const list_link *two = hash_table_next(&s.t, hash_table_first(&s.t));
        ASSERT_EQ(key_string(two), "two");

        // Replacing keeps the place and the handle; the old value is freed.
        long long live = counting_hooks::state.live;
        json_value *first_two = get(s.t, "two");
        ASSERT_EQ(set_int(s.t, "two", 22), 0);
        EXPECT_NE(get(s.t, "two"), first_two);
        EXPECT_EQ(counting_hooks::state.live, live);
        EXPECT_EQ(s.t.count, 4u);
        EXPECT_EQ(json_integer_get(hash_table_entry_value(two)), 22);
        EXPECT_EQ(iteration(s.t), (std::vector<std::string>{"one", "two", "three", "four"}));

        // Deleting and setting again moves the key to the end.
        ASSERT_EQ(del(s.t, "two"), 0);
        ASSERT_EQ(set_int(s.t, "two", 2), 0);
        EXPECT_EQ(iteration(s.t), (std::vector<std::string>{"one", "three", "four", "two"}));

        // After several growths the order is still that of first insertion.
        std::vector<std::string> expected = iteration(s.t);
        for (int i = 0; i < 100; i++) {
            expected.push_back("g" + std::to_string(i));
            ASSERT_EQ(set_int(s.t, expected.back(), i), 0);
        }
        EXPECT_EQ(s.t.order, 7u);
        EXPECT_EQ(iteration(s.t), expected);
        const list_link *last = hash_table_first(&s.t);
        while (hash_table_next(&s.t, last))
            last = hash_table_next(&s.t, last);
        EXPECT_EQ(key_string(last), "g99");
        EXPECT_EQ(check_invariants(s.t), "");
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST_P(HashTablePaths, DeletingTheOnlyEntryLeavesAnEmptyTable)
{
    counting_hooks::scope hooks;
    {
        table_scope s;
        ASSERT_EQ(set_int(s.t, "", 1), 0);
        EXPECT_EQ(del(s.t, "x"), -1);
        EXPECT_EQ(s.t.count, 1u);
        ASSERT_EQ(del(s.t, ""), 0);
        EXPECT_EQ(s.t.count, 0u);
        EXPECT_EQ(hash_table_first(&s.t), nullptr);
        EXPECT_EQ(del(s.t, ""), -1);
        EXPECT_EQ(check_invariants(s.t), "");
        // The bucket array alone, if the one entry brought one.
        EXPECT_EQ(counting_hooks::state.live, normal() ? 0 : 1);
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST_P(HashTablePaths, SingletonsAreNeverDestroyed)
{
    json_value *t = json_true_value(), *f = json_false_value(), *n = json_null_value();
    {
        table_scope s;
        ASSERT_EQ(hash_table_set(&s.t, "t", 1, t), 0);
        ASSERT_EQ(hash_table_set(&s.t, "f", 1, f), 0);
        ASSERT_EQ(hash_table_set(&s.t, "n", 1, n), 0);
        ASSERT_EQ(hash_table_set(&s.t, "t", 1, f), 0);  // replace releases true
        ASSERT_EQ(del(s.t, "f"), 0);                    // delete releases false
        EXPECT_EQ(get(s.t, "t"), f);
    }  // close releases false and null
    for (json_value *v : {t, f, n})
        EXPECT_EQ(v->refcount, JSON_REFCOUNT_STATIC);
    EXPECT_EQ(t->type, JSON_TRUE);
    EXPECT_EQ(f->type, JSON_FALSE);
    EXPECT_EQ(n->type, JSON_NULL);
}

TEST_P(HashTablePaths, CloseReleasesEachValueOnce)
{
    json_value *shared = json_integer_create(7);
    {
        table_scope s;
        for (int i = 0; i < 20; i++) {
            std::string k = "k" + std::to_string(i);
            ASSERT_EQ(hash_table_set(&s.t, k.data(), k.size(), json_retain(shared)), 0);
        }
        EXPECT_EQ(shared->refcount, 21u);
        ASSERT_EQ(del(s.t, "k5"), 0);
        EXPECT_EQ(shared->refcount, 20u);
    }
    EXPECT_EQ(shared->refcount, 1u);
    json_release(shared);
}

TEST_P(HashTablePaths, GrowthFailureLeavesTableAndValueAlone)
{
    counting_hooks::scope hooks;
    {
        table_scope s;
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(set_int(s.t, "k" + std::to_string(i), i), 0);
        const hash_bucket *buckets = s.t.buckets;
        std::vector<std::string> before = iteration(s.t);
        json_value *v = json_integer_create(99);
        long long live = counting_hooks::state.live;

        // New key: the growth allocation fails first.  Normally eight entries
        // fill the small limit: the ninth brings the first buckets.
        const size_t order = normal() ? 0 : 3;
        EXPECT_EQ(s.t.buckets == nullptr, normal());
        counting_hooks::fail_nth_from_now(1);
        EXPECT_EQ(hash_table_set(&s.t, "new", 3, v), -1);
        EXPECT_EQ(s.t.buckets, buckets);
        EXPECT_EQ(s.t.order, order);
        EXPECT_EQ(s.t.count, 8u);
        EXPECT_EQ(get(s.t, "new"), nullptr);
        EXPECT_EQ(iteration(s.t), before);
        EXPECT_EQ(check_invariants(s.t), "");
        EXPECT_EQ(v->refcount, 1u);
        EXPECT_EQ(counting_hooks::state.live, live);

        // Existing key: no growth is tried, so the same failure cannot stop it.
        json_value *replacement = json_integer_create(22);
        counting_hooks::fail_nth_from_now(1);
        EXPECT_EQ(hash_table_set(&s.t, "k2", 2, replacement), 0);
        counting_hooks::fail_none();
        EXPECT_EQ(get(s.t, "k2"), replacement);
        EXPECT_EQ(s.t.order, order);
        EXPECT_EQ(iteration(s.t), before);

        // Growth succeeds, the entry allocation fails: the growth stays.
        counting_hooks::fail_nth_from_now(2);
        EXPECT_EQ(hash_table_set(&s.t, "new", 3, v), -1);
        EXPECT_EQ(s.t.order, 4u);
        EXPECT_EQ(s.t.count, 8u);
        EXPECT_EQ(get(s.t, "new"), nullptr);
        EXPECT_EQ(iteration(s.t), before);
        EXPECT_EQ(check_invariants(s.t), "");
        EXPECT_EQ(v->refcount, 1u);

        // Entry allocation failure without a growth.
        counting_hooks::fail_nth_from_now(1);
        EXPECT_EQ(hash_table_set(&s.t, "new", 3, v), -1);
        EXPECT_EQ(v->refcount, 1u);
        EXPECT_EQ(s.t.count, 8u);

        counting_hooks::fail_none();
        EXPECT_EQ(hash_table_set(&s.t, "new", 3, v), 0);
        EXPECT_EQ(get(s.t, "new"), v);
        EXPECT_EQ(check_invariants(s.t), "");
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// ---- crossing the small limit ---------------------------------------------

// Keys absent from `present` that land in the bucket of one of them at the
// given order, so that a lookup after the crossing compares real entries;
// and keys that are prefixes or extensions of present ones.
std::vector<std::string> near_misses(const std::vector<std::string> &present, unsigned order)
{
    std::vector<std::string> out;
    const uint32_t mask = (uint32_t{1} << order) - 1;
    for (int i = 0; out.size() < 2 * present.size(); i++) {
        const std::string k = "x" + std::to_string(i);
        const uint32_t b = key_hash(k.data(), k.size(), hash_seed.load()) & mask;
        for (const std::string &p : present)
            if ((key_hash(p.data(), p.size(), hash_seed.load()) & mask) == b) {
                out.push_back(k);
                break;
            }
    }
    for (const std::string &p : present) {
        out.push_back(p.substr(0, p.size() - 1));
        out.push_back(p + std::string(1, '\0'));
    }
    return out;
}

enum class way { set, slot, update };

// The ways a table of small_table_limit entries takes more: set and slot add
// one key; update replaces one key and adds the rest.
struct crossing {
    const char *name;
    way how;
    size_t added;  // new keys
};

TEST(HashTable, CrossingTheSmallLimitBySetSlotAndUpdate)
{
    ASSERT_EQ(current_table_routing(), normal_path);
    static const crossing crossings[] = {
        {"set", way::set, 1},
        {"slot", way::slot, 1},
        {"update by one", way::update, 1},
        {"update past the next doubling", way::update, small_table_limit + 1},
    };
    std::vector<std::string> present;
    for (size_t i = 0; i < small_table_limit; i++)
        present.push_back("m" + std::to_string(i));
    for (const crossing &c : crossings) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> fresh;
        for (size_t i = 0; i < c.added; i++)
            fresh.push_back("n" + std::to_string(i));
        const size_t final_count = small_table_limit + c.added;
        size_t points = 0;
        for (size_t n = 1;; n++) {
            ASSERT_LT(n, 100u);
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            counting_hooks::scope hooks;
            bool done = false;
            {
                table_scope s, from;
                std::vector<std::pair<std::string, int64_t>> model;
                for (size_t i = 0; i < present.size(); i++) {
                    ASSERT_EQ(set_int(s.t, present[i], int64_t(i)), 0);
                    model.emplace_back(present[i], int64_t(i));
                }
                ASSERT_EQ(s.t.buckets, nullptr);
                // What update brings: a replacement of the fourth key first,
                // then the new keys.
                if (c.how == way::update) {
                    ASSERT_EQ(set_int(from.t, present[3], 333), 0);
                    for (size_t i = 0; i < fresh.size(); i++)
                        ASSERT_EQ(set_int(from.t, fresh[i], int64_t(100 + i)), 0);
                }
                json_value *v = c.how == way::set ? json_integer_create(100) : nullptr;
                const long long live = counting_hooks::state.live;

                counting_hooks::fail_nth_from_now(n);
                int rc = -1;
                hash_entry *slot = nullptr;
                bool added = false;
                if (c.how == way::set) {
                    rc = hash_table_set(&s.t, fresh[0].data(), fresh[0].size(), v);
                } else if (c.how == way::slot) {
                    slot = hash_table_slot(&s.t, fresh[0].data(), fresh[0].size(), &added);
                    rc = slot ? 0 : -1;
                } else {
                    rc = hash_table_update(&s.t, &from.t);
                }
                const bool failed = counting_hooks::state.failures > 0;
                counting_hooks::fail_none();
                EXPECT_EQ(rc != 0, failed);

                if (rc != 0) {
                    points++;
                    // Unchanged: the same members, values and order, still
                    // without buckets, unless a set or a slot had them before
                    // the entry's own allocation failed (they then stay, as at
                    // every growth).
                    if (v)
                        json_release(v);
                    EXPECT_EQ(s.t.count, small_table_limit);
                    const bool kept_buckets = c.how != way::update && n == 2;
                    EXPECT_EQ(s.t.buckets != nullptr, kept_buckets);
                    EXPECT_EQ(s.t.order, kept_buckets ? grown_order(final_count) : 0u);
                    EXPECT_EQ(counting_hooks::state.live,
                              live - (v ? 1 : 0) + (kept_buckets ? 1 : 0));
                } else {
                    done = true;
                    if (c.how == way::slot) {
                        EXPECT_TRUE(added);
                        EXPECT_EQ(slot->value, nullptr);
                        slot->value = json_integer_create(100);
                    }
                    if (c.how == way::update)
                        model[3].second = 333;
                    for (size_t i = 0; i < fresh.size(); i++)
                        model.emplace_back(fresh[i], int64_t(100 + i));
                    EXPECT_EQ(s.t.count, final_count);
                    EXPECT_EQ(s.t.order, grown_order(final_count));
                    EXPECT_EQ(s.t.order,
                              c.added == 1 ? 4u : 5u);  // nine members: 16; seventeen: 32
                    // Every entry placed in insertion order, as a table grown
                    // entry by entry would have them after its last growth.
                    layout expected;
                    for (const auto &[key, value] : model)
                        place(expected, {key_hash(key.data(), key.size(), hash_seed.load()), key},
                              (uint32_t{1} << s.t.order) - 1);
                    EXPECT_EQ(bucket_layout(s.t), expected);
                }
                EXPECT_EQ(check_invariants(s.t), "");
                std::vector<std::string> keys;
                for (const auto &[key, value] : model) {
                    keys.push_back(key);
                    json_value *got = get(s.t, key);
                    EXPECT_TRUE(got && json_integer_get(got) == value) << key;
                }
                EXPECT_EQ(iteration(s.t), keys);
                if (!done) {
                    for (const std::string &k : fresh)
                        EXPECT_EQ(get(s.t, k), nullptr) << k;
                }
                for (const std::string &k : near_misses(keys, done ? unsigned(s.t.order) : 4u))
                    EXPECT_EQ(get(s.t, k), nullptr) << k;
            }
            EXPECT_EQ(counting_hooks::state.live, 0);
            if (done)
                break;
        }
        // Set and slot: the buckets, then the entry; update: the new
        // entries, then the buckets.
        EXPECT_EQ(points, c.added + 1);
    }
}

// ---- tables built in one go -------------------------------------------------

// Appends (key, value) in sequence order, builds, and holds the table up
// against one grown by hash_table_set from the same sequence: the same
// members, values and order, the built table's bucket count (no more than
// the grown one's) until its first insert and the setters' load
// from then on, and the same answers to a random run of sets, gets and
// deletes.  Returns the first difference.
std::string compare_built_with_grown(const std::vector<std::pair<std::string, int64_t>> &seq,
                                     const std::vector<std::string> &pool, uint32_t seed)
{
    counting_hooks::scope hooks;
    hash_table built, grown;
    hash_table_init(&built);
    hash_table_init(&grown);
    std::string failure;
    for (const auto &[key, v] : seq) {
        hash_entry *e = hash_table_append(&built, key.data(), key.size());
        if (!e) {
            failure = "append failed";
            break;
        }
        if (e->value != nullptr || e->hash != key_hash(key.data(), key.size(), hash_seed.load()))
            failure = "appended entry has a value or a wrong hash";
        e->value = json_integer_create(v);
        if (set_int(grown, key, v) != 0)
            failure = "set failed";
    }
    if (failure.empty() && hash_table_build(&built) != 0)
        failure = "build failed";
    const size_t members = built.count;
    bool inserted = false;  // into built since the build
    auto same = [&](const char *when) {
        if (!failure.empty())
            return;
        const std::string at = std::string(" ") + when;
        if (std::string broken = check_invariants(built, inserted ? 1 : decoded_bucket_load);
            !broken.empty())
            failure = broken + at;
        else if (built.count != grown.count)
            failure = "count " + std::to_string(built.count) + " against " +
                      std::to_string(grown.count) + at;
        else if (!inserted && built.order != built_order(members))
            failure = "order " + std::to_string(built.order) + " for " + std::to_string(members) +
                      " members" + at;
        else if (!inserted && built.order > grown.order)
            failure = "order " + std::to_string(built.order) + " against the grown " +
                      std::to_string(grown.order) + at;
        else if (iteration(built) != iteration(grown))
            failure = "iteration order differs" + at;
        else
            for (const list_link *h = hash_table_first(&grown); h; h = hash_table_next(&grown, h))
                if (json_value *v = get(built, key_string(h));
                    !v || json_integer_get(v) != json_integer_get(hash_table_entry_value(h))) {
                    failure = "value of a member differs" + at;
                    break;
                }
    };
    same("after the build");
    // One block per member, one per value, one bucket array: the entries of
    // repeated keys and the values they displaced are gone.
    if (failure.empty() && counting_hooks::state.live !=
                               static_cast<long long>(4 * grown.count + (grown.buckets ? 2 : 0)))
        failure = "live blocks " + std::to_string(counting_hooks::state.live) + " after the build";
    std::mt19937 rng(seed);
    for (int step = 0; step < 600 && failure.empty(); step++) {
        const std::string &key = pool[rng() % pool.size()];
        const unsigned op = rng() % 3;
        if (op == 0) {
            const size_t had = built.count;
            if (set_int(built, key, step) != 0 || set_int(grown, key, step) != 0)
                failure = "set failed";
            inserted = inserted || built.count > had;
        } else if (op == 1) {
            if (del(built, key) != del(grown, key))
                failure = "del disagrees";
        } else {
            json_value *a = get(built, key), *b = get(grown, key);
            if ((a == nullptr) != (b == nullptr) ||
                (a && json_integer_get(a) != json_integer_get(b)))
                failure = "get disagrees";
        }
        same(("after step " + std::to_string(step)).c_str());
    }
    hash_table_close(&built);
    hash_table_close(&grown);
    if (failure.empty() && counting_hooks::state.live != 0)
        failure = "blocks left after close";
    return failure;
}

class HashTableBuildPaths : public routed_test {};
INSTANTIATE_TEST_SUITE_P(Routing, HashTableBuildPaths, testing::Values(normal_path, bucket_path),
                         routing_name);

TEST_P(HashTableBuildPaths, BehavesLikeATableGrownEntryByEntry)
{
    std::mt19937 rng(77);
    for (size_t n :
         {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 128, 129, 300, 513}) {
        for (int repeats : {0, 1, 2}) {
            // No repeats, a few, or many: a repeated key may take the count
            // down past a power of two.
            std::vector<std::string> pool = key_pool(rng, n + 8);
            std::vector<std::pair<std::string, int64_t>> seq;
            for (size_t i = 0; i < n; i++) {
                const size_t limit = repeats == 0 ? n : repeats == 1 ? n + n / 2 + 1 : n / 3 + 1;
                const size_t pick = repeats == 0 ? i : rng() % limit;
                seq.emplace_back(pool[pick % pool.size()], static_cast<int64_t>(i));
            }
            if (repeats == 0) {
                std::vector<std::string> keys;
                for (const auto &kv : seq)
                    keys.push_back(kv.first);
                std::sort(keys.begin(), keys.end());
                ASSERT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
            }
            std::string failure =
                compare_built_with_grown(seq, pool, static_cast<uint32_t>(n * 3 + repeats));
            ASSERT_TRUE(failure.empty())
                << failure << " (" << n << " appends, repeats " << repeats << ")";
        }
    }
}

TEST_P(HashTableBuildPaths, ARepeatedKeyKeepsTheFirstPlaceAndTheLastValue)
{
    counting_hooks::scope hooks;
    {
        table_scope s;
        const char *keys[] = {"a", "b", "a", "c", "b", "a"};
        for (int i = 0; i < 6; i++) {
            hash_entry *e = hash_table_append(&s.t, keys[i], 1);
            ASSERT_NE(e, nullptr);
            e->value = json_integer_create(i);
        }
        ASSERT_EQ(hash_table_build(&s.t), 0);
        EXPECT_EQ(check_invariants(s.t, decoded_bucket_load), "");
        EXPECT_EQ(iteration(s.t), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(json_integer_get(get(s.t, "a")), 5);
        EXPECT_EQ(json_integer_get(get(s.t, "b")), 4);
        EXPECT_EQ(json_integer_get(get(s.t, "c")), 3);
        // Six appends, three members: two buckets, for two entries each;
        // normally six is within the small limit, and there are none.
        EXPECT_EQ(s.t.order, normal() ? 0u : 1u);
        EXPECT_EQ(s.t.order, built_order(3));
        EXPECT_EQ(counting_hooks::state.live, 3 + 3 + (normal() ? 0 : 1));
        // Building again changes nothing.
        const hash_bucket *buckets = s.t.buckets;
        const size_t attempts = counting_hooks::state.attempts;
        EXPECT_EQ(hash_table_build(&s.t), 0);
        EXPECT_EQ(s.t.buckets, buckets);
        EXPECT_EQ(counting_hooks::state.attempts, attempts);
        EXPECT_EQ(iteration(s.t), (std::vector<std::string>{"a", "b", "c"}));
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// Every allocation of the appends and the build fails in turn: a failed
// append changes nothing, a failed build leaves a table that closes without
// a leak, and a build that succeeds has every member.
TEST_P(HashTableBuildPaths, EveryAllocationFailureLeavesAClosableTable)
{
    for (const bool shrinks : {false, true}) {
        // With repeats the members are fewer than the appends, past a power
        // of two: on the bucket path the build then has a second allocation;
        // normally four members go back to no buckets, which needs none.
        std::vector<std::string> keys;
        for (int i = 0; i < 9; i++)
            keys.push_back("k" + std::to_string(shrinks ? i % 4 : i));
        size_t points = 0;
        for (size_t n = 1;; n++) {
            counting_hooks::scope hooks;
            hash_table t;
            hash_table_init(&t);
            std::vector<json_value *> values;
            for (int i = 0; i < 9; i++)
                values.push_back(json_integer_create(i));
            counting_hooks::fail_nth_from_now(n);
            bool failed = false;
            size_t appended = 0;
            for (const std::string &k : keys) {
                hash_entry *e = hash_table_append(&t, k.data(), k.size());
                if (!e) {
                    failed = true;
                    EXPECT_EQ(t.count, appended);
                    break;
                }
                e->value = values[appended++];
            }
            if (!failed && hash_table_build(&t) != 0)
                failed = true;
            counting_hooks::fail_none();
            if (!failed) {
                EXPECT_EQ(check_invariants(t, decoded_bucket_load), "");
                EXPECT_EQ(t.count, shrinks ? 4u : 9u);
                EXPECT_EQ(t.order, built_order(shrinks ? 4 : 9));
                EXPECT_EQ(t.order, shrinks ? (normal() ? 0u : 1u) : 2u);
            }
            for (size_t i = appended; i < values.size(); i++)
                json_release(values[i]);
            hash_table_close(&t);
            EXPECT_EQ(counting_hooks::state.live, 0) << "allocation " << n;
            if (!failed)
                break;
            points++;
        }
        // Nine appends, the buckets for nine, and the buckets for four.
        EXPECT_EQ(points, 9u + 1u + (shrinks && !normal() ? 1u : 0u));
    }
}

// Detaching entries and reattaching them in the reverse order (as json_patch
// undoes its removals) gives back the same table: the same iteration order,
// the invariants after every step (a table without buckets keeps both lists
// in one order), and entries that work for lookups, deletion and growth.
class HashTableDetach : public routed_test {};
INSTANTIATE_TEST_SUITE_P(Routing, HashTableDetach, testing::Values(normal_path, bucket_path),
                         routing_name);

TEST_P(HashTableDetach, ReattachInReverseRestoresTheTable)
{
    std::mt19937_64 rng(0xDE7AC4);
    counting_hooks::scope hooks;
    for (int round = 0; round < 300; round++) {
        hash_table t;
        hash_table_init(&t);
        const size_t n = 1 + rng() % 20;
        for (size_t i = 0; i < n; i++) {
            const std::string k = "k" + std::to_string(i);
            ASSERT_EQ(hash_table_set(&t, k.data(), k.size(),
                                     json_integer_create(static_cast<int64_t>(i))),
                      0);
        }
        const std::vector<std::string> before = iteration(t);
        // Detach some, with a new key added in between now and then (which
        // may bring buckets), then undo it all, last step first.
        struct step {
            list_link *handle;
            list_link *prev;  // null: the step added a key
        };
        std::vector<step> steps;
        const size_t k = rng() % (n + 1);
        for (size_t i = 0; i < k && t.count; i++) {
            if (rng() % 4 == 0) {
                const std::string extra = "x" + std::to_string(i);
                ASSERT_EQ(hash_table_set(&t, extra.data(), extra.size(), json_integer_create(-1)),
                          0);
                steps.push_back({nullptr, nullptr});
                continue;
            }
            list_link *h = hash_table_first(&t);
            for (size_t skip = rng() % t.count; skip; skip--)
                h = hash_table_next(&t, h);
            steps.push_back({h, hash_table_detach(&t, h)});
            ASSERT_EQ(check_invariants(t), "") << "after a detach, round " << round;
            EXPECT_EQ(hash_table_get(&t, hash_table_entry_key(h), hash_table_entry_key_len(h)),
                      nullptr);
        }
        for (size_t i = steps.size(); i-- > 0;) {
            if (!steps[i].handle) {
                const std::string extra = "x" + std::to_string(i);
                ASSERT_EQ(hash_table_del(&t, extra.data(), extra.size()), 0);
            } else {
                hash_table_reattach(&t, steps[i].handle, steps[i].prev);
            }
            ASSERT_EQ(check_invariants(t), "") << "after an undo, round " << round;
        }
        EXPECT_EQ(iteration(t), before) << "round " << round;
        for (size_t i = 0; i < n; i++) {
            const std::string key = "k" + std::to_string(i);
            EXPECT_EQ(json_integer_get(hash_table_get(&t, key.data(), key.size())),
                      static_cast<int64_t>(i));
        }
        // Growing past the limit afterwards keeps everything findable.
        for (size_t i = 0; i < 20; i++) {
            const std::string more = "m" + std::to_string(i);
            ASSERT_EQ(hash_table_set(&t, more.data(), more.size(), json_null_value()), 0);
        }
        ASSERT_EQ(check_invariants(t), "");
        // A detached entry freed for good, its value released by the caller.
        list_link *last = hash_table_first(&t);
        hash_table_detach(&t, last);
        json_value *value = hash_table_entry_value(last);
        hash_table_free_detached(&t, last);
        json_release(value);
        ASSERT_EQ(check_invariants(t), "");
        hash_table_close(&t);
        ASSERT_EQ(counting_hooks::state.live, 0);
    }
}

}  // namespace
