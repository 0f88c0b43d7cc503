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
#include "number_format.h"

namespace {

// Indentation is cut from this one run, so no indent text is ever built.
constexpr char spaces[] = "                                ";
constexpr size_t spaces_length = sizeof spaces - 1;
static_assert(spaces_length == 32, "indent pieces are at most 32 spaces");

// Room for any integer or real text and its NUL.
constexpr size_t number_buffer_size = 25;

int write_indent(size_t level, size_t width, encode_sink sink, void *data)
{
    if (sink("\n", 1, data) != 0)
        return -1;
    // level is at most JSON_MAX_DEPTH and width at most 31: no overflow.
    size_t left = level * width;
    while (left != 0) {
        size_t n = left < spaces_length ? left : spaces_length;
        if (sink(spaces, n, data) != 0)
            return -1;
        left -= n;
    }
    return 0;
}

// The layout shared by objects and arrays for one container being written.
struct layout {
    uint32_t child_flags;  // the flags without JSON_FMT_FRAGMENT
    size_t width;          // indent width, 0 for a single line
    size_t depth;
    hash_table *visited;
    encode_sink sink;
    void *data;
};

// What follows every member or element but the last.
int write_between(const layout &l)
{
    if (l.sink(",", 1, l.data) != 0)
        return -1;
    if (l.width != 0)
        return write_indent(l.depth + 1, l.width, l.sink, l.data);
    if ((l.child_flags & JSON_FMT_COMPACT) == 0 && l.sink(" ", 1, l.data) != 0)
        return -1;
    return 0;
}

int write_member(const layout &l, const char *key, size_t key_length, const json_value *value)
{
    if (encode_string(key, key_length, l.sink, l.data, l.child_flags) != 0)
        return -1;
    const bool compact = (l.child_flags & JSON_FMT_COMPACT) != 0;
    if (l.sink(": ", compact ? 1 : 2, l.data) != 0)
        return -1;
    if (encode_value(value, l.child_flags, l.depth + 1, l.visited, l.sink, l.data) != 0)
        return -1;
    return 0;
}

int write_members_in_order(const layout &l, const json_value *object)
{
    json_object_entry *entry = json_object_first_entry(object);
    while (entry) {
        if (write_member(l, json_object_entry_key(entry), json_object_entry_key_len(entry),
                         json_object_entry_value(entry)) != 0)
            return -1;
        json_object_entry *next = json_object_next_entry(object, entry);
        if (next && write_between(l) != 0)
            return -1;
        entry = next;
    }
    return 0;
}

int write_members_sorted(const layout &l, const json_value *object)
{
    size_t count = json_object_size(object);
    if (count > SIZE_MAX / sizeof(key_ref))
        return -1;
    key_ref *refs = static_cast<key_ref *>(json_mem_alloc(count * sizeof(key_ref)));
    if (!refs)
        return -1;
    size_t filled = 0;
    for (json_object_entry *e = json_object_first_entry(object); e && filled < count;
         e = json_object_next_entry(object, e)) {
        refs[filled].key = json_object_entry_key(e);
        refs[filled].length = json_object_entry_key_len(e);
        filled++;
    }
    qsort(refs, filled, sizeof *refs, compare_keys);
    int result = 0;
    for (size_t i = 0; i < filled; i++) {
        const json_value *value = json_object_getn(object, refs[i].key, refs[i].length);
        if (write_member(l, refs[i].key, refs[i].length, value) != 0 ||
            (i + 1 < filled && write_between(l) != 0)) {
            result = -1;
            break;
        }
    }
    json_mem_free(refs);
    return result;
}

int write_elements(const layout &l, const json_value *array, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (encode_value(json_array_at(array, i), l.child_flags, l.depth + 1, l.visited, l.sink,
                         l.data) != 0)
            return -1;
        if (i + 1 < count && write_between(l) != 0)
            return -1;
    }
    return 0;
}

// Objects and arrays differ only in their brackets and in what fills them.
int encode_container(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                     encode_sink sink, void *data)
{
    // The bound keeps the recursion, one activation per level, far from the
    // end of the stack whatever tree it is given.
    if (depth >= JSON_MAX_DEPTH)
        return -1;
    const bool is_object = value->type == JSON_OBJECT;
    const layout l = {flags & ~JSON_FMT_FRAGMENT, flags & JSON_FMT_INDENT_MASK, depth,
                      visited, sink, data};
    const bool brackets = (flags & JSON_FMT_FRAGMENT) == 0;
    const char *close = is_object ? "}" : "]";

    char key[visited_key_size];
    size_t key_length = 0;
    if (mark_visited(visited, value, key, sizeof key, &key_length) != 0)
        return -1;
    const size_t count = is_object ? json_object_size(value) : json_array_size(value);
    if (brackets && sink(is_object ? "{" : "[", 1, data) != 0)
        return -1;
    if (count != 0) {
        if (l.width != 0 && write_indent(depth + 1, l.width, sink, data) != 0)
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
        if (l.width != 0 && write_indent(depth, l.width, sink, data) != 0)
            return -1;
    }
    hash_table_del(visited, key, key_length);
    return brackets ? sink(close, 1, data) : 0;
}

int encode_top(const json_value *value, uint32_t flags, encode_sink sink, void *data)
{
    if (!value || !sink)
        return -1;
    if ((flags & JSON_FMT_ANY) == 0 && value->type != JSON_OBJECT && value->type != JSON_ARRAY)
        return -1;
    // Visited keys are hashed with the seed of the moment: it must not change
    // from 0 to its chosen value halfway through, when another thread creates
    // its first object.
    if (hash_seed.load() == 0)
        hash_seed_init(0);
    hash_table visited;
    if (hash_table_init(&visited) != 0)
        return -1;
    int result = encode_value(value, flags, 0, &visited, sink, data);
    hash_table_close(&visited);
    return result == 0 ? 0 : -1;
}

}  // namespace

int encode_value(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                 encode_sink sink, void *data)
{
    if (!value)
        return -1;
    char number[number_buffer_size];
    switch (value->type) {
    case JSON_NULL:
        return sink("null", 4, data);
    case JSON_TRUE:
        return sink("true", 4, data);
    case JSON_FALSE:
        return sink("false", 5, data);
    case JSON_INTEGER: {
        // The same text as "%I64d": sign only when negative, no padding.
        std::to_chars_result r =
            std::to_chars(number, number + number_buffer_size - 1, json_integer_get(value));
        if (r.ec != std::errc())
            return -1;
        return sink(number, static_cast<size_t>(r.ptr - number), data);
    }
    case JSON_REAL: {
        int n = format_real(number, number_buffer_size, static_cast<int>((flags >> 11) & 0x1F),
                            json_real_get(value));
        if (n <= 0)
            return -1;
        return sink(number, static_cast<size_t>(n), data);
    }
    case JSON_STRING:
        return encode_string(json_string_text(value), json_string_length(value), sink, data,
                             flags & ~JSON_FMT_FRAGMENT);
    case JSON_OBJECT:
    case JSON_ARRAY:
        return encode_container(value, flags, depth, visited, sink, data);
    default:
        return -1;
    }
}

int buffer_sink(const char *text, size_t length, void *data)
{
    buffer_sink_state *state = static_cast<buffer_sink_state *>(data);
    // A text longer than the address space can still be counted on a 32-bit
    // build (one large string referenced many times); refuse rather than wrap.
    if (length > SIZE_MAX - state->used)
        return -1;
    if (length <= state->size && state->used <= state->size - length)
        memcpy(state->data + state->used, text, length);
    state->used += length;
    return 0;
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
    const key_ref *x = static_cast<const key_ref *>(a);
    const key_ref *y = static_cast<const key_ref *>(b);
    size_t shorter = x->length < y->length ? x->length : y->length;
    if (shorter != 0) {
        int order = memcmp(x->key, y->key, shorter);
        if (order != 0)
            return order;
    }
    // Lengths are size_t: compare them, a difference might not fit an int.
    return (x->length > y->length) - (x->length < y->length);
}

size_t json_encode_to_buffer(const json_value *value, char *buffer, size_t size, uint32_t flags)
{
    buffer_sink_state state = {size, 0, buffer};
    return encode_top(value, flags, buffer_sink, &state) == 0 ? state.used : 0;
}

int json_encode(const json_value *value, encode_sink sink, void *data, uint32_t flags)
{
    return encode_top(value, flags, sink, data);
}
