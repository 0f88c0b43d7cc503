// A property across the library, not of one source file.
// Threads: distinct value trees built, encoded and released on eight threads
// at once must give the same text as one thread alone, and threads that come
// and go while formatting reals must leave no hook block behind (the number
// formatter keeps per-thread caches).  The hooks here count atomically, since
// every thread allocates through them.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json_checker.h"
#include "number/number_format.h"
#include "orderly.h"
#include "text_of.h"
#include "tree_block.h"

using namespace orderly::internal;

namespace {

// ---- atomic counting hooks --------------------------------------------------

std::atomic<long long> live_blocks{0};
thread_local size_t thread_allocations = 0;  // hook blocks taken by this thread

void *atomic_alloc(size_t size)
{
    void *block = std::malloc(size);
    if (block) {
        live_blocks.fetch_add(1, std::memory_order_relaxed);
        thread_allocations++;
    }
    return block;
}

void atomic_free(void *block)
{
    if (block)
        live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

// Installed before main, so before the first library call.
const bool hooks_installed = [] {
    json_alloc_hook = atomic_alloc;
    json_free_hook = atomic_free;
    return true;
}();

// The live count with this thread's number caches given back first.
long long live_now()
{
    number_format_release_caches();
    return live_blocks.load();
}

constexpr int thread_count = 8;

// Runs body(t) for t = 0..7 on eight threads that start together.
template <typename Body>
void on_eight_threads(Body body)
{
    std::latch start(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++)
        threads.emplace_back([&start, &body, t] {
            start.arrive_and_wait();
            body(t);
        });
    for (std::thread &th : threads)
        th.join();
}

double from_bits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Reals for every path of the digit generator: random bit patterns (the
// 64- and 96-bit loops), short decimals and their neighbours (ties and
// hand-overs to the big integers), integers and values with a small decimal
// exponent (the exact 64-bit loops), subnormals, and known hand-overs.
double any_real(std::mt19937_64 &rng)
{
    static const double handed_over[] = {
        1394089528363410.2,      1e23,   9007199254740993.0, 5e-324, DBL_MAX,
        2.2250738585072014e-308, 4.35e15};
    switch (rng() % 7) {
    case 0: {
        double d;
        do
            d = from_bits(rng());
        while (!std::isfinite(d));
        return d;
    }
    case 1: {
        char text[48];
        std::snprintf(text, sizeof text, "%" PRIu64 "e%d", rng() % uint64_t{100000000000000000},
                      static_cast<int>(rng() % 600) - 320);
        const double d = std::strtod(text, nullptr);
        const int step = static_cast<int>(rng() % 3);
        return step == 0 ? d : std::nextafter(d, step == 1 ? 0.0 : HUGE_VAL);
    }
    case 2: return static_cast<double>(rng() % (uint64_t{1} << 53));
    case 3: return static_cast<double>(rng() % 1000000) / 1000.0;
    case 4: return static_cast<double>(rng() % 100000) * 1e-7;
    case 5: return from_bits(rng() % (uint64_t{1} << 52));
    default: {
        const double d = handed_over[rng() % 7];
        return rng() % 2 ? d : std::nextafter(d, 0.0);
    }
    }
}

// With fewer than 17 digits the largest doubles round up past DBL_MAX, to a
// text that no longer reads back: keep them out where a precision is set.
double some_real(std::mt19937_64 &rng, bool short_precision)
{
    const double d = any_real(rng);
    return short_precision && std::fabs(d) > 1e307 ? d * 1e-10 : d;
}

std::string some_key(std::mt19937_64 &rng)
{
    static const char *const pieces[] = {"a", "b", "z", "\xC3\xA9", "\xE2\x82\xAC", "_", "0", "\""};
    std::string key;
    const size_t n = 1 + rng() % 10;
    for (size_t i = 0; i < n; i++)
        key += pieces[rng() % 8];
    return key;
}

// An object of `members` arrays of `per_member` reals under random keys.
json_value *real_document(uint64_t seed, int members, int per_member, bool short_precision)
{
    std::mt19937_64 rng(seed);
    json_value *doc = json_object_create();
    for (int m = 0; m < members; m++) {
        json_value *reals = json_array_create();
        for (int i = 0; i < per_member; i++) {
            double d = some_real(rng, short_precision);
            if (rng() % 2)
                d = -d;
            EXPECT_EQ(json_array_append_new(reals, json_real_create(d)), 0);
        }
        const std::string key = some_key(rng) + std::to_string(m);
        EXPECT_EQ(json_object_set_new(doc, key.c_str(), reals), 0);
    }
    return doc;
}

// ---- encoding real-heavy documents at once ----------------------------------

TEST(Threads, EncodingRealHeavyDocumentsOnEightThreadsMatchesOneThread)
{
    const uint64_t seed = 0x7EAD5EED;
    std::printf("seed %#" PRIx64 "\n", seed);
    const uint32_t flag_sets[4] = {JSON_FMT_SORT_KEYS, JSON_FMT_SORT_KEYS | JSON_FMT_PRECISION(17),
                                   JSON_FMT_SORT_KEYS | JSON_FMT_COMPACT | JSON_FMT_PRECISION(3),
                                   JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2) | JSON_FMT_ASCII};
    const long long live_before = live_now();
    json_value *docs[thread_count];
    std::string expected[thread_count];
    for (int t = 0; t < thread_count; t++) {
        const uint32_t flags = flag_sets[t % 4];
        const unsigned precision = (flags >> 11) & 0x1F;
        docs[t] = real_document(seed + static_cast<uint64_t>(t), 48, 64,
                                precision != 0 && precision < 17);
        expected[t] = encoded(docs[t], flags);
        ASSERT_FALSE(expected[t].empty()) << "document " << t;
        // The single-threaded text itself reads back as the tree.
        json_checker::node parsed;
        std::string error;
        ASSERT_TRUE(json_checker::parse(expected[t], parsed, &error)) << error;
        ASSERT_TRUE(json_checker::equal(parsed, json_checker::model_of(docs[t], flags)))
            << "document " << t << " seed " << seed + static_cast<uint64_t>(t);
    }

    // Each thread routes its digits its own way (the switch is per thread):
    // every path must give the same text.
    std::string failure[thread_count];
    on_eight_threads([&](int t) {
        digits_force_path = static_cast<digit_route>(t % 4);
        const uint32_t flags = flag_sets[t % 4];
        std::vector<char> buffer(expected[t].size());
        for (int round = 0; round < 3 && failure[t].empty(); round++) {
            const size_t length =
                json_encode_to_buffer(docs[t], buffer.data(), buffer.size(), flags);
            if (length != expected[t].size() ||
                std::memcmp(buffer.data(), expected[t].data(), length) != 0) {
                size_t at = 0;
                while (at < length && at < expected[t].size() && buffer[at] == expected[t][at])
                    at++;
                failure[t] = "round " + std::to_string(round) + ": text differs at byte " +
                             std::to_string(at) + " (length " + std::to_string(length) + ")";
            }
            if (failure[t].empty() && encoded(docs[t], flags) != expected[t])
                failure[t] = "round " + std::to_string(round) + ": json_encode_to_string differs";
        }
        digits_force_path = digit_route::normal;
    });
    for (int t = 0; t < thread_count; t++) {
        EXPECT_EQ(failure[t], "") << "thread " << t << ", document seed "
                                  << seed + static_cast<uint64_t>(t) << ", path " << t % 4;
        json_release(docs[t]);
    }
    EXPECT_EQ(live_now(), live_before);
}

// ---- building, encoding and releasing distinct trees at once ----------------

struct tree_builder {
    std::mt19937_64 rng;
    bool short_precision = false;

    json_value *scalar()
    {
        switch (rng() % 6) {
        case 0: return json_integer_create(static_cast<int64_t>(rng()));
        case 1: return json_real_create(some_real(rng, short_precision));
        case 2: {
            const std::string s = some_key(rng);
            return json_stringn_create(s.data(), s.size());
        }
        case 3: return json_true_value();
        case 4: return json_false_value();
        default: return json_null_value();
        }
    }

    json_value *value(int depth)
    {
        const uint64_t pick = rng() % 4;
        if (depth >= 4 || pick == 0)
            return scalar();
        const int n = static_cast<int>(rng() % 9);
        if (pick == 1) {
            json_value *a = json_array_create();
            for (int i = 0; i < n; i++)
                if (json_array_append_new(a, value(depth + 1)) != 0)
                    ADD_FAILURE() << "append failed";
            return a;
        }
        json_value *o = json_object_create();
        for (int i = 0; i < n; i++) {
            const std::string key = some_key(rng);
            if (json_object_setn_new(o, key.data(), key.size(), value(depth + 1)) != 0)
                ADD_FAILURE() << "set failed";
            // Now and then take a member out again or replace it.
            if (rng() % 5 == 0)
                json_object_deln(o, key.data(), key.size());
            else if (rng() % 5 == 0)
                json_object_set_new(o, key.c_str(), scalar());
        }
        return o;
    }
};

// A chain deep enough that its release would overflow a small stack if it
// recursed, and beyond the encoder's bound.
json_value *deep_chain(int depth)
{
    json_value *cur = json_array_create();
    for (int i = 1; i < depth; i++) {
        json_value *outer = i % 2 ? json_object_create() : json_array_create();
        const int rc =
            i % 2 ? json_object_set_new(outer, "k", cur) : json_array_append_new(outer, cur);
        if (rc != 0)
            ADD_FAILURE() << "deep chain failed at level " << i;
        cur = outer;
    }
    return cur;
}

TEST(Threads, BuildingEncodingAndReleasingDistinctTreesOnEightThreads)
{
    const uint64_t seed = 0xB01D5EED;
    std::printf("seed %#" PRIx64 " (+ thread number)\n", seed);
    const long long live_before = live_now();
    std::string failure[thread_count];
    on_eight_threads([&](int t) {
        tree_builder b{std::mt19937_64(seed + static_cast<uint64_t>(t))};
        for (int round = 0; round < 40 && failure[t].empty(); round++) {
            const uint32_t flags = static_cast<uint32_t>(b.rng() % 2 ? JSON_FMT_SORT_KEYS : 0) |
                                   JSON_FMT_INDENT(b.rng() % 3) |
                                   JSON_FMT_PRECISION(b.rng() % 2 ? 0 : 1 + b.rng() % 17);
            const unsigned precision = (flags >> 11) & 0x1F;
            b.short_precision = precision != 0 && precision < 17;
            json_value *root = json_object_create();
            for (int m = 0; m < 6; m++)
                json_object_set_new(root, ("m" + std::to_string(m)).c_str(), b.value(0));
            const std::string text = encoded(root, flags);
            json_checker::node parsed;
            std::string error;
            if (text.empty())
                failure[t] = "encoding failed";
            else if (!json_checker::parse(text, parsed, &error))
                failure[t] = "unreadable text: " + error;
            else if (!json_checker::equal(parsed, json_checker::model_of(root, flags)))
                failure[t] = "text does not match the tree";
            else if (json_encode_to_buffer(root, nullptr, 0, flags) != text.size())
                failure[t] = "buffer length differs from the string";
            if (!failure[t].empty())
                failure[t] += " in round " + std::to_string(round);
            json_release(root);
            if (round % 10 == 0) {
                json_value *deep = deep_chain(50000);
                if (json_encode_to_buffer(deep, nullptr, 0, 0) != 0)
                    failure[t] = "a deep chain was encoded";
                json_release(deep);
            }
        }
        number_format_release_caches();
    });
    for (int t = 0; t < thread_count; t++)
        EXPECT_EQ(failure[t], "") << "thread " << t << ", seed " << seed + static_cast<uint64_t>(t);
    EXPECT_EQ(live_now(), live_before);
}

// ---- one decoded tree, released on eight threads -----------------------------

// A parsed tree's elements, dealt round-robin into eight trees, so that the
// records of every shared block end up on all eight threads; the root goes
// first, then each thread edits its tree and releases it while the others
// do the same.  Every block's count is dropped from several threads at once
// and the last drop, on whichever thread, frees it.
TEST(Threads, ADecodedTreeCutIntoPiecesIsReleasedOnEightThreadsAtOnce)
{
    std::string text = "[";
    for (int i = 0; i < 2000; i++) {
        if (i)
            text += ",";
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"element " + std::to_string(i) +
                "\",\"xy\":[" + std::to_string(i) +
                ".5,-1],\"tags\":[\"a\",\"b\",\"c\"],\"o\":{\"k\":" + std::to_string(i % 7) + "}}";
    }
    text += "]";
    const long long live_before = live_now();
    for (const int storage : {0, 1}) {
        orderly::internal::tree_block_force_path =
            static_cast<orderly::internal::storage_route>(storage);
        for (int round = 0; round < 10; round++) {
            json_value *root = json_parse(text.data(), text.size(), 0, nullptr);
            ASSERT_NE(root, nullptr);
            json_value *mine[thread_count];
            for (int t = 0; t < thread_count; t++)
                mine[t] = json_array_create();
            const size_t n = json_array_size(root);
            for (size_t i = 0; i < n; i++) {
                json_value *element = json_array_at(root, i);
                // Every other element split further: its members to one
                // thread, the element itself (less them) to the next.
                if (i % 2) {
                    json_value *tags = json_retain(json_object_get(element, "tags"));
                    json_object_del(element, "tags");
                    json_array_append_new(mine[(i + 1) % thread_count], tags);
                }
                json_array_append_new(mine[i % thread_count], json_retain(element));
            }
            json_release(root);
            std::string failure[thread_count];
            on_eight_threads([&](int t) {
                json_value *tree = mine[t];
                // Edits that reach into the kept records: longer strings,
                // new members, removed elements.
                for (size_t i = 0; i < json_array_size(tree); i++) {
                    json_value *e = json_array_at(tree, i);
                    if (json_is_object(e)) {
                        json_string_setn(json_object_get(e, "name"), "a longer name than before",
                                         25);
                        json_object_set_new(e, "thread", json_integer_create(t));
                        json_object_del(e, "o");
                    } else {
                        json_array_remove(e, 0);
                    }
                }
                char buffer[64];
                if (json_encode_to_buffer(tree, buffer, sizeof buffer, 0) == 0)
                    failure[t] = "encoding failed";
                json_release(tree);
            });
            for (int t = 0; t < thread_count; t++)
                EXPECT_EQ(failure[t], "") << "thread " << t;
            EXPECT_EQ(live_now(), live_before) << "storage " << storage << ", round " << round;
        }
    }
    orderly::internal::tree_block_force_path = orderly::internal::storage_route::shared_blocks;
}

// ---- threads that come and go -----------------------------------------------

// Formatting on its own lives on the thread's private pool.  Using the pool
// up first makes the digit generator take its blocks from the hooks, so that
// they end up in the thread's free lists and power-of-five cache, which only
// the thread's exit can give back.
void use_up_pool()
{
    std::vector<big_int *> held;
    for (;;) {
        const size_t before = thread_allocations;
        big_int *block = big_alloc(5);
        if (!block)
            break;
        held.push_back(block);
        if (thread_allocations != before)
            break;
    }
    for (big_int *block : held)
        big_free(block);
}

bool format_with_hook_blocks(int t)
{
    use_up_pool();
    char buffer[800];
    int point = 0, sign = 0;
    digits_force_path = digit_route::big_integers;
    bool ok =
        double_to_digits(5e-324, 2, 750, &point, &sign, nullptr, buffer, sizeof buffer) &&
        double_to_digits(DBL_MAX, 0, 0, &point, &sign, nullptr, buffer, sizeof buffer) &&
        double_to_digits(1e-300 * (t + 1), 0, 0, &point, &sign, nullptr, buffer, sizeof buffer);
    digits_force_path = digit_route::normal;
    char text[25];
    ok = ok && format_real(text, sizeof text, 0, 1394089528363410.2) > 0 &&
         std::strcmp(text, "1394089528363410.2") == 0;
    return ok;
}

TEST(Threads, ThreadsThatExitWhileFormattingRealsLeaveNoHookBlocks)
{
    const long long live_before = live_now();
    for (int round = 0; round < 20; round++) {
        bool ok[thread_count] = {};
        size_t taken[thread_count] = {};
        on_eight_threads([&](int t) {
            ok[t] = format_with_hook_blocks(t);
            taken[t] = thread_allocations;
        });
        for (int t = 0; t < thread_count; t++) {
            EXPECT_TRUE(ok[t]) << "round " << round << " thread " << t;
            // Blocks beyond those of use_up_pool: what the exit must give back.
            EXPECT_GT(taken[t], 1u) << "round " << round << " thread " << t;
        }
        ASSERT_EQ(live_now(), live_before)
            << "blocks left behind by the threads of round " << round;
    }
}

}  // namespace
