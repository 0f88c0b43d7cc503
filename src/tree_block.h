// Shared blocks for the records of decoded trees.  The decoder carves value
// records, string texts, array slots and member entries from blocks of up to
// tree_block_max bytes, one after the other in reading order, so a tree lies
// in memory as its text did and costs a few hook calls instead of one per
// value.  Each record knows its block by the distance back to it, kept in the
// four bytes between a value's type and its refcount (free on LP64); a block
// counts the records in it that are still alive, and goes back through the
// free hook when the last one goes, whichever thread that happens on (the
// walk that releases a tree gives its drops in runs: release.h).
#ifndef ORDERLY_TREE_BLOCK_H
#define ORDERLY_TREE_BLOCK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orderly.h"

namespace orderly::internal {

// Only where json_value has room for the distance between type and
// refcount; elsewhere (32-bit builds) every record keeps a block of its own.
constexpr bool tree_blocks_fit =
    offsetof(json_value, refcount) >= sizeof(json_type) + sizeof(uint32_t);

// The blocks double from the first size to the largest as a tree grows, so
// a small text holds a block about its size, not a large one (the first
// block is further doubled until the first record fits); a record or piece
// above tree_block_own_above bytes gets a block of its own, so a block is
// never mostly one value and a big value never wastes a block's tail.
constexpr size_t tree_block_first = 256;
constexpr size_t tree_block_max = 32 * 1024;
constexpr size_t tree_block_own_above = tree_block_max / 16;

// Test-only routing, as hash_table_force_path: tests set it, the library
// never does.
enum class storage_route : int {
    shared_blocks = 0,  // decoded records share blocks where tree_blocks_fit
    own_blocks = 1,     // one block per record, as in a build where they do not fit
};
extern constinit thread_local storage_route tree_block_force_path;

// The head of a shared block.  live counts the records still in it plus the
// carver's hold (see tree_carver); the block is freed by whoever takes it to
// 0.
struct tree_block {
    std::atomic<uint32_t> live;
    uint32_t size;
};

// The decoder's cursor into its current block.  While the carver holds a
// block its count carries a hold of tree_block_hold, so records released
// meanwhile (a repeated key's value, a failed parse) can never free it;
// `carved` counts the pieces handed out, non-atomically, and the hold less
// that many is given back when the block is full or the carver closes.
// The carver's own thread therefore never needs an atomic step per record.
struct tree_carver {
    tree_block *block;  // null before the first record
    char *at;           // next free byte
    char *end;
    uint32_t carved;
    size_t next_size;    // bytes of the next block
    size_t block_bytes;  // of every block it took, for the cache's bound
};

constexpr uint32_t tree_block_hold = uint32_t{1} << 30;

void tree_carver_init(tree_carver &carver);
// Gives back the hold on the current block (which goes if nothing in it is
// alive); the carver is empty again afterwards.
void tree_carver_close(tree_carver &carver);

// The word between type and refcount: 0 for a record in a block of its own,
// else the distance back to its block's head.
inline uint32_t record_block_word(const json_value *value)
{
    if constexpr (!tree_blocks_fit) {
        return 0;
    } else {
        uint32_t word;
        std::memcpy(&word, reinterpret_cast<const char *>(value) + sizeof(json_type), sizeof word);
        return word;
    }
}

inline void record_set_block_word(json_value *value, uint32_t word)
{
    if constexpr (tree_blocks_fit)
        std::memcpy(reinterpret_cast<char *>(value) + sizeof(json_type), &word, sizeof word);
}

// Every record and piece is 8-aligned, as the records' fields need.
constexpr size_t tree_carve_align = 8;

constexpr size_t tree_carve_size(size_t n)
{
    return (n + tree_carve_align - 1) & ~(tree_carve_align - 1);
}

// The rest of tree_record and tree_piece, for a carver without room (or
// without a block, as it always is while blocks are off).
json_value *tree_record_slow(tree_carver *carver, size_t size);
void *tree_piece_slow(tree_carver *carver, size_t size);

// A value record of `size` bytes (type and refcount for the caller to fill;
// the block word is already set), carved from carver's block or, when there
// is no carver, blocks are off or it is large, from the hooks.  Null when
// memory runs out.  Inline for the common case, a record that fits the
// current block, which the decoder meets once per value.
inline json_value *tree_record(tree_carver *carver, size_t size)
{
    const size_t n = tree_carve_size(size);
    if (carver && size <= tree_block_own_above &&
        static_cast<size_t>(carver->end - carver->at) >= n) {
        json_value *value = reinterpret_cast<json_value *>(carver->at);
        record_set_block_word(
            value, static_cast<uint32_t>(carver->at - reinterpret_cast<char *>(carver->block)));
        carver->at += n;
        carver->carved++;
        return value;
    }
    return tree_record_slow(carver, size);
}

// Gives back the tail of the record of `size` bytes at value, the last thing
// carver carved, keeping its first `kept` bytes; false, with nothing done,
// when something was carved after it or it was not carved.
inline bool tree_record_shrink(tree_carver *carver, json_value *value, size_t size, size_t kept)
{
    char *at = reinterpret_cast<char *>(value);
    if (!carver || !carver->block || carver->at != at + tree_carve_size(size) ||
        record_block_word(value) == 0)
        return false;
    carver->at = at + tree_carve_size(kept);
    return true;
}

// ---- the cache of freed blocks ----------------------------------------------
// A block whose last record goes is kept in a cache of the thread that
// gives that drop (not the parsing thread's: no locks), for the next carver
// on that thread to take instead of asking the hooks, so that a loop of
// parses and releases does not hand its heap back to the system and fault
// it in again each time.  The cache keeps at most as many bytes as the
// blocks of the larger of the last two trees the carvers of its thread made
// (while a carver is open, as its blocks so far if that is more), and never
// more than tree_cache_cap; a block beyond that goes to the free hook.  It is used
// with the default hooks only (malloc and free), so that counting hooks see
// every block go; json_mem_trim and the thread's exit empty it.  Blocks are
// kept by size, one list per power of two from tree_block_first to
// tree_block_max, and handed out for that size only, so a tree's blocks are
// the same with the cache as without it.
constexpr size_t tree_cache_cap = size_t{1} << 30;

// Test-only routing, as tree_block_force_path.
enum class cache_route : int {
    default_hooks = 0,  // in use only while the hooks are malloc and free
    any_hooks = 1,      // in use whatever the hooks (those the cached blocks came from)
    off = 2,            // every block goes to the free hook
};
extern constinit thread_local cache_route tree_cache_force_path;

// Test-only: the bytes the calling thread's cache holds, and its bound now.
size_t tree_cache_bytes();
size_t tree_cache_limit();

// Gives n drops of records or pieces to block at once, with one atomic step;
// the block goes with its last one, whichever thread gives that.
void tree_block_give(tree_block *block, uint32_t n);

// Frees a value record made by tree_record or by json_mem_alloc (with its
// block word set to 0).
inline void record_free(json_value *value)
{
    const uint32_t word = record_block_word(value);
    if (word == 0)
        json_mem_free(value);
    else
        tree_block_give(reinterpret_cast<tree_block *>(reinterpret_cast<char *>(value) - word), 1);
}

// A piece that is not a value record (array slots, an object's entries):
// the bytes follow a prefix of tree_piece_prefix bytes whose first four
// hold the block word, so the piece finds its block without help from its
// owner; the other four, just before the bytes, are the owner's to use.
// Null when memory runs out.  Carved or from the hooks as tree_record is.
constexpr size_t tree_piece_prefix = 8;
inline void *tree_piece(tree_carver *carver, size_t size)
{
    if (carver && size <= tree_block_own_above - tree_piece_prefix) {
        const size_t n = tree_carve_size(tree_piece_prefix + size);
        if (static_cast<size_t>(carver->end - carver->at) >= n) {
            char *p = carver->at;
            const uint32_t word =
                static_cast<uint32_t>(p - reinterpret_cast<char *>(carver->block));
            std::memcpy(p, &word, sizeof word);
            carver->at += n;
            carver->carved++;
            return p + tree_piece_prefix;
        }
    }
    return tree_piece_slow(carver, size);
}
void tree_piece_free(void *piece);

}  // namespace orderly::internal

#endif
