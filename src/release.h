// The walk that releases a tree, in one home: json_destroy's depth-first
// walk over dead containers (release.cpp), and the steps it shares with
// hash_table_close, the other loop that releases many values at once.  A dead tree's records are freed in the order they were
// carved, and each block's drops are given in runs (drop_tally), not one
// atomic step per record.
#ifndef ORDERLY_RELEASE_H
#define ORDERLY_RELEASE_H

#include <cstdint>
#include <cstring>

#include "orderly.h"
#include "tree_block.h"
#include "value.h"

namespace orderly::internal {

// The drops a release walk has gathered for the block it is in: a dead
// tree's walk frees one record per value, most of them in the block of the
// one before, so it gives them in one step when it moves to another block
// (tally_switch) and when it ends (tally_give), instead of one atomic step
// each.  Drops not yet given still count in the block, so it cannot go
// while a tally holds some for it.
struct drop_tally {
    tree_block *block;  // null before the first drop
    uint32_t drops;
};
void tally_switch(drop_tally &tally, tree_block *block);
void tally_give(drop_tally &tally);

// The block at `word` bytes before `start` loses one record or piece.
inline void tally_drop(drop_tally &tally, char *start, uint32_t word)
{
    tree_block *block = reinterpret_cast<tree_block *>(start - word);
    if (block == tally.block)
        tally.drops++;
    else
        tally_switch(tally, block);
}

// n drops at once for the block at `block`: a dead array and its scalar
// children in that block, say.  n is at least 1.
inline void tally_drop_many(drop_tally &tally, tree_block *block, uint32_t n)
{
    if (block != tally.block)
        tally_switch(tally, block);  // counts the first
    else
        tally.drops++;
    tally.drops += n - 1;
}

// record_free, counted in tally.
inline void tally_free(drop_tally &tally, json_value *value)
{
    const uint32_t word = record_block_word(value);
    if (word == 0)
        json_mem_free(value);
    else
        tally_drop(tally, reinterpret_cast<char *>(value), word);
}

// json_release, with a number's last reference freed in line: most of the
// values a tree's release walks past are numbers, which need nothing of
// json_destroy.
inline void release_value(json_value *value)
{
    if (value && value->refcount == 1 && (value->type == JSON_INTEGER || value->type == JSON_REAL))
        record_free(value);
    else
        json_release(value);
}

// Frees a leaf whose last reference is gone, its drops counted in tally.
void free_dead_leaf(drop_tally &tally, json_value *value);

// A dying container's reference to one of its children, dropped.  When it
// was the child's last, a leaf is freed here and a container is handed back
// for the caller to empty in turn (see json_destroy's walk); otherwise null.
inline json_value *drop_child(drop_tally &tally, json_value *value)
{
    if (!value)
        return nullptr;
    // Only a reference that is not the last is stored: a record that dies
    // is just read, so the walk leaves the lines of a dead tree clean and
    // the cache writes none of them back to memory.
    const size_t refs = value->refcount;
    if (refs != 1) {
        if (refs != JSON_REFCOUNT_STATIC)
            value->refcount = refs - 1;
        return nullptr;
    }
    const json_type type = value->type;
    if (type == JSON_INTEGER || type == JSON_REAL)
        tally_free(tally, value);
    else if (type == JSON_STRING && !(string_record(value)->length & string_moved))
        tally_free(tally, value);  // its text is in its record
    else if (type == JSON_OBJECT || type == JSON_ARRAY)
        return value;
    else
        free_dead_leaf(tally, value);
    return nullptr;
}

// tree_piece_free, counted in tally.
inline void tally_piece_free(drop_tally &tally, void *piece)
{
    if (!piece)
        return;
    char *p = static_cast<char *>(piece) - tree_piece_prefix;
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    if (word == 0)
        json_mem_free(p);
    else
        tally_drop(tally, p, word);
}

}  // namespace orderly::internal

#endif
