// The wrapper with exceptions on, where a caller's own to_json, from_json,
// container or dump sink may throw: every entry point turns the exception
// into its failure result (nothing escapes, nothing leaks) instead of ending
// the process at a noexcept boundary.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "counting_hooks.h"
#include "orderly.hpp"

namespace fragile {
// Converts 0 to 9 both ways; anything else throws.
struct digit {
    int d = 0;
};
inline orderly::value to_json(const digit &x)
{
    if (x.d < 0 || x.d > 9)
        throw std::out_of_range("not a digit");
    return orderly::integer(x.d);
}
inline bool from_json(orderly::ref in, digit &x)
{
    x.d = static_cast<int>(in.as_int());
    if (x.d < 0 || x.d > 9)
        throw std::out_of_range("not a digit");
    return true;
}
struct pair_of_digits {
    digit first, second;
};
ORDERLY_STRUCT(pair_of_digits, first, second)
}  // namespace fragile

namespace {

using counting_hooks::state;

TEST(WrapperThrowing, ConversionsTurnExceptionsIntoFailures)
{
    counting_hooks::scope hooks;
    {
        EXPECT_TRUE(orderly::value(std::vector<fragile::digit>{{1}, {2}}) ==
                    (std::vector<int>{1, 2}));
        // Thrown halfway through an array: the part built is released.
        EXPECT_FALSE(orderly::value(std::vector<fragile::digit>{{1}, {2}, {12}}));
        EXPECT_FALSE(orderly::to_value(fragile::pair_of_digits{{3}, {-1}}));
        orderly::value doc = orderly::object();
        EXPECT_FALSE(doc.set("d", fragile::digit{10}));
        EXPECT_TRUE(doc.empty());
        EXPECT_FALSE(doc["x"] == fragile::digit{11});

        orderly::value text =
            orderly::parse(R"([{"first": 1, "second": 2}, {"first": 3, "second": 40}])");
        ASSERT_TRUE(text);
        orderly::conversion_error error;
        EXPECT_FALSE(text.get<std::vector<fragile::pair_of_digits>>(error));
        EXPECT_EQ(error.expected(), "a value that converts without an exception");
        std::vector<fragile::pair_of_digits> out;
        EXPECT_FALSE(text.get_to(out));
        EXPECT_EQ(text[0].get<fragile::pair_of_digits>()->second.d, 2);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperThrowing, ThrowingSinkFailsTheDump)
{
    counting_hooks::scope hooks;
    {
        // A text of several pieces.
        std::string text = "[0";
        for (int i = 1; i < 5000; i++)
            text += ", " + std::to_string(i);
        orderly::value doc = orderly::parse(text + "]");
        ASSERT_TRUE(doc);
        size_t calls = 0;
        EXPECT_FALSE(doc.dump([&](std::string_view) {
            if (++calls == 2)
                throw std::runtime_error("full");
        }));
        EXPECT_EQ(calls, 2u);
    }
    EXPECT_EQ(state.live, 0);
}

}  // namespace

namespace {

// The writer: a throwing to_json fails the writer (nothing more reaches the
// sink), a throwing callable sink fails it at the piece it refused, and
// parse_as / parse_to of a type whose from_json throws give a failure.
TEST(WrapperThrowing, WriterAndParseAsTurnExceptionsIntoFailures)
{
    counting_hooks::scope hooks;
    {
        std::string text;
        {
            orderly::writer w(text);
            EXPECT_TRUE(w.start_array() && w.value(fragile::digit{4}));
            EXPECT_FALSE(w.value(std::vector<fragile::digit>{{5}, {50}}));
            EXPECT_FALSE(w.end_array());
            orderly::encode_status status;
            EXPECT_FALSE(w.finish(&status));
            EXPECT_EQ(status.code, JSON_ENCODE_NULL_VALUE);
        }
        EXPECT_EQ(text, "");
        EXPECT_EQ(orderly::dump(fragile::pair_of_digits{{1}, {2}}), R"({"first": 1, "second": 2})");
        EXPECT_EQ(orderly::dump(fragile::pair_of_digits{{1}, {20}}), "");

        auto throwing = [](std::string_view) { throw std::runtime_error("disk full"); };
        {
            orderly::writer w(throwing);
            EXPECT_TRUE(w.value(std::vector<int>{1, 2}));
            orderly::encode_status status;
            EXPECT_FALSE(w.finish(&status));
            EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED);
        }

        // pair_of_digits goes the tree's road (digit has only from_json).
        orderly::conversion_error error;
        fragile::pair_of_digits out;
        EXPECT_TRUE(orderly::parse_to(R"({"first": 1, "second": 2})", out));
        EXPECT_FALSE(orderly::parse_to(R"({"first": 1, "second": 20})", out, {}, nullptr, &error));
        EXPECT_EQ(error.expected(), "a value that converts without an exception");
        EXPECT_FALSE(orderly::parse_as<std::vector<fragile::pair_of_digits>>(
            R"([{"first": 10, "second": 2}])"));
    }
    EXPECT_EQ(state.live, 0);
}

// An assignment whose value throws on the way is an assignment that failed:
// the document unchanged, the slot false; the same for a variant's
// alternative and a stream's text.
TEST(WrapperThrowing, AssignmentAndVariantsTurnExceptionsIntoFailures)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::parse(R"({"a": 1})");
        EXPECT_TRUE(doc["d"] = fragile::digit{3});
        EXPECT_FALSE(doc["a"] = fragile::digit{12});
        EXPECT_FALSE((doc["x"]["y"] = std::vector<fragile::digit>{{1}, {42}}));
        EXPECT_EQ(doc.dump(orderly::format::compact), R"({"a":1,"d":3})");

        using either = std::variant<std::string, fragile::digit>;
        EXPECT_EQ(orderly::dump(either(fragile::digit{4})), "4");
        EXPECT_EQ(orderly::dump(either(fragile::digit{40})), "");
        EXPECT_FALSE(orderly::value(either(fragile::digit{40})));
        std::optional<either> s = orderly::parse("\"s\"").get<either>();
        ASSERT_TRUE(s && s->index() == 0);
        EXPECT_EQ(std::get<0>(*s), "s");
        orderly::conversion_error error;
        EXPECT_FALSE(orderly::parse("77").get<either>(error));
        EXPECT_EQ(error.expected(), "a value that converts without an exception");
    }
    EXPECT_EQ(state.live, 0);
}

}  // namespace
