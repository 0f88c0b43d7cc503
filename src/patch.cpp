// JSON Patch (RFC 6902), JSON Merge Patch (RFC 7396) and the diff that writes
// a patch.  Both patch forms change the document one primitive edit at a
// time, each logged with what undoing it needs, so that undoing never needs
// memory: a failure anywhere rolls the document back, in reverse order, to
// exactly what it was.  The log holds only what the edits touched.
#include <cstdio>
#include <cstring>

#include "grow.h"
#include "pointer.h"
#include "value.h"

using namespace orderly::internal;

namespace {

inline hash_table *table_of(json_value *object) { return &object_record(object)->table; }

inline bool is_container(const json_value *v)
{
    return v->type == JSON_OBJECT || v->type == JSON_ARRAY;
}

// ---- the edit log -------------------------------------------------------

enum class undo_kind : unsigned char {
    member_added,      // entry: the new member
    member_replaced,   // entry, value: the old value (held)
    member_removed,    // entry (detached, holding its value), prev: the link before it
    element_inserted,  // index
    element_replaced,  // index, value: the old element (held)
    element_removed,   // index, value: the element (held), kept: a block the array left
    root_replaced,     // value: the old root (held)
};

struct undo_record {
    undo_kind kind;
    json_value *container;
    json_value *value;
    list_link *entry;
    list_link *prev;
    size_t index;
    json_array_slot_block kept;
};

// The slot block an array left when a removal brought it back into its
// record, or nothing; the block may be a piece of a decoded tree's block.
inline void free_kept_slots(const json_array_slot_block &kept)
{
    if (kept.items)
        array_free_slots(kept.items, kept.capacity);
}

// Every edit reserves its record before it changes anything, so an edit
// either fails with nothing changed or is logged.
struct edit_log {
    json_value *root;
    undo_record *records = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    explicit edit_log(json_value *r) : root(r) {}
    ~edit_log() { json_mem_free(records); }

    bool reserve() { return grow_one(records, capacity, count, 16); }

    undo_record &add(undo_kind kind, json_value *container)
    {
        undo_record &r = records[count++];
        r = undo_record{kind, container, nullptr, nullptr, nullptr, 0, {nullptr, 0}};
        return r;
    }

    // Undoes every edit, last first: before each step the document is as it
    // was just after that edit, so each record's entry, index and block fit.
    void roll_back()
    {
        while (count) {
            undo_record &r = records[--count];
            switch (r.kind) {
            case undo_kind::member_added:
                hash_table_del(table_of(r.container), hash_table_entry_key(r.entry),
                               hash_table_entry_key_len(r.entry));
                break;
            case undo_kind::member_replaced: {
                hash_entry *e = hash_entry_of_handle(r.entry);
                json_value *current = e->value;
                e->value = r.value;
                json_release(current);
                break;
            }
            case undo_kind::member_removed:
                hash_table_reattach(table_of(r.container), r.entry, r.prev);
                break;
            case undo_kind::element_inserted: json_array_remove(r.container, r.index); break;
            case undo_kind::element_replaced:
                json_array_set_new(r.container, r.index, r.value);
                break;
            case undo_kind::element_removed:
                array_put_back(r.container, r.index, r.value, &r.kept);
                free_kept_slots(r.kept);
                break;
            case undo_kind::root_replaced:
                json_release(root);
                root = r.value;
                break;
            }
        }
    }

    // Gives up what the log held, first edit first: a container edited by a
    // record stays alive until then, held by the document or by a later
    // record that removed it (or an ancestor).
    void commit()
    {
        for (size_t i = 0; i < count; i++) {
            undo_record &r = records[i];
            switch (r.kind) {
            case undo_kind::member_removed: {
                json_value *value = hash_entry_of_handle(r.entry)->value;
                hash_table_free_detached(table_of(r.container), r.entry);
                json_release(value);
                break;
            }
            case undo_kind::element_removed:
                free_kept_slots(r.kept);
                json_release(r.value);
                break;
            case undo_kind::member_replaced:
            case undo_kind::element_replaced:
            case undo_kind::root_replaced: json_release(r.value); break;
            default: break;
            }
        }
        count = 0;
    }
};

// ---- primitive edits ------------------------------------------------------

enum class status {
    ok,
    bad_patch,
    bad_pointer,
    not_found,
    test_failed,
    bad_move,
    no_memory,
};

status from_pointer(pointer_result r)
{
    switch (r) {
    case pointer_result::ok: return status::ok;
    case pointer_result::bad_pointer: return status::bad_pointer;
    case pointer_result::not_found: return status::not_found;
    default: return status::no_memory;
    }
}

// Sets the member to value (a reference the edit takes over, also on failure).
status set_member(edit_log &log, json_value *object, const char *key, size_t key_len,
                  json_value *value)
{
    if (value == object) {
        json_release(value);
        return status::bad_move;
    }
    bool added;
    hash_entry *e =
        log.reserve() ? hash_table_slot(table_of(object), key, key_len, &added) : nullptr;
    if (!e) {
        json_release(value);
        return status::no_memory;
    }
    undo_record &r = log.add(added ? undo_kind::member_added : undo_kind::member_replaced, object);
    r.entry = &e->insertion_link;
    r.value = e->value;  // null for a new member
    e->value = value;
    return status::ok;
}

// Takes the member out; *removed (when not null) is its value, held by the log.
status remove_member(edit_log &log, json_value *object, const char *key, size_t key_len,
                     json_value **removed)
{
    if (!log.reserve())
        return status::no_memory;
    if (!hash_table_get(table_of(object), key, key_len))
        return status::not_found;
    bool added;  // the key is there: the slot is found, not made
    hash_entry *e = hash_table_slot(table_of(object), key, key_len, &added);
    undo_record &r = log.add(undo_kind::member_removed, object);
    r.entry = &e->insertion_link;
    r.prev = hash_table_detach(table_of(object), r.entry);
    if (removed)
        *removed = e->value;
    return status::ok;
}

// What an element edit checks before it changes anything: an array never
// goes into itself, and the edit's undo record is had first.  ok, or the
// failure with value (whose reference the edit took) released.
status admit_element(edit_log &log, const json_value *array, json_value *value)
{
    if (value == array) {
        json_release(value);
        return status::bad_move;
    }
    if (!log.reserve()) {
        json_release(value);
        return status::no_memory;
    }
    return status::ok;
}

status insert_element(edit_log &log, json_value *array, size_t index, json_value *value)
{
    if (const status s = admit_element(log, array, value); s != status::ok)
        return s;
    if (json_array_insert_new(array, index, value) != 0)
        return status::no_memory;
    log.add(undo_kind::element_inserted, array).index = index;
    return status::ok;
}

status replace_element(edit_log &log, json_value *array, size_t index, json_value *value)
{
    if (const status s = admit_element(log, array, value); s != status::ok)
        return s;
    undo_record &r = log.add(undo_kind::element_replaced, array);
    r.index = index;
    r.value = json_retain(json_array_at(array, index));
    json_array_set_new(array, index, value);
    return status::ok;
}

status remove_element(edit_log &log, json_value *array, size_t index, json_value **removed)
{
    if (!log.reserve())
        return status::no_memory;
    undo_record &r = log.add(undo_kind::element_removed, array);
    r.index = index;
    r.value = array_take(array, index, &r.kept);
    if (removed)
        *removed = r.value;
    return status::ok;
}

status replace_root(edit_log &log, json_value *value)
{
    if (!log.reserve()) {
        json_release(value);
        return status::no_memory;
    }
    log.add(undo_kind::root_replaced, nullptr).value = log.root;
    log.root = value;
    return status::ok;
}

// ---- pointer-level edits of RFC 6902 ------------------------------------

// An array token for add ("-" or an index up to the size) or for the other
// operations (an index below the size).
status array_index(const json_value *array, const char *token, size_t len, bool for_add,
                   size_t *index)
{
    const size_t size = json_array_size(array);
    if (for_add && len == 1 && token[0] == '-') {
        *index = size;
        return status::ok;
    }
    if (!pointer_index(token, len, index) || *index > size || (*index == size && !for_add))
        return status::not_found;
    return status::ok;
}

// add (replace_only false) or replace at path; value is taken over.
status put(edit_log &log, const char *path, size_t len, json_value *value, bool replace_only)
{
    if (len == 0)
        return replace_root(log, value);
    json_value *parent;
    const char *token;
    size_t token_len;
    status s = from_pointer(pointer_parent(log.root, path, len, &parent, &token, &token_len));
    if (s != status::ok) {
        json_release(value);
        return s;
    }
    if (parent->type == JSON_ARRAY) {
        size_t index;
        s = array_index(parent, token, token_len, !replace_only, &index);
        if (s != status::ok) {
            json_release(value);
            return s;
        }
        return replace_only ? replace_element(log, parent, index, value)
                            : insert_element(log, parent, index, value);
    }
    token_key key;
    if (token_key_make(&key, token, token_len) != pointer_result::ok) {
        json_release(value);
        return status::no_memory;
    }
    if (replace_only && !json_object_getn(parent, key.bytes, key.length)) {
        json_release(value);
        s = status::not_found;
    } else {
        s = set_member(log, parent, key.bytes, key.length, value);
    }
    token_key_free(&key);
    return s;
}

status take(edit_log &log, const char *path, size_t len, json_value **removed)
{
    if (len == 0)
        return status::bad_pointer;  // the root cannot be removed
    json_value *parent;
    const char *token;
    size_t token_len;
    status s = from_pointer(pointer_parent(log.root, path, len, &parent, &token, &token_len));
    if (s != status::ok)
        return s;
    if (parent->type == JSON_ARRAY) {
        size_t index;
        s = array_index(parent, token, token_len, false, &index);
        return s != status::ok ? s : remove_element(log, parent, index, removed);
    }
    token_key key;
    if (token_key_make(&key, token, token_len) != pointer_result::ok)
        return status::no_memory;
    s = remove_member(log, parent, key.bytes, key.length, removed);
    token_key_free(&key);
    return s;
}

// ---- "test": equality with numbers by value -----------------------------

// An integer and a real are equal when the real is exactly that integer.
bool integer_is_real(int64_t i, double d)
{
    // -2^63 <= d < 2^63, so the conversion is defined.
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
           static_cast<double>(static_cast<int64_t>(d)) == d && static_cast<int64_t>(d) == i;
}

bool scalars_match(const json_value *a, const json_value *b)
{
    if (a->type == JSON_INTEGER && b->type == JSON_REAL)
        return integer_is_real(json_integer_get(a), json_real_get(b));
    if (a->type == JSON_REAL && b->type == JSON_INTEGER)
        return integer_is_real(json_integer_get(b), json_real_get(a));
    if (a->type != b->type)
        return false;
    switch (a->type) {
    case JSON_STRING: {
        const size_t n = json_string_length(a);
        return n == json_string_length(b) &&
               memcmp(json_string_text(a), json_string_text(b), n) == 0;
    }
    case JSON_INTEGER: return json_integer_get(a) == json_integer_get(b);
    case JSON_REAL: return json_real_get(a) == json_real_get(b);
    case JSON_OBJECT: return json_object_size(a) == json_object_size(b);
    case JSON_ARRAY: return json_array_size(a) == json_array_size(b);
    case JSON_TRUE:
    case JSON_FALSE:
    case JSON_NULL: return true;
    default:
        // An exact number, like any kind without a case here, compares as
        // json_equal compares it: by value.
        return json_equal(a, b) == 1;
    }
}

struct match_frame {
    const json_value *a;  // the document's side
    const json_value *b;  // the patch's side, a tree (a copy)
    size_t index;
    list_link *entry;  // objects: b's next member
};

match_frame match_of(const json_value *a, const json_value *b)
{
    return {a, b, 0,
            b->type == JSON_OBJECT ? hash_table_first(table_of(const_cast<json_value *>(b)))
                                   : nullptr};
}

// A stack of frames from the hooks; the C stack stays flat whatever the depth.
template <typename frame>
using frame_stack = growable_stack<frame, 16>;

// ok when a matches the tree b, test_failed when not, no_memory.  The walk
// follows b, which has no loops, so it ends whatever a holds.
status values_match(const json_value *a, const json_value *b)
{
    if (!scalars_match(a, b))
        return status::test_failed;
    if (!is_container(b))
        return status::ok;
    frame_stack<match_frame> stack;
    if (!stack.push(match_of(a, b)))
        return status::no_memory;
    while (stack.depth) {
        match_frame &f = stack.top();
        const json_value *x, *y;
        if (f.b->type == JSON_ARRAY) {
            if (f.index == json_array_size(f.b)) {
                stack.depth--;
                continue;
            }
            x = json_array_at(f.a, f.index);
            y = json_array_at(f.b, f.index);
            f.index++;
        } else {
            list_link *link = f.entry;
            if (!link) {
                stack.depth--;
                continue;
            }
            f.entry = hash_table_next(table_of(const_cast<json_value *>(f.b)), link);
            y = hash_table_entry_value(link);
            x = json_object_getn(f.a, hash_table_entry_key(link), hash_table_entry_key_len(link));
            if (!x)
                return status::test_failed;
        }
        if (!scalars_match(x, y))
            return status::test_failed;
        if (is_container(y) && !stack.push(match_of(x, y)))
            return status::no_memory;
    }
    return status::ok;
}

// ---- one operation ------------------------------------------------------

struct operation {
    const char *name;
    size_t name_len;
    const char *path;
    size_t path_len;
    const char *reason;
};

enum class op_kind { add, remove, replace, move, copy, test, unknown };

// An operation as it was when the call began.  The patch may be part of the
// document, so every operation is read before the first is applied, and its
// value is copied: an edit may change the containers in it.  Its strings
// are only pointed at: no edit changes a string's bytes, and a string an
// edit replaces or removes is held by the edit log until the call ends (a
// rolled-back document holds them again).
struct prepared_op {
    operation o;
    op_kind kind;
    const char *from;
    size_t from_len;
    json_value *value;  // add, replace, test: a copy, owned until used
};

bool string_member(const json_value *op, const char *key, const char **text, size_t *len)
{
    const json_value *v = json_object_getn(op, key, strlen(key));
    if (!json_is_string(v))
        return false;
    *text = json_string_text(v);
    *len = json_string_length(v);
    return true;
}

bool same_bytes(const char *a, size_t an, const char *b, size_t bn)
{
    return an == bn && (an == 0 || memcmp(a, b, an) == 0);
}

// Reads one operation into p (which starts empty), checking what can be
// checked without the document.  On failure p.o.reason says why; what p
// holds is released with it either way.
status read_op(const json_value *op, prepared_op &p)
{
    operation &o = p.o;
    o.reason = "not an operation object";
    if (!json_is_object(op))
        return status::bad_patch;
    o.reason = "no \"op\" string";
    if (!string_member(op, "op", &o.name, &o.name_len))
        return status::bad_patch;
    o.reason = "no \"path\" string";
    if (!string_member(op, "path", &o.path, &o.path_len))
        return status::bad_patch;
    o.reason = "\"path\" is not a JSON Pointer";
    if (!pointer_syntax_ok(o.path, o.path_len))
        return status::bad_pointer;
    const json_value *value = json_object_getn(op, "value", 5);
    static const char *const names[] = {"add", "remove", "replace", "move", "copy", "test"};
    for (int i = 0; i < 6; i++)
        if (same_bytes(o.name, o.name_len, names[i], strlen(names[i])))
            p.kind = static_cast<op_kind>(i);
    o.reason = "unknown \"op\"";
    if (p.kind == op_kind::unknown)
        return status::bad_patch;
    const bool takes_value =
        p.kind == op_kind::add || p.kind == op_kind::replace || p.kind == op_kind::test;
    o.reason = "no \"value\"";
    if (takes_value && !value)
        return status::bad_patch;
    if (p.kind == op_kind::move || p.kind == op_kind::copy) {
        o.reason = "no \"from\" string";
        if (!string_member(op, "from", &p.from, &p.from_len))
            return status::bad_patch;
        o.reason = "\"from\" is not a JSON Pointer";
        if (!pointer_syntax_ok(p.from, p.from_len))
            return status::bad_pointer;
    }
    if (takes_value) {
        // The patch's value may be any tree a caller built, loops included:
        // the copy has none, so "test" may walk it.
        p.value = json_deep_copy(value);
        o.reason = "no memory for a copy of the value (or it holds itself)";
        if (!p.value)
            return status::no_memory;
    }
    o.reason = "";
    return status::ok;
}

void release_op(prepared_op &p) { json_release(p.value); }

status apply_one(edit_log &log, prepared_op &p)
{
    operation &o = p.o;
    status s;
    json_value *found = nullptr;
    switch (p.kind) {
    case op_kind::add:
    case op_kind::replace: {
        json_value *v = p.value;
        p.value = nullptr;  // put takes it over
        s = put(log, o.path, o.path_len, v, p.kind == op_kind::replace);
        break;
    }
    case op_kind::remove: s = take(log, o.path, o.path_len, nullptr); break;
    case op_kind::test:
        s = from_pointer(pointer_resolve(log.root, o.path, o.path_len, &found));
        if (s == status::ok)
            s = values_match(found, p.value);
        break;
    case op_kind::move:
    case op_kind::copy: {
        s = from_pointer(pointer_resolve(log.root, p.from, p.from_len, &found));
        if (s != status::ok) {
            o.reason = s == status::not_found ? "\"from\" names nothing" : "no memory";
            return s;
        }
        if (p.kind == op_kind::copy) {
            json_value *v = json_deep_copy(found);
            o.reason = "no memory for a copy of the value (or it holds itself)";
            if (!v)
                return status::no_memory;
            s = put(log, o.path, o.path_len, v, false);
            break;
        }
        if (same_bytes(p.from, p.from_len, o.path, o.path_len))
            return status::ok;
        o.reason = "\"from\" is a parent of \"path\"";
        if (p.from_len < o.path_len && memcmp(p.from, o.path, p.from_len) == 0 &&
            o.path[p.from_len] == '/')
            return status::bad_move;
        json_value *moved;
        s = take(log, p.from, p.from_len, &moved);
        if (s == status::ok)
            s = put(log, o.path, o.path_len, json_retain(moved), false);
        break;
    }
    default: s = status::bad_patch;
    }
    switch (s) {
    case status::ok: o.reason = ""; break;
    case status::bad_pointer: o.reason = "the root cannot be removed"; break;
    case status::not_found: o.reason = "the path names nothing"; break;
    case status::test_failed: o.reason = "test failed: the value differs"; break;
    case status::bad_move: o.reason = "a container cannot be put into itself"; break;
    case status::no_memory: o.reason = "no memory"; break;
    default: break;
    }
    return s;
}

json_patch_code code_of(status s)
{
    switch (s) {
    case status::ok: return JSON_PATCH_OK;
    case status::bad_patch: return JSON_PATCH_BAD_PATCH;
    case status::bad_pointer: return JSON_PATCH_BAD_POINTER;
    case status::not_found: return JSON_PATCH_NOT_FOUND;
    case status::test_failed: return JSON_PATCH_TEST_FAILED;
    case status::bad_move: return JSON_PATCH_BAD_MOVE;
    default: return JSON_PATCH_NO_MEMORY;
    }
}

// Appends at most `room` bytes of text, any control byte shown as '?' so
// that the message stays one line.
void append_plain(char *out, size_t *n, const char *text, size_t length, size_t room)
{
    for (size_t i = 0; i < length && i < room; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[(*n)++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
}

// "operation 3 (remove /a/b): the path names nothing", the name and path cut
// (the path ending in "...") so that the whole line fits.
void describe(json_patch_error *error, size_t index, const operation &o)
{
    char *out = error->message;
    const size_t last = sizeof error->message - 1;
    char head[32];
    const int head_len = std::snprintf(head, sizeof head, "operation %zu (", index);
    const size_t name_len = o.name ? (o.name_len < 12 ? o.name_len : 12) : 1;
    const size_t reason_len = strlen(o.reason);
    const size_t fixed = static_cast<size_t>(head_len) + name_len + 1 + 3 + reason_len;
    const size_t room = fixed < last ? last - fixed : 0;
    size_t n = 0;
    append_plain(out, &n, head, static_cast<size_t>(head_len), last);
    append_plain(out, &n, o.name ? o.name : "?", name_len, last - n);
    if (n < last)
        out[n++] = ' ';
    if (o.path && o.path_len > room) {
        append_plain(out, &n, o.path, room > 3 ? room - 3 : 0, last - n);
        append_plain(out, &n, "...", 3, last - n);
    } else if (o.path) {
        append_plain(out, &n, o.path, o.path_len, last - n);
    }
    append_plain(out, &n, "): ", 3, last - n);
    append_plain(out, &n, o.reason, reason_len, last - n);
    out[n] = '\0';
}

void fail_with(json_patch_error *error, json_patch_code code, size_t index, const char *message)
{
    if (!error)
        return;
    error->code = code;
    error->operation = index;
    std::snprintf(error->message, sizeof error->message, "%s", message);
}

}  // namespace

int json_patch(json_value **doc, const json_value *patch, json_patch_error *error)
{
    if (error)
        fail_with(error, JSON_PATCH_OK, 0, "");
    if (!doc || !*doc || !patch) {
        fail_with(error, JSON_PATCH_BAD_ARGUMENT, 0, "a null document or patch");
        return -1;
    }
    if (!json_is_array(patch)) {
        fail_with(error, JSON_PATCH_BAD_PATCH, 0, "the patch is not an array of operations");
        return -1;
    }
    const size_t n = json_array_size(patch);
    prepared_op *ops = n && n <= SIZE_MAX / sizeof(prepared_op)
                           ? static_cast<prepared_op *>(json_mem_alloc(n * sizeof(prepared_op)))
                           : nullptr;
    if (n && !ops) {
        fail_with(error, JSON_PATCH_NO_MEMORY, 0, "no memory");
        return -1;
    }
    // Every operation is read first; the first that cannot be read ends the
    // reading, and is reported if those before it apply.
    size_t ready = 0;
    status unread = status::ok;
    while (ready < n) {
        prepared_op &p = ops[ready];
        p = prepared_op{{nullptr, 0, nullptr, 0, ""}, op_kind::unknown, nullptr, 0, nullptr};
        unread = read_op(json_array_at(patch, ready), p);
        if (unread != status::ok)
            break;
        ready++;
    }
    const size_t read = unread == status::ok ? ready : ready + 1;
    edit_log log(*doc);
    status s = status::ok;
    size_t failed = ready;
    for (size_t i = 0; i < ready && s == status::ok; i++) {
        s = apply_one(log, ops[i]);
        failed = i;
    }
    if (s == status::ok) {
        s = unread;
        failed = ready;
    }
    if (s == status::ok) {
        *doc = log.root;
        log.commit();
    } else {
        log.roll_back();
        if (error) {
            error->code = code_of(s);
            error->operation = failed;
            describe(error, failed, ops[failed].o);
        }
    }
    for (size_t k = 0; k < read; k++)
        release_op(ops[k]);
    json_mem_free(ops);
    return s == status::ok ? 0 : -1;
}

// ---- merge patch --------------------------------------------------------

namespace {

struct merge_frame {
    json_value *target;       // an object of the document
    const json_value *patch;  // the patch object merged into it
    list_link *next;          // the patch's next member
};

status merge(edit_log &log, const json_value *patch)
{
    if (!json_is_object(patch))
        return replace_root(log, json_retain(const_cast<json_value *>(patch)));
    if (!json_is_object(log.root)) {
        json_value *fresh = json_object_create();
        if (!fresh || replace_root(log, fresh) != status::ok)
            return status::no_memory;
    }
    frame_stack<merge_frame> stack;
    if (!stack.push({log.root, patch, hash_table_first(table_of(const_cast<json_value *>(patch)))}))
        return status::no_memory;
    while (stack.depth) {
        merge_frame &f = stack.top();
        list_link *link = f.next;
        if (!link) {
            stack.depth--;
            continue;
        }
        json_value *target = f.target;
        f.next = hash_table_next(table_of(const_cast<json_value *>(f.patch)), link);
        const char *key = hash_table_entry_key(link);
        const size_t key_len = hash_table_entry_key_len(link);
        const json_value *v = hash_table_entry_value(link);
        status s = status::ok;
        if (json_is_null(v)) {
            if (json_object_getn(target, key, key_len))
                s = remove_member(log, target, key, key_len, nullptr);
        } else if (json_is_object(v)) {
            json_value *into = json_object_getn(target, key, key_len);
            if (!json_is_object(into)) {
                into = json_object_create();
                s = into ? set_member(log, target, key, key_len, into) : status::no_memory;
            }
            if (s == status::ok && stack.depth >= JSON_MAX_DEPTH)
                s = status::bad_patch;
            if (s == status::ok &&
                !stack.push({into, v, hash_table_first(table_of(const_cast<json_value *>(v)))}))
                s = status::no_memory;
        } else {
            // The patch is json_merge_patch's own copy, so its values are
            // the target's to take.
            s = set_member(log, target, key, key_len, json_retain(const_cast<json_value *>(v)));
        }
        if (s != status::ok)
            return s;
    }
    return status::ok;
}

}  // namespace

int json_merge_patch(json_value **target, const json_value *patch)
{
    if (!target || !*target || !patch)
        return -1;
    // The patch may be part of the target, and the merge edits the objects
    // it walks: it walks a copy, taken before the first edit, whose values
    // then go into the target as they are.
    json_value *copy = json_deep_copy(patch);
    if (!copy)
        return -1;
    edit_log log(*target);
    const status s = merge(log, copy);
    if (s == status::ok) {
        *target = log.root;
        log.commit();
    } else {
        log.roll_back();
    }
    json_release(copy);
    return s == status::ok ? 0 : -1;
}

// ---- diff ---------------------------------------------------------------

namespace {

// The JSON Pointer being built, one escaped token per level.
struct path_buffer {
    char *bytes = nullptr;
    size_t length = 0;
    size_t size = 0;
    ~path_buffer() { json_mem_free(bytes); }

    bool append(const char *s, size_t n)
    {
        if (n > SIZE_MAX - length)
            return false;
        if (length + n > size) {
            size_t grown_size = size ? size : 64;
            while (grown_size < length + n)
                grown_size = grown_size > SIZE_MAX / 2 ? length + n : grown_size * 2;
            char *grown = static_cast<char *>(json_mem_alloc(grown_size));
            if (!grown)
                return false;
            if (length)
                memcpy(grown, bytes, length);
            json_mem_free(bytes);
            bytes = grown;
            size = grown_size;
        }
        if (n)
            memcpy(bytes + length, s, n);
        length += n;
        return true;
    }

    bool push_key(const char *key, size_t n)
    {
        if (!append("/", 1))
            return false;
        for (size_t i = 0; i < n; i++) {
            const char *piece = key[i] == '~' ? "~0" : key[i] == '/' ? "~1" : nullptr;
            if (!(piece ? append(piece, 2) : append(key + i, 1)))
                return false;
        }
        return true;
    }

    bool push_index(size_t index)
    {
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "/%zu", index);
        return n > 0 && append(digits, static_cast<size_t>(n));
    }
};

// Appends {"op": op, "path": path, "value": a copy of value} to patch.
bool emit(json_value *patch, const char *op, const path_buffer &path, const json_value *value)
{
    json_value *o = json_object_create();
    if (!o || json_array_append_new(patch, o) != 0)
        return false;
    if (json_object_setn_new_nocheck(o, "op", 2, json_string_create(op)) != 0 ||
        json_object_setn_new_nocheck(
            o, "path", 4, json_stringn_create(path.length ? path.bytes : "", path.length)) != 0)
        return false;
    return !value || json_object_setn_new_nocheck(o, "value", 5, json_deep_copy(value)) == 0;
}

struct diff_frame {
    const json_value *a;
    const json_value *b;
    size_t path_length;  // of this container's own pointer
    size_t index;        // arrays: the next middle element; objects: members done
    size_t end;          // arrays: the end of the pair-wise middle
    size_t a_mid;        // arrays: where each side's middle ends
    size_t b_mid;
    list_link *entry;  // objects: the next member of the side being walked
    bool second_pass;  // objects: walking b's members for additions
};

bool same_container_kind(const json_value *a, const json_value *b)
{
    return a->type == b->type && is_container(a);
}

diff_frame frame_for(const json_value *a, const json_value *b, size_t path_length)
{
    diff_frame f{a, b, path_length, 0, 0, 0, 0, nullptr, false};
    if (a->type == JSON_OBJECT)
        f.entry = hash_table_first(table_of(const_cast<json_value *>(a)));
    if (a->type == JSON_ARRAY) {
        const size_t m = json_array_size(a), n = json_array_size(b);
        const size_t shorter = m < n ? m : n;
        size_t prefix = 0, suffix = 0;
        while (prefix < shorter && json_equal(json_array_at(a, prefix), json_array_at(b, prefix)))
            prefix++;
        while (suffix < shorter - prefix &&
               json_equal(json_array_at(a, m - 1 - suffix), json_array_at(b, n - 1 - suffix)))
            suffix++;
        f.index = prefix;
        f.a_mid = m - suffix;
        f.b_mid = n - suffix;
        f.end =
            prefix + (f.a_mid - prefix < f.b_mid - prefix ? f.a_mid - prefix : f.b_mid - prefix);
    }
    return f;
}

// The patch for one pair of differing values below a container: a frame to
// walk when both are containers of one kind, else a replacement.
bool step_into(frame_stack<diff_frame> &stack, json_value *patch, path_buffer &path,
               const json_value *x, const json_value *y)
{
    if (json_equal(x, y))
        return true;
    if (!same_container_kind(x, y))
        return emit(patch, "replace", path, y);
    return stack.depth < JSON_MAX_DEPTH && stack.push(frame_for(x, y, path.length));
}

}  // namespace

json_value *json_diff(const json_value *from, const json_value *to)
{
    if (!from || !to)
        return nullptr;
    json_value *patch = json_array_create();
    if (!patch || json_equal(from, to))
        return patch;
    path_buffer path;
    frame_stack<diff_frame> stack;
    bool ok = same_container_kind(from, to) ? stack.push(frame_for(from, to, 0))
                                            : emit(patch, "replace", path, to);
    while (ok && stack.depth) {
        diff_frame &f = stack.top();
        path.length = f.path_length;
        const json_value *a = f.a, *b = f.b;
        if (a->type == JSON_ARRAY) {
            if (f.index < f.end) {
                const size_t i = f.index++;
                ok = path.push_index(i) &&
                     step_into(stack, patch, path, json_array_at(a, i), json_array_at(b, i));
                continue;
            }
            // The rest of the longer middle: removed from the last down, or
            // added in order before the common suffix.
            const size_t removed_from = f.end, a_mid = f.a_mid, b_mid = f.b_mid,
                         base = f.path_length;
            stack.depth--;
            for (size_t i = a_mid; ok && i > removed_from; i--) {
                path.length = base;
                ok = path.push_index(i - 1) && emit(patch, "remove", path, nullptr);
            }
            for (size_t i = removed_from; ok && i < b_mid; i++) {
                path.length = base;
                ok = path.push_index(i) && emit(patch, "add", path, json_array_at(b, i));
            }
            continue;
        }
        list_link *link = f.entry;
        if (!link) {
            if (f.second_pass) {
                stack.depth--;
            } else {
                f.second_pass = true;
                f.entry = hash_table_first(table_of(const_cast<json_value *>(b)));
            }
            continue;
        }
        f.entry = hash_table_next(table_of(const_cast<json_value *>(f.second_pass ? b : a)), link);
        const char *key = hash_table_entry_key(link);
        const size_t key_len = hash_table_entry_key_len(link);
        const json_value *value = hash_table_entry_value(link);
        const json_value *other = json_object_getn(f.second_pass ? a : b, key, key_len);
        if (f.second_pass && other)
            continue;
        if (!path.push_key(key, key_len)) {
            ok = false;
        } else if (f.second_pass) {
            ok = emit(patch, "add", path, value);
        } else if (!other) {
            ok = emit(patch, "remove", path, nullptr);
        } else {
            ok = step_into(stack, patch, path, value, other);
        }
    }
    if (!ok) {
        json_release(patch);
        return nullptr;
    }
    return patch;
}
