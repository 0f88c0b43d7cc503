// Allocation failure at every point of a compile and of a select: the n-th
// allocation fails (once, or with every later one) for n = 1, 2, ... until
// the operation succeeds.  A failed compile gives null with
// JSON_PATH_NO_MEMORY, a failed select null; no block is left, and the
// document is as it was, its reference counts included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "orderly.h"

namespace {

using counting_hooks::state;

// Queries that reach every kind of allocation: literals of each kind,
// patterns compiled at compile time and at run time, nested filters,
// functions that collect nodes, descendants, paths with escapes.
const char *queries[] = {
    "$.store.book[?@.price < 10 && @.isbn].title",
    "$..[?match(@, '[a-z]+(x|y)?') || search(@, @)]",
    "$..*",
    "$.store..price",
    "$['store']['bi\\ncycle', 'book'][0:3:2, -1]",
    "$[?count(@..*) > 2 && value(@..color) == 'red' && length(@.book) != 1.5e0]",
    "$..[?@ == $.store.book[0] || @.x == $.store.x]",
    "$..book[?@.category == 'fiction' && !(@.price >= 9007199254740993)][*]",
    "$[?@.book[?search(@.title, '\\\\p{Lu}\\\\p{Ll}+ [^x]{2,3}')]]",
};

const char *doc_text = R"({"store": {"book": [
  {"category": "reference", "author": "Nigel Rees", "title": "Sayings of the Century", "price": 8.95},
  {"category": "fiction", "author": "Evelyn Waugh", "title": "Sword of Honour", "price": 12.99},
  {"category": "fiction", "author": "Herman Melville", "title": "Moby Dick", "isbn": "0-553-21311-3", "price": 8.99}],
  "bi\ncycle": {"color": "red", "price": 399, "x": {}}}})";

struct refcounts {
    std::vector<size_t> counts;
    static void walk(const json_value *v, std::vector<size_t> &out)
    {
        out.push_back(v->refcount);
        if (json_is_array(v))
            for (size_t i = 0; i < json_array_size(v); i++)
                walk(json_array_at(v, i), out);
        if (json_is_object(v))
            for (json_object_entry *e = json_object_first_entry(v); e;
                 e = json_object_next_entry(v, e))
                walk(json_object_entry_value(e), out);
    }
    explicit refcounts(const json_value *v) { walk(v, counts); }
};

void sweep(const std::string &query, bool persistent, int what)
{
    size_t points = 0;
    for (size_t n = 1;; n++) {
        ASSERT_LT(n, 100000u) << query;
        bool failed;
        {
            counting_hooks::scope hooks;
            json_value *doc = json_parse(doc_text, std::strlen(doc_text), 0, nullptr);
            ASSERT_NE(doc, nullptr);
            const refcounts before(doc);
            json_path *p = nullptr;
            json_value *result = nullptr;
            json_path_error e;
            if (what == 0) {
                counting_hooks::fail_nth_from_now(n, persistent);
                p = json_path_compile(query.data(), query.size(), &e);
                counting_hooks::fail_none();
                failed = state.failures > 0;
                if (p) {
                    EXPECT_EQ(e.code, JSON_PATH_OK);
                } else {
                    EXPECT_TRUE(failed) << query;
                    EXPECT_EQ(e.code, JSON_PATH_NO_MEMORY) << query << ": " << e.message;
                }
            } else {
                p = json_path_compile(query.data(), query.size(), &e);
                ASSERT_NE(p, nullptr) << query << ": " << e.message;
                const size_t before_failures = state.failures;
                counting_hooks::fail_nth_from_now(n, persistent);
                result = what == 1 ? json_path_select(p, doc) : json_path_select_paths(p, doc);
                counting_hooks::fail_none();
                failed = state.failures > before_failures;
                // A failed select has given back every reference it took.
                if (!result) {
                    EXPECT_TRUE(failed) << query;
                    EXPECT_EQ(refcounts(doc).counts, before.counts) << query << " at " << n;
                }
            }
            json_release(result);
            json_path_destroy(p);
            EXPECT_EQ(refcounts(doc).counts, before.counts) << query;
            json_release(doc);
            EXPECT_EQ(state.live, 0)
                << query << ": blocks left with allocation " << n << " failing";
        }
        if (::testing::Test::HasFailure() || !failed)
            break;
        points++;
    }
    std::printf("[ sweep    ] %s: %zu failure points\n", query.c_str(), points);
    EXPECT_GT(points, 0u) << query;
}

TEST(PathOom, CompileSweep)
{
    for (const char *q : queries) {
        sweep(q, false, 0);
        sweep(q, true, 0);
    }
    // A query beyond one arena block, its lists grown many times.
    std::string long_query = "$.store.book[0";
    for (int i = 0; i < 3000; i++)
        long_query += i % 3 ? ",'k'" : ",?@.price>1";
    long_query += "]";
    sweep(long_query, false, 0);
    sweep(long_query, true, 0);
    sweep(long_query, false, 1);
}

TEST(PathOom, SelectSweep)
{
    for (const char *q : queries) {
        sweep(q, false, 1);
        sweep(q, true, 1);
    }
}

TEST(PathOom, SelectPathsSweep)
{
    for (const char *q : queries) {
        sweep(q, false, 2);
        sweep(q, true, 2);
    }
}

}  // namespace
