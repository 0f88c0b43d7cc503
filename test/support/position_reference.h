// The decoder's positions against a byte-by-byte count: the line and column
// of an offset counted from the start of the text (lines end at LF, a column
// is a byte that is not a UTF-8 continuation byte), a table of texts whose
// parse ends at a known offset, and random texts with line feeds, multi-byte
// characters and (lenient) comments in every place the grammar allows them.
#ifndef ORDERLY_TEST_POSITION_REFERENCE_H
#define ORDERLY_TEST_POSITION_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "orderly.h"
#include "random_tree.h"

namespace position_reference {

struct position {
    size_t line, column;
};

// Lines end at LF; a column is one code point (a byte that is not a UTF-8
// continuation byte).  The count carries on from the last offset asked for,
// for a long text whose ends come in order (a reader's).
struct running {
    size_t offset = 0;
    position p{1, 1};

    position to(const std::string &text, size_t at)
    {
        for (; offset < at && offset < text.size(); offset++) {
            const unsigned char c = static_cast<unsigned char>(text[offset]);
            if (c == '\n') {
                p.line++;
                p.column = 1;
            } else if ((c & 0xC0) != 0x80) {
                p.column++;
            }
        }
        return p;
    }
};

// The line and column of offset in text, counted byte by byte from the start.
inline position at(const std::string &text, size_t offset) { return running{}.to(text, offset); }

constexpr uint32_t lenient = JSON_PARSE_ALLOW_COMMENTS | JSON_PARSE_ALLOW_TRAILING_COMMAS;

// A text and where its parse ends: a success ends at the end of the text, a
// failure at the byte marked "<@>" in the row (taken out of the text).
struct position_case {
    std::string text;
    uint32_t flags;
    bool ok;
    size_t offset;
};

inline position_case marked(std::string text, uint32_t flags = 0)
{
    const size_t mark = text.find("<@>");
    if (mark == std::string::npos)
        return {text, flags, true, text.size()};
    text.erase(mark, 3);
    return {text, flags, false, mark};
}

inline const std::vector<position_case> &cases()
{
    static const std::vector<position_case> rows = {
        // Line feeds in whitespace, CRLF, blanks before and after.
        marked("[1,\n2,\n3]"),
        marked("{\"a\":\r\n 1,\r\n \"b\": [\r\n]}\r\n"),
        marked(" \t\r\n \t7 \t\r\n\t"),
        marked("\n\n\n<@>"),
        marked("[\n\n  \n\t\n]\n\n  "),
        // Multi-byte characters of every length, on one line and on several;
        // those before the last line feed do not count on the last line.
        marked("\"\xC3\xA9\""),
        marked("[\"\xE2\x82\xAC\", \"\xF0\x9F\x98\x80\"]"),
        marked("\n\n   \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x\"   "),
        marked("[\"\xC3\xA9\xC3\xA9\",\n\"\xE2\x82\xAC\"]\n"),
        marked("[\"\xF0\x9F\x98\x80\",\n\"\xE2\x82\xAC\"]"),
        marked("{\"\xC3\xA9\xC3\xA9\": \"\\u00e9\xC3\xA9\\n\xE2\x82\xAC\"}"),
        marked("[" + [] {
            std::string s;
            for (int i = 0; i < 1000; i++)
                s += "\"\xE2\x82\xAC\xC3\xA9\",";
            return s;
        }() + "0]"),
        marked("\xEF\xBB\xBF[1]", JSON_PARSE_ALLOW_BOM),
        marked("\xEF\xBB\xBF\n[1] ", JSON_PARSE_ALLOW_BOM),
        marked("\xEF\xBB\xBF\"\xC3\xA9\"", JSON_PARSE_ALLOW_BOM),
        // Comments, with line feeds and multi-byte characters in them.
        marked("[1, // caf\xC3\xA9\n 2 /* \xE2\x82\xAC\n\xF0\x9F\x98\x80 */, 3]", lenient),
        marked("// only \xC3\xA9 a comment\n[]", lenient),
        marked("[] /* \xC3\xA9\n\xC3\xA9 */", lenient),
        marked("[]  // \xC3\xA9 to the end", lenient),
        marked("/*\xC3\xA9*/\"\xC3\xA9\"/*\n*/ ", lenient),
        marked("[1,\n2,\n]", lenient),
        marked("{\"\xC3\xA9\":1,//\n}\n", lenient),
        // Failures between tokens.
        marked("[1,\n2,\n<@>x]"),
        marked("[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", <@>x]"),
        marked("[\r\n1 <@>2]"),
        marked("[1] \n <@>x"),
        marked("[\"\xC3\xA9\",\n \"\xE2\x82\xAC\" <@>\xC3\xA9]"),
        marked("<@>\xEF\xBB\xBF[]"),
        marked("\xEF\xBB\xBF <@>x", JSON_PARSE_ALLOW_BOM),
        // Failures inside strings, after multi-byte characters of the string.
        marked("\n\n\t\t\"<@>\\q\""),
        marked("{\"\xE2\x82\xAC\":\n  \"\xC3\xA9<@>\xC3\x28\"}"),
        marked("[\"\xC3\xA9\xC3\xA9<@>\x01\"]"),
        marked("[\"\xF0\x9F\x98\x80\xE2\x82\xAC<@>\xF0\x80\x80\x80\"]"),
        marked("[\n\"\xC3\xA9<@>\\uzz\"]"),
        // A key refused as a repeat, after its own multi-byte characters,
        // on the first line and on a later one.
        marked("{\"\xC3\xA9\":1, <@>\"\xC3\xA9\":3}", JSON_PARSE_REJECT_DUPLICATES),
        marked("{\"\xC3\xA9\":1,\n \"x\":2, <@>\"\xC3\xA9\":3}", JSON_PARSE_REJECT_DUPLICATES),
        // Failures in numbers and literals.
        marked("[\"\xC3\xA9\",\n <@>99999999999999999999]"),
        marked("[\"\xC3\xA9\", tr<@>xe]"),
        marked("[\"\xE2\x82\xAC\", 0<@>1]"),
        // The end of the input: in whitespace, in a string, in a character.
        marked("<@>"),
        marked("   \n  <@>"),
        marked("[1,\n 2<@>"),
        marked("[1,\n 2 \n<@>"),
        marked("[\n\"\xC3\xA9\xC3\xA9 never closed<@>"),
        marked("[\n\"\xE2\x82<@>"),
        marked("[\"\\u12<@>"),
        marked("\"\xC3\xA9<@>"),
        // Failures in and after comments.
        marked("[1, /* \xC3\xA9\n \xE2\x82\xAC */ <@>x]", lenient),
        marked("[1, // \xC3\xA9\n <@>\xC3\xA9]", lenient),
        marked("[1,\n <@>/* \xC3\xA9 unclosed\n\n", lenient),
        marked("[1, <@>/x]", lenient),
        marked("[\"\xC3\xA9\" // \xC3\xA9\n<@>", lenient),
        marked("[1] // \xE2\x82\xAC\n <@>2", lenient),
    };
    return rows;
}

// ---- random texts -------------------------------------------------------------

inline std::string random_space(std::mt19937_64 &rng, bool comments)
{
    static const char *const pieces[] = {" ", "\n", "\r\n", "\t", "  ", "\n    "};
    std::string s;
    for (size_t n = rng() % 4; n > 0; n--) {
        if (comments && rng() % 6 == 0) {
            std::string body;
            for (size_t k = rng() % 6; k > 0; k--) {
                if (rng() % 4 == 0)
                    body += "\n";
                else
                    random_tree::append_utf8(body, 0x20 + static_cast<uint32_t>(rng() % 0x3000));
            }
            if (rng() % 2) {
                for (char &c : body)
                    if (c == '\n')
                        c = ' ';
                s += "//" + body + "\n";
            } else {
                std::string safe;
                for (char c : body)
                    safe += c == '*' ? std::string("+") : std::string(1, c);
                s += "/*" + safe + "*/";
            }
        } else {
            s += pieces[rng() % 6];
        }
    }
    return s;
}

inline std::string random_string(std::mt19937_64 &rng)
{
    std::string s = "\"";
    for (size_t k = rng() % 12; k > 0; k--) {
        const int pick = static_cast<int>(rng() % 8);
        if (pick == 0) {
            s += "\\n";
        } else if (pick == 1) {
            s += "\\u00e9";
        } else if (pick < 4) {
            s += static_cast<char>('a' + rng() % 26);
        } else {
            // Quotes, backslashes and control characters would end or break it.
            const uint32_t c = random_tree::code_point(rng);
            random_tree::append_utf8(s, c == '"' || c == '\\' || c < 0x20 ? 'q' : c);
        }
    }
    return s + "\"";
}

// A valid text (with comments and trailing commas only when lenient).
inline std::string random_text(std::mt19937_64 &rng, bool comments, int depth = 0)
{
    const int pick = static_cast<int>(rng() % (depth > 3 ? 4 : 6));
    std::string s;
    if (pick == 0)
        s = random_string(rng);
    else if (pick == 1)
        s = std::to_string(static_cast<int64_t>(rng() % 2000000) - 1000000) +
            (rng() % 2 ? ".5e-3" : "");
    else if (pick == 2)
        s = rng() % 2 ? "true" : "null";
    else if (pick == 3)
        s = rng() % 2 ? "[]" : "{}";
    else {
        const bool object = pick == 4;
        s = object ? "{" : "[";
        const size_t n = 1 + rng() % 5;
        for (size_t i = 0; i < n; i++) {
            s += random_space(rng, comments);
            if (object)
                s += random_string(rng) + random_space(rng, comments) + ":" +
                     random_space(rng, comments);
            s += random_text(rng, comments, depth + 1) + random_space(rng, comments);
            if (i + 1 < n || (comments && rng() % 4 == 0))
                s += ",";
        }
        s += random_space(rng, comments) + (object ? "}" : "]");
    }
    return s;
}

// The random text, then cut short or with one byte changed (or as it is).
inline std::string random_variant(std::mt19937_64 &rng, const std::string &text)
{
    std::string t = text;
    const int how = static_cast<int>(rng() % 3);
    if (how == 1 && !t.empty()) {
        t.resize(rng() % t.size());
    } else if (how == 2 && !t.empty()) {
        static const char bytes[] = {'x', '\n', '\x80', '"', '\xC3', ',', '\x01', '/', '*', '\\'};
        t[rng() % t.size()] = bytes[rng() % sizeof bytes];
    }
    return t;
}

}  // namespace position_reference

#endif
