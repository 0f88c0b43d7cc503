// Running JSONPath queries in the tests: the nodes a query selects as
// compact texts, their Normalized Paths, and each path turned back into a
// JSON Pointer (written here from the path grammar, independently of the
// library's writer) so that a table case also proves every node it selects
// is the very node of the document its path names.
#ifndef ORDERLY_TEST_PATH_CHECK_H
#define ORDERLY_TEST_PATH_CHECK_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "normalized_path.h"
#include "orderly.h"

namespace path_check {

inline std::string text_of(const json_value *v)
{
    char *s = json_encode_to_string(v, JSON_FMT_COMPACT | JSON_FMT_ANY);
    std::string out = s ? s : "<unencodable>";
    json_mem_free(s);
    return out;
}

struct result {
    bool compiled = false;
    json_path_error error{};
    std::vector<std::string> nodes, paths;
};

// Runs query over doc; checks on the way that select and select_paths agree
// and that each path names its node.
inline result run(const std::string &query, json_value *doc)
{
    result r;
    json_path *p = json_path_compile(query.data(), query.size(), &r.error);
    r.compiled = p != nullptr;
    if (!p)
        return r;
    json_value *nodes = json_path_select(p, doc);
    json_value *paths = json_path_select_paths(p, doc);
    EXPECT_NE(nodes, nullptr) << query;
    EXPECT_NE(paths, nullptr) << query;
    if (nodes && paths) {
        EXPECT_EQ(json_array_size(nodes), json_array_size(paths)) << query;
        for (size_t i = 0; i < json_array_size(nodes); i++) {
            json_value *node = json_array_at(nodes, i);
            r.nodes.push_back(text_of(node));
            if (i < json_array_size(paths)) {
                json_value *s = json_array_at(paths, i);
                std::string path(json_string_text(s), json_string_length(s));
                r.paths.push_back(path);
                std::string pointer = normalized_path::pointer_of(path);
                EXPECT_EQ(json_pointer_get(doc, pointer.data(), pointer.size()), node)
                    << query << ": " << path << " does not name its node";
            }
        }
    }
    json_release(nodes);
    json_release(paths);
    json_path_destroy(p);
    return r;
}

inline json_value *parse(const std::string &text)
{
    json_parse_error e;
    json_value *v = json_parse(text.data(), text.size(), JSON_PARSE_BIG_NUMBERS_EXACT, &e);
    EXPECT_NE(v, nullptr) << text << ": " << e.message;
    return v;
}

// The compact texts of the elements of a JSON array text.
inline std::vector<std::string> texts(const std::string &array)
{
    std::vector<std::string> out;
    json_value *v = parse(array);
    for (size_t i = 0; i < json_array_size(v); i++)
        out.push_back(text_of(json_array_at(v, i)));
    json_release(v);
    return out;
}

}  // namespace path_check

#endif
