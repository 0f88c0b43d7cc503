// The compiler: what RFC 9535's grammar accepts, what it refuses and where
// (the offset of the fault), and the well-typedness rules of function
// calls, which are compile errors.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>

#include "orderly.h"
#include "path/path.h"

namespace {

struct bad {
    const char *query;
    size_t offset;
};

void expect_syntax_errors(const std::initializer_list<bad> &cases)
{
    for (const bad &c : cases) {
        json_path_error e;
        std::string q = c.query;
        json_path *p = json_path_compile(q.data(), q.size(), &e);
        EXPECT_EQ(p, nullptr) << "accepted: " << q;
        json_path_destroy(p);
        EXPECT_EQ(e.code, JSON_PATH_SYNTAX) << q;
        EXPECT_EQ(e.offset, c.offset) << q << ": " << e.message;
        EXPECT_NE(e.message[0], '\0') << q;
        EXPECT_EQ(std::strchr(e.message, '\n'), nullptr) << q;
    }
}

void expect_valid(const std::initializer_list<const char *> &cases)
{
    for (const char *q : cases) {
        json_path_error e;
        json_path *p = json_path_compile(q, std::strlen(q), &e);
        EXPECT_NE(p, nullptr) << q << ": " << e.message << " at " << e.offset;
        EXPECT_EQ(e.code, JSON_PATH_OK);
        EXPECT_EQ(e.message[0], '\0');
        json_path_destroy(p);
    }
}

TEST(PathCompile, Valid)
{
    expect_valid({
        "$",
        "$.a",
        "$['a']",
        "$[\"a\"]",
        "$.*",
        "$[*]",
        "$..a",
        "$..*",
        "$..[0]",
        "$[0]",
        "$[-1]",
        "$[0:1]",
        "$[:]",
        "$[::]",
        "$[::-1]",
        "$[1:2:3]",
        "$[-9007199254740991]",
        "$[9007199254740991]",
        "$[0:-9007199254740991:9007199254740991]",
        "$ .a",
        "$ [0]",
        "$\t.a\n[0]\r..b",
        "$[ 0 , 1 ]",
        "$[1 :2]",
        "$[1: 2]",
        "$[1:2 :3]",
        "$[1:2: 3]",
        "$[ ?@.a ]",
        "$[?@.a==1]",
        "$[?@.a == 1]",
        "$[?@ .a == 1]",
        "$[?@ [0] == 1]",
        "$[?\n@.a\t==\r1]",
        "$[?@.a && @.b || !@.c]",
        "$[?(@.a)]",
        "$[?!(@.a)]",
        "$[?! (@.a)]",
        "$[?( @.a )]",
        "$[?@.a==-0]",
        "$[?@.a==1.5e3]",
        "$[?@.a==1E3]",
        "$[?@.a==1e+3]",
        "$[?@.a==1e-3]",
        "$[?@.a==0.0]",
        "$[?@.a==-1.25]",
        "$[?@.a=='x']",
        "$[?@.a==\"x\"]",
        "$[?@.a==true]",
        "$[?@.a==false]",
        "$[?@.a==null]",
        "$[?@==$.x]",
        "$[?$.a]",
        "$[?@]",
        "$[?@.*]",
        "$[?@..x]",
        "$[?@[0:2]]",
        "$[?@['a','b']]",
        "$[?@.a[0]['b'] == 1]",
        "$[?length(@) < 3]",
        "$[?length(@.a) == 1]",
        "$[?length('ab') == 2]",
        "$[?length(1) == 1]",
        "$[?count(@.*) == 1]",
        "$[?count(@..a) > 0]",
        "$[?count($) == 1]",
        "$[?match(@.a, 'x')]",
        "$[?match(@.a, @.b)]",
        "$[?search(@.a, 'x')]",
        "$[?!match(@.a, 'x')]",
        "$[?match( @.a , 'x' )]",
        "$[?value(@..c) == 'red']",
        "$[?value(@.a) == 1]",
        "$[?length(value(@.a)) == 1]",
        "$[?length(length(@)) == 1]",
        "$[?count(@[?@.x]) == 1]",
        "$[?@.a == length(@.b)]",
        "$[?1 == 1]",
        "$['\\u00e9\\uD83D\\uDE00']",
        "$.a1_b",
        "$._",
        "$.\xc3\xa9",
        "$[?@[\"a\"]==1]",
        "$[?@.a<=1 && @.a>=0 && @.a!=0.5 && @.a<1 && @.a>0]",
        "$['\\b\\f\\n\\r\\t\\/\\\\\\'\"']",
        "$[\"\\b\\f\\n\\r\\t\\/\\\\\\\"'\"]",
    });
}

TEST(PathCompile, SyntaxErrorsAndTheirOffsets)
{
    expect_syntax_errors({
        {"", 0},
        {" $", 0},
        {"a", 0},
        {"@", 0},
        {"$ ", 1},
        {"$.a ", 3},
        {"$.a b", 3},
        {"$a", 1},
        {"$.", 2},
        {"$..", 3},
        {"$. a", 2},
        {"$.. a", 3},
        {"$.1", 2},
        {"$.-", 2},
        {"$...a", 3},
        {"$[", 2},
        {"$[]", 2},
        {"$[0", 3},
        {"$[0,]", 4},
        {"$[,0]", 2},
        {"$[0 1]", 4},
        {"$['a'", 5},
        {"$['a", 2},
        {"$['a\"]", 2},
        {"$[a]", 2},
        {"$[0x1]", 3},
        // integers: leading zeros, -0, range
        {"$[01]", 2},
        {"$[00]", 2},
        {"$[-0]", 2},
        {"$[-01]", 2},
        {"$[1:01]", 4},
        {"$[::-0]", 4},
        {"$[9007199254740992]", 2},
        {"$[-9007199254740992]", 2},
        {"$[0:9007199254740992]", 4},
        {"$[::99999999999999999999999]", 4},
        {"$[+1]", 2},
        {"$[1.0]", 3},
        {"$[1:2:3:4]", 7},
        {"$[- 1]", 2},
        // strings
        {"$['\\x']", 3},
        {"$['\\\"']", 3},
        {"$[\"\\'\"]", 3},
        {"$['\\u12']", 3},
        {"$['\\uD800']", 3},
        {"$['\\uDC00']", 3},
        {"$['\\uD800\\u0041']", 3},
        {"$['\x01']", 3},
        {"$['\t']", 3},
        {"$['\\U0041']", 3},
        // filters
        {"$[?]", 3},
        {"$[?@.a ==]", 9},
        {"$[?== 1]", 3},
        {"$[?@.a = 1]", 7},
        {"$[?@.a === 1]", 9},
        {"$[?(@.a]", 7},
        {"$[?(@.a))]", 8},
        {"$[?@.a && ]", 10},
        {"$[?@.a || || @.b]", 10},
        {"$[?!!@.a]", 4},
        {"$[?!true]", 4},
        {"$[?true]", 3},
        {"$[?1]", 3},
        {"$[?'a']", 3},
        {"$[?null]", 3},
        {"$[?@.a == 1 == 2]", 12},
        {"$[?@.a == 01]", 10},
        {"$[?@.a == 1.]", 12},
        {"$[?@.a == .5]", 10},
        {"$[?@.a == +1]", 10},
        {"$[?@.a == 1e]", 12},
        {"$[?@.a == True]", 10},
        {"$[?@.a == nul]", 10},
        {"$[?@.a == [1]]", 10},
        {"$[?@.a == {}]", 10},
        {"$[?@.a == 'x' && 1]", 17},
        {"$[?!@.a == 1]", 8},
        // non-singular queries where a singular one is required
        {"$[?@.* == 1]", 3},
        {"$[?1 == @.*]", 8},
        {"$[?@..a == 1]", 3},
        {"$[?@[0,1] == 1]", 3},
        {"$[?@[0:1] == 1]", 3},
        {"$[?@[?@.a] == 1]", 3},
        {"$[?@[ 0 ] == 1]", 3},
        {"$[?$.a.* == 1]", 3},
        // functions and their types
        {"$[?length(@) ]", 3},
        {"$[?length(@)]", 3},
        {"$[?count(@.*)]", 3},
        {"$[?value(@..c)]", 3},
        {"$[?length(@.*) < 3]", 10},
        {"$[?count(1) == 1]", 9},
        {"$[?count('a') == 1]", 9},
        {"$[?match(@.a, 'x') == true]", 3},
        {"$[?true == search(@.a, 'x')]", 11},
        {"$[?match(@.a)]", 3},
        {"$[?match(@.a, 'x', 'y')]", 3},
        {"$[?length() == 0]", 3},
        {"$[?length(@, @) == 0]", 3},
        {"$[?foo(@) == 0]", 3},
        {"$[?Length(@) == 0]", 3},
        {"$[?length (@) == 0]", 3},
        {"$[?length(@.a == 1) == 0]", 10},
        {"$[?count(@.a == 1) == 0]", 9},
        {"$[?match(@.*, 'x')]", 9},
        {"$[?match(@.a, @.*)]", 14},
        {"$[?length(match(@.a, 'x')) == 1]", 10},
        {"$[?count(length(@)) == 1]", 9},
        {"$[?value(1) == 1]", 9},
        {"$[?length(@.a, ) == 1]", 15},
        {"$[?length(@.a]", 13},
    });
}

TEST(PathCompile, Utf8IsChecked)
{
    expect_syntax_errors({{"$['\xff']", 3},
                          {"$.a\xc3", 3},
                          {"$['\xed\xa0\x80']", 3},
                          {"$['\xc0\xaf']", 3},
                          {"$.\xf4\x90\x80\x80", 2}});
    // A NUL byte is a character like another, and never allowed.
    json_path_error e;
    EXPECT_EQ(json_path_compile("$['\0']", 6, &e), nullptr);
    EXPECT_EQ(e.offset, 3u);
    EXPECT_EQ(json_path_compile("$.a\0", 4, &e), nullptr);
    EXPECT_EQ(e.offset, 3u);
}

TEST(PathCompile, BadArgumentAndNullError)
{
    json_path_error e;
    EXPECT_EQ(json_path_compile(nullptr, 0, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PATH_BAD_ARGUMENT);
    EXPECT_EQ(json_path_compile("$[", 2, nullptr), nullptr);
    json_path *p = json_path_compile("$.a", 3, nullptr);
    EXPECT_NE(p, nullptr);
    json_path_destroy(p);
    // The length bounds the text: what follows is not read.
    p = json_path_compile("$.a]]]", 3, &e);
    EXPECT_NE(p, nullptr);
    json_path_destroy(p);
}

// Nesting is bounded, so the compiler's and evaluator's stacks are; up to
// the bound every form nests.
TEST(PathCompile, NestingLimit)
{
    using orderly::internal::path_nesting_limit;
    auto nested = [](const std::string &open, const std::string &inner, const std::string &close,
                     int n) {
        std::string q = "$[?";
        for (int i = 1; i < n; i++)
            q += open;
        q += inner;
        for (int i = 1; i < n; i++)
            q += close;
        return q + "]";
    };
    const struct {
        const char *open, *inner, *close;
    } forms[] = {
        {"(", "@.a", ")"},
        {"!(", "@.a", ")"},
        {"@[?", "@.a", "]"},
        {"count(@[?", "@.a", "]) == 1 && @"},
        {"length(value(@[?", "@", "])) == 1 || @"},
    };
    for (const auto &f : forms) {
        // The deepest form nests three levels per repetition.
        std::string ok = nested(f.open, f.inner, f.close, path_nesting_limit / 3);
        json_path_error e;
        json_path *p = json_path_compile(ok.data(), ok.size(), &e);
        EXPECT_NE(p, nullptr) << ok << ": " << e.message;
        json_path_destroy(p);
        std::string deep = nested(f.open, f.inner, f.close, 100000);
        p = json_path_compile(deep.data(), deep.size(), &e);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(e.code, JSON_PATH_SYNTAX);
        EXPECT_LT(e.offset, 2000u);
    }
    // Exactly at the bound of parentheses.
    std::string at = nested("(", "@", ")", path_nesting_limit);
    json_path *p = json_path_compile(at.data(), at.size(), nullptr);
    EXPECT_NE(p, nullptr) << at;
    json_path_destroy(p);
    std::string over = nested("(", "@", ")", path_nesting_limit + 1);
    EXPECT_EQ(json_path_compile(over.data(), over.size(), nullptr), nullptr);
}

// Long flat queries cost no stack: many segments, selectors and operands.
TEST(PathCompile, LongFlatQueries)
{
    std::string segments = "$", selectors = "$[0", operands = "$[?@.a";
    for (int i = 0; i < 100000; i++) {
        segments += ".a";
        selectors += ",0";
        operands += i % 2 ? " || @.a" : " && @.a";
    }
    for (std::string *q : {&segments, &selectors, &operands}) {
        if (q != &segments)
            *q += "]";
        json_path_error e;
        json_path *p = json_path_compile(q->data(), q->size(), &e);
        EXPECT_NE(p, nullptr) << e.message;
        json_value *doc = json_object_create();
        json_object_set_new(doc, "a", json_integer_create(1));
        json_value *r = json_path_select(p, doc);
        EXPECT_NE(r, nullptr);
        json_release(r);
        json_release(doc);
        json_path_destroy(p);
    }
}

}  // namespace

namespace {

// The deepest query the bound allows compiles and selects on a thread with
// a small stack (larger under the address sanitizer, whose frames are).
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t small_stack = 1024 * 1024;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
constexpr size_t small_stack = 1024 * 1024;
#  else
constexpr size_t small_stack = 64 * 1024;
#  endif
#else
constexpr size_t small_stack = 64 * 1024;
#endif

void *deepest(void *out)
{
    using orderly::internal::path_nesting_limit;
    // Each level nests two deep: a filter, and the argument of its call.
    std::string q = "$";
    const int levels = path_nesting_limit / 2;
    for (int i = 0; i < levels; i++)
        q += "[?count(@";
    for (int i = 0; i < levels; i++)
        q += ") >= 0 && match(@.s, '(a|b)*') || @ == 1.5e0]";
    json_path *p = json_path_compile(q.data(), q.size(), nullptr);
    json_value *doc = json_array_create();
    json_value *v = doc;
    for (int i = 0; i < levels + 2; i++) {
        json_value *next = json_array_create();
        json_array_append_new(v, next);
        v = next;
    }
    json_value *r = json_path_select(p, doc);
    *static_cast<bool *>(out) = p && r;
    json_release(r);
    json_release(doc);
    json_path_destroy(p);
    return nullptr;
}

TEST(PathCompile, DeepestQueryOnASmallStack)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, small_stack), 0);
    bool ok = false;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, deepest, &ok), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(ok);
}

}  // namespace
