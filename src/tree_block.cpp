// Shared blocks: carving records for the decoder and giving them back one
// at a time (the release walk gives them in runs: release.cpp).
// Invariant: a block's live count is the number of its records and pieces
// not yet dropped (drops a release walk holds but has not given included), plus
// tree_block_hold less what was carved while a carver still holds it; so it
// reaches 0 exactly once, after its last record went and its carver let go.
#include "tree_block.h"

#include <bit>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#  define ORDERLY_POISON_CACHE 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define ORDERLY_POISON_CACHE 1
#  endif
#endif
#ifdef ORDERLY_POISON_CACHE
#  include <sanitizer/asan_interface.h>
#endif

namespace orderly::internal {

constinit thread_local storage_route tree_block_force_path = storage_route::shared_blocks;
constinit thread_local cache_route tree_cache_force_path = cache_route::default_hooks;

constexpr size_t block_head = tree_carve_size(sizeof(tree_block));

static_assert(tree_block_max < tree_block_hold / tree_carve_align,
              "the hold outnumbers any block's records");
static_assert(block_head + tree_block_own_above <= tree_block_max,
              "the largest block takes any shared record");

static inline bool blocks_on()
{
    return tree_blocks_fit && tree_block_force_path == storage_route::shared_blocks;
}

// ---- the cache --------------------------------------------------------------

namespace {

constexpr int cache_lists =
    std::countr_zero(tree_block_max) - std::countr_zero(tree_block_first) + 1;
static_assert(std::has_single_bit(tree_block_first) && std::has_single_bit(tree_block_max));

// A cached block links to the next of its size through the word after its
// head; the rest of it is poisoned under AddressSanitizer, so a record still
// in use in a block that went to the cache, or a block handed out twice and
// written by both trees, shows as a use of memory nobody owns.
constexpr size_t cache_link_end = block_head + sizeof(tree_block *);

enum cache_state : int {
    cache_unhooked = 0,  // the thread's exit does not empty it yet
    cache_hooked = 1,
    cache_closed = 2,  // the thread is exiting: every block goes to the free hook
};

struct block_cache {
    tree_block *lists[cache_lists];
    size_t bytes;
    size_t limit;
    size_t last_tree;     // the blocks of the tree before the last, for the bound
    json_alloc_fn alloc;  // the hooks the held blocks came from
    json_free_fn free;
    cache_state state;
};

// Plain data without a destructor, so that a block released by another
// thread-exit destructor after cache_exit's still finds it (closed).
constinit thread_local block_cache cache{};

int list_of(size_t size)
{
    if (size < tree_block_first || size > tree_block_max || !std::has_single_bit(size))
        return -1;
    return std::countr_zero(size) - std::countr_zero(tree_block_first);
}

bool cache_usable()
{
    if (cache.state == cache_closed)
        return false;
    switch (tree_cache_force_path) {
    case cache_route::off: return false;
    case cache_route::default_hooks:
        if (json_alloc_hook != &::malloc || json_free_hook != &::free)
            return false;
        break;
    case cache_route::any_hooks: break;
    }
    return cache.bytes == 0 || (cache.alloc == json_alloc_hook && cache.free == json_free_hook);
}

void poison(char *block, size_t size)
{
#ifdef ORDERLY_POISON_CACHE
    ASAN_POISON_MEMORY_REGION(block + cache_link_end, size - cache_link_end);
#else
    (void)block;
    (void)size;
#endif
}

void unpoison(char *block, size_t size)
{
#ifdef ORDERLY_POISON_CACHE
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
    (void)block;
    (void)size;
#endif
}

tree_block *pop(int list)
{
    tree_block *block = cache.lists[list];
    if (!block)
        return nullptr;
    char *p = reinterpret_cast<char *>(block);
    tree_block *next;
    std::memcpy(&next, p + block_head, sizeof next);
    cache.lists[list] = next;
    cache.bytes -= block->size;
    unpoison(p, block->size);
    return block;
}

// Frees cached blocks, the largest first, until at most `keep` bytes stay.
size_t cache_shrink(size_t keep)
{
    size_t freed = 0;
    for (int list = cache_lists - 1; list >= 0 && cache.bytes > keep; list--)
        while (cache.bytes > keep) {
            tree_block *block = pop(list);
            if (!block)
                break;
            freed += block->size;
            cache.free(block);
        }
    return freed;
}

struct cache_exit {
    cache_exit() = default;
    cache_exit(const cache_exit &) = delete;
    cache_exit &operator=(const cache_exit &) = delete;
    ~cache_exit()
    {
        cache_shrink(0);
        cache.state = cache_closed;
    }
};

// The block, whose last record just went, into the cache or to the free hook.
void cache_put(tree_block *block)
{
    const size_t size = block->size;
    const int list = list_of(size);
    if (list < 0 || !cache_usable() || cache.limit - cache.bytes < size) {
        json_mem_free(block);
        return;
    }
    if (cache.state == cache_unhooked) {
        // Constructed on the first pass, which has its destructor run at
        // this thread's exit.
        static thread_local cache_exit at_exit;
        (void)at_exit;
        cache.state = cache_hooked;
    }
    if (cache.bytes == 0) {
        cache.alloc = json_alloc_hook;
        cache.free = json_free_hook;
    }
    char *p = reinterpret_cast<char *>(block);
    std::memcpy(p + block_head, &cache.lists[list], sizeof(tree_block *));
    cache.lists[list] = block;
    cache.bytes += size;
    poison(p, size);
}

char *cache_take(size_t size)
{
    const int list = list_of(size);
    if (list < 0 || !cache_usable())
        return nullptr;
    return reinterpret_cast<char *>(pop(list));
}

// A carver took another block: the cache may keep as much as it has so far.
void cache_grow_limit(size_t bytes)
{
    const size_t limit = bytes < tree_cache_cap ? bytes : tree_cache_cap;
    if (limit > cache.limit)
        cache.limit = limit;
}

}  // namespace

size_t tree_cache_bytes() { return cache.bytes; }
size_t tree_cache_limit() { return cache.limit; }

// Gives n drops at once; the last one frees the block.  acq_rel: every
// thread's writes to the records happen before the free, whichever thread
// frees.
void tree_block_give(tree_block *block, uint32_t n)
{
    if (block->live.fetch_sub(n, std::memory_order_acq_rel) == n)
        cache_put(block);
}

void tree_carver_init(tree_carver &carver)
{
    carver.block = nullptr;
    carver.at = carver.end = nullptr;
    carver.carved = 0;
    carver.next_size = tree_block_first;
    carver.block_bytes = 0;
}

// The tree is complete: the cache's bound becomes the larger of its blocks'
// bytes and those of the tree before it, so that one small tree between
// large ones (a failed parse, a copy of a part) does not make the next
// large one cold.
void tree_carver_close(tree_carver &carver)
{
    if (carver.block)
        tree_block_give(carver.block, tree_block_hold - carver.carved);
    if (carver.block_bytes) {
        const size_t larger =
            carver.block_bytes > cache.last_tree ? carver.block_bytes : cache.last_tree;
        cache.last_tree = carver.block_bytes;
        cache.limit = larger < tree_cache_cap ? larger : tree_cache_cap;
        cache_shrink(cache.limit);
    }
    tree_carver_init(carver);
}

// n bytes (a multiple of carve_align, at most tree_block_own_above) from the
// current block or a new one, with the distance back to the block's head;
// null when memory runs out, the carver then unchanged.
static char *carve(tree_carver &carver, size_t n, uint32_t &word)
{
    if (static_cast<size_t>(carver.end - carver.at) < n || !carver.block) {
        // Doubled further while the record would not fit a block of its own.
        size_t size = carver.next_size;
        while (size - block_head < n)
            size *= 2;
        char *fresh = cache_take(size);
        if (!fresh)
            fresh = static_cast<char *>(json_mem_alloc(size));
        if (!fresh)
            return nullptr;
        carver.block_bytes += size;
        cache_grow_limit(carver.block_bytes);
        tree_block *block = reinterpret_cast<tree_block *>(fresh);
        block->live.store(tree_block_hold, std::memory_order_relaxed);
        block->size = static_cast<uint32_t>(size);
        if (carver.block)
            tree_block_give(carver.block, tree_block_hold - carver.carved);
        carver.block = block;
        carver.at = fresh + block_head;
        carver.end = fresh + size;
        carver.carved = 0;
        carver.next_size = size * 2 <= tree_block_max ? size * 2 : tree_block_max;
    }
    char *p = carver.at;
    carver.at += n;
    carver.carved++;
    word = static_cast<uint32_t>(p - reinterpret_cast<char *>(carver.block));
    return p;
}

// While blocks are off a carver never has a block, so the inline paths
// always come here.
json_value *tree_record_slow(tree_carver *carver, size_t size)
{
    if (carver && blocks_on() && size <= tree_block_own_above) {
        uint32_t word;
        char *p = carve(*carver, tree_carve_size(size), word);
        if (!p)
            return nullptr;
        json_value *value = reinterpret_cast<json_value *>(p);
        record_set_block_word(value, word);
        return value;
    }
    json_value *value = static_cast<json_value *>(json_mem_alloc(size));
    if (value)
        record_set_block_word(value, 0);
    return value;
}

void *tree_piece_slow(tree_carver *carver, size_t size)
{
    if (size > SIZE_MAX - tree_piece_prefix - tree_carve_align)
        return nullptr;
    const size_t n = tree_piece_prefix + size;
    char *p;
    uint32_t word = 0;
    if (carver && blocks_on() && n <= tree_block_own_above)
        p = carve(*carver, tree_carve_size(n), word);
    else
        p = static_cast<char *>(json_mem_alloc(n));
    if (!p)
        return nullptr;
    std::memcpy(p, &word, sizeof word);
    return p + tree_piece_prefix;
}

void tree_piece_free(void *piece)
{
    if (!piece)
        return;
    char *p = static_cast<char *>(piece) - tree_piece_prefix;
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    if (word == 0)
        json_mem_free(p);
    else
        tree_block_give(reinterpret_cast<tree_block *>(p - word), 1);
}

}  // namespace orderly::internal

size_t json_mem_trim(void)
{
    using namespace orderly::internal;
    cache.limit = cache.last_tree = 0;
    return cache.bytes ? cache_shrink(0) : 0;
}
