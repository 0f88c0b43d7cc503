// The object interface: argument checks and ownership rules around the
// embedded hash table.  A `_new` setter owns the value it is given from the
// moment it is called, so every failure path after the null-value test
// releases it.
#include <cstring>

#include "utf8.h"
#include "value.h"

using namespace orderly::internal;

// Casts without checking the kind, so callers must have passed is_object first; on another kind of
// value this would treat unrelated memory as a hash table.
static inline hash_table *table_of(json_value *object) { return &object_record(object)->table; }

static inline const hash_table *table_of(const json_value *object)
{
    return &object_record(object)->table;
}

static inline bool is_object(const json_value *value)
{
    // The null test comes first, so callers can hand over an unchecked pointer and rely on `||` to
    // stop before table_of.
    return value && value->type == JSON_OBJECT;
}

// An entry handle is the address of the member's list link under another type, so converting
// either way is only a cast. Dropping const lets the read-only accessors share this helper.
static inline list_link *link_of(const json_object_entry *entry)
{
    return reinterpret_cast<list_link *>(const_cast<json_object_entry *>(entry));
}

namespace orderly::internal {

json_value *object_new(tree_carver *carver)
{
    json_object_record *object =
        reinterpret_cast<json_object_record *>(tree_record(carver, sizeof(json_object_record)));
    if (!object)
        return nullptr;
    // The seed has to be settled before any key is hashed, and creating an object comes before
    // storing its first key.
    ensure_hash_seed();
    object->header.type = JSON_OBJECT;
    // This one reference belongs to the caller.
    object->header.refcount = 1;
    hash_table_init(&object->table);  // allocates nothing until the first member
    return &object->header;
}

}  // namespace orderly::internal

json_value *json_object_create(void) { return object_new(nullptr); }

size_t json_object_size(const json_value *object)
{
    return is_object(object) ? table_of(object)->count : 0;
}

json_value *json_object_getn(const json_value *object, const char *key, size_t key_len)
{
    if (!key || !is_object(object))
        return nullptr;
    return hash_table_get(table_of(object), key, key_len);
}

// strlen ends the key at its first NUL: for the four bytes "ab\0c" this looks up the two-byte key
// "ab". Such a key is reached only through json_object_getn.
json_value *json_object_get(const json_value *object, const char *key)
{
    if (!key || !is_object(object))
        return nullptr;
    return hash_table_get(table_of(object), key, strlen(key));
}

// The checks shared by every setter once the key and value are known good.
static int store(json_value *object, const char *key, size_t key_len, json_value *value)
{
    // The order matters: table_of is valid only once is_object has passed. The release below also
    // covers a failed hash_table_set, so that function must leave the reference alone when it
    // returns non-zero.
    if (!is_object(object) || object == value ||
        hash_table_set(table_of(object), key, key_len, value) != 0) {
        json_release(value);
        return -1;
    }
    return 0;
}

int json_object_set_new_nocheck(json_value *object, const char *key, json_value *value)
{
    // Tested before strlen reads the key. Value may still be null here, which json_release
    // ignores.
    if (!key) {
        json_release(value);
        return -1;
    }
    if (!value)
        return -1;
    return store(object, key, strlen(key), value);
}

int json_object_setn_new(json_value *object, const char *key, size_t key_len, json_value *value)
{
    // A rejected key leaves the object untouched, since validation runs before store.
    if (!key || !utf8_validate(key, key_len)) {
        json_release(value);
        return -1;
    }
    if (!value)
        return -1;
    return store(object, key, key_len, value);
}

int json_object_set_new(json_value *object, const char *key, json_value *value)
{
    if (!key) {
        json_release(value);
        return -1;
    }
    return json_object_setn_new(object, key, strlen(key), value);
}

int json_object_setn_new_nocheck(json_value *object, const char *key, size_t key_len,
                                 json_value *value)
{
    // json_object_setn_nocheck relies on the release on failure: it raises a count of 1 to 2, and
    // a failure here brings it back to 1.
    if (!value)
        return -1;
    if (!key) {
        json_release(value);
        return -1;
    }
    return store(object, key, key_len, value);
}

int json_object_deln(json_value *object, const char *key, size_t key_len)
{
    if (!key || !is_object(object))
        return -1;
    return hash_table_del(table_of(object), key, key_len);
}

int json_object_del(json_value *object, const char *key)
{
    if (!key || !is_object(object))
        return -1;
    return hash_table_del(table_of(object), key, strlen(key));
}

json_object_entry *json_object_first_entry(const json_value *object)
{
    if (!is_object(object))
        return nullptr;
    // An empty table's null link stays null through the cast, which ends a foreach loop at once.
    return reinterpret_cast<json_object_entry *>(hash_table_first(table_of(object)));
}

json_object_entry *json_object_next_entry(const json_value *object, json_object_entry *entry)
{
    if (!is_object(object) || !entry)
        return nullptr;
    return reinterpret_cast<json_object_entry *>(hash_table_next(table_of(object), link_of(entry)));
}

const char *json_object_entry_key(const json_object_entry *entry)
{
    return entry ? hash_table_entry_key(link_of(entry)) : nullptr;
}

size_t json_object_entry_key_len(const json_object_entry *entry)
{
    return entry ? hash_table_entry_key_len(link_of(entry)) : 0;
}

json_value *json_object_entry_value(const json_object_entry *entry)
{
    return entry ? hash_table_entry_value(link_of(entry)) : nullptr;
}

json_object_entry *json_object_entry_of_key(const char *key)
{
    if (!key)
        return nullptr;
    // The key bytes sit at a fixed offset inside their entry, so stepping back by that offset
    // gives the handle that link_of accepts.
    return reinterpret_cast<json_object_entry *>(const_cast<char *>(key - hash_entry_key_offset));
}

int json_object_clear(json_value *object)
{
    if (!is_object(object))
        return -1;
    hash_table_clear(table_of(object));
    return 0;
}

int json_object_update(json_value *object, const json_value *other)
{
    if (!is_object(object) || !is_object(other))
        return -1;
    // Returns early so that one table is never walked and modified at the same time.
    if (object == other)
        return 0;
    // Storing the object in itself is refused, as by the setters.
    for (list_link *link = hash_table_first(table_of(other)); link;
         link = hash_table_next(table_of(other), link))
        if (hash_table_entry_value(link) == object)
            return -1;
    // Replaced values may be all that keeps either object alive (a loop held
    // only by itself): hold both until the update is through.
    json_value *keep_other = json_retain(const_cast<json_value *>(other));
    json_retain(object);
    // The result is kept in a local because the releases below may destroy both objects; neither
    // table may be touched after them.
    int result = hash_table_update(table_of(object), table_of(other));
    json_release(keep_other);
    json_release(object);
    return result;
}
