// The decoder's tree builder: the consumer of the grammar (grammar.h)
// that makes values, and json_parse.  Invariant: every value made so far is
// reachable from the root or the value stack, so a failure releases exactly
// those.
#include <cstddef>
#include <cstring>

#include "exact_number.h"
#include "parse/grammar.h"
#include "value.h"

using namespace orderly::internal;

namespace orderly::internal {

namespace {

// Keeps a member's key until its object closes: where the text has it, when
// that is text in memory (whose bytes stay put for the whole parse), else a
// copy.  False when memory runs out, or for a key of 4 GiB or more, which no
// entry can hold.  Inlined into each instance of the grammar's loop, as it
// was when there was one.
[[gnu::always_inline]] inline bool push_key(parser &ps, const char *bytes, size_t length)
{
    if (length > UINT32_MAX)
        return false;
    if (ps.nkeys == ps.keys_size) {
        void *block = ps.keys;
        if (!reserve(&block, &ps.keys_size, ps.nkeys, ps.nkeys + 1, sizeof(pending_key),
                     ps.keys_inline))
            return false;
        ps.keys = static_cast<pending_key *>(block);
    }
    // A key with escapes is in scratch, outside the window, and the next
    // string reuses scratch.
    if (ps.text_stays && span(ps.base, bytes) < span(ps.base, ps.end)) {
        ps.keys[ps.nkeys++] =
            pending_key{reinterpret_cast<uintptr_t>(bytes), static_cast<uint32_t>(length), false};
        return true;
    }
    if (length > ps.key_bytes_size - ps.key_bytes_used) {
        if (ps.key_bytes_used > SIZE_MAX - length)
            return false;
        void *block = ps.key_bytes;
        if (!reserve(&block, &ps.key_bytes_size, ps.key_bytes_used, ps.key_bytes_used + length, 1,
                     ps.key_bytes_inline))
            return false;
        ps.key_bytes = static_cast<char *>(block);
    }
    if (length)
        memcpy(ps.key_bytes + ps.key_bytes_used, bytes, length);
    ps.keys[ps.nkeys++] = pending_key{ps.key_bytes_used, static_cast<uint32_t>(length), true};
    ps.key_bytes_used += length;
    return true;
}

// ---- the tree builder ------------------------------------------------------------

// The consumer of the grammar that makes a tree.  Each kind of value is made
// by one small function here, and handed to its container by attach.  Every
// value made so far is reachable from root or from the value stack.
struct tree_builder {
    json_value *root = nullptr;
    size_t nvalues = 0;  // entries of ps.values in use

    // The records are carved from the parser's shared blocks (tree_block.h).
    // The scanner has checked every string's bytes as UTF-8.
    static json_value *make_string(parser &ps, const char *bytes, size_t length)
    {
        return string_new(bytes, length, &ps.blocks, utf8_bytes::checked);
    }
    static json_value *make_integer(parser &ps, int64_t value)
    {
        return integer_new(value, &ps.blocks);
    }
    static json_value *make_real(parser &ps, double value) { return real_new(value, &ps.blocks); }
    static json_value *make_container(parser &ps, bool is_object)
    {
        return is_object ? object_new(&ps.blocks) : array_new(&ps.blocks);
    }
    static json_value *make_literal(unsigned char c)
    {
        return c == 't' ? json_true_value() : c == 'f' ? json_false_value() : json_null_value();
    }

    // Hands v to the container being filled (top), or makes it the root.
    // False, with v released, when memory runs out.
    [[gnu::always_inline]] bool attach(parser &ps, parse_frame *top, json_value *v)
    {
        if (!top) {
            root = v;
            return true;
        }
        if (top->slot) {
            // The member's entry is new (a repeat has failed the parse), so
            // there is no earlier value to release.
            top->slot->value = v;
            return true;
        }
        if (nvalues == ps.values_size) {
            void *block = ps.values;
            if (!reserve(&block, &ps.values_size, nvalues, nvalues + 1, sizeof(json_value *),
                         ps.values_inline)) {
                json_release(v);
                return false;
            }
            ps.values = static_cast<json_value **>(block);
        }
        ps.values[nvalues++] = v;
        return true;
    }

    // Gives the open array its elements from the value stack, fitted
    // exactly: in the record for up to two, else in a block of their count.
    bool close_array(parse_frame &f, parser &ps)
    {
        const size_t n = nvalues - f.first;
        if (n) {
            if (array_adopt_items(f.container, ps.values + f.first, n, &ps.blocks) != 0)
                return false;
            nvalues = f.first;
        }
        return true;
    }

    // Gives the open object its members from the key and value stacks, every
    // entry in one block, then settles repeated keys; its index waits for its
    // first keyed lookup.  An object that refuses repeats has its entries
    // already.
    bool close_object(parse_frame &f, parser &ps)
    {
        json_object_record *object = reinterpret_cast<json_object_record *>(f.container);
        const size_t n = nvalues - f.first;
        if (n && !(ps.flags & JSON_PARSE_REJECT_DUPLICATES)) {
            if (hash_table_append_all(&object->table, ps.key_bytes, ps.keys + f.first_key,
                                      ps.values + f.first, n, &ps.blocks) != 0)
                return false;
            nvalues = f.first;
            ps.nkeys = f.first_key;
            ps.key_bytes_used = f.key_bytes;
        }
        return true;
    }

    // ---- what the grammar hands over; false with the failure recorded.

    [[gnu::always_inline]] bool open(parser &ps, parse_frame *top, parse_frame &f, bool is_object,
                                     const char *at)
    {
        json_value *v = make_container(ps, is_object);
        if (!v || !attach(ps, top, v))
            return fail_memory(ps, at);
        f = parse_frame{v, nullptr, nvalues, ps.nkeys, ps.key_bytes_used, is_object};
        return true;
    }

    [[gnu::always_inline]] bool close(parser &ps, parse_frame &f, const char *at)
    {
        if (!(f.is_object ? close_object(f, ps) : close_array(f, ps)))
            return fail_memory(ps, at);
        return true;
    }

    // An empty container is whole as it was made; an empty array, the last
    // record carved, gives back the room of its slots.
    [[gnu::always_inline]] bool close_empty(parser &ps, parse_frame &f, const char *)
    {
        if (!f.is_object)
            array_compact_empty(f.container, &ps.blocks);
        return true;
    }

    [[gnu::always_inline]] bool key(parser &ps, parse_frame &f, const char *q,
                                    const string_span &key)
    {
        json_object_record *object = reinterpret_cast<json_object_record *>(f.container);
        if (ps.flags & JSON_PARSE_REJECT_DUPLICATES) {
            // A repeat must be caught at its own quote, so this table is
            // looked up as it grows.
            bool added;
            f.slot = hash_table_slot(&object->table, key.bytes, key.length, &added);
            if (f.slot && !added)
                return fail(ps, q, JSON_PARSE_DUPLICATE_KEY, "duplicate key in an object");
            if (!f.slot)
                return fail_memory(ps, q);
            return true;
        }
        // Members pile up unchecked; '}' makes their entries and settles
        // repeated keys.
        if (!push_key(ps, key.bytes, key.length))
            return fail_memory(ps, q);
        return true;
    }

    [[gnu::always_inline]] bool string(parser &ps, parse_frame *top, const char *q,
                                       const char *after, const string_span &text)
    {
        json_value *v = make_string(ps, text.bytes, text.length);
        if (!v)
            return fail_memory(ps, q);
        if (!attach(ps, top, v))
            return fail_memory(ps, after);
        return true;
    }

    [[gnu::always_inline]] bool number(parser &ps, parse_frame *top, const number_token &t)
    {
        int64_t integer;
        double real;
        const number_kind kind = number_value(ps, t, integer, real);
        if (kind == number_kind::none)
            return false;
        json_value *v = kind == number_kind::integer ? make_integer(ps, integer)
                        : kind == number_kind::real  ? make_real(ps, real)
                                                    : exact_number_new(t.text, span(t.text, t.end));
        if (!v)
            return fail_memory(ps, t.text);
        if (!attach(ps, top, v))
            return fail_memory(ps, t.end);
        return true;
    }

    [[gnu::always_inline]] bool literal(parser &ps, parse_frame *top, unsigned char c, const char *,
                                        const char *after)
    {
        if (!attach(ps, top, make_literal(c)))
            return fail_memory(ps, after);
        return true;
    }

    // After a failure: releases everything made (the open containers hang
    // from the root).
    void unwind(parser &ps, size_t)
    {
        for (size_t i = 0; i < nvalues; i++)
            json_release(ps.values[i]);
        json_release(root);
        root = nullptr;
    }
};
static_assert(parse_consumer<tree_builder>, "the tree builder is what parse_core consumes");

}  // namespace

int parse_run(parser &ps, parse_end mode, json_value **value, json_parse_error *error,
              bool success_position)
{
    tree_builder tree;
    // One instance of the loop, counting positions always: with a second one
    // for parses without an error record the loop's code came out worse in
    // both (about 1.5% more instructions), far more than the line feeds cost.
    const int result = parse_core<true>(ps, mode, tree, error, success_position);
    *value = result == 1 ? tree.root : nullptr;
    return result;
}

}  // namespace orderly::internal

json_value *json_parse(const char *text, size_t length, uint32_t flags, json_parse_error *error)
{
    parser ps;
    json_value *value = nullptr;
    if (parser_start(ps, {text, length, nullptr, nullptr}, flags, parse_flags_all, error))
        parse_run(ps,
                  (flags & JSON_PARSE_STOP_AFTER_VALUE) ? parse_end::stop_after_value
                                                        : parse_end::whole_input,
                  &value, error);
    parser_free(ps);
    return value;
}
