// Encoding failure reasons: json_encode_checked and the _checked outputs
// report the same result and text as the plain calls, and say why and where
// (a JSON Pointer) the encoding stopped, for every reason there is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "encode_routes.h"
#include "orderly.h"
#include "recording_sink.h"
#include "tree_builders.h"
#include "value.h"

using namespace orderly::internal;

namespace {

using namespace std::string_view_literals;

// A status that a call must overwrite whole.
json_encode_status stale()
{
    json_encode_status s;
    s.code = static_cast<json_encode_code>(99);
    s.sink_result = 12345;
    std::memset(s.path, 'Z', sizeof s.path);
    s.path[sizeof s.path - 1] = '\0';
    return s;
}

struct outcome {
    int result;
    json_encode_status status;
    std::string text;  // the pieces the sink took
};

// Encodes through json_encode_checked, after checking that json_encode gives
// the same result and pieces, and that the string output agrees on success
// and on the code of failure.
outcome checked(const json_value *v, uint32_t flags, recorder r = recorder())
{
    outcome o;
    o.status = stale();
    recorder plain = r;
    const int expected = json_encode(v, record_sink, &plain, flags);
    o.result = json_encode_checked(v, record_sink, &r, flags, &o.status);
    o.text = joined(r.pieces);
    EXPECT_EQ(o.result, expected);
    EXPECT_EQ(r.pieces, plain.pieces);
    if (r.fail_at == 0) {
        json_encode_status s = stale();
        char *text = json_encode_to_string_checked(v, flags, &s);
        EXPECT_EQ(text != nullptr, o.result == 0);
        if (text) {
            EXPECT_EQ(std::string(text), o.text);
        }
        json_mem_free(text);
        EXPECT_EQ(s.code, o.status.code);
        EXPECT_STREQ(s.path, o.status.path);
    }
    return o;
}

void expect_status(const outcome &o, json_encode_code code, const std::string &path,
                   int sink_result = 0)
{
    EXPECT_EQ(o.result, code == JSON_ENCODE_OK ? 0 : -1);
    EXPECT_EQ(o.status.code, code);
    EXPECT_EQ(o.status.sink_result, sink_result);
    EXPECT_EQ(std::string(o.status.path), path);
}

TEST(EncodeStatus, SuccessClearsTheStatus)
{
    counting_hooks::scope hooks;
    json_value *doc = obj({{"a", arr({json_integer_create(1), str("x")})}});
    outcome o = checked(doc, 0);
    expect_status(o, JSON_ENCODE_OK, "");
    EXPECT_EQ(o.text, R"({"a": [1, "x"]})");
    // A null status is allowed everywhere.
    recorder r;
    EXPECT_EQ(json_encode_checked(doc, record_sink, &r, 0, nullptr), 0);
    char *text = json_encode_to_string_checked(doc, 0, nullptr);
    EXPECT_STREQ(text, R"({"a": [1, "x"]})");
    json_mem_free(text);
    json_release(doc);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(EncodeStatus, TopLevelRefusals)
{
    json_value *scalar = json_integer_create(3);
    expect_status(checked(nullptr, 0), JSON_ENCODE_NULL_VALUE, "");
    expect_status(checked(nullptr, JSON_FMT_ANY), JSON_ENCODE_NULL_VALUE, "");
    expect_status(checked(scalar, 0), JSON_ENCODE_NOT_A_CONTAINER, "");
    expect_status(checked(scalar, JSON_FMT_ANY), JSON_ENCODE_OK, "");
    json_encode_status s = stale();
    EXPECT_EQ(json_encode_checked(scalar, nullptr, nullptr, JSON_FMT_ANY, &s), -1);
    EXPECT_EQ(s.code, JSON_ENCODE_SINK_FAILED);
    EXPECT_EQ(s.sink_result, 0);
    EXPECT_STREQ(s.path, "");
    json_release(scalar);
}

// Values no constructor makes, planted in the records: a null slot, an
// invalid string, a real that has no text.
TEST(EncodeStatus, PlantedValuesAreNamedByTheirPath)
{
    json_value *doc =
        obj({{"list",
              arr({json_integer_create(1), json_null_value(), str("ab"), json_real_create(0.5)})},
             {"k~/", arr({json_real_create(2.0)})}});
    json_array_record *list = reinterpret_cast<json_array_record *>(json_object_get(doc, "list"));
    json_array_record *tail =
        reinterpret_cast<json_array_record *>(json_object_getn(doc, "k~/", 3));
    json_string_record *s = reinterpret_cast<json_string_record *>(array_items(list)[2]);
    json_real_record *r = reinterpret_cast<json_real_record *>(array_items(list)[3]);

    array_items(list)[1] = nullptr;
    expect_status(checked(doc, 0), JSON_ENCODE_NULL_VALUE, "/list/1");
    expect_status(checked(doc, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2)), JSON_ENCODE_NULL_VALUE,
                  "/list/1");
    array_items(list)[1] = json_null_value();

    string_text(s)[1] = '\xFF';
    expect_status(checked(doc, JSON_FMT_ASCII), JSON_ENCODE_BAD_UTF8, "/list/2");
    string_text(s)[1] = 'b';

    const double saved = r->value;
    for (double bad : {NAN, INFINITY}) {
        r->value = bad;
        expect_status(checked(doc, 0), JSON_ENCODE_BAD_VALUE, "/list/3");
    }
    r->value = saved;

    // The path of a bad value under an escaped key.
    reinterpret_cast<json_real_record *>(array_items(tail)[0])->value = NAN;
    expect_status(checked(doc, JSON_FMT_SORT_KEYS), JSON_ENCODE_BAD_VALUE, "/k~0~1/0");
    reinterpret_cast<json_real_record *>(array_items(tail)[0])->value = 2.0;

    expect_status(checked(doc, 0), JSON_ENCODE_OK, "");
    json_release(doc);
}

TEST(EncodeStatus, LoopDeepInsideNamesTheSlotThatClosesIt)
{
    json_value *root = obj({{"name", str("x")}});
    json_value *inner = obj({{"ok", json_integer_create(0)}});
    ASSERT_EQ(json_object_set_new(root, "servers",
                                  arr({json_integer_create(0), json_integer_create(1),
                                       json_integer_create(2), inner})),
              0);
    ASSERT_EQ(json_object_set_new(inner, "na\xC3\xAFve", json_retain(root)), 0);
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS, JSON_FMT_INDENT(3) | JSON_FMT_FRAGMENT})
        expect_status(checked(root, flags), JSON_ENCODE_LOOP, "/servers/3/na\xC3\xAFve");
    // Entered from inside the loop, the path starts there.
    expect_status(checked(inner, 0), JSON_ENCODE_LOOP, "/na\xC3\xAFve/servers/3");
    // A loop below the top level that does not pass through it.
    json_value *outer = arr({json_retain(inner)});
    expect_status(checked(outer, 0), JSON_ENCODE_LOOP, "/0/na\xC3\xAFve/servers/3");
    json_release(outer);
    ASSERT_EQ(json_object_del(inner, "na\xC3\xAFve"), 0);
    expect_status(checked(root, 0), JSON_ENCODE_OK, "");
    json_release(root);
}

TEST(EncodeStatus, BadKeyAtDepthThree)
{
    json_value *doc =
        obj({{"a", arr({obj({{"b", obj({{"ok", json_integer_create(1)},
                                        {"x\xFF\x00~/\xC3"sv, json_integer_create(2)}})}})})}});
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS, JSON_FMT_ASCII | JSON_FMT_INDENT(1)})
        expect_status(checked(doc, flags), JSON_ENCODE_BAD_UTF8, "/a/0/b/x\\xFF\\x00~0~1\\xC3");
    json_release(doc);
}

// Depth: the path of the first container past the bound is thousands of
// bytes; it is cut to end in "..." within the field.
TEST(EncodeStatus, DepthAndLongPaths)
{
    json_value *deep = json_array_create();
    for (size_t i = 0; i < JSON_MAX_DEPTH; i++)
        deep = arr({deep});
    std::string full;
    for (size_t i = 0; i < JSON_MAX_DEPTH; i++)
        full += "/0";
    outcome o = checked(deep, 0);
    EXPECT_EQ(o.status.code, JSON_ENCODE_DEPTH);
    const std::string path = o.status.path;
    EXPECT_EQ(path.size(), 127u);  // "/0" pieces up to 124 bytes, then "..."
    EXPECT_EQ(path, full.substr(0, 124) + "...");
    json_release(deep);

    // Keys that fill the field exactly, or one byte past it; characters and
    // escapes are never split.
    auto times = [](const std::string &piece, size_t n) {
        std::string t;
        for (size_t i = 0; i < n; i++)
            t += piece;
        return t;
    };
    const std::string e = "\xC3\xA9";
    const struct {
        std::string key;
        std::string path;
    } cases[] = {
        {times("x", 126), "/" + times("x", 126)},
        {times("x", 127), "/" + times("x", 123) + "..."},
        {times(e, 63), "/" + times(e, 63)},
        {times(e, 200), "/" + times(e, 61) + "..."},
        {times("~", 40), "/" + times("~0", 40)},
        {times("~", 100), "/" + times("~0", 61) + "..."},
        {times("\xFF", 40), "/" + times("\\xFF", 30) + "..."},
    };
    for (const auto &c : cases) {
        // A string no public call makes: bytes not checked as UTF-8.
        json_value *bad = string_new("\xFF" "b", 2);
        ASSERT_NE(bad, nullptr);
        json_value *doc = obj({{c.key, bad}});
        outcome k = checked(doc, 0);
        EXPECT_EQ(k.status.code, JSON_ENCODE_BAD_UTF8);
        EXPECT_EQ(std::string(k.status.path), c.path) << c.key.size() << "-byte key";
        EXPECT_LE(std::strlen(k.status.path), 127u);
        json_release(doc);
    }
}

TEST(EncodeStatus, NoMemoryNamesTheContainerThatNeededIt)
{
    counting_hooks::scope hooks;
    // Sorted keys take a block per object; the visited table takes blocks
    // for the shared container only.
    json_value *shared = obj({{"q", json_integer_create(1)}, {"p", json_integer_create(2)}});
    json_value *doc =
        obj({{"b", obj({{"y", json_integer_create(1)}, {"x", json_integer_create(2)}})},
             {"a", json_retain(shared)}});
    std::vector<std::string> paths;
    for (size_t n = 1;; n++) {
        ASSERT_LT(n, 50u);
        counting_hooks::fail_nth_from_now(n);
        const size_t failures = counting_hooks::state.failures;
        json_encode_status s = stale();
        recorder r;
        const int result = json_encode_checked(doc, record_sink, &r, JSON_FMT_SORT_KEYS, &s);
        const bool failed = counting_hooks::state.failures != failures;
        counting_hooks::fail_none();
        if (!failed) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(s.code, JSON_ENCODE_OK);
            break;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(s.code, JSON_ENCODE_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(s.sink_result, 0);
        paths.emplace_back(s.path);
    }
    // Every object's key block and the shared object's visited entry fail
    // in their turn, in the order they are needed.
    auto seen = [&](const std::string &p) {
        for (const std::string &q : paths)
            if (q == p)
                return true;
        return false;
    };
    EXPECT_TRUE(seen(""));
    EXPECT_TRUE(seen("/a"));
    EXPECT_TRUE(seen("/b"));
    EXPECT_EQ(paths.back(), "/b");  // the last block asked for: b's keys

    // The string output's growth fails as memory, not as a sink: its last
    // failure point is the growth inside the long string.
    json_value *big = arr({str(std::string(5000, 'z'))});
    std::string last;
    for (size_t n = 1;; n++) {
        ASSERT_LT(n, 50u);
        counting_hooks::fail_nth_from_now(n);
        const size_t failures = counting_hooks::state.failures;
        json_encode_status s = stale();
        char *text = json_encode_to_string_checked(big, 0, &s);
        const bool failed = counting_hooks::state.failures != failures;
        counting_hooks::fail_none();
        if (!failed) {
            EXPECT_NE(text, nullptr);
            json_mem_free(text);
            break;
        }
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(s.code, JSON_ENCODE_NO_MEMORY);
        last = s.path;
    }
    EXPECT_EQ(last, "/0");
    json_release(big);
    json_release(shared);
    json_release(doc);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// Without the buffer, a sink that fails with 7 at each piece in turn: the
// status holds 7 and the path of the value the piece belongs to.
TEST(EncodeStatus, SinkFailingWithSevenAtEveryPiece)
{
    // Piece by piece, as the text is made.
    unbuffered_sink pieces;
    json_value *doc = obj({{"a", arr({json_integer_create(1), str("x\ny")})}, {"e", obj({})}});
    struct piece {
        const char *text;
        const char *path;
    };
    const piece compact[] = {
        {"{", ""},      {"\"", "/a"}, {"a", "/a"},    {"\"", "/a"},  {":", "/a"},     {"[", "/a"},
        {"1", "/a/0"},  {",", "/a"},  {"\"", "/a/1"}, {"x", "/a/1"}, {"\\n", "/a/1"}, {"y", "/a/1"},
        {"\"", "/a/1"}, {"]", "/a"},  {",", ""},      {"\"", "/e"},  {"e", "/e"},     {"\"", "/e"},
        {":", "/e"},    {"{", "/e"},  {"}", "/e"},    {"}", ""},
    };
    recorder all;
    ASSERT_EQ(json_encode(doc, record_sink, &all, JSON_FMT_COMPACT), 0);
    ASSERT_EQ(all.pieces.size(), std::size(compact));
    for (size_t k = 0; k < std::size(compact); k++) {
        SCOPED_TRACE(testing::Message() << "piece " << k + 1);
        EXPECT_EQ(all.pieces[k], compact[k].text);
        recorder r;
        r.fail_at = k + 1;
        r.fail_result = 7;
        outcome o = checked(doc, JSON_FMT_COMPACT, r);
        expect_status(o, JSON_ENCODE_SINK_FAILED, compact[k].path, 7);
    }
    // Indentation belongs to the container it lays out.
    recorder r;
    r.fail_at = 2;  // the line break after "{"
    r.fail_result = -3;
    expect_status(checked(doc, JSON_FMT_INDENT(2), r), JSON_ENCODE_SINK_FAILED, "", -3);
    json_release(doc);
}

TEST(EncodeStatus, FileWriteFailure)
{
    json_value *doc = obj({{"a", arr({json_integer_create(1)})}});
    json_encode_status s = stale();
    EXPECT_EQ(json_encode_to_file_checked(doc, nullptr, 0, &s), -1);
    EXPECT_EQ(s.code, JSON_ENCODE_SINK_FAILED);
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    s = stale();
    EXPECT_EQ(json_encode_to_file_checked(doc, f, 0, &s), 0);
    EXPECT_EQ(s.code, JSON_ENCODE_OK);
    std::fclose(f);
    FILE *full = std::fopen("/dev/full", "w");
    if (full) {
        s = stale();
        EXPECT_EQ(json_encode_to_file_checked(doc, full, 0, &s), -1);
        EXPECT_EQ(s.code, JSON_ENCODE_SINK_FAILED);
        EXPECT_EQ(s.sink_result, -1);
        EXPECT_STREQ(s.path, "");
        std::fclose(full);
    }
    // An encoding failure keeps its own reason.
    json_value *scalar = json_integer_create(1);
    f = std::tmpfile();
    s = stale();
    EXPECT_EQ(json_encode_to_file_checked(scalar, f, 0, &s), -1);
    EXPECT_EQ(s.code, JSON_ENCODE_NOT_A_CONTAINER);
    std::fclose(f);
    json_release(scalar);
    json_release(doc);
}

}  // namespace
