// The insertion-ordered hash table.  Invariants: every entry is in both
// lists once; each non-empty bucket's entries are exactly the run of
// bucket_list from its first to its last; after a set, count never exceeds
// the bucket count, so a lookup scans about one entry.
#include <cstring>

#include "hash_table.h"

namespace orderly::internal {

static inline hash_entry *entry_of_bucket_link(list_link *link)
{
    return reinterpret_cast<hash_entry *>(link);  // bucket_link is the first field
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

static inline size_t bucket_count(const hash_table *table) { return static_cast<size_t>(1) << table->order; }

static inline hash_bucket *bucket_of(const hash_table *table, uint32_t hash)
{
    return &table->buckets[hash & (bucket_count(table) - 1)];
}

static inline bool bucket_empty(const hash_table *table, const hash_bucket *bucket)
{
    const list_link *sentinel = &table->bucket_list;
    return bucket->first == sentinel && bucket->last == sentinel;
}

static void make_buckets_empty(hash_table *table, hash_bucket *buckets, size_t n)
{
    for (size_t i = 0; i < n; i++)
        buckets[i].first = buckets[i].last = &table->bucket_list;
}

int hash_table_init(hash_table *table)
{
    table->count = 0;
    table->order = 3;
    table->buckets = static_cast<hash_bucket *>(json_mem_alloc(8 * sizeof(hash_bucket)));
    if (!table->buckets)
        return -1;
    list_init(&table->bucket_list);
    list_init(&table->insertion_list);
    make_buckets_empty(table, table->buckets, 8);
    return 0;
}

static hash_entry *hash_table_find(const hash_table *table, const hash_bucket *bucket,
                                   const char *key, size_t length, uint32_t hash)
{
    if (bucket_empty(table, bucket))
        return nullptr;
    for (list_link *link = bucket->first;; link = link->next) {
        hash_entry *e = entry_of_bucket_link(link);
        if (e->hash == hash && e->key_len == length &&
            (length == 0 || memcmp(entry_key(e), key, length) == 0))
            return e;
        if (link == bucket->last)
            return nullptr;
    }
}

// The newest entry heads its bucket's run; a bucket that was empty starts a
// new run at the end of bucket_list.
static void bucket_insert(hash_table *table, hash_bucket *bucket, hash_entry *e)
{
    if (bucket_empty(table, bucket)) {
        link_before(&e->bucket_link, &table->bucket_list);
        bucket->last = &e->bucket_link;
    } else {
        link_before(&e->bucket_link, bucket->first);
    }
    bucket->first = &e->bucket_link;
}

static int hash_table_grow(hash_table *table)
{
    size_t n = bucket_count(table) * 2;
    if (n > SIZE_MAX / sizeof(hash_bucket))
        return -1;
    hash_bucket *buckets = static_cast<hash_bucket *>(json_mem_alloc(n * sizeof(hash_bucket)));
    if (!buckets)
        return -1;
    json_mem_free(table->buckets);
    table->buckets = buckets;
    table->order++;
    make_buckets_empty(table, buckets, n);

    // Detach the whole chain, then re-insert each entry by its stored hash.
    list_link *link = table->bucket_list.next;
    list_link *sentinel = &table->bucket_list;
    sentinel->prev->next = nullptr;  // end marker for the detached chain
    list_init(sentinel);
    while (link) {
        list_link *next = link->next;
        hash_entry *e = entry_of_bucket_link(link);
        bucket_insert(table, bucket_of(table, e->hash), e);
        link = next;
    }
    return 0;
}

int hash_table_set(hash_table *table, const char *key, size_t length, json_value *value)
{
    if (table->count >= bucket_count(table) && hash_table_grow(table) != 0)
        return -1;
    uint32_t hash = key_hash(key, length, hash_seed.load(std::memory_order_relaxed));
    hash_bucket *bucket = bucket_of(table, hash);
    hash_entry *e = hash_table_find(table, bucket, key, length, hash);
    if (e) {
        json_value *old = e->value;
        e->value = value;
        json_release(old);
        return 0;
    }
    const size_t fixed = offsetof(hash_entry, key);
    if (length > SIZE_MAX - fixed - 1)
        return -1;
    e = static_cast<hash_entry *>(json_mem_alloc(fixed + length + 1));
    if (!e)
        return -1;
    e->hash = hash;
    if (length)
        memcpy(entry_key(e), key, length);
    entry_key(e)[length] = '\0';
    e->value = value;
    e->key_len = length;
    bucket_insert(table, bucket, e);
    link_before(&e->insertion_link, &table->insertion_list);
    table->count++;
    return 0;
}

json_value *hash_table_get(const hash_table *table, const char *key, size_t length)
{
    uint32_t hash = key_hash(key, length, hash_seed.load(std::memory_order_relaxed));
    hash_entry *e = hash_table_find(table, bucket_of(table, hash), key, length, hash);
    return e ? e->value : nullptr;
}

int hash_table_del(hash_table *table, const char *key, size_t length)
{
    uint32_t hash = key_hash(key, length, hash_seed.load(std::memory_order_relaxed));
    hash_bucket *bucket = bucket_of(table, hash);
    hash_entry *e = hash_table_find(table, bucket, key, length, hash);
    if (!e)
        return -1;
    list_link *link = &e->bucket_link;
    if (bucket->first == link && bucket->last == link) {
        bucket->first = bucket->last = &table->bucket_list;
    } else if (bucket->first == link) {
        bucket->first = link->next;
    } else if (bucket->last == link) {
        bucket->last = link->prev;
    }
    unlink(&e->bucket_link);
    unlink(&e->insertion_link);
    json_value *value = e->value;
    json_mem_free(e);
    table->count--;
    // Released last: a release may run arbitrary destruction, and the table
    // is consistent by now.
    json_release(value);
    return 0;
}

void hash_table_close(hash_table *table)
{
    list_link *sentinel = &table->bucket_list;
    for (list_link *link = sentinel->next; link != sentinel;) {
        list_link *next = link->next;
        hash_entry *e = entry_of_bucket_link(link);
        json_release(e->value);
        json_mem_free(e);
        link = next;
    }
    json_mem_free(table->buckets);
}

}  // namespace orderly::internal
