// Fuzzes the streaming writer with random call sequences.  The input is read
// as flags and a list of calls (containers, keys and strings of any bytes,
// integers, reals of any bits, whole trees, loops (one held only by
// itself, so that the writer borrows its top), a null tree, finishing
// midway, now and then a run of containers up to the depth limit).  A model
// of the call rules, written here, predicts each call's result and the
// reason of the first failure; and it builds the tree the calls describe.
//  - Every call gives the model's result; after the first failure every call
//    fails and json_writer_finish reports the model's reason.
//  - A finished text is exactly json_encode's text for the model's trees,
//    and json_parse (a json_reader for a sequence) reads it back as them.
//  - Run again with a sink that refuses one of its calls, the calls give the
//    same results until one fails with JSON_ENCODE_SINK_FAILED and the
//    sink's own result, and the sink saw a prefix of the text.
//  - Run again with one allocation failing, the same with
//    JSON_ENCODE_NO_MEMORY (or no writer at all), and nothing leaks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "../test/support/oracles.h"
#include "orderly.h"

namespace {

[[noreturn]] void fail_check(const char *what, long got, long want)
{
    std::fprintf(stderr, "fuzz_writer: %s\n  got:  %ld\n  want: %ld\n", what, got, want);
    std::abort();
}

[[noreturn]] void fail_text(const char *what, const std::string &got, const std::string &want)
{
    std::fprintf(stderr, "fuzz_writer: %s\n  got:  %.600s\n  want: %.600s\n", what, got.c_str(),
                 want.c_str());
    std::abort();
}

enum class op_kind {
    start_object,
    end_object,
    start_array,
    end_array,
    key,
    string,
    integer,
    real,
    boolean,
    null,
    tree,
    finish,
    loop,
    own_loop,
    null_tree,
};

struct op {
    explicit op(op_kind k) : kind(k) {}
    op_kind kind;
    std::string bytes;  // key, string
    int64_t integer = 0;
    double real = 0;
    json_value *tree = nullptr;  // borrowed from the input's list
};

// The pieces the sink takes, and the call it refuses (1-based; 0: none).
struct sink_state {
    std::string text;
    size_t calls = 0;
    size_t refuse_at = 0;
    int refusal = 0;
};

int sink(const char *text, size_t length, void *data)
{
    sink_state *s = static_cast<sink_state *>(data);
    if (length == 0)
        fail_check("an empty piece", 0, 1);
    if (++s->calls == s->refuse_at)
        return s->refusal;
    s->text.append(text, length);
    return 0;
}

// ---- the input ---------------------------------------------------------------

struct input {
    uint32_t flags = 0;
    uint8_t refuse = 0;  // the sink call to refuse in the second run
    uint8_t starve = 0;  // the allocation to fail in the third run
    std::vector<op> ops;
    std::vector<json_value *> trees;  // owned
    json_value *loop = nullptr;       // a = [b], b = {"a": a}; one reference ours
    json_value *own_loop = nullptr;   // the same, held only by itself: a borrowed top
    json_value *own_loop_inner = nullptr;
    size_t tree_depth(const json_value *v) const;
};

size_t input::tree_depth(const json_value *v) const
{
    if (json_is_array(v)) {
        size_t d = 0;
        for (size_t i = 0; i < json_array_size(v); i++) {
            size_t c = tree_depth(json_array_at(v, i));
            d = c > d ? c : d;
        }
        return d + 1;
    }
    if (json_is_object(v)) {
        size_t d = 0;
        for (json_object_entry *e = json_object_first_entry(v); e;
             e = json_object_next_entry(v, e)) {
            size_t c = tree_depth(json_object_entry_value(e));
            d = c > d ? c : d;
        }
        return d + 1;
    }
    return 0;
}

// A small valid tree from the input: no loops, UTF-8 keys and strings.
json_value *small_tree(reader &in, int depth)
{
    const uint8_t b = in.byte();
    switch (depth > 3 ? b % 5 : b % 7) {
    case 0: return json_integer_create(static_cast<int8_t>(in.byte()));
    case 1: return json_stringn_create("s\xC3\xA9/\"", 6);
    case 2: return json_real_create(static_cast<double>(static_cast<int8_t>(in.byte())) / 8);
    case 3: return json_true_value();
    case 4: return json_null_value();
    case 5: {
        json_value *a = json_array_create();
        for (int n = in.byte() % 4; n > 0; n--)
            json_array_append_new(a, small_tree(in, depth + 1));
        return a;
    }
    default: {
        json_value *o = json_object_create();
        for (int n = in.byte() % 4; n > 0; n--) {
            const char key[2] = {static_cast<char>('a' + in.byte() % 4), 0};
            json_object_setn_new(o, key, 1, small_tree(in, depth + 1));
        }
        return o;
    }
    }
}

void read_input(reader &in, input &x)
{
    x.flags = in.byte();
    x.flags |= static_cast<uint32_t>(in.byte()) << 8;
    x.flags |= static_cast<uint32_t>(in.byte()) << 16;
    x.refuse = in.byte();
    x.starve = in.byte();
    json_value *a = json_array_create();
    json_value *b = json_object_create();
    json_array_append_new(a, b);
    json_object_set_new(b, "a", json_retain(a));
    x.loop = a;
    a = json_array_create();
    b = json_object_create();
    json_array_append_new(a, b);
    json_object_set_new(b, "a", a);  // our reference goes into the loop
    x.own_loop = a;
    x.own_loop_inner = b;
    while (!in.empty() && x.ops.size() < 4096) {
        const uint8_t b0 = in.byte();
        op o(op_kind::null);
        switch (b0 % 18) {
        case 0: o.kind = op_kind::start_object; break;
        case 1: o.kind = op_kind::end_object; break;
        case 2: o.kind = op_kind::start_array; break;
        case 3: o.kind = op_kind::end_array; break;
        case 4:
        case 5:
            o.kind = b0 % 18 == 4 ? op_kind::key : op_kind::string;
            o.bytes = in.bytes(in.byte() % 12);
            break;
        case 6: {
            // A key of one letter: structure comes quickly.
            o.kind = op_kind::key;
            o.bytes = std::string(1, static_cast<char>('a' + in.byte() % 8));
            break;
        }
        case 7:
            o.kind = op_kind::integer;
            o.integer = static_cast<int64_t>(in.u64());
            break;
        case 8: {
            o.kind = op_kind::real;
            uint64_t bits = in.u64();
            std::memcpy(&o.real, &bits, sizeof o.real);
            break;
        }
        case 9:
            o.kind = op_kind::boolean;
            o.integer = in.byte();
            break;
        case 10: o.kind = op_kind::null; break;
        case 11:
        case 12: {
            o.kind = op_kind::tree;
            o.tree = small_tree(in, 0);
            x.trees.push_back(o.tree);
            break;
        }
        case 13: o.kind = op_kind::finish; break;
        case 14: {
            const uint8_t which = in.byte() % 3;
            o.kind = which == 0   ? op_kind::null_tree
                     : which == 1 ? op_kind::loop
                                  : op_kind::own_loop;
            break;
        }
        case 15: {
            // A run of arrays that ends near the depth bound, only behind two
            // chosen bytes (deep runs are slow).
            if (in.byte() == 0xD7 && in.byte() == 0x5A) {
                const size_t n = JSON_MAX_DEPTH - 4 + in.byte() % 8;
                for (size_t i = 0; i < n; i++)
                    x.ops.push_back(op(op_kind::start_array));
            }
            continue;
        }
        default: o.kind = b0 % 2 ? op_kind::end_array : op_kind::end_object; break;
        }
        x.ops.push_back(o);
    }
}

// ---- the model -----------------------------------------------------------------

// The call rules restated, with the tree the calls describe.
struct model {
    uint32_t flags;
    struct frame {
        json_value *container;  // borrowed: its parent or tops holds it
        bool object;
        bool key_pending;
        std::string key;
    };
    std::vector<frame> stack;
    std::vector<json_value *> tops;  // owned
    bool finished = false;
    bool duplicate = false;  // a key written twice in one object: no tree for the text

    explicit model(uint32_t f) : flags(f) {}
    ~model()
    {
        for (json_value *t : tops)
            json_release(t);
    }

    // JSON_ENCODE_OK when a value may come here.
    json_encode_code position(bool container) const
    {
        if (finished)
            return JSON_ENCODE_BAD_CALL;
        if (stack.empty()) {
            if (!tops.empty() && !(flags & JSON_WRITE_SEQUENCE))
                return JSON_ENCODE_BAD_CALL;
            if (!container && !(flags & JSON_FMT_ANY))
                return JSON_ENCODE_NOT_A_CONTAINER;
            return JSON_ENCODE_OK;
        }
        const frame &f = stack.back();
        if (f.object && !f.key_pending)
            return JSON_ENCODE_BAD_CALL;
        return JSON_ENCODE_OK;
    }

    // Takes over v's reference.
    void attach(json_value *v)
    {
        if (stack.empty()) {
            tops.push_back(v);
            return;
        }
        frame &f = stack.back();
        if (f.object) {
            if (json_object_getn(f.container, f.key.data(), f.key.size()))
                duplicate = true;
            json_object_setn_new_nocheck(f.container, f.key.data(), f.key.size(), v);
            f.key_pending = false;
        } else {
            json_array_append_new(f.container, v);
        }
    }

    // The predicted result of o; applies it when it succeeds.
    json_encode_code apply(const op &o, const input &x)
    {
        switch (o.kind) {
        case op_kind::start_object:
        case op_kind::start_array: {
            json_encode_code c = position(true);
            if (c != JSON_ENCODE_OK)
                return c;
            if (stack.size() >= JSON_MAX_DEPTH)
                return JSON_ENCODE_DEPTH;
            const bool object = o.kind == op_kind::start_object;
            json_value *v = object ? json_object_create() : json_array_create();
            attach(v);
            stack.push_back(frame{v, object, false, std::string()});
            return JSON_ENCODE_OK;
        }
        case op_kind::end_object:
        case op_kind::end_array: {
            if (finished || stack.empty())
                return JSON_ENCODE_BAD_CALL;
            const frame &f = stack.back();
            if (f.object != (o.kind == op_kind::end_object) || f.key_pending)
                return JSON_ENCODE_BAD_CALL;
            stack.pop_back();
            return JSON_ENCODE_OK;
        }
        case op_kind::key: {
            if (finished || stack.empty() || !stack.back().object || stack.back().key_pending)
                return JSON_ENCODE_BAD_CALL;
            if (!oracle::utf8_valid(o.bytes))
                return JSON_ENCODE_BAD_UTF8;
            stack.back().key_pending = true;
            stack.back().key = o.bytes;
            return JSON_ENCODE_OK;
        }
        case op_kind::finish:
            if (finished || !stack.empty() || tops.empty())
                return JSON_ENCODE_BAD_CALL;
            finished = true;
            return JSON_ENCODE_OK;
        default: break;
        }
        // Values.
        const bool container = o.kind == op_kind::tree
                                   ? json_is_object(o.tree) || json_is_array(o.tree)
                                   : o.kind == op_kind::loop || o.kind == op_kind::own_loop;
        if (o.kind == op_kind::null_tree)
            return finished ? JSON_ENCODE_BAD_CALL : JSON_ENCODE_NULL_VALUE;
        json_encode_code c = position(container);
        if (c != JSON_ENCODE_OK)
            return c;
        json_value *v = nullptr;
        switch (o.kind) {
        case op_kind::string:
            if (!oracle::utf8_valid(o.bytes))
                return JSON_ENCODE_BAD_UTF8;
            v = json_stringn_create(o.bytes.data(), o.bytes.size());
            break;
        case op_kind::integer: v = json_integer_create(o.integer); break;
        case op_kind::real:
            if (!std::isfinite(o.real))
                return JSON_ENCODE_BAD_VALUE;
            v = json_real_create(o.real);
            break;
        case op_kind::boolean: v = json_boolean(static_cast<int>(o.integer)); break;
        case op_kind::null: v = json_null_value(); break;
        case op_kind::loop:
        case op_kind::own_loop:
            // a, b, then a again two levels down: the depth bound is checked
            // before the loop at every level.
            return stack.size() + 2 >= JSON_MAX_DEPTH ? JSON_ENCODE_DEPTH : JSON_ENCODE_LOOP;
        default:
            if (stack.size() + x.tree_depth(o.tree) > JSON_MAX_DEPTH)
                return JSON_ENCODE_DEPTH;
            v = json_retain(o.tree);
            break;
        }
        attach(v);
        return JSON_ENCODE_OK;
    }
};

int call(json_writer *w, const op &o, const input &x, json_encode_status *status)
{
    switch (o.kind) {
    case op_kind::start_object: return json_writer_start_object(w);
    case op_kind::end_object: return json_writer_end_object(w);
    case op_kind::start_array: return json_writer_start_array(w);
    case op_kind::end_array: return json_writer_end_array(w);
    case op_kind::key: return json_writer_key(w, o.bytes.data(), o.bytes.size());
    case op_kind::string: return json_writer_string(w, o.bytes.data(), o.bytes.size());
    case op_kind::integer: return json_writer_integer(w, o.integer);
    case op_kind::real: return json_writer_real(w, o.real);
    case op_kind::boolean: return json_writer_boolean(w, static_cast<int>(o.integer));
    case op_kind::null: return json_writer_null(w);
    case op_kind::tree: return json_writer_value(w, o.tree);
    case op_kind::finish: return json_writer_finish(w, status);
    case op_kind::loop: return json_writer_value(w, x.loop);
    case op_kind::own_loop: return json_writer_value(w, x.own_loop);
    case op_kind::null_tree: return json_writer_value(w, nullptr);
    }
    return -1;
}

// ---- the runs ------------------------------------------------------------------

struct outcome {
    std::vector<int> results;  // one per call made, finish included
    size_t failed_at = SIZE_MAX;
    json_encode_status status{};
    std::string text;
};

// Runs the calls (all of them, then finish unless the last one finished),
// stopping two calls after the first failure.
outcome run(const input &x, sink_state &s, bool *created)
{
    outcome out;
    json_writer *w = json_writer_create(sink, &s, x.flags);
    *created = w != nullptr;
    if (!w)
        return out;
    bool finished_last = false;
    for (size_t i = 0; i < x.ops.size(); i++) {
        const int r = call(w, x.ops[i], x, &out.status);
        out.results.push_back(r);
        finished_last = x.ops[i].kind == op_kind::finish;
        if (r != 0 && out.failed_at == SIZE_MAX)
            out.failed_at = i;
        if (out.failed_at != SIZE_MAX && i >= out.failed_at + 2)
            break;
    }
    if (!finished_last || out.failed_at != SIZE_MAX) {
        const int r = json_writer_finish(w, &out.status);
        out.results.push_back(r);
        if (r != 0 && out.failed_at == SIZE_MAX)
            out.failed_at = out.results.size() - 1;
    }
    json_writer_destroy(w);
    out.text = s.text;
    return out;
}

size_t read_string(char *buffer, size_t size, void *data)
{
    std::string *rest = static_cast<std::string *>(data);
    const size_t n = size < rest->size() ? size : rest->size();
    std::memcpy(buffer, rest->data(), n);
    rest->erase(0, n);
    return n;
}

void check_text(const model &m, const std::string &text)
{
    const uint32_t flags = m.flags & ~JSON_WRITE_SEQUENCE;
    std::string want;
    for (json_value *t : m.tops) {
        char *one = json_encode_to_string(t, flags);
        if (!one)
            fail_text("json_encode refused the model's tree", text, "");
        want += one;
        json_mem_free(one);
        if (m.flags & JSON_WRITE_SEQUENCE)
            want += '\n';
    }
    if (text != want)
        fail_text("the writer's text is not json_encode's", text, want);
    // Read back: reals at a precision are rounded, fragments lack brackets.
    if ((m.flags & (JSON_FMT_PRECISION(31) | JSON_FMT_FRAGMENT)) != 0)
        return;
    std::string rest = text;
    json_reader *r = json_reader_create(read_string, &rest, 0);
    for (json_value *t : m.tops) {
        json_value *back = nullptr;
        json_parse_error error;
        if (json_reader_next(r, &back, &error) != 1)
            fail_text("the text does not read back", text, error.message);
        if (!json_equal(back, t))
            fail_text("the text reads back as another value", text, "");
        json_release(back);
    }
    json_value *more = nullptr;
    if (json_reader_next(r, &more, nullptr) != 0)
        fail_text("the text reads back as more values", text, "");
    json_reader_destroy(r);
}

void check(const input &x)
{
    // The plain run, against the model.
    sink_state plain;
    bool created = false;
    outcome first = run(x, plain, &created);
    const bool valid_flags =
        (x.flags & ~(JSON_FMT_INDENT_MASK | JSON_FMT_COMPACT | JSON_FMT_ASCII | JSON_FMT_ANY |
                     JSON_FMT_ESCAPE_SLASH | JSON_FMT_PRECISION(31) | JSON_FMT_FRAGMENT |
                     JSON_WRITE_SEQUENCE)) == 0;
    if (created != valid_flags)
        fail_check("json_writer_create", created, valid_flags);
    if (!created)
        return;
    model m(x.flags);
    json_encode_code expected = JSON_ENCODE_OK;
    size_t i = 0;
    for (; i < x.ops.size() && expected == JSON_ENCODE_OK; i++) {
        expected = m.apply(x.ops[i], x);
        if (first.results[i] != (expected == JSON_ENCODE_OK ? 0 : -1))
            fail_check("a call's result", first.results[i], expected);
    }
    if (expected == JSON_ENCODE_OK && !(x.ops.size() && x.ops.back().kind == op_kind::finish)) {
        expected = m.apply(op(op_kind::finish), x);
        if (first.results.back() != (expected == JSON_ENCODE_OK ? 0 : -1))
            fail_check("finish", first.results.back(), expected);
    }
    if (expected != JSON_ENCODE_OK) {
        for (size_t j = first.failed_at + 1; j < first.results.size(); j++)
            if (first.results[j] != -1)
                fail_check("a call after the failure", first.results[j], -1);
    }
    if (first.status.code != expected)
        fail_check("the reason of the first failure", first.status.code, expected);
    if (expected == JSON_ENCODE_OK && !m.duplicate)
        check_text(m, first.text);

    // The sink refuses one call.
    if (x.refuse != 0 && plain.calls != 0) {
        sink_state refusing;
        refusing.refuse_at = 1 + x.refuse % plain.calls;
        refusing.refusal = 100 + x.refuse;
        outcome second = run(x, refusing, &created);
        const size_t at = second.failed_at;
        for (size_t j = 0; j < at && j < first.results.size(); j++)
            if (second.results[j] != first.results[j])
                fail_check("a result before the refusal", second.results[j], first.results[j]);
        // The refused call fails for the sink, unless its own reason came first.
        const bool own = at == first.failed_at && second.status.code == first.status.code;
        if (!own && (second.status.code != JSON_ENCODE_SINK_FAILED ||
                     second.status.sink_result != refusing.refusal || at > first.failed_at))
            fail_check("the sink's refusal", second.status.code, JSON_ENCODE_SINK_FAILED);
        if (first.text.compare(0, second.text.size(), second.text) != 0)
            fail_text("the text before the refusal", second.text, first.text);
    }

    // One allocation fails.
    if (x.starve != 0) {
        sink_state starved;
        fail_countdown = x.starve % 16;
        outcome third = run(x, starved, &created);
        const bool starved_out = fail_countdown < 0;
        fail_countdown = -1;
        if (created && starved_out) {
            const size_t at = third.failed_at;
            for (size_t j = 0; j < at && j < first.results.size(); j++)
                if (third.results[j] != first.results[j])
                    fail_check("a result before the failed allocation", third.results[j],
                               first.results[j]);
            const bool own = at == first.failed_at && third.status.code == first.status.code;
            if (!own && (third.status.code != JSON_ENCODE_NO_MEMORY || at > first.failed_at))
                fail_check("the failed allocation", third.status.code, JSON_ENCODE_NO_MEMORY);
        } else if (created) {
            if (third.results != first.results || third.text != first.text)
                fail_text("a run with memory to spare", third.text, first.text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader in{data, size};
    input x;
    read_input(in, x);
    check(x);
    for (json_value *t : x.trees)
        json_release(t);
    // The loops are broken by hand: counting cannot free them.
    json_value *b = json_array_at(x.loop, 0);
    json_object_clear(b);
    json_release(x.loop);
    json_retain(x.own_loop_inner);
    json_object_clear(x.own_loop_inner);
    json_release(x.own_loop_inner);
    return 0;
}
