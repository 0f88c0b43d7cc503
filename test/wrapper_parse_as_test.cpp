// orderly::parse_as and parse_to: text straight into a type through the event
// reader, for plain structs, vectors, optionals, strings and numbers, must
// give exactly what the tree's road gives (parse(text).get_to(out, why)): the
// same verdict, the same value, the same parse error and the same failure's
// JSON Pointer, on a table of edge texts and on random edits of valid texts.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "counting_hooks.h"
#include "orderly.hpp"
#include "size_draws.h"

namespace store {
struct item {
    std::string sku;
    uint16_t count = 0;
    std::optional<double> price;
    std::vector<int8_t> marks;
    bool operator==(const item &o) const
    {
        return sku == o.sku && count == o.count && price == o.price && marks == o.marks;
    }
};
ORDERLY_STRUCT(item, sku, count, price, marks)

struct basket {
    int64_t id = 0;
    std::vector<item> items;
    std::optional<item> gift;
    float weight = 0;
    bool open = false;
    bool operator==(const basket &o) const
    {
        return id == o.id && items == o.items && gift == o.gift && weight == o.weight &&
               open == o.open;
    }
};
ORDERLY_STRUCT(basket, id, items, gift, weight, open)

// A member of a type the events do not cover: the whole struct goes the
// tree's road.
struct tagged {
    std::map<std::string, int> tags;
    bool operator==(const tagged &o) const { return tags == o.tags; }
};
ORDERLY_STRUCT(tagged, tags)
// Enumerations of ORDERLY_ENUM, alone, optional and in a vector.
enum class size { small, large };
ORDERLY_ENUM(size, {size::small, "small"}, {size::large, "large"})
struct box {
    size s = size::small;
    std::optional<size> t;
    std::vector<size> all;
    bool operator==(const box &o) const { return s == o.s && t == o.t && all == o.all; }
};
ORDERLY_STRUCT(box, s, t, all)
}  // namespace store

namespace {

using counting_hooks::state;

static_assert(orderly::detail::event_readable<std::vector<store::basket>>());
static_assert(orderly::detail::event_readable<std::optional<std::vector<std::string>>>());
static_assert(!orderly::detail::event_readable<store::tagged>());
static_assert(orderly::detail::event_readable<store::box>());
static_assert(!orderly::detail::event_readable<std::vector<bool>>());

// parse_as<T>(text) against the tree's road on the same text.
template <class T>
void same_as_tree(std::string_view text, orderly::parse_options options = orderly::parse_options())
{
    SCOPED_TRACE(std::string(text));
    T fast{};
    orderly::parse_error fast_error;
    orderly::conversion_error fast_why;
    const bool fast_ok = orderly::parse_to(text, fast, options, &fast_error, &fast_why);

    T slow{};
    orderly::parse_error slow_error;
    orderly::conversion_error slow_why;
    orderly::value tree = orderly::parse(text, options, &slow_error);
    const bool slow_ok = tree && tree.get_to(slow, &slow_why);

    ASSERT_EQ(fast_ok, slow_ok);
    EXPECT_EQ(fast_error.code, slow_error.code);
    if (!tree) {
        EXPECT_EQ(fast_error.offset, slow_error.offset);
        EXPECT_EQ(fast_error.line, slow_error.line);
        EXPECT_EQ(fast_error.column, slow_error.column);
    }
    EXPECT_EQ(fast_why.pointer(), slow_why.pointer());
    EXPECT_EQ(fast_why.expected(), slow_why.expected());
    if (slow_ok) {
        EXPECT_TRUE(fast == slow);
    }
    EXPECT_EQ(orderly::parse_as<T>(text, options).has_value(), slow_ok);
}

const char *const basket_texts[] = {
    R"({"id": 1, "items": [], "gift": null, "weight": 0, "open": false})",
    R"({"id": -9223372036854775808, "items": [{"sku": "a\u0000b\u00e9", "count": 65535, "price": 1.5,
        "marks": [-128, 127]}], "weight": 3.5, "open": true})",
    // Members in another order, unknown members of every kind, a real that
    // holds an integer, an integer where a real goes.
    R"({"open": true, "x": {"a": [1, {"b": []}]}, "weight": 2, "id": 7.0, "items": [], "y": [[]], "z": "s"})",
    // A missing optional, and a null one; repeated keys (the last one counts).
    R"({"id": 1, "items": [{"sku": "s", "count": 1, "marks": []}], "weight": 1, "open": false})",
    R"({"id": 1, "items": [], "weight": 1, "open": false, "id": 2, "items": [{"sku": "t", "count": 2,
        "marks": [1], "price": null, "marks": [2, 3]}]})",
    R"({"id": 1, "items": "not yet", "weight": 1, "open": false, "items": []})",
    R"({"id": 1, "items": [], "gift": {"sku": "g", "count": 0, "marks": [], "price": 2}, "weight": 1,
        "open": false, "gift": {"sku": "h", "count": 1, "marks": []}})",
    // Failures: a missing member, wrong kinds, ranges, a fraction, text
    // that is not JSON, trailing text, a second value.
    R"({"id": 1, "items": [], "weight": 1})",
    R"({"id": 1, "items": [{"sku": "s", "count": 65536, "marks": []}], "weight": 1, "open": true})",
    R"({"id": 1, "items": [{"sku": "s", "count": 1, "marks": [128]}], "weight": 1, "open": true})",
    R"({"id": 1, "items": [{"sku": "s", "count": -1, "marks": []}], "weight": 1, "open": true})",
    R"({"id": 1.5, "items": [], "weight": 1, "open": true})",
    R"({"id": 1, "items": [], "weight": 1e39, "open": true})",
    R"({"id": 1, "items": [], "weight": 1, "open": 1})",
    R"({"id": 1, "items": {}, "weight": 1, "open": true})",
    R"({"id": 1, "items": [], "gift": [], "weight": 1, "open": true})",
    R"({"id": 1, "items": [], "gift": 3, "weight": 1, "open": true})",
    R"({"id": 18446744073709551616, "items": [], "weight": 1, "open": true})",
    R"({"id": 1, "items": [], "weight": 1, "open": true)",
    R"({"id": 1, "items": [], "weight": 1, "open": true} x)",
    R"({"id": 1, "items": [], "weight": 1, "open": true} {})",
    R"([])",
    R"(null)",
    R"("basket")",
    "",
    "{\"id\": 1, \"items\": [], \"weight\": 1, \"open\": true, \"\xFF\": 0}",
};

TEST(WrapperParseAs, BasketsAsTheTreeReadsThem)
{
    counting_hooks::scope hooks;
    for (const char *text : basket_texts) {
        same_as_tree<store::basket>(text);
        same_as_tree<std::optional<store::basket>>(text);
        same_as_tree<store::basket>(text, orderly::parse_options::reject_duplicates);
        same_as_tree<store::basket>(text, orderly::parse_options::big_integers_as_reals);
        // The same inside an array.
        same_as_tree<std::vector<store::basket>>("[" + std::string(text) + ", " + text + "]");
    }
    EXPECT_EQ(state.live, 0);
}

// The event road builds no tree: a text it takes costs the library's hooks
// nothing (the caller's containers use their own allocator), while the
// tree's road for the same text takes blocks.
TEST(WrapperParseAs, NoTreeOnTheEventRoad)
{
    counting_hooks::scope hooks;
    for (const char *text : {basket_texts[0], basket_texts[1], basket_texts[2], basket_texts[4]}) {
        SCOPED_TRACE(text);
        state.allocations = 0;
        std::optional<store::basket> fast = orderly::parse_as<store::basket>(text);
        EXPECT_TRUE(fast);
        EXPECT_EQ(state.allocations, 0u);
        // A flag this road does not know is the tree's to judge.
        same_as_tree<store::basket>(text, orderly::parse_options(0x40000000u));
        state.allocations = 0;
        std::optional<store::tagged> slow = orderly::parse_as<store::tagged>(text);
        EXPECT_FALSE(slow);  // no "tags" member, and a map is not optional
        EXPECT_GT(state.allocations, 0u);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperParseAs, ScalarsAndContainers)
{
    counting_hooks::scope hooks;
    for (const char *text : {"0", "-1", "255", "256", "1.0", "1.5", "-0.0", "true", "null", "\"s\"",
                             "[]", "{}", "1e400", "[1, 2]"}) {
        same_as_tree<uint8_t>(text);
        same_as_tree<int64_t>(text);
        same_as_tree<double>(text);
        same_as_tree<float>(text);
        same_as_tree<bool>(text);
        same_as_tree<std::string>(text);
        same_as_tree<std::optional<int>>(text);
        same_as_tree<std::vector<int>>(text);
        same_as_tree<std::vector<std::optional<std::string>>>(text);
        same_as_tree<std::vector<bool>>(text);  // the tree's road
        same_as_tree<store::tagged>(text);
    }
    same_as_tree<std::vector<std::vector<std::vector<int>>>>("[[[1], []], [], [[2, 3]]]");
    same_as_tree<std::vector<std::vector<int>>>("[[1], [2, \"x\"]]");
    same_as_tree<store::tagged>(R"({"tags": {"a": 1, "b": 2}})");
    same_as_tree<std::vector<std::string>>("/* c */ [\"a\",]",
                                           orderly::parse_options::allow_comments |
                                               orderly::parse_options::allow_trailing_commas);
    // Nesting past the event reader's frames goes the tree's road.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    same_as_tree<std::vector<int>>(deep);
    std::string ignored =
        R"({"id": 1, "items": [], "weight": 1, "open": true, "deep": )" + deep + "}";
    same_as_tree<store::basket>(ignored);
    EXPECT_EQ(state.live, 0);
}

// Enumerations on the event road: a name the table has is read without a
// tree; anything else is the tree's to judge, with the same verdict.
TEST(WrapperParseAs, EnumerationsOnTheEventRoad)
{
    counting_hooks::scope hooks;
    for (const char *text : {R"({"s": "large", "t": null, "all": ["small", "large"]})",
                             R"({"s": "small", "all": []})", R"({"s": "large", "t": "small", "all": []})"}) {
        SCOPED_TRACE(text);
        state.allocations = 0;
        std::optional<store::box> fast = orderly::parse_as<store::box>(text);
        EXPECT_TRUE(fast);
        EXPECT_EQ(state.allocations, 0u);
        same_as_tree<store::box>(text);
    }
    for (const char *text :
         {R"({"s": "medium", "all": []})", R"({"s": 1, "all": []})", R"({"s": "large", "all": ["x"]})",
          R"({"s": "larg", "all": []})", R"({"s": "large\u0000", "all": []})", R"({"all": []})",
          R"("small")", R"("big")"}) {
        same_as_tree<store::box>(text);
        same_as_tree<store::size>(text);
        same_as_tree<std::optional<store::size>>(text);
    }
    EXPECT_EQ(orderly::parse_as<store::size>(R"("large")"), store::size::large);
    EXPECT_EQ(state.live, 0);
}

// A number's sign and magnitude: the edges of every integer type, and one
// step past them, fit in it (2^64 alone is written as text).
struct signed_magnitude {
    bool negative;
    uint64_t magnitude;
};
std::string decimal(signed_magnitude x)
{
    return (x.negative && x.magnitude ? "-" : "") + std::to_string(x.magnitude);
}

// One table of edges for every integer type, read by both roads: the event
// road (parse_to, with no tree and so no allocation when it takes the text)
// and the tree's (parse, then get).  The oracle is the text's own number:
// exact for integers (up to UINT64_MAX and down to INT64_MIN without a flag;
// past those, none this reader takes without one), and glibc's correctly rounded double for reals, in range when it
// lies in [low, 2^digits) and is whole.
template <class T>
void integer_edges()
{
    constexpr uint64_t top = static_cast<uint64_t>(std::numeric_limits<T>::max());
    constexpr bool is_signed = std::numeric_limits<T>::is_signed;
    std::vector<signed_magnitude> edges = {{false, 0}, {true, 1}, {false, 1}, {false, top - 1},
                                           {false, top}};
    if (top != std::numeric_limits<uint64_t>::max())
        edges.push_back({false, top + 1});
    if (is_signed)
        edges.insert(edges.end(), {{true, top}, {true, top + 1}, {true, top + 2}});
    std::vector<std::string> texts;
    for (signed_magnitude x : edges) {
        texts.push_back(decimal(x));
        texts.push_back(decimal(x) + ".0");
        texts.push_back(decimal(x) + ".5");
    }
    for (const char *text :
         {"18446744073709551616", "-18446744073709551616", "9223372036854775808.0",
          "-9223372036854775808.0", "-9223372036854775809.0", "9223372036854774784.0",
          "-9223372036854776832.0", "18446744073709551616.0", "18446744073709549568.0",
          "9.2233720368547758e18", "-9.2233720368547758e18", "1e19", "-1e19", "4294967296.0",
          "-2147483649.0", "2147483648e0", "65536.0", "-32769.0", "-0.0"})
        texts.push_back(text);
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        std::optional<T> expected;
        if (text.find_first_of(".e") == std::string::npos) {
            const bool negative = text[0] == '-';
            const std::string digits = text.substr(negative ? 1 : 0);
            const bool wide = digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615");
            const uint64_t m = wide ? 0 : std::strtoull(digits.c_str(), nullptr, 10);
            const uint64_t int64_top = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
            const bool is_json_here = !wide && (!negative || m <= int64_top + 1);
            const bool in_range =
                negative ? (m == 0 || (is_signed && m <= top + 1)) : m <= top;
            if (is_json_here && in_range)
                expected = negative && m ? static_cast<T>(-static_cast<T>(m - 1) - 1)
                                         : static_cast<T>(m);
        } else {
            const double d = std::strtod(text.c_str(), nullptr);
            const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
            const double low = is_signed ? -high : 0.0;
            if (d >= low && d < high && std::trunc(d) == d)
                expected = static_cast<T>(d);
        }
        T fast{};
        state.allocations = 0;
        const bool fast_ok = orderly::parse_to(text, fast);
        EXPECT_EQ(fast_ok, expected.has_value());
        if (fast_ok && expected) {
            EXPECT_EQ(fast, *expected);
            // The event road took it, but for an integer above INT64_MAX: the
            // reader hands that over as an exact number, which is read
            // through a value of its own.
            const bool exact = text[0] != '-' && text.find_first_of(".e") == std::string::npos &&
                               (text.size() > 19 || (text.size() == 19 && text > "9223372036854775807"));
            EXPECT_EQ(state.allocations, exact ? 1u : 0u);
        }
        std::optional<T> slow = orderly::parse(text).get<T>();
        EXPECT_EQ(slow, expected);
    }
}

TEST(WrapperParseAs, IntegerEdgesOnBothRoads)
{
    counting_hooks::scope hooks;
    integer_edges<int8_t>();
    integer_edges<uint8_t>();
    integer_edges<int16_t>();
    integer_edges<uint16_t>();
    integer_edges<int32_t>();
    integer_edges<uint32_t>();
    integer_edges<int64_t>();
    integer_edges<uint64_t>();
    integer_edges<long long>();
    integer_edges<unsigned long>();
    EXPECT_EQ(state.live, 0);
}

// The writer's road writes an unsigned integer up to INT64_MAX as an integer,
// without a value from the hooks; above it, through an exact number.
TEST(WrapperParseAs, UnsignedEdgesOnTheWriterRoad)
{
    counting_hooks::scope hooks;
    constexpr uint64_t top = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (uint64_t x : {uint64_t{0}, top - 1, top, top + 1, std::numeric_limits<uint64_t>::max()}) {
        SCOPED_TRACE(x);
        state.allocations = 0;
        std::string text = orderly::dump(x);
        const size_t streamed = state.allocations;
        state.allocations = 0;
        std::string baseline = orderly::dump(uint64_t{1});
        const size_t small = state.allocations;
        EXPECT_EQ(baseline, "1");
        EXPECT_EQ(text, std::to_string(x));
        EXPECT_EQ(text, orderly::value(x).dump());
        if (x <= top)
            EXPECT_EQ(streamed, small);
        else
            EXPECT_GT(streamed, small);
    }
    EXPECT_EQ(state.live, 0);
}

// An integer read into a double is the nearest double to it, ties to even,
// on both roads and in every rounding mode: the integers around the powers of
// two from 2^53 up, and those halfway between two doubles, against the
// conversion rounding to nearest.
TEST(WrapperParseAs, IntegersIntoDoublesRoundToNearestInEveryMode)
{
    std::vector<int64_t> integers = {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1};
    for (int k = 53; k <= 62; k++) {
        const int64_t p = int64_t{1} << k;
        const int64_t half = int64_t{1} << (k - 53);  // half the gap between doubles above p
        for (int64_t d : {-half, half - 1, half, half + 1, 3 * half, 3 * half + 1, 5 * half})
            for (int64_t v : {p + d, -(p + d)})
                integers.push_back(v);
    }
    for (int64_t i : integers) {
        const std::string text = std::to_string(i);
        const std::string in_array = "[" + text + "]";
        const double want = static_cast<double>(i);  // rounding to nearest here
        for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO, FE_TONEAREST}) {
            ASSERT_EQ(std::fesetround(mode), 0);
            const std::optional<double> fast = orderly::parse_as<double>(text);
            const std::optional<std::vector<double>> fast_all =
                orderly::parse_as<std::vector<double>>(in_array);
            double slow = 0;
            const bool slow_ok = orderly::parse(text).get_to(slow);
            const double value = orderly::parse(text).as_double();
            ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
            SCOPED_TRACE(::testing::Message() << text << " in mode " << mode);
            ASSERT_TRUE(fast.has_value() && fast_all.has_value() && slow_ok);
            EXPECT_EQ(*fast, want);
            EXPECT_EQ(fast_all->at(0), want);
            EXPECT_EQ(slow, want);
            EXPECT_EQ(value, want);
        }
    }
}

// Random baskets, written, then edited a byte at a time: the two roads agree
// on every edit.
TEST(WrapperParseAs, RandomEditsAgreeWithTheTree)
{
    const uint64_t seed = 0x70617273655f6173u;
    size_draws rng(seed);
    counting_hooks::scope hooks;
    const char replacements[] = "{}[],:\"0123456789.-eE nulltrufas\\x";
    for (int round = 0; round < 300; round++) {
        std::vector<store::basket> baskets(rng() % 3);
        for (store::basket &b : baskets) {
            b.id = static_cast<int64_t>(rng() % 2000) - 1000;
            b.open = rng() & 1;
            b.weight = static_cast<float>(rng() % 100) / 4.0f;
            b.items.resize(rng() % 3);
            for (store::item &i : b.items) {
                i.sku = std::string(rng() % 4, 'k');
                i.count = static_cast<uint16_t>(rng() % 70000 % 65536);
                if (rng() & 1)
                    i.price = static_cast<double>(rng() % 1000) / 8;
                i.marks.resize(rng() % 3, static_cast<int8_t>(rng() % 200 - 100));
            }
            if (rng() % 3 == 0)
                b.gift = store::item{"g", 1, std::nullopt, {}};
        }
        std::string text = orderly::dump(baskets, orderly::format::compact);
        ASSERT_FALSE(text.empty());
        std::optional<std::vector<store::basket>> back =
            orderly::parse_as<std::vector<store::basket>>(text);
        ASSERT_TRUE(back) << "seed " << seed << " round " << round;
        EXPECT_TRUE(*back == baskets);
        for (int edit = 0; edit < 20; edit++) {
            std::string edited = text;
            edited[rng() % edited.size()] = replacements[rng() % (sizeof replacements - 1)];
            same_as_tree<std::vector<store::basket>>(edited);
            if (HasFailure()) {
                ADD_FAILURE() << "seed " << seed << " round " << round << ": " << edited;
                return;
            }
        }
    }
    EXPECT_EQ(state.live, 0);
}

}  // namespace
