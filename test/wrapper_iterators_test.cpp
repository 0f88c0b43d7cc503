// The wrapper's iterators and ranges under <algorithm> and, as C++20, under
// std::ranges and std::views; size, empty, contains and ==.  Built as C++20
// and as C++17 with the warnings of a strict user build.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#if defined(__cpp_lib_ranges)
#  include <ranges>
#endif

#include "counting_hooks.h"
#include "orderly.hpp"

namespace {

using counting_hooks::state;
using namespace std::string_view_literals;

// The iterator categories the algorithms dispatch on.
static_assert(std::is_same_v<std::iterator_traits<orderly::member_iterator>::iterator_category,
                             std::forward_iterator_tag>);
// The tag alone lets std::distance subtract and std::lower_bound jump, so the arithmetic tested
// below has to match it.
static_assert(std::is_same_v<std::iterator_traits<orderly::element_iterator>::iterator_category,
                             std::random_access_iterator_tag>);
static_assert(std::is_same_v<std::iterator_traits<orderly::element_iterator>::difference_type,
                             std::ptrdiff_t>);
static_assert(
    std::is_same_v<std::iterator_traits<orderly::member_iterator>::value_type, orderly::member>);
#if defined(__cpp_lib_ranges)
// The C++20 concepts check the operations themselves, not only the tag: default construction,
// copying, both increments and equality, plus arithmetic and ordering for random access.
static_assert(std::forward_iterator<orderly::member_iterator>);
static_assert(std::random_access_iterator<orderly::element_iterator>);
static_assert(std::ranges::forward_range<orderly::member_range>);
static_assert(std::ranges::random_access_range<orderly::element_range>);
static_assert(std::ranges::sized_range<orderly::member_range> &&
              std::ranges::sized_range<orderly::element_range>);
// Being a view is what lets a range be piped into std::views adaptors and held there by value.
static_assert(std::ranges::view<orderly::member_range> &&
              std::ranges::view<orderly::element_range>);
// Iterators of a borrowed range outlive the range object; not those of the
// ranges that own a temporary value.
static_assert(std::ranges::borrowed_range<orderly::member_range>);
static_assert(std::ranges::borrowed_range<orderly::element_range>);
// For a range that is not borrowed, std::ranges algorithms called on a temporary return
// std::ranges::dangling instead of an iterator, so a use after the value has gone fails to
// compile.
static_assert(!std::ranges::borrowed_range<orderly::owning_member_range>);
static_assert(!std::ranges::borrowed_range<orderly::owning_element_range>);
#endif

// Copies an array's elements, in order, into plain integers, so that a whole list can be compared
// with one EXPECT_EQ.
std::vector<int64_t> ints(const orderly::ref &array)
{
    std::vector<int64_t> out;
    for (orderly::ref element : array.elements())
        out.push_back(element.as_int());
    return out;
}

TEST(WrapperIterators, ElementsUnderAlgorithms)
{
    // The hooks scope sits outside the inner block: every handle declared in the block is
    // destroyed at its closing brace, before the live count is read. A handle moved out of the
    // block would still hold its blocks at that check.
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::parse("[5, 3, 8, 1, 9, 2]");
        ASSERT_TRUE(doc);
        orderly::element_range list = doc.elements();
        auto big = [](orderly::ref r) { return r.as_int() > 7; };
        auto at = std::find_if(list.begin(), list.end(), big);
        // 5 and 3 fail the test and 8 is the first above 7, so the distance is 2.
        EXPECT_EQ(std::distance(list.begin(), at), 2);
        EXPECT_EQ(at->as_int(), 8);
        EXPECT_EQ(std::count_if(list.begin(), list.end(),
                                [](orderly::ref r) { return r.as_int() % 2 == 0; }),
                  2);
        auto by_value = [](orderly::ref a, orderly::ref b) { return a.as_int() < b.as_int(); };
        // The largest element, 9, stands at index 4.
        EXPECT_EQ(std::distance(list.begin(), std::max_element(list.begin(), list.end(), by_value)),
                  4);
        EXPECT_EQ(std::distance(list.begin(), list.end()), 6);
        // The start value fixes the type of the sum: a plain 0 would make std::accumulate add up
        // in int. 5 + 3 + 8 + 1 + 9 + 2 is 28.
        EXPECT_EQ(std::accumulate(list.begin(), list.end(), int64_t{0},
                                  [](int64_t sum, orderly::ref r) { return sum + r.as_int(); }),
                  28);
        std::vector<int64_t> backwards;
        // A reverse iterator reads the element before its base, so this walk rests on stepping
        // back from end() and never reads end() itself.
        for (auto it = std::make_reverse_iterator(list.end());
             it != std::make_reverse_iterator(list.begin()); ++it)
            backwards.push_back((*it).as_int());
        EXPECT_EQ(backwards, (std::vector<int64_t>{2, 9, 1, 8, 3, 5}));

        // Random access: arithmetic, ordering, subscripts, binary search.
        orderly::element_iterator first = list.begin();
        EXPECT_EQ(first[4].as_int(), 9);
        EXPECT_EQ((first + 3)->as_int(), 1);
        // The number on the left needs an overload of its own; random_access_iterator asks for
        // both orders.
        EXPECT_EQ((2 + first)->as_int(), 8);
        EXPECT_EQ((list.end() - 1)->as_int(), 2);
        EXPECT_EQ(list.end() - first, 6);
        EXPECT_TRUE(first < first + 1 && first + 1 > first && first <= first && first >= first);
        orderly::element_iterator walk = first;
        // The postfix forms return the old position: walk++ gives 5 and moves on to 3, then walk--
        // gives 3 and moves back to 5, so walk equals first again.
        EXPECT_EQ((walk++)->as_int(), 5);
        EXPECT_EQ(walk->as_int(), 3);
        EXPECT_EQ((walk--)->as_int(), 3);
        EXPECT_EQ(walk, first);
        EXPECT_EQ(list[5].as_int(), 2);
        // Six elements have the indexes 0 to 5. One past them, the range's subscript gives an
        // empty handle that tests false, which a caller can check.
        EXPECT_FALSE(list[6]);

        orderly::value sorted = orderly::parse("[1, 2, 3, 5, 8, 9]");
        orderly::element_range s = sorted.elements();
        // std::lower_bound calls its comparison with the element first and the sought value
        // second, hence the two different parameter types.
        auto below = [](orderly::ref r, int64_t x) { return r.as_int() < x; };
        EXPECT_EQ(std::lower_bound(s.begin(), s.end(), 5, below) - s.begin(), 3);
        // 4 is not in the list; the first element not below it is 5, at index 3, the same place as
        // for 5 itself. For 10 every element is below, so the answer is end().
        EXPECT_EQ(std::lower_bound(s.begin(), s.end(), 4, below) - s.begin(), 3);
        EXPECT_EQ(std::lower_bound(s.begin(), s.end(), 10, below), s.end());
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end(), by_value));
        EXPECT_FALSE(std::is_sorted(list.begin(), list.end(), by_value));
        // Forward iterators must be default constructible, and two such iterators must compare
        // equal although they belong to no range.
        EXPECT_EQ(orderly::element_iterator(), orderly::element_iterator());
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperIterators, MembersUnderAlgorithms)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::object();
        // The key with a NUL inside is built with its length, 3; from the bare literal the string
        // would stop after "a". The empty key and the UTF-8 one are ordinary keys too.
        const std::vector<std::string> keys = {"z", std::string("a\0b", 3), "", "caf\xC3\xA9", "m"};
        // The values are 0, 10, 20, 30 and 40, so a value tells the position of its key:
        // "caf\xC3\xA9" at index 3 holds 30, and three members hold 20 or more.
        for (size_t i = 0; i < keys.size(); i++)
            ASSERT_TRUE(doc.set(keys[i], static_cast<int>(i * 10)));
        orderly::member_range members = doc.members();
        EXPECT_EQ(std::distance(members.begin(), members.end()), 5);
        EXPECT_EQ(members.size(), 5u);
        auto cafe = std::find_if(members.begin(), members.end(),
                                 [](const orderly::member &m) { return m.key == "caf\xC3\xA9"sv; });
        ASSERT_NE(cafe, members.end());
        EXPECT_EQ(cafe->value.as_int(), 30);
        EXPECT_EQ(std::distance(members.begin(), cafe), 3);
        EXPECT_EQ(std::count_if(members.begin(), members.end(),
                                [](const orderly::member &m) { return m.value.as_int() >= 20; }),
                  3);
        std::vector<std::string> seen;
        std::transform(members.begin(), members.end(), std::back_inserter(seen),
                       [](const orderly::member &m) { return std::string(m.key); });
        // Equal vectors show that members come in the order they were set, and that keys keep
        // their full length, NUL included.
        EXPECT_EQ(seen, keys);
        // Forward: copies walk on their own.
        orderly::member_iterator a = members.begin();
        orderly::member_iterator b = a;
        ++a;
        EXPECT_EQ((*b).key, "z"sv);
        EXPECT_EQ((*a).key, std::string_view("a\0b", 3));
        // b still stands on the first member after a has moved; its postfix step returns that
        // member and then brings b level with a.
        EXPECT_EQ((b++)->key, "z"sv);
        EXPECT_EQ(a, b);
        EXPECT_EQ(orderly::member_iterator(), orderly::member_iterator());
        EXPECT_EQ(std::next(members.begin(), 5), members.end());
    }
    EXPECT_EQ(state.live, 0);
}

#if defined(__cpp_lib_ranges)
TEST(WrapperIterators, RangesAndViews)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::parse(R"({"a": 1, "b": "two", "c": 3, "d": [4], "e": 5})");
        ASSERT_TRUE(doc);
        EXPECT_EQ(std::ranges::count_if(
                      doc.members(), [](const orderly::member &m) { return m.value.is_integer(); }),
                  3);
        EXPECT_EQ(std::ranges::distance(doc.members()), 5);
        // A borrowed range: the iterator from a temporary range stays usable.
        auto d = std::ranges::find(doc.members(), "d"sv, &orderly::member::key);
        // The end comes from a second temporary range, so iterators of separate range objects over
        // the same value must be comparable. Both still need doc to be alive.
        ASSERT_NE(d, doc.members().end());
        EXPECT_TRUE(d->value.is_array());
#  if !defined(__clang__) || __clang_major__ >= 16  // clang 14 cannot build libstdc++ 12's views
        // Members come by value: a view that keeps a projection's result
        // takes it from a lambda, not from a pointer to a data member.
        std::vector<std::string> odd;
        for (std::string_view key :
             doc.members() | std::views::filter([](const orderly::member &m) {
                 // The filter also sees the string "two" and the array [4]. They drop out only
                 // because as_int() gives an even number for them; 1, 3 and 5 leave a remainder of
                 // 1 and stay.
                 return m.value.as_int() % 2;
             }) | std::views::transform([](const orderly::member &m) { return m.key; }))
            odd.emplace_back(key);
        EXPECT_EQ(odd, (std::vector<std::string>{"a", "c", "e"}));
#  endif

        orderly::value list = orderly::parse("[4, 8, 15, 16, 23, 42]");
        auto elements = list.elements();
#  if !defined(__clang__) || __clang_major__ >= 16
        EXPECT_EQ(
            std::ranges::find(elements, int64_t{16}, &orderly::ref::as_int) - elements.begin(), 3);
        std::vector<int64_t> reversed;
        // The order of the adaptors matters: reverse and then take gives 42 and 23, while take and
        // then reverse would give 8 and 4.
        for (orderly::ref r : elements | std::views::reverse | std::views::take(2))
            reversed.push_back(r.as_int());
        EXPECT_EQ(reversed, (std::vector<int64_t>{42, 23}));
#  endif
        // The empty braces stand for the default comparison, std::ranges::less, so that the
        // projection can be passed after it.
        EXPECT_TRUE(std::ranges::is_sorted(elements, {}, &orderly::ref::as_int));
        EXPECT_EQ(std::ranges::size(elements), 6u);
        EXPECT_EQ((*std::ranges::max_element(elements, {}, &orderly::ref::as_int)).as_int(), 42);
    }
    EXPECT_EQ(state.live, 0);
}
#endif

// A range over a temporary value keeps it: without that, the loop would read
// freed blocks (valgrind and ASan see it; the counts below see it too).
TEST(WrapperIterators, RangesOfTemporariesOwnTheirValue)
{
    counting_hooks::scope hooks;
    {
        std::vector<std::string> keys;
        // Before C++23 a range-for keeps alive only the range that members() returns; the parsed
        // value itself is destroyed before the first pass. The range therefore has to hold the
        // value.
        for (auto [key, v] : orderly::parse(R"({"x": 1, "y": [2]})").members()) {
            EXPECT_GT(state.live, 0);
            // The key is copied because the document goes away with the loop while keys lives on.
            keys.emplace_back(key);
            EXPECT_TRUE(v);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"x", "y"}));
        // The range ended with the loop, and the strings in keys do not count as the library's
        // blocks.
        EXPECT_EQ(state.live, 0);
        auto range = orderly::parse("[7, 8, 9]").elements();
        EXPECT_GT(state.live, 0);
        std::vector<int64_t> got;
        for (orderly::ref r : range)
            got.push_back(r.as_int());
        EXPECT_EQ(got, (std::vector<int64_t>{7, 8, 9}));
        // A lookup on a temporary owns what it names, the rest goes.
        auto inner = orderly::parse(R"({"keep": [1, 2], "drop": {"big": [3, 4, 5]}})")["keep"];
        EXPECT_EQ(ints(inner), (std::vector<int64_t>{1, 2}));
        // One reference is left, held by inner: the enclosing object has gone and given up its
        // own.
        EXPECT_EQ(inner.get()->refcount, 1u);
        // Each step starts from the temporary of the step before, so ownership must pass along the
        // whole chain. The pointer "/b" is resolved from the array's first element, not from the
        // root.
        auto deep = orderly::parse(R"({"a": [{"b": 6}]})")["a"][0].pointer("/b");
        EXPECT_EQ(deep.as_int(), 6);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperIterators, SizeEmptyContains)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::object();
        ASSERT_TRUE(doc.set("", 1) && doc.set(std::string_view("a\0b", 3), 2) &&
                    doc.set("caf\xC3\xA9", 3));
        struct row {
            std::string_view key;
            bool present;
        };
        const row rows[] = {
            {""sv, true},
            {std::string_view("a\0b", 3), true},
            {"caf\xC3\xA9"sv, true},
            {"a"sv, false},                       // a prefix of a key
            {std::string_view("a\0", 2), false},  // a longer prefix
            {std::string_view("a\0bc", 4), false},
            {"cafe"sv, false},
            {std::string_view(), true},  // the empty key, without a pointer
        };
        // PrintToString shows a NUL inside the key in the failure message, so "a" and "a\0b" can
        // be told apart.
        for (const row &r : rows)
            EXPECT_EQ(doc.contains(r.key), r.present) << testing::PrintToString(std::string(r.key));
        EXPECT_EQ(doc.size(), 3u);
        EXPECT_FALSE(doc.empty());
        EXPECT_TRUE(orderly::object().empty());
        EXPECT_TRUE(orderly::array().empty());
        // A null element still counts as an element, so the size is 1.
        orderly::value list = orderly::parse("[null]");
        EXPECT_EQ(list.size(), 1u);
        EXPECT_FALSE(list.empty());
        EXPECT_FALSE(list.contains(""));
        // Scalars and empty handles hold nothing.
        EXPECT_TRUE(orderly::value(5).empty());
        EXPECT_TRUE(orderly::ref().empty());
        EXPECT_FALSE(orderly::ref().contains(""));
        // contains() looks up a member's key; it does not search text, so even the empty string
        // does not contain "".
        EXPECT_FALSE(orderly::value("").contains(""));
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperIterators, EqualityByContent)
{
    counting_hooks::scope hooks;
    {
        orderly::value a = orderly::parse(R"({"port": 8080, "name": "orderly", "on": true, "r": 0.5,
                                              "list": [1, 2, 3], "none": null})");
        orderly::value b = orderly::parse(R"({"none": null, "list": [1, 2, 3], "r": 0.5, "on": true,
                                              "name": "orderly", "port": 8080})");
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a == b);  // members in any order
        EXPECT_FALSE(a != b);
        // b now has five members and a still has six, including the null that a later check reads.
        EXPECT_TRUE(b.erase("none"));
        EXPECT_TRUE(a != b);
        EXPECT_FALSE(a == b);
        // Either side converts.
        EXPECT_TRUE(a["port"] == 8080);
        // C++20 can swap the operands of == by itself; the C++17 build needs the reversed form
        // from the header.
        EXPECT_TRUE(8080 == a["port"]);
        EXPECT_TRUE(a["port"] != 8081);
        EXPECT_TRUE(a["port"] == int64_t{8080});
        EXPECT_TRUE(a["port"] == 8080u);
        EXPECT_FALSE(a["port"] == 8080.0);  // an integer and a real are different kinds
        EXPECT_TRUE(a["r"] == 0.5);
        EXPECT_TRUE(a["name"] == "orderly");
        EXPECT_TRUE(a["name"] == std::string("orderly"));
        EXPECT_TRUE(a["name"] != "orderl");
        EXPECT_TRUE(a["on"] == true);
        EXPECT_TRUE(a["on"] != false);
        EXPECT_FALSE(a["port"] == true);
        // In C++ true == 1 holds, but here a boolean and an integer are different kinds, so the
        // bool and int operands must not convert into each other.
        EXPECT_FALSE(a["on"] == 1);
        // The extra parentheses keep the commas in the braces from splitting the macro's argument.
        EXPECT_TRUE(a["list"] == (std::vector<int>{1, 2, 3}));
        EXPECT_TRUE(a["list"] != (std::vector<int>{1, 2}));
        // A member that holds null is a value and equals null; a missing member gives an empty
        // handle, which the next checks show to equal nothing.
        EXPECT_TRUE(a["none"] == orderly::null());
        // Nothing equals an empty handle, not even another one.
        EXPECT_FALSE(a["missing"] == orderly::ref());
        EXPECT_FALSE(a["missing"] == 0);
        EXPECT_FALSE(a["missing"] == "");
    }
    EXPECT_EQ(state.live, 0);
}

}  // namespace
