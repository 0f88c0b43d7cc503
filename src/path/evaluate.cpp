// The JSONPath evaluator: a compiled query applied to a document, segment by
// segment, each turning one list of nodes into the next.  The descendant
// segment walks with a stack of its own, so a deep document costs heap, not
// C stack; the evaluator recurses only into nested filters, as deep as the
// query nests them (path_nesting_limit).  When paths are asked for, every
// node handed on carries a link (parent link, member name or index), and the
// Normalized Paths are written from the links at the end.
#include <bit>
#include <charconv>
#include <utility>
#include <cstring>

#include "exact_number.h"
#include "grow.h"
#include "path/path.h"
#include "path/regex.h"

using namespace orderly::internal;

namespace {

constexpr size_t no_link = SIZE_MAX;

struct node_ref {
    const json_value *value;
    size_t link;
};

// A step from the parent link to a node: a member name, or (key null) an
// array index.
struct path_link {
    size_t parent;
    const char *key;
    size_t key_length;
    size_t index;
};

struct node_list {
    node_ref *items = nullptr;
    size_t count = 0, capacity = 0;

    node_list() = default;
    node_list(const node_list &) = delete;
    node_list &operator=(const node_list &) = delete;
    ~node_list() { json_mem_free(items); }
    bool push(node_ref r)
    {
        if (!grow_one(items, capacity, count, 16))
            return false;
        items[count++] = r;
        return true;
    }
    void swap(node_list &other)
    {
        std::swap(items, other.items);
        std::swap(count, other.count);
        std::swap(capacity, other.capacity);
    }
};

// A value in a filter: Nothing, a node of the document or a literal, or a
// count that a function gave.
struct filter_value {
    enum kind_t { nothing, node, integer } kind;
    const json_value *value;
    int64_t number;
};

// ---- numbers by value ---------------------------------------------------------

// The exact decimal value of a finite double as a number text ("-" digits,
// then "e-" and a count when it has a fraction); its length.  out holds at
// least real_text_room bytes.
constexpr size_t real_text_room = 1200;

size_t real_exact_text(double r, char *out)
{
    const uint64_t bits = std::bit_cast<uint64_t>(r);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((uint64_t(1) << 52) - 1);
    int e;
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t(1) << 52;
        e = biased - 1075;
    }
    size_t n = 0;
    if (m == 0) {
        out[0] = '0';
        return 1;
    }
    while ((m & 1) == 0) {
        m >>= 1;
        e++;
    }
    // m x 2^e is m x 2^e (e >= 0) or m x 5^-e x 10^e: an integer in limbs of
    // nine decimal digits, least significant first.
    constexpr uint32_t base = 1000000000;
    uint32_t limbs[140];
    size_t count = 0;
    for (uint64_t v = m; v; v /= base)
        limbs[count++] = static_cast<uint32_t>(v % base);
    auto multiply = [&](uint32_t factor) {
        uint64_t carry = 0;
        for (size_t i = 0; i < count; i++) {
            const uint64_t t = uint64_t(limbs[i]) * factor + carry;
            limbs[i] = static_cast<uint32_t>(t % base);
            carry = t / base;
        }
        while (carry) {
            limbs[count++] = static_cast<uint32_t>(carry % base);
            carry /= base;
        }
    };
    if (e >= 0) {
        for (int k = e; k > 0; k -= 29)
            multiply(uint32_t(1) << (k < 29 ? k : 29));
    } else {
        int k = -e;
        for (; k >= 13; k -= 13)
            multiply(1220703125u);  // 5^13
        uint32_t rest = 1;
        for (; k > 0; k--)
            rest *= 5;
        multiply(rest);
    }
    if (negative)
        out[n++] = '-';
    n = static_cast<size_t>(std::to_chars(out + n, out + real_text_room, limbs[count - 1]).ptr -
                            out);
    for (size_t i = count - 1; i-- > 0;) {
        for (int d = 8; d >= 0; d--) {
            out[n + static_cast<size_t>(d)] = static_cast<char>('0' + limbs[i] % 10);
            limbs[i] /= 10;
        }
        n += 9;
    }
    if (e < 0) {
        out[n++] = 'e';
        out[n++] = '-';
        n = static_cast<size_t>(std::to_chars(out + n, out + real_text_room, -e).ptr - out);
    }
    return n;
}

struct number {
    enum kind_t { integer, real, exact } kind;
    int64_t i;
    double r;
    const char *text;
    size_t length;
};

bool number_of(const filter_value &v, number *n)
{
    if (v.kind == filter_value::integer) {
        *n = {number::integer, v.number, 0.0, nullptr, 0};
        return true;
    }
    if (v.kind != filter_value::node)
        return false;
    switch (json_typeof(v.value)) {
    case JSON_INTEGER:
        *n = {number::integer, json_integer_get(v.value), 0.0, nullptr, 0};
        return true;
    case JSON_REAL: *n = {number::real, 0, json_real_get(v.value), nullptr, 0}; return true;
    case JSON_NUMBER:
        *n = {number::exact, 0, 0.0, json_number_text(v.value), json_number_length(v.value)};
        return true;
    default: return false;
    }
}

int sign_of(int c) { return c < 0 ? -1 : c > 0; }

int compare_integer_real(int64_t i, double r)
{
    constexpr int64_t exact = int64_t(1) << 53;
    if (i > -exact && i < exact) {
        const double d = static_cast<double>(i);
        return d < r ? -1 : d > r;
    }
    // Rounding keeps order: a rounded i on one side of r puts i there too.
    const double d = static_cast<double>(i);
    if (d != r)
        return d < r ? -1 : 1;
    // r is an integer of at least 2^53 in size.
    if (r >= 9223372036854775808.0)
        return -1;
    const int64_t ri = static_cast<int64_t>(r);
    return i < ri ? -1 : i > ri;
}

int compare_numbers(const number &a, const number &b)
{
    if (a.kind == number::integer && b.kind == number::integer)
        return a.i < b.i ? -1 : a.i > b.i;
    if (a.kind == number::real && b.kind == number::real)
        return a.r < b.r ? -1 : a.r > b.r;
    if (a.kind == number::integer && b.kind == number::real)
        return compare_integer_real(a.i, b.r);
    if (a.kind == number::real && b.kind == number::integer)
        return -compare_integer_real(b.i, a.r);
    // An exact number on one side at least: both as texts.
    char a_buffer[real_text_room], b_buffer[real_text_room];
    auto text_of = [](const number &n, const number &other, char *buffer, const char **text,
                      size_t *length) {
        if (n.kind == number::exact) {
            *text = n.text;
            *length = n.length;
            return 2;
        }
        if (n.kind == number::integer) {
            *text = buffer;
            *length = static_cast<size_t>(std::to_chars(buffer, buffer + real_text_room, n.i).ptr -
                                          buffer);
            return 2;
        }
        // A real against an exact number: the exact one rounded decides
        // unless it rounds to this very real.
        const double d = number_text_double(other.text, other.length);
        if (d != n.r)
            return n.r < d ? -1 : 1;
        *text = buffer;
        *length = real_exact_text(n.r, buffer);
        return 2;
    };
    const char *at, *bt;
    size_t al, bl;
    int r = text_of(a, b, a_buffer, &at, &al);
    if (r != 2)
        return r;
    r = text_of(b, a, b_buffer, &bt, &bl);
    if (r != 2)
        return -r;
    return sign_of(number_texts_compare(at, al, bt, bl));
}

// ---- the evaluator --------------------------------------------------------------

struct evaluator {
    const json_value *root;
    path_link *links = nullptr;
    size_t link_count = 0, link_capacity = 0;
    bool loop = false;

    evaluator(const json_value *doc) : root(doc) {}
    evaluator(const evaluator &) = delete;
    evaluator &operator=(const evaluator &) = delete;
    ~evaluator() { json_mem_free(links); }

    bool add_link(size_t parent, const char *key, size_t key_length, size_t index, size_t *out)
    {
        if (!grow_one(links, link_capacity, link_count, 64))
            return false;
        links[link_count] = {parent, key, key_length, index};
        *out = link_count++;
        return true;
    }

    bool emit(node_list &out, const json_value *child, const node_ref &parent, const char *key,
              size_t key_length, size_t index)
    {
        size_t link = no_link;
        if (parent.link != no_link && !add_link(parent.link, key, key_length, index, &link))
            return false;
        return out.push({child, link});
    }

    bool query(const path_query *q, node_ref current, node_list &out);
    bool segment(const path_segment &s, const node_list &in, node_list &out);
    bool selectors(const path_segment &s, node_ref node, node_list &out);
    bool slice(const path_selector &sel, node_ref node, node_list &out);
    int logical(const path_expr *e, const json_value *current);
    bool value(const path_expr *e, const json_value *current, filter_value *out);
    const json_value *singular(const path_query *q, const json_value *current) const;
    int equal(const filter_value &a, const filter_value &b);
    int equal_values(const json_value *a, const json_value *b);
    int regex(const path_expr *e, const json_value *current);
};

// Brent's check on a walk's path of containers: a loop in the tree makes a
// container come back at a depth d, and with q the largest power of two
// below d (0 for d = 1) the one at q returns at d for some d.  Constant work
// per step, and found within twice the depth at which the loop closes.
template <class F>
bool comes_back(const F *frames, size_t depth, const json_value *container,
                const json_value *F::*member)
{
    if (depth == 0)
        return false;
    const size_t q = depth == 1 ? 0 : std::bit_floor(depth - 1);
    return frames[q].*member == container;
}

bool evaluator::query(const path_query *q, node_ref current, node_list &out)
{
    node_ref start = q->absolute ? node_ref{root, current.link == no_link ? no_link : 0} : current;
    if (q->count == 0)
        return out.push(start);
    node_list in;
    if (!in.push(start))
        return false;
    for (size_t i = 0; i < q->count; i++) {
        node_list next;
        if (!segment(q->segments[i], in, next))
            return false;
        in.swap(next);
        if (in.count == 0)
            break;
    }
    if (out.count == 0) {
        out.swap(in);
        return true;
    }
    for (size_t i = 0; i < in.count; i++)
        if (!out.push(in.items[i]))
            return false;
    return true;
}

struct walk_frame {
    const json_value *container;
    size_t link;
    size_t index;
    json_object_entry *entry;
};

bool evaluator::segment(const path_segment &s, const node_list &in, node_list &out)
{
    for (size_t n = 0; n < in.count; n++) {
        const node_ref node = in.items[n];
        if (!selectors(s, node, out))
            return false;
        if (!s.descendant || (!json_is_array(node.value) && !json_is_object(node.value)))
            continue;
        // The node's descendants, each before its own, arrays in order,
        // objects in their members' order.
        growable_stack<walk_frame> stack;
        if (!stack.push({node.value, node.link, 0, nullptr}))
            return false;
        while (stack.depth) {
            walk_frame &f = stack.top();
            const json_value *child;
            node_ref c{nullptr, no_link};
            if (json_is_array(f.container)) {
                if (f.index == json_array_size(f.container)) {
                    stack.depth--;
                    continue;
                }
                child = json_array_at(f.container, f.index);
                if (f.link != no_link && !add_link(f.link, nullptr, 0, f.index, &c.link))
                    return false;
                f.index++;
            } else {
                f.entry = f.entry ? json_object_next_entry(f.container, f.entry)
                                  : json_object_first_entry(f.container);
                if (!f.entry) {
                    stack.depth--;
                    continue;
                }
                child = json_object_entry_value(f.entry);
                if (f.link != no_link && !add_link(f.link, json_object_entry_key(f.entry),
                                                   json_object_entry_key_len(f.entry), 0, &c.link))
                    return false;
            }
            c.value = child;
            if (!selectors(s, c, out))
                return false;
            if ((json_is_array(child) && json_array_size(child)) ||
                (json_is_object(child) && json_object_size(child))) {
                if (comes_back(stack.frames, stack.depth, child, &walk_frame::container)) {
                    loop = true;
                    return false;
                }
                if (!stack.push({child, c.link, 0, nullptr}))
                    return false;
            }
        }
    }
    return true;
}

bool evaluator::slice(const path_selector &sel, node_ref node, node_list &out)
{
    const int64_t step = sel.step;
    if (step == 0)
        return true;
    const int64_t len = static_cast<int64_t>(json_array_size(node.value));
    auto normalize = [len](int64_t i) { return i >= 0 ? i : len + i; };
    auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    if (step > 0) {
        const int64_t start = sel.has_start ? normalize(sel.index) : 0;
        const int64_t end = sel.has_end ? normalize(sel.end) : len;
        const int64_t lower = clamp(start, 0, len), upper = clamp(end, 0, len);
        for (int64_t i = lower; i < upper; i += step)
            if (!emit(out, json_array_at(node.value, static_cast<size_t>(i)), node, nullptr, 0,
                      static_cast<size_t>(i)))
                return false;
    } else {
        const int64_t start = sel.has_start ? normalize(sel.index) : len - 1;
        const int64_t end = sel.has_end ? normalize(sel.end) : -len - 1;
        const int64_t upper = clamp(start, -1, len - 1), lower = clamp(end, -1, len - 1);
        for (int64_t i = upper; lower < i; i += step)
            if (!emit(out, json_array_at(node.value, static_cast<size_t>(i)), node, nullptr, 0,
                      static_cast<size_t>(i)))
                return false;
    }
    return true;
}

bool evaluator::selectors(const path_segment &s, node_ref node, node_list &out)
{
    const json_value *v = node.value;
    const bool array = json_is_array(v), object = json_is_object(v);
    if (!array && !object)
        return true;
    for (size_t k = 0; k < s.count; k++) {
        const path_selector &sel = s.selectors[k];
        switch (sel.kind) {
        case path_selector_kind::name:
            if (object) {
                const json_value *child = json_object_getn(v, sel.name, sel.name_length);
                if (child && !emit(out, child, node, sel.name, sel.name_length, 0))
                    return false;
            }
            break;
        case path_selector_kind::index:
            if (array) {
                const int64_t len = static_cast<int64_t>(json_array_size(v));
                const int64_t i = sel.index >= 0 ? sel.index : len + sel.index;
                if (i >= 0 && i < len &&
                    !emit(out, json_array_at(v, static_cast<size_t>(i)), node, nullptr, 0,
                          static_cast<size_t>(i)))
                    return false;
            }
            break;
        case path_selector_kind::slice:
            if (array && !slice(sel, node, out))
                return false;
            break;
        case path_selector_kind::wildcard:
        case path_selector_kind::filter:
            if (array) {
                for (size_t i = 0, n = json_array_size(v); i < n; i++) {
                    const json_value *child = json_array_at(v, i);
                    if (sel.kind == path_selector_kind::filter) {
                        const int r = logical(sel.filter, child);
                        if (r < 0)
                            return false;
                        if (r == 0)
                            continue;
                    }
                    if (!emit(out, child, node, nullptr, 0, i))
                        return false;
                }
            } else {
                for (json_object_entry *e = json_object_first_entry(v); e;
                     e = json_object_next_entry(v, e)) {
                    const json_value *child = json_object_entry_value(e);
                    if (sel.kind == path_selector_kind::filter) {
                        const int r = logical(sel.filter, child);
                        if (r < 0)
                            return false;
                        if (r == 0)
                            continue;
                    }
                    if (!emit(out, child, node, json_object_entry_key(e),
                              json_object_entry_key_len(e), 0))
                        return false;
                }
            }
            break;
        }
    }
    return true;
}

const json_value *evaluator::singular(const path_query *q, const json_value *current) const
{
    const json_value *v = q->absolute ? root : current;
    for (size_t i = 0; i < q->count && v; i++) {
        const path_selector &sel = q->segments[i].selectors[0];
        if (sel.kind == path_selector_kind::name) {
            v = json_object_getn(v, sel.name, sel.name_length);
        } else {
            if (!json_is_array(v))
                return nullptr;
            const int64_t len = static_cast<int64_t>(json_array_size(v));
            const int64_t k = sel.index >= 0 ? sel.index : len + sel.index;
            v = k >= 0 && k < len ? json_array_at(v, static_cast<size_t>(k)) : nullptr;
        }
    }
    return v;
}

size_t code_points(const char *s, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; i++)
        count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

bool evaluator::value(const path_expr *e, const json_value *current, filter_value *out)
{
    *out = {filter_value::nothing, nullptr, 0};
    switch (e->kind) {
    case path_expr_kind::literal: *out = {filter_value::node, e->literal, 0}; return true;
    case path_expr_kind::value_query: {
        const json_value *v = singular(e->query, current);
        if (v)
            *out = {filter_value::node, v, 0};
        return true;
    }
    default: break;
    }
    // A function of value type.
    if (e->function == path_function::length) {
        filter_value arg;
        if (!value(e->items[0], current, &arg))
            return false;
        if (arg.kind != filter_value::node)
            return true;
        const json_value *v = arg.value;
        int64_t n;
        if (json_is_string(v))
            n = static_cast<int64_t>(code_points(json_string_text(v), json_string_length(v)));
        else if (json_is_array(v))
            n = static_cast<int64_t>(json_array_size(v));
        else if (json_is_object(v))
            n = static_cast<int64_t>(json_object_size(v));
        else
            return true;
        *out = {filter_value::integer, nullptr, n};
        return true;
    }
    node_list nodes;
    if (!query(e->items[0]->query, node_ref{current, no_link}, nodes))
        return false;
    if (e->function == path_function::count)
        *out = {filter_value::integer, nullptr, static_cast<int64_t>(nodes.count)};
    else if (nodes.count == 1)
        *out = {filter_value::node, nodes.items[0].value, 0};
    return true;
}

struct equal_frame {
    const json_value *a, *b;
    size_t index;
    json_object_entry *entry;
};

// 0: a and b differ; 1: equal, nothing more to see; 2: containers of the
// same kind and size, whose members decide.
int shallow_equal(const json_value *a, const json_value *b)
{
    if (a == b)
        return 1;
    if (json_is_number(a) && json_is_number(b)) {
        number x, y;
        number_of({filter_value::node, a, 0}, &x);
        number_of({filter_value::node, b, 0}, &y);
        return compare_numbers(x, y) == 0;
    }
    if (a->type != b->type)
        return 0;
    switch (a->type) {
    case JSON_STRING:
        return json_string_length(a) == json_string_length(b) &&
               std::memcmp(json_string_text(a), json_string_text(b), json_string_length(a)) == 0;
    case JSON_ARRAY: return json_array_size(a) == json_array_size(b) ? 2 : 0;
    case JSON_OBJECT: return json_object_size(a) == json_object_size(b) ? 2 : 0;
    default: return 1;  // true, false, null
    }
}

// 1 equal, 0 not, -1 no memory or a loop.
int evaluator::equal_values(const json_value *a, const json_value *b)
{
    int r = shallow_equal(a, b);
    if (r != 2)
        return r;
    growable_stack<equal_frame> stack;
    if (!stack.push({a, b, 0, nullptr}))
        return -1;
    while (stack.depth) {
        equal_frame &f = stack.top();
        const json_value *x, *y;
        if (json_is_array(f.a)) {
            if (f.index == json_array_size(f.a)) {
                stack.depth--;
                continue;
            }
            x = json_array_at(f.a, f.index);
            y = json_array_at(f.b, f.index);
            f.index++;
        } else {
            f.entry = f.entry ? json_object_next_entry(f.a, f.entry) : json_object_first_entry(f.a);
            if (!f.entry) {
                stack.depth--;
                continue;
            }
            x = json_object_entry_value(f.entry);
            y = json_object_getn(f.b, json_object_entry_key(f.entry),
                                 json_object_entry_key_len(f.entry));
            if (!y)
                return 0;
        }
        r = shallow_equal(x, y);
        if (r == 0)
            return 0;
        if (r == 2) {
            if (comes_back(stack.frames, stack.depth, x, &equal_frame::a)) {
                loop = true;
                return -1;
            }
            if (!stack.push({x, y, 0, nullptr}))
                return -1;
        }
    }
    return 1;
}

int evaluator::equal(const filter_value &a, const filter_value &b)
{
    if (a.kind == filter_value::nothing || b.kind == filter_value::nothing)
        return a.kind == b.kind;
    if (a.kind == filter_value::integer || b.kind == filter_value::integer) {
        number x, y;
        if (!number_of(a, &x) || !number_of(b, &y))
            return 0;
        return compare_numbers(x, y) == 0;
    }
    return equal_values(a.value, b.value);
}

// a < b: numbers by value, strings by code point (which UTF-8's byte order
// is); anything else is not ordered.
bool less(const filter_value &a, const filter_value &b)
{
    number x, y;
    if (number_of(a, &x) && number_of(b, &y))
        return compare_numbers(x, y) < 0;
    if (a.kind != filter_value::node || b.kind != filter_value::node || !json_is_string(a.value) ||
        !json_is_string(b.value))
        return false;
    const size_t m = json_string_length(a.value), n = json_string_length(b.value);
    const int c = std::memcmp(json_string_text(a.value), json_string_text(b.value), m < n ? m : n);
    return c < 0 || (c == 0 && m < n);
}

int evaluator::regex(const path_expr *e, const json_value *current)
{
    if (e->regex_invalid)
        return 0;
    filter_value subject, pattern;
    if (!value(e->items[0], current, &subject) || !value(e->items[1], current, &pattern))
        return -1;
    if (subject.kind != filter_value::node || !json_is_string(subject.value) ||
        pattern.kind != filter_value::node || !json_is_string(pattern.value))
        return 0;
    const bool whole = e->function == path_function::match;
    const regex_program *program = e->regex;
    regex_program *compiled = nullptr;
    if (!program) {
        bool no_memory = false;
        compiled = regex_compile(json_string_text(pattern.value), json_string_length(pattern.value),
                                 &no_memory);
        if (!compiled)
            return no_memory ? -1 : 0;
        program = compiled;
    }
    const int r = regex_run(program, json_string_text(subject.value),
                            json_string_length(subject.value), whole, nullptr);
    regex_free(compiled);
    return r;
}

// 1 true, 0 false, -1 stop (no memory, a loop).
int evaluator::logical(const path_expr *e, const json_value *current)
{
    switch (e->kind) {
    case path_expr_kind::logical_or:
    case path_expr_kind::logical_and: {
        const bool any = e->kind == path_expr_kind::logical_or;
        for (size_t i = 0; i < e->count; i++) {
            const int r = logical(e->items[i], current);
            if (r < 0)
                return r;
            if ((r == 1) == any)
                return any;
        }
        return !any;
    }
    case path_expr_kind::logical_not: {
        const int r = logical(e->items[0], current);
        return r < 0 ? r : !r;
    }
    case path_expr_kind::exists: {
        if (e->query->singular)
            return singular(e->query, current) != nullptr;
        node_list nodes;
        if (!query(e->query, node_ref{current, no_link}, nodes))
            return -1;
        return nodes.count > 0;
    }
    case path_expr_kind::compare: {
        filter_value a, b;
        if (!value(e->items[0], current, &a) || !value(e->items[1], current, &b))
            return -1;
        int r;
        switch (e->op) {
        case path_compare_op::eq: return equal(a, b);
        case path_compare_op::ne: r = equal(a, b); return r < 0 ? r : !r;
        case path_compare_op::lt: return less(a, b);
        case path_compare_op::gt: return less(b, a);
        case path_compare_op::le: return less(a, b) ? 1 : equal(a, b);
        case path_compare_op::ge: return less(b, a) ? 1 : equal(a, b);
        }
        return 0;
    }
    case path_expr_kind::function: return regex(e, current);
    default: return 0;
    }
}

// ---- results ------------------------------------------------------------------

size_t decimal_length(size_t v)
{
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

}  // namespace

namespace orderly::internal {

size_t path_escape_name(const char *name, size_t length, char *out)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        char short_form = 0;
        switch (c) {
        case '\b': short_form = 'b'; break;
        case '\f': short_form = 'f'; break;
        case '\n': short_form = 'n'; break;
        case '\r': short_form = 'r'; break;
        case '\t': short_form = 't'; break;
        case '\'': short_form = '\''; break;
        case '\\': short_form = '\\'; break;
        default: break;
        }
        if (short_form) {
            out[n++] = '\\';
            out[n++] = short_form;
        } else if (c < 0x20) {
            std::memcpy(out + n, "\\u00", 4);
            out[n + 4] = hex[c >> 4];
            out[n + 5] = hex[c & 15];
            n += 6;
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    return n;
}

bool path_evaluate(const json_path *path, const json_value *doc, json_value **nodes,
                   json_value **paths, bool *loop)
{
    *loop = false;
    evaluator ev(doc);
    size_t root_link = no_link;
    if (paths && !ev.add_link(no_link, nullptr, 0, 0, &root_link))
        return false;
    node_list found;
    if (!ev.query(path->query, node_ref{doc, root_link}, found)) {
        *loop = ev.loop;
        return false;
    }
    json_value *array = json_array_create();
    if (!array)
        return false;
    if (nodes) {
        for (size_t i = 0; i < found.count; i++)
            if (json_array_append_new(
                    array, json_retain(const_cast<json_value *>(found.items[i].value))) != 0) {
                json_release(array);
                return false;
            }
        *nodes = array;
        return true;
    }
    // The Normalized Paths, each written into one buffer from its chain of
    // links, root first.
    size_t *chain = nullptr, chain_capacity = 0;
    char *text = nullptr;
    size_t text_capacity = 0;
    bool ok = true;
    for (size_t i = 0; i < found.count && ok; i++) {
        size_t depth = 0, size = 1;
        for (size_t l = found.items[i].link; l != 0; l = ev.links[l].parent) {
            if (!grow_one(chain, chain_capacity, depth, 16)) {
                ok = false;
                break;
            }
            chain[depth++] = l;
            const path_link &k = ev.links[l];
            // ['...'] with at most 6 bytes per byte of name, or [digits].
            const size_t step =
                k.key ? (k.key_length > (SIZE_MAX - 4) / 6 ? SIZE_MAX : 4 + 6 * k.key_length)
                      : 2 + decimal_length(k.index);
            if (step > SIZE_MAX - size) {
                ok = false;
                break;
            }
            size += step;
        }
        if (!ok)
            break;
        if (size > text_capacity) {
            json_mem_free(text);
            text_capacity = size;
            text = static_cast<char *>(json_mem_alloc(text_capacity));
            if (!text) {
                ok = false;
                break;
            }
        }
        size_t n = 0;
        text[n++] = '$';
        while (depth) {
            const path_link &k = ev.links[chain[--depth]];
            text[n++] = '[';
            if (k.key) {
                text[n++] = '\'';
                n += path_escape_name(k.key, k.key_length, text + n);
                text[n++] = '\'';
            } else {
                n = static_cast<size_t>(std::to_chars(text + n, text + size, k.index).ptr - text);
            }
            text[n++] = ']';
        }
        ok = json_array_append_new(array, json_stringn_create(text, n)) == 0;
    }
    json_mem_free(chain);
    json_mem_free(text);
    if (!ok) {
        json_release(array);
        return false;
    }
    *paths = array;
    return true;
}

}  // namespace orderly::internal

json_value *json_path_select(const json_path *path, json_value *doc)
{
    if (!path || !doc)
        return nullptr;
    json_value *nodes = nullptr;
    bool loop;
    return path_evaluate(path, doc, &nodes, nullptr, &loop) ? nodes : nullptr;
}

json_value *json_path_select_paths(const json_path *path, const json_value *doc)
{
    if (!path || !doc)
        return nullptr;
    json_value *paths = nullptr;
    bool loop;
    return path_evaluate(path, doc, nullptr, &paths, &loop) ? paths : nullptr;
}
