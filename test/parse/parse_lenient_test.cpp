// Lenient reading: what each of JSON_PARSE_ALLOW_COMMENTS, _TRAILING_COMMAS
// and _BOM lets through and what still fails, the same on every entry point
// (text, events, stream at every read size, file, reader), and the strict
// result of every one of those texts unchanged without the flags.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "event_oracle.h"
#include "orderly.h"
#include "text_of.h"

namespace {

constexpr uint32_t C = JSON_PARSE_ALLOW_COMMENTS;
constexpr uint32_t T = JSON_PARSE_ALLOW_TRAILING_COMMAS;
constexpr uint32_t B = JSON_PARSE_ALLOW_BOM;
constexpr uint32_t all_lenient = C | T | B;

struct outcome {
    const char *value;  // compact text of the value, or null for a failure
    json_parse_code code;
    size_t offset;
};
constexpr outcome ok(const char *value) { return {value, JSON_PARSE_OK, 0}; }
constexpr outcome bad(json_parse_code code, size_t offset) { return {nullptr, code, offset}; }

struct row {
    uint32_t flags;
    std::string text;
    outcome lenient;  // with flags
    outcome strict;   // with none
};

const std::vector<row> &rows()
{
    using S = std::string;
    static const std::vector<row> table = {
        // comments
        {C, "// c\n[1]", ok("[1]"), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "[1 /* c */ ,2]", ok("[1,2]"), bad(JSON_PARSE_SYNTAX, 3)},
        {C, "[1,/**/2]", ok("[1,2]"), bad(JSON_PARSE_SYNTAX, 3)},
        {C, "/* a */ {\"a\" /*x*/ : /*y*/ 1 // z\n}", ok("{\"a\":1}"), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "{\"a\":1/*x*/}", ok("{\"a\":1}"), bad(JSON_PARSE_SYNTAX, 6)},
        {C, "[1]// end", ok("[1]"), bad(JSON_PARSE_TRAILING, 3)},
        {C, "[1]/* end */", ok("[1]"), bad(JSON_PARSE_TRAILING, 3)},
        {C, "/**/1/**/", ok("1"), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "/***/1", ok("1"), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "/* ** / * */2", ok("2"), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "[1,//x\n//y\r\n2]", ok("[1,2]"), bad(JSON_PARSE_SYNTAX, 3)},
        {C, "/* \xC3\xA9 */[\"\xC3\xA9\"]", ok("[\"\xC3\xA9\"]"), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "\"a//b/*c*/\"", ok("\"a//b/*c*/\""), ok("\"a//b/*c*/\"")},
        {C, "[1] /* unclosed", bad(JSON_PARSE_SYNTAX, 4), bad(JSON_PARSE_TRAILING, 4)},
        {C, "/* unclosed *", bad(JSON_PARSE_SYNTAX, 0), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "[1,/*/]", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 3)},
        {C, "[/]", bad(JSON_PARSE_SYNTAX, 1), bad(JSON_PARSE_SYNTAX, 1)},
        {C, "/", bad(JSON_PARSE_SYNTAX, 0), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "[1] /", bad(JSON_PARSE_SYNTAX, 4), bad(JSON_PARSE_TRAILING, 4)},
        {C, "[1 /x]", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 3)},
        {C, "# no\n1", bad(JSON_PARSE_SYNTAX, 0), bad(JSON_PARSE_SYNTAX, 0)},
        {C, "[1,]", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 3)},
        // trailing commas
        {T, "[1,]", ok("[1]"), bad(JSON_PARSE_SYNTAX, 3)},
        {T, "[1, \n]", ok("[1]"), bad(JSON_PARSE_SYNTAX, 5)},
        {T, "{\"a\":1,}", ok("{\"a\":1}"), bad(JSON_PARSE_SYNTAX, 7)},
        {T, "{\"a\":[1,],}", ok("{\"a\":[1]}"), bad(JSON_PARSE_SYNTAX, 8)},
        {T, "[[],{},]", ok("[[],{}]"), bad(JSON_PARSE_SYNTAX, 7)},
        {T, "[,]", bad(JSON_PARSE_SYNTAX, 1), bad(JSON_PARSE_SYNTAX, 1)},
        {T, "{,}", bad(JSON_PARSE_SYNTAX, 1), bad(JSON_PARSE_SYNTAX, 1)},
        {T, "[1,,]", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 3)},
        {T, "{\"a\":1,,}", bad(JSON_PARSE_SYNTAX, 7), bad(JSON_PARSE_SYNTAX, 7)},
        {T, "[1,}", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 3)},
        {T, "{\"a\":1,]", bad(JSON_PARSE_SYNTAX, 7), bad(JSON_PARSE_SYNTAX, 7)},
        {T, "[1,]]", bad(JSON_PARSE_TRAILING, 4), bad(JSON_PARSE_SYNTAX, 3)},
        {T, "[1,", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 3)},
        {T, "{\"a\":,}", bad(JSON_PARSE_SYNTAX, 5), bad(JSON_PARSE_SYNTAX, 5)},
        {T, "[1,/**/]", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 3)},
        // the byte-order mark
        {B, "\xEF\xBB\xBF[1]", ok("[1]"), bad(JSON_PARSE_SYNTAX, 0)},
        {B, "\xEF\xBB\xBF 1 ", ok("1"), bad(JSON_PARSE_SYNTAX, 0)},
        {B, "\xEF\xBB\xBF\"\xEF\xBB\xBF\"", ok("\"\xEF\xBB\xBF\""), bad(JSON_PARSE_SYNTAX, 0)},
        {B,
         " \xEF\xBB\xBF"
         "1",
         bad(JSON_PARSE_SYNTAX, 1), bad(JSON_PARSE_SYNTAX, 1)},
        {B,
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "1",
         bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 0)},
        {B, "\xEF\xBB\xBF", bad(JSON_PARSE_SYNTAX, 3), bad(JSON_PARSE_SYNTAX, 0)},
        {B, "\xEF\xBB", bad(JSON_PARSE_SYNTAX, 0), bad(JSON_PARSE_SYNTAX, 0)},
        {B, "[1]\xEF\xBB\xBF", bad(JSON_PARSE_TRAILING, 3), bad(JSON_PARSE_TRAILING, 3)},
        {B, "\xEF\xBB\xBF[1,]", bad(JSON_PARSE_SYNTAX, 6), bad(JSON_PARSE_SYNTAX, 0)},
        // together
        {all_lenient, "\xEF\xBB\xBF/* c */[1, /* x */ {\"a\": 2, }, // y\n]", ok("[1,{\"a\":2}]"),
         bad(JSON_PARSE_SYNTAX, 0)},
        {all_lenient, S("[1,/*\n*/]"), ok("[1]"), bad(JSON_PARSE_SYNTAX, 3)},
        {all_lenient, S("[1,/*\n*/,]"), bad(JSON_PARSE_SYNTAX, 8), bad(JSON_PARSE_SYNTAX, 3)},
    };
    return table;
}

struct chunks {
    const std::string *text;
    size_t pos = 0;
    size_t size = 1;
    static size_t read(char *buffer, size_t room, void *data)
    {
        chunks *c = static_cast<chunks *>(data);
        size_t n = std::min({c->size, room, c->text->size() - c->pos});
        std::memcpy(buffer, c->text->data() + c->pos, n);
        c->pos += n;
        return n;
    }
};

void expect_outcome(const std::string &text, uint32_t flags, const outcome &want)
{
    SCOPED_TRACE(shown(text) + " flags " + std::to_string(flags));
    json_parse_error e;
    json_value *v = json_parse(text.data(), text.size(), flags, &e);
    if (want.value) {
        EXPECT_NE(v, nullptr) << e.message;
        EXPECT_EQ(encoded(v), want.value);
    } else {
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(e.code, want.code) << e.message;
        EXPECT_EQ(e.offset, want.offset) << e.message;
    }
    // Every other entry point agrees with json_parse in full.
    event_oracle::expect_events_agree(text, flags, v, e);
    for (size_t size : {size_t{1}, size_t{2}, size_t{1000}}) {
        chunks c{&text, 0, size};
        json_parse_error se;
        json_value *s = json_parse_stream(chunks::read, &c, flags, &se);
        EXPECT_EQ(encoded(s), encoded(v));
        event_oracle::expect_same_error(se, e, text);
        json_release(s);
        chunks ce{&text, 0, size};
        EXPECT_EQ(json_parse_events_stream(chunks::read, &ce, flags, nullptr, nullptr, &se),
                  v ? 0 : -1);
        event_oracle::expect_same_error(se, e, text);
    }
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    json_parse_error fe;
    json_value *fv = json_parse_file(f, flags, &fe);
    EXPECT_EQ(encoded(fv), encoded(v));
    event_oracle::expect_same_error(fe, e, text);
    json_release(fv);
    std::fclose(f);
    json_release(v);
}

TEST(ParseLenient, EachFlagLetsThroughItsTextsOnly)
{
    for (const row &r : rows()) {
        expect_outcome(r.text, r.flags, r.lenient);
        expect_outcome(r.text, 0, r.strict);
        // The other flags add nothing to a text that needs none of them.
        expect_outcome(r.text, r.flags | JSON_PARSE_REJECT_DUPLICATES, r.lenient);
    }
}

TEST(ParseLenient, ReaderTakesTheFlagsForEveryValue)
{
    const std::string text = "\xEF\xBB\xBF[1,] // one\n{\"a\":2,} /* two\n */ 3 /**/\n[4,/*x*/]\n";
    for (size_t size : {size_t{1}, size_t{3}, size_t{1000}}) {
        chunks c{&text, 0, size};
        json_reader *r = json_reader_create(chunks::read, &c, all_lenient);
        ASSERT_NE(r, nullptr);
        std::vector<std::string> got;
        json_value *v;
        json_parse_error e;
        int rc;
        while ((rc = json_reader_next(r, &v, &e)) == 1) {
            got.push_back(encoded(v));
            json_release(v);
        }
        EXPECT_EQ(rc, 0) << e.message;
        EXPECT_EQ(got, (std::vector<std::string>{"[1]", "{\"a\":2}", "3", "[4]"})) << size;
        json_reader_destroy(r);
    }
    // A mark after the first value is no mark; strict readers refuse it.
    const std::string late = "1 \xEF\xBB\xBF"
                             "2";
    chunks c{&late, 0, 1};
    json_reader *r = json_reader_create(chunks::read, &c, B);
    json_value *v;
    json_parse_error e;
    ASSERT_EQ(json_reader_next(r, &v, &e), 1);
    json_release(v);
    EXPECT_EQ(json_reader_next(r, &v, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
    EXPECT_EQ(e.offset, 2u);
    json_reader_destroy(r);
}

// A block comment is kept whole in the window until it ends, like a token: a
// long one grows the window, and one that never ends fails at its start.
TEST(ParseLenient, LongCommentsInAStream)
{
    const std::string text = "[1,/*" + std::string(200000, '*') + " */2]";
    for (size_t size : {size_t{1000}, size_t{65536}}) {
        chunks c{&text, 0, size};
        json_parse_error e;
        json_value *v = json_parse_stream(chunks::read, &c, C, &e);
        EXPECT_EQ(encoded(v), "[1,2]") << e.message;
        json_release(v);
    }
    const std::string open = "[1,/*" + std::string(200000, '*');
    chunks c{&open, 0, 4096};
    json_parse_error e;
    EXPECT_EQ(json_parse_stream(chunks::read, &c, C, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
    EXPECT_EQ(e.offset, 3u);
    EXPECT_EQ(e.line, 1u);
    EXPECT_EQ(e.column, 4u);
    EXPECT_STREQ(e.message, "unclosed comment");
    // Also where the comment is the last thing in the text.
    const std::string last = "[1] /* x";
    EXPECT_EQ(json_parse(last.data(), last.size(), C, &e), nullptr);
    EXPECT_STREQ(e.message, "unclosed comment");
    EXPECT_EQ(json_parse("/", 1, C, &e), nullptr);
    EXPECT_STREQ(e.message, "expected '//' or '/*' after '/'");
    const std::string line = "[1, // " + std::string(200000, 'c') + "\n2]";
    chunks l{&line, 0, 4096};
    json_value *v = json_parse_stream(chunks::read, &l, C, &e);
    EXPECT_EQ(encoded(v), "[1,2]");
    EXPECT_EQ(e.line, 2u);
    json_release(v);
}

}  // namespace
