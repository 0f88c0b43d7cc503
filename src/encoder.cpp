// The value encoder: walks a value tree and hands its JSON text to a sink
// piece by piece, never assembling it.  A container's key is in the visited
// table exactly while its members are being written, so meeting a key there
// means the container contains itself.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder.h"
#include "escape.h"
#include "number_format.h"
#include "value.h"

using namespace orderly::internal;

namespace {

// Indentation is cut from this one run, so no indent text is ever built.
constexpr char spaces[] = "                                ";
constexpr size_t spaces_length = sizeof spaces - 1;
static_assert(spaces_length == 32, "indent pieces are at most 32 spaces");

// Room for any integer or real text and its NUL, at any precision.
constexpr size_t number_buffer_size = real_text_size;

// A piece is copied whole or not at all, so once one piece has not fitted no
// later piece fits either.  A text longer than the address space can still be
// counted on a 32-bit build (one large string referenced many times); refuse
// rather than wrap.
inline int buffer_put(buffer_sink_state *state, const char *text, size_t length)
{
    if (length > SIZE_MAX - state->used)
        return -1;
    if (state->used <= state->size && length <= state->size - state->used) {
        if (length == 1)
            state->data[state->used] = *text;  // most pieces are one character
        else
            memcpy(state->data + state->used, text, length);
    }
    state->used += length;
    return 0;
}

// json_encode_to_buffer's output: buffer_sink, inlined into the templates.
struct buffer_output {
    buffer_sink_state state;
    int put(const char *text, size_t length) { return buffer_put(&state, text, length); }
};

template <class Out>
int encode_value_to(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                    Out &out);

template <class Out>
int write_indent(size_t level, size_t width, Out &out)
{
    if (out.put("\n", 1) != 0)
        return -1;
    // level is at most JSON_MAX_DEPTH and width at most 31: no overflow.
    size_t left = level * width;
    while (left != 0) {
        size_t n = left < spaces_length ? left : spaces_length;
        if (out.put(spaces, n) != 0)
            return -1;
        left -= n;
    }
    return 0;
}

// The layout shared by objects and arrays for one container being written.
template <class Out>
struct layout {
    uint32_t child_flags;  // the flags without JSON_FMT_FRAGMENT
    size_t width;          // indent width, 0 for a single line
    size_t depth;
    hash_table *visited;
    Out &out;
};

// What follows every member or element but the last.
template <class Out>
int write_between(const layout<Out> &l)
{
    if (l.out.put(",", 1) != 0)
        return -1;
    if (l.width != 0)
        return write_indent(l.depth + 1, l.width, l.out);
    if ((l.child_flags & JSON_FMT_COMPACT) == 0 && l.out.put(" ", 1) != 0)
        return -1;
    return 0;
}

template <class Out>
int write_member(const layout<Out> &l, const char *key, size_t key_length, const json_value *value)
{
    if (encode_string_to(key, key_length, l.out, l.child_flags) != 0)
        return -1;
    const bool compact = (l.child_flags & JSON_FMT_COMPACT) != 0;
    if (l.out.put(": ", compact ? 1 : 2) != 0)
        return -1;
    if (encode_value_to(value, l.child_flags, l.depth + 1, l.visited, l.out) != 0)
        return -1;
    return 0;
}

// The encoder is the library's own: it reads the records directly instead of
// through the checked public accessors.
inline const hash_table *members_of(const json_value *object)
{
    return &reinterpret_cast<const json_object_record *>(object)->table;
}

template <class Out>
int write_members_in_order(const layout<Out> &l, const json_value *object)
{
    const hash_table *table = members_of(object);
    const list_link *entry = hash_table_first(table);
    while (entry) {
        if (write_member(l, hash_table_entry_key(entry), hash_table_entry_key_len(entry),
                         hash_table_entry_value(entry)) != 0)
            return -1;
        const list_link *next = hash_table_next(table, entry);
        if (next && write_between(l) != 0)
            return -1;
        entry = next;
    }
    return 0;
}

// Unsigned byte order over the shorter length, then the shorter key first,
// so that a key that is a prefix of another comes before it.
inline int key_order(const key_ref &x, const key_ref &y)
{
    size_t shorter = x.length < y.length ? x.length : y.length;
    if (shorter != 0) {
        int order = memcmp(x.key, y.key, shorter);
        if (order != 0)
            return order;
    }
    // Lengths are size_t: compare them, a difference might not fit an int.
    return (x.length > y.length) - (x.length < y.length);
}

// Sorts refs[0, n) by key_order, using scratch[0, n) as merge room: runs of
// 16 by insertion, then bottom-up merges that swap the two arrays.  glibc's
// qsort would take its own merge buffer from malloc, outside the memory
// hooks; this takes nothing.  Keys within one object are distinct, so
// stability does not matter.
void sort_keys(key_ref *refs, key_ref *scratch, size_t n)
{
    constexpr size_t run = 16;
    for (size_t start = 0; start < n; start += run) {
        size_t stop = start + run < n ? start + run : n;
        for (size_t i = start + 1; i < stop; i++) {
            key_ref item = refs[i];
            size_t j = i;
            for (; j > start && key_order(item, refs[j - 1]) < 0; j--)
                refs[j] = refs[j - 1];
            refs[j] = item;
        }
    }
    key_ref *from = refs, *to = scratch;
    for (size_t width = run; width < n; width *= 2) {
        for (size_t left = 0; left < n; left += 2 * width) {
            size_t mid = left + width < n ? left + width : n;
            size_t right = mid + width < n ? mid + width : n;
            size_t a = left, b = mid, out = left;
            while (a < mid && b < right)
                to[out++] = key_order(from[b], from[a]) < 0 ? from[b++] : from[a++];
            while (a < mid)
                to[out++] = from[a++];
            while (b < right)
                to[out++] = from[b++];
        }
        key_ref *t = from;
        from = to;
        to = t;
    }
    if (from != refs)
        memcpy(refs, from, n * sizeof *refs);
}

template <class Out>
int write_members_sorted(const layout<Out> &l, const json_value *object)
{
    const hash_table *table = members_of(object);
    size_t count = table->count;
    // One block: the sorted keys, then the sort's merge room.
    if (count > SIZE_MAX / (2 * sizeof(key_ref)))
        return -1;
    key_ref *refs = static_cast<key_ref *>(json_mem_alloc(2 * count * sizeof(key_ref)));
    if (!refs)
        return -1;
    size_t filled = 0;
    for (const list_link *e = hash_table_first(table); e && filled < count;
         e = hash_table_next(table, e)) {
        refs[filled].key = hash_table_entry_key(e);
        refs[filled].length = hash_table_entry_key_len(e);
        filled++;
    }
    sort_keys(refs, refs + count, filled);
    int result = 0;
    for (size_t i = 0; i < filled; i++) {
        // The key pointer leads straight back to its member: no second lookup.
        const json_value *value =
            hash_table_entry_value(reinterpret_cast<const list_link *>(refs[i].key - hash_entry_key_offset));
        if (write_member(l, refs[i].key, refs[i].length, value) != 0 ||
            (i + 1 < filled && write_between(l) != 0)) {
            result = -1;
            break;
        }
    }
    json_mem_free(refs);
    return result;
}

template <class Out>
int write_elements(const layout<Out> &l, const json_value *array, size_t count)
{
    json_value *const *items = reinterpret_cast<const json_array_record *>(array)->items;
    for (size_t i = 0; i < count; i++) {
        if (encode_value_to(items[i], l.child_flags, l.depth + 1, l.visited,
                            l.out) != 0)
            return -1;
        if (i + 1 < count && write_between(l) != 0)
            return -1;
    }
    return 0;
}

// Objects and arrays differ only in their brackets and in what fills them.
template <class Out>
int encode_container(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                     Out &out)
{
    // The bound keeps the recursion, one activation per level, far from the
    // end of the stack whatever tree it is given.
    if (depth >= JSON_MAX_DEPTH)
        return -1;
    const bool is_object = value->type == JSON_OBJECT;
    const layout<Out> l = {flags & ~JSON_FMT_FRAGMENT, flags & JSON_FMT_INDENT_MASK, depth,
                           visited, out};
    const bool brackets = (flags & JSON_FMT_FRAGMENT) == 0;

    // A loop closes at a container reached a second time while it is being
    // written: through the slot that leads into it from the path and through
    // the slot that closes the loop, so it holds at least two references
    // unless it is the top-level value.  A nested container with one
    // reference therefore cannot close a loop and needs no visited entry,
    // which spares most containers three hashes and an allocation.
    const bool tracked = depth == 0 || value->refcount != 1;
    char key[visited_key_size];
    size_t key_length = 0;
    if (tracked && mark_visited(visited, value, key, sizeof key, &key_length) != 0)
        return -1;
    const size_t count = is_object ? members_of(value)->count
                                   : reinterpret_cast<const json_array_record *>(value)->count;
    if (brackets && out.put(is_object ? "{" : "[", 1) != 0)
        return -1;
    if (count != 0) {
        if (l.width != 0 && write_indent(depth + 1, l.width, out) != 0)
            return -1;
        int filled;
        if (!is_object)
            filled = write_elements(l, value, count);
        else if (flags & JSON_FMT_SORT_KEYS)
            filled = write_members_sorted(l, value);
        else
            filled = write_members_in_order(l, value);
        if (filled != 0)
            return -1;
        if (l.width != 0 && write_indent(depth, l.width, out) != 0)
            return -1;
    }
    if (tracked)
        hash_table_del(visited, key, key_length);
    return brackets ? out.put(is_object ? "}" : "]", 1) : 0;
}

template <class Out>
int encode_value_to(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                    Out &out)
{
    if (!value)
        return -1;
    char number[number_buffer_size];
    switch (value->type) {
    case JSON_NULL:
        return out.put("null", 4);
    case JSON_TRUE:
        return out.put("true", 4);
    case JSON_FALSE:
        return out.put("false", 5);
    case JSON_INTEGER: {
        // The same text as "%I64d": sign only when negative, no padding.
        std::to_chars_result r =
            std::to_chars(number, number + number_buffer_size - 1,
                          reinterpret_cast<const json_integer_record *>(value)->value);
        if (r.ec != std::errc())
            return -1;
        return out.put(number, static_cast<size_t>(r.ptr - number));
    }
    case JSON_REAL: {
        int n = format_real(number, number_buffer_size, static_cast<int>((flags >> 11) & 0x1F),
                            reinterpret_cast<const json_real_record *>(value)->value);
        if (n <= 0)
            return -1;
        return out.put(number, static_cast<size_t>(n));
    }
    case JSON_STRING:
    {
        const json_string_record *s = reinterpret_cast<const json_string_record *>(value);
        return encode_string_to(s->text, s->length, out, flags & ~JSON_FMT_FRAGMENT);
    }
    case JSON_OBJECT:
    case JSON_ARRAY:
        return encode_container(value, flags, depth, visited, out);
    default:
        return -1;
    }
}

template <class Out>
int encode_top(const json_value *value, uint32_t flags, Out &out)
{
    if (!value)
        return -1;
    if ((flags & JSON_FMT_ANY) == 0 && value->type != JSON_OBJECT && value->type != JSON_ARRAY)
        return -1;
    // Visited keys are hashed with the seed of the moment: it must not change
    // from 0 to its chosen value halfway through, when another thread creates
    // its first object.
    if (hash_seed.load(std::memory_order_acquire) == 0)
        hash_seed_init(0);
    hash_table visited;
    if (hash_table_init(&visited) != 0)
        return -1;
    int result = encode_value_to(value, flags, 0, &visited, out);
    hash_table_close(&visited);
    return result == 0 ? 0 : -1;
}

}  // namespace

namespace orderly::internal {

int encode_value(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                 encode_sink sink, void *data)
{
    callback_output out = {sink, data};
    return encode_value_to(value, flags, depth, visited, out);
}

int buffer_sink(const char *text, size_t length, void *data)
{
    return buffer_put(static_cast<buffer_sink_state *>(data), text, length);
}

int mark_visited(hash_table *visited, const void *container, char *key, size_t key_size,
                 size_t *key_length_out)
{
    // The address's own bytes: unique per live container on every platform,
    // and cheaper than its "%p" text.
    if (key_size < sizeof container)
        return -1;
    memcpy(key, &container, sizeof container);
    if (key_length_out)
        *key_length_out = sizeof container;
    if (hash_table_get(visited, key, sizeof container))
        return -1;
    return hash_table_set(visited, key, sizeof container, json_null_value());
}

int compare_keys(const void *a, const void *b)
{
    return key_order(*static_cast<const key_ref *>(a), *static_cast<const key_ref *>(b));
}

}  // namespace orderly::internal

size_t json_encode_to_buffer(const json_value *value, char *buffer, size_t size, uint32_t flags)
{
    buffer_output out = {{size, 0, buffer}};
    return encode_top(value, flags, out) == 0 ? out.state.used : 0;
}

int json_encode(const json_value *value, encode_sink sink, void *data, uint32_t flags)
{
    if (!sink)
        return -1;
    callback_output out = {sink, data};
    return encode_top(value, flags, out);
}
