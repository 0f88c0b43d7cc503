// The C++ layer's JSONPath: orderly::path and orderly::query, built as
// C++20 and C++17 with the warnings of a strict user build.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orderly.hpp"

namespace {

std::vector<std::string> texts(const orderly::value &array)
{
    std::vector<std::string> out;
    for (orderly::ref v : array.elements())
        out.push_back(v.dump(orderly::format::any));
    return out;
}

const char *doc_text =
    R"({"store": {"book": [{"title": "A", "price": 8.95}, {"title": "B", "price": 12}],
                            "bicycle": {"price": 399}}})";

TEST(WrapperPath, CompiledOnceSelectsFromMany)
{
    orderly::path cheap("$.store.book[?@.price < 10].title");
    ASSERT_TRUE(cheap);
    orderly::value doc = orderly::parse(doc_text);
    orderly::value titles = cheap.select(doc);
    EXPECT_EQ(texts(titles), std::vector<std::string>{"\"A\""});
    // The node is shared with the document, not copied.
    EXPECT_EQ(titles.elements()[0].get(), doc.pointer("/store/book/0/title").get());
    EXPECT_EQ(texts(cheap.select_paths(doc)),
              std::vector<std::string>{"\"$['store']['book'][0]['title']\""});
    orderly::value other = orderly::parse(R"({"store": {"book": [{"title": "C", "price": 1}]}})");
    EXPECT_EQ(texts(cheap.select(other)), std::vector<std::string>{"\"C\""});
    // An empty result is an empty array, not an empty value.
    orderly::value none = cheap.select(orderly::parse("{}"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none.elements().size(), 0u);
}

TEST(WrapperPath, BadQueriesGiveEmptyValues)
{
    json_path_error error;
    orderly::path bad("$[?@.a ==]", &error);
    EXPECT_FALSE(bad);
    EXPECT_EQ(error.code, JSON_PATH_SYNTAX);
    EXPECT_EQ(error.offset, 9u);
    orderly::value doc = orderly::parse(doc_text);
    EXPECT_FALSE(bad.select(doc));
    EXPECT_FALSE(bad.select_paths(doc));
    EXPECT_FALSE(orderly::query(doc, "$.a b"));
    EXPECT_FALSE(orderly::query(doc, "$.a[01]", &error));
    EXPECT_EQ(error.offset, 4u);
    EXPECT_FALSE(orderly::query(orderly::value(), "$"));
    EXPECT_FALSE(orderly::path().select(doc));
    EXPECT_FALSE(orderly::query(doc, std::string_view()));
}

TEST(WrapperPath, QueryAndMoves)
{
    orderly::value doc = orderly::parse(doc_text);
    EXPECT_EQ(texts(orderly::query(doc, "$..price")),
              (std::vector<std::string>{"8.95", "12", "399"}));
    json_path_error error;
    EXPECT_EQ(orderly::query(doc, "$.store.*.price", &error).elements().size(), 1u);
    EXPECT_EQ(error.code, JSON_PATH_OK);
    orderly::path a("$..title");
    orderly::path b(std::move(a));
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    a = std::move(b);
    EXPECT_TRUE(a);
    EXPECT_EQ(a.select(doc).elements().size(), 2u);
    // A ref into the document works as well as the value that owns it.
    orderly::ref store = doc.pointer("/store");
    EXPECT_EQ(texts(orderly::query(store, "$.bicycle.price")), std::vector<std::string>{"399"});
}

}  // namespace
