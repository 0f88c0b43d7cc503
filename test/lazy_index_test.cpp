// Decoded objects without an index until a keyed operation asks for one: the
// walks that need none (iteration, encoding, equality, copies) leave them
// without; lookups, insertions, deletions and updates on them agree with a
// model of the members (first place, last value) over random sequences,
// both routings, small and large objects and keys alike at both ends; the
// first keyed operation fails allocation at every point and still answers
// or leaves the object as it was; and objects kept past their root's
// release take edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_path.h"
#include "counting_hooks.h"
#include "hash_table.h"
#include "table_path.h"
#include "text_of.h"
#include "value.h"

using namespace orderly::internal;

namespace {

using counting_hooks::state;

// Members in order with their integer values: what an object must hold.
using members = std::vector<std::pair<std::string, int64_t>>;

const hash_table &table_of(const json_value *o) { return object_record(o)->table; }
bool unindexed(const json_value *o) { return table_of(o).order == table_unindexed; }

size_t small_limit() { return current_table_routing() == bucket_path ? 0 : small_table_limit; }

// Kinds of keys: short ones, ones with a NUL, ones that share their length
// and both their ends (so their fingerprints agree and only their bytes
// tell them apart), and lengths from 1 to past 40 (the key copy's cases).
std::string pool_key(int i)
{
    switch (i % 5) {
    case 0: return "k" + std::to_string(i);
    case 1: return std::string("n") + '\0' + std::to_string(i);
    case 2: return "samestart" + std::to_string(1000 + i) + "sameend!";
    case 3: return "m" + std::string(size_t(i % 13), 'x') + std::to_string(i);
    default: return std::to_string(i) + std::string(size_t(i % 41), 'y');
    }
}

std::string quoted(const std::string &key)
{
    std::string out = "\"";
    for (char c : key)
        out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out + "\"";
}

// The text of an object with these members in this order (repeats allowed).
std::string object_text(const members &occurrences)
{
    std::string t = "{";
    for (const auto &[key, value] : occurrences)
        t += (t.size() > 1 ? "," : "") + quoted(key) + ":" + std::to_string(value);
    return t + "}";
}

// What the decoder makes of occurrences: a repeated key keeps its first
// place and takes its last value.
members settled(const members &occurrences)
{
    members out;
    for (const auto &[key, value] : occurrences) {
        auto it = std::find_if(out.begin(), out.end(), [&](auto &m) { return m.first == key; });
        if (it == out.end())
            out.emplace_back(key, value);
        else
            it->second = value;
    }
    return out;
}

members members_of(const json_value *o)
{
    members out;
    for (json_object_entry *e = json_object_first_entry(o); e; e = json_object_next_entry(o, e))
        out.emplace_back(std::string(json_object_entry_key(e), json_object_entry_key_len(e)),
                         json_integer_get(json_object_entry_value(e)));
    return out;
}

// n occurrences drawn from a pool of `distinct` keys: a repeat now and then.
members draw(std::mt19937 &rng, size_t n, int distinct, int64_t &next_value)
{
    members occ;
    for (size_t i = 0; i < n; i++)
        occ.emplace_back(pool_key(int(rng() % unsigned(distinct))), next_value++);
    return occ;
}

// What json_object_update(base, add) leaves: add's keys set in add's order.
members merged(members base, const members &add)
{
    for (const auto &[key, value] : add) {
        auto it = std::find_if(base.begin(), base.end(), [&](auto &m) { return m.first == key; });
        if (it == base.end())
            base.emplace_back(key, value);
        else
            it->second = value;
    }
    return base;
}

json_value *parse(const std::string &text)
{
    json_value *v = json_parse(text.data(), text.size(), 0, nullptr);
    EXPECT_NE(v, nullptr) << text;
    return v;
}

const size_t object_sizes[] = {1, 2, 5, 8, 9, 12, 40, 256, 257, 300};

}  // namespace

// After parsing, the walks that need no index leave every object without
// one; the first lookup builds it (buckets only past the small limit), and
// no later operation builds it again.
TEST(LazyIndex, BuiltAtTheFirstKeyedLookupOnly)
{
    for (const int path : {normal_path, bucket_path}) {
        table_path route(path);
        for (const size_t n : object_sizes) {
            SCOPED_TRACE(testing::Message() << table_routing_name(path) << ", " << n << " keys");
            // Keys unlike each other at their ends, so none is settled by
            // hashing (see the next test).
            members occ;
            for (size_t i = 0; i < n; i++)
                occ.emplace_back(i % 3 ? "key" + std::to_string(i) : "k\0" + std::to_string(i),
                                 int64_t(i));
            const members want = settled(occ);
            const std::string text = "{\"o\":" + object_text(occ) + "}";
            counting_hooks::scope hooks;
            json_value *doc = parse(text);
            json_value *o = json_object_get(doc, "o");
            ASSERT_NE(o, nullptr);
            ASSERT_TRUE(unindexed(o));
            EXPECT_EQ(table_of(o).buckets, nullptr);

            // Walks, encodings, equality, copies: none indexes o.
            EXPECT_EQ(members_of(o), want);
            EXPECT_EQ(json_object_size(o), want.size());
            json_value *again = parse(text);
            EXPECT_EQ(json_equal(doc, again), 1);
            EXPECT_EQ(json_equal(json_object_get(again, "o"), o), 1);
            json_value *deep = json_deep_copy(o);
            EXPECT_EQ(members_of(deep), want);
            for (const uint32_t flags : {0u, JSON_FMT_SORT_KEYS, JSON_FMT_INDENT(2)}) {
                char *s = json_encode_to_string(o, flags);
                ASSERT_NE(s, nullptr);
                json_mem_free(s);
            }
            EXPECT_TRUE(unindexed(o));
            EXPECT_TRUE(unindexed(json_object_get(again, "o")));

            // The first lookup: one block for the buckets past the small
            // limit, none within it; then nothing more, whatever is looked up
            // or replaced.
            const size_t before = state.allocations;
            EXPECT_EQ(
                json_integer_get(json_object_getn(o, want[0].first.data(), want[0].first.size())),
                want[0].second);
            EXPECT_FALSE(unindexed(o));
            const bool buckets = want.size() > small_limit();
            EXPECT_EQ(table_of(o).buckets != nullptr, buckets);
            EXPECT_EQ(state.allocations - before, buckets ? 1u : 0u);
            const hash_bucket *had = table_of(o).buckets;
            for (const auto &[key, value] : want) {
                EXPECT_EQ(json_integer_get(json_object_getn(o, key.data(), key.size())), value)
                    << key;
                EXPECT_EQ(json_object_getn(o, (key + "?").data(), key.size() + 1), nullptr);
                ASSERT_EQ(json_object_setn_new_nocheck(o, key.data(), key.size(),
                                                       json_integer_create(value)),
                          0);
            }
            EXPECT_EQ(table_of(o).buckets, had);
            EXPECT_EQ(state.allocations - before, (buckets ? 1u : 0u) + want.size());
            EXPECT_EQ(members_of(o), want);
            for (json_value *v : {doc, again, deep})
                json_release(v);
            EXPECT_EQ(state.live, 0);
        }
    }
}

// A large object whose keys all share their length and both ends makes the
// cheap comparison's probes run long: it is settled by the keys' seeded
// hashes instead, and comes out hashed (though still without buckets), with
// the members the model gives.
TEST(LazyIndex, KeysAlikeAtBothEndsAreSettledByTheirHashes)
{
    for (const size_t n : {size_t{12}, size_t{40}, size_t{300}}) {
        members occ;
        for (size_t i = 0; i < n; i++)
            occ.emplace_back("samestart" + std::to_string(10000 + i % (n - 3)) + "sameend!",
                             int64_t(i));
        counting_hooks::scope hooks;
        json_value *o = parse(object_text(occ));
        // Forty keys of one fingerprint take 0 + 1 + ... + 36 probes, far
        // past the bound; twelve may stay within it.
        if (n >= 40) {
            EXPECT_EQ(table_of(o).order, 0u) << n;
        }
        EXPECT_EQ(table_of(o).buckets, nullptr) << n;
        const members want = settled(occ);
        EXPECT_EQ(members_of(o), want);
        for (const auto &[key, value] : want)
            EXPECT_EQ(json_integer_get(json_object_getn(o, key.data(), key.size())), value);
        json_release(o);
        EXPECT_EQ(state.live, 0);
    }
}

// Random keyed operations on freshly decoded objects against the model.
// Each sequence starts on an object without an index, with a different
// operation first, since whichever comes first builds the index.
TEST(LazyIndex, KeyedOperationsAgainstAModel)
{
    enum op { get, set, del, update_into, update_from, clear, ops };
    std::mt19937 rng(31337);
    int64_t next_value = 1;
    for (const int storage : {shared_blocks, own_blocks})
        for (const int path : {normal_path, bucket_path}) {
            block_path blocks(storage);
            table_path route(path);
            for (int round = 0; round < 60; round++) {
                const size_t n = object_sizes[size_t(round) % std::size(object_sizes)];
                const int distinct = int(n) + 2;
                SCOPED_TRACE(testing::Message()
                             << block_routing_name(storage) << ", " << table_routing_name(path)
                             << ", round " << round << ", " << n << " occurrences");
                counting_hooks::scope hooks;
                const members occ = draw(rng, n, distinct, next_value);
                members model = settled(occ);
                json_value *o = parse(object_text(occ));
                ASSERT_EQ(members_of(o), model);
                const int steps = n > 100 ? 40 : 120;
                for (int step = 0; step < steps; step++) {
                    const op which =
                        step == 0 ? op(round % int(update_from + 1)) : op(rng() % unsigned(ops));
                    const std::string key = pool_key(int(rng() % unsigned(distinct + 3)));
                    auto it = std::find_if(model.begin(), model.end(),
                                           [&](auto &m) { return m.first == key; });
                    switch (which) {
                    case get: {
                        json_value *v = json_object_getn(o, key.data(), key.size());
                        if (it == model.end())
                            EXPECT_EQ(v, nullptr) << key;
                        else
                            EXPECT_EQ(json_integer_get(v), it->second) << key;
                        break;
                    }
                    case set: {
                        const int64_t value = next_value++;
                        ASSERT_EQ(json_object_setn_new_nocheck(o, key.data(), key.size(),
                                                               json_integer_create(value)),
                                  0);
                        if (it == model.end())
                            model.emplace_back(key, value);
                        else
                            it->second = value;
                        break;
                    }
                    case del:
                        EXPECT_EQ(json_object_deln(o, key.data(), key.size()),
                                  it == model.end() ? -1 : 0)
                            << key;
                        if (it != model.end())
                            model.erase(it);
                        break;
                    case update_into:
                    case update_from: {
                        // Another decoded object, without an index of its own.
                        const members other_occ =
                            draw(rng, 1 + rng() % (n + 4), distinct + 3, next_value);
                        json_value *other = parse(object_text(other_occ));
                        const members other_members = settled(other_occ);
                        if (which == update_into) {
                            ASSERT_EQ(json_object_update(o, other), 0);
                            model = merged(model, other_members);
                        } else {
                            // o into the other: o is only read, the other
                            // agrees with its own model afterwards.
                            ASSERT_EQ(json_object_update(other, o), 0);
                            const members expect = merged(other_members, model);
                            EXPECT_EQ(members_of(other), expect);
                            for (const auto &[k, v] : expect)
                                EXPECT_EQ(
                                    json_integer_get(json_object_getn(other, k.data(), k.size())),
                                    v);
                        }
                        json_release(other);
                        break;
                    }
                    case clear:
                        if (rng() % 8 == 0) {
                            ASSERT_EQ(json_object_clear(o), 0);
                            model.clear();
                        }
                        break;
                    default: break;
                    }
                    ASSERT_EQ(members_of(o), model) << "step " << step << ", op " << which;
                }
                // Every member found, and keys that are not members not found.
                for (const auto &[key, value] : model)
                    EXPECT_EQ(json_integer_get(json_object_getn(o, key.data(), key.size())), value);
                for (int i = distinct + 3; i < distinct + 40; i++) {
                    const std::string k = pool_key(i);
                    EXPECT_EQ(json_object_getn(o, k.data(), k.size()), nullptr) << k;
                }
                json_release(o);
                EXPECT_EQ(state.live, 0);
            }
        }
}

// The first keyed operation on a decoded object, with its N-th allocation
// failing (once, or from then on) for N = 1, 2, ... until it sees no
// failure: a lookup still finds every member (searching them one by one
// when the buckets could not be had), a deletion needs no memory, and an
// insertion or update either succeeds or fails with the object as it was.
TEST(LazyIndex, AllocationFailureAtTheFirstKeyedOperation)
{
    enum op { lookup, replace, insert, remove, update_into, update_from, ops };
    for (const int path : {normal_path, bucket_path})
        for (const size_t n : {size_t{3}, size_t{8}, size_t{9}, size_t{40}, size_t{300}})
            for (const bool persistent : {false, true})
                for (int which = 0; which < ops; which++) {
                    table_path route(path);
                    SCOPED_TRACE(testing::Message()
                                 << table_routing_name(path) << ", " << n << " keys, "
                                 << (persistent ? "every allocation from the N-th" : "the N-th")
                                 << ", op " << which);
                    members occ;
                    for (size_t i = 0; i < n; i++)
                        occ.emplace_back(pool_key(int(i)), int64_t(i));
                    const std::string text = object_text(occ);
                    const std::string other_text = object_text(
                        {{pool_key(1), 100}, {"fresh", 101}, {pool_key(int(n) - 1), 102}});
                    counting_hooks::scope hooks;
                    bool failed = true;
                    for (size_t nth = 1; failed; nth++) {
                        ASSERT_LT(nth, 1000u);
                        json_value *o = parse(text);
                        json_value *other = parse(other_text);
                        json_value *value = json_integer_create(-1);
                        const members before = members_of(o);
                        members want = before;
                        const size_t failures = state.failures;
                        counting_hooks::fail_nth_from_now(nth, persistent);
                        int result = 0;
                        switch (which) {
                        case lookup:
                            for (const auto &[key, value] : before)
                                EXPECT_EQ(
                                    json_integer_get(json_object_getn(o, key.data(), key.size())),
                                    value)
                                    << key << ", N = " << nth;
                            EXPECT_EQ(json_object_get(o, "absent"), nullptr);
                            break;
                        case replace:
                            result = json_object_setn_new_nocheck(o, before[0].first.data(),
                                                                  before[0].first.size(), value);
                            if (result == 0)
                                want[0].second = -1;
                            break;
                        case insert:
                            result = json_object_set_new(o, "fresh", value);
                            if (result == 0)
                                want.emplace_back("fresh", -1);
                            break;
                        case remove:
                            result = json_object_deln(o, before.back().first.data(),
                                                      before.back().first.size());
                            EXPECT_EQ(result, 0) << "a deletion needs no memory; N = " << nth;
                            want.pop_back();
                            break;
                        case update_into:
                            result = json_object_update(o, other);
                            if (result == 0)
                                want = merged(before, members_of(other));
                            break;
                        case update_from: {
                            // o is only read: it stays as it was whatever happens.
                            const members other_before = members_of(other);
                            result = json_object_update(other, o);
                            if (result != 0) {
                                EXPECT_EQ(members_of(other), other_before);
                            }
                            break;
                        }
                        default: break;
                        }
                        if (which != replace && which != insert)
                            json_release(value);
                        counting_hooks::fail_none();
                        failed = state.failures != failures;
                        if (which == replace) {
                            EXPECT_EQ(result, 0) << "a replacement needs no memory";
                        }
                        if (result != 0) {
                            EXPECT_TRUE(failed) << "-1 without a failure, N = " << nth;
                        }
                        EXPECT_EQ(members_of(o), want) << "N = " << nth;
                        // Whatever happened, every member is found now.
                        for (const auto &[key, value] : want)
                            EXPECT_EQ(json_integer_get(json_object_getn(o, key.data(), key.size())),
                                      value)
                                << key << ", N = " << nth;
                        json_release(o);
                        json_release(other);
                        EXPECT_EQ(state.live, 0) << "N = " << nth;
                    }
                }
}

// A decoded object kept past the release of the tree it was read in gets
// its index afterwards and takes every edit; the tree's blocks go only once
// it goes too.
TEST(LazyIndex, KeptObjectsIndexedAfterTheirRootIsReleased)
{
    for (const int storage : {shared_blocks, own_blocks})
        for (const size_t n : {size_t{4}, size_t{30}}) {
            block_path blocks(storage);
            members occ;
            for (size_t i = 0; i < n; i++)
                occ.emplace_back(pool_key(int(i)), int64_t(i));
            std::string text = "[";
            for (int i = 0; i < 20; i++)
                text += (i ? "," : "") + object_text(occ);
            text += "]";
            counting_hooks::scope hooks;
            json_value *root = parse(text);
            json_value *kept = json_retain(json_array_at(root, 7));
            json_value *kept_member = json_retain(
                json_object_getn(json_array_at(root, 3), occ[1].first.data(), occ[1].first.size()));
            json_release(root);
            ASSERT_TRUE(unindexed(kept));
            members model = settled(occ);
            EXPECT_EQ(members_of(kept), model);
            for (size_t i = 0; i < model.size(); i += 2) {
                ASSERT_EQ(json_object_deln(kept, model[i].first.data(), model[i].first.size()), 0);
                EXPECT_EQ(json_object_deln(kept, model[i].first.data(), model[i].first.size()), -1);
            }
            members left;
            for (size_t i = 1; i < model.size(); i += 2)
                left.push_back(model[i]);
            ASSERT_EQ(json_object_set_new(kept, "added", json_integer_create(99)), 0);
            left.emplace_back("added", 99);
            EXPECT_EQ(members_of(kept), left);
            for (const auto &[key, value] : left)
                EXPECT_EQ(json_integer_get(json_object_getn(kept, key.data(), key.size())), value);
            EXPECT_EQ(json_integer_get(kept_member), occ[1].second);
            json_release(kept);
            json_release(kept_member);
            EXPECT_EQ(state.live, 0);
        }
}

// Parsing with its N-th allocation failing (once, or from then on) for N =
// 1, 2, ... until a parse sees no failure: objects small and large (past
// what is settled on the stack, with its scratch block), with repeats and
// with keys alike at both ends, give NO_MEMORY and leave nothing, or the
// members the model gives.
TEST(LazyIndex, AllocationFailureWhileSettlingRepeats)
{
    members small, large, alike;
    for (int i = 0; i < 7; i++)
        small.emplace_back(pool_key(i % 5), i);
    for (int i = 0; i < 320; i++)
        large.emplace_back(pool_key(i % 290), i);
    for (int i = 0; i < 300; i++)
        alike.emplace_back("samestart" + std::to_string(10000 + i % 280) + "sameend!", i);
    const std::string text =
        "[" + object_text(small) + "," + object_text(large) + "," + object_text(alike) + "]";
    const members want[] = {settled(small), settled(large), settled(alike)};
    for (const int storage : {shared_blocks, own_blocks})
        for (const bool persistent : {false, true}) {
            block_path blocks(storage);
            SCOPED_TRACE(testing::Message() << block_routing_name(storage)
                                            << (persistent ? ", from the N-th on" : ", the N-th"));
            counting_hooks::scope hooks;
            for (size_t nth = 1;; nth++) {
                ASSERT_LT(nth, 1000u);
                counting_hooks::fail_nth_from_now(nth, persistent);
                json_parse_error error;
                json_value *v = json_parse(text.data(), text.size(), 0, &error);
                counting_hooks::fail_none();
                const bool failed = state.failures > 0;
                if (failed) {
                    EXPECT_EQ(v, nullptr) << "N = " << nth;
                    EXPECT_EQ(error.code, JSON_PARSE_NO_MEMORY) << "N = " << nth;
                } else {
                    ASSERT_NE(v, nullptr);
                    for (size_t i = 0; i < 3; i++)
                        EXPECT_EQ(members_of(json_array_at(v, i)), want[i]) << i;
                }
                json_release(v);
                EXPECT_EQ(state.live, 0) << "N = " << nth;
                if (!failed)
                    break;
                state.failures = 0;
            }
        }
}
