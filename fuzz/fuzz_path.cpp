// Fuzzes json_path_compile and json_path_select / json_path_select_paths:
// the input is a query text, a NUL, then a document text (parsed leniently
// when it is not JSON, else an empty object).  Oracles: no selected node
// lies outside the document (each is the document or a value reachable from
// it); select and select_paths agree in count; each Normalized Path, turned
// into a JSON Pointer, names its very node; a rejected query has an offset
// within the text and a message; the document is unchanged; a select with
// a failing allocation gives null or the same nodes.  Leaks are the
// sanitizer's to find.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "fuzz_input.h"
#include "normalized_path.h"
#include "orderly.h"

namespace {

[[noreturn]] void fail_check(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "fuzz_path: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

void collect(const json_value *v, std::unordered_set<const json_value *> &nodes)
{
    // The fuzzer's documents are parsed, so at most JSON_MAX_DEPTH deep.
    nodes.insert(v);
    if (json_is_array(v))
        for (size_t i = 0; i < json_array_size(v); i++)
            collect(json_array_at(v, i), nodes);
    else if (json_is_object(v))
        for (json_object_entry *e = json_object_first_entry(v); e; e = json_object_next_entry(v, e))
            collect(json_object_entry_value(e), nodes);
}

std::string text_of(const json_value *v)
{
    char *s = json_encode_to_string(v, JSON_FMT_COMPACT | JSON_FMT_ANY);
    std::string out = s ? s : "";
    json_mem_free(s);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fuzz_setup(), true);
    (void)ready;
    const char *text = reinterpret_cast<const char *>(data);
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', size));
    const size_t query_length = nul ? static_cast<size_t>(nul - text) : size;
    const std::string query(text, query_length);
    const char *doc_text = nul ? nul + 1 : "";
    const size_t doc_length = nul ? size - query_length - 1 : 0;

    json_path_error error;
    json_path *path = json_path_compile(query.data(), query.size(), &error);
    if (!path) {
        if (error.code != JSON_PATH_SYNTAX || error.offset > query.size() || !error.message[0])
            fail_check("a rejected query without a syntax error, its offset or message", query);
        return 0;
    }
    json_value *doc = json_parse(doc_text, doc_length,
                                 JSON_PARSE_ALLOW_COMMENTS | JSON_PARSE_ALLOW_TRAILING_COMMAS |
                                     JSON_PARSE_BIG_NUMBERS_EXACT,
                                 nullptr);
    if (!doc)
        doc = json_object_create();
    const std::string before = text_of(doc);
    std::unordered_set<const json_value *> nodes;
    collect(doc, nodes);

    json_value *selected = json_path_select(path, doc);
    json_value *paths = json_path_select_paths(path, doc);
    if (!selected || !paths)
        fail_check("a select failed without a failing allocation", query);
    if (json_array_size(selected) != json_array_size(paths))
        fail_check("select and select_paths disagree", query);
    for (size_t i = 0; i < json_array_size(selected); i++) {
        const json_value *node = json_array_at(selected, i);
        if (!nodes.count(node))
            fail_check("a selected node outside the document", query);
        const json_value *p = json_array_at(paths, i);
        const std::string normalized(json_string_text(p), json_string_length(p));
        const std::string pointer = normalized_path::pointer_of(normalized);
        if (json_pointer_get(doc, pointer.data(), pointer.size()) != node)
            fail_check("a Normalized Path that does not name its node", query + " " + normalized);
    }
    // Every fourth input selects again with one allocation failing at a
    // point the input picks: null, or the very same nodes.
    if (size % 4 == 0) {
        // Not the first byte, which is '$' in every query that compiles.
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < size; i++)
            h = (h ^ data[i]) * 16777619u;
        fail_countdown = static_cast<long>(h % 64);
        json_value *again = json_path_select(path, doc);
        fail_countdown = -1;
        if (again) {
            if (json_array_size(again) != json_array_size(selected))
                fail_check("a select with a failing allocation gave other nodes", query);
            for (size_t i = 0; i < json_array_size(again); i++)
                if (json_array_at(again, i) != json_array_at(selected, i))
                    fail_check("a select with a failing allocation gave other nodes", query);
        }
        json_release(again);
    }
    json_release(selected);
    json_release(paths);
    if (text_of(doc) != before)
        fail_check("the query changed the document", query);
    json_release(doc);
    json_path_destroy(path);
    return 0;
}
