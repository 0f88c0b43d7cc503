// The compiled form of a JSONPath query, shared by the compiler, the
// evaluator and the tests.  Everything a compiled query holds lies in its
// arena (one list of blocks from the hooks), apart from the literal values
// and the regular expressions, which its cleanup list releases; so freeing a
// query, whole or half built, is walking two lists.
#ifndef ORDERLY_PATH_PATH_H
#define ORDERLY_PATH_PATH_H

#include <cstddef>
#include <cstdint>

#include "orderly.h"

namespace orderly::internal {

struct regex_program;

// Filters, parentheses and function calls nest at most this deep in a
// query; deeper is a syntax error.  The compiler and the evaluator recurse
// once per level, so this bounds their stack whatever the query.
constexpr int path_nesting_limit = 32;

// Indices and slice bounds lie within +-(2^53 - 1).
constexpr int64_t path_int_limit = (int64_t(1) << 53) - 1;

enum class path_selector_kind : uint8_t { name, wildcard, index, slice, filter };

struct path_expr;

struct path_selector {
    path_selector_kind kind;
    bool has_start, has_end;  // slice
    const char *name;         // name: the decoded bytes (not NUL-terminated)
    size_t name_length;
    int64_t index;            // index; slice: start
    int64_t end, step;        // slice
    const path_expr *filter;  // filter
};

struct path_segment {
    bool descendant;
    size_t count;
    path_selector *selectors;
};

struct path_query {
    bool absolute;  // from $ rather than @
    bool singular;  // only child segments of one name or index each
    size_t count;
    path_segment *segments;
};

enum class path_expr_kind : uint8_t {
    // logical
    logical_or,
    logical_and,
    logical_not,
    compare,
    exists,  // a query as a test: true when it selects a node
    // values
    literal,
    value_query,  // a singular query: its one node, or Nothing
    // nodes
    nodes_query,
    // any type, by the function's
    function,
    // a query not yet placed (only while compiling)
    query,
};

enum class path_compare_op : uint8_t { eq, ne, lt, le, gt, ge };
enum class path_function : uint8_t { length, count, match, search, value };

struct path_expr {
    path_expr_kind kind;
    path_compare_op op;
    path_function function;
    bool regex_invalid;  // match, search: the literal pattern is not an I-Regexp
    size_t offset;       // of its first byte in the query text
    size_t count;        // operands of and/or, arguments of a function
    path_expr **items;   // ...; not and compare: one and two
    const path_query *query;
    json_value *literal;   // held by the query's cleanup list
    regex_program *regex;  // match, search with a literal pattern
};

}  // namespace orderly::internal

// Blocks of the arena; a query is freed block by block.
struct path_block;
struct path_cleanup;

struct json_path {
    path_block *blocks;
    path_cleanup *cleanups;
    const orderly::internal::path_query *query;
};

namespace orderly::internal {

// ---- evaluation, for the public entry points ----

// What to select and, when paths is not null, the Normalized Path of each
// node.  On success true, with *nodes a new array of the nodes (each
// retained); false with nothing allocated when memory runs out or the
// document holds itself (*loop then true).
bool path_evaluate(const json_path *path, const json_value *doc, json_value **nodes,
                   json_value **paths, bool *loop);

// The Normalized Path text of one member name, as it goes between the
// quotes of ['...'], appended to out (which must have room for 6 bytes per
// byte of name); the bytes written.
size_t path_escape_name(const char *name, size_t length, char *out);

}  // namespace orderly::internal

#endif
