// The JSONPath compiler: query text (RFC 9535's grammar, strictly) to the
// records of path.h, checked for well-typedness as it goes.  A recursive
// descent whose depth is bounded by path_nesting_limit; every record lies in
// the query's arena, so a failure anywhere frees the half-built query by
// walking its block and cleanup lists, and nothing leaks.
#include <cstdio>
#include <cstring>

#include "path/path.h"
#include "path/regex.h"
#include "utf8.h"

using namespace orderly::internal;

struct path_block {
    path_block *next;
    size_t used, size;  // bytes of the data after the header
};

struct path_cleanup {
    path_cleanup *next;
    json_value *value;
    regex_program *regex;
};

namespace {

constexpr size_t block_header = (sizeof(path_block) + 15) & ~size_t(15);
constexpr size_t block_data = 4096 - block_header;

void path_free_all(json_path *path)
{
    for (path_cleanup *c = path->cleanups; c; c = c->next) {
        json_release(c->value);
        regex_free(c->regex);
    }
    for (path_block *b = path->blocks; b;) {
        path_block *next = b->next;
        json_mem_free(b);
        b = next;
    }
    json_mem_free(path);
}

// n bytes, 16-aligned, from the query's arena; null when memory runs out.
void *arena_alloc(json_path *path, size_t n)
{
    if (n > SIZE_MAX - 15 - block_header)
        return nullptr;
    n = (n + 15) & ~size_t(15);
    path_block *b = path->blocks;
    if (!b || b->size - b->used < n) {
        const size_t size = n > block_data ? n : block_data;
        b = static_cast<path_block *>(json_mem_alloc(block_header + size));
        if (!b)
            return nullptr;
        b->used = 0;
        b->size = size;
        b->next = path->blocks;
        path->blocks = b;
    }
    void *p = reinterpret_cast<unsigned char *>(b) + block_header + b->used;
    b->used += n;
    std::memset(p, 0, n);
    return p;
}

// A list growing in the arena: the old storage stays in the arena until the
// query is freed, which at most doubles what the lists take.
template <class T>
bool arena_push(json_path *path, T *&items, size_t &count, size_t &capacity, const T &item)
{
    if (count == capacity) {
        const size_t n = capacity ? capacity * 2 : 4;
        if (n > SIZE_MAX / sizeof(T))
            return false;
        T *grown = static_cast<T *>(arena_alloc(path, n * sizeof(T)));
        if (!grown)
            return false;
        if (count)
            std::memcpy(static_cast<void *>(grown), items, count * sizeof(T));
        items = grown;
        capacity = n;
    }
    items[count++] = item;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_first(char c)
{
    return is_alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_first(c) || is_digit(c); }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class value_type { value, logical, nodes };

struct function_info {
    const char *name;
    path_function function;
    size_t arity;
    value_type params[2];
    value_type result;
};

constexpr function_info functions[] = {
    {"length", path_function::length, 1, {value_type::value, value_type::value}, value_type::value},
    {"count", path_function::count, 1, {value_type::nodes, value_type::nodes}, value_type::value},
    {"match", path_function::match, 2, {value_type::value, value_type::value}, value_type::logical},
    {"search",
     path_function::search,
     2,
     {value_type::value, value_type::value},
     value_type::logical},
    {"value", path_function::value, 1, {value_type::nodes, value_type::nodes}, value_type::value},
};

const function_info &info_of(path_function f) { return functions[static_cast<int>(f)]; }

struct parser {
    json_path *path;
    const char *text;
    size_t length;
    size_t pos = 0;
    int depth = 0;
    json_path_code code = JSON_PATH_OK;
    size_t error_offset = 0;
    const char *message = "";

    bool at_end() const { return pos >= length; }
    char peek(size_t ahead = 0) const { return pos + ahead < length ? text[pos + ahead] : '\0'; }
    void skip_blank()
    {
        while (pos < length && is_blank(text[pos]))
            pos++;
    }

    // Records the first failure only; a later one is a consequence.
    std::nullptr_t fail(size_t offset, const char *why)
    {
        if (code == JSON_PATH_OK) {
            code = JSON_PATH_SYNTAX;
            error_offset = offset;
            message = why;
        }
        return nullptr;
    }
    std::nullptr_t no_memory()
    {
        if (code == JSON_PATH_OK) {
            code = JSON_PATH_NO_MEMORY;
            error_offset = pos;
            message = "out of memory";
        }
        return nullptr;
    }
    template <class T>
    T *make(size_t n = 1)
    {
        if (n > SIZE_MAX / sizeof(T))
            return no_memory();
        T *p = static_cast<T *>(arena_alloc(path, n * sizeof(T)));
        if (!p)
            return no_memory();
        return p;
    }
    // A value held by the query until it is freed; null when memory runs
    // out, the value then released.
    bool hold(json_value *v, regex_program *r)
    {
        path_cleanup *c = make<path_cleanup>();
        if (!c) {
            json_release(v);
            regex_free(r);
            return false;
        }
        c->value = v;
        c->regex = r;
        c->next = path->cleanups;
        path->cleanups = c;
        return true;
    }

    bool parse_int(int64_t *out);
    const char *parse_string(size_t *decoded_length);
    path_query *parse_query(bool absolute);
    bool parse_segment(path_segment *segment, bool *singular);
    bool parse_selector(path_selector *selector);
    path_expr *parse_or(bool argument);
    path_expr *parse_and(bool argument);
    template <class Next>
    bool parse_operands(char op, Next next, path_expr **&items, size_t &count);
    path_expr *joined(path_expr_kind kind, size_t start, path_expr **items, size_t count);
    path_expr *literal_node(size_t start, json_value *v);
    path_expr *parse_basic();
    path_expr *parse_primary();
    path_expr *parse_function(size_t start, const function_info &f);
    path_expr *parse_number();

    path_expr *to_logical(path_expr *e);
    path_expr *to_value(path_expr *e, const char *why);
    path_expr *to_nodes(path_expr *e);
};

bool is_logical(const path_expr *e)
{
    switch (e->kind) {
    case path_expr_kind::logical_or:
    case path_expr_kind::logical_and:
    case path_expr_kind::logical_not:
    case path_expr_kind::compare:
    case path_expr_kind::exists: return true;
    default: return false;
    }
}

// ---- numbers and strings ------------------------------------------------------

// An index or slice bound: "0", or digits without a leading zero after an
// optional '-', within +-(2^53 - 1).
bool parser::parse_int(int64_t *out)
{
    const size_t start = pos;
    const bool negative = peek() == '-';
    if (negative)
        pos++;
    if (!is_digit(peek()))
        return fail(start, "expected an integer"), false;
    if (peek() == '0') {
        pos++;
        if (negative)
            return fail(start, "-0 is not an integer here"), false;
        if (is_digit(peek()))
            return fail(start, "leading zero in an integer"), false;
        *out = 0;
        return true;
    }
    int64_t v = 0;
    bool over = false;
    while (is_digit(peek())) {
        if (!over)
            v = v * 10 + (text[pos] - '0');
        over = over || v > path_int_limit;
        pos++;
    }
    if (over)
        return fail(start, "integer outside +-(2^53 - 1)"), false;
    *out = negative ? -v : v;
    return true;
}

// A string literal at pos (its quote), decoded into the arena; null on a
// failure.  The text is valid UTF-8, checked before parsing.
const char *parser::parse_string(size_t *decoded_length)
{
    const char quote = text[pos];
    const size_t start = pos++;
    // The decoded bytes are never more than the raw ones up to the closing
    // quote (or the end of the text).
    size_t raw = pos;
    while (raw < length && text[raw] != quote)
        raw += text[raw] == '\\' ? 2 : 1;
    char *out = make<char>((raw < length ? raw : length) - pos + 1);
    if (!out)
        return nullptr;
    size_t n = 0;
    for (;;) {
        if (at_end())
            return fail(start, "unterminated string");
        const char c = text[pos];
        if (c == quote) {
            pos++;
            break;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return fail(pos, "control character in a string");
        if (c != '\\') {
            out[n++] = c;
            pos++;
            continue;
        }
        const size_t escape = pos;
        const char e = peek(1);
        pos += 2;
        switch (e) {
        case 'b': out[n++] = '\b'; continue;
        case 'f': out[n++] = '\f'; continue;
        case 'n': out[n++] = '\n'; continue;
        case 'r': out[n++] = '\r'; continue;
        case 't': out[n++] = '\t'; continue;
        case '/': out[n++] = '/'; continue;
        case '\\': out[n++] = '\\'; continue;
        case '\'':
        case '"':
            if (e != quote)
                return fail(escape, "this quote needs no escape here");
            out[n++] = e;
            continue;
        case 'u': break;
        default: return fail(escape, "unknown escape");
        }
        auto hex4 = [&](uint32_t *cp) {
            uint32_t v = 0;
            for (int i = 0; i < 4; i++) {
                const int h = hex_value(peek());
                if (h < 0)
                    return false;
                v = v * 16 + static_cast<uint32_t>(h);
                pos++;
            }
            *cp = v;
            return true;
        };
        uint32_t cp;
        if (!hex4(&cp))
            return fail(escape, "\\u needs four hex digits");
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail(escape, "lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (peek() != '\\' || peek(1) != 'u')
                return fail(escape, "high surrogate without its low half");
            pos += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                return fail(escape, "high surrogate without its low half");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        n += utf8_encode(cp, out + n);
    }
    *decoded_length = n;
    return out;
}

// number = (int / "-0") [ frac ] [ exp ]; an integer literal within int64_t
// becomes an integer, every other one an exact number, so that literals
// compare by their exact value.
path_expr *parser::parse_number()
{
    const size_t start = pos;
    if (peek() == '-')
        pos++;
    if (!is_digit(peek()))
        return fail(start, "expected a number");
    if (peek() == '0') {
        pos++;
        if (is_digit(peek()))
            return fail(start, "leading zero in a number");
    } else {
        while (is_digit(peek()))
            pos++;
    }
    bool integer = true;
    if (peek() == '.') {
        pos++;
        if (!is_digit(peek()))
            return fail(pos, "expected a digit after '.'");
        while (is_digit(peek()))
            pos++;
        integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
        pos++;
        if (peek() == '+' || peek() == '-')
            pos++;
        if (!is_digit(peek()))
            return fail(pos, "expected a digit in the exponent");
        while (is_digit(peek()))
            pos++;
        integer = false;
    }
    json_value *v = nullptr;
    if (integer && pos - start <= 18) {
        int64_t n = 0;
        for (size_t i = text[start] == '-' ? start + 1 : start; i < pos; i++)
            n = n * 10 + (text[i] - '0');
        v = json_integer_create(text[start] == '-' ? -n : n);
    } else {
        v = json_number_create(text + start, pos - start);
    }
    if (!v)
        return no_memory();
    if (!hold(v, nullptr))
        return no_memory();
    return literal_node(start, v);
}

// ---- queries ------------------------------------------------------------------

path_query *parser::parse_query(bool absolute)
{
    path_query *q = make<path_query>();
    if (!q)
        return nullptr;
    q->absolute = absolute;
    q->singular = true;
    size_t capacity = 0;
    for (;;) {
        const size_t before = pos;
        skip_blank();
        if (peek() != '[' && peek() != '.') {
            pos = before;  // the blank belongs to what follows the query
            break;
        }
        path_segment s{};
        bool singular;
        if (!parse_segment(&s, &singular))
            return nullptr;
        q->singular = q->singular && singular;
        if (!arena_push(path, q->segments, q->count, capacity, s))
            return no_memory();
    }
    return q;
}

bool parser::parse_segment(path_segment *segment, bool *singular)
{
    size_t capacity = 0;
    path_selector sel{};
    *singular = false;
    if (peek() == '.') {
        pos++;
        if (peek() == '.') {
            pos++;
            segment->descendant = true;
            if (peek() == '[')
                goto bracketed;
            if (peek() != '*' && !is_name_first(peek()))
                return fail(pos, "expected a name, '*' or '[' after '..'"), false;
        } else if (peek() != '*' && !is_name_first(peek())) {
            return fail(pos, "expected a name or '*' after '.'"), false;
        }
        if (peek() == '*') {
            pos++;
            sel.kind = path_selector_kind::wildcard;
        } else {
            const size_t start = pos;
            while (is_name_char(peek()))
                pos++;
            sel.kind = path_selector_kind::name;
            sel.name = text + start;
            sel.name_length = pos - start;
            *singular = !segment->descendant;
        }
        if (!arena_push(path, segment->selectors, segment->count, capacity, sel))
            return no_memory(), false;
        return true;
    }
bracketed:
    pos++;  // '['
    bool spaced = false;
    for (;;) {
        size_t before = pos;
        skip_blank();
        spaced = spaced || pos != before;
        sel = path_selector{};
        if (!parse_selector(&sel))
            return false;
        if (!arena_push(path, segment->selectors, segment->count, capacity, sel))
            return no_memory(), false;
        before = pos;
        skip_blank();
        spaced = spaced || pos != before;
        if (peek() == ',') {
            pos++;
            continue;
        }
        if (peek() == ']') {
            pos++;
            break;
        }
        return fail(pos, at_end() ? "expected ']'" : "expected ',' or ']'"), false;
    }
    // A singular query's brackets hold one name or index and no blank.
    *singular = !segment->descendant && !spaced && segment->count == 1 &&
                (segment->selectors[0].kind == path_selector_kind::name ||
                 segment->selectors[0].kind == path_selector_kind::index);
    return true;
}

bool parser::parse_selector(path_selector *sel)
{
    const char c = peek();
    if (c == '\'' || c == '"') {
        sel->kind = path_selector_kind::name;
        sel->name = parse_string(&sel->name_length);
        return sel->name != nullptr;
    }
    if (c == '*') {
        pos++;
        sel->kind = path_selector_kind::wildcard;
        return true;
    }
    if (c == '?') {
        pos++;
        skip_blank();
        sel->kind = path_selector_kind::filter;
        sel->filter = parse_or(false);
        return sel->filter != nullptr;
    }
    if (c != '-' && c != ':' && !is_digit(c))
        return fail(pos, "expected a selector"), false;
    sel->step = 1;
    if (c != ':') {
        if (!parse_int(&sel->index))
            return false;
        sel->has_start = true;
    }
    const size_t before = pos;
    skip_blank();
    if (peek() != ':') {
        pos = before;
        sel->kind = path_selector_kind::index;
        return true;
    }
    sel->kind = path_selector_kind::slice;
    pos++;
    skip_blank();
    if (peek() == '-' || is_digit(peek())) {
        if (!parse_int(&sel->end))
            return false;
        sel->has_end = true;
        skip_blank();
    }
    if (peek() == ':') {
        pos++;
        skip_blank();
        if (peek() == '-' || is_digit(peek()))
            if (!parse_int(&sel->step))
                return false;
    }
    return true;
}

// ---- filter expressions -------------------------------------------------------

path_expr *parser::to_logical(path_expr *e)
{
    if (is_logical(e))
        return e;
    switch (e->kind) {
    case path_expr_kind::query: e->kind = path_expr_kind::exists; return e;
    case path_expr_kind::function:
        if (info_of(e->function).result == value_type::value)
            return fail(e->offset, "this function's value is not a test; compare it");
        return e;
    default: return fail(e->offset, "a literal is not a test; compare it");
    }
}

path_expr *parser::to_value(path_expr *e, const char *why)
{
    switch (e->kind) {
    case path_expr_kind::literal: return e;
    case path_expr_kind::query:
        if (!e->query->singular)
            return fail(e->offset, "a query here must be singular (names and indices only)");
        e->kind = path_expr_kind::value_query;
        return e;
    case path_expr_kind::function:
        if (info_of(e->function).result != value_type::value)
            return fail(e->offset, "this function gives a logical value, not a comparable one");
        return e;
    default: return fail(e->offset, why);
    }
}

path_expr *parser::to_nodes(path_expr *e)
{
    if (e->kind == path_expr_kind::query) {
        e->kind = path_expr_kind::nodes_query;
        return e;
    }
    return fail(e->offset, "this argument must be a query");
}

// The operands of one run joined by `op` twice (|| or &&), each read by
// next, into items; false when one fails, its failure already recorded.
template <class Next>
bool parser::parse_operands(char op, Next next, path_expr **&items, size_t &count)
{
    size_t capacity = 0;
    for (;;) {
        path_expr *e = next();
        if (!e)
            return false;
        if (!arena_push(path, items, count, capacity, e)) {
            no_memory();
            return false;
        }
        const size_t before = pos;
        skip_blank();
        if (peek() == op && peek(1) == op) {
            pos += 2;
            skip_blank();
            continue;
        }
        pos = before;
        return true;
    }
}

// Two or more operands as one node of kind, each of them a logical value.
path_expr *parser::joined(path_expr_kind kind, size_t start, path_expr **items, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (!to_logical(items[i]))
            return nullptr;
    path_expr *e = make<path_expr>();
    if (!e)
        return nullptr;
    e->kind = kind;
    e->offset = start;
    e->items = items;
    e->count = count;
    return e;
}

// A literal's node, for a value the query already holds.
path_expr *parser::literal_node(size_t start, json_value *v)
{
    path_expr *e = make<path_expr>();
    if (!e)
        return nullptr;
    e->kind = path_expr_kind::literal;
    e->offset = start;
    e->literal = v;
    return e;
}

path_expr *parser::parse_or(bool argument)
{
    if (++depth > path_nesting_limit)
        return fail(pos, "filters, parentheses and calls nested too deep");
    const size_t start = pos;
    path_expr **items = nullptr;
    size_t count = 0;
    if (!parse_operands('|', [&] { return parse_and(argument); }, items, count))
        return nullptr;
    depth--;
    if (count == 1)
        return argument ? items[0] : to_logical(items[0]);
    return joined(path_expr_kind::logical_or, start, items, count);
}

path_expr *parser::parse_and(bool argument)
{
    (void)argument;
    const size_t start = pos;
    path_expr **items = nullptr;
    size_t count = 0;
    if (!parse_operands('&', [&] { return parse_basic(); }, items, count))
        return nullptr;
    if (count == 1)
        return items[0];
    return joined(path_expr_kind::logical_and, start, items, count);
}

bool comparison_op(const char *p, size_t left, path_compare_op *op, size_t *width)
{
    const char a = left > 0 ? p[0] : '\0', b = left > 1 ? p[1] : '\0';
    *width = 2;
    if (a == '=' && b == '=')
        *op = path_compare_op::eq;
    else if (a == '!' && b == '=')
        *op = path_compare_op::ne;
    else if (a == '<' && b == '=')
        *op = path_compare_op::le;
    else if (a == '>' && b == '=')
        *op = path_compare_op::ge;
    else if (a == '<' || a == '>') {
        *op = a == '<' ? path_compare_op::lt : path_compare_op::gt;
        *width = 1;
    } else
        return false;
    return true;
}

// basic-expr: a parenthesised or negated expression, a comparison, or an
// operand left for the caller to place (a test, or a function's argument).
path_expr *parser::parse_basic()
{
    const size_t start = pos;
    if (peek() == '!' || peek() == '(') {
        const bool negate = peek() == '!';
        if (negate) {
            pos++;
            skip_blank();
        }
        path_expr *inner;
        if (peek() == '(') {
            pos++;
            skip_blank();
            inner = parse_or(false);
            if (!inner)
                return nullptr;
            skip_blank();
            if (peek() != ')')
                return fail(pos, "expected ')'");
            pos++;
        } else {
            inner = parse_primary();
            if (!inner)
                return nullptr;
            if (inner->kind == path_expr_kind::literal)
                return fail(inner->offset, "'!' takes a query, a function or '('");
            if (!to_logical(inner))
                return nullptr;
        }
        if (!negate)
            return inner;
        path_expr *e = make<path_expr>();
        if (!e)
            return nullptr;
        e->kind = path_expr_kind::logical_not;
        e->offset = start;
        e->count = 1;
        e->items = make<path_expr *>();
        if (!e->items)
            return nullptr;
        e->items[0] = inner;
        return e;
    }
    path_expr *left = parse_primary();
    if (!left)
        return nullptr;
    const size_t before = pos;
    skip_blank();
    path_compare_op op;
    size_t width;
    if (!comparison_op(text + pos, length - pos, &op, &width)) {
        pos = before;
        return left;
    }
    pos += width;
    skip_blank();
    path_expr *right = parse_primary();
    if (!right)
        return nullptr;
    if (!to_value(left, "only values compare") || !to_value(right, "only values compare"))
        return nullptr;
    path_expr *e = make<path_expr>();
    if (!e)
        return nullptr;
    e->items = make<path_expr *>(2);
    if (!e->items)
        return nullptr;
    e->kind = path_expr_kind::compare;
    e->op = op;
    e->offset = start;
    e->count = 2;
    e->items[0] = left;
    e->items[1] = right;
    return e;
}

path_expr *parser::parse_primary()
{
    const size_t start = pos;
    const char c = peek();
    if (c == '$' || c == '@') {
        pos++;
        const path_query *q = parse_query(c == '$');
        if (!q)
            return nullptr;
        path_expr *e = make<path_expr>();
        if (!e)
            return nullptr;
        e->kind = path_expr_kind::query;
        e->offset = start;
        e->query = q;
        return e;
    }
    if (c == '\'' || c == '"') {
        size_t n;
        const char *s = parse_string(&n);
        if (!s)
            return nullptr;
        json_value *v = json_stringn_create(s, n);
        if (!v || !hold(v, nullptr))
            return no_memory();
        return literal_node(start, v);
    }
    if (c == '-' || is_digit(c))
        return parse_number();
    if (c >= 'a' && c <= 'z') {
        while ((peek() >= 'a' && peek() <= 'z') || peek() == '_' || is_digit(peek()))
            pos++;
        const size_t n = pos - start;
        const char *word = text + start;
        if (peek() == '(') {
            for (const function_info &f : functions)
                if (std::strlen(f.name) == n && std::memcmp(f.name, word, n) == 0)
                    return parse_function(start, f);
            return fail(start, "unknown function");
        }
        json_value *v = nullptr;
        if (n == 4 && std::memcmp(word, "true", 4) == 0)
            v = json_true_value();
        else if (n == 5 && std::memcmp(word, "false", 5) == 0)
            v = json_false_value();
        else if (n == 4 && std::memcmp(word, "null", 4) == 0)
            v = json_null_value();
        else
            return fail(start, "expected a literal, a query or a function call");
        return literal_node(start, v);
    }
    return fail(pos, at_end() ? "expression ends too soon"
                              : "expected a literal, a query or a function call");
}

path_expr *parser::parse_function(size_t start, const function_info &f)
{
    pos++;  // '('
    skip_blank();
    path_expr **args = nullptr;
    size_t count = 0, capacity = 0;
    if (peek() != ')') {
        for (;;) {
            path_expr *a = parse_or(true);
            if (!a)
                return nullptr;
            if (!arena_push(path, args, count, capacity, a))
                return no_memory();
            skip_blank();
            if (peek() == ',') {
                pos++;
                skip_blank();
                continue;
            }
            if (peek() == ')')
                break;
            return fail(pos, "expected ',' or ')'");
        }
    }
    pos++;  // ')'
    if (count != f.arity)
        return fail(start, f.arity == 1 ? "this function takes one argument"
                                        : "this function takes two arguments");
    for (size_t i = 0; i < count; i++) {
        path_expr *a = f.params[i] == value_type::nodes
                           ? to_nodes(args[i])
                           : to_value(args[i], "this argument must be a value, not a test");
        if (!a)
            return nullptr;
    }
    path_expr *e = make<path_expr>();
    if (!e)
        return nullptr;
    e->kind = path_expr_kind::function;
    e->function = f.function;
    e->offset = start;
    e->items = args;
    e->count = count;
    // A literal pattern is compiled once, here.
    if ((f.function == path_function::match || f.function == path_function::search) &&
        args[1]->kind == path_expr_kind::literal && json_is_string(args[1]->literal)) {
        bool no_mem = false;
        regex_program *r = regex_compile(json_string_text(args[1]->literal),
                                         json_string_length(args[1]->literal), &no_mem);
        if (no_mem)
            return no_memory();
        if (!r)
            e->regex_invalid = true;
        else if (!hold(nullptr, r))
            return no_memory();
        e->regex = r;
    }
    return e;
}

// The offset of the first byte that is not strict UTF-8.
size_t bad_utf8_offset(const char *text, size_t length)
{
    const char *p = text, *end = text + length;
    while (p < end) {
        const char *next = utf8_next(p, static_cast<size_t>(end - p), nullptr);
        if (!next || next == p)
            break;
        p = next;
    }
    return static_cast<size_t>(p - text);
}

void set_error(json_path_error *error, json_path_code code, size_t offset, const char *message)
{
    if (!error)
        return;
    error->code = code;
    error->offset = offset;
    std::snprintf(error->message, sizeof error->message, "%s", message);
}

}  // namespace

json_path *json_path_compile(const char *text, size_t length, json_path_error *error)
{
    set_error(error, JSON_PATH_OK, 0, "");
    if (!text) {
        set_error(error, JSON_PATH_BAD_ARGUMENT, 0, "null query text");
        return nullptr;
    }
    json_path *path = static_cast<json_path *>(json_mem_alloc(sizeof(json_path)));
    if (!path) {
        set_error(error, JSON_PATH_NO_MEMORY, 0, "out of memory");
        return nullptr;
    }
    path->blocks = nullptr;
    path->cleanups = nullptr;
    path->query = nullptr;
    parser p{path, text, length};
    if (!utf8_validate(text, length)) {
        p.fail(bad_utf8_offset(text, length), "invalid UTF-8");
    } else if (p.peek() != '$') {
        p.fail(0, "a query starts with '$'");
    } else {
        p.pos = 1;
        path->query = p.parse_query(true);
        if (path->query && !p.at_end())
            p.fail(p.pos,
                   is_blank(p.peek()) ? "blank space after the query" : "unexpected character");
    }
    if (p.code != JSON_PATH_OK) {
        set_error(error, p.code, p.error_offset, p.message);
        path_free_all(path);
        return nullptr;
    }
    return path;
}

void json_path_destroy(json_path *path)
{
    if (path)
        path_free_all(path);
}
