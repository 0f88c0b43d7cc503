// Shared blocks: carving records for the decoder and giving them back one
// at a time (the release walk gives them in runs: release.cpp).
// Invariant: a block's live count is the number of its records and pieces
// not yet dropped (drops a release walk holds but has not given included), plus
// tree_block_hold less what was carved while a carver still holds it; so it
// reaches 0 exactly once, after its last record went and its carver let go.
#include "tree_block.h"

namespace orderly::internal {

constinit thread_local storage_route tree_block_force_path = storage_route::shared_blocks;

constexpr size_t block_head = tree_carve_size(sizeof(tree_block));

static_assert(tree_block_max < tree_block_hold / tree_carve_align,
              "the hold outnumbers any block's records");
static_assert(block_head + tree_block_own_above <= tree_block_max,
              "the largest block takes any shared record");

static inline bool blocks_on()
{
    return tree_blocks_fit && tree_block_force_path == storage_route::shared_blocks;
}

// Gives n drops at once; the last one frees the block.  acq_rel: every
// thread's writes to the records happen before the free, whichever thread
// frees.
void tree_block_give(tree_block *block, uint32_t n)
{
    if (block->live.fetch_sub(n, std::memory_order_acq_rel) == n)
        json_mem_free(block);
}

void tree_carver_init(tree_carver &carver)
{
    carver.block = nullptr;
    carver.at = carver.end = nullptr;
    carver.carved = 0;
    carver.next_size = tree_block_first;
}

void tree_carver_close(tree_carver &carver)
{
    if (carver.block)
        tree_block_give(carver.block, tree_block_hold - carver.carved);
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
        char *fresh = static_cast<char *>(json_mem_alloc(size));
        if (!fresh)
            return nullptr;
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
