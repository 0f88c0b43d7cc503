// The value encoder: walks a value tree and hands its JSON text to a sink
// piece by piece, never assembling it.  A container's key is in the visited
// table exactly while its members are being written, so meeting a key there
// means the container contains itself.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encode/encoder.h"
#include "encode/encode_layout.h"
#include "encode/escape.h"
#include "grow.h"
#include "number/number_format.h"
#include "utf8.h"
#include "value.h"

using namespace orderly::internal;

namespace {

// json_encode_to_buffer's output, inlined into the templates.  A piece is
// copied whole or not at all, and once one piece has not fitted no later
// piece is copied either (end meets pos), so the buffer holds the text up to
// the end of the last piece that fitted.  While the pieces fit, one
// comparison each; after that the rest is only counted.
struct buffer_output {
    char *pos;
    char *end;
    char *start;
    size_t counted = 0;  // bytes past the copied ones
    int refused = 0;
    static constexpr encode_fault failure = encode_fault::sink_failed;
    static constexpr bool room_is_callers = true;

    buffer_output(char *buffer, size_t size) : pos(buffer), end(buffer + size), start(buffer) {}

    size_t used() const { return static_cast<size_t>(pos - start) + counted; }

    int put(const char *text, size_t length)
    {
        if (length <= static_cast<size_t>(end - pos)) [[likely]] {
            copy_piece(pos, text, length);
            pos += length;
            return 0;
        }
        return count(length);
    }

    // A piece that did not fit.  A text longer than the address space can
    // still be counted on a 32-bit build (one large string referenced many
    // times); refuse rather than wrap.
    [[gnu::noinline]] int count(size_t length)
    {
        end = pos;
        if (length > SIZE_MAX - used())
            return refused = -1;
        counted += length;
        return 0;
    }

    // Room for n bytes written in place, or null: the piece then goes
    // through put.
    char *room(size_t n) { return n <= static_cast<size_t>(end - pos) ? pos : nullptr; }
    void wrote(size_t n) { pos += n; }
};

// The encoder is the library's own: it reads the records directly instead of
// through the checked public accessors.
inline const hash_table *members_of(const json_value *object)
{
    return &object_record(object)->table;
}

// Starts loading a block that the walk is about to read: trees built piece
// by piece have their records scattered over the heap.
inline void ask_ahead(const void *block) { __builtin_prefetch(block); }

// One member's key, as stored in its object, for sorting.
struct key_ref {
    const char *key;
    size_t length;
};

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

// The sorted keys of an object with count members, in one block with the
// sort's merge room; null when it cannot be had.
key_ref *sorted_keys(const hash_table *table, size_t count)
{
    if (count > SIZE_MAX / (2 * sizeof(key_ref)))
        return nullptr;
    key_ref *refs = static_cast<key_ref *>(json_mem_alloc(2 * count * sizeof(key_ref)));
    if (!refs)
        return nullptr;
    size_t filled = 0;
    for (const list_link *e = hash_table_first(table); e && filled < count;
         e = hash_table_next(table, e)) {
        refs[filled].key = hash_table_entry_key(e);
        refs[filled].length = hash_table_entry_key_len(e);
        filled++;
    }
    sort_keys(refs, refs + count, filled);
    return refs;
}

// The key pointer of a sorted member leads straight back to its entry.
inline const list_link *entry_of_key(const char *key)
{
    return reinterpret_cast<const list_link *>(key - hash_entry_key_offset);
}

// Why write_scalar gave up on its own: a string's bytes are not UTF-8, or a
// real has no JSON text.
inline encode_fault scalar_fault(const json_value *value)
{
    return value->type == JSON_STRING ? encode_fault::bad_utf8 : encode_fault::bad_value;
}

// Writes a JSON Pointer into a fixed field, whole characters at a time; a
// text too long for it is cut after the last piece that leaves room for
// "...".
struct path_writer {
    char *out;
    size_t room;  // bytes for text, the NUL aside
    size_t used;
    size_t safe;  // where "..." goes if a later piece does not fit
    bool cut;

    void piece(const char *text, size_t length)
    {
        if (cut)
            return;
        if (length > room - used) {
            used = safe;
            memcpy(out + used, "...", 3);
            used += 3;
            cut = true;
            return;
        }
        memcpy(out + used, text, length);
        used += length;
        if (used + 3 <= room)
            safe = used;
    }

    // A key's characters, "~" and "/" escaped; a NUL or a byte that does not
    // start a well-formed character as \xHH, so that the path stays a
    // readable C string.
    void key(const char *bytes, size_t length)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        const char *end = bytes + length;
        for (const char *p = bytes; p != end && !cut;) {
            int32_t c = 0;
            const char *next = utf8_next(p, static_cast<size_t>(end - p), &c);
            if (!next || c == 0) {
                const unsigned char b = static_cast<unsigned char>(*p);
                const char escape[4] = {'\\', 'x', hex[b >> 4], hex[b & 0xF]};
                piece(escape, 4);
                p++;
            } else if (c == '~') {
                piece("~0", 2);
                p = next;
            } else if (c == '/') {
                piece("~1", 2);
                p = next;
            } else {
                piece(p, static_cast<size_t>(next - p));
                p = next;
            }
        }
    }
};

// What one open container of the walk holds: where it is in its members or
// elements, and what it must undo when it closes.
enum class frame_kind : unsigned char { array, members, sorted_members };

struct container_frame {
    const json_value *container;
    size_t count;
    // The child being written is items[next - 1], refs[next - 1] or entry;
    // next is 0 before the first.
    size_t next;
    json_value *const *items;  // arrays
    const list_link *entry;    // objects in insertion order
    key_ref *refs;             // objects in key order: the block to free
    frame_kind kind;
    bool tracked;  // has a visited entry to delete
};

// Levels that need no block of their own; deeper walks move the stack to a
// block from the hooks that doubles as it fills.
constexpr size_t inline_frames = 24;

// One encoding's walk of a value tree, with the open containers on an
// explicit stack, so that the C stack stays flat at any depth the bound
// accepts.  The pieces, their order and the failure results are those of a
// recursive walk that writes each container in its own activation.
template <class Out>
struct tree_encoder {
    Out &out;
    hash_table *visited;
    uint32_t flags;     // the top level's flags
    layout lay;         // every level's separators and indentation
    size_t base_depth;  // nesting level of the top-level value
    const json_value *root;
    container_frame *frames;
    size_t size = 0;  // open containers
    size_t capacity = inline_frames;
    encode_fault fault = encode_fault::none;
    bool fault_at_child = false;  // in the top frame's current child, not the frame itself
    container_frame local[inline_frames];

    tree_encoder(Out &o, hash_table *v, uint32_t f, size_t depth, const json_value *top)
        : out(o), visited(v), flags(f), lay(layout::of(f)), base_depth(depth), root(top),
          frames(local)
    {}
    tree_encoder(const tree_encoder &) = delete;
    tree_encoder &operator=(const tree_encoder &) = delete;

    ~tree_encoder()
    {
        for (size_t i = 0; i < size; i++)
            json_mem_free(frames[i].refs);
        if (frames != local)
            json_mem_free(frames);
    }

    // Records why the walk stops; -1.
    int fail(encode_fault why, bool at_child)
    {
        if (fault == encode_fault::none) {
            fault = why;
            fault_at_child = at_child;
        }
        return -1;
    }
    // A failed piece: the output's own failure when it refused the piece,
    // else `otherwise` (the escaper or the formatter gave up on its own).
    int fail_piece(encode_fault otherwise, bool at_child)
    {
        return fail(out.refused != 0 ? Out::failure : otherwise, at_child);
    }

    int grow() { return grow_one(frames, capacity, size, inline_frames, local) ? 0 : -1; }

    // Opens container at the next level: the checks, its frame, its opening
    // bracket and first indent.  0, or -1 with the fault recorded.
    int open(const json_value *container)
    {
        const size_t depth = base_depth + size;
        // The bound keeps the output of a runaway tree finite; the walk
        // itself needs no C stack per level.
        if (depth >= JSON_MAX_DEPTH)
            return fail(encode_fault::depth, true);
        if (size == capacity && grow() != 0)
            return fail(encode_fault::no_memory, true);
        // A loop closes at a container reached a second time while it is
        // being written: through the slot that leads into it from the path
        // and through the slot that closes the loop, so it holds at least two
        // references unless it is the top-level value, which the caller may
        // hold by a borrowed pointer only.  Any other container with one
        // reference cannot close a loop and needs no visited entry, which
        // spares most containers three hashes and an allocation.
        const bool tracked = depth == 0 || container->refcount != 1 || container == root;
        if (tracked) {
            // The key is the address's own bytes: unique per live container
            // on every platform.
            const char *key = reinterpret_cast<const char *>(&container);
            if (hash_table_get(visited, key, sizeof container))
                return fail(encode_fault::loop, true);
            if (hash_table_set(visited, key, sizeof container, json_null_value()) != 0)
                return fail(encode_fault::no_memory, true);
        }
        container_frame &f = frames[size++];
        f.container = container;
        f.next = 0;
        f.refs = nullptr;
        f.entry = nullptr;
        f.tracked = tracked;
        const bool is_object = container->type == JSON_OBJECT;
        if (is_object) {
            f.count = members_of(container)->count;
            f.kind =
                (flags & JSON_FMT_SORT_KEYS) ? frame_kind::sorted_members : frame_kind::members;
            f.items = nullptr;
        } else {
            const json_array_record *a = array_record(container);
            f.count = a->count;
            f.kind = frame_kind::array;
            f.items = array_items(a);
        }
        const bool brackets = size > 1 || (flags & JSON_FMT_FRAGMENT) == 0;
        if (brackets && layout::open(out, is_object) != 0)
            return fail_piece(encode_fault::sink_failed, false);
        if (f.count != 0) {
            if (lay.first(out, depth + 1) != 0)
                return fail_piece(encode_fault::sink_failed, false);
            if (f.kind == frame_kind::sorted_members) {
                f.refs = sorted_keys(members_of(container), f.count);
                if (!f.refs)
                    return fail(encode_fault::no_memory, false);
            }
        }
        return 0;
    }

    // Writes a member's key and separator.
    int write_key(const char *key, size_t length)
    {
        if (lay.key(out, key, length) != 0)
            return fail_piece(encode_fault::bad_utf8, true);
        return 0;
    }

    // A child that is not a container.  The kinds that fill large texts are
    // written here, inline; the others through write_scalar.
    int write_leaf(const json_value *value)
    {
        if (!value)
            return fail(encode_fault::null_value, true);
        int result;
        switch (value->type) {
        case JSON_REAL: result = write_real(out, lay.flags, real_record(value)->value); break;
        case JSON_INTEGER: result = write_integer(out, integer_record(value)->value); break;
        case JSON_STRING: result = write_string_value(string_record(value), lay, out); break;
        default: result = write_scalar(value, lay.flags, out); break;
        }
        if (result != 0)
            return fail_piece(scalar_fault(value), true);
        return 0;
    }

    // The frame open() would have made for an array that needs no visited
    // entry, at element next; there is room for it (see enter).
    void push_array_frame(const json_value *array, size_t count, json_value *const *items,
                          size_t next)
    {
        container_frame &f = frames[size++];
        f.container = array;
        f.count = count;
        f.next = next;
        f.items = items;
        f.entry = nullptr;
        f.refs = nullptr;
        f.kind = frame_kind::array;
        f.tracked = false;
    }

    // Enters a container met as a child.  Most arrays of a large text are
    // short runs of scalars held in one place (a coordinate pair, a list of
    // numbers): one that needs no visited entry is written here in one go
    // while its elements are scalars, without a frame.  At its first
    // container or null element, or at a failure, it becomes a frame like
    // any other, at the place reached, so that the walk and the path go on
    // from there.  1 when the array went out whole, 0 when the top frame is
    // the container's, -1 with the fault recorded.
    int enter(const json_value *container)
    {
        const size_t depth = base_depth + size;
        if (container->type != JSON_ARRAY || container->refcount != 1 || container == root ||
            depth >= JSON_MAX_DEPTH || size == capacity)
            return open(container) == 0 ? 0 : -1;
        return enter_array(container, depth);
    }

    [[gnu::noinline]] int enter_array(const json_value *container, size_t depth)
    {
        const json_array_record *a = array_record(container);
        json_value *const *items = array_items(a);
        const size_t count = a->count;
        if (layout::open(out, false) != 0) {
            push_array_frame(container, count, items, 0);
            return fail_piece(encode_fault::sink_failed, false);
        }
        if (count != 0) {
            if (lay.first(out, depth + 1) != 0) {
                push_array_frame(container, count, items, 0);
                return fail_piece(encode_fault::sink_failed, false);
            }
            for (size_t i = 0; i < count; i++) {
                const json_value *child = items[i];
                if (!child || is_container(child)) {
                    push_array_frame(container, count, items, i);
                    return 0;
                }
                if (i != 0 && lay.between(out, depth + 1) != 0) {
                    push_array_frame(container, count, items, i);
                    return fail_piece(encode_fault::sink_failed, false);
                }
                if (i + 1 < count)
                    ask_ahead(items[i + 1]);
                if (write_leaf(child) != 0) {
                    push_array_frame(container, count, items, i + 1);
                    return -1;
                }
            }
            if (lay.last(out, depth) != 0) {
                push_array_frame(container, count, items, count);
                return fail_piece(encode_fault::sink_failed, false);
            }
        }
        if (layout::close(out, false) != 0) {
            push_array_frame(container, count, items, count);
            return fail_piece(encode_fault::sink_failed, false);
        }
        return 1;
    }

    // Closes the top frame: its last indent, its visited entry, its closing
    // bracket.  0, -1, or for the top level the output's own result for the
    // bracket.
    int close()
    {
        container_frame &f = frames[size - 1];
        const size_t depth = base_depth + size - 1;
        if (f.refs) {
            json_mem_free(f.refs);
            f.refs = nullptr;
        }
        if (f.count != 0 && lay.last(out, depth) != 0)
            return fail_piece(encode_fault::sink_failed, false);
        if (f.tracked)
            hash_table_del(visited, reinterpret_cast<const char *>(&f.container),
                           sizeof f.container);
        const bool brackets = size > 1 || (flags & JSON_FMT_FRAGMENT) == 0;
        if (brackets) {
            int result = layout::close(out, f.container->type == JSON_OBJECT);
            if (result != 0) {
                fail_piece(encode_fault::sink_failed, false);
                return size == 1 ? result : -1;
            }
        }
        size--;
        return 0;
    }

    // Writes the children of the open containers until the top level closes.
    int run()
    {
        for (;;) {
            container_frame &f = frames[size - 1];
            const size_t level = base_depth + size;  // the children's
            const json_value *child = nullptr;
            bool descend = false;
            switch (f.kind) {
            case frame_kind::array: {
                // The loops keep their place in locals: every byte the
                // output stores could otherwise alias the frame.
                json_value *const *items = f.items;
                const size_t count = f.count;
                for (size_t i = f.next; i < count;) {
                    if (i != 0 && lay.between(out, level) != 0)
                        return fail_piece(encode_fault::sink_failed, false);
                    child = items[i++];
                    f.next = i;
                    // Each element is a block of its own: ask for the next
                    // one while this one is written.
                    if (i < count)
                        ask_ahead(items[i]);
                    if (child && is_container(child)) {
                        const int entered = enter(child);
                        if (entered > 0)
                            continue;
                        if (entered < 0)
                            return -1;
                        descend = true;
                        break;
                    }
                    if (write_leaf(child) != 0)
                        return -1;
                }
                break;
            }
            case frame_kind::members: {
                const hash_table *table = members_of(f.container);
                const list_link *e = f.entry;
                for (;;) {
                    const list_link *next = e ? hash_table_next(table, e) : hash_table_first(table);
                    if (!next)
                        break;
                    if (e && lay.between(out, level) != 0)
                        return fail_piece(encode_fault::sink_failed, false);
                    e = next;
                    f.entry = e;
                    f.next++;
                    // The value's record and the next member's entry are
                    // blocks of their own: both are on their way while the
                    // key is written.
                    child = hash_table_entry_value(e);
                    ask_ahead(child);
                    // An entry may straddle two lines: its link, and its
                    // value and key further on.
                    ask_ahead(e->next);
                    ask_ahead(hash_table_entry_key(e->next));
                    if (write_key(hash_table_entry_key(e), hash_table_entry_key_len(e)) != 0)
                        return -1;
                    if (child && is_container(child)) {
                        const int entered = enter(child);
                        if (entered > 0)
                            continue;
                        if (entered < 0)
                            return -1;
                        descend = true;
                        break;
                    }
                    if (write_leaf(child) != 0)
                        return -1;
                }
                break;
            }
            case frame_kind::sorted_members: {
                const key_ref *refs = f.refs;
                const size_t count = f.count;
                for (size_t i = f.next; i < count;) {
                    if (i != 0 && lay.between(out, level) != 0)
                        return fail_piece(encode_fault::sink_failed, false);
                    const key_ref &k = refs[i++];
                    f.next = i;
                    child = hash_table_entry_value(entry_of_key(k.key));
                    ask_ahead(child);
                    if (i < count)
                        ask_ahead(entry_of_key(refs[i].key));
                    if (write_key(k.key, k.length) != 0)
                        return -1;
                    if (child && is_container(child)) {
                        const int entered = enter(child);
                        if (entered > 0)
                            continue;
                        if (entered < 0)
                            return -1;
                        descend = true;
                        break;
                    }
                    if (write_leaf(child) != 0)
                        return -1;
                }
                break;
            }
            }
            if (descend)
                continue;  // the child's frame is on top
            int result = close();
            if (result != 0 || size == 0)
                return result;
        }
    }

    // The JSON Pointer of the value where the walk stopped: the current child
    // of every open container, the top one's only when the fault lies there.
    void write_path(char *path, size_t path_size) const
    {
        path_writer p = {path, path_size - 1, 0, 0, false};
        for (size_t i = 0; i < this->size && !p.cut; i++) {
            if (i + 1 == this->size && !fault_at_child)
                break;
            const container_frame &f = frames[i];
            p.piece("/", 1);
            switch (f.kind) {
            case frame_kind::array: {
                char digits[24];
                std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, f.next - 1);
                p.piece(digits, static_cast<size_t>(r.ptr - digits));
                break;
            }
            case frame_kind::members:
                p.key(hash_table_entry_key(f.entry), hash_table_entry_key_len(f.entry));
                break;
            case frame_kind::sorted_members:
                p.key(f.refs[f.next - 1].key, f.refs[f.next - 1].length);
                break;
            }
        }
        path[p.used] = '\0';
    }

    // The whole walk from the top-level value.
    int encode(const json_value *value)
    {
        if (!value)
            return fail(encode_fault::null_value, false);
        if (!is_container(value)) {
            int result = write_scalar(value, flags, out);
            if (result != 0)
                fail_piece(scalar_fault(value), false);
            return result;
        }
        if (open(value) != 0)
            return -1;
        return run();
    }
};

// status, when not null, receives the reason and place of a failure; it is
// left alone on success.
template <class Out>
int encode_value_to(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                    Out &out, json_encode_status *status = nullptr)
{
    tree_encoder<Out> w(out, visited, flags, depth, value);
    int result = w.encode(value);
    if (result != 0 && status) {
        // A sink may have refused a piece that the walk then failed on for
        // reasons of its own; the first refusal is what stopped it.
        set_encode_status(status, w.fault == encode_fault::none ? Out::failure : w.fault,
                          w.fault == encode_fault::sink_failed ? out.refused : 0);
        w.write_path(status->path, sizeof status->path);
    }
    return result;
}

// Visited keys are hashed with the seed of the moment: it must not change
// from 0 to its chosen value halfway through, when another thread creates
// its first object.
inline void choose_seed() { ensure_hash_seed(); }

template <class Out>
int encode_top(const json_value *value, uint32_t flags, Out &out, json_encode_status *status)
{
    if (!value) {
        set_encode_status(status, encode_fault::null_value, 0);
        return -1;
    }
    if ((flags & JSON_FMT_ANY) == 0 && !is_container(value)) {
        set_encode_status(status, encode_fault::not_a_container, 0);
        return -1;
    }
    choose_seed();
    hash_table visited;
    if (hash_table_init(&visited) != 0) {
        set_encode_status(status, encode_fault::no_memory, 0);
        return -1;
    }
    int result = encode_value_to(value, flags, 0, &visited, out, status);
    hash_table_close(&visited);
    if (result == 0)
        set_encode_status(status, encode_fault::none, 0);
    return result == 0 ? 0 : -1;
}

// json_encode_to_string's output: blocks of doubling size in place of a
// callback.  Each new block leaves room at its front for the text of the
// blocks before it, which is copied there once, at the end (join): a text
// moves once at most, instead of at every doubling.
struct string_output {
    // An earlier block and where its part of the text lies in it.
    struct earlier_block {
        char *block;
        size_t from;
        size_t length;
    };
    // Each block at least doubles the last: never more than this many.
    static constexpr size_t most_blocks = 8 * sizeof(size_t);

    char *start;  // the current block, or null when it could not be had
    char *pos;
    char *limit;  // one byte before its end: the NUL's place stays spare
    size_t from = 0;  // where the current block's own text begins
    size_t earlier_count = 0;
    int refused = 0;
    earlier_block earlier[most_blocks];
    static constexpr encode_fault failure = encode_fault::no_memory;

    explicit string_output(size_t capacity)
        : start(static_cast<char *>(json_mem_alloc(capacity))), pos(start),
          limit(start ? start + capacity - 1 : nullptr)
    {}
    string_output(const string_output &) = delete;
    string_output &operator=(const string_output &) = delete;

    // The blocks of a text that was not finished.
    void discard()
    {
        for (size_t i = 0; i < earlier_count; i++)
            json_mem_free(earlier[i].block);
        earlier_count = 0;
        json_mem_free(start);
        start = nullptr;
    }

    // The whole text in the current block, NUL-terminated.
    char *join()
    {
        size_t at = 0;
        for (size_t i = 0; i < earlier_count; i++) {
            memcpy(start + at, earlier[i].block + earlier[i].from, earlier[i].length);
            at += earlier[i].length;
            json_mem_free(earlier[i].block);
        }
        earlier_count = 0;
        *pos = '\0';
        return start;
    }

    int put(const char *text, size_t length)
    {
        if (length > static_cast<size_t>(limit - pos)) [[unlikely]] {
            if (grow(length) != 0)
                return refused = -1;
        }
        copy_piece(pos, text, length);
        pos += length;
        return 0;
    }

    [[gnu::noinline]] int grow(size_t length)
    {
        if (earlier_count == most_blocks)
            return -1;
        string_output_state state = {start, static_cast<size_t>(pos - start),
                                     static_cast<size_t>(limit - start) + 1};
        char *old = nullptr;
        if (string_output_grow(&state, length, &old) != 0)
            return -1;
        earlier[earlier_count++] = {old, from, static_cast<size_t>(pos - old) - from};
        from = state.used;
        start = state.data;
        pos = start + state.used;
        limit = start + state.capacity - 1;
        return 0;
    }

    // In-place room only where there is room already: a piece that needs
    // another block goes through put.
    char *room(size_t n) { return n <= static_cast<size_t>(limit - pos) ? pos : nullptr; }
    void wrote(size_t n) { pos += n; }
};

}  // namespace

namespace orderly::internal {

bool escape_detail::escape_scan_words_only = false;
bool encode_sink_unbuffered = false;

void set_encode_status(json_encode_status *status, encode_fault fault, int sink_result)
{
    if (!status)
        return;
    status->code = static_cast<json_encode_code>(fault);
    status->sink_result = sink_result;
    status->path[0] = '\0';
}

int encode_subtree(const json_value *value, uint32_t flags, size_t depth, hash_table *visited,
                   writer_output &out, encode_fault *fault)
{
    choose_seed();
    tree_encoder<writer_output> w(out, visited, flags, depth, value);
    if (w.encode(value) == 0)
        return 0;
    *fault = w.fault == encode_fault::none ? writer_output::failure : w.fault;
    return -1;
}

// The whole text in a new block from the hooks, NUL-terminated; the public
// string outputs in encode_outputs.cpp are thin over it.
char *encode_to_new_string(const json_value *value, uint32_t flags, json_encode_status *status)
{
    string_output out(256);
    if (!out.start) {
        set_encode_status(status, encode_fault::no_memory, 0);
        return nullptr;
    }
    if (encode_top(value, flags, out, status) != 0) {
        out.discard();
        return nullptr;
    }
    return out.join();
}

// The callback form of the layout's string writer.
int encode_string(const char *text, size_t length, encode_sink sink, void *data, uint32_t flags,
                  bool checked)
{
    callback_output out = {sink, data};
    return write_string(out, text, length, flags, checked);
}
}  // namespace orderly::internal

size_t json_encode_to_buffer(const json_value *value, char *buffer, size_t size, uint32_t flags)
{
    if (!buffer && size != 0)
        return 0;
    buffer_output out(buffer, size);
    return encode_top(value, flags, out, nullptr) == 0 ? out.used() : 0;
}

int json_encode_checked(const json_value *value, encode_sink sink, void *data, uint32_t flags,
                        json_encode_status *status)
{
    if (!sink) {
        set_encode_status(status, encode_fault::sink_failed, 0);
        return -1;
    }
    // The pieces gather in a buffer on the stack and reach the sink a
    // buffer's worth at a time, as the streaming writer hands them over.
    char buffer[sink_piece_size];
    writer_output out = {buffer, encode_sink_unbuffered ? buffer : buffer + sink_piece_size,
                         buffer, sink, data, 0};
    const int result = encode_top(value, flags, out, status);
    if (out.refused != 0)
        return -1;
    // The text up to a failure of the walk's own reaches the sink as it
    // would piece by piece; the failure's status stays.
    if (out.flush() != 0) {
        if (result == 0)
            set_encode_status(status, encode_fault::sink_failed, out.refused);
        return -1;
    }
    return result;
}

int json_encode(const json_value *value, encode_sink sink, void *data, uint32_t flags)
{
    return json_encode_checked(value, sink, data, flags, nullptr);
}
