// The mark that says a string's bytes were checked as UTF-8, which lets the
// encoder skip its own check: every public call that makes or changes a
// string, fed valid and invalid bytes, must leave the mark only on bytes
// that are UTF-8 (by the reference decoder), and the encoder must still
// refuse invalid bytes in strings and keys that nothing checked.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "encode_routes.h"
#include "oracles.h"
#include "orderly.h"
#include "orderly.hpp"
#include "value.h"

using namespace orderly::internal;

namespace {

using namespace std::string_view_literals;

const std::vector<std::string> &inputs()
{
    static const std::vector<std::string> all = {
        "", "plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80",
        "quote \" and \\ and \n", std::string("nul\0inside", 10),
        // Not UTF-8: a stray continuation, a cut sequence, a surrogate, an
        // overlong form, a code point above U+10FFFF, a lone 0xFF.
        "\x80", "ab\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "x\xFFy",
        // Long enough for the vector scan, the bad byte near the end.
        std::string(40, 'a') + "\xC3\xA9" + std::string(20, 'b'),
        std::string(40, 'a') + "\xC3" + std::string(20, 'b'),
    };
    return all;
}

bool valid(const std::string &bytes) { return oracle::utf8_valid(bytes); }

// The JSON text of a string literal for json_parse: the bytes as they are,
// but for the three that a literal must escape.
std::string literal(const std::string &bytes)
{
    std::string out = "\"";
    for (char c : bytes) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\0')
            out += "\\u0000";
        else
            out += c;
    }
    return out + "\"";
}

// Every string of a tree (keys aside): marked only if its bytes are UTF-8.
void expect_marks_are_true(const json_value *v, const std::string &where)
{
    if (!v)
        return;
    if (v->type == JSON_STRING) {
        const json_string_record *s = string_record(v);
        const std::string bytes(string_text(s), string_length(s));
        if (string_is_checked(s)) {
            EXPECT_TRUE(valid(bytes)) << where << ": marked, not UTF-8";
        }
    } else if (v->type == JSON_ARRAY) {
        for (size_t i = 0; i < json_array_size(v); i++)
            expect_marks_are_true(json_array_at(v, i), where);
    } else if (v->type == JSON_OBJECT) {
        for (json_object_entry *e = json_object_first_entry(const_cast<json_value *>(v)); e;
             e = json_object_next_entry(const_cast<json_value *>(v), e))
            expect_marks_are_true(json_object_entry_value(e), where);
    }
}

// The first string of a tree, depth first.
const json_value *first_string(const json_value *v)
{
    if (!v)
        return nullptr;
    if (v->type == JSON_STRING)
        return v;
    if (v->type == JSON_ARRAY)
        return json_array_size(v) ? first_string(json_array_at(v, 0)) : nullptr;
    if (v->type == JSON_OBJECT) {
        json_object_entry *e = json_object_first_entry(const_cast<json_value *>(v));
        return e ? first_string(json_object_entry_value(e)) : nullptr;
    }
    return nullptr;
}

// A string no public call makes: bytes stored without a check.
json_value *unchecked(const std::string &bytes) { return string_new(bytes.data(), bytes.size()); }

// The document an edit worked on, or null (the document released) when the
// edit failed.
json_value *kept_on_success(int rc, json_value *doc)
{
    if (rc == 0)
        return doc;
    json_release(doc);
    return nullptr;
}

json_value *set_on(json_value *s, const std::string &bytes)
{
    if (json_string_setn(s, bytes.data(), bytes.size()) != 0) {
        json_release(s);
        return nullptr;
    }
    return s;
}

struct maker {
    const char *name;
    // A tree holding a string with bytes (or whatever the call made of
    // them), or null when the call refused them.
    std::function<json_value *(const std::string &)> make;
    bool refuses_invalid;  // every call that marks must refuse invalid bytes
};

const std::vector<maker> &makers()
{
    static const std::vector<maker> all = {
        {"json_stringn_create",
         [](const std::string &b) { return json_stringn_create(b.data(), b.size()); }, true},
        {"json_string_create",
         [](const std::string &b) {
             return b.find('\0') == std::string::npos ? json_string_create(b.c_str())
                                                      : json_stringn_create(b.data(), b.size());
         },
         true},
        {"json_string_setn, longer text (a block of its own)",
         [](const std::string &b) { return set_on(json_string_create(""), b); }, true},
        {"json_string_setn, shorter text (in place)",
         [](const std::string &b) { return set_on(json_string_create(std::string(80, 'z').c_str()), b); },
         true},
        {"json_string_setn over an unchecked string, longer",
         [](const std::string &b) { return set_on(unchecked(""), b); }, true},
        {"json_string_setn over an unchecked string, shorter",
         [](const std::string &b) { return set_on(unchecked(std::string(80, '\xFF')), b); },
         true},
        {"json_parse",
         [](const std::string &b) {
             const std::string text = "[" + literal(b) + "]";
             return json_parse(text.data(), text.size(), 0, nullptr);
         },
         true},
        {"json_parse, a member's value",
         [](const std::string &b) {
             const std::string text = "{\"k\": " + literal(b) + "}";
             return json_parse(text.data(), text.size(), 0, nullptr);
         },
         true},
        {"json_deep_copy of a checked string",
         [](const std::string &b) {
             json_value *s = json_stringn_create(b.data(), b.size());
             json_value *copy = json_deep_copy(s);
             json_release(s);
             return copy;
         },
         true},
        {"json_deep_copy of an unchecked string",
         [](const std::string &b) {
             json_value *a = json_array_create();
             json_array_append_new(a, unchecked(b));
             json_value *copy = json_deep_copy(a);
             json_release(a);
             return copy;
         },
         false},
        {"json_patch add",
         [](const std::string &b) {
             json_value *doc = json_array_create();
             json_value *patch = json_array_create();
             json_value *op = json_object_create();
             json_object_set_new(op, "op", json_string_create("add"));
             json_object_set_new(op, "path", json_string_create("/0"));
             json_value *value = json_stringn_create(b.data(), b.size());
             json_object_set_new(op, "value", value ? value : unchecked(b));
             json_array_append_new(patch, op);
             const int rc = json_patch(&doc, patch, nullptr);
             json_release(patch);
             return kept_on_success(rc, doc);
         },
         false},
        {"json_merge_patch",
         [](const std::string &b) {
             json_value *doc = json_object_create();
             json_value *patch = json_object_create();
             json_value *value = json_stringn_create(b.data(), b.size());
             json_object_set_new(patch, "k", value ? value : unchecked(b));
             const int rc = json_merge_patch(&doc, patch);
             json_release(patch);
             return kept_on_success(rc, doc);
         },
         false},
        {"json_pointer_add",
         [](const std::string &b) {
             json_value *doc = json_object_create();
             json_value *value = json_stringn_create(b.data(), b.size());
             return kept_on_success(json_pointer_add(doc, "/k", 2, value ? value : unchecked(b)), doc);
         },
         false},
        {"orderly::string",
         [](const std::string &b) { return orderly::string(b).release(); }, true},
        {"orderly::value from std::string",
         [](const std::string &b) { return orderly::value(b).release(); }, true},
        {"orderly::to_value of a vector of strings",
         [](const std::string &b) {
             return orderly::to_value(std::vector<std::string>{b, "x"}).release();
         },
         true},
        {"orderly slot assignment",
         [](const std::string &b) {
             orderly::value doc = orderly::object();
             doc["k"] = b;
             return doc["k"] ? doc.release() : static_cast<json_value *>(nullptr);
         },
         true},
        {"orderly::parse",
         [](const std::string &b) { return orderly::parse("[" + literal(b) + "]").release(); },
         true},
    };
    return all;
}

// For every call and every input: the marks are true, a call that checks
// refuses what is not UTF-8, valid text from it is marked (the encoder's
// fast way), and the text the encoder writes reads back as the same tree.
TEST(CheckedString, EveryCallThatMakesAStringMarksOnlyUtf8)
{
    for (const maker &m : makers()) {
        for (const std::string &bytes : inputs()) {
            SCOPED_TRACE(std::string(m.name) + ", input of " + std::to_string(bytes.size()) +
                         " bytes");
            json_value *tree = m.make(bytes);
            if (m.refuses_invalid && !valid(bytes)) {
                EXPECT_EQ(tree, nullptr) << "took bytes that are not UTF-8";
            }
            if (!tree)
                continue;
            expect_marks_are_true(tree, m.name);
            const json_value *s = first_string(tree);
            ASSERT_NE(s, nullptr);
            const std::string stored(json_string_text(s), json_string_length(s));
            EXPECT_EQ(stored, bytes);
            if (m.refuses_invalid) {
                EXPECT_TRUE(string_is_checked(string_record(s))) << "valid text left unmarked";
            }
            for (uint32_t flags : {JSON_FMT_ANY, JSON_FMT_ANY | JSON_FMT_ASCII}) {
                char *text = json_encode_to_string(tree, flags);
                if (valid(stored)) {
                    ASSERT_NE(text, nullptr);
                    json_value *back = json_parse(text, std::strlen(text), 0, nullptr);
                    EXPECT_TRUE(json_equal(back, tree)) << text;
                    json_release(back);
                } else {
                    // Unmarked bytes are checked, whatever the flags.
                    EXPECT_FALSE(string_is_checked(string_record(s)));
                    EXPECT_EQ(text, nullptr) << text;
                }
                json_mem_free(text);
            }
            json_release(tree);
        }
    }
}

// A refused json_string_setn leaves the string as it was, marked as it was.
TEST(CheckedString, RefusedSetKeepsTextAndMark)
{
    for (bool marked : {true, false}) {
        json_value *s = marked ? json_string_create("old") : unchecked("o\xFF");
        const std::string before(json_string_text(s), json_string_length(s));
        for (const std::string &bytes : inputs()) {
            if (valid(bytes))
                continue;
            EXPECT_EQ(json_string_setn(s, bytes.data(), bytes.size()), -1);
            EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)), before);
            EXPECT_EQ(string_is_checked(string_record(s)), marked);
        }
        json_release(s);
    }
}

// The encoder's own check where nothing checked before: unchecked strings
// and keys stored through the _nocheck setters, with the bad byte at every
// place of a text long enough for the vector scan, both ways of scanning.
TEST(CheckedString, EncoderRefusesUncheckedBadBytes)
{
    for (bool words : {false, true}) {
        words_only_scan route(words);
        for (size_t at = 0; at < 40; at++) {
            std::string bytes(40, 'a');
            bytes[at] = '\xFF';
            for (uint32_t flags : {0u, JSON_FMT_ASCII, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2)}) {
                json_value *as_value = json_array_create();
                json_array_append_new(as_value, unchecked(bytes));
                json_value *as_key = json_object_create();
                ASSERT_EQ(json_object_setn_new_nocheck(as_key, bytes.data(), bytes.size(),
                                                       json_null_value()),
                          0);
                for (json_value *doc : {as_value, as_key}) {
                    json_encode_status status;
                    char *text = json_encode_to_string_checked(doc, flags, &status);
                    EXPECT_EQ(text, nullptr) << "at " << at << " flags " << flags;
                    EXPECT_EQ(status.code, JSON_ENCODE_BAD_UTF8);
                    json_mem_free(text);
                    EXPECT_EQ(json_encode_to_buffer(doc, nullptr, 0, flags), 0u);
                }
                json_release(as_value);
                json_release(as_key);
            }
        }
    }
}

}  // namespace
