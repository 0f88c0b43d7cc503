// The C++ wrapper: ownership of orderly::value (copy retains, move does not,
// destruction releases), borrowed lookups, editing, iteration, dump and parse, every
// failure as an empty handle or false, and no block left behind (counting
// hooks).  Built twice: as C++20 and as C++17, both with -Werror and without
// exceptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "counting_hooks.h"
#include "orderly.hpp"

namespace {

using counting_hooks::state;
using namespace std::string_view_literals;

// raw is a plain pointer kept beside the handles, so the count can be read after each step. It
// owns nothing and is valid only because a holds the block until the outer braces close.
TEST(Wrapper, CopyRetainsMoveHandsOverDestructorReleases)
{
    // The hooks go in before the first value exists, and the braces below destroy the handles
    // before state.live is read. Without the inner block, a would still hold its string at the
    // final check.
    counting_hooks::scope hooks;
    {
        orderly::value a = orderly::string("text");
        ASSERT_TRUE(a);
        json_value *raw = a.get();
        EXPECT_EQ(raw->refcount, 1u);
        {
            orderly::value b = a;
            EXPECT_EQ(b.get(), raw);
            EXPECT_EQ(raw->refcount, 2u);
            // The move passes b's reference to c, so the count stays at 2 (a and c) while b turns
            // empty.
            orderly::value c = std::move(b);
            EXPECT_FALSE(b);  // NOLINT: moved-from is empty by contract
            EXPECT_EQ(raw->refcount, 2u);
            orderly::value d;
            EXPECT_FALSE(d);
            // Copy assignment into an empty handle only adds an owner: a, c and d make 3.
            d = c;
            EXPECT_EQ(raw->refcount, 3u);
            d = orderly::integer(4);  // the old reference goes back
            EXPECT_EQ(raw->refcount, 2u);
            // Two things happen here: d lets go of the integer 4, and c's reference passes to d.
            // The string's owners go from a and c to a and d, so its count stays at 2.
            d = std::move(c);
            EXPECT_EQ(raw->refcount, 2u);
            // Going through a second name keeps the self-assignment from being plain to the
            // compiler, which may warn about d = d, and warnings are errors here.
            orderly::value &same = d;
            d = same;  // assignment to itself
            EXPECT_EQ(raw->refcount, 2u);
        }
        // Of the handles in the block only d still held the string, since b and c had been moved
        // from. Its destructor takes the count from 2 to 1.
        EXPECT_EQ(raw->refcount, 1u);
        // A ref borrows; value(ref) takes a reference of its own.
        orderly::ref r = a;
        EXPECT_EQ(r.get(), raw);
        EXPECT_EQ(raw->refcount, 1u);
        orderly::value e{r};
        EXPECT_EQ(raw->refcount, 2u);
        // release() gives the reference to the caller.
        json_value *given = e.release();
        // release() empties e without lowering the count, so the 2 is a plus the bare pointer. The
        // json_release() below has to pay that reference back, or the block would stay live.
        EXPECT_FALSE(e);
        EXPECT_EQ(raw->refcount, 2u);
        json_release(given);
        // adopt() takes one over.
        orderly::value adopted = orderly::value::adopt(json_retain(raw));
        // json_retain() made the second reference and adopt() added none. Had adopt() retained as
        // value(ref) does, this would read 3.
        EXPECT_EQ(raw->refcount, 2u);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(Wrapper, FactoriesAndScalars)
{
    counting_hooks::scope hooks;
    {
        EXPECT_EQ(orderly::object().type(), JSON_OBJECT);
        EXPECT_EQ(orderly::array().type(), JSON_ARRAY);
        EXPECT_EQ(orderly::integer(INT64_MIN).as_int(), INT64_MIN);
        // The two number conversions differ: as_double() takes an integer, but as_int() on the
        // real -2.5 below gives 0 and not a truncated -2.
        EXPECT_EQ(orderly::integer(7).as_double(), 7.0);
        EXPECT_EQ(orderly::real(-2.5).as_double(), -2.5);
        EXPECT_EQ(orderly::real(-2.5).as_int(), 0);
        EXPECT_TRUE(orderly::boolean(true).as_bool());
        EXPECT_TRUE(orderly::boolean(false).is_boolean());
        EXPECT_FALSE(orderly::boolean(false).as_bool());
        // True and null are shared singletons, so they are compared by address and not by content.
        EXPECT_EQ(orderly::boolean(true).get(), json_true_value());
        EXPECT_EQ(orderly::null().get(), json_null_value());
        EXPECT_TRUE(orderly::null().is_null());
        // The length 5 covers a, NUL, b and the two bytes of one UTF-8 character. Without it the
        // view would end at the NUL.
        const std::string_view binary("a\0b\xC3\xA9", 5);
        orderly::value s = orderly::string(binary);
        EXPECT_EQ(s.as_string(), binary);
        EXPECT_TRUE(s.is_string());
        // A default string_view has a null data pointer and length 0. It must still give a real
        // string value, which is not the same as an empty handle.
        orderly::value empty_text = orderly::string(std::string_view());
        EXPECT_TRUE(empty_text);
        EXPECT_EQ(empty_text.as_string(), ""sv);
        // Kinds that the factories refuse come back empty.
        EXPECT_FALSE(orderly::string("\xFF"));
        EXPECT_FALSE(orderly::real(std::numeric_limits<double>::infinity()));
        EXPECT_FALSE(orderly::real(std::numeric_limits<double>::quiet_NaN()));
        // The three values are temporaries that die when the array is initialised; only their type
        // codes are kept.
        const int kinds[] = {orderly::integer(1).type(), orderly::real(1).type(),
                             orderly::string("").type()};
        EXPECT_EQ(kinds[0], JSON_INTEGER);
        EXPECT_EQ(kinds[1], JSON_REAL);
        EXPECT_EQ(kinds[2], JSON_STRING);
        EXPECT_TRUE(orderly::integer(1).is_number() && orderly::real(1).is_number());
        EXPECT_TRUE(orderly::integer(1).is_integer() && orderly::real(1).is_real());
    }
    EXPECT_EQ(state.live, 0);
}

TEST(Wrapper, NoMemoryGivesEmptyHandles)
{
    counting_hooks::scope hooks;
    {
        // The failure lasts until fail_none(): the five factories below fail one after another
        // from this single call.
        counting_hooks::fail_nth_from_now(1, true);
        EXPECT_FALSE(orderly::object());
        EXPECT_FALSE(orderly::array());
        EXPECT_FALSE(orderly::string("x"));
        EXPECT_FALSE(orderly::integer(1));
        EXPECT_FALSE(orderly::real(1.0));
        EXPECT_TRUE(orderly::null());  // the singletons need no memory
        counting_hooks::fail_none();
        // The containers and item are made while memory is available, so the failures further down
        // come from the edits and not from setup.
        orderly::value doc = orderly::object();
        orderly::value list = orderly::array();
        // Two elements fill the array's record, so a third needs memory.
        EXPECT_TRUE(list.push_back(orderly::null()));
        // Null is a singleton, so these pushes allocate nothing for the element itself.
        EXPECT_TRUE(list.push_back(orderly::null()));
        orderly::value item = orderly::integer(1);
        counting_hooks::fail_nth_from_now(1, true);
        EXPECT_FALSE(doc.set("k", item));
        EXPECT_FALSE(list.push_back(item));
        EXPECT_EQ(item.get()->refcount, 1u);  // the copies handed in were released
        EXPECT_EQ(doc.dump(), "");            // no memory for the text: empty
        counting_hooks::fail_none();
        // The refused set() left doc as it was, still an object with no members.
        EXPECT_EQ(doc.dump(), "{}");
    }
    EXPECT_EQ(state.live, 0);
}

TEST(Wrapper, LookupsAndEdits)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::object();
        EXPECT_TRUE(doc.set("name", orderly::string("orderly")));
        // The key is seven bytes long with a NUL in the middle; the explicit length is what
        // carries the part after it.
        EXPECT_TRUE(doc.set(std::string_view("bin\0key", 7), orderly::integer(1)));
        EXPECT_TRUE(doc.set(std::string_view(), orderly::integer(2)));  // the empty key
        // The byte 0xFF cannot occur in UTF-8, so set() refuses the key, while set_nocheck() skips
        // that check and stores it.
        EXPECT_FALSE(doc.set("\xFF", orderly::integer(3)));
        EXPECT_TRUE(doc.set_nocheck("\xFF", orderly::integer(3)));
        EXPECT_TRUE(doc.set("list", orderly::array()));
        // list borrows the array that doc owns. Edits through it show up in doc, and it may be
        // used only while doc keeps that member.
        orderly::ref list = doc["list"];
        EXPECT_TRUE(list.push_back(orderly::integer(10)));
        EXPECT_TRUE(list.push_back(orderly::real(0.5)));
        // The list goes from [10, 0.5] to [true, 10, 0.5]. Index 9 is then refused as past the
        // end, set(1) turns 10 into 11, and set(3) fails because it replaces only existing
        // elements.
        EXPECT_TRUE(list.insert(0, orderly::boolean(true)));
        EXPECT_FALSE(list.insert(9, orderly::null()));
        EXPECT_TRUE(list.set(1, orderly::integer(11)));
        EXPECT_FALSE(list.set(3, orderly::integer(12)));
        EXPECT_EQ(list.size(), 3u);
        EXPECT_EQ(doc.size(), 5u);

        EXPECT_EQ(doc["name"].as_string(), "orderly"sv);
        EXPECT_EQ(doc[std::string_view("bin\0key", 7)].as_int(), 1);
        // Keys are compared over their whole length, so the stored key with a NUL after "bin" does
        // not match "bin".
        EXPECT_FALSE(doc["bin"]);
        EXPECT_EQ(doc[""].as_int(), 2);
        EXPECT_EQ(doc[std::string_view()].as_int(), 2);
        EXPECT_EQ(doc["list"][1].as_int(), 11);
        EXPECT_EQ(doc["list"][2].as_double(), 0.5);
        EXPECT_TRUE(doc["list"][0].as_bool());
        EXPECT_FALSE(doc["list"][3]);
        EXPECT_FALSE(doc["missing"]["deeper"][0]);  // empty all the way down
        EXPECT_EQ(doc["missing"].as_int(), 0);
        EXPECT_EQ(doc.pointer("/list/1").as_int(), 11);
        // The empty pointer names the document itself, so it gives back the same block.
        EXPECT_EQ(doc.pointer("").get(), doc.get());
        EXPECT_FALSE(doc.pointer("/list/9"));
        EXPECT_FALSE(doc[0]);  // an object has no index
        EXPECT_FALSE(list["k"]);

        // Removing the leading true leaves [11, 0.5], the list seen in the dump below.
        EXPECT_TRUE(list.erase(0));
        EXPECT_FALSE(list.erase(5));
        // The member with the bad key goes before the dumps, whose expected texts hold only valid
        // UTF-8. Erasing it again finds nothing and says so.
        EXPECT_TRUE(doc.erase("\xFF"));
        EXPECT_FALSE(doc.erase("\xFF"));
        // Without a sort flag the members come out in the order they were added.
        EXPECT_EQ(
            doc.dump(JSON_FMT_COMPACT),
            std::string("{\"name\":\"orderly\",\"bin\\u0000key\":1,\"\":2,\"list\":[11,0.5]}"));

        orderly::value patch = orderly::object();
        EXPECT_TRUE(patch.set("name", orderly::string("patched")));
        EXPECT_TRUE(patch.set("extra", orderly::null()));
        // The update replaces the value of name and adds extra. The call after it fails because
        // list is an array and not an object.
        EXPECT_TRUE(doc.update(patch));
        EXPECT_FALSE(doc.update(list));
        orderly::value more = orderly::array();
        EXPECT_TRUE(more.push_back(orderly::integer(5)));
        EXPECT_TRUE(list.extend(more));
        EXPECT_FALSE(list.extend(doc));
        // Sorted, the empty key comes first, then the one starting with "bin", extra, list and
        // name.
        EXPECT_EQ(doc.dump(JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS),
                  std::string("{\"\":2,\"bin\\u0000key\":1,\"extra\":null,\"list\":[11,0.5,5],"
                              "\"name\":\"patched\"}"));

        // Storing a container in itself is refused, and nothing leaks.
        EXPECT_FALSE(doc.set("self", doc));
        // value(list) takes a reference of its own for the call, and the refused push has to give
        // it back.
        EXPECT_FALSE(list.push_back(orderly::value(list)));
        EXPECT_EQ(doc.get()->refcount, 1u);

        EXPECT_TRUE(list.clear());
        EXPECT_EQ(list.size(), 0u);
        // doc holds the only reference to the array, so clearing it frees the array. list must not
        // be used from here on.
        EXPECT_TRUE(doc.clear());
        EXPECT_EQ(doc.size(), 0u);
        EXPECT_FALSE(orderly::integer(1).clear());
    }
    EXPECT_EQ(state.live, 0);
}

TEST(Wrapper, EmptyHandlesAreHarmless)
{
    counting_hooks::scope hooks;
    orderly::value none;
    orderly::ref nothing;
    // The cast gives both entries the type ref, which the braced list needs to deduce its element
    // type. It also covers the conversion from an empty value.
    for (orderly::ref r : {static_cast<orderly::ref>(none), nothing}) {
        EXPECT_FALSE(r);
        EXPECT_EQ(r.type(), -1);
        EXPECT_FALSE(r.is_object() || r.is_array() || r.is_string() || r.is_number() ||
                     r.is_boolean() || r.is_null());
        EXPECT_EQ(r.as_int(), 0);
        EXPECT_EQ(r.as_double(), 0.0);
        EXPECT_EQ(r.as_string(), ""sv);
        EXPECT_EQ(r.size(), 0u);
        EXPECT_FALSE(r["k"]);
        EXPECT_FALSE(r[0]);
        // Even the pointer that names the whole document finds nothing here.
        EXPECT_FALSE(r.pointer(""));
        // The string is a real allocation handed to a call that cannot store it; state.live at the
        // end shows that it was freed.
        EXPECT_FALSE(r.set("k", orderly::string("dropped")));
        EXPECT_FALSE(r.push_back(orderly::string("dropped")));
        EXPECT_FALSE(r.erase("k"));
        EXPECT_FALSE(r.clear());
        // JSON_FMT_ANY admits scalars at the top, so the empty text comes from the empty handle
        // and not from the rule about containers.
        EXPECT_EQ(r.dump(JSON_FMT_ANY), "");
        // Each step of either loop would add at least 1, even for an empty key or an empty
        // element, so 0 proves that neither body ran.
        int visits = 0;
        for (auto member : r.members())
            visits += static_cast<int>(member.key.size()) + 1;
        for (orderly::ref element : r.elements())
            visits += element ? 1 : 2;
        EXPECT_EQ(visits, 0);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(Wrapper, RangeForOverMembersAndElements)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::object();
        const std::vector<std::string> keys = {"z", std::string("a\0b", 3), "", "m"};
        // Each value is its key's index: z is 0, the key with the NUL is 1, the empty key is 2 and
        // m is 3.
        for (size_t i = 0; i < keys.size(); i++)
            ASSERT_TRUE(doc.set(keys[i], orderly::integer(static_cast<int64_t>(i))));
        std::vector<std::string> seen;
        int64_t sum = 0;
        for (auto [key, value] : doc.members()) {
            seen.emplace_back(key);
            sum += value.as_int();
        }
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(sum, 0 + 1 + 2 + 3);
        // The body may erase the member it is on.
        for (auto [key, value] : doc.members()) {
            // Values 0 and 2 are even, so z and the empty key go. The loop must still reach 1 and
            // 3 after each erase, and key is not read again once its member is gone.
            if (value.as_int() % 2 == 0) {
                EXPECT_TRUE(doc.erase(key));
            }
        }
        seen.clear();
        for (auto member : doc.members())
            seen.emplace_back(member.key);
        EXPECT_EQ(seen, (std::vector<std::string>{std::string("a\0b", 3), "m"}));

        orderly::value list = orderly::array();
        for (int i = 0; i < 5; i++)
            ASSERT_TRUE(list.push_back(orderly::integer(i * i)));
        std::vector<int64_t> squares;
        for (orderly::ref element : list.elements())
            squares.push_back(element.as_int());
        EXPECT_EQ(squares, (std::vector<int64_t>{0, 1, 4, 9, 16}));
        // Neither range yields anything for the other kind.
        int visits = 0;
        for (auto member : list.members())
            visits += member.value ? 1 : 2;
        for (orderly::ref element : doc.elements())
            visits += element ? 1 : 2;
        EXPECT_EQ(visits, 0);
    }
    EXPECT_EQ(state.live, 0);
}

// The values a handle owns outlive the handle's container only through their
// own references.
TEST(Wrapper, ValuesOutliveTheirContainerWhenHeld)
{
    counting_hooks::scope hooks;
    orderly::value kept;
    {
        orderly::value doc = orderly::object();
        ASSERT_TRUE(doc.set("inner", orderly::array()));
        ASSERT_TRUE(doc["inner"].push_back(orderly::string("still here")));
        // The array has two owners for a moment, doc and kept. When doc dies at the brace the
        // count falls to 1 and the array stays, with the string inside it.
        kept = orderly::value(doc["inner"]);
    }
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].as_string(), "still here"sv);
    EXPECT_EQ(kept.get()->refcount, 1u);
    // kept lives in the same scope as the check, so it is emptied by hand. That frees the array
    // and its string before state.live is read.
    kept = orderly::value();
    EXPECT_EQ(state.live, 0);
}

TEST(Wrapper, ParseAndDumpRoundTrip)
{
    counting_hooks::scope hooks;
    {
        const std::string_view text(
            "{\"a\": [1, 2.5, \"x\\u0000y\"], \"b\": {\"c\": null}, \"\": true}");
        orderly::value doc = orderly::parse(text);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc["a"][1].as_double(), 2.5);
        EXPECT_EQ(doc["a"][2].as_string(), std::string_view("x\0y", 3));
        EXPECT_TRUE(doc["b"]["c"].is_null());
        EXPECT_TRUE(doc[""].as_bool());
        // The dumped text is a temporary that dies at the end of this statement, while again is
        // used below; the tree therefore cannot depend on the text's memory.
        orderly::value again = orderly::parse(doc.dump(JSON_FMT_INDENT(3)));
        EXPECT_TRUE(orderly::equal(doc, again));
        EXPECT_TRUE(again.erase("b"));
        EXPECT_FALSE(orderly::equal(doc, again));
        EXPECT_FALSE(orderly::equal(doc, orderly::ref()));
        // Input is length-counted: a NUL byte inside is an ordinary (bad) byte.
        json_parse_error error;
        // The four bytes are "[1]" and a NUL. The array ends at offset 2, so the first byte too
        // many is at offset 3.
        EXPECT_FALSE(orderly::parse(std::string_view("[1]\0", 4), 0, &error));
        EXPECT_EQ(error.code, JSON_PARSE_TRAILING);
        EXPECT_EQ(error.offset, 3u);
        EXPECT_FALSE(orderly::parse("[1,]", 0, &error));
        EXPECT_EQ(error.code, JSON_PARSE_SYNTAX);
        EXPECT_FALSE(orderly::parse(std::string_view()));
        EXPECT_EQ(orderly::parse("7").as_int(), 7);
        // The second k makes the whole parse fail under this flag, instead of one of the two
        // values being picked.
        EXPECT_EQ(orderly::parse("{\"k\":1,\"k\":2}", JSON_PARSE_REJECT_DUPLICATES).get(), nullptr);
        counting_hooks::fail_nth_from_now(1, true);
        EXPECT_FALSE(orderly::parse("[[[]]]", 0, &error));
        counting_hooks::fail_none();
        EXPECT_EQ(error.code, JSON_PARSE_NO_MEMORY);
    }
    EXPECT_EQ(state.live, 0);
}

}  // namespace
