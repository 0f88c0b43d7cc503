// The insertion-ordered hash table behind objects and the encoder's visited
// set, with its seeded key hash.  Each entry sits in the circular insertion
// list, which is the iteration order, and, in a table with buckets, in its
// bucket's chain.
#ifndef ORDERLY_HASH_TABLE_H
#define ORDERLY_HASH_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orderly.h"

namespace orderly::internal {

struct tree_carver;  // tree_block.h: where the decoder's tables take their entries

struct list_link {
    list_link *prev;
    list_link *next;
};

struct hash_entry;

// A bucket: the newest of its entries, each of which holds the next older
// one; null when empty.  One word, so buckets cost 8 bytes each.
struct hash_bucket {
    hash_entry *first;
};

// Most objects of a tree are small, and a table of up to small_table_limit
// entries has no buckets at all (null, order 0): a lookup walks its entries,
// comparing stored hashes, which costs about what a bucket search costs, and
// the object costs its record and its entries only.  The entry that takes it
// past the limit brings the buckets a table grown entry by entry would have
// had by then; from there they double when the count reaches them.  Deleting
// down to the limit again keeps the buckets.  A decoded table is read far
// more often than it is edited, and gets fewer buckets (up to
// decoded_bucket_load entries a bucket, a chain of two on average): its
// first insert brings it back to the setters' load.
// The count and the order share one word: a table holds at most
// hash_table_most entries (an insert past it fails as if memory ran out),
// which on LP64 would already take 160 GiB of entries.
struct hash_table {
    uint32_t count;
    uint32_t order;
    hash_bucket *buckets;  // 2^order of them, or null within the small limit
    list_link insertion_list;
    // The piece (see tree_piece) that holds the entries the decoder made for
    // this table in one go (see hash_table_append_all), or null.  Such an
    // entry is never freed on its own: the piece goes when the table is
    // cleared or closed.
    void *entry_block;
};

// One allocation: the fixed fields, then key_len key bytes and a NUL.  The
// two 32-bit fields sit together so that no padding comes before the key.
// A bucket chain needs one link, not two: a deletion finds the entry before
// it by walking its bucket, which holds about one entry.
struct hash_entry {
    hash_entry *bucket_next;  // the next older entry of its bucket, or null
    list_link insertion_link;
    json_value *value;
    uint32_t key_len;  // keys of 4 GiB and more are refused
    uint32_t hash;
    char key[1];
};

// The most entries a table holds without buckets.
constexpr size_t small_table_limit = 8;

// The most entries a table holds at all (count is 32 bits).
constexpr size_t hash_table_most = UINT32_MAX;

// Entries per bucket, at most, in a table the decoder built.
constexpr size_t decoded_bucket_load = 3;

// Test-only routing, so the tests can drive the bucket path at every size.
// Tests set it; the library never does.
enum class table_route : int {
    normal = 0,          // tables of up to small_table_limit entries have no buckets
    buckets_always = 1,  // buckets from the first entry on, as if small_table_limit were 0
};
extern constinit thread_local table_route hash_table_force_path;

// Handles are the address of insertion_link; the key sits at this fixed
// distance after it in every entry.
constexpr size_t hash_entry_key_offset =
    offsetof(hash_entry, key) - offsetof(hash_entry, insertion_link);

// Allocates nothing, so it cannot fail; 0.
int hash_table_init(hash_table *table);
void hash_table_close(hash_table *table);
json_value *hash_table_get(const hash_table *table, const char *key, size_t length);
int hash_table_set(hash_table *table, const char *key, size_t length, json_value *value);
// The entry for key, new (with a null value, *added true) when the key was
// absent; null when memory runs out, the table then unchanged.  A null value
// is released as nothing, so a table may be closed with the entry unfilled.
hash_entry *hash_table_slot(hash_table *table, const char *key, size_t length, bool *added);
int hash_table_del(hash_table *table, const char *key, size_t length);
// Removes every entry and releases its value; the buckets, if any, stay.
void hash_table_clear(hash_table *table);
// Sets every entry of `from` into table in from's order, adding a reference
// to each value; existing keys keep their place.  -1 with table unchanged
// when memory runs out.  The owners of both tables must stay alive meanwhile.
int hash_table_update(hash_table *table, const hash_table *from);

// A table built in two steps has its buckets once, at their final size,
// instead of growing (and being freed) at every power of two; the decoder
// now goes further (hash_table_append_all: no buckets until a lookup), and
// these two remain for builders that want the buckets at once.
// hash_table_append adds an entry with a null value at the end,
// without buckets and without a lookup: the table is then pending, good only
// for more appends, filling the entries' values and hash_table_close, until
// hash_table_build.  Only a table without buckets may be appended to; null
// when memory runs out, the table then unchanged.
hash_entry *hash_table_append(hash_table *table, const char *key, size_t length);
// One member's key for hash_table_append_all: where its bytes are and how
// many there are.  A key read from text in memory stays where the text has
// it, which outlives the object's close, and is copied only once, into its
// entry: `at` is then its address.  A key that had to be kept (a stream's
// window slides, escapes decode into scratch that the next string reuses)
// is `copied`, and `at` is its offset in the caller's key buffer, which may
// move as it grows.  No hash: a decoded object's keys are hashed only when
// something first looks one up.
struct pending_key {
    uintptr_t at;
    uint32_t length;
    bool copied;
};

// hash_table_append for a whole object at once: n > 0 entries in one piece
// from carver (see tree_piece), which the table keeps, member i with key keys[i] (its bytes in key_bytes)
// and value values[i], whose reference the table takes over.  Only a table
// without entries may be given them.  Repeated keys are settled as the
// decoder reads them (the later value replaces the earlier one in the
// earlier place), without hashing the keys: the table is then whole and
// unindexed (see table_unindexed).  -1 when memory runs out, the table and
// the values then untouched.
int hash_table_append_all(hash_table *table, const char *key_bytes, const pending_key *keys,
                          json_value *const *values, size_t n, tree_carver *carver);

// The order of a table whose entries carry no hashes yet, and so no buckets
// either: a decoded object, until its first keyed lookup, insertion or
// deletion builds its index (hash_table_index).  Iteration, encoding,
// comparison walks and copies read such a table as any other; only the
// keyed operations need the index, and each of them builds it first.
constexpr uint32_t table_unindexed = UINT32_MAX;

// The most members whose repeats are settled with room on the stack; a
// larger object takes a scratch block for it from the hooks.
constexpr size_t settle_most_members = 256;

// Whether a keyed operation must build the table's index first: the table
// is unindexed, or it is past the small limit without buckets (an index
// whose buckets could not be had).  Inline: every lookup asks.
inline bool hash_table_wants_index(const hash_table *table)
{
    // One comparison of the word count and order share: a non-zero order
    // (unindexed, or buckets' order, which then exist) puts it past the
    // limit on its own.
    return !table->buckets &&
           (uint64_t{table->order} << 32 | table->count) > uint64_t{small_table_limit};
}

// Builds the table's index: the keys' hashes, which cannot fail, then the
// buckets of a decoded table (one for every decoded_bucket_load members)
// above the small limit.  0, or -1 when the buckets could not be had: the
// table is then hashed but without buckets, which every operation still
// handles (a lookup searches the entries one by one, an insertion tries the
// buckets again and fails with nothing changed if they still cannot be
// had).  The index is no visible state, so it is built for a const table
// too, through its const lookups: the one-thread-at-a-time rule for a tree
// covers this write.
int hash_table_index(const hash_table *table);

// Gives a pending table its buckets, one for every decoded_bucket_load
// members (none for up to small_table_limit members); where a key
// came again, the later value replaces the earlier one in the earlier place.
// A pending table of up to small_table_limit entries allocates nothing, so
// cannot fail.  A table with buckets, or without entries, is left as it is.
// -1 when memory runs out; the table can then still be closed (and nothing
// else).
int hash_table_build(hash_table *table);

// For edits that must be undone without memory (json_patch): takes the entry
// out of both lists without freeing it or releasing its value, and returns
// the link before it in insertion order (the sentinel for the first).
list_link *hash_table_detach(hash_table *table, list_link *handle);
// Puts a detached entry back after `prev`, which detach returned: the table
// must hold again the entries it held just after the detach (values may
// differ).  Allocates nothing.
void hash_table_reattach(hash_table *table, list_link *handle, list_link *prev);
// Frees a detached entry for good (unless it lives in the table's entry
// block); its value is the caller's to release.
void hash_table_free_detached(hash_table *table, list_link *handle);

// Iteration in insertion order; inline, since the encoder walks every member.
inline hash_entry *hash_entry_of_handle(const list_link *handle)
{
    return reinterpret_cast<hash_entry *>(const_cast<char *>(
        reinterpret_cast<const char *>(handle) - offsetof(hash_entry, insertion_link)));
}

inline list_link *hash_table_first(const hash_table *table)
{
    list_link *first = table->insertion_list.next;
    return first == &table->insertion_list ? nullptr : first;
}

inline list_link *hash_table_next(const hash_table *table, const list_link *handle)
{
    list_link *next = handle->next;
    return next == &table->insertion_list ? nullptr : next;
}

// The key lives past the end of the declared struct; it is reached by
// address, never by indexing the one-byte array.
inline const char *hash_table_entry_key(const list_link *handle)
{
    return reinterpret_cast<const char *>(handle) + hash_entry_key_offset;
}

inline size_t hash_table_entry_key_len(const list_link *handle)
{
    return hash_entry_of_handle(handle)->key_len;
}

inline json_value *hash_table_entry_value(const list_link *handle)
{
    return hash_entry_of_handle(handle)->value;
}

// lookup3's hashlittle, reading the key a byte at a time.
uint32_t key_hash(const void *key, size_t length, uint32_t seed);

// 0 until chosen; then fixed for the life of the process.
extern std::atomic<uint32_t> hash_seed;
extern std::atomic<uint32_t> hash_seed_init_count;

// Chooses the seed once (value 0: random source, else clock and pid); a
// non-zero value is taken as the seed.  Later calls change nothing.
void hash_seed_init(uint32_t value);

// The seed, chosen now if no table has chosen it yet: every walk that hashes
// keys (an object's table, the encoder's and the comparison's visited sets)
// calls this before its first key, so that a key is never hashed under two
// seeds.
inline void ensure_hash_seed()
{
    if (hash_seed.load(std::memory_order_acquire) == 0)
        hash_seed_init(0);
}

// An entry block is a piece (see tree_piece) of entries one after the
// other; its size, in units of entry_unit bytes, is kept in the four bytes
// before it that a piece leaves to its owner.  An entry inside the range
// goes with the block.
constexpr size_t entry_unit = alignof(hash_entry);  // every stride is whole units

inline uint32_t entry_block_units(const void *block)
{
    uint32_t units;
    memcpy(&units, static_cast<const char *>(block) - sizeof units, sizeof units);
    return units;
}

// Where a table's entry block lies, for a walk that takes the entries out
// one by one (see hash_table_take_entry).  Read once before the walk: the
// frees in it could change any memory for all the compiler knows.
struct entry_range {
    uintptr_t base;
    size_t span;  // bytes; 0 when the table has no entry block
};

inline entry_range hash_table_entry_range(const hash_table *table)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(table->entry_block);
    return {base, base ? size_t{entry_block_units(table->entry_block)} * entry_unit : 0};
}

// The one step of hash_table_close that a walk which must not recurse takes
// itself (the release walk: release.cpp): the entry at link leaves, freed
// unless it lies in the entry block, which goes with the table; the value
// it held is handed back for the caller to drop, and the link after it is
// *next.  The table is left for its buckets and entry block only once every
// entry is taken.
inline json_value *hash_table_take_entry(list_link *link, entry_range range, list_link **next)
{
    *next = link->next;
    hash_entry *e = hash_entry_of_handle(link);
    json_value *child = e->value;
    if (reinterpret_cast<uintptr_t>(e) - range.base >= range.span)
        json_mem_free(e);
    return child;
}

}  // namespace orderly::internal

#endif
