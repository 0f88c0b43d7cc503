// Object operations (insert, lookup hit, lookup miss, delete, iteration) at
// 8 (the most a table holds without buckets), 10^2, 10^4 and 10^6 members
// with short (8-16 byte) and long (64 byte) keys,
// each run next to std::unordered_map<std::string, void*> doing the same work,
// and the same operations once more through the C++ wrapper (orderly.hpp),
// whose figures should match the C calls'.
// Keys are generated once per shape, outside every timed region, and the
// probe and delete orders are fixed random permutations so that large tables
// are not walked in the order they were filled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orderly.h"
#include "orderly.hpp"

namespace {

constexpr uint64_t key_seed = 0x6f726465726c7931u;  // fixed: every run probes the same keys

enum class key_kind { short_keys, long_keys };

// Borrows its bytes from a key_list's arena. They are not terminated: the next key follows
// directly, so the length must go with the pointer.
struct key_ref {
    const char *bytes;
    size_t length;
};

// One list of keys, in one order, laid out twice: as contiguous bytes for the
// library (pointer and length) and as std::string for the map.  Each layout
// is sequential in its own order, so neither side pays extra cache misses for
// reading its keys.
struct key_list {
    // refs point into this buffer, so it must not be resized once they are set. A copy of a
    // key_list would still refer to the arena of the original.
    std::vector<char> arena;
    std::vector<key_ref> refs;
    std::vector<std::string> strings;
};

struct key_set {
    key_list insert;  // the members, in insertion order
    key_list probe;   // the same members, shuffled: lookups and deletes
    key_list miss;    // keys that are never members
};

void fill_list(key_list &list, const std::vector<std::string> &keys)
{
    size_t total = 0;
    for (const std::string &k : keys)
        total += k.size();
    // The arena gets its full size before the first pointer into it is taken, since growing it
    // later could move the bytes. Keys of 8 and 12 bytes give 20 bytes, at offsets 0 and 8.
    list.arena.resize(total);
    list.refs.resize(keys.size());
    list.strings = keys;
    size_t at = 0;
    for (size_t i = 0; i < keys.size(); i++) {
        std::copy(keys[i].begin(), keys[i].end(), list.arena.begin() + static_cast<ptrdiff_t>(at));
        list.refs[i] = key_ref{list.arena.data() + at, keys[i].size()};
        at += keys[i].size();
    }
}

std::unique_ptr<key_set> make_key_set(size_t n, key_kind kind)
{
    static const char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    // The kind takes the lowest bit and n the bits above, so each shape has its own stream: 8
    // short keys mix in 16, 8 long keys 17.
    std::mt19937_64 rng(key_seed ^ (n * 2 + (kind == key_kind::long_keys ? 1 : 0)));
    std::uniform_int_distribution<size_t> short_length(8, 16);
    std::unordered_set<std::string> seen;
    // Room for the members and the misses together, as both go through the same set.
    seen.reserve(2 * n);
    auto fresh_key = [&]() {
        // Draws again until the key is new. Members are therefore distinct, which the size checks
        // in the benchmarks rely on, and no miss key can equal a member.
        for (;;) {
            size_t length = kind == key_kind::long_keys ? 64 : short_length(rng);
            std::string k(length, ' ');
            // The alphabet has 64 characters, so the low six bits of a draw index it evenly and
            // cannot reach its terminator.
            for (char &c : k)
                c = alphabet[rng() & 63];
            if (seen.insert(k).second)
                return k;
        }
    };
    std::vector<std::string> members(n), misses(n);
    for (std::string &k : members)
        k = fresh_key();
    for (std::string &k : misses)
        k = fresh_key();
    // A shuffled copy: insertion keeps the original order, while lookups and deletes visit the
    // same keys in another one.
    std::vector<std::string> shuffled = members;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);

    auto set = std::make_unique<key_set>();
    fill_list(set->insert, members);
    fill_list(set->probe, shuffled);
    fill_list(set->miss, misses);
    return set;
}

const key_set &keys_for(size_t n, key_kind kind)
{
    static std::map<std::pair<size_t, key_kind>, std::unique_ptr<key_set>> cache;
    // The returned reference outlives later insertions, because each key set sits in its own
    // allocation behind the pointer. Entries stay until the program ends, so the three
    // implementations get identical keys for a shape.
    std::unique_ptr<key_set> &slot = cache[{n, kind}];
    if (!slot)
        slot = make_key_set(n, kind);
    return *slot;
}

// Small tables are filled (or emptied) many times per timed region, so that
// pausing the timer around setup costs nothing measurable.
size_t batch_for(size_t n)
{
    constexpr size_t items_per_batch = 1u << 16;
    // n must not be 0. With 65,536 items per batch, 8 members give 8192 tables, 100 give 655,
    // 10,000 give 6 and 1,000,000 give 1. The division rounds down, so callers report batch * n
    // and not 65,536.
    return n >= items_per_batch ? 1 : items_per_batch / n;
}

void report(benchmark::State &state, size_t operations_per_iteration)
{
    // For 8 members an insert iteration counts 8192 * 8 = 65,536 operations. The counter below
    // divides this total by the elapsed time and inverts the result, giving time per operation.
    int64_t items = state.iterations() * static_cast<int64_t>(operations_per_iteration);
    state.SetItemsProcessed(items);
    // Seconds per operation; the console shows it as e.g. "45.4ns".
    state.counters["per_op"] = benchmark::Counter(
        static_cast<double>(items), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- orderly ---------------------------------------------------------------

// Members hold the null singleton: it is never counted, so the figures are
// those of the table and not of value reference counting.
json_value *orderly_filled(const key_list &keys)
{
    // The caller owns the result. It is either completely filled or null: a partly filled object
    // is released here, so a failed insertion cannot pass as a smaller table.
    json_value *object = json_object_create();
    if (!object)
        return nullptr;
    for (const key_ref &k : keys.refs) {
        if (json_object_setn_new_nocheck(object, k.bytes, k.length, json_null_value()) != 0) {
            json_release(object);
            return nullptr;
        }
    }
    return object;
}

void orderly_insert(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const size_t batch = batch_for(n);
    // Allocated once, outside the timed loop, so the slots add no allocation to the figures.
    std::vector<json_value *> objects(batch, nullptr);
    bool failed = false;
    for (auto _ : state) {
        for (json_value *&object : objects) {
            // Creating the object is part of the timed work, as is all the growth of its table. No
            // size is announced in advance.
            object = json_object_create();
            // The |= evaluates its right side even when failed is already set, so the amount of
            // work does not change after an error.
            for (const key_ref &k : keys.insert.refs)
                failed |=
                    json_object_setn_new_nocheck(object, k.bytes, k.length, json_null_value()) != 0;
        }
        state.PauseTiming();
        for (json_value *&object : objects) {
            // A wrong size shows an insertion that reported success without adding a member. This
            // check and the release run with the timer stopped.
            failed |= json_object_size(object) != n;
            json_release(object);
            object = nullptr;
        }
        state.ResumeTiming();
    }
    if (failed)
        state.SkipWithError("an insertion failed");
    report(state, batch * n);
}

void orderly_lookup(benchmark::State &state, size_t n, key_kind kind, bool hit)
{
    const key_set &keys = keys_for(n, kind);
    json_value *object = orderly_filled(keys.insert);
    if (!object) {
        state.SkipWithError("could not fill the object");
        return;
    }
    // Both lists hold n keys, so a hit run and a miss run make the same number of calls.
    const std::vector<key_ref> &probes = hit ? keys.probe.refs : keys.miss.refs;
    size_t found = 0;
    for (auto _ : state) {
        for (const key_ref &k : probes) {
            json_value *v = json_object_getn(object, k.bytes, k.length);
            benchmark::DoNotOptimize(v);
            // Counts without a branch, so that the test itself adds no misprediction to the lookup
            // being timed.
            found += v != nullptr;
        }
    }
    // A hit run must find each of its n probes in each iteration, a miss run none at all. A table
    // that answers wrongly is reported as an error and not as a fast result.
    if (found != (hit ? n * static_cast<size_t>(state.iterations()) : 0))
        state.SkipWithError("lookups found the wrong members");
    json_release(object);
    report(state, n);
}

void orderly_delete(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const size_t batch = batch_for(n);
    std::vector<json_value *> objects(batch, nullptr);
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        for (json_value *&object : objects) {
            // Deleting uses up the objects, so each iteration needs full ones. From the second
            // pass on the slots hold the emptied objects of the pass before, which must go before
            // they are overwritten.
            json_release(object);
            object = orderly_filled(keys.insert);
            failed |= object == nullptr;
        }
        state.ResumeTiming();
        if (failed)
            break;
        // Only the deletions are timed. They follow the shuffled order, so members leave from all
        // over the table and not from its front.
        for (json_value *object : objects)
            for (const key_ref &k : keys.probe.refs)
                failed |= json_object_deln(object, k.bytes, k.length) != 0;
    }
    // The last pass leaves its emptied objects in the slots. They are checked for leftover members
    // and released here, outside the measurement.
    for (json_value *object : objects) {
        failed |= json_object_size(object) != 0;
        json_release(object);
    }
    if (failed)
        state.SkipWithError("a deletion failed");
    report(state, batch * n);
}

// ReadKeys: the walk that a loop handing out each key (as the wrapper's
// range-for does) makes, the key's bytes as well as its length.
template <bool ReadKeys>
void orderly_iterate(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    json_value *object = orderly_filled(keys.insert);
    if (!object) {
        state.SkipWithError("could not fill the object");
        return;
    }
    size_t seen = 0;
    for (auto _ : state) {
        size_t key_bytes = 0;
        for (json_object_entry *e = json_object_first_entry(object); e;
             e = json_object_next_entry(object, e)) {
            // Decided at compile time: the false variant has no trace of the key access in its
            // loop, not even a test.
            if constexpr (ReadKeys) {
                const char *key = json_object_entry_key(e);
                benchmark::DoNotOptimize(key);
            }
            key_bytes += json_object_entry_key_len(e);
            benchmark::DoNotOptimize(json_object_entry_value(e));
            seen++;
        }
        // Keeps the sum alive, and with it the reads of the key lengths, which would otherwise
        // have no effect.
        benchmark::DoNotOptimize(key_bytes);
    }
    // The walk must hand out n entries in each iteration, so one that ends early is caught here.
    if (seen != n * static_cast<size_t>(state.iterations()))
        state.SkipWithError("iteration missed members");
    json_release(object);
    report(state, n);
}

// ---- orderly through the C++ wrapper ------------------------------------------

// The same work as the orderly_* functions above, written as a C++ user of
// orderly.hpp would: owning handles, string_view keys, range-for.
orderly::value wrapper_filled(const key_list &keys)
{
    orderly::value object = orderly::object();
    for (const key_ref &k : keys.refs)
        if (!object.set_nocheck(std::string_view(k.bytes, k.length), orderly::null()))
            return orderly::value();
    return object;
}

void wrapper_insert(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const size_t batch = batch_for(n);
    std::vector<orderly::value> objects(batch);
    bool failed = false;
    for (auto _ : state) {
        for (orderly::value &object : objects) {
            // The slot is empty at this point, because the pause below cleared it, so the
            // assignment does not release an old object inside the timed region.
            object = orderly::object();
            for (const key_ref &k : keys.insert.refs)
                failed |= !object.set_nocheck(std::string_view(k.bytes, k.length), orderly::null());
        }
        state.PauseTiming();
        for (orderly::value &object : objects) {
            failed |= object.size() != n;
            // Assigning an empty handle gives up the object while the timer is stopped, matching
            // the explicit release in orderly_insert.
            object = orderly::value();
        }
        state.ResumeTiming();
    }
    if (failed)
        state.SkipWithError("an insertion failed");
    report(state, batch * n);
}

void wrapper_lookup(benchmark::State &state, size_t n, key_kind kind, bool hit)
{
    const key_set &keys = keys_for(n, kind);
    const orderly::value object = wrapper_filled(keys.insert);
    if (!object) {
        state.SkipWithError("could not fill the object");
        return;
    }
    const std::vector<key_ref> &probes = hit ? keys.probe.refs : keys.miss.refs;
    size_t found = 0;
    for (auto _ : state) {
        for (const key_ref &k : probes) {
            orderly::ref v = object[std::string_view(k.bytes, k.length)];
            // The plain pointer is what orderly_lookup passes to DoNotOptimize too, so both loops
            // keep the same kind of value alive.
            json_value *raw = v.get();
            benchmark::DoNotOptimize(raw);
            found += static_cast<bool>(v);
        }
    }
    if (found != (hit ? n * static_cast<size_t>(state.iterations()) : 0))
        state.SkipWithError("lookups found the wrong members");
    report(state, n);
}

void wrapper_delete(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const size_t batch = batch_for(n);
    std::vector<orderly::value> objects(batch);
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        for (orderly::value &object : objects) {
            // Replacing the handle also gives up the emptied object of the previous pass. Both the
            // release and the refill fall in the paused part.
            object = wrapper_filled(keys.insert);
            failed |= !object;
        }
        state.ResumeTiming();
        if (failed)
            break;
        // A const handle still allows erase: the constness belongs to the handle, not to the
        // object it refers to.
        for (const orderly::value &object : objects)
            for (const key_ref &k : keys.probe.refs)
                failed |= !object.erase(std::string_view(k.bytes, k.length));
    }
    // Only the size is checked here. The objects themselves go when the vector of handles is
    // destroyed.
    for (const orderly::value &object : objects)
        failed |= object.size() != 0;
    if (failed)
        state.SkipWithError("a deletion failed");
    report(state, batch * n);
}

void wrapper_iterate(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const orderly::value object = wrapper_filled(keys.insert);
    if (!object) {
        state.SkipWithError("could not fill the object");
        return;
    }
    size_t seen = 0;
    for (auto _ : state) {
        size_t key_bytes = 0;
        // Fetches the key bytes, the length and the value of each member, the same three as
        // orderly_iterate<true>, which is why those two are registered as a pair.
        for (auto [key, value] : object.members()) {
            const char *bytes = key.data();
            benchmark::DoNotOptimize(bytes);
            key_bytes += key.size();
            json_value *raw = value.get();
            benchmark::DoNotOptimize(raw);
            seen++;
        }
        benchmark::DoNotOptimize(key_bytes);
    }
    if (seen != n * static_cast<size_t>(state.iterations()))
        state.SkipWithError("iteration missed members");
    report(state, n);
}

// ---- std::unordered_map ----------------------------------------------------

using string_map = std::unordered_map<std::string, void *>;

string_map map_filled(const key_list &keys)
{
    // No reserve call, so the map grows by rehashing as it fills. Each node holds its own copy of
    // the key, and at 64 bytes that copy needs a heap block of its own in the common standard
    // libraries.
    string_map map;
    for (const std::string &k : keys.strings)
        map.emplace(k, nullptr);
    return map;
}

void map_insert(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const size_t batch = batch_for(n);
    std::vector<string_map> maps(batch);
    bool failed = false;
    for (auto _ : state) {
        // The maps are empty at the start of each pass because the pause below swaps them out.
        // Without that, emplace would find the keys present and add nothing.
        for (string_map &map : maps)
            for (const std::string &k : keys.insert.strings)
                map.emplace(k, nullptr);
        state.PauseTiming();
        for (string_map &map : maps) {
            // The results of emplace are ignored in the timed loop, so the size is what shows that
            // all n keys went in.
            failed |= map.size() != n;
            string_map().swap(map);  // drop the buckets too, as the object release does
        }
        state.ResumeTiming();
    }
    if (failed)
        state.SkipWithError("an insertion failed");
    report(state, batch * n);
}

void map_lookup(benchmark::State &state, size_t n, key_kind kind, bool hit)
{
    const key_set &keys = keys_for(n, kind);
    const string_map map = map_filled(keys.insert);
    const std::vector<std::string> &probes = hit ? keys.probe.strings : keys.miss.strings;
    size_t found = 0;
    for (auto _ : state) {
        for (const std::string &k : probes) {
            auto it = map.find(k);
            // The stored pointers are all null, so the value cannot tell a hit from a miss. The
            // address of the value can: it is non-null exactly when the key was found.
            const void *v = it == map.end() ? nullptr : &it->second;
            benchmark::DoNotOptimize(v);
            found += v != nullptr;
        }
    }
    if (found != (hit ? n * static_cast<size_t>(state.iterations()) : 0))
        state.SkipWithError("lookups found the wrong members");
    report(state, n);
}

void map_delete(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const size_t batch = batch_for(n);
    std::vector<string_map> maps(batch);
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        // The filled map is moved into the slot, and the old, emptied one is dropped, all with the
        // timer stopped.
        for (string_map &map : maps)
            map = map_filled(keys.insert);
        state.ResumeTiming();
        // erase returns the number of elements removed, so anything but 1 means a member was
        // missing. With each of the n keys checked this way, no size check is needed afterwards.
        for (string_map &map : maps)
            for (const std::string &k : keys.probe.strings)
                failed |= map.erase(k) != 1;
    }
    if (failed)
        state.SkipWithError("a deletion failed");
    report(state, batch * n);
}

void map_iterate(benchmark::State &state, size_t n, key_kind kind)
{
    const key_set &keys = keys_for(n, kind);
    const string_map map = map_filled(keys.insert);
    size_t seen = 0;
    for (auto _ : state) {
        size_t key_bytes = 0;
        // Visits the members in the map's own order, not in insertion order. Only the key's length
        // is read, as in orderly_iterate<false>, its partner in the registration.
        for (const auto &member : map) {
            key_bytes += member.first.size();
            benchmark::DoNotOptimize(member.second);
            seen++;
        }
        benchmark::DoNotOptimize(key_bytes);
    }
    if (seen != n * static_cast<size_t>(state.iterations()))
        state.SkipWithError("iteration missed members");
    report(state, n);
}

// ---- registration ----------------------------------------------------------

void register_all()
{
    const size_t sizes[] = {8, 100, 10000, 1000000};
    const std::pair<key_kind, const char *> kinds[] = {{key_kind::short_keys, "short"},
                                                       {key_kind::long_keys, "long64"}};
    // Sixteen benchmarks for each of the eight shapes, 128 in all. No keys are made here: keys_for
    // builds a shape's keys when the first benchmark that needs them runs.
    for (const auto &[kind, kind_name] : kinds) {
        for (size_t n : sizes) {
            // Builds names such as object/insert/short/8/orderly. The implementation comes last,
            // so a filter on the leading part selects all competitors for one operation and shape.
            auto name = [&](const char *op, const char *impl) {
                return std::string("object/") + op + "/" + kind_name + "/" + std::to_string(n) +
                       "/" + impl;
            };
            // Each pair runs back to back, so the two figures share machine state.
            benchmark::RegisterBenchmark(name("insert", "orderly").c_str(), orderly_insert, n,
                                         kind);
            benchmark::RegisterBenchmark(name("insert", "unordered_map").c_str(), map_insert, n,
                                         kind);
            benchmark::RegisterBenchmark(name("insert", "orderly_hpp").c_str(), wrapper_insert, n,
                                         kind);
            benchmark::RegisterBenchmark(name("lookup_hit", "orderly").c_str(), orderly_lookup, n,
                                         kind, true);
            benchmark::RegisterBenchmark(name("lookup_hit", "unordered_map").c_str(), map_lookup, n,
                                         kind, true);
            benchmark::RegisterBenchmark(name("lookup_hit", "orderly_hpp").c_str(), wrapper_lookup,
                                         n, kind, true);
            benchmark::RegisterBenchmark(name("lookup_miss", "orderly").c_str(), orderly_lookup, n,
                                         kind, false);
            benchmark::RegisterBenchmark(name("lookup_miss", "unordered_map").c_str(), map_lookup,
                                         n, kind, false);
            benchmark::RegisterBenchmark(name("lookup_miss", "orderly_hpp").c_str(), wrapper_lookup,
                                         n, kind, false);
            benchmark::RegisterBenchmark(name("delete", "orderly").c_str(), orderly_delete, n,
                                         kind);
            benchmark::RegisterBenchmark(name("delete", "unordered_map").c_str(), map_delete, n,
                                         kind);
            benchmark::RegisterBenchmark(name("delete", "orderly_hpp").c_str(), wrapper_delete, n,
                                         kind);
            benchmark::RegisterBenchmark(name("iterate", "orderly").c_str(), orderly_iterate<false>,
                                         n, kind);
            benchmark::RegisterBenchmark(name("iterate", "unordered_map").c_str(), map_iterate, n,
                                         kind);
            // The wrapper hands out every key: compared with the C walk that reads them too.
            benchmark::RegisterBenchmark(name("iterate_keys", "orderly").c_str(),
                                         orderly_iterate<true>, n, kind);
            benchmark::RegisterBenchmark(name("iterate_keys", "orderly_hpp").c_str(),
                                         wrapper_iterate, n, kind);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Removes the library's own flags from argv. Whatever is left is unknown, and the program then
    // exits with 1 before anything is registered or run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Must come before RunSpecifiedBenchmarks, which only sees what is registered by then.
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
