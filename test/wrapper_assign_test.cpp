// Assignment through lookups (doc["a"] = x, list[0] = x) against the C calls
// that do the same edit; reading that makes nothing; allocation failure at
// every point of an assignment; the document operations, literals, stream
// output, enums, variants and intrusive structs; the forms that once handed
// out borrowed handles from temporaries, now owning (run under ASan by CI).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "counting_hooks.h"
#include "orderly.hpp"

namespace app {
enum class mode { off, on, automatic };
ORDERLY_ENUM(mode, {mode::off, "off"}, {mode::on, "on"}, {mode::automatic, "auto"})

struct endpoint {
    std::string host;
    uint16_t port = 0;
    mode tls = mode::off;
};
ORDERLY_STRUCT(endpoint, host, port, tls)

class account {
public:
    account() = default;
    account(std::string name, int64_t balance) : name_(std::move(name)), balance_(balance) {}
    bool operator==(const account &o) const { return name_ == o.name_ && balance_ == o.balance_; }
    ORDERLY_STRUCT_INTRUSIVE(account, name_, balance_)

private:
    std::string name_;
    int64_t balance_ = 0;
};
}  // namespace app

namespace {

using counting_hooks::state;

#if defined(__cpp_lib_ranges)
// The ranges of a temporary, which now hold their range rather than derive
// from it, are still views for std::views (which keep them in a variable).
static_assert(std::ranges::view<orderly::owning_member_range> &&
              std::ranges::forward_range<orderly::owning_member_range> &&
              std::ranges::sized_range<orderly::owning_member_range>);
static_assert(std::ranges::view<orderly::owning_element_range> &&
              std::ranges::random_access_range<orderly::owning_element_range> &&
              std::ranges::sized_range<orderly::owning_element_range>);
// And they do not turn into the borrowed ranges.
static_assert(!std::is_convertible_v<orderly::owning_member_range, orderly::member_range>);
static_assert(!std::is_convertible_v<orderly::owning_element_range, orderly::element_range>);

#  if !defined(__clang__) || __clang_major__ >= 16  // clang 14 cannot build libstdc++ 12's views
TEST(WrapperAssign, ViewsOverATemporary)
{
    counting_hooks::scope hooks;
    {
        std::string keys;
        for (std::string_view k : orderly::parse(R"({"a": 1, "bb": [], "c": 3})").members() |
                                      std::views::filter([](const orderly::member &m) {
                                          return m.value.is_integer();
                                      }) |
                                      std::views::transform([](const orderly::member &m) {
                                          return m.key;
                                      }))
            keys += k;
        EXPECT_EQ(keys, "ac");
        int64_t last = 0;
        for (orderly::ref r : orderly::parse("[1, 2, 3]").elements() | std::views::reverse |
                                  std::views::take(1))
            last = r.as_int();
        EXPECT_EQ(last, 3);
    }
    EXPECT_EQ(state.live, 0);
}
#  endif
#endif

// The text of a value with its members in their order (dump keeps it).
std::string text_of(const orderly::ref &v) { return v.dump(orderly::format::compact); }

struct assignment {
    const char *name;
    const char *start;
    // The edit through the C++ layer: whether the slot tests true after it.
    std::function<bool(orderly::value &)> cxx;
    // The same edit through the C calls: whether they returned 0.
    std::function<bool(json_value *)> c;
};

// The C side's own calls for the edits below.
json_value *member(json_value *v, const char *key) { return json_object_get(v, key); }
bool c_set(json_value *object, const char *key, json_value *v)
{
    return json_object_set_new(object, key, v) == 0;
}

TEST(WrapperAssign, TableAgainstTheCalls)
{
    counting_hooks::scope hooks;
    const std::vector<assignment> rows = {
        {"integer into a new member", R"({"a":1})", [](orderly::value &d) { return bool(d["b"] = 5); },
         [](json_value *d) { return c_set(d, "b", json_integer_create(5)); }},
        {"existing member keeps its place", R"({"a":1,"b":2,"c":3})",
         [](orderly::value &d) { return bool(d["b"] = "x"); },
         [](json_value *d) { return c_set(d, "b", json_string_create("x")); }},
        {"real", R"({})", [](orderly::value &d) { return bool(d["r"] = 0.5); },
         [](json_value *d) { return c_set(d, "r", json_real_create(0.5)); }},
        {"bool and null", R"({"t":0})",
         [](orderly::value &d) { return (d["t"] = true) && (d["n"] = nullptr); },
         [](json_value *d) {
             return c_set(d, "t", json_boolean(1)) && c_set(d, "n", json_null_value());
         }},
        {"std::string and string_view", R"({})",
         [](orderly::value &d) {
             std::string s = "caf\xC3\xA9";
             std::string_view v = "v";
             return (d["s"] = s) && (d["v"] = v);
         },
         [](json_value *d) {
             return c_set(d, "s", json_string_create("caf\xC3\xA9")) &&
                    c_set(d, "v", json_string_create("v"));
         }},
        {"a value, taken over", R"({"a":1})",
         [](orderly::value &d) { return bool(d["o"] = orderly::parse(R"({"k":[1]})")); },
         [](json_value *d) { return c_set(d, "o", json_parse("{\"k\":[1]}", 9, 0, nullptr)); }},
        {"a ref and a slot: the same value held twice", R"({"a":{"x":1},"b":2})",
         [](orderly::value &d) {
             orderly::ref a = d["a"];
             return (d["c"] = a) && (d["b"] = d["a"]);
         },
         [](json_value *d) {
             json_value *a = member(d, "a");
             return c_set(d, "c", json_retain(a)) && c_set(d, "b", json_retain(a));
         }},
        {"a slot of itself", R"({"a":[1]})", [](orderly::value &d) { return bool(d["a"] = d["a"]); },
         [](json_value *d) { return c_set(d, "a", json_retain(member(d, "a"))); }},
        {"containers and a struct", R"({})",
         [](orderly::value &d) {
             return (d["v"] = std::vector<int>{1, 2}) &&
                    (d["m"] = std::map<std::string, bool>{{"y", true}}) &&
                    (d["e"] = app::endpoint{"h", 80, app::mode::on});
         },
         [](json_value *d) {
             json_value *v = json_array_create();
             json_array_append_new(v, json_integer_create(1));
             json_array_append_new(v, json_integer_create(2));
             json_value *m = json_object_create();
             c_set(m, "y", json_boolean(1));
             json_value *e = json_object_create();
             c_set(e, "host", json_string_create("h"));
             c_set(e, "port", json_integer_create(80));
             c_set(e, "tls", json_string_create("on"));
             return c_set(d, "v", v) && c_set(d, "m", m) && c_set(d, "e", e);
         }},
        {"nested creation", R"({"a":1})",
         [](orderly::value &d) { return bool(d["b"]["c"]["d"] = "x"); },
         [](json_value *d) {
             json_value *c = json_object_create();
             c_set(c, "d", json_string_create("x"));
             json_value *b = json_object_create();
             c_set(b, "c", c);
             return c_set(d, "b", b);
         }},
        {"nested below an existing member", R"({"a":{"x":1}})",
         [](orderly::value &d) { return bool(d["a"]["y"]["z"] = 2); },
         [](json_value *d) {
             json_value *y = json_object_create();
             c_set(y, "z", json_integer_create(2));
             return c_set(member(d, "a"), "y", y);
         }},
        {"array element", R"({"l":[1,2,3]})",
         [](orderly::value &d) { return (d["l"][1] = "two") && (d["l"][2]["k"] = 1); },
         [](json_value *d) {
             return json_array_set_new(member(d, "l"), 1, json_string_create("two")) == 0 &&
                    json_object_set_new(json_array_at(member(d, "l"), 2), "k",
                                        json_integer_create(1)) == 0;
         }},
        {"array element out of range", R"({"l":[1]})",
         [](orderly::value &d) { return bool(d["l"][1] = 5); },
         [](json_value *d) { return json_array_set_new(member(d, "l"), 1, json_integer_create(5)) == 0; }},
        {"a key into an array", R"({"l":[1]})", [](orderly::value &d) { return bool(d["l"]["k"] = 5); },
         [](json_value *d) { return c_set(member(d, "l"), "k", json_integer_create(5)); }},
        {"an index into an object", R"({"o":{}})", [](orderly::value &d) { return bool(d["o"][0] = 5); },
         [](json_value *d) { return json_array_set_new(member(d, "o"), 0, json_integer_create(5)) == 0; }},
        {"below a scalar", R"({"s":"t"})", [](orderly::value &d) { return bool(d["s"]["k"]["j"] = 5); },
         [](json_value *d) { return c_set(member(d, "s"), "k", json_object_create()); }},
        {"an index below a missing member", R"({})", [](orderly::value &d) { return bool(d["m"][0] = 5); },
         [](json_value *) { return false; }},
        {"a key that is not UTF-8", R"({})",
         [](orderly::value &d) { return (d["\xFF"] = 5) || (d["ok"]["\xFE"] = 1); },
         [](json_value *d) { return c_set(d, "\xFF", json_integer_create(5)); }},
        {"a key with a NUL", R"({})",
         [](orderly::value &d) { return bool(d[std::string_view("a\0b", 3)] = 1); },
         [](json_value *d) { return json_object_setn_new(d, "a\0b", 3, json_integer_create(1)) == 0; }},
        {"an empty value, NaN", R"({"a":1})",
         [](orderly::value &d) { return (d["a"] = orderly::value()) || (d["b"] = 0.0 / 0.0); },
         [](json_value *d) { return json_object_set_new(d, "a", nullptr) == 0; }},
        {"eight missing levels, and nine", R"({})",
         [](orderly::value &d) {
             return (d["1"]["2"]["3"]["4"]["5"]["6"]["7"]["8"] = 8) &&
                    !(d["a"]["2"]["3"]["4"]["5"]["6"]["7"]["8"]["9"] = 9);
         },
         [](json_value *d) {
             json_value *inner = json_integer_create(8);
             for (char k = '8'; k > '1'; k--) {
                 json_value *o = json_object_create();
                 const char key[2] = {k, '\0'};
                 c_set(o, key, inner);
                 inner = o;
             }
             return c_set(d, "1", inner);
         }},
        {"into an array root", R"([0,1])", [](orderly::value &d) { return bool(d[0] = "z"); },
         [](json_value *d) { return json_array_set_new(d, 0, json_string_create("z")) == 0; }},
    };
    for (const assignment &row : rows) {
        SCOPED_TRACE(row.name);
        orderly::value cxx = orderly::parse(row.start);
        orderly::value c = orderly::parse(row.start);
        ASSERT_TRUE(cxx && c);
        EXPECT_EQ(row.cxx(cxx), row.c(c.get()));
        EXPECT_EQ(text_of(cxx), text_of(c));
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperAssign, SlotsReadAsRefsAndReadingMakesNothing)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::parse(R"({"a":{"b":[10,20]}})");
        const std::string before = text_of(doc);
        EXPECT_EQ(doc["a"]["b"][1].as_int(), 20);
        EXPECT_FALSE(doc["x"]["y"]["z"]);
        EXPECT_FALSE(doc["a"]["b"][5]);
        EXPECT_FALSE(doc["x"]["y"].is_object());
        EXPECT_EQ(doc["x"]["y"].size(), 0u);
        EXPECT_EQ(text_of(doc), before);
        // A ref copied from a slot rebinds as before; a slot kept in auto
        // writes through.
        orderly::ref r = doc["a"];
        r = doc["a"]["b"];
        EXPECT_TRUE(r.is_array());
        EXPECT_EQ(text_of(doc), before);
        auto place = doc["a"]["c"];
        EXPECT_FALSE(place);
        EXPECT_TRUE(place = 3);
        EXPECT_EQ(place.as_int(), 3);
        EXPECT_EQ(text_of(doc), R"({"a":{"b":[10,20],"c":3}})");
        // Through a const value and a plain ref, as the edits that take a
        // const handle.
        const orderly::value &frozen = doc;
        frozen["d"] = 4;
        orderly::ref handle = doc;
        handle["a"]["b"][0] = 11;
        EXPECT_EQ(text_of(doc), R"({"a":{"b":[11,20],"c":3},"d":4})");
        // An empty handle takes nothing.
        orderly::value none;
        EXPECT_FALSE(none["a"] = 1);
        EXPECT_FALSE(none);
        // A value taken from a lookup holds a reference of its own.
        orderly::value kept = doc["a"]["b"];
        EXPECT_EQ(kept.get()->refcount, 2u);
        EXPECT_TRUE(doc.set("copy", doc["d"]));
        EXPECT_EQ(doc["copy"].as_int(), 4);
        doc.erase("copy");
        // Comparisons and conversions read through.
        EXPECT_TRUE(doc["d"] == 4);
        EXPECT_EQ(doc["a"]["c"].get<int>(), 3);
    }
    EXPECT_EQ(state.live, 0);
}

// Every allocation of an assignment made to fail, one at a time: the
// document is as before and the slot says false, until the one run that
// succeeds.
TEST(WrapperAssign, AllocationFailureAtEveryPoint)
{
    counting_hooks::scope hooks;
    const std::vector<std::pair<const char *, std::function<bool(orderly::value &)>>> edits = {
        {"nested struct", [](orderly::value &d) {
             return bool(d["x"]["y"]["z"] = app::endpoint{std::string(40, 'h'), 1, app::mode::on});
         }},
        {"replaced member", [](orderly::value &d) {
             return bool(d["a"] = std::vector<std::string>{"p", std::string(50, 'q')});
         }},
        {"new long key", [](orderly::value &d) { return bool(d[std::string(300, 'k')] = "v"); }},
        {"element", [](orderly::value &d) { return bool(d["l"][0]["n"] = 1.5); }},
    };
    for (const auto &edit : edits) {
        SCOPED_TRACE(edit.first);
        bool done = false;
        for (size_t n = 1; n < 200 && !done; n++) {
            orderly::value doc = orderly::parse(R"({"a":[1],"l":[{}],"b":{"c":null}})");
            ASSERT_TRUE(doc);
            const std::string before = text_of(doc);
            counting_hooks::fail_nth_from_now(n);
            const bool ok = edit.second(doc);
            const bool failed = state.failures > 0;
            counting_hooks::fail_none();
            state.failures = 0;
            if (failed) {
                EXPECT_FALSE(ok) << "allocation " << n;
                EXPECT_EQ(text_of(doc), before) << "allocation " << n;
            } else {
                EXPECT_TRUE(ok);
                EXPECT_NE(text_of(doc), before);
                done = true;
            }
        }
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperAssign, DocumentOperations)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::parse(R"({"a":1,"b":[1,2]})");
        orderly::value patch = orderly::parse(R"([{"op":"add","path":"/c","value":3},
                                                  {"op":"remove","path":"/b/0"}])");
        EXPECT_TRUE(orderly::apply_patch(doc, patch));
        EXPECT_EQ(text_of(doc), R"({"a":1,"b":[2],"c":3})");

        // All or nothing, and the error names the operation.
        orderly::value bad = orderly::parse(R"([{"op":"add","path":"/d","value":4},
                                                {"op":"test","path":"/a","value":2}])");
        json_patch_error error;
        json_value *root = doc.get();
        EXPECT_FALSE(orderly::apply_patch(doc, bad, &error));
        EXPECT_EQ(error.code, JSON_PATCH_TEST_FAILED);
        EXPECT_EQ(error.operation, 1u);
        EXPECT_EQ(doc.get(), root);
        EXPECT_EQ(text_of(doc), R"({"a":1,"b":[2],"c":3})");
        EXPECT_FALSE(orderly::apply_patch(doc, orderly::ref()));
        EXPECT_EQ(doc.get(), root);

        // A replacement of the root gives the value a new root.
        EXPECT_TRUE(orderly::apply_patch(doc, orderly::parse(R"([{"op":"replace","path":"","value":[7]}])")));
        EXPECT_EQ(text_of(doc), "[7]");

        orderly::value target = orderly::parse(R"({"a":1,"b":{"c":2,"d":3}})");
        EXPECT_TRUE(orderly::apply_merge_patch(target, orderly::parse(R"({"b":{"c":null,"e":4},"a":5})")));
        EXPECT_EQ(text_of(target), R"({"a":5,"b":{"d":3,"e":4}})");
        orderly::value empty;
        EXPECT_FALSE(orderly::apply_merge_patch(empty, target));
        EXPECT_FALSE(empty);

        // diff then patch gives the other side; equal sides give [].
        orderly::value from = orderly::parse(R"({"x":[1,2,3],"y":"s","z":{"k":true}})");
        orderly::value to = orderly::parse(R"({"x":[1,3],"z":{"k":false},"w":null})");
        orderly::value d = orderly::diff(from, to);
        ASSERT_TRUE(d.is_array());
        orderly::value copy = orderly::deep_copy(from);
        EXPECT_TRUE(orderly::apply_patch(copy, d));
        EXPECT_TRUE(copy == to);
        EXPECT_EQ(text_of(orderly::diff(to, to)), "[]");
        EXPECT_FALSE(orderly::diff(to, orderly::ref()));

        // A deep copy shares nothing: editing it leaves the original.
        orderly::value original = orderly::parse(R"({"l":[{"m":1}]})");
        orderly::value twin = orderly::deep_copy(original);
        EXPECT_TRUE(twin == original);
        EXPECT_NE(twin["l"].get(), original["l"].get());
        twin["l"][0]["m"] = 2;
        EXPECT_EQ(original["l"][0]["m"].as_int(), 1);
        EXPECT_FALSE(orderly::deep_copy(orderly::ref()));

        // Pointer edits take string_view: the length is the view's, so the
        // eight bytes of "/alpha/-" all count.
        orderly::value p = orderly::parse(R"({"alpha":[1]})");
        std::string path = "/alpha/-";
        EXPECT_TRUE(p.pointer_add(path, 2));
        EXPECT_TRUE(p.pointer_add(std::string_view("/beta"), "b"));
        EXPECT_FALSE(p.pointer_add("/gamma/x", 1));
        EXPECT_EQ(text_of(p), R"({"alpha":[1,2],"beta":"b"})");
        EXPECT_EQ(p.pointer(path.substr(0, 6)).size(), 2u);
        EXPECT_TRUE(p.pointer_remove("/alpha/0"));
        EXPECT_FALSE(p.pointer_remove("/alpha/5"));
        EXPECT_EQ(text_of(p), R"({"alpha":[2],"beta":"b"})");
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperAssign, Idioms)
{
    counting_hooks::scope hooks;
    {
        using namespace orderly::literals;
        orderly::value j = R"({"x": [1, 2]})"_json;
        EXPECT_EQ(j["x"][1].as_int(), 2);
        EXPECT_FALSE("{bad"_json);
        // The whole text is one value, as orderly::parse(text) takes it.
        EXPECT_FALSE(R"({"a": 1} x)"_json);
        EXPECT_FALSE("1 2"_json);
        EXPECT_FALSE("/* c */ 1"_json);
        EXPECT_EQ(text_of("\"s\""_json), "\"s\"");

        orderly::value n = nullptr;
        EXPECT_TRUE(n.is_null());
        EXPECT_EQ(n.dump(), "null");

        std::ostringstream out;
        out << j << ' ' << j["x"] << ' ' << orderly::value(5);
        EXPECT_EQ(out.str(), j.dump() + " [1, 2] 5");
        EXPECT_TRUE(out.good());
        out << orderly::value();
        EXPECT_TRUE(out.fail());
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperAssign, EnumsVariantsAndIntrusiveStructs)
{
    counting_hooks::scope hooks;
    {
        EXPECT_EQ(orderly::value(app::mode::automatic).dump(), "\"auto\"");
        EXPECT_EQ(orderly::dump(app::mode::on), "\"on\"");
        EXPECT_EQ(orderly::parse("\"auto\"").get<app::mode>(), app::mode::automatic);
        EXPECT_EQ(orderly::parse_as<app::mode>("\"off\""), app::mode::off);
        // An enumerator without a name has no JSON form.
        EXPECT_FALSE(orderly::value(static_cast<app::mode>(7)));
        EXPECT_EQ(orderly::dump(static_cast<app::mode>(7)), "");

        orderly::conversion_error why;
        orderly::value doc = orderly::parse(R"({"host":"h","port":1,"tls":"maybe"})");
        EXPECT_FALSE(doc.get<app::endpoint>(why));
        EXPECT_EQ(why.message(), "/tls: expected an enumerator's name (\"maybe\" is none), found a string");
        doc["tls"] = 3;
        EXPECT_FALSE(doc.get<app::endpoint>(why));
        EXPECT_EQ(why.message(), "/tls: expected an enumerator's name, found an integer");
        doc["tls"] = std::string(60, 'z');
        EXPECT_FALSE(doc.get<app::endpoint>(why));
        EXPECT_NE(why.message().find("zzz...\" is none"), std::string::npos) << why.message();
        doc["tls"] = app::mode::on;
        std::optional<app::endpoint> e = doc.get<app::endpoint>();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tls, app::mode::on);

        using choice = std::variant<int64_t, std::string, std::vector<int>>;
        EXPECT_EQ(orderly::value(choice(std::string("s"))).dump(), "\"s\"");
        EXPECT_EQ(orderly::dump(choice(std::vector<int>{1})), "[1]");
        EXPECT_EQ(orderly::dump(std::vector<choice>{int64_t{3}, std::string("t")}), "[3, \"t\"]");
        std::optional<choice> got = orderly::parse("[2, 3]").get<choice>();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->index(), 2u);
        got = orderly::parse("4.0").get<choice>();  // the first that takes it
        ASSERT_TRUE(got);
        EXPECT_EQ(got->index(), 0u);
        EXPECT_FALSE(orderly::parse("true").get<choice>(why));
        EXPECT_EQ(why.expected(), "a value of one of the variant's types");
        EXPECT_EQ(orderly::parse_as<choice>("\"u\""), choice(std::string("u")));

        app::account a("ann", -5);
        EXPECT_EQ(orderly::dump(a), R"({"name_": "ann", "balance_": -5})");
        EXPECT_EQ(orderly::value(a).dump(), orderly::dump(a));
        EXPECT_EQ(orderly::parse_as<app::account>(orderly::dump(a)), a);
        EXPECT_EQ(orderly::parse(orderly::dump(a)).get<app::account>(), a);
    }
    EXPECT_EQ(state.live, 0);
}

// What once handed out handles into a freed temporary now owns what it
// hands out: each result outlives the temporary it came from.
TEST(WrapperAssign, TemporariesHandOutOwningValues)
{
    counting_hooks::scope hooks;
    {
        const char *text = R"({"arr": [7, 8], "name": "n"})";
        orderly::value first = orderly::parse(text)["arr"].elements()[0];
        EXPECT_EQ(first.as_int(), 7);
        std::string keys;
        for (auto [k, v] : orderly::parse(text).members())
            keys += std::string(k) + std::to_string(v.size());
        EXPECT_EQ(keys, "arr2name0");
        orderly::owning_element_range kept = orderly::parse(text)["arr"].elements();
        orderly::ref second = *(kept.begin() + 1);
        EXPECT_EQ(second.as_int(), 8);
        const orderly::value frozen = orderly::parse(text);
        orderly::value copied = std::move(frozen)["name"];
        EXPECT_EQ(copied.as_string(), "n");
        int64_t sum = 0;
        for (orderly::ref e : static_cast<const orderly::value &&>(orderly::parse(text)["arr"]).elements())
            sum += e.as_int();
        EXPECT_EQ(sum, 15);
        // A temporary reader's error is a copy.
        const orderly::parse_error &error = orderly::read_values(nullptr).error();
        EXPECT_EQ(error.code, JSON_PARSE_OK);
    }
    EXPECT_EQ(state.live, 0);
}

}  // namespace
