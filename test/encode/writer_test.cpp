// The streaming writer: calls that describe a tree write json_encode's text
// for it byte for byte (random trees under random flags, with whole subtrees
// through json_writer_value), the call-order rules and the first failure
// that sticks, the sink's refusal at every call, allocation failure at every
// point, the depth bound, loops in written trees, and the size of the pieces
// the sink is handed.  The writer's fast way gets its own edges: every call
// where the buffer is about to fill, indents past the in-place form, and the
// layout's in-place pieces, plain-text test and integer digits against their
// references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "counting_hooks.h"
#include "encode/encode_layout.h"
#include "orderly.h"
#include "random_tree.h"
#include "recording_sink.h"
#include "shared_containers.h"
#include "tree_builders.h"
#include "value.h"

using namespace orderly::internal;

namespace {

// ---- helpers ----------------------------------------------------------------

// json_encode's text for v: the oracle of every comparison here.
bool encode_reference(const json_value *v, uint32_t flags, std::string &text,
                      json_encode_code *code = nullptr)
{
    recorder r;
    json_encode_status status;
    const int result = json_encode_checked(v, record_sink, &r, flags, &status);
    text = joined(r.pieces);
    if (code)
        *code = status.code;
    return result == 0;
}

// What the writer handed its sink, call by call.
struct sink_log {
    recorder r;
    std::string text() const { return joined(r.pieces); }
};

struct writer_ptr {
    json_writer *w;
    explicit writer_ptr(json_writer *x) : w(x) {}
    ~writer_ptr() { json_writer_destroy(w); }
    writer_ptr(const writer_ptr &) = delete;
    writer_ptr &operator=(const writer_ptr &) = delete;
    json_writer *get() const { return w; }
};

// Describes v to the writer call by call; a subtree goes whole through
// json_writer_value when `whole` says so.  0, or -1 at the first call that
// failed.
int drive(json_writer *w, const json_value *v, const std::function<bool()> &whole)
{
    if (whole())
        return json_writer_value(w, v);
    switch (json_typeof(v)) {
    case JSON_OBJECT: {
        if (json_writer_start_object(w) != 0)
            return -1;
        for (json_object_entry *e = json_object_first_entry(v); e;
             e = json_object_next_entry(v, e)) {
            if (json_writer_key(w, json_object_entry_key(e), json_object_entry_key_len(e)) != 0 ||
                drive(w, json_object_entry_value(e), whole) != 0)
                return -1;
        }
        return json_writer_end_object(w);
    }
    case JSON_ARRAY: {
        if (json_writer_start_array(w) != 0)
            return -1;
        for (size_t i = 0; i < json_array_size(v); i++)
            if (drive(w, json_array_at(v, i), whole) != 0)
                return -1;
        return json_writer_end_array(w);
    }
    case JSON_STRING: return json_writer_string(w, json_string_text(v), json_string_length(v));
    case JSON_INTEGER: return json_writer_integer(w, json_integer_get(v));
    case JSON_REAL: return json_writer_real(w, json_real_get(v));
    case JSON_NUMBER: return json_writer_number(w, json_number_text(v), json_number_length(v));
    case JSON_TRUE: return json_writer_boolean(w, 7);  // any non-zero value is true
    case JSON_FALSE: return json_writer_boolean(w, 0);
    default: return json_writer_null(w);
    }
}

uint32_t random_flags(std::mt19937_64 &rng)
{
    static const uint32_t widths[] = {0, 0, 0, 1, 2, 4, 31};
    uint32_t f = JSON_FMT_INDENT(widths[rng() % std::size(widths)]);
    if (rng() % 2)
        f |= JSON_FMT_COMPACT;
    if (rng() % 2)
        f |= JSON_FMT_ASCII;
    if (rng() % 3 == 0)
        f |= JSON_FMT_ESCAPE_SLASH;
    if (rng() % 4 == 0)
        f |= JSON_FMT_FRAGMENT;
    if (rng() % 4 != 0)
        f |= JSON_FMT_ANY;
    if (rng() % 3 == 0)
        f |= JSON_FMT_PRECISION(1 + rng() % 20);
    return f;
}

// ---- byte for byte ------------------------------------------------------------

// Random trees (shared containers among them, so that json_writer_value's
// loop check tracks some) under random flags, driven through the calls with
// whole subtrees mixed in at random; a sequence writes several trees, each
// followed by a line feed.  The text is json_encode's, or both refuse the
// same top-level scalar.
TEST(Writer, RandomTreesWriteJsonEncodesText)
{
    const uint64_t seed = 0x3717e401;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 3000; i++) {
        uint32_t flags = random_flags(rng);
        const bool sequence = rng() % 4 == 0;
        const size_t count = sequence ? 1 + rng() % 3 : 1;
        const int whole_in = static_cast<int>(rng() % 4);  // 0: never; else 1 in 2^k
        SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << i << " flags 0x"
                                        << std::hex << flags << (sequence ? " sequence" : ""));
        std::vector<json_value *> trees, extra;
        for (size_t t = 0; t < count; t++) {
            trees.push_back(random_tree::tree(rng, 1 + static_cast<int>(rng() % 6), 60));
            if (rng() % 3 == 0)
                share_containers(trees.back(), extra);
        }
        sink_log log;
        writer_ptr w(
            json_writer_create(record_sink, &log.r, flags | (sequence ? JSON_WRITE_SEQUENCE : 0)));
        ASSERT_NE(w.get(), nullptr);
        auto whole = [&] { return whole_in != 0 && rng() % (1u << whole_in) == 0; };
        std::string expected;
        json_encode_code expected_code = JSON_ENCODE_OK;
        bool ok = true;
        for (json_value *t : trees) {
            std::string text;
            if (!encode_reference(t, flags, text, &expected_code)) {
                ok = false;
                break;
            }
            expected += text;
            if (sequence)
                expected += '\n';
        }
        int result = 0;
        for (json_value *t : trees)
            if ((result = drive(w.get(), t, whole)) != 0)
                break;
        json_encode_status status;
        const int finished = json_writer_finish(w.get(), &status);
        if (ok) {
            ASSERT_EQ(result, 0);
            ASSERT_EQ(finished, 0) << status.code;
            EXPECT_EQ(status.code, JSON_ENCODE_OK);
            ASSERT_EQ(log.text(), expected);
            EXPECT_FALSE(log.r.empty_piece);
        } else {
            // Only a top-level scalar without JSON_FMT_ANY is refused.
            ASSERT_EQ(expected_code, JSON_ENCODE_NOT_A_CONTAINER);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(finished, -1);
            EXPECT_EQ(status.code, JSON_ENCODE_NOT_A_CONTAINER);
        }
        for (json_value *t : trees)
            json_release(t);
        release_all(extra);
        if (HasFailure())
            return;
    }
}

// The layout rules at the edges: empty containers at every indent, a
// fragment's top level, reals at a precision, escapes under the flags, and
// integers at their extremes, as json_encode writes them.
TEST(Writer, EdgesOfTheLayout)
{
    using namespace std::string_view_literals;
    json_value *doc = obj({
        {"", obj({})},
        {"e", arr({arr({}), obj({}), arr({obj({})})})},
        {"k\0/\xC3\xA9\xF0\x9F\x98\x80"sv, str("\x01\x7F\"\\/\xE2\x82\xAC")},
        {"n", arr({json_integer_create(INT64_MIN), json_integer_create(INT64_MAX),
                   json_real_create(-0.0), json_real_create(5e-324), json_real_create(0.1),
                   json_real_create(1e300)})},
    });
    const uint32_t flag_sets[] = {
        0,
        JSON_FMT_COMPACT,
        JSON_FMT_INDENT(1),
        JSON_FMT_INDENT(31) | JSON_FMT_COMPACT,
        JSON_FMT_ASCII | JSON_FMT_ESCAPE_SLASH,
        JSON_FMT_PRECISION(3) | JSON_FMT_INDENT(2),
        JSON_FMT_FRAGMENT,
        JSON_FMT_FRAGMENT | JSON_FMT_INDENT(4),
        JSON_FMT_PRECISION(31),
    };
    for (uint32_t flags : flag_sets) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        for (int whole_every : {0, 1, 2}) {
            std::string expected;
            ASSERT_TRUE(encode_reference(doc, flags, expected));
            sink_log log;
            writer_ptr w(json_writer_create(record_sink, &log.r, flags));
            int n = 0;
            ASSERT_EQ(
                drive(w.get(), doc, [&] { return whole_every != 0 && ++n % whole_every == 0; }), 0);
            ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0);
            EXPECT_EQ(log.text(), expected);
        }
    }
    json_release(doc);

    // Empty fragments have no text, and are still a value.
    for (bool object : {true, false}) {
        sink_log log;
        writer_ptr w(json_writer_create(record_sink, &log.r, JSON_FMT_FRAGMENT));
        EXPECT_EQ(object ? json_writer_start_object(w.get()) : json_writer_start_array(w.get()), 0);
        EXPECT_EQ(object ? json_writer_end_object(w.get()) : json_writer_end_array(w.get()), 0);
        EXPECT_EQ(json_writer_finish(w.get(), nullptr), 0);
        EXPECT_TRUE(log.r.pieces.empty());
    }
}

// A tree with every kind of call the fast way takes, and some it leaves:
// keys and strings plain and escaped, integers of every length, literals,
// empty and full containers, and a run of levels deep enough that the
// indents outgrow the in-place form.
json_value *every_call_tree()
{
    // Each level holds the longest integer and a longer string after its
    // nested part, so that the largest pieces come at every indent, up to
    // and past the widest the in-place form takes, and both kinds of close.
    json_value *deep = arr({json_integer_create(1), str("d"), obj({{"k", json_null_value()}})});
    for (int i = 0; i < 11; i++)
        deep = arr({deep, obj({{"x", json_integer_create(INT64_MIN)}}),
                    str("a string of thirty-two bytes...")});
    return arr({
        deep,
        obj({{"key", json_integer_create(123456789)},
             {"a longer key, past a word", str("a plain string")},
             {"esc\"aped", str("tab\there")},
             {"", str("")},
             {"/", str("/")},
             {"n", arr({json_null_value(), json_true_value(), json_false_value(),
                        json_integer_create(-1), json_integer_create(INT64_MIN),
                        json_integer_create(INT64_MAX), json_real_create(0.5)})},
             {"e", obj({})}}),
        arr({}),
        obj({{"a", obj({{"b", arr({json_integer_create(7)})}})}}),
        str("\xC3\xA9t\xC3\xA9"),
    });
}

// The same text whatever the buffer holds before a call: a leading string
// of every length around the buffer's size puts each call of the tree above
// at each offset where the buffer has just, or just not, the room for it.
TEST(Writer, EveryCallAtTheBufferEdge)
{
    json_value *tree = every_call_tree();
    // Indents that meet the in-place form's widest (32: widths 4, 8 and
    // 16 at some level) and pass it by one (33: widths 3 and 11).
    const uint32_t flag_sets[] = {JSON_FMT_COMPACT,
                                  0,
                                  JSON_FMT_INDENT(1),
                                  JSON_FMT_INDENT(3),
                                  JSON_FMT_INDENT(4),
                                  JSON_FMT_INDENT(8) | JSON_FMT_COMPACT,
                                  JSON_FMT_INDENT(11),
                                  JSON_FMT_INDENT(16),
                                  JSON_FMT_INDENT(31) | JSON_FMT_COMPACT | JSON_FMT_ESCAPE_SLASH};
    for (uint32_t flags : flag_sets) {
        std::string alone;
        ASSERT_TRUE(encode_reference(tree, flags, alone));
        // From the tree's first 3000 bytes (all of it but at the widest
        // indent, where the deep levels go the general way anyway) after the
        // pad, up to the pad alone filling the buffer.
        const size_t sweep = alone.size() < 3000 ? alone.size() : 3000;
        for (size_t pad = 8192 - sweep - 40; pad <= 8192 + 8; pad++) {
            SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec
                                            << " pad " << pad);
            json_value *doc = arr({str(std::string(pad, 'p')), json_retain(tree)});
            std::string expected;
            ASSERT_TRUE(encode_reference(doc, flags, expected));
            sink_log log;
            writer_ptr w(json_writer_create(record_sink, &log.r, flags));
            ASSERT_EQ(drive(w.get(), doc, [] { return false; }), 0);
            ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0);
            ASSERT_EQ(log.text(), expected);
            // No piece is longer than the buffer but the pad handed on as it
            // is: a longer one would be text written past the buffer's end.
            for (const std::string &piece : log.r.pieces) {
                if (piece.find_first_not_of('p') != std::string::npos) {
                    ASSERT_LE(piece.size(), 8192u);
                }
            }
            json_release(doc);
        }
    }
    json_release(tree);
}

// ---- the layout's pieces --------------------------------------------------------

// An output that keeps every piece, and gives room in place or not.
struct text_output {
    std::string text;
    bool in_place;
    char room_buffer[256];
    int put(const char *bytes, size_t length)
    {
        text.append(bytes, length);
        return 0;
    }
    char *room(size_t n) { return in_place && n <= sizeof room_buffer ? room_buffer : nullptr; }
    void wrote(size_t n) { text.append(room_buffer, n); }
};

// lead_at writes what first(), between() and last() write, at every width
// and every level whose indent it takes, compact or not; key_tail_at what
// key() writes after the literal.
TEST(Writer, InPlacePiecesAreTheLayoutsOwn)
{
    for (uint32_t width = 0; width <= 31; width++) {
        for (uint32_t compact : {0u, uint32_t{JSON_FMT_COMPACT}}) {
            const layout lay = layout::of(JSON_FMT_INDENT(width) | compact);
            for (size_t level = 0; level * width <= indent_spaces_length && level <= 40; level++) {
                SCOPED_TRACE(testing::Message() << "width " << width << " compact " << compact
                                                << " level " << level);
                for (bool in_place : {false, true}) {
                    text_output first{"", in_place, {}}, between{"", in_place, {}},
                        last{"", in_place, {}};
                    ASSERT_EQ(lay.first(first, level), 0);
                    ASSERT_EQ(lay.between(between, level), 0);
                    ASSERT_EQ(lay.last(last, level), 0);
                    for (bool next : {false, true}) {
                        char at[layout::lead_room + 8];
                        std::memset(at, '#', sizeof at);
                        const char *end = lay.lead_at(at, level * width, next);
                        ASSERT_LE(end - at, static_cast<ptrdiff_t>(layout::lead_room));
                        const std::string lead(at, static_cast<size_t>(end - at));
                        if (next) {
                            EXPECT_EQ(lead, between.text);
                        } else {
                            EXPECT_EQ(lead, first.text);
                            EXPECT_EQ(lead, last.text);
                        }
                        // Nothing past the room.
                        EXPECT_EQ(std::string(at + layout::lead_room, 8), "########");
                    }
                }
            }
            text_output key{"", false, {}};
            ASSERT_EQ(lay.key(key, "k", 1), 0);
            char at[2];
            const char *end = lay.key_tail_at(at);
            EXPECT_EQ("\"k\"" + std::string(at, static_cast<size_t>(end - at)), key.text);
        }
    }
}

// plain_prefix against the escaper's rule for each byte: length exactly when
// no byte stops the plain scan, else the first that does.  Every
// byte value at every place of texts up to 40 long, alone and after an
// earlier stop; each text sits at the end of its own block, so that a read
// past it is an error under the address sanitizer.
TEST(Writer, PlainPrefixAgainstTheStopTable)
{
    for (bool slash : {false, true}) {
        // The bytes the escaper must look at, in a text not known as UTF-8.
        const auto stop = [slash](unsigned char c) {
            return c >= 0x80 || c < 0x20 || c == '"' || c == '\\' || (slash && c == '/');
        };
        for (size_t length = 0; length <= 40; length++) {
            for (size_t at = 0; at <= length; at++) {
                for (unsigned byte = 0; byte < 256; byte++) {
                    for (size_t earlier : {length, at / 2}) {
                        std::vector<char> text(length);
                        for (size_t i = 0; i < length; i++)
                            text[i] = static_cast<char>(' ' + (i * 7 + byte) % 95);
                        // A plain background: printable ASCII but the stops.
                        std::replace(text.begin(), text.end(), '"', 'q');
                        std::replace(text.begin(), text.end(), '\\', 'r');
                        if (slash)
                            std::replace(text.begin(), text.end(), '/', 's');
                        if (at < length)
                            text[at] = static_cast<char>(byte);
                        if (earlier < at)
                            text[earlier] = '"';
                        size_t first = length;
                        for (size_t i = 0; i < length && first == length; i++)
                            if (stop(static_cast<unsigned char>(text[i])))
                                first = i;
                        const size_t got = plain_prefix(text.data(), length, slash);
                        if (first == length)
                            ASSERT_EQ(got, length) << length << " " << at << " " << byte;
                        else
                            ASSERT_EQ(got, first) << length << " " << at << " " << byte;
                    }
                }
            }
        }
    }
}

// The digits of integers at every length and both signs, next to every
// power of ten and at the extremes, and at random over every bit width:
// "%" PRId64's text, from integer_text and from the writer's fast way.
TEST(Writer, IntegerDigitsAsPrintfWritesThem)
{
    std::vector<int64_t> values = {0, INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1};
    int64_t power = 1;
    for (int e = 0; e <= 18; e++, power = e <= 18 ? power * 10 : power) {
        for (int64_t d = -2; d <= 2; d++) {
            values.push_back(power + d);
            values.push_back(-(power + d));
        }
    }
    std::mt19937_64 rng(90);
    for (int i = 0; i < 20000; i++)
        values.push_back(static_cast<int64_t>(rng()) >> (rng() % 64));
    sink_log log;
    writer_ptr w(json_writer_create(record_sink, &log.r, JSON_FMT_COMPACT));
    ASSERT_EQ(json_writer_start_array(w.get()), 0);
    ASSERT_EQ(json_writer_start_array(w.get()), 0);
    std::string expected = "[[";
    for (int64_t v : values) {
        char want[32];
        std::snprintf(want, sizeof want, "%" PRId64, v);
        char got[longest_integer + 4];
        std::memset(got, '#', sizeof got);
        const size_t n = integer_text(got, v);
        ASSERT_EQ(std::string(got, n), want);
        EXPECT_EQ(std::string(got + longest_integer, 4), "####") << want;
        ASSERT_EQ(json_writer_integer(w.get(), v), 0);
        if (expected.size() > 2)
            expected += ',';
        expected += want;
    }
    ASSERT_EQ(json_writer_end_array(w.get()), 0);
    ASSERT_EQ(json_writer_end_array(w.get()), 0);
    ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0);
    EXPECT_EQ(log.text(), expected + "]]");
}

// ---- call order ---------------------------------------------------------------

// One call of a misuse row, by letter: o O a A (start and end of an object
// and an array), k (key "k"), K (a key that is not UTF-8), x (a null key of
// length 1), s (string), u (a string that is not UTF-8), y (a null string of
// length 1), i (integer), r (NaN), R (infinity), b (boolean), n (null),
// v (the tree [1]), w (the scalar 2 as a tree), V (a null tree), L (a loop),
// F (finish).
int call(json_writer *w, char op, json_value *loop, json_encode_status *status)
{
    static json_value *const one = arr({json_integer_create(1)});
    static json_value *const two = json_integer_create(2);
    switch (op) {
    case 'o': return json_writer_start_object(w);
    case 'O': return json_writer_end_object(w);
    case 'a': return json_writer_start_array(w);
    case 'A': return json_writer_end_array(w);
    case 'k': return json_writer_key(w, "k", 1);
    case 'K': return json_writer_key(w, "\xC3(", 2);
    case 'x': return json_writer_key(w, nullptr, 1);
    case 's': return json_writer_string(w, "s", 1);
    case 'u': return json_writer_string(w, "a\xED\xA0\x80", 4);
    case 'y': return json_writer_string(w, nullptr, 1);
    case 'i': return json_writer_integer(w, -5);
    case 'r': return json_writer_real(w, std::nan(""));
    case 'R': return json_writer_real(w, -std::numeric_limits<double>::infinity());
    case 'b': return json_writer_boolean(w, 0);
    case 'n': return json_writer_null(w);
    case 'v': return json_writer_value(w, one);
    case 'w': return json_writer_value(w, two);
    case 'V': return json_writer_value(w, nullptr);
    case 'L': return json_writer_value(w, loop);
    case 'F': return json_writer_finish(w, status);
    default: ADD_FAILURE() << "no call " << op; return -1;
    }
}

// Each row's calls succeed but the last, which fails with the row's code;
// after it every call fails, finish reports the same code, and the sink has
// taken nothing.  Rows with JSON_ENCODE_OK succeed through their finish
// with the text given.
TEST(Writer, CallsOutOfOrderFailAtTheirLastCall)
{
    const uint32_t any = JSON_FMT_ANY, seq = JSON_WRITE_SEQUENCE, frag = JSON_FMT_FRAGMENT;
    const struct {
        uint32_t flags;
        const char *calls;
        json_encode_code code;
        const char *text = nullptr;  // for JSON_ENCODE_OK
    } rows[] = {
        // Keys.
        {0, "k", JSON_ENCODE_BAD_CALL},
        {0, "ak", JSON_ENCODE_BAD_CALL},
        {0, "okk", JSON_ENCODE_BAD_CALL},
        {0, "okak", JSON_ENCODE_BAD_CALL},
        {0, "ox", JSON_ENCODE_BAD_CALL},
        {0, "oK", JSON_ENCODE_BAD_UTF8},
        // Values.
        {0, "on", JSON_ENCODE_BAD_CALL},
        {0, "oksn", JSON_ENCODE_BAD_CALL},
        {0, "oa", JSON_ENCODE_BAD_CALL},
        {0, "ov", JSON_ENCODE_BAD_CALL},
        {0, "au", JSON_ENCODE_BAD_UTF8},
        {0, "ay", JSON_ENCODE_BAD_CALL},
        {0, "ar", JSON_ENCODE_BAD_VALUE},
        {0, "aR", JSON_ENCODE_BAD_VALUE},
        {0, "aV", JSON_ENCODE_NULL_VALUE},
        {0, "aL", JSON_ENCODE_LOOP},
        {0, "L", JSON_ENCODE_LOOP},
        // The same one level down, where the calls that are fine go the
        // writer's fast way and the state byte alone must refuse the rest.
        {0, "aak", JSON_ENCODE_BAD_CALL},
        {0, "aokk", JSON_ENCODE_BAD_CALL},
        {0, "aokskk", JSON_ENCODE_BAD_CALL},
        {0, "aokikk", JSON_ENCODE_BAD_CALL},
        {0, "aox", JSON_ENCODE_BAD_CALL},
        {0, "aoK", JSON_ENCODE_BAD_UTF8},
        {0, "aoksK", JSON_ENCODE_BAD_UTF8},
        {0, "aon", JSON_ENCODE_BAD_CALL},
        {0, "aoi", JSON_ENCODE_BAD_CALL},
        {0, "aob", JSON_ENCODE_BAD_CALL},
        {0, "aos", JSON_ENCODE_BAD_CALL},
        {0, "aoknb", JSON_ENCODE_BAD_CALL},
        {0, "aoa", JSON_ENCODE_BAD_CALL},
        {0, "aoo", JSON_ENCODE_BAD_CALL},
        {0, "aokno", JSON_ENCODE_BAD_CALL},
        {0, "aau", JSON_ENCODE_BAD_UTF8},
        {0, "aay", JSON_ENCODE_BAD_CALL},
        {0, "aar", JSON_ENCODE_BAD_VALUE},
        {0, "aaiR", JSON_ENCODE_BAD_VALUE},
        {0, "aokr", JSON_ENCODE_BAD_VALUE},
        {0, "aoknkR", JSON_ENCODE_BAD_VALUE},
        {0, "aoA", JSON_ENCODE_BAD_CALL},
        {0, "aoknA", JSON_ENCODE_BAD_CALL},
        {0, "aaO", JSON_ENCODE_BAD_CALL},
        {0, "aaiO", JSON_ENCODE_BAD_CALL},
        {0, "aokO", JSON_ENCODE_BAD_CALL},
        {0, "aokA", JSON_ENCODE_BAD_CALL},
        {0, "aaaAAAA", JSON_ENCODE_BAD_CALL},
        {0, "aokaAOAF", JSON_ENCODE_OK, "[{\"k\": []}]"},
        {JSON_FMT_COMPACT, "aokikbOnsaoOAAF", JSON_ENCODE_OK,
         "[{\"k\":-5,\"k\":false},null,\"s\",[{}]]"},
        // Ends.
        {0, "O", JSON_ENCODE_BAD_CALL},
        {0, "A", JSON_ENCODE_BAD_CALL},
        {0, "oA", JSON_ENCODE_BAD_CALL},
        {0, "aO", JSON_ENCODE_BAD_CALL},
        {0, "okO", JSON_ENCODE_BAD_CALL},
        {0, "aaAAA", JSON_ENCODE_BAD_CALL},
        {0, "okaAOF", JSON_ENCODE_OK, "{\"k\": []}"},
        // The top level.
        {0, "n", JSON_ENCODE_NOT_A_CONTAINER},
        {0, "s", JSON_ENCODE_NOT_A_CONTAINER},
        {0, "w", JSON_ENCODE_NOT_A_CONTAINER},
        {frag, "i", JSON_ENCODE_NOT_A_CONTAINER},
        {any, "nF", JSON_ENCODE_OK, "null"},
        {any, "nn", JSON_ENCODE_BAD_CALL},
        {0, "aAa", JSON_ENCODE_BAD_CALL},
        {0, "aAv", JSON_ENCODE_BAD_CALL},
        {any | seq, "nvbF", JSON_ENCODE_OK, "null\n[1]\nfalse\n"},
        {seq, "aAn", JSON_ENCODE_NOT_A_CONTAINER},
        {seq | frag, "aAvoOF", JSON_ENCODE_OK, "\n1\n\n"},
        // Finishing.
        {0, "F", JSON_ENCODE_BAD_CALL},
        {seq, "F", JSON_ENCODE_BAD_CALL},
        {0, "aF", JSON_ENCODE_BAD_CALL},
        {0, "okF", JSON_ENCODE_BAD_CALL},
        {0, "aAFF", JSON_ENCODE_BAD_CALL},
        {0, "aAFn", JSON_ENCODE_BAD_CALL},
        {any | seq, "nFn", JSON_ENCODE_BAD_CALL},
    };
    // A loop the writer meets through json_writer_value: a = [b], b = [a].
    json_value *a = arr({});
    json_value *b = arr({json_retain(a)});
    ASSERT_EQ(json_array_append_new(a, b), 0);
    for (const auto &row : rows) {
        const std::string calls = row.calls;
        SCOPED_TRACE(testing::Message()
                     << "flags 0x" << std::hex << row.flags << " calls " << calls);
        sink_log log;
        writer_ptr w(json_writer_create(record_sink, &log.r, row.flags));
        ASSERT_NE(w.get(), nullptr);
        json_encode_status status;
        std::memset(&status, 'Z', sizeof status);
        for (size_t i = 0; i + 1 < calls.size(); i++)
            ASSERT_EQ(call(w.get(), calls[i], a, &status), 0) << "call " << i + 1;
        const int last = call(w.get(), calls.back(), a, &status);
        if (row.code == JSON_ENCODE_OK) {
            EXPECT_EQ(last, 0);
            EXPECT_EQ(status.code, JSON_ENCODE_OK);
            EXPECT_EQ(log.text(), row.text);
            continue;
        }
        EXPECT_EQ(last, -1);
        // The first failure sticks: calls that would be fine now fail.
        for (char later : std::string("nakvAF"))
            EXPECT_EQ(call(w.get(), later, a, &status), -1) << later;
        EXPECT_EQ(json_writer_finish(w.get(), &status), -1);
        EXPECT_EQ(status.code, row.code);
        EXPECT_EQ(status.sink_result, 0);
        EXPECT_STREQ(status.path, "");
        if (calls.find('F') == std::string::npos) {
            EXPECT_TRUE(log.r.pieces.empty());
        }
    }
    ASSERT_EQ(json_array_clear(a), 0);
    json_release(a);
}

TEST(Writer, NullWriterAndRefusedFlags)
{
    json_encode_status status;
    for (char op : std::string("oOaAkKsiRbnvVL"))
        EXPECT_EQ(call(nullptr, op, nullptr, &status), -1) << op;
    std::memset(&status, 'Z', sizeof status);
    EXPECT_EQ(json_writer_finish(nullptr, &status), -1);
    EXPECT_EQ(status.code, JSON_ENCODE_BAD_CALL);
    EXPECT_EQ(json_writer_finish(nullptr, nullptr), -1);
    json_writer_destroy(nullptr);

    recorder r;
    const uint32_t refused[] = {
        JSON_FMT_SORT_KEYS, JSON_FMT_SORT_KEYS | JSON_FMT_COMPACT, 0x100u, 0x800000u, 0x40000u,
        0x80000000u};
    for (uint32_t flags : refused)
        EXPECT_EQ(json_writer_create(record_sink, &r, flags), nullptr) << std::hex << flags;
    EXPECT_EQ(json_writer_create(nullptr, &r, 0), nullptr);
    const uint32_t all = JSON_FMT_INDENT(31) | JSON_FMT_COMPACT | JSON_FMT_ASCII | JSON_FMT_ANY |
                         JSON_FMT_ESCAPE_SLASH | JSON_FMT_PRECISION(31) | JSON_FMT_FRAGMENT |
                         JSON_WRITE_SEQUENCE;
    json_writer *w = json_writer_create(record_sink, nullptr, all);
    EXPECT_NE(w, nullptr);
    json_writer_destroy(w);
}

// ---- depth and loops ----------------------------------------------------------

TEST(Writer, DepthBoundCountsTheWritersLevels)
{
    for (bool whole : {false, true}) {
        sink_log log;
        writer_ptr w(json_writer_create(record_sink, &log.r, JSON_FMT_COMPACT));
        const size_t outer = JSON_MAX_DEPTH - 5;
        for (size_t i = 0; i < outer; i++)
            ASSERT_EQ(json_writer_start_array(w.get()), 0);
        // Five more levels fit, below the writer's own or inside a tree.
        json_value *five = arr({arr({arr({arr({arr({})})})})});
        json_value *six = arr({json_retain(five)});
        if (whole) {
            EXPECT_EQ(json_writer_value(w.get(), five), 0);
            EXPECT_EQ(json_writer_value(w.get(), six), -1);
        } else {
            for (int i = 0; i < 5; i++)
                ASSERT_EQ(json_writer_start_array(w.get()), 0);
            EXPECT_EQ(json_writer_start_array(w.get()), -1);
        }
        json_encode_status status;
        EXPECT_EQ(json_writer_finish(w.get(), &status), -1);
        EXPECT_EQ(status.code, JSON_ENCODE_DEPTH);
        json_release(five);
        json_release(six);
    }
    // Exactly at the bound the text is json_encode's.
    json_value *deep = arr({});
    for (size_t i = 1; i < JSON_MAX_DEPTH; i++)
        deep = arr({deep});
    std::string expected;
    ASSERT_TRUE(encode_reference(deep, JSON_FMT_INDENT(1), expected));
    sink_log log;
    writer_ptr w(json_writer_create(record_sink, &log.r, JSON_FMT_INDENT(1)));
    ASSERT_EQ(drive(w.get(), deep, [] { return false; }), 0);
    ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0);
    EXPECT_EQ(log.text(), expected);
    json_release(deep);
}

// A tree written inside the writer's containers: a loop is found even when
// its containers hold one reference each and the caller only borrows the
// first, and a tree written twice side by side is written twice.
TEST(Writer, TreesInsideTheStreamKeepTheLoopCheck)
{
    counting_hooks::scope hooks;
    json_value *a = obj({{"x", json_integer_create(1)}});
    json_value *b = arr({str("y")});
    ASSERT_EQ(json_object_set_new(a, "b", b), 0);
    ASSERT_EQ(json_array_append_new(b, json_retain(a)), 0);
    json_release(a);  // the loop holds itself: a and b have one reference each
    ASSERT_EQ(a->refcount, 1u);
    for (const json_value *top :
         {static_cast<const json_value *>(a), static_cast<const json_value *>(b)}) {
        sink_log log;
        writer_ptr w(json_writer_create(record_sink, &log.r, JSON_FMT_COMPACT));
        ASSERT_EQ(json_writer_start_array(w.get()), 0);
        ASSERT_EQ(json_writer_start_object(w.get()), 0);
        ASSERT_EQ(json_writer_key(w.get(), "in", 2), 0);
        EXPECT_EQ(json_writer_value(w.get(), top), -1);
        json_encode_status status;
        EXPECT_EQ(json_writer_finish(w.get(), &status), -1);
        EXPECT_EQ(status.code, JSON_ENCODE_LOOP);
    }
    json_retain(a);
    ASSERT_EQ(json_object_del(a, "b"), 0);
    // Now a plain tree: twice side by side, and once more after.
    {
        sink_log log;
        writer_ptr w(json_writer_create(record_sink, &log.r, JSON_FMT_COMPACT));
        ASSERT_EQ(json_writer_start_array(w.get()), 0);
        ASSERT_EQ(json_writer_value(w.get(), a), 0);
        ASSERT_EQ(json_writer_value(w.get(), a), 0);
        ASSERT_EQ(json_writer_start_array(w.get()), 0);
        ASSERT_EQ(json_writer_value(w.get(), a), 0);
        ASSERT_EQ(json_writer_end_array(w.get()), 0);
        ASSERT_EQ(json_writer_end_array(w.get()), 0);
        ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0);
        EXPECT_EQ(log.text(), R"([{"x":1},{"x":1},[{"x":1}]])");
    }
    json_release(a);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// ---- the sink -----------------------------------------------------------------

// A text that crosses the buffer many times over, with strings longer than
// the buffer among its values.
json_value *long_document(std::mt19937_64 &rng)
{
    json_value *doc = json_array_create();
    for (int i = 0; i < 400; i++) {
        json_value *t = random_tree::tree(rng, 4, 60);
        EXPECT_EQ(json_array_append_new(doc, t), 0);
        if (i % 97 == 0) {
            json_value *s = str(std::string(20000 + static_cast<size_t>(i), 'z'));
            EXPECT_EQ(json_array_append_new(doc, s), 0);
        }
    }
    return doc;
}

// The sink is handed large pieces: every one but the last at least a KiB
// (at most one call per KiB of text, plus one), never an empty one.
TEST(Writer, SinkGetsLargePieces)
{
    std::mt19937_64 rng(77);
    json_value *doc = long_document(rng);
    for (uint32_t flags : {0u, JSON_FMT_INDENT(31), JSON_FMT_COMPACT | JSON_FMT_ASCII}) {
        for (bool whole : {false, true}) {
            std::string expected;
            ASSERT_TRUE(encode_reference(doc, flags, expected));
            ASSERT_GT(expected.size(), 100000u);
            sink_log log;
            writer_ptr w(json_writer_create(record_sink, &log.r, flags));
            ASSERT_EQ(drive(w.get(), doc, [&] { return whole; }), 0);
            ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0);
            ASSERT_EQ(log.text(), expected);
            EXPECT_FALSE(log.r.empty_piece);
            EXPECT_LE(log.r.pieces.size(), expected.size() / 1024 + 1);
            for (size_t i = 0; i + 1 < log.r.pieces.size(); i++)
                EXPECT_GE(log.r.pieces[i].size(), 1024u) << "piece " << i;
        }
    }
    json_release(doc);
}

// The sink refuses each of its calls in turn: the call that was writing
// then fails (or finish, for the last piece), the sink saw only the pieces
// before, and finish reports the sink's own result.
TEST(Writer, SinkRefusalAtEveryCall)
{
    std::mt19937_64 rng(78);
    json_value *doc = long_document(rng);
    for (bool whole : {false, true}) {
        recorder full;
        {
            writer_ptr w(json_writer_create(record_sink, &full, JSON_FMT_INDENT(2)));
            ASSERT_EQ(drive(w.get(), doc, [&] { return whole; }), 0);
            ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0);
        }
        const size_t n = full.pieces.size();
        ASSERT_GT(n, 10u);
        for (size_t k = 1; k <= n; k++) {
            SCOPED_TRACE(testing::Message() << "refusing call " << k << (whole ? " whole" : ""));
            recorder r;
            r.fail_at = k;
            r.fail_result = 40 + static_cast<int>(k);
            writer_ptr w(json_writer_create(record_sink, &r, JSON_FMT_INDENT(2)));
            const int driven = drive(w.get(), doc, [&] { return whole; });
            EXPECT_EQ(driven, k == n ? 0 : -1);
            json_encode_status status;
            EXPECT_EQ(json_writer_finish(w.get(), &status), -1);
            EXPECT_EQ(status.code, JSON_ENCODE_SINK_FAILED);
            EXPECT_EQ(status.sink_result, 40 + static_cast<int>(k));
            EXPECT_EQ(r.pieces,
                      std::vector<std::string>(full.pieces.begin(),
                                               full.pieces.begin() + static_cast<long>(k - 1)));
            // Nothing reaches the sink after its refusal.
            EXPECT_EQ(json_writer_null(w.get()), -1);
            EXPECT_EQ(json_writer_finish(w.get(), nullptr), -1);
            EXPECT_EQ(r.pieces.size(), k - 1);
        }
    }
    json_release(doc);
}

// ---- memory -------------------------------------------------------------------

// Every allocation fails in its turn: the writer itself, its frame stack
// as it grows past its own room, the loop check of trees written whole
// (their shared containers need entries).  The failing call returns -1 (or
// create null), finish says JSON_ENCODE_NO_MEMORY, and nothing leaks.
TEST(Writer, AllocationFailureAtEveryPoint)
{
    counting_hooks::scope hooks;
    json_value *shared = obj({{"q", arr({json_integer_create(1)})}});
    std::vector<json_value *> extra;
    json_value *tree = arr({json_retain(shared), obj({{"s", json_retain(shared)}})});
    share_containers(tree, extra);
    std::string expected;
    const uint32_t flags = JSON_FMT_COMPACT;
    {
        std::string inner;
        ASSERT_TRUE(encode_reference(tree, flags, inner));
        for (int i = 0; i < 100; i++)
            expected += "[";
        expected += inner;
        for (int i = 0; i < 100; i++)
            expected += "]";
    }
    size_t failures = 0;
    for (size_t nth = 1;; nth++) {
        ASSERT_LT(nth, 200u);
        const long long live = counting_hooks::state.live;
        const size_t before = counting_hooks::state.failures;
        counting_hooks::fail_nth_from_now(nth);
        sink_log log;
        json_writer *w = json_writer_create(record_sink, &log.r, flags);
        int result = w ? 0 : -1;
        for (int i = 0; i < 100 && result == 0; i++)
            result = json_writer_start_array(w);
        if (result == 0)
            result = json_writer_value(w, tree);
        for (int i = 0; i < 100 && result == 0; i++)
            result = json_writer_end_array(w);
        json_encode_status status;
        const int finished = w ? json_writer_finish(w, &status) : -1;
        json_writer_destroy(w);
        counting_hooks::fail_none();
        EXPECT_EQ(counting_hooks::state.live, live) << "allocation " << nth;
        if (counting_hooks::state.failures == before) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(finished, 0);
            EXPECT_EQ(log.text(), expected);
            break;
        }
        failures++;
        EXPECT_EQ(result, -1) << "allocation " << nth;
        if (w) {
            EXPECT_EQ(finished, -1);
            EXPECT_EQ(status.code, JSON_ENCODE_NO_MEMORY) << "allocation " << nth;
        }
    }
    // The writer, two growths of its frames, the tree's visited entries.
    EXPECT_GE(failures, 5u);
    json_release(tree);
    json_release(shared);
    release_all(extra);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// Exact numbers: json_writer_number writes the text json_encode writes for
// json_number_create's value of it, under flags that change reals; a text
// json_number_create refuses fails the call with JSON_ENCODE_BAD_VALUE and
// nothing of it reaches the sink.
TEST(Writer, ExactNumbersAsJsonEncodeWritesThem)
{
    counting_hooks::scope hooks;
    static const char *const valid[] = {
        "0",     "-0",      "18446744073709551615", "1.50",
        "15e-1", "0.15E+1", "-1e-99999999999",      "123456789012345678901234567890.5"};
    for (uint32_t flags :
         {0u, JSON_FMT_PRECISION(3) | JSON_FMT_COMPACT, JSON_FMT_INDENT(2) | JSON_FMT_ASCII}) {
        for (const char *text : valid) {
            json_value *n = json_number_create(text, std::strlen(text));
            ASSERT_NE(n, nullptr) << text;
            json_value *array = json_array_create();
            ASSERT_EQ(json_array_append_new(array, json_integer_create(1)), 0);
            ASSERT_EQ(json_array_append_new(array, n), 0);
            std::string want;
            ASSERT_TRUE(encode_reference(array, flags, want));
            sink_log log;
            writer_ptr w(json_writer_create(record_sink, &log.r, flags));
            ASSERT_EQ(drive(w.get(), array, [] { return false; }), 0) << text;
            ASSERT_EQ(json_writer_finish(w.get(), nullptr), 0) << text;
            EXPECT_EQ(log.text(), want) << text;
            EXPECT_NE(want.find(text), std::string::npos) << want;
            json_release(array);
        }
    }
    static const char *const invalid[] = {"",   "+1", "01",  ".5", "5.",
                                          "1e", "-",  "NaN", "1 ", "0x10"};
    for (const char *text : invalid) {
        sink_log log;
        writer_ptr w(json_writer_create(record_sink, &log.r, 0));
        ASSERT_EQ(json_writer_start_array(w.get()), 0);
        EXPECT_EQ(json_writer_number(w.get(), text, std::strlen(text)), -1) << text;
        json_encode_status status;
        EXPECT_EQ(json_writer_finish(w.get(), &status), -1) << text;
        EXPECT_EQ(status.code, JSON_ENCODE_BAD_VALUE) << text;
        if (text[0]) {
            EXPECT_EQ(log.text().find(text), std::string::npos) << text;
        }
    }
    {
        sink_log log;
        writer_ptr w(json_writer_create(record_sink, &log.r, JSON_FMT_ANY));
        EXPECT_EQ(json_writer_number(w.get(), nullptr, 1), -1);
    }
    EXPECT_EQ(json_writer_number(nullptr, "1", 1), -1);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

}  // namespace
