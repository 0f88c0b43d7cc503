// The cache of freed tree blocks: a cached block goes to one tree only, a
// loop of parses of one document takes every block from it, what it keeps
// never exceeds its bound, blocks released on other threads come back
// whole, allocation failures with it warm or cold leave nothing behind,
// thread exit and json_mem_trim give everything back, and only the hooks a
// block came from see it again.  Most tests drive the cache with counting
// hooks through the test routing (the library keeps blocks with the default
// hooks only).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "block_of.h"
#include "counting_hooks.h"
#include "text_of.h"
#include "value.h"

#if defined(__SANITIZE_ADDRESS__)
#  define CACHE_TEST_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define CACHE_TEST_ASAN 1
#  endif
#endif
#ifdef CACHE_TEST_ASAN
#  include <sanitizer/asan_interface.h>
#endif

using namespace orderly::internal;
using counting_hooks::state;

namespace {

// Shared blocks exist only where a record has room for its block word.
#define SKIP_WITHOUT_BLOCKS()                                                                      \
  do {                                                                                             \
    if (!tree_blocks_fit)                                                                          \
      GTEST_SKIP() << "no shared blocks in this build: no cache";                                  \
  } while (0)

// Counting hooks, with the cache in use for them and empty at both ends.
struct cache_on {
    cache_route saved_route = tree_cache_force_path;
    counting_hooks::scope hooks;
    cache_on()
    {
        json_mem_trim();
        tree_cache_force_path = cache_route::any_hooks;
    }
    ~cache_on()
    {
        json_mem_trim();
        tree_cache_force_path = saved_route;
    }
    cache_on(const cache_on &) = delete;
    cache_on &operator=(const cache_on &) = delete;
};

// An array of n small objects, their numbers offset by `salt` so that two
// documents of one size differ.
std::string objects(int n, int salt = 0)
{
    std::string t = "[";
    for (int i = 0; i < n; i++) {
        const std::string k = std::to_string(i + salt);
        t += (i ? ",{\"id\":" : "{\"id\":") + k + ",\"name\":\"item " + k +
             "\",\"tags\":[\"a\",\"b\",\"c\"],\"v\":0.5,\"nested\":{\"x\":" + k +
             ",\"y\":[1,2,3]}}";
    }
    return t + "]";
}

json_value *parse(const std::string &text)
{
    json_parse_error e;
    json_value *v = json_parse(text.data(), text.size(), 0, &e);
    EXPECT_NE(v, nullptr) << e.message;
    return v;
}

// Every counted value of a tree, the root first.
void values_of(json_value *v, std::vector<json_value *> &out)
{
    if (v->refcount == JSON_REFCOUNT_STATIC)
        return;
    out.push_back(v);
    if (json_is_array(v)) {
        for (size_t i = 0; i < json_array_size(v); i++)
            values_of(json_array_at(v, i), out);
    } else if (json_is_object(v)) {
        for (json_object_entry *e = json_object_first_entry(v); e; e = json_object_next_entry(v, e))
            values_of(json_object_entry_value(e), out);
    }
}

std::vector<tree_block *> blocks_of(json_value *root)
{
    std::vector<json_value *> values;
    values_of(root, values);
    std::vector<tree_block *> blocks;
    for (json_value *v : values)
        if (tree_block *b = block_of(v))
            blocks.push_back(b);
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    return blocks;
}

// Overwrites every string of the tree with `fill` at its own length, in
// place, and says whether they all still read so afterwards.
void fill_strings(json_value *root, char fill)
{
    std::vector<json_value *> values;
    values_of(root, values);
    for (json_value *v : values)
        if (json_is_string(v)) {
            const std::string s(json_string_length(v), fill);
            ASSERT_EQ(json_string_setn(v, s.data(), s.size()), 0);
        }
}

bool strings_are(json_value *root, char fill)
{
    std::vector<json_value *> values;
    values_of(root, values);
    for (json_value *v : values)
        if (json_is_string(v) && std::string(json_string_text(v), json_string_length(v)) !=
                                     std::string(json_string_length(v), fill))
            return false;
    return true;
}

}  // namespace

// A loop of parse + release over one document: the second and later parses
// take every block from the cache (the hooks see that many allocations
// fewer than the first one), the cache holds the same blocks after each
// release, and the trees read the same; a failed parse or a small tree
// between two rounds changes none of that.
TEST(TreeBlockCache, ALoopOfOneDocumentTakesEveryBlockFromTheCache)
{
    SKIP_WITHOUT_BLOCKS();
    for (const int n : {1, 3, 40, 600, 3000}) {
        SCOPED_TRACE(testing::Message() << n << " objects");
        const std::string text = objects(n);
        cache_on cache;
        size_t first_allocations = 0, cached_blocks = 0, cached_bytes = 0;
        for (int round = 0; round < 4; round++) {
            if (round == 2) {
                json_parse_error e;
                EXPECT_EQ(json_parse("[1,2,x]", 7, 0, &e), nullptr);
            } else if (round == 3) {
                json_release(parse("[1,[2]]"));
            }
            const size_t before = state.allocations;
            json_value *v = parse(text);
            ASSERT_NE(v, nullptr);
            const size_t allocations = state.allocations - before;
            EXPECT_EQ(encoded(v), text);
            json_release(v);
            if (round == 0) {
                first_allocations = allocations;
                cached_blocks = static_cast<size_t>(state.live);
                cached_bytes = tree_cache_bytes();
                EXPECT_GT(cached_blocks, 0u);
                EXPECT_EQ(cached_bytes, tree_cache_limit());
            } else {
                EXPECT_EQ(allocations, first_allocations - cached_blocks) << "round " << round;
                EXPECT_EQ(static_cast<size_t>(state.live), cached_blocks) << "round " << round;
                EXPECT_EQ(tree_cache_bytes(), cached_bytes) << "round " << round;
            }
        }
        EXPECT_EQ(json_mem_trim(), cached_bytes);
        EXPECT_EQ(state.live, 0);
    }
}

// Trees parsed while the cache holds a larger tree's blocks, all alive at
// once: no block lies under two of them, and each tree's strings, written
// over with a letter of its own, read back as that letter only.
TEST(TreeBlockCache, ACachedBlockGoesToOneTreeOnly)
{
    SKIP_WITHOUT_BLOCKS();
    cache_on cache;
    json_release(parse(objects(2000)));
    ASSERT_GT(tree_cache_bytes(), 0u);
    std::vector<json_value *> trees;
    std::vector<std::vector<tree_block *>> blocks;
    for (int t = 0; t < 4; t++) {
        trees.push_back(parse(objects(300 + 200 * t, 1000 * t)));
        ASSERT_NE(trees.back(), nullptr);
        blocks.push_back(blocks_of(trees.back()));
        fill_strings(trees.back(), static_cast<char>('a' + t));
    }
    for (size_t t = 0; t < trees.size(); t++) {
        EXPECT_TRUE(strings_are(trees[t], static_cast<char>('a' + t))) << "tree " << t;
        for (size_t u = 0; u < t; u++)
            for (tree_block *b : blocks[t])
                EXPECT_FALSE(std::binary_search(blocks[u].begin(), blocks[u].end(), b))
                    << "trees " << u << " and " << t << " share a block";
    }
    // Reading the same: every value of each, against a parse without the cache.
    tree_cache_force_path = cache_route::off;
    for (size_t t = 0; t < trees.size(); t++) {
        json_value *plain =
            parse(objects(300 + 200 * static_cast<int>(t), 1000 * static_cast<int>(t)));
        fill_strings(plain, static_cast<char>('a' + t));
        EXPECT_EQ(json_equal(plain, trees[t]), 1) << "tree " << t;
        json_release(plain);
    }
    tree_cache_force_path = cache_route::any_hooks;
    for (json_value *v : trees)
        json_release(v);
}

// Trees of many sizes parsed, kept for a while and released in a random
// order, with an occasional trim: the cache never holds more than its
// bound, the bound never passes the cap and is at least the blocks of the
// tree just parsed; a tree parsed on an empty cache and released alone
// leaves exactly its blocks, and in a sequence of sizes the bound is the
// larger of the last two trees' blocks.
TEST(TreeBlockCache, WhatItKeepsStaysWithinTheBound)
{
    SKIP_WITHOUT_BLOCKS();
    {
        cache_on cache;
        std::mt19937 rng(7);
        std::vector<json_value *> kept;
        for (int step = 0; step < 300; step++) {
            const unsigned op = rng() % 10;
            if (op < 5) {
                const int n = static_cast<int>(rng() % 400) + 1;
                json_value *v = parse(objects(n, step));
                ASSERT_NE(v, nullptr);
                size_t walked = 0;
                for (tree_block *b : blocks_of(v))
                    walked += b->size;
                EXPECT_GE(tree_cache_limit(), walked) << "step " << step;
                kept.push_back(v);
            } else if (op < 9 && !kept.empty()) {
                const size_t k = rng() % kept.size();
                json_release(kept[k]);
                kept.erase(kept.begin() + static_cast<long>(k));
            } else if (op == 9) {
                json_mem_trim();
                EXPECT_EQ(tree_cache_bytes(), 0u);
            }
            ASSERT_LE(tree_cache_bytes(), tree_cache_limit()) << "step " << step;
            ASSERT_LE(tree_cache_limit(), tree_cache_cap);
        }
        for (json_value *v : kept)
            json_release(v);
        EXPECT_LE(tree_cache_bytes(), tree_cache_limit());
    }
    EXPECT_EQ(state.live, 0);

    // Each size's blocks, alone after a trim; then in a sequence, each bound
    // is the larger of the last two trees' blocks, and the cache holds no
    // more than that.
    cache_on cache;
    const int sizes[] = {2000, 700, 50, 1, 0, 300, 1000, 2, 2};
    std::vector<size_t> blocks_of_size;
    for (const int n : sizes) {
        json_mem_trim();
        json_release(parse(objects(n)));
        blocks_of_size.push_back(tree_cache_limit());
        EXPECT_EQ(tree_cache_bytes(), tree_cache_limit()) << n << " objects";
    }
    json_mem_trim();
    for (size_t i = 0; i < std::size(sizes); i++) {
        SCOPED_TRACE(testing::Message() << sizes[i] << " objects");
        json_release(parse(objects(sizes[i])));
        const size_t before = i ? blocks_of_size[i - 1] : 0;
        EXPECT_EQ(tree_cache_limit(), std::max(blocks_of_size[i], before));
        EXPECT_LE(tree_cache_bytes(), tree_cache_limit());
        EXPECT_GE(tree_cache_bytes(), blocks_of_size[i]);
    }
}

// Blocks of trees parsed on some threads and released on others go to the
// releasing thread's cache, which hands them to its own next parse; every
// thread's cache is emptied at its exit, so nothing is left once all have
// joined.  The hooks count atomically; each thread routes its own cache to
// them.
namespace {

std::atomic<long long> atomic_live{0};

void *atomic_alloc(size_t size)
{
    void *p = std::malloc(size);
    if (p)
        atomic_live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void atomic_free(void *p)
{
    atomic_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

TEST(TreeBlockCache, BlocksReleasedOnOtherThreadsAndThreadExit)
{
    SKIP_WITHOUT_BLOCKS();
    const json_alloc_fn saved_alloc = json_alloc_hook;
    const json_free_fn saved_free = json_free_hook;
    json_alloc_hook = atomic_alloc;
    json_free_hook = atomic_free;
    atomic_live = 0;
    constexpr int threads = 4, per_thread = 6;
    std::vector<std::vector<json_value *>> made(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&made, t] {
            tree_cache_force_path = cache_route::any_hooks;
            json_release(parse(objects(400, t)));  // kept until this thread exits
            for (int k = 0; k < per_thread; k++)
                made[static_cast<size_t>(t)].push_back(parse(objects(200 + 50 * k, t * 100 + k)));
        });
    for (std::thread &th : pool)
        th.join();
    std::vector<size_t> cached_foreign(threads), reused(threads);
    std::vector<int> equal(threads, 0);
    pool.clear();
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            tree_cache_force_path = cache_route::any_hooks;
            // A tree of its own, kept, so that this thread may keep as many
            // blocks and holds none yet.
            const std::string text = objects(1500, t);
            json_mem_trim();
            json_value *mine = parse(text);
            // Another thread's trees: half before this thread's next parse,
            // half after it.
            std::vector<json_value *> &theirs = made[static_cast<size_t>((t + 1) % threads)];
            for (int k = 0; k < per_thread / 2; k++)
                json_release(theirs[static_cast<size_t>(k)]);
            cached_foreign[static_cast<size_t>(t)] = tree_cache_bytes();
            json_value *again = parse(text);
            reused[static_cast<size_t>(t)] =
                cached_foreign[static_cast<size_t>(t)] - tree_cache_bytes();
            for (int k = per_thread / 2; k < per_thread; k++)
                json_release(theirs[static_cast<size_t>(k)]);
            tree_cache_force_path = cache_route::off;
            json_value *plain = parse(text);
            tree_cache_force_path = cache_route::any_hooks;
            equal[static_cast<size_t>(t)] = json_equal(again, plain) && json_equal(mine, plain);
            json_release(plain);
            json_release(again);
            json_release(mine);  // kept until this thread exits
        });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; t++) {
        EXPECT_GT(cached_foreign[static_cast<size_t>(t)], 0u) << "thread " << t;
        EXPECT_GT(reused[static_cast<size_t>(t)], 0u) << "thread " << t;
        EXPECT_EQ(equal[static_cast<size_t>(t)], 1) << "thread " << t;
    }
    EXPECT_EQ(atomic_live.load(), 0) << "a thread's cache outlived it";
    json_alloc_hook = saved_alloc;
    json_free_hook = saved_free;
}

// Allocation failure at every point of a parse, with the cache cold and
// warm (holding the blocks of an earlier tree, of the same document or a
// larger one), once and from then on: the parse fails with no memory or
// gives the tree, the cache stays within its bound, and a trim leaves
// nothing.
TEST(TreeBlockCache, EveryAllocationFailureWithTheCacheOn)
{
    SKIP_WITHOUT_BLOCKS();
    std::string text =
        "{\"list\":" + objects(120) + ",\"long\":\"" + std::string(3000, 'q') + "\",\"wide\":[";
    for (int i = 0; i < 600; i++)
        text += (i ? "," : "") + std::to_string(i);
    text += "]}";
    struct warmth {
        const char *name;
        std::string before;  // parsed and released first; empty: none
    };
    const warmth warmths[] = {{"cold", ""}, {"warm, same", text}, {"warm, larger", objects(900)}};
    for (const warmth &w : warmths)
        for (const bool persistent : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << w.name << (persistent ? ", from then on" : ", once"));
            size_t points = 0;
            for (size_t n = 1;; n++) {
                ASSERT_LT(n, 5000u);
                cache_on cache;
                if (!w.before.empty())
                    json_release(parse(w.before));
                counting_hooks::fail_nth_from_now(n, persistent);
                json_parse_error e;
                json_value *v = json_parse(text.data(), text.size(), 0, &e);
                counting_hooks::fail_none();
                const bool failed = state.failures > 0;
                if (failed) {
                    EXPECT_EQ(v, nullptr) << "allocation " << n;
                    EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << "allocation " << n;
                } else {
                    ASSERT_NE(v, nullptr);
                    EXPECT_EQ(encoded(v), text);
                }
                json_release(v);
                EXPECT_LE(tree_cache_bytes(), tree_cache_limit()) << "allocation " << n;
                json_mem_trim();
                EXPECT_EQ(state.live, 0) << "allocation " << n;
                if (!failed)
                    break;
                points++;
            }
            EXPECT_GT(points, 0u);
        }
}

// A reader whose values are released as they come: the blocks they leave
// go to the cache while the reader is still open and come back to it, so
// that past its first values the reader takes no fresh block from the
// hooks; without the cache it takes a block every few values.
TEST(TreeBlockCache, AReaderTakesBackTheBlocksOfItsReleasedValues)
{
    SKIP_WITHOUT_BLOCKS();
    std::string text;
    for (int i = 0; i < 600; i++)
        text += objects(4, i) + "\n";
    struct source {
        const std::string *text;
        size_t at = 0;
        static size_t read(char *buffer, size_t size, void *data)
        {
            source *s = static_cast<source *>(data);
            const size_t n = std::min(size, s->text->size() - s->at);
            std::memcpy(buffer, s->text->data() + s->at, n);
            s->at += n;
            return n;
        }
    };
    size_t late_allocations[2] = {0, 0};
    for (const cache_route route : {cache_route::any_hooks, cache_route::off}) {
        cache_on cache;
        tree_cache_force_path = route;
        source src{&text};
        json_reader *r = json_reader_create(source::read, &src, JSON_PARSE_LINES);
        ASSERT_NE(r, nullptr);
        json_value *v;
        json_parse_error e;
        int lines = 0;
        size_t at_100 = 0;
        while (json_reader_next(r, &v, &e) == 1) {
            EXPECT_EQ(json_array_size(v), 4u);
            json_release(v);
            if (++lines == 100)
                at_100 = state.allocations;
            EXPECT_LE(tree_cache_bytes(), tree_cache_limit());
        }
        EXPECT_EQ(lines, 600);
        late_allocations[route == cache_route::off] = state.allocations - at_100;
        json_reader_destroy(r);
        tree_cache_force_path = cache_route::any_hooks;
    }
    EXPECT_EQ(late_allocations[0], 0u);
    EXPECT_GT(late_allocations[1], 50u);
}

// json_mem_trim hands back what the thread keeps, reports its bytes, and
// keeps nothing more until the thread parses again: a tree parsed before
// the trim and released after it goes back whole.
TEST(TreeBlockCache, TrimGivesEverythingBack)
{
    SKIP_WITHOUT_BLOCKS();
    cache_on cache;
    EXPECT_EQ(json_mem_trim(), 0u);
    const std::string text = objects(800);
    json_value *later = parse(text);
    json_release(parse(text));
    const size_t kept = tree_cache_bytes();
    ASSERT_GT(kept, 0u);
    const long long tree_blocks = state.live;
    EXPECT_EQ(json_mem_trim(), kept);
    EXPECT_EQ(tree_cache_bytes(), 0u);
    EXPECT_EQ(tree_cache_limit(), 0u);
    EXPECT_LT(state.live, tree_blocks);
    json_release(later);
    EXPECT_EQ(state.live, 0);
    EXPECT_EQ(tree_cache_bytes(), 0u);
    // The next tree fills it again.
    json_release(parse(text));
    EXPECT_EQ(tree_cache_bytes(), kept);
    EXPECT_EQ(json_mem_trim(), kept);
    EXPECT_EQ(state.live, 0);
}

// Who sees a cached block again: under the library's own routing, nothing
// is kept for hooks other than malloc and free (a counting test sees every
// block go), and blocks are kept for malloc and free; a block kept for one
// pair of hooks is never handed out, nor added to, under another.
namespace {

counting_hooks::counters other;

void *other_alloc(size_t size)
{
    other.allocations++;
    other.live++;
    return std::malloc(size);
}

void other_free(void *p)
{
    other.frees++;
    other.live--;
    std::free(p);
}

}  // namespace

TEST(TreeBlockCache, KeptOnlyForTheHooksTheBlocksCameFrom)
{
    SKIP_WITHOUT_BLOCKS();
    const std::string text = objects(500);
    ASSERT_EQ(tree_cache_force_path, cache_route::default_hooks);
    json_mem_trim();
    {
        counting_hooks::scope hooks;
        json_release(parse(text));
        EXPECT_EQ(state.live, 0);
        EXPECT_EQ(tree_cache_bytes(), 0u);
    }
    ASSERT_EQ(json_alloc_hook, &std::malloc);
    json_release(parse(text));
    const size_t kept_for_malloc = tree_cache_bytes();
    EXPECT_GT(kept_for_malloc, 0u);
    EXPECT_EQ(json_mem_trim(), kept_for_malloc);
    EXPECT_EQ(tree_cache_bytes(), 0u);

    cache_on cache;  // counting hooks, kept whatever the hooks
    json_release(parse(text));
    const size_t kept = tree_cache_bytes();
    const long long kept_blocks = state.live;
    ASSERT_GT(kept, 0u);
    const json_alloc_fn a = json_alloc_hook;
    const json_free_fn f = json_free_hook;
    json_alloc_hook = other_alloc;
    json_free_hook = other_free;
    other = counting_hooks::counters{};
    json_value *v = parse(text);
    EXPECT_EQ(tree_cache_bytes(), kept) << "a block went to a tree of other hooks";
    EXPECT_EQ(encoded(v), text);
    json_release(v);
    EXPECT_EQ(other.live, 0) << "a block of other hooks was kept";
    EXPECT_EQ(tree_cache_bytes(), kept);
    json_alloc_hook = a;
    json_free_hook = f;
    EXPECT_EQ(state.live, kept_blocks);
    EXPECT_EQ(json_mem_trim(), kept);
    EXPECT_EQ(state.live, 0);
}

#ifdef CACHE_TEST_ASAN
// Under AddressSanitizer a cached block is poisoned past its head and link,
// so a record used after its tree's release, or a block in two trees at
// once, is reported; taken again, it is whole.
TEST(TreeBlockCache, CachedBlocksArePoisoned)
{
    SKIP_WITHOUT_BLOCKS();
    cache_on cache;
    const std::string text = objects(300);
    json_value *v = parse(text);
    std::vector<tree_block *> blocks = blocks_of(v);
    ASSERT_FALSE(blocks.empty());
    json_release(v);
    for (tree_block *b : blocks) {
        char *p = reinterpret_cast<char *>(b);
        EXPECT_TRUE(__asan_address_is_poisoned(p + 64));
        EXPECT_TRUE(__asan_address_is_poisoned(p + b->size - 1));
    }
    v = parse(text);
    for (tree_block *b : blocks_of(v))
        EXPECT_EQ(__asan_region_is_poisoned(b, b->size), nullptr);
    json_release(v);
}
#endif
