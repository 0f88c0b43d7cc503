// The wrapper's streaming writer: orderly::writer driven call by call over
// random trees writes dump()'s text byte for byte under several flag sets;
// w.value(x) and orderly::dump(x) write what orderly::value(x).dump() writes
// for every convertible type (structs of ORDERLY_STRUCT streamed without a
// tree); misuse fails with the C writer's own code; the string, FILE* and
// callable sinks, the sequence flag, and no block left behind.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "orderly.hpp"
#include "size_draws.h"
#include "temp_file.h"

namespace shop {
struct line {
    std::string sku;
    uint32_t count = 0;
    // An empty discount and a set one take different paths through the writer, and an infinite one
    // is what the misuse test uses to make a struct fail.
    std::optional<double> discount;
};
ORDERLY_STRUCT(line, sku, count, discount)

struct order {
    int64_t id = 0;
    std::string customer;
    std::vector<line> lines;
    std::map<std::string, std::string> notes;
    // The uint64_t may exceed the int64 range. Such a value is stored as an exact number and not
    // as an integer, which the allocation test below relies on.
    std::tuple<bool, uint64_t> flags;
};
ORDERLY_STRUCT(order, id, customer, lines, notes, flags)

// A type with a to_json only: the writer writes the value it builds.
struct money {
    int64_t cents = 0;
};
// Being in the same namespace as money, this is found by argument-dependent lookup when the
// library converts one.
inline orderly::value to_json(const money &m)
{
    if (m.cents < 0)
        return orderly::value();  // refused: the writer fails
    // The cents are split so that both decimals are kept: 123456 gives "1234.56", and 5 gives
    // "0.05" from 5 / 100 = 0, 5 % 100 / 10 = 0 and 5 % 10 = 5.
    return orderly::string(std::to_string(m.cents / 100) + "." +
                           std::to_string(m.cents % 100 / 10) + std::to_string(m.cents % 10));
}
}  // namespace shop

namespace {

using counting_hooks::state;
using namespace std::string_view_literals;

// The tests copy each entry before adding format::any for scalars. The last entry has the fragment
// flag, the one case where a successful dump may be empty, so the tests make an exception for it.
const orderly::format flag_sets[] = {
    orderly::format(),
    orderly::format::compact,
    orderly::format::indent(2),
    orderly::format::indent(4) | orderly::format::ascii,
    orderly::format::escape_slash | orderly::format::precision(3),
    orderly::format::compact | orderly::format::ascii | orderly::format::escape_slash,
    orderly::format::indent(1) | orderly::format::fragment,
};

// A random tree of every kind: keys and strings with NULs, escapes and
// multi-byte code points, integers over the int64 range, reals of every
// magnitude, exact numbers.
orderly::value random_tree(size_draws &rng, int depth)
{
    // Each piece is a whole code point or empty, so any joining of them is valid UTF-8 and no
    // string or key is refused for its encoding.
    static const char *const pieces[] = {
        "a",  "", "\"", "\\", "/", "\x01", "\x1f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\n", "k"};
    auto text = [&] {
        std::string out;
        // Zero to four pieces are joined, so empty strings and empty keys turn up as well.
        for (size_t n = rng() % 5; n > 0; n--)
            out += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        if (rng() % 8 == 0)
            out.push_back('\0');
        return out;
    };
    // With depth left, 0 to 2 make an object and 3 or 4 an array. At depth 0 those five draws fall
    // through to the default case and give a string, which ends the recursion.
    const unsigned pick = static_cast<unsigned>(rng() % 12);
    if (depth > 0 && pick < 5) {
        orderly::value c = pick < 3 ? orderly::object() : orderly::array();
        for (size_t n = rng() % 5; n > 0; n--) {
            // The child is finished before it is stored, and moving it in hands over its
            // reference, so the container ends up as its owner.
            orderly::value child = random_tree(rng, depth - 1);
            if (c.is_object())
                c.set(text(), std::move(child));
            else
                c.push_back(std::move(child));
        }
        return c;
    }
    switch (pick) {
    case 5: return orderly::integer(static_cast<int64_t>(rng()));
    case 6:
        // The factor lies between -500000 and 499999 and the exponent between -100 and 99. The
        // result is finite whatever is drawn, as real() refuses anything else.
        return orderly::real(std::ldexp(static_cast<double>(rng() % 1000000) - 500000.0,
                                        static_cast<int>(rng() % 200) - 100));
    case 7: return orderly::boolean(rng() & 1);
    case 8: return orderly::null();
    // The first text has a trailing zero and an exponent sign that a double would not remember;
    // the second has more digits than an int64 or a double can hold.
    case 9: return orderly::number(rng() & 1 ? "-1.50e+3" : "123456789012345678901234567890");
    default: return orderly::string(text());
    }
}

// Describes v to w call by call; a quarter of the containers go whole through
// w.value(v) instead.
bool drive(orderly::writer &w, const orderly::ref &v, size_draws &rng)
{
    // The type picks the matching writer call, and containers recurse. The first false stops the
    // walk and is passed up, so no call follows a failed one.
    switch (v.type()) {
    case JSON_OBJECT:
        // Mixing whole subtrees with single calls checks that w.value() leaves the writer in the
        // right state for the calls around it.
        if (rng() % 4 == 0)
            return w.value(v);
        if (!w.start_object())
            return false;
        // The key must be written before its value, and the || keeps that order and skips the
        // value when the key fails.
        for (auto [key, item] : v.members())
            if (!w.key(key) || !drive(w, item, rng))
                return false;
        return w.end_object();
    case JSON_ARRAY:
        if (rng() % 4 == 0)
            return w.value(v);
        if (!w.start_array())
            return false;
        for (orderly::ref item : v.elements())
            if (!drive(w, item, rng))
                return false;
        return w.end_array();
    case JSON_STRING: return w.string(v.as_string());
    case JSON_INTEGER: return w.integer(v.as_int());
    case JSON_REAL: return w.real(v.as_double());
    case JSON_TRUE:
    case JSON_FALSE: return w.boolean(v.as_bool());
    case JSON_NULL: return w.null();
    // An exact number goes out as its text; passing it as a double could lose digits or change its
    // spelling.
    case JSON_NUMBER: return w.number(v.number_text());
    // An empty handle has a type outside these cases and ends here.
    default: return false;
    }
}

TEST(WrapperWriter, CallsDescribingATreeWriteItsDump)
{
    counting_hooks::scope hooks;
    {
        // A fixed seed makes each run draw the same trees, and it is printed on failure.
        const uint64_t seed = 0x7772697465723231u;
        // Trees and walks draw from the same generator, so a failing round can be repeated only by
        // running the rounds before it too.
        size_draws rng(seed);
        for (int round = 0; round < 400; round++) {
            orderly::value tree = random_tree(rng, 5);
            ASSERT_TRUE(tree);
            for (orderly::format flags : flag_sets) {
                // A scalar at the top is refused unless format::any is set. flags is a copy, so
                // the table keeps its entry.
                if (!tree.is_object() && !tree.is_array())
                    flags |= orderly::format::any;
                const std::string expected = tree.dump(flags);
                // dump() also returns an empty text when it fails, so an empty text is accepted
                // only for a fragment. Otherwise two failures could pass as equal texts.
                ASSERT_FALSE(expected.empty() && !flags.has(orderly::format::fragment));
                std::string text;
                // The writer appends to text and keeps a buffer of its own, so text is complete
                // only after finish() and must outlive the writer.
                orderly::writer w(text, flags);
                ASSERT_TRUE(w);
                EXPECT_TRUE(drive(w, tree, rng)) << "seed " << seed << " round " << round;
                orderly::encode_status status;
                const bool finished = w.finish(&status);
                // An empty fragment has no text: the writer then still says
                // that something was written.
                EXPECT_TRUE(finished) << "round " << round << " code " << status.code;
                EXPECT_EQ(text, expected)
                    << "seed " << seed << " round " << round << " flags " << flags.bits();
                // The whole tree at once, and the free function.
                std::string whole;
                // The second writer gets the tree in one call, so its path through the library
                // differs from the walk above while the bytes must not.
                orderly::writer all(whole, flags);
                EXPECT_TRUE(all.value(tree) && all.finish());
                EXPECT_EQ(whole, expected);
                EXPECT_EQ(orderly::dump(tree, flags), expected);
            }
        }
    }
    EXPECT_EQ(state.live, 0);
}

// w.value(x), orderly::dump(x) and orderly::value(x).dump() give the same
// bytes, for x of every kind the conversions take.
template <class T>
void same_text(const T &x, const char *what)
{
    SCOPED_TRACE(what);
    for (orderly::format flags : flag_sets) {
        // x may be a scalar, which needs this flag to stand at the top.
        flags |= orderly::format::any;
        // The tree built by to_value() is the reference; the writer calls below are given x
        // itself.
        const std::string expected = orderly::to_value(x).dump(flags);
        ASSERT_FALSE(expected.empty() && !flags.has(orderly::format::fragment));
        std::string text;
        orderly::writer w(text, flags);
        EXPECT_TRUE(w.value(x));
        EXPECT_TRUE(w.finish());
        EXPECT_EQ(text, expected) << flags.bits();
        EXPECT_EQ(orderly::dump(x, flags), expected) << flags.bits();
    }
    // Inside an array and as a member, too.
    std::string text;
    orderly::writer w(text);
    // The && runs the calls strictly in order and stops at the first failure. They describe [x,
    // {"k": x}], with member() standing for a key and its value.
    EXPECT_TRUE(w.start_array() && w.value(x) && w.start_object() && w.member("k", x) &&
                w.end_object() && w.end_array() && w.finish());
    orderly::value tree = orderly::array();
    orderly::value inner = orderly::object();
    // inner gets its member before it is pushed, so the tree is the same [x, {"k": x}] that the
    // calls above wrote.
    ASSERT_TRUE(inner.set("k", orderly::to_value(x)) && tree.push_back(x) && tree.push_back(inner));
    EXPECT_EQ(text, tree.dump());
}

TEST(WrapperWriter, ValueOfEveryConvertibleTypeIsItsDump)
{
    counting_hooks::scope hooks;
    {
        same_text(true, "true");
        same_text(false, "false");
        same_text(std::numeric_limits<int8_t>::min(), "int8 min");
        same_text(std::numeric_limits<uint16_t>::max(), "uint16 max");
        same_text(std::numeric_limits<int64_t>::min(), "int64 min");
        same_text(std::numeric_limits<int64_t>::max(), "int64 max");
        // This is the first value past the int64 range, so it cannot be stored as an integer.
        same_text(uint64_t{9223372036854775808u}, "2^63");
        same_text(std::numeric_limits<uint64_t>::max(), "2^64 - 1");
        same_text(std::numeric_limits<unsigned long long>::max(), "unsigned long long max");
        same_text(0.1, "0.1");
        same_text(-0.0, "-0.0");
        same_text(3.14159265358979f, "float");
        same_text(std::numeric_limits<double>::max(), "double max");
        same_text(std::numeric_limits<double>::denorm_min(), "denorm min");
        same_text("caf\xC3\xA9 / \"q\"", "const char *");
        // The eight bytes are a, NUL, b, a control byte and one four-byte character; the length
        // keeps the NUL from ending the string.
        same_text(std::string("a\0b\x01\xF0\x9F\x98\x80", 8), "string with NUL");
        same_text(std::string_view(), "empty string_view");
        same_text(std::vector<int>{}, "empty vector");
        same_text(std::vector<std::string>{"x", "", "y/z"}, "vector of strings");
        same_text(std::array<int, 3>{1, -2, 3}, "array");
        same_text(std::array<int, 0>{}, "empty array");
        // The map iterates by key, so a comes before b although b is listed first, and the empty
        // vector sits between two filled ones.
        same_text(std::map<std::string, std::vector<double>>{{"b", {1.5}},
                                                             {"a", {}},
                                                             {"\xE2\x82\xAC", {2, 3}}},
                  "map");
        same_text(std::map<std::string, int>{}, "empty map");
        // The iteration order is unspecified, but both sides walk the same unchanged object and so
        // meet its members in the same order.
        same_text(std::unordered_map<std::string, bool>{{"x", true},
                                                        {"y", false},
                                                        {std::string("\0", 1), true}},
                  "unordered_map");
        same_text(std::optional<int>(), "empty optional");
        same_text(std::optional<std::string>("s"), "optional");
        same_text(std::pair<int, std::string>(1, "one"), "pair");
        same_text(std::tuple<>(), "empty tuple");
        same_text(std::tuple<bool, double, std::optional<int>>(true, 2.5, std::nullopt), "tuple");
        same_text(shop::money{123456}, "to_json only");
        // Five and ten cents give "0.05" and "0.10", where dropping a zero would show.
        same_text(std::vector<shop::money>{{5}, {10}}, "vector of to_json");
        same_text(orderly::parse(R"({"k": [1, {"n": null}]})"), "value");
        shop::order o;
        o.id = -7;
        o.customer = "Ana";
        // One line has no discount and the other has one, so both states of the optional are
        // written within a single struct.
        o.lines = {{"A-1", 2, std::nullopt}, {"B/2", 0, 0.25}};
        o.notes = {{"gift", "yes"}};
        o.flags = {true, UINT64_MAX};
        same_text(o, "struct");
        same_text(shop::order{}, "empty struct");
        same_text(std::vector<shop::order>{o, shop::order{}, o}, "vector of structs");
    }
    EXPECT_EQ(state.live, 0);
}

// Each sequence fails at its last call, with the code the C writer gives for
// it; every later call fails too and nothing more reaches the sink.
std::string &text_sink()
{
    // The string is static, so it outlives the writer that is bound to it.
    static std::string text;
    return text;
}

TEST(WrapperWriter, MisuseFailsWithTheCWritersCode)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row holds one sequence, the flags it runs under and the code that finish() must report.
    struct row {
        const char *what;
        orderly::format flags;
        std::function<bool(orderly::writer &)> calls;  // the last one must fail
        json_encode_code code;
    };
    // Rows about what a scalar holds use this flag. Without it the scalar would be refused for
    // standing at the top, with JSON_ENCODE_NOT_A_CONTAINER, before its content mattered.
    const orderly::format any = orderly::format::any;
    const row rows[] = {
        {"key at the top", {}, [](orderly::writer &w) { return w.key("k"); }, JSON_ENCODE_BAD_CALL},
        {"key in an array",
         {},
         [](orderly::writer &w) { return w.start_array() && w.key("k"); },
         JSON_ENCODE_BAD_CALL},
        {"two keys",
         {},
         [](orderly::writer &w) { return w.start_object() && w.key("a") && w.key("b"); },
         JSON_ENCODE_BAD_CALL},
        {"value without key",
         {},
         [](orderly::writer &w) { return w.start_object() && w.value(1); },
         JSON_ENCODE_BAD_CALL},
        {"end of the other kind",
         {},
         [](orderly::writer &w) { return w.start_object() && w.end_array(); },
         JSON_ENCODE_BAD_CALL},
        {"end after a key",
         {},
         [](orderly::writer &w) { return w.start_object() && w.key("a") && w.end_object(); },
         JSON_ENCODE_BAD_CALL},
        {"end with nothing open",
         {},
         [](orderly::writer &w) { return w.end_array(); },
         JSON_ENCODE_BAD_CALL},
        {"second value",
         {},
         [](orderly::writer &w) { return w.start_array() && w.end_array() && w.start_array(); },
         JSON_ENCODE_BAD_CALL},
        {"finish with an array open",
         {},
         [](orderly::writer &w) { return w.start_array() && w.finish(); },
         JSON_ENCODE_BAD_CALL},
        {"finish with nothing written",
         {},
         [](orderly::writer &w) { return w.finish(); },
         JSON_ENCODE_BAD_CALL},
        {"a scalar at the top",
         {},
         [](orderly::writer &w) { return w.value(1); },
         JSON_ENCODE_NOT_A_CONTAINER},
        {"NaN",
         {},
         [nan](orderly::writer &w) { return w.start_array() && w.real(nan); },
         JSON_ENCODE_BAD_VALUE},
        {"NaN in a vector",
         {},
         [nan](orderly::writer &w) {
             // The first element is fine and the second is not, so the failure comes from inside a
             // container that is already open.
             return w.value(std::vector<double>{1, nan});
         },
         JSON_ENCODE_BAD_VALUE},
        {"infinity in a struct",
         {},
         [](orderly::writer &w) {
             shop::line l{"x", 1, std::numeric_limits<double>::infinity()};
             return w.value(l);
         },
         JSON_ENCODE_BAD_VALUE},
        {"bad UTF-8 string", any, [](orderly::writer &w) { return w.value("\xC3"); },
         JSON_ENCODE_BAD_UTF8},
        {"bad UTF-8 key",
         {},
         [](orderly::writer &w) { return w.start_object() && w.key("\xFF"); },
         JSON_ENCODE_BAD_UTF8},
        {"bad UTF-8 map key",
         {},
         [](orderly::writer &w) {
             // These are the first two bytes of a three-byte character, so the key ends in the
             // middle of it.
             return w.value(std::map<std::string, int>{{"\xE2\x82", 1}});
         },
         JSON_ENCODE_BAD_UTF8},
        {"empty value", any, [](orderly::writer &w) { return w.value(orderly::value()); },
         JSON_ENCODE_NULL_VALUE},
        {"null pointer", any,
         [](orderly::writer &w) { return w.value(static_cast<const char *>(nullptr)); },
         JSON_ENCODE_NULL_VALUE},
        {"to_json refuses",
         {},
         [](orderly::writer &w) {
             // One cent converts to "0.01"; for -1 to_json() returns an empty value, and the
             // writer reports that as a null value.
             return w.value(std::vector<shop::money>{{1}, {-1}});
         },
         JSON_ENCODE_NULL_VALUE},
        {"not a number's text", any, [](orderly::writer &w) { return w.number("01"); },
         JSON_ENCODE_BAD_VALUE},
        {"too deep",
         {},
         [](orderly::writer &w) {
             // JSON_MAX_DEPTH arrays may be open at once, so this loop has to succeed and only the
             // start_array() after it may fail.
             for (int i = 0; i < JSON_MAX_DEPTH; i++)
                 if (!w.start_array())
                     return true;  // fails the row: the bound is one level further
             return w.start_array();
         },
         JSON_ENCODE_DEPTH},
    };
    // The rows are built before the hooks are installed, so only what the writers do is counted.
    counting_hooks::scope hooks;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string text;
        {
            orderly::writer w(text, r.flags);
            ASSERT_TRUE(w);
            EXPECT_FALSE(r.calls(w));
            // The copy is taken after the failing call, since the sink may already have received
            // part of the text by then. What matters is that nothing is added later.
            const std::string before = text;
            EXPECT_FALSE(w.start_array());
            EXPECT_FALSE(w.null());
            EXPECT_FALSE(w.value(std::vector<int>{1}));
            orderly::encode_status status;
            // The code must still be that of the first failure. In the NaN row it stays
            // JSON_ENCODE_BAD_VALUE although three more calls have failed since.
            EXPECT_FALSE(w.finish(&status));
            EXPECT_EQ(status.code, r.code);
            EXPECT_EQ(text, before);
        }
    }
    // No C writer behind it (sort_keys, no file): every call fails, and
    // finish says so as the C writer does for a null writer.
    orderly::writer sorted(text_sink(), orderly::format::sort_keys);
    // The cast picks the constructor that takes a FILE*, which a bare nullptr would not name
    // clearly.
    orderly::writer no_file(static_cast<std::FILE *>(nullptr));
    // Both writers test false from the start, yet calling them is allowed and simply fails.
    for (orderly::writer *each : {&sorted, &no_file}) {
        orderly::writer &w = *each;
        EXPECT_FALSE(w);
        EXPECT_FALSE(w.start_array());
        orderly::encode_status status;
        EXPECT_FALSE(w.finish(&status));
        EXPECT_EQ(status.code, JSON_ENCODE_BAD_CALL);
    }
    // sorted and no_file are still in scope here, so the zero also shows that a writer which could
    // not start holds no block.
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperWriter, SinksAndSequences)
{
    counting_hooks::scope hooks;
    {
        // The empty map in the middle checks that a record without members still gets its own
        // line.
        const std::vector<std::map<std::string, int>> records = {
            {{"a", 1}}, {}, {{"b", 2}, {"c", 3}}};
        std::string expected;
        for (const auto &r : records)
            expected += orderly::value(r).dump() + "\n";
        // A string, appended to.
        std::string text = "head:";
        {
            // The sequence flag allows several values at the top and ends each with a newline, the
            // last one included. The text already in the string stays in front.
            orderly::writer w(text, orderly::format::sequence);
            for (const auto &r : records)
                EXPECT_TRUE(w.value(r));
            EXPECT_TRUE(w.finish());
        }
        EXPECT_EQ(text, "head:" + expected);
        EXPECT_EQ(orderly::dump(records[2], orderly::format::sequence),
                  orderly::value(records[2]).dump() + "\n");
        // A file.
        temp_file file;
        ASSERT_TRUE(file.file);
        {
            // The writer gets its FILE* from temp_file. finish() has to run before contents() is
            // read, as bytes may still be waiting in the writer's buffer.
            orderly::writer w(file.file, orderly::format::sequence | orderly::format::compact);
            for (const auto &r : records)
                EXPECT_TRUE(w.value(r));
            EXPECT_TRUE(w.finish());
        }
        std::string compact;
        for (const auto &r : records)
            compact += orderly::value(r).dump(orderly::format::compact) + "\n";
        EXPECT_EQ(file.contents(), compact);
        // A callable, returning nothing: it sees every byte, in pieces.
        std::string seen;
        size_t pieces = 0;
        // A callable that returns nothing counts as accepting each piece. It appends because the
        // text may arrive in several pieces, cut at places the caller cannot choose.
        auto collect = [&](std::string_view piece) {
            seen.append(piece);
            pieces++;
        };
        {
            orderly::writer w(collect, orderly::format::sequence);
            for (const auto &r : records)
                EXPECT_TRUE(w.value(r));
            EXPECT_TRUE(w.finish());
        }
        EXPECT_EQ(seen, expected);
        // The number of pieces depends on the buffering, so only a lower bound is checked.
        EXPECT_GE(pieces, 1u);
        // A callable that refuses: the sink's failure, reported by finish.
        auto refuse = [](std::string_view) { return false; };
        {
            orderly::writer w(refuse);
            EXPECT_TRUE(w.value(records[0]));  // still in the writer's buffer
            orderly::encode_status status;
            // finish() hands the buffered text to the sink, which is when the refusal comes to
            // light. The callable's false shows up as sink_result -1.
            EXPECT_FALSE(w.finish(&status));
            EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED);
            EXPECT_EQ(status.sink_result, -1);
        }
        // Without the sequence flag a second value is out of order.
        {
            std::string one;
            orderly::writer w(one);
            // The first map is a complete document, so the next value has no place to go, just
            // like the second array in the misuse table.
            EXPECT_TRUE(w.value(records[0]));
            EXPECT_FALSE(w.value(records[1]));
        }
        // A writer moves; the moved-from one is empty.
        std::string moved;
        orderly::writer a(moved);
        // b takes over the C writer together with its sink, so what b writes still lands in the
        // string that a was given.
        orderly::writer b(std::move(a));
        EXPECT_FALSE(a);
        // The largest uint64_t is written digit for digit, and "1.50" keeps its trailing zero
        // because number() passes the text through.
        EXPECT_TRUE(b.start_array() && b.value(uint64_t{18446744073709551615u}) &&
                    b.number("1.50") && b.end_array() && b.finish());
        EXPECT_EQ(moved, "[18446744073709551615, 1.50]");
    }
    EXPECT_EQ(state.live, 0);
}

// Every failed allocation of orderly::dump(x) and of a writer gives an empty
// text or false, and leaves no block behind.
TEST(WrapperWriter, EveryFailedAllocationGivesAnEmptyText)
{
    shop::order o;
    o.id = 1;
    o.customer = "c";
    o.lines = {{"s", 1, 0.5}};
    o.flags = {false, UINT64_MAX};  // an exact number: one allocation of its own
    // The expected text is made before the hooks are installed, so its allocations are neither
    // counted nor made to fail.
    const std::string expected = orderly::to_value(o).dump(orderly::format::indent(2));
    ASSERT_FALSE(expected.empty());
    counting_hooks::scope hooks;
    size_t failed = 0;
    // Pass n fails the nth allocation. The loop has no end condition of its own and stops at the
    // first pass in which nothing failed.
    for (size_t n = 1;; n++) {
        // fail_at is compared with the attempts made so far, so the count has to start at 0 on
        // each pass or n would point at the wrong allocation.
        state.attempts = 0;
        state.fail_at = n;
        const std::string text = orderly::dump(o, orderly::format::indent(2));
        // text is still alive here, so the zero concerns the library's blocks and not the memory
        // of the std::string.
        EXPECT_EQ(state.live, 0) << n;
        // No failure means the dump needed fewer than n allocations and all of them succeeded, so
        // the text must be complete.
        if (state.failures == 0) {
            EXPECT_EQ(text, expected);
            break;
        }
        EXPECT_TRUE(text.empty()) << n;
        // The count is cleared so that the test above sees only the failures of the next pass.
        state.failures = 0;
        failed++;
        // This bound ends the test if failures keep coming, as the loop would otherwise run on.
        ASSERT_LT(n, 100u);
    }
    EXPECT_GE(failed, 2u);  // the writer and the exact number
    // Failing is switched off before the scope ends, so no later allocation is hit by the last n.
    state.fail_at = 0;
}

// An unsigned integer up to INT64_MAX goes out as an integer, with no exact
// number made for it (nothing allocated, so nothing to fail); one above
// takes an exact number of its own.
TEST(WrapperWriter, UnsignedIntegersBecomeExactNumbersOnlyAboveInt64Max)
{
    counting_hooks::scope hooks;
    std::string text;
    {
        orderly::writer w(text);
        ASSERT_TRUE(w.start_array());
        for (uint64_t v : {uint64_t{0}, uint64_t{INT64_MAX} - 1, uint64_t{INT64_MAX}}) {
            const size_t before = state.attempts;
            EXPECT_TRUE(w.value(v));
            EXPECT_EQ(state.attempts, before) << v;
        }
        const size_t before = state.attempts;
        EXPECT_TRUE(w.value(uint64_t{INT64_MAX} + 1));
        EXPECT_EQ(state.attempts, before + 1);
        EXPECT_TRUE(w.end_array() && w.finish());
    }
    EXPECT_EQ(text, "[0, 9223372036854775806, 9223372036854775807, 9223372036854775808]");
    EXPECT_EQ(state.live, 0);
}

}  // namespace
