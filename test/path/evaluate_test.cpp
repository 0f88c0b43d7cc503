// Selection: each selector, segment, comparison rule and function, as
// tables of document, query, nodes and Normalized Paths taken from RFC
// 9535's text and examples; every case also checks that each path names its
// node (path_check.h).  Then the properties: $..* visits every node once,
// and a query never changes the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orderly.h"
#include "path_check.h"
#include "random_tree.h"

using path_check::run;
using path_check::texts;

namespace {

struct row {
    const char *query;
    const char *nodes;               // a JSON array of the expected nodes; "": not checked
    std::vector<std::string> paths;  // their Normalized Paths; empty: not checked
};

void check_table(const char *doc_text, const std::vector<row> &rows)
{
    json_value *doc = path_check::parse(doc_text);
    char *before = json_encode_to_string(doc, JSON_FMT_COMPACT);
    for (const row &r : rows) {
        path_check::result got = run(r.query, doc);
        ASSERT_TRUE(got.compiled) << r.query << ": " << got.error.message << " at "
                                  << got.error.offset;
        if (*r.nodes) {
            EXPECT_EQ(got.nodes, texts(r.nodes)) << r.query;
        }
        if (!r.paths.empty() || std::string(r.nodes) == "[]") {
            EXPECT_EQ(got.paths, r.paths) << r.query;
        }
    }
    char *after = json_encode_to_string(doc, JSON_FMT_COMPACT);
    EXPECT_STREQ(before, after) << "a query changed the document";
    json_mem_free(before);
    json_mem_free(after);
    json_release(doc);
}

const char *bookstore = R"({ "store": {
    "book": [
      { "category": "reference", "author": "Nigel Rees", "title": "Sayings of the Century", "price": 8.95 },
      { "category": "fiction", "author": "Evelyn Waugh", "title": "Sword of Honour", "price": 12.99 },
      { "category": "fiction", "author": "Herman Melville", "title": "Moby Dick", "isbn": "0-553-21311-3", "price": 8.99 },
      { "category": "fiction", "author": "J. R. R. Tolkien", "title": "The Lord of the Rings", "isbn": "0-395-19395-8", "price": 22.99 }
    ],
    "bicycle": { "color": "red", "price": 399 } } })";

TEST(PathSelect, BookstoreOverview)
{
    check_table(
        bookstore,
        {
            {"$.store.book[*].author",
             R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])",
             {"$['store']['book'][0]['author']", "$['store']['book'][1]['author']",
              "$['store']['book'][2]['author']", "$['store']['book'][3]['author']"}},
            {"$..author",
             R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])",
             {}},
            {"$.store.*",
             R"([[{"category":"reference","author":"Nigel Rees","title":"Sayings of the Century","price":8.95},{"category":"fiction","author":"Evelyn Waugh","title":"Sword of Honour","price":12.99},{"category":"fiction","author":"Herman Melville","title":"Moby Dick","isbn":"0-553-21311-3","price":8.99},{"category":"fiction","author":"J. R. R. Tolkien","title":"The Lord of the Rings","isbn":"0-395-19395-8","price":22.99}],{"color":"red","price":399}])",
             {"$['store']['book']", "$['store']['bicycle']"}},
            {"$.store..price",
             "[8.95,12.99,8.99,22.99,399]",
             {"$['store']['book'][0]['price']", "$['store']['book'][1]['price']",
              "$['store']['book'][2]['price']", "$['store']['book'][3]['price']",
              "$['store']['bicycle']['price']"}},
            {"$..book[2]",
             R"([{"category":"fiction","author":"Herman Melville","title":"Moby Dick","isbn":"0-553-21311-3","price":8.99}])",
             {"$['store']['book'][2]"}},
            {"$..book[2].author", R"(["Herman Melville"])", {"$['store']['book'][2]['author']"}},
            {"$..book[2].publisher", "[]", {}},
            {"$..book[-1].title",
             R"(["The Lord of the Rings"])",
             {"$['store']['book'][3]['title']"}},
            {"$..book[0,1].title", R"(["Sayings of the Century","Sword of Honour"])", {}},
            {"$..book[:2].title", R"(["Sayings of the Century","Sword of Honour"])", {}},
            {"$..book[?@.isbn].title", R"(["Moby Dick","The Lord of the Rings"])", {}},
            {"$..book[?@.price<10].title",
             R"(["Sayings of the Century","Moby Dick"])",
             {"$['store']['book'][0]['title']", "$['store']['book'][2]['title']"}},
            {"$..*[?@ == 'red']", R"(["red"])", {"$['store']['bicycle']['color']"}},
        });
}

TEST(PathSelect, RootAndNames)
{
    check_table(R"({"o": {"j j": {"k.k": 3}}, "'": {"@": 2}})",
                {
                    {"$", R"([{"o":{"j j":{"k.k":3}},"'":{"@":2}}])", {"$"}},
                    {"$.o['j j']", R"([{"k.k":3}])", {"$['o']['j j']"}},
                    {"$.o['j j']['k.k']", "[3]", {"$['o']['j j']['k.k']"}},
                    {R"($.o["j j"]["k.k"])", "[3]", {"$['o']['j j']['k.k']"}},
                    {R"($["'"]["@"])", "[2]", {R"($['\'']['@'])"}},
                    {R"($['\''])", R"([{"@":2}])", {R"($['\''])"}},
                    {"$ .o", R"([{"j j":{"k.k":3}}])", {}},
                    {"$.absent", "[]", {}},
                    {"$.o.absent.deeper", "[]", {}},
                    {"$[0]", "[]", {}},
                });
    // Every escape of a name, in both quotes, against a member named by it.
    check_table(R"({"\b\f\n\r\t/\\\"'\u0001\u001f\u007f\u00e9\ud83d\ude00": 1, "a": 2})",
                {
                    {R"($["\b\f\n\r\t\/\\\"'\u0001\u001F\u007f\u00E9\uD83D\uDE00"])",
                     "[1]",
                     {R"($['\b\f\n\r\t/\\"\'\u0001\u001f)"
                      "\x7f\xc3\xa9\xf0\x9f\x98\x80']"}},
                    {R"($['\b\f\n\r\t\/\\"\'\u0001\u001f)"
                     "\x7f\xc3\xa9\xf0\x9f\x98\x80']",
                     "[1]",
                     {}},
                    {R"($["\u0061"])", "[2]", {"$['a']"}},
                    {"$.a", "[2]", {"$['a']"}},
                });
    // Shorthand names: letters, '_', digits after the first, any non-ASCII.
    check_table(R"({"_a1": 1, "\u00e9t\u00e9": 2, "true": 3, "null": 4, "\ud83d\ude00": 5})",
                {
                    {"$._a1", "[1]", {}},
                    {"$.\xc3\xa9t\xc3\xa9", "[2]", {}},
                    {"$.true", "[3]", {}},
                    {"$.null", "[4]", {}},
                    {"$.\xf0\x9f\x98\x80", "[5]", {}},
                });
}

TEST(PathSelect, Wildcards)
{
    check_table(R"({"o": {"j": 1, "k": 2}, "a": [5, 3]})",
                {
                    {"$[*]", R"([{"j":1,"k":2},[5,3]])", {"$['o']", "$['a']"}},
                    {"$.*", R"([{"j":1,"k":2},[5,3]])", {"$['o']", "$['a']"}},
                    {"$.o[*]", "[1,2]", {"$['o']['j']", "$['o']['k']"}},
                    {"$.o[*, *]",
                     "[1,2,1,2]",
                     {"$['o']['j']", "$['o']['k']", "$['o']['j']", "$['o']['k']"}},
                    {"$.a[*]", "[5,3]", {"$['a'][0]", "$['a'][1]"}},
                    {"$.a[*].x", "[]", {}},
                    {"$.o.j.*", "[]", {}},
                });
}

TEST(PathSelect, Indices)
{
    check_table(R"(["a","b"])", {
                                    {"$[1]", R"(["b"])", {"$[1]"}},
                                    {"$[0]", R"(["a"])", {"$[0]"}},
                                    {"$[-2]", R"(["a"])", {"$[0]"}},
                                    {"$[-1]", R"(["b"])", {"$[1]"}},
                                    {"$[2]", "[]", {}},
                                    {"$[-3]", "[]", {}},
                                    {"$[9007199254740991]", "[]", {}},
                                    {"$[-9007199254740991]", "[]", {}},
                                    {"$.a", "[]", {}},
                                });
}

TEST(PathSelect, Slices)
{
    check_table(
        R"(["a", "b", "c", "d", "e", "f", "g"])",
        {
            {"$[1:3]", R"(["b","c"])", {"$[1]", "$[2]"}},
            {"$[5:]", R"(["f","g"])", {"$[5]", "$[6]"}},
            {"$[1:5:2]", R"(["b","d"])", {"$[1]", "$[3]"}},
            {"$[5:1:-2]", R"(["f","d"])", {"$[5]", "$[3]"}},
            {"$[::-1]", R"(["g","f","e","d","c","b","a"])", {}},
            {"$[:]", R"(["a","b","c","d","e","f","g"])", {}},
            {"$[::]", R"(["a","b","c","d","e","f","g"])", {}},
            {"$[::0]", "[]", {}},
            {"$[1:1]", "[]", {}},
            {"$[3:1]", "[]", {}},
            {"$[-2:]", R"(["f","g"])", {}},
            {"$[:-5]", R"(["a","b"])", {}},
            {"$[-100:2]", R"(["a","b"])", {}},
            {"$[5:100]", R"(["f","g"])", {}},
            {"$[::3]", R"(["a","d","g"])", {}},
            {"$[::-3]", R"(["g","d","a"])", {}},
            {"$[-1:-4:-1]", R"(["g","f","e"])", {}},
            {"$[2::-1]", R"(["c","b","a"])", {}},
            {"$[:2:-1]", R"(["g","f","e","d"])", {}},
            {"$[100:0:-2]", R"(["g","e","c"])", {}},
            {"$[-100::-1]", "[]", {}},
            {"$[1:-1:9007199254740991]", R"(["b"])", {}},
            {"$[::-9007199254740991]", R"(["g"])", {}},
            {"$[-9007199254740991:9007199254740991]", R"(["a","b","c","d","e","f","g"])", {}},
            {"$[9007199254740991:-9007199254740991:-1]", R"(["g","f","e","d","c","b","a"])", {}},
            {"$[1 : 3 : 1]", R"(["b","c"])", {}},
        });
    check_table(R"({"a": [], "o": {"0": 1}})", {
                                                   {"$.a[:]", "[]", {}},
                                                   {"$.a[::-1]", "[]", {}},
                                                   {"$.o[0:1]", "[]", {}},
                                               });
}

// A reference model of the slice rules written from the RFC's Bounds
// procedure, over every start, end and step in a small range, against
// arrays of length 0 to 5.
TEST(PathSelect, SlicesAgainstTheBoundsProcedureExhaustive)
{
    for (int len = 0; len <= 5; len++) {
        json_value *doc = json_array_create();
        for (int i = 0; i < len; i++)
            json_array_append_new(doc, json_integer_create(i));
        for (int start = -8; start <= 8; start++)
            for (int end = -8; end <= 8; end++)
                for (int step = -4; step <= 4; step++)
                    for (int form = 0; form < 4; form++) {
                        const bool has_start = form & 1, has_end = form & 2;
                        std::string q = "$[" + (has_start ? std::to_string(start) : "") + ":" +
                                        (has_end ? std::to_string(end) : "") + ":" +
                                        std::to_string(step) + "]";
                        std::vector<std::string> want;
                        auto norm = [&](int i) { return i >= 0 ? i : len + i; };
                        if (step > 0) {
                            int s = has_start ? norm(start) : 0, e = has_end ? norm(end) : len;
                            int lo = std::min(std::max(s, 0), len),
                                hi = std::min(std::max(e, 0), len);
                            for (int i = lo; i < hi; i += step)
                                want.push_back(std::to_string(i));
                        } else if (step < 0) {
                            int s = has_start ? norm(start) : len - 1,
                                e = has_end ? norm(end) : -len - 1;
                            int hi = std::min(std::max(s, -1), len - 1),
                                lo = std::min(std::max(e, -1), len - 1);
                            for (int i = hi; lo < i; i += step)
                                want.push_back(std::to_string(i));
                        }
                        path_check::result got = run(q, doc);
                        ASSERT_TRUE(got.compiled) << q;
                        ASSERT_EQ(got.nodes, want) << q << " over " << len << " elements";
                    }
        json_release(doc);
    }
}

TEST(PathSelect, ChildAndDescendantSegments)
{
    check_table(R"(["a", "b", "c", "d", "e", "f", "g"])",
                {
                    {"$[0, 3]", R"(["a","d"])", {"$[0]", "$[3]"}},
                    {"$[0:2, 5]", R"(["a","b","f"])", {"$[0]", "$[1]", "$[5]"}},
                    {"$[0, 0]", R"(["a","a"])", {"$[0]", "$[0]"}},
                    {"$[ 0 , 1 ]", R"(["a","b"])", {}},
                });
    check_table(
        R"({"o": {"j": 1, "k": 2}, "a": [5, 3, [{"j": 4}, {"k": 6}]]})",
        {
            {"$..j", "[1,4]", {"$['o']['j']", "$['a'][2][0]['j']"}},
            {"$..[0]", R"([5,{"j":4}])", {"$['a'][0]", "$['a'][2][0]"}},
            {"$..[*]",
             R"([{"j":1,"k":2},[5,3,[{"j":4},{"k":6}]],1,2,5,3,[{"j":4},{"k":6}],{"j":4},{"k":6},4,6])",
             {"$['o']", "$['a']", "$['o']['j']", "$['o']['k']", "$['a'][0]", "$['a'][1]",
              "$['a'][2]", "$['a'][2][0]", "$['a'][2][1]", "$['a'][2][0]['j']",
              "$['a'][2][1]['k']"}},
            {"$..*",
             R"([{"j":1,"k":2},[5,3,[{"j":4},{"k":6}]],1,2,5,3,[{"j":4},{"k":6}],{"j":4},{"k":6},4,6])",
             {}},
            {"$..o", R"([{"j":1,"k":2}])", {"$['o']"}},
            {"$.o..[*, *]",
             "[1,2,1,2]",
             {"$['o']['j']", "$['o']['k']", "$['o']['j']", "$['o']['k']"}},
            {"$.a..[0, 1]",
             R"([5,3,{"j":4},{"k":6}])",
             {"$['a'][0]", "$['a'][1]", "$['a'][2][0]", "$['a'][2][1]"}},
            {"$..['j','k']", "[1,2,4,6]", {}},
            {"$.o.j..*", "[]", {}},
            {"$..[?@==4]", "[4]", {"$['a'][2][0]['j']"}},
        });
}

TEST(PathSelect, Null)
{
    check_table(R"({"a": null, "b": [null], "c": [{}], "null": 1})",
                {
                    {"$.a", "[null]", {"$['a']"}},
                    {"$.a[0]", "[]", {}},
                    {"$.a.d", "[]", {}},
                    {"$.b[0]", "[null]", {"$['b'][0]"}},
                    {"$.b[*]", "[null]", {"$['b'][0]"}},
                    {"$.b[?@]", "[null]", {"$['b'][0]"}},
                    {"$.b[?@==null]", "[null]", {"$['b'][0]"}},
                    {"$.c[?@.d==null]", "[]", {}},
                    {"$.null", "[1]", {"$['null']"}},
                });
}

TEST(PathSelect, Filters)
{
    check_table(
        R"({"a": [3, 5, 1, 2, 4, 6, {"b": "j"}, {"b": "k"}, {"b": {}}, {"b": "kilo"}],
                    "o": {"p": 1, "q": 2, "r": 3, "s": 5, "t": {"u": 6}}, "e": "f"})",
        {
            {"$.a[?@.b == 'kilo']", R"([{"b":"kilo"}])", {"$['a'][9]"}},
            {"$.a[?(@.b == 'kilo')]", R"([{"b":"kilo"}])", {"$['a'][9]"}},
            {"$.a[?@>3.5]", "[5,4,6]", {"$['a'][1]", "$['a'][4]", "$['a'][5]"}},
            {"$.a[?@.b]",
             R"([{"b":"j"},{"b":"k"},{"b":{}},{"b":"kilo"}])",
             {"$['a'][6]", "$['a'][7]", "$['a'][8]", "$['a'][9]"}},
            {"$[?@.*]",
             R"([[3,5,1,2,4,6,{"b":"j"},{"b":"k"},{"b":{}},{"b":"kilo"}],{"p":1,"q":2,"r":3,"s":5,"t":{"u":6}}])",
             {"$['a']", "$['o']"}},
            {"$[?@[?@.b]]",
             R"([[3,5,1,2,4,6,{"b":"j"},{"b":"k"},{"b":{}},{"b":"kilo"}]])",
             {"$['a']"}},
            {"$.o[?@<3, ?@<3]",
             "[1,2,1,2]",
             {"$['o']['p']", "$['o']['q']", "$['o']['p']", "$['o']['q']"}},
            {R"($.a[?@<2 || @.b == "k"])", R"([1,{"b":"k"}])", {"$['a'][2]", "$['a'][7]"}},
            {R"($.a[?match(@.b, "[jk]")])", R"([{"b":"j"},{"b":"k"}])", {"$['a'][6]", "$['a'][7]"}},
            {R"($.a[?search(@.b, "[jk]")])",
             R"([{"b":"j"},{"b":"k"},{"b":"kilo"}])",
             {"$['a'][6]", "$['a'][7]", "$['a'][9]"}},
            {"$.o[?@>1 && @<4]", "[2,3]", {"$['o']['q']", "$['o']['r']"}},
            {"$.o[?@.u || @.x]", R"([{"u":6}])", {"$['o']['t']"}},
            {"$.a[?@.b == $.x]",
             "[3,5,1,2,4,6]",
             {"$['a'][0]", "$['a'][1]", "$['a'][2]", "$['a'][3]", "$['a'][4]", "$['a'][5]"}},
            {"$.a[?@ == @]", R"([3,5,1,2,4,6,{"b":"j"},{"b":"k"},{"b":{}},{"b":"kilo"}])", {}},
            {"$.e[?@]", "[]", {}},
            {"$[? @.p]", R"([{"p":1,"q":2,"r":3,"s":5,"t":{"u":6}}])", {"$['o']"}},
            {"$.a[?!@.b]", "[3,5,1,2,4,6]", {}},
            {"$.a[?!(@ > 3)]", R"([3,1,2,{"b":"j"},{"b":"k"},{"b":{}},{"b":"kilo"}])", {}},
            {"$.a[? ! ( @ > 3 ) ]", R"([3,1,2,{"b":"j"},{"b":"k"},{"b":{}},{"b":"kilo"}])", {}},
            {"$.a[?@ == $.a[0]]", "[3]", {}},
            {"$.a[?$.o.t.u == 6 && @ < 2]", "[1]", {}},
        });
}

// && binds tighter than ||; ! applies to the test or parenthesis after it.
TEST(PathSelect, LogicalPrecedence)
{
    check_table(
        R"([{"a":1,"b":1,"c":1},{"a":1},{"b":1},{"c":1},{"b":1,"c":1},{}])",
        {
            {"$[?@.a || @.b && @.c]", R"([{"a":1,"b":1,"c":1},{"a":1},{"b":1,"c":1}])", {}},
            {"$[?(@.a || @.b) && @.c]", R"([{"a":1,"b":1,"c":1},{"b":1,"c":1}])", {}},
            {"$[?@.b && @.c || @.a]", R"([{"a":1,"b":1,"c":1},{"a":1},{"b":1,"c":1}])", {}},
            {"$[?!@.a && @.b]", R"([{"b":1},{"b":1,"c":1}])", {}},
            {"$[?!(@.a && @.b)]", R"([{"a":1},{"b":1},{"c":1},{"b":1,"c":1},{}])", {}},
            {"$[?!@.a || @.a && !@.b]", R"([{"a":1},{"b":1},{"c":1},{"b":1,"c":1},{}])", {}},
            {"$[?((@.a))]", R"([{"a":1,"b":1,"c":1},{"a":1}])", {}},
        });
}

// The comparison table of the RFC's section on comparisons, each as a
// filter over a document with two members: true selects both, false none.
TEST(PathSelect, ComparisonTable)
{
    const char *doc = R"({"obj": {"x": "y"}, "arr": [2, 3]})";
    struct {
        const char *expr;
        bool truth;
    } cases[] = {
        {"$.absent1 == $.absent2", true},
        {"$.absent1 <= $.absent2", true},
        {"$.absent == 'g'", false},
        {"$.absent1 != $.absent2", false},
        {"$.absent != 'g'", true},
        {"1 <= 2", true},
        {"1 > 2", false},
        {"13 == '13'", false},
        {"'a' <= 'b'", true},
        {"'a' > 'b'", false},
        {"$.obj == $.arr", false},
        {"$.obj != $.arr", true},
        {"$.obj == $.obj", true},
        {"$.obj != $.obj", false},
        {"$.arr == $.arr", true},
        {"$.arr != $.arr", false},
        {"$.obj == 17", false},
        {"$.obj != 17", true},
        {"$.obj <= $.arr", false},
        {"$.obj < $.arr", false},
        {"$.obj <= $.obj", true},
        {"$.arr <= $.arr", true},
        {"1 <= $.arr", false},
        {"1 >= $.arr", false},
        {"1 > $.arr", false},
        {"1 < $.arr", false},
        {"true <= true", true},
        {"true > true", false},
        // and around them
        {"$.absent < $.absent", false},
        {"$.absent >= $.absent", true},
        {"null == null", true},
        {"null < null", false},
        {"false == false", true},
        {"true == false", false},
        {"false < true", false},
        {"null == false", false},
        {"$.arr == [2,3]", false},  // not a literal: see the syntax tests
    };
    json_value *d = path_check::parse(doc);
    for (const auto &c : cases) {
        std::string q = std::string("$[?") + c.expr + "]";
        path_check::result got = run(q, d);
        if (std::string(c.expr).find('[') != std::string::npos && !got.compiled)
            continue;  // an array literal is not in the grammar
        ASSERT_TRUE(got.compiled) << q << ": " << got.error.message;
        EXPECT_EQ(got.nodes.size(), c.truth ? 2u : 0u) << q;
    }
    json_release(d);
}

// Numbers compare by value across kinds: integers, reals, exact numbers
// (kept as their text), and literals of every form.
TEST(PathSelect, NumbersByValue)
{
    json_parse_error e;
    const char *text = R"([1, 1.0, 1e0, 10e-1, 100000000000000000000000000000, 1e29,
        0.1, 0.30000000000000004, -0, 0, 9007199254740993, 9007199254740992,
        18446744073709551615, 1.5, -1.5])";
    json_value *doc = json_parse(text, strlen(text), JSON_PARSE_NUMBERS_EXACT, &e);
    ASSERT_NE(doc, nullptr);
    struct {
        const char *query;
        std::vector<std::string> indices;
    } cases[] = {
        {"$[?@ == 1]", {"$[0]", "$[1]", "$[2]", "$[3]"}},
        {"$[?@ == 1.0]", {"$[0]", "$[1]", "$[2]", "$[3]"}},
        {"$[?@ == 0.1e1]", {"$[0]", "$[1]", "$[2]", "$[3]"}},
        {"$[?@ == 1e29]", {"$[4]", "$[5]"}},
        {"$[?@ == 100000000000000000000000000000.000]", {"$[4]", "$[5]"}},
        {"$[?@ == 0.1]", {"$[6]"}},
        {"$[?@ == 0.30000000000000004]", {"$[7]"}},
        {"$[?@ == 0]", {"$[8]", "$[9]"}},
        {"$[?@ == -0]", {"$[8]", "$[9]"}},
        {"$[?@ == -0.0e5]", {"$[8]", "$[9]"}},
        {"$[?@ == 9007199254740993]", {"$[10]"}},
        {"$[?@ == 9007199254740992]", {"$[11]"}},
        {"$[?@ > 9007199254740992 && @ < 9007199254740994]", {"$[10]"}},
        {"$[?@ == 18446744073709551615]", {"$[12]"}},
        {"$[?@ > 18446744073709551614.5]", {"$[4]", "$[5]", "$[12]"}},
        {"$[?@ < -1]", {"$[14]"}},
        {"$[?@ > 1.4 && @ < 1.6]", {"$[13]"}},
        {"$[?@ >= 1e29]", {"$[4]", "$[5]"}},
        {"$[?@ >= 18446744073709551615e0]", {"$[4]", "$[5]", "$[12]"}},
        {"$[?@ < 0.10000000000000001]", {"$[6]", "$[8]", "$[9]", "$[14]"}},
        {"$[?@ < 0.1]", {"$[8]", "$[9]", "$[14]"}},
        {"$[?@ > 1e-99999999999999999999]",
         {"$[0]", "$[1]", "$[2]", "$[3]", "$[4]", "$[5]", "$[6]", "$[7]", "$[10]", "$[11]", "$[12]",
          "$[13]"}},
        {"$[?@ >= 1e99999999999999999999]", {}},
        {"$[?@ < -1e99999999999999999999]", {}},
        {"$[?1e99999999999999999999 > 1e99999999999999999998 && @ == 1.5]", {"$[13]"}},
        {"$[?1e-99999999999999999999 > 1e-99999999999999999998 || @ == -1.5]", {"$[14]"}},
        {"$[?-1e99999999999999999999 < -2e99999999999999999998 && @ == -1.5]", {"$[14]"}},
        {"$[?1.5 == 15e-1 && 150e-2 == 0.0000015e6 && 0 == -0.0e-99999999999999999999 && @ == "
         "-1.5]",
         {"$[14]"}},
    };
    for (const auto &c : cases) {
        path_check::result got = run(c.query, doc);
        ASSERT_TRUE(got.compiled) << c.query << ": " << got.error.message;
        EXPECT_EQ(got.paths, c.indices) << c.query;
    }
    json_release(doc);
}

// Reals against exact numbers exactly: 0.1 as a double is above 1/10, and
// 2^-1074 is below every exact number that does not round to it.
TEST(PathSelect, RealsAgainstExactNumbers)
{
    json_value *doc = json_array_create();
    json_array_append_new(doc, json_real_create(0.1));
    json_array_append_new(doc, json_real_create(4.9406564584124654e-324));
    json_array_append_new(doc, json_real_create(1e300));
    json_array_append_new(doc, json_real_create(-2.5));
    struct {
        const char *query;
        std::vector<std::string> paths;
    } cases[] = {
        {"$[?@ == 0.1]", {}},  // the literal is exactly 1/10
        {"$[?@ > 0.1]", {"$[0]", "$[2]"}},
        {"$[?@ == 0.1000000000000000055511151231257827021181583404541015625]", {"$[0]"}},
        {"$[?@ < 0.10000000000000000555111512312578270211815834045410156251]",
         {"$[0]", "$[1]", "$[3]"}},
        {"$[?@ > 4.9406564584124654e-324]", {"$[0]", "$[1]", "$[2]"}},
        {"$[?@ > 4.9406564584124654417656879286822137236505980e-324]", {"$[0]", "$[1]", "$[2]"}},
        {"$[?@ > 4.9406564584124654417656879286822137236505981e-324]", {"$[0]", "$[2]"}},
        {"$[?@ == 1e300]", {}},
        {"$[?@ < 1e300]", {"$[0]", "$[1]", "$[3]"}},  // the double is above 10^300
        {"$[?@ < 1.0000000000000000526e300]", {"$[0]", "$[1]", "$[2]", "$[3]"}},
        {"$[?@ > 1.0000000000000000525e300]", {"$[2]"}},
        {"$[?@ == -2.5]", {"$[3]"}},
        {"$[?@ == -25e-1]", {"$[3]"}},
    };
    for (const auto &c : cases) {
        path_check::result got = run(c.query, doc);
        ASSERT_TRUE(got.compiled) << c.query << ": " << got.error.message;
        EXPECT_EQ(got.paths, c.paths) << c.query;
    }
    json_release(doc);
}

// Integers against reals beyond 2^53, where a conversion to double would
// round: decided exactly, up to the largest integers and 2^63.
TEST(PathSelect, IntegersAgainstReals)
{
    json_value *doc = json_array_create();
    json_array_append_new(doc, json_integer_create(INT64_MAX));            // 0
    json_array_append_new(doc, json_real_create(9223372036854775808.0));   // 1: 2^63
    json_array_append_new(doc, json_integer_create(9007199254740993));     // 2: 2^53 + 1
    json_array_append_new(doc, json_real_create(9007199254740992.0));      // 3: 2^53
    json_array_append_new(doc, json_integer_create(INT64_MIN));            // 4
    json_array_append_new(doc, json_real_create(-9223372036854775808.0));  // 5: -2^63
    json_array_append_new(doc, json_integer_create(9007199254740992));     // 6: 2^53
    struct {
        const char *query;
        std::vector<std::string> paths;
    } cases[] = {
        {"$[?@ < $[1]]", {"$[0]", "$[2]", "$[3]", "$[4]", "$[5]", "$[6]"}},
        {"$[?@ == $[1]]", {"$[1]"}},
        {"$[?@ > $[3]]", {"$[0]", "$[1]", "$[2]"}},
        {"$[?@ == $[3]]", {"$[3]", "$[6]"}},
        {"$[?@ < $[2]]", {"$[3]", "$[4]", "$[5]", "$[6]"}},
        {"$[?@ == $[5]]", {"$[4]", "$[5]"}},
        {"$[?@ <= $[4]]", {"$[4]", "$[5]"}},
        {"$[?$[0] < @]", {"$[1]"}},
    };
    for (const auto &c : cases) {
        path_check::result got = run(c.query, doc);
        ASSERT_TRUE(got.compiled) << c.query << ": " << got.error.message;
        EXPECT_EQ(got.paths, c.paths) << c.query;
    }
    json_release(doc);
}

TEST(PathSelect, StringsAndStructures)
{
    check_table(
        R"(["a", "b", "ab", "", "\u00e9", "\ud83d\ude00", "\uffff", [1, {"x": [2.0]}], {"x": [2]}, {"y": 1, "x": 2}])",
        {
            {"$[?@ < 'b']", R"(["a","ab",""])", {}},
            {"$[?@ > 'b']", R"(["é","😀","\uffff"])", {}},
            // by code point: U+FFFF is below U+1F600 (in UTF-16 it would be above)
            {"$[?@ > '\uffff']", R"(["😀"])", {}},
            {"$[?@ == '\u00e9']", R"(["é"])", {}},
            {"$[?@ == $[7]]", R"([[1,{"x":[2.0]}]])", {}},
            {"$[?@.x == $[7][1].x]", R"([{"x":[2]}])", {}},
            {"$[?@ == $[9]]", R"([{"y":1,"x":2}])", {}},
            {"$[?@.x == 2]", R"([{"y":1,"x":2}])", {}},
            {"$[?@ <= 'a']", R"(["a",""])", {}},
            {"$[?@ >= '']", R"(["a","b","ab","","é","😀","\uffff"])", {}},
        });
}

TEST(PathSelect, Functions)
{
    check_table(
        R"([{"a": "abc", "b": [1, 2], "c": {"x": 1}, "d": 2},
                    {"a": "\u00e9\ud83d\ude00", "b": [], "c": {}, "d": "dd"},
                    {"a": 5, "b": true, "c": null},
                    {"date": "1974-05-11", "author": "Bob", "timezone": "Europe/Paris"},
                    {"date": "1974-05-111", "author": "Rob", "timezone": "Asia/Tokyo"}])",
        {
            {"$[?length(@.a) == 3]", R"([{"a":"abc","b":[1,2],"c":{"x":1},"d":2}])", {"$[0]"}},
            {"$[?length(@.a) == 2]", R"([{"a":"é😀","b":[],"c":{},"d":"dd"}])", {"$[1]"}},
            {"$[?length(@.b) == 2]", "", {"$[0]"}},
            {"$[?length(@.c) == 1]", "", {"$[0]"}},
            {"$[?length(@.c) == 0]", "", {"$[1]"}},
            {"$[?length(@.a) == $.absent]", "", {"$[2]", "$[3]", "$[4]"}},
            {"$[?length(@.b) == 'x']", "[]", {}},
            {"$[?length(@) == 4]", "", {"$[0]", "$[1]"}},
            {"$[?length(@.d) == 2]", "", {"$[1]"}},
            {"$[?length(@.d) == @.d]", "", {"$[2]", "$[3]", "$[4]"}},  // Nothing == Nothing
            {"$[?length('abcd') == 4]", "", {"$[0]", "$[1]", "$[2]", "$[3]", "$[4]"}},
            {"$[?count(@.*) == 3]", "", {"$[2]", "$[3]", "$[4]"}},
            {"$[?count(@..*) == 7]", "", {"$[0]"}},
            {"$[?count(@.absent) == 0]", "", {"$[0]", "$[1]", "$[2]", "$[3]", "$[4]"}},
            {"$[?count($[*]) == 5]", "", {"$[0]", "$[1]", "$[2]", "$[3]", "$[4]"}},
            {"$[?match(@.date, '1974-05-..')]", "", {"$[3]"}},
            {"$[?search(@.date, '1974-05-..')]", "", {"$[3]", "$[4]"}},
            {"$[?match(@.author, '[BR]ob')]", "", {"$[3]", "$[4]"}},
            {"$[?search(@.author, '[BR]o')]", "", {"$[3]", "$[4]"}},
            {"$[?match(@.author, 'ob')]", "[]", {}},
            {"$[?search(@.author, 'ob')]", "", {"$[3]", "$[4]"}},
            {"$[?match(@.timezone, 'Europe/.*')]", "", {"$[3]"}},
            {"$[?!match(@.timezone, 'Europe/.*')]", "", {"$[0]", "$[1]", "$[2]", "$[4]"}},
            {"$[?match(@.a, @.a)]", "", {"$[0]", "$[1]"}},  // a pattern from the document
            {"$[?match(@.a, 5)]", "[]", {}},
            {"$[?match(5, 'x')]", "[]", {}},
            {"$[?search(@.author, '(')]", "[]", {}},  // not an I-Regexp: false
            {"$[?!search(@.author, '(')]", "", {"$[0]", "$[1]", "$[2]", "$[3]", "$[4]"}},
            {"$[?value(@.d) == 2]", "", {"$[0]"}},
            {"$[?value(@..x) == 1]", "", {"$[0]"}},
            {"$[?value(@.*) == 'abc']", "[]", {}},  // several nodes: Nothing
            {"$[?value(@.absent) == $.absent]", "", {"$[0]", "$[1]", "$[2]", "$[3]", "$[4]"}},
            {"$[?count(@.b[*]) > 1 && length(@.a) < 4]", "", {"$[0]"}},
        });
}

// ---- properties -------------------------------------------------------------

void collect(const json_value *v, std::vector<const json_value *> &out, bool self)
{
    if (self)
        out.push_back(v);
    if (json_is_array(v)) {
        for (size_t i = 0; i < json_array_size(v); i++)
            collect(json_array_at(v, i), out, true);
    } else if (json_is_object(v)) {
        for (json_object_entry *e = json_object_first_entry(v); e; e = json_object_next_entry(v, e))
            collect(json_object_entry_value(e), out, true);
    }
}

// $..* selects every node below the root exactly once (the random trees
// share no values), and each Normalized Path names its node through
// json_pointer_get; $..[*] agrees with it and $..x finds exactly the
// members named x.
TEST(PathSelect, DescendantsOfRandomDocuments)
{
    std::mt19937_64 rng(20240221);
    json_path *all = json_path_compile("$..*", 4, nullptr);
    json_path *all2 = json_path_compile("$..[*]", 6, nullptr);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all2, nullptr);
    for (int round = 0; round < 300; round++) {
        json_value *doc = random_tree::tree(rng, 6);
        std::vector<const json_value *> want;
        collect(doc, want, false);
        json_value *nodes = json_path_select(all, doc);
        json_value *paths = json_path_select_paths(all, doc);
        json_value *nodes2 = json_path_select(all2, doc);
        ASSERT_NE(nodes, nullptr);
        ASSERT_NE(paths, nullptr);
        ASSERT_EQ(json_array_size(nodes), want.size()) << "seed 20240221, round " << round;
        ASSERT_EQ(json_array_size(paths), want.size());
        ASSERT_EQ(json_array_size(nodes2), want.size());
        std::vector<const json_value *> got;
        for (size_t i = 0; i < want.size(); i++) {
            got.push_back(json_array_at(nodes, i));
            EXPECT_EQ(json_array_at(nodes2, i), json_array_at(nodes, i));
            json_value *s = json_array_at(paths, i);
            std::string path(json_string_text(s), json_string_length(s));
            std::string pointer = normalized_path::pointer_of(path);
            ASSERT_EQ(json_pointer_get(doc, pointer.data(), pointer.size()),
                      json_array_at(nodes, i))
                << "round " << round << ": " << path;
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "round " << round;
        json_release(nodes);
        json_release(nodes2);
        json_release(paths);
        json_release(doc);
    }
    json_path_destroy(all);
    json_path_destroy(all2);
}

// A deep document walks on the heap: a million nested arrays.
TEST(PathSelect, DeepDocument)
{
    json_value *doc = json_array_create();
    json_value *inner = doc;
    for (int i = 0; i < 1000000; i++) {
        json_value *next = json_array_create();
        json_array_append_new(inner, next);
        inner = next;
    }
    json_array_append_new(inner, json_integer_create(7));
    json_path *p = json_path_compile("$..[?@ == 7]", 12, nullptr);
    json_value *nodes = json_path_select(p, doc);
    ASSERT_NE(nodes, nullptr);
    ASSERT_EQ(json_array_size(nodes), 1u);
    EXPECT_EQ(json_array_at(nodes, 0), json_array_at(inner, 0));
    json_value *paths = json_path_select_paths(p, doc);
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(json_string_length(json_array_at(paths, 0)), 1u + 3u * 1000000 + 3);
    json_release(paths);
    json_release(nodes);
    json_path_destroy(p);
    json_release(doc);
}

// Deep equality walks on the heap too: two equal chains of 200,000 arrays,
// and two that differ only at the bottom.
TEST(PathSelect, DeepEquality)
{
    auto chain = [](int depth, int bottom) {
        json_value *root = json_array_create(), *v = root;
        for (int i = 0; i < depth; i++) {
            json_value *next = json_array_create();
            json_array_append_new(v, next);
            v = next;
        }
        json_array_append_new(v, json_integer_create(bottom));
        return root;
    };
    json_value *doc = json_array_create();
    json_array_append_new(doc, chain(200000, 1));
    json_array_append_new(doc, chain(200000, 1));
    json_array_append_new(doc, chain(200000, 2));
    path_check::result same = run("$[?@ == $[0]]", doc);
    EXPECT_EQ(same.paths, (std::vector<std::string>{"$[0]", "$[1]"}));
    path_check::result other = run("$[?@ != $[1]]", doc);
    EXPECT_EQ(other.paths, (std::vector<std::string>{"$[2]"}));
    json_release(doc);
}

// A compiled query is used by many threads at once.
TEST(PathSelect, OneQueryManyThreads)
{
    json_path *p = json_path_compile("$..[?@.n > 2 && search(@.s, 'b+')].n", 36, nullptr);
    ASSERT_NE(p, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            const std::string text =
                R"({"a": [{"n": 1, "s": "abc"}, {"n": 3, "s": "abbc"}, {"x": {"n": )" +
                std::to_string(3 + t) + R"(, "s": "b"}}]})";
            json_value *doc = json_parse(text.data(), text.size(), 0, nullptr);
            for (int i = 0; i < 300; i++) {
                json_value *r = json_path_select(p, doc);
                if (json_array_size(r) != 2 || json_integer_get(json_array_at(r, 1)) != 3 + t)
                    wrong++;
                json_release(r);
            }
            json_release(doc);
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    json_path_destroy(p);
}

// A tree that holds itself has no end to its descendants: null, not a hang.
TEST(PathSelect, LoopsGiveNull)
{
    json_value *a = json_array_create(), *b = json_array_create(), *c = json_array_create();
    json_array_append_new(a, json_retain(b));
    json_array_append_new(b, json_retain(c));
    json_array_append_new(c, json_integer_create(1));
    json_array_append_new(c, json_retain(a));  // a -> b -> c -> a
    json_path *d = json_path_compile("$..*", 4, nullptr);
    EXPECT_EQ(json_path_select(d, a), nullptr);
    EXPECT_EQ(json_path_select_paths(d, a), nullptr);
    json_path *child = json_path_compile("$[0][0][1][0][0][0]", 19, nullptr);
    json_value *r = json_path_select(child, a);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(json_array_size(r), 1u);  // a loop is fine where nothing walks it
    json_release(r);
    json_path *eq = json_path_compile("$[?@ == $[0]]", 13, nullptr);
    r = json_path_select(eq, a);  // the same node: equal without a walk
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(json_array_size(r), 1u);
    json_release(r);
    json_path_destroy(eq);
    json_path_destroy(child);
    json_path_destroy(d);
    json_array_clear(c);
    json_release(a);
    json_release(b);
    json_release(c);
}

TEST(PathSelect, NullArguments)
{
    json_path *p = json_path_compile("$", 1, nullptr);
    json_value *doc = json_integer_create(1);
    EXPECT_EQ(json_path_select(nullptr, doc), nullptr);
    EXPECT_EQ(json_path_select(p, nullptr), nullptr);
    EXPECT_EQ(json_path_select_paths(nullptr, doc), nullptr);
    EXPECT_EQ(json_path_select_paths(p, nullptr), nullptr);
    json_value *r = json_path_select(p, doc);
    ASSERT_EQ(json_array_size(r), 1u);
    EXPECT_EQ(json_array_at(r, 0), doc);  // shared, not copied
    EXPECT_EQ(doc->refcount, 2u);
    json_release(r);
    EXPECT_EQ(doc->refcount, 1u);
    json_path_destroy(nullptr);
    json_path_destroy(p);
    json_release(doc);
}

// Names that need escapes in a Normalized Path, from keys of every control
// character, the quote and the backslash.
TEST(PathSelect, NormalizedPathEscapes)
{
    json_value *doc = json_object_create();
    std::vector<std::string> want;
    for (int c = 0; c < 0x20; c++) {
        json_object_setn_new(doc, std::string(1, static_cast<char>(c)).c_str(), 1,
                             json_integer_create(c));
        static const char *named[] = {"b", "t", "n", nullptr, "f", "r"};
        std::string esc;
        if (c >= 8 && c <= 13 && named[c - 8]) {
            esc = std::string("\\") + named[c - 8];
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            esc = buf;
        }
        want.push_back("$['" + esc + "']");
    }
    json_object_set_new(doc, "'", json_integer_create(1));
    want.push_back("$['\\'']");
    json_object_set_new(doc, "\\", json_integer_create(1));
    want.push_back("$['\\\\']");
    json_object_set_new(doc, "\x7f\"/~", json_integer_create(1));
    want.push_back("$['\x7f\"/~']");
    json_path *p = json_path_compile("$.*", 3, nullptr);
    json_value *paths = json_path_select_paths(p, doc);
    ASSERT_NE(paths, nullptr);
    std::vector<std::string> got;
    for (size_t i = 0; i < json_array_size(paths); i++)
        got.push_back(std::string(json_string_text(json_array_at(paths, i)),
                                  json_string_length(json_array_at(paths, i))));
    EXPECT_EQ(got, want);
    path_check::result r = run("$.*", doc);  // and each names its node
    EXPECT_EQ(r.paths, want);
    json_release(paths);
    json_path_destroy(p);
    json_release(doc);
}

}  // namespace
