// The insertion-ordered hash table.  Invariants: every entry is in the
// insertion list once and, when the table has buckets, in the chain of the
// bucket its hash selects once, newer entries before older ones; after a
// insert, count never exceeds the bucket count, so a lookup scans about one
// entry.  A table without buckets (null) holds at most small_limit()
// entries (or, inside the decoder, it is pending: see hash_table_append;
// or its buckets could not be had when its index was built); buckets are
// always filled from the insertion list, oldest first.  A table that
// hash_table_build or hash_table_index gave its buckets holds up to
// decoded_bucket_load entries per bucket until its first insert.  An
// unindexed table (order table_unindexed) has no buckets, and its entries'
// hash fields mean nothing; every keyed operation indexes it first.
#include <cstring>

#include "hash_table.h"
#include "release.h"
#include "tree_block.h"

namespace orderly::internal {

constinit thread_local table_route hash_table_force_path = table_route::normal;

// The most entries a table holds without buckets under the test routing.
static inline size_t small_limit()
{
    return hash_table_force_path == table_route::buckets_always ? 0 : small_table_limit;
}

// The key lives past the end of the declared struct; reach it by address, not
// by indexing the one-byte array.
static inline char *entry_key(hash_entry *e)
{
    return reinterpret_cast<char *>(e) + offsetof(hash_entry, key);
}

static inline void list_init(list_link *sentinel) { sentinel->prev = sentinel->next = sentinel; }

static inline void link_before(list_link *link, list_link *at)
{
    link->next = at;
    link->prev = at->prev;
    at->prev->next = link;
    at->prev = link;
}

static inline void unlink(list_link *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
}

static inline size_t bucket_count(const hash_table *table)
{
    return static_cast<size_t>(1) << table->order;
}

// Only a table with buckets may be asked; lookups go through find_entry.
static inline hash_bucket *bucket_of(const hash_table *table, uint32_t hash)
{
    return &table->buckets[hash & (bucket_count(table) - 1)];
}

// The fewest buckets a table has: two, as the first entry brought them when
// the small limit is 0.
constexpr size_t first_order = 1;

static void make_buckets_empty(hash_bucket *buckets, size_t n)
{
    for (size_t i = 0; i < n; i++)
        buckets[i].first = nullptr;
}

int hash_table_init(hash_table *table)
{
    table->count = 0;
    table->order = 0;
    table->buckets = nullptr;
    list_init(&table->insertion_list);
    table->entry_block = nullptr;
    return 0;
}

static inline size_t entry_stride(size_t key_len)
{
    const size_t n = offsetof(hash_entry, key) + key_len + 1;
    return (n + alignof(hash_entry) - 1) & ~(alignof(hash_entry) - 1);
}

// Frees e unless it lives in block (an entry block, or null).
static inline void free_entry(const void *block, hash_entry *e)
{
    if (block) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(block);
        if (reinterpret_cast<uintptr_t>(e) - base < size_t{entry_block_units(block)} * entry_unit)
            return;
    }
    json_mem_free(e);
}

// The one match rule of every lookup: the stored hash first, which tells
// almost every other key apart, then the length, then the bytes.
static inline bool matches(hash_entry *e, const char *key, size_t length, uint32_t hash)
{
    return e->hash == hash && e->key_len == length &&
           (length == 0 || memcmp(entry_key(e), key, length) == 0);
}

static hash_entry *hash_table_find(const hash_bucket *bucket, const char *key, size_t length,
                                   uint32_t hash)
{
    for (hash_entry *e = bucket->first; e; e = e->bucket_next)
        if (matches(e, key, length, hash))
            return e;
    return nullptr;
}

// A table without buckets has few entries: they are compared in insertion
// order, almost always by their stored hash alone.
[[gnu::always_inline]] static inline hash_entry *walk_find(const hash_table *table, const char *key,
                                                           size_t length, uint32_t hash)
{
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel; link = link->next) {
        hash_entry *e = hash_entry_of_handle(link);
        if (matches(e, key, length, hash))
            return e;
    }
    return nullptr;
}

// Inline in every lookup, both ways, as the bucket search alone was before
// the walk joined it (the compiler would otherwise call it).
[[gnu::always_inline]] static inline hash_entry *
find_entry(const hash_table *table, const char *key, size_t length, uint32_t hash)
{
    if (!table->buckets)
        return walk_find(table, key, length, hash);
    return hash_table_find(bucket_of(table, hash), key, length, hash);
}

// Gives every entry its key's hash; the table is then indexed, with or
// without buckets.
static void hash_all_keys(hash_table *table)
{
    const uint32_t seed = hash_seed.load(std::memory_order_relaxed);
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel; link = link->next) {
        hash_entry *e = hash_entry_of_handle(link);
        e->hash = key_hash(entry_key(e), e->key_len, seed);
    }
    table->order = 0;
}

// The newest entry heads its bucket's chain.
static inline void bucket_insert(hash_bucket *bucket, hash_entry *e)
{
    e->bucket_next = bucket->first;
    bucket->first = e;
}

// Fills buckets (empty) from the insertion list, oldest first.
static void place_all(hash_table *table)
{
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel; link = link->next) {
        hash_entry *e = hash_entry_of_handle(link);
        bucket_insert(bucket_of(table, e->hash), e);
    }
}

// Re-places every entry into a new array of 2^order buckets (any order that
// holds the entries), in insertion order.  On failure nothing has changed.
static int hash_table_grow_to(hash_table *table, size_t order)
{
    if (order >= sizeof(size_t) * 8 ||
        (static_cast<size_t>(1) << order) > SIZE_MAX / sizeof(hash_bucket))
        return -1;
    size_t n = static_cast<size_t>(1) << order;
    hash_bucket *buckets = static_cast<hash_bucket *>(json_mem_alloc(n * sizeof(hash_bucket)));
    if (!buckets)
        return -1;
    json_mem_free(table->buckets);
    table->buckets = buckets;
    table->order = static_cast<uint32_t>(order);
    make_buckets_empty(buckets, n);
    place_all(table);
    return 0;
}

// A new entry holding a copy of the key, not yet linked anywhere; null when
// the size overflows or memory runs out.
static hash_entry *new_entry(const char *key, size_t length, uint32_t hash)
{
    const size_t fixed = offsetof(hash_entry, key);
    constexpr size_t longest =
        SIZE_MAX - fixed - 1 < UINT32_MAX ? SIZE_MAX - fixed - 1 : UINT32_MAX;
    if (length > longest)
        return nullptr;
    hash_entry *e = static_cast<hash_entry *>(json_mem_alloc(fixed + length + 1));
    if (!e)
        return nullptr;
    e->hash = hash;
    if (length)
        memcpy(entry_key(e), key, length);
    entry_key(e)[length] = '\0';
    e->value = nullptr;
    e->key_len = static_cast<uint32_t>(length);
    return e;
}

// The order that growth one entry at a time reaches for n entries.
static size_t order_for(size_t n)
{
    size_t order = first_order;
    while (order < sizeof(size_t) * 8 && (static_cast<size_t>(1) << order) < n)
        order++;
    return order;
}

// The order of a decoded table of n entries.
static size_t decoded_order_for(size_t n)
{
    return order_for(n / decoded_bucket_load + (n % decoded_bucket_load != 0));
}

// Whether a table may hold `total` entries; widened, so that the test means
// the same where size_t is 32 bits.
static inline bool within_most(size_t total) { return uint64_t{total} <= hash_table_most; }

// Readies a table to take new entries up to `total` (more than its count):
// none when it stays within the small limit or within its buckets; the
// buckets a table grown entry by entry would have at `total` when it
// outgrows the limit; else the buckets doubled as often as needed.  On
// failure nothing has changed.
static int make_room(hash_table *table, size_t total)
{
    if (!within_most(total))
        return -1;
    if (!table->buckets)
        return total <= small_limit() ? 0 : hash_table_grow_to(table, order_for(total));
    if (total <= bucket_count(table))
        return 0;
    size_t order = table->order + 1;
    while (order < sizeof(size_t) * 8 && (static_cast<size_t>(1) << order) < total)
        order++;
    return hash_table_grow_to(table, order);
}

static void link_new_entry(hash_table *table, hash_entry *e, json_value *value)
{
    e->value = value;
    if (table->buckets)
        bucket_insert(bucket_of(table, e->hash), e);
    link_before(&e->insertion_link, &table->insertion_list);
    table->count++;
}

// The entry for key, new and linked with value_if_new (*added true) when the
// key was absent; null when memory runs out, the table then unchanged.  The
// lookup comes first: a replacement needs no memory, so it must not fail for
// want of a growth it does not need.
static inline hash_entry *find_or_add(hash_table *table, const char *key, size_t length,
                                      json_value *value_if_new, bool *added)
{
    // An index without buckets still finds the key; the growth below
    // tries for them again when an entry is added.
    uint32_t hash = key_hash(key, length, hash_seed.load(std::memory_order_relaxed));
    if (hash_table_wants_index(table)) [[unlikely]]
        hash_table_index(table);
    hash_entry *e = find_entry(table, key, length, hash);
    if (e) {
        *added = false;
        return e;
    }
    if (make_room(table, table->count + 1) != 0)
        return nullptr;
    e = new_entry(key, length, hash);
    if (!e)
        return nullptr;
    link_new_entry(table, e, value_if_new);
    *added = true;
    return e;
}

int hash_table_set(hash_table *table, const char *key, size_t length, json_value *value)
{
    bool added;
    hash_entry *e = find_or_add(table, key, length, value, &added);
    if (!e)
        return -1;
    if (added)
        return 0;
    // The new value is in place before the old one goes: its release may run
    // arbitrary destruction, even of the table's owner.
    json_value *old = e->value;
    e->value = value;
    json_release(old);
    return 0;
}

hash_entry *hash_table_slot(hash_table *table, const char *key, size_t length, bool *added)
{
    return find_or_add(table, key, length, nullptr, added);
}

int hash_table_update(hash_table *table, const hash_table *from)
{
    // Every allocation comes first: the entries for keys that table lacks,
    // chained through their insertion links in from's order, then one growth
    // to the final size (none while the final count is within the small
    // limit).  Only then is anything visible changed, so a failure
    // leaves table as it was.  The stored hashes are reused: the seed is
    // fixed once the first object exists.
    if (hash_table_wants_index(table))
        hash_table_index(table);
    if (from->order == table_unindexed)
        hash_all_keys(const_cast<hash_table *>(from));  // only its hashes are read
    list_link fresh;
    list_init(&fresh);
    size_t added = 0;
    for (const list_link *link = hash_table_first(from); link; link = hash_table_next(from, link)) {
        const hash_entry *src = hash_entry_of_handle(link);
        const char *key = hash_table_entry_key(link);
        if (find_entry(table, key, src->key_len, src->hash))
            continue;
        hash_entry *e = new_entry(key, src->key_len, src->hash);
        if (!e)
            goto fail;
        link_before(&e->insertion_link, &fresh);
        added++;
    }
    if (added &&
        (added > hash_table_most - table->count || make_room(table, table->count + added) != 0))
        goto fail;

    // Nothing below allocates.  The caller keeps both owners alive, so the
    // releases of replaced values cannot free either table.
    for (const list_link *link = hash_table_first(from); link; link = hash_table_next(from, link)) {
        const hash_entry *src = hash_entry_of_handle(link);
        json_value *value = json_retain(src->value);
        hash_entry *e = find_entry(table, hash_table_entry_key(link), src->key_len, src->hash);
        if (e) {
            json_value *old = e->value;
            e->value = value;
            json_release(old);
            continue;
        }
        e = hash_entry_of_handle(fresh.next);
        unlink(&e->insertion_link);
        link_new_entry(table, e, value);
    }
    return 0;

fail:
    for (list_link *link = fresh.next; link != &fresh;) {
        list_link *next = link->next;
        json_mem_free(hash_entry_of_handle(link));
        link = next;
    }
    return -1;
}

hash_entry *hash_table_append(hash_table *table, const char *key, size_t length)
{
    if (table->count == hash_table_most)
        return nullptr;
    hash_entry *e =
        new_entry(key, length, key_hash(key, length, hash_seed.load(std::memory_order_relaxed)));
    if (!e)
        return nullptr;
    link_before(&e->insertion_link, &table->insertion_list);
    table->count++;
    return e;
}

// A key's fingerprint, for settling a decoded object's repeated keys without
// hashing them: its length and the eight bytes at either end (every byte of
// a key shorter than four), mixed.  Equal keys have equal fingerprints; keys
// alike at both ends collide, which is why hash_table_settle bounds its
// probes.  Only the host's own byte order is seen, which is all it needs.
static inline uint32_t key_fingerprint(const char *k, size_t length)
{
    uint64_t a = 0, b = 0;
    if (length >= 8) {
        memcpy(&a, k, 8);
        memcpy(&b, k + length - 8, 8);
    } else if (length >= 4) {
        uint32_t x, y;
        memcpy(&x, k, 4);
        memcpy(&y, k + length - 4, 4);
        a = x;
        b = y;
    } else if (length) {
        a = uint64_t{static_cast<unsigned char>(k[0])} |
            uint64_t{static_cast<unsigned char>(k[length / 2])} << 8 |
            uint64_t{static_cast<unsigned char>(k[length - 1])} << 16;
    }
    uint64_t h = (a ^ length) * 0x9e3779b97f4a7c15u;
    h ^= (b + (h >> 29)) * 0xc2b2ae3d27d4eb4fu;
    return static_cast<uint32_t>(h >> 32);
}

// Copies a key's bytes into a new entry, in line for the short keys most
// objects have: overlapping word moves within [from, from + length), where
// memcpy's call would cost more than the copy.
static inline void copy_key(char *to, const char *from, size_t length)
{
    if (length >= 8 && length <= 16) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + length - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + length - 8, &b, 8);
    } else if (length > 16 && length <= 32) {
        uint64_t a, b, c, d;
        memcpy(&a, from, 8);
        memcpy(&b, from + 8, 8);
        memcpy(&c, from + length - 16, 8);
        memcpy(&d, from + length - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + 8, &b, 8);
        memcpy(to + length - 16, &c, 8);
        memcpy(to + length - 8, &d, 8);
    } else if (length >= 4 && length < 8) {
        uint32_t a, b;
        memcpy(&a, from, 4);
        memcpy(&b, from + length - 4, 4);
        memcpy(to, &a, 4);
        memcpy(to + length - 4, &b, 4);
    } else if (length > 0 && length < 4) {
        to[0] = from[0];
        to[length / 2] = from[length / 2];
        to[length - 1] = from[length - 1];
    } else if (length) {
        memcpy(to, from, length);
    }
}

// Frees a null-terminated chain of entries, linked through bucket_next and
// already off every table, releasing each one's value: the entries a build
// took off (each holding the value its key's earlier entry gave up), or a
// cleared table's.
static void release_chain(hash_entry *e, const void *block)
{
    while (e) {
        hash_entry *next = e->bucket_next;
        json_value *value = e->value;
        free_entry(block, e);
        json_release(value);
        e = next;
    }
}

// The build of a pending table within the small limit: each entry is held
// up against the members before it, and nothing is allocated.
static void build_small(hash_table *table)
{
    hash_entry *dropped = nullptr;
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel;) {
        list_link *next = link->next;
        hash_entry *e = hash_entry_of_handle(link);
        for (list_link *before = sentinel->next; before != link; before = before->next) {
            hash_entry *earlier = hash_entry_of_handle(before);
            if (matches(earlier, entry_key(e), e->key_len, e->hash)) {
                json_value *old = earlier->value;
                earlier->value = e->value;
                e->value = old;
                unlink(&e->insertion_link);
                table->count--;
                e->bucket_next = dropped;
                dropped = e;
                break;
            }
        }
        link = next;
    }
    release_chain(dropped, table->entry_block);
}

int hash_table_build(hash_table *table)
{
    if (table->order == table_unindexed)
        hash_all_keys(table);
    if (table->buckets || table->count == 0)
        return 0;
    if (table->count <= small_limit()) {
        build_small(table);
        return 0;
    }
    const size_t order = decoded_order_for(table->count);
    if (order >= sizeof(size_t) * 8 ||
        (static_cast<size_t>(1) << order) > SIZE_MAX / sizeof(hash_bucket))
        return -1;
    const size_t n = static_cast<size_t>(1) << order;
    hash_bucket *buckets = static_cast<hash_bucket *>(json_mem_alloc(n * sizeof(hash_bucket)));
    if (!buckets)
        return -1;
    table->buckets = buckets;
    table->order = static_cast<uint32_t>(order);
    make_buckets_empty(buckets, n);

    // A repeated key's entry hands its value to the earlier entry and takes
    // the earlier value along to a list of its own; those go only once the
    // table is whole, since a release may run arbitrary destruction.
    hash_entry *dropped = nullptr;
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel;) {
        list_link *next = link->next;
        hash_entry *e = hash_entry_of_handle(link);
        hash_bucket *bucket = bucket_of(table, e->hash);
        hash_entry *earlier = hash_table_find(bucket, entry_key(e), e->key_len, e->hash);
        if (earlier) {
            json_value *old = earlier->value;
            earlier->value = e->value;
            e->value = old;
            unlink(&e->insertion_link);
            table->count--;
            e->bucket_next = dropped;
            dropped = e;
        } else {
            bucket_insert(bucket, e);
        }
        link = next;
    }
    int result = 0;
    if (dropped && table->count <= small_limit()) {
        // Few enough members to go without buckets.
        json_mem_free(table->buckets);
        table->buckets = nullptr;
        table->order = 0;
    } else if (dropped) {
        // Fewer members than entries: the buckets go down to what the
        // members alone would have had.
        const size_t fit = decoded_order_for(table->count);
        if (fit < table->order)
            result = hash_table_grow_to(table, fit);
    }
    release_chain(dropped, table->entry_block);
    return result;
}

// The later entry e of a key that earlier already holds: earlier takes e's
// value, and e leaves the list for *dropped, holding the value earlier gave
// up, to be released once the table is whole.
static inline void merge_repeat(hash_table *table, hash_entry *earlier, hash_entry *e,
                                hash_entry **dropped)
{
    json_value *old = earlier->value;
    earlier->value = e->value;
    e->value = old;
    unlink(&e->insertion_link);
    table->count--;
    e->bucket_next = *dropped;
    *dropped = e;
}

// Settles the repeated keys of a table fresh from hash_table_append_all
// (where a key came again, the later value replaces the earlier one in the
// earlier place), without allocating: `entries` has room for the count,
// `slots` for settle_slots(count).  Small tables hold each key up against
// those before it; larger ones go through an open-addressed set of entry
// numbers (plus one; 0 is empty), at most half full, by fingerprint.  Keys
// that share their fingerprints' low bits make long runs: past a bound on
// the probes, the rest is settled by the keys' seeded hashes instead, which
// no text can line up; the table is then hashed (still without buckets).
static size_t settle_slots(size_t n)
{
    size_t size = 16;
    while (size < 2 * n)
        size *= 2;
    return size;
}

static size_t settle_by_set(hash_table *table, hash_entry **entries, uint32_t *slots, size_t size,
                            size_t probes, hash_entry **dropped)
{
    size_t n = 0;
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel; link = link->next)
        entries[n++] = hash_entry_of_handle(link);
    const size_t mask = size - 1;
    memset(slots, 0, size * sizeof slots[0]);
    for (size_t i = 0; i < n; i++) {
        hash_entry *e = entries[i];
        for (size_t at = e->hash & mask;; at = (at + 1) & mask) {
            const uint32_t taken = slots[at];
            if (taken == 0) {
                slots[at] = static_cast<uint32_t>(i + 1);
                break;
            }
            hash_entry *earlier = entries[taken - 1];
            if (matches(earlier, entry_key(e), e->key_len, e->hash)) {
                merge_repeat(table, earlier, e, dropped);
                break;
            }
            if (probes-- == 0)
                return i;
        }
    }
    return n;
}

// Settles an object within the small limit whose fingerprints met: each
// entry is held up against those before it.  Out of line, as few objects
// need it.
[[gnu::noinline]] static void settle_small(hash_table *table)
{
    const size_t n = table->count;
    hash_entry *entries[small_table_limit];
    hash_entry *dropped = nullptr;
    size_t i = 0;
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel; link = link->next)
        entries[i++] = hash_entry_of_handle(link);
    // The first match is the key's first place, since a repeat between
    // them merged into it already.
    for (i = 1; i < n; i++) {
        hash_entry *e = entries[i];
        for (size_t j = 0; j < i; j++)
            if (matches(entries[j], entry_key(e), e->key_len, e->hash)) {
                merge_repeat(table, entries[j], e, &dropped);
                break;
            }
    }
    release_chain(dropped, table->entry_block);
}

// Makes the entry at `at` for key k and value, at the end of the insertion
// list, and moves `at` past it.  Until the table is indexed the hash field
// holds the key's fingerprint, which settling compares.
[[gnu::always_inline]] static inline hash_entry *append_entry(hash_table *table, char *&at,
                                                              const char *key_bytes,
                                                              const pending_key &k,
                                                              json_value *value)
{
    hash_entry *e = reinterpret_cast<hash_entry *>(at);
    at += entry_stride(k.length);
    e->key_len = k.length;
    const char *key = k.copied ? key_bytes + k.at : reinterpret_cast<const char *>(k.at);
    copy_key(entry_key(e), key, k.length);
    entry_key(e)[k.length] = '\0';
    e->hash = key_fingerprint(key, k.length);
    e->value = value;
    link_before(&e->insertion_link, &table->insertion_list);
    return e;
}

// The entries of an object past the small limit, each settled through the
// set of settle_by_set as it is made, rather than in a pass of its own
// after them all; past the bound on the probes, the rest are made first and
// then settled as settle_with does.  The table's count, order and block
// are set already; `entries` has room for n, `slots` for settle_slots(n).
static void append_settling(hash_table *table, const char *key_bytes, const pending_key *keys,
                            json_value *const *values, size_t n, hash_entry **entries,
                            uint32_t *slots)
{
    const size_t size = settle_slots(n);
    const size_t mask = size - 1;
    memset(slots, 0, size * sizeof slots[0]);
    size_t probes = 4 * n;
    bool bounded = true;
    hash_entry *dropped = nullptr;
    char *at = static_cast<char *>(table->entry_block);
    for (size_t i = 0; i < n; i++) {
        hash_entry *e = append_entry(table, at, key_bytes, keys[i], values[i]);
        entries[i] = e;
        if (!bounded)
            continue;
        for (size_t s = e->hash & mask;; s = (s + 1) & mask) {
            const uint32_t taken = slots[s];
            if (taken == 0) {
                slots[s] = static_cast<uint32_t>(i + 1);
                break;
            }
            hash_entry *earlier = entries[taken - 1];
            if (matches(earlier, entry_key(e), e->key_len, e->hash)) {
                merge_repeat(table, earlier, e, &dropped);
                break;
            }
            if (probes-- == 0) {
                bounded = false;
                break;
            }
        }
    }
    if (!bounded) {
        // The merges so far stand; the members left are distinct by now or
        // settled on this pass.
        hash_all_keys(table);
        settle_by_set(table, entries, slots, size, SIZE_MAX, &dropped);
    }
    release_chain(dropped, table->entry_block);
}

// The room of append_settling on the stack, out of line so that the usual
// small object's call has none of it.
[[gnu::noinline]] static void append_settling_on_stack(hash_table *table, const char *key_bytes,
                                                       const pending_key *keys,
                                                       json_value *const *values, size_t n)
{
    hash_entry *entries[settle_most_members];
    uint32_t slots[2 * settle_most_members];
    append_settling(table, key_bytes, keys, values, n, entries, slots);
}

int hash_table_append_all(hash_table *table, const char *key_bytes, const pending_key *keys,
                          json_value *const *values, size_t n, tree_carver *carver)
{
    if (!within_most(n))
        return -1;
    size_t total = 0;
    if constexpr (sizeof(size_t) >= 8) {
        // Under 2^32 keys of under 2^32 bytes each: no sum of strides comes
        // near 2^64.
        for (size_t i = 0; i < n; i++)
            total += entry_stride(keys[i].length);
    } else {
        for (size_t i = 0; i < n; i++) {
            // Only a 32-bit size can be too small for a key's entry.
            const size_t length = keys[i].length;
            if (length > SIZE_MAX - offsetof(hash_entry, key) - alignof(hash_entry))
                return -1;
            const size_t stride = entry_stride(keys[i].length);
            if (total > SIZE_MAX - stride)
                return -1;
            total += stride;
        }
    }
    // The size must fit its four bytes: on LP64 32 GiB of entries, some 700
    // million members, beyond any block the hooks would give anyway.
    if (total / entry_unit > UINT32_MAX)
        return -1;
    // An object too large to be settled on the stack has its room for that
    // first, so that nothing can fail once the values are taken.
    void *scratch = nullptr;
    if (n > settle_most_members) {
        // settle_slots(n) is below 4n, which bounds the size.
        if (n > SIZE_MAX / (sizeof(hash_entry *) + 4 * sizeof(uint32_t)))
            return -1;
        scratch = json_mem_alloc(n * sizeof(hash_entry *) + settle_slots(n) * sizeof(uint32_t));
        if (!scratch)
            return -1;
    }
    char *block = static_cast<char *>(tree_piece(carver, total));
    if (!block) {
        json_mem_free(scratch);
        return -1;
    }
    const uint32_t units = static_cast<uint32_t>(total / entry_unit);
    memcpy(block - sizeof units, &units, sizeof units);
    table->count = static_cast<uint32_t>(n);
    table->order = table_unindexed;
    table->entry_block = block;
    if (scratch) {
        hash_entry **entries = static_cast<hash_entry **>(scratch);
        append_settling(table, key_bytes, keys, values, n, entries,
                        reinterpret_cast<uint32_t *>(entries + n));
        json_mem_free(scratch);
        return 0;
    }
    if (n > small_table_limit) {
        append_settling_on_stack(table, key_bytes, keys, values, n);
        return 0;
    }
    // A small object's fingerprints are held up against each other here, so
    // that the usual object, without repeats, needs no settling pass.
    uint32_t seen[small_table_limit];
    bool alike = false;
    char *at = block;
    for (size_t i = 0; i < n; i++) {
        const uint32_t fingerprint = append_entry(table, at, key_bytes, keys[i], values[i])->hash;
        for (size_t j = 0; j < i; j++)
            alike |= seen[j] == fingerprint;
        seen[i] = fingerprint;
    }
    if (alike)
        settle_small(table);
    return 0;
}

int hash_table_index(const hash_table *indexed)
{
    // Building an index changes nothing a caller can see: see the header.
    hash_table *table = const_cast<hash_table *>(indexed);
    if (table->order == table_unindexed)
        hash_all_keys(table);
    if (table->buckets || table->count <= small_limit())
        return 0;
    return hash_table_grow_to(table, decoded_order_for(table->count));
}

json_value *hash_table_get(const hash_table *table, const char *key, size_t length)
{
    uint32_t hash = key_hash(key, length, hash_seed.load(std::memory_order_relaxed));
    // Without its buckets the index still answers, searching entry by entry.
    if (hash_table_wants_index(table)) [[unlikely]]
        hash_table_index(table);
    hash_entry *e = find_entry(table, key, length, hash);
    return e ? e->value : nullptr;
}

int hash_table_del(hash_table *table, const char *key, size_t length)
{
    // A deletion needs no memory: without its buckets the entry is found by
    // the search entry by entry, and the table stays as consistent.
    uint32_t hash = key_hash(key, length, hash_seed.load(std::memory_order_relaxed));
    if (hash_table_wants_index(table)) [[unlikely]]
        hash_table_index(table);
    hash_entry *e;
    if (table->buckets) {
        // Found with the link that points at it, which then skips it.
        hash_entry **at = &bucket_of(table, hash)->first;
        while (*at && !matches(*at, key, length, hash))
            at = &(*at)->bucket_next;
        e = *at;
        if (!e)
            return -1;
        *at = e->bucket_next;
    } else {
        e = walk_find(table, key, length, hash);
        if (!e)
            return -1;
    }
    unlink(&e->insertion_link);
    json_value *value = e->value;
    free_entry(table->entry_block, e);
    table->count--;
    // Released last: a release may run arbitrary destruction, and the table
    // is consistent by now.
    json_release(value);
    return 0;
}

void hash_table_close(hash_table *table)
{
    list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel;) {
        list_link *next = link->next;
        hash_entry *e = hash_entry_of_handle(link);
        release_value(e->value);
        free_entry(table->entry_block, e);
        link = next;
    }
    json_mem_free(table->buckets);
    tree_piece_free(table->entry_block);
}

void hash_table_clear(hash_table *table)
{
    // Empty the table first and release afterwards: a release may run
    // arbitrary destruction (even of the table's owner, through a loop), which
    // must find a consistent, empty table.
    // The entries are chained through bucket_next, in insertion order.
    hash_entry *chain = nullptr, **tail = &chain;
    const list_link *sentinel = &table->insertion_list;
    for (list_link *link = sentinel->next; link != sentinel; link = link->next) {
        hash_entry *e = hash_entry_of_handle(link);
        *tail = e;
        tail = &e->bucket_next;
    }
    *tail = nullptr;
    list_init(&table->insertion_list);
    if (table->buckets)
        make_buckets_empty(table->buckets, bucket_count(table));
    else
        table->order = 0;  // nothing left to index
    table->count = 0;
    // The block is taken off the table too before any release, which may
    // end the table's owner; it goes once its entries are all released.
    void *block = table->entry_block;
    table->entry_block = nullptr;
    release_chain(chain, block);
    tree_piece_free(block);
}

list_link *hash_table_detach(hash_table *table, list_link *handle)
{
    hash_entry *e = hash_entry_of_handle(handle);
    if (table->buckets) {
        hash_entry **at = &bucket_of(table, e->hash)->first;
        while (*at != e)
            at = &(*at)->bucket_next;
        *at = e->bucket_next;
    }
    list_link *prev = handle->prev;
    unlink(&e->insertion_link);
    table->count--;
    return prev;
}

void hash_table_reattach(hash_table *table, list_link *handle, list_link *prev)
{
    hash_entry *e = hash_entry_of_handle(handle);
    // A bucket's chain order carries no meaning once its keys are distinct,
    // so the entry simply heads its chain again.
    if (table->buckets)
        bucket_insert(bucket_of(table, e->hash), e);
    link_before(&e->insertion_link, prev->next);
    table->count++;
}

void hash_table_free_detached(hash_table *table, list_link *handle)
{
    free_entry(table->entry_block, hash_entry_of_handle(handle));
}

}  // namespace orderly::internal
