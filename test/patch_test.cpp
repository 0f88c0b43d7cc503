// JSON Patch, Merge Patch and diff: the appendix examples of RFC 6902 and RFC
// 7396, tables of every operation and error, all or nothing after a failing
// last operation and at every failed allocation (same root, same containers,
// same text, nothing leaked), random patches against a model, and diffs of
// random pairs applied back.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_path.h"
#include "counting_hooks.h"
#include "json_model.h"
#include "orderly.h"
#include "random_tree.h"
#include "snapshot.h"

namespace {

// Returns a reference the caller must release. The length is passed along, so the text need not
// end at a zero byte. EXPECT_NE records a failure without stopping the test, so a broken input row
// still hands null to the caller. err.message is read only in that failing case, because gtest
// evaluates the streamed part only when the check fails.
json_value *parse(const std::string &text)
{
    json_parse_error err;
    json_value *v = json_parse(text.data(), text.size(), 0, &err);
    EXPECT_NE(v, nullptr) << text << ": " << err.message;
    return v;
}

// ---- RFC 6902, appendix A -------------------------------------------------

struct patch_row {
    // The merge patch table further down uses this type too, and there expected is set in each
    // row, since those merges all succeed.
    const char *doc;
    const char *patch;
    const char *expected;  // compact text in member order; null: the patch fails
};

// Results are compared as encoded text, so the place of a member in its object counts as well as
// its value. Rows that must fail compare the document with a snapshot instead of with text.
TEST(JsonPatch, TheAppendixOfRfc6902)
{
    // Two rows need care. The pointer "/~01" must decode to the key "~1": turning ~0 into ~ first
    // would leave "~1", which would then become "/" and find 9 instead of 10. In the row with two
    // "op" members the later one has to count: read as remove it fails, for the document has no
    // "baz", while read as add it would succeed.
    const patch_row rows[] = {
        // A.1 to A.16
        {R"({"foo":"bar"})", R"([{"op":"add","path":"/baz","value":"qux"}])",
         R"({"foo":"bar","baz":"qux"})"},
        {R"({"foo":["bar","baz"]})", R"([{"op":"add","path":"/foo/1","value":"qux"}])",
         R"({"foo":["bar","qux","baz"]})"},
        {R"({"baz":"qux","foo":"bar"})", R"([{"op":"remove","path":"/baz"}])", R"({"foo":"bar"})"},
        {R"({"foo":["bar","qux","baz"]})", R"([{"op":"remove","path":"/foo/1"}])",
         R"({"foo":["bar","baz"]})"},
        {R"({"baz":"qux","foo":"bar"})", R"([{"op":"replace","path":"/baz","value":"boo"}])",
         R"({"baz":"boo","foo":"bar"})"},
        {R"({"foo":{"bar":"baz","waldo":"fred"},"qux":{"corge":"grault"}})",
         R"([{"op":"move","from":"/foo/waldo","path":"/qux/thud"}])",
         R"({"foo":{"bar":"baz"},"qux":{"corge":"grault","thud":"fred"}})"},
        {R"({"foo":["all","grass","cows","eat"]})",
         R"([{"op":"move","from":"/foo/1","path":"/foo/3"}])",
         R"({"foo":["all","cows","eat","grass"]})"},
        {R"({"baz":"qux","foo":["a",2,"c"]})",
         R"([{"op":"test","path":"/baz","value":"qux"},{"op":"test","path":"/foo/1","value":2}])",
         R"({"baz":"qux","foo":["a",2,"c"]})"},
        {R"({"baz":"qux"})", R"([{"op":"test","path":"/baz","value":"bar"}])", nullptr},
        {R"({"foo":"bar"})", R"([{"op":"add","path":"/child","value":{"grandchild":{}}}])",
         R"({"foo":"bar","child":{"grandchild":{}}})"},
        {R"({"foo":"bar"})", R"([{"op":"add","path":"/baz","value":"qux","xyz":123}])",
         R"({"foo":"bar","baz":"qux"})"},
        {R"({"foo":"bar"})", R"([{"op":"add","path":"/baz/bat","value":"qux"}])", nullptr},
        {R"({"foo":"bar"})", R"([{"op":"add","path":"/baz","value":"qux","op":"remove"}])",
         nullptr},
        {R"({"/":9,"~1":10})", R"([{"op":"test","path":"/~01","value":10}])", R"({"/":9,"~1":10})"},
        {R"({"/":9,"~1":10})", R"([{"op":"test","path":"/~01","value":"10"}])", nullptr},
        {R"({"foo":["bar"]})", R"([{"op":"add","path":"/foo/-","value":["abc","def"]}])",
         R"({"foo":["bar",["abc","def"]]})"},
    };
    for (const patch_row &r : rows) {
        SCOPED_TRACE(r.patch);
        json_value *doc = parse(r.doc);
        json_value *patch = parse(r.patch);
        // Taken before the patch runs, because json_patch edits the document in place and there
        // would be nothing left to compare with after a failure.
        const snapshot before(doc);
        json_patch_error err;
        const int result = json_patch(&doc, patch, &err);
        if (r.expected) {
            EXPECT_EQ(result, 0) << err.message;
            EXPECT_EQ(err.code, JSON_PATCH_OK);
            EXPECT_EQ(encoded(doc), r.expected);
        } else {
            EXPECT_EQ(result, -1);
            // This table checks only that some error code is set; the exact code for each kind of
            // failure is pinned by the next table.
            EXPECT_NE(err.code, JSON_PATCH_OK);
            EXPECT_TRUE(before.same_as(doc));
        }
        json_release(doc);
        json_release(patch);
    }
}

// ---- every operation and every error ------------------------------------

struct outcome_row {
    // One document and one patch with the exact code they must give. On failure the index of the
    // failing operation is checked, on success the text; the field that does not apply is 0 or
    // null and is not read.
    const char *doc;
    const char *patch;
    json_patch_code code;
    size_t operation;      // of the failure
    const char *expected;  // on success, compact text
};

// Each group of rows covers the normal case first and then the edges: the ends of arrays, "-", the
// root, missing members, and members of the wrong type. A failing row must also leave the document
// as its snapshot saw it.
TEST(JsonPatch, EveryOperationAndError)
{
    // Some rows guard against tempting shortcuts. Moving "/a" to "/ab" must work, so the parent
    // check has to compare whole tokens and not a text prefix. 9007199254740993 is 2^53 + 1, which
    // a double cannot hold; converting it would round to 9007199254740992 and make the test
    // operation pass by mistake. In an array of two, "/2" is the last index add accepts, and "/01"
    // is refused for its leading zero.
    const outcome_row rows[] = {
        // add: members keep their place, arrays from 0 to the size, the root
        {R"({"a":1,"b":2})", R"([{"op":"add","path":"/a","value":3}])", JSON_PATCH_OK, 0,
         R"({"a":3,"b":2})"},
        {R"({"a":1})", R"([{"op":"add","path":"","value":[1]}])", JSON_PATCH_OK, 0, "[1]"},
        {R"([1,2])", R"([{"op":"add","path":"/0","value":0},{"op":"add","path":"/3","value":3}])",
         JSON_PATCH_OK, 0, "[0,1,2,3]"},
        {R"([1,2])", R"([{"op":"add","path":"/-","value":null}])", JSON_PATCH_OK, 0, "[1,2,null]"},
        {R"([1,2])", R"([{"op":"add","path":"/3","value":0}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        {R"([1,2])", R"([{"op":"add","path":"/01","value":0}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        {R"([1,2])", R"([{"op":"add","path":"/x","value":0}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        {R"({"a":"s"})", R"([{"op":"add","path":"/a/b","value":0}])", JSON_PATCH_NOT_FOUND, 0,
         nullptr},
        {R"({"":{"":1}})", R"([{"op":"add","path":"//","value":2}])", JSON_PATCH_OK, 0,
         R"({"":{"":2}})"},
        {R"({})", R"([{"op":"add","path":"/a~1b~0c","value":1}])", JSON_PATCH_OK, 0,
         R"({"a/b~c":1})"},
        // remove
        {R"({"a":1,"b":2,"c":3})", R"([{"op":"remove","path":"/b"}])", JSON_PATCH_OK, 0,
         R"({"a":1,"c":3})"},
        {R"([1,2,3])", R"([{"op":"remove","path":"/2"},{"op":"remove","path":"/0"}])",
         JSON_PATCH_OK, 0, "[2]"},
        {R"([1,2,3])", R"([{"op":"remove","path":"/3"}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        {R"([1,2,3])", R"([{"op":"remove","path":"/-"}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        {R"({"a":1})", R"([{"op":"remove","path":"/b"}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        {R"({"a":1})", R"([{"op":"remove","path":""}])", JSON_PATCH_BAD_POINTER, 0, nullptr},
        // replace
        {R"({"a":1,"b":2})", R"([{"op":"replace","path":"/a","value":{"x":[]}}])", JSON_PATCH_OK, 0,
         R"({"a":{"x":[]},"b":2})"},
        {R"([1,2])", R"([{"op":"replace","path":"/1","value":"z"}])", JSON_PATCH_OK, 0,
         R"([1,"z"])"},
        {R"({"a":1})", R"([{"op":"replace","path":"","value":false}])", JSON_PATCH_OK, 0, "false"},
        {R"({"a":1})", R"([{"op":"replace","path":"/b","value":1}])", JSON_PATCH_NOT_FOUND, 0,
         nullptr},
        {R"([1])", R"([{"op":"replace","path":"/1","value":1}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        {R"([1])", R"([{"op":"replace","path":"/-","value":1}])", JSON_PATCH_NOT_FOUND, 0, nullptr},
        // move
        {R"({"a":{"b":1},"c":2})", R"([{"op":"move","from":"/a/b","path":"/d"}])", JSON_PATCH_OK, 0,
         R"({"a":{},"c":2,"d":1})"},
        {R"({"a":{"b":1}})", R"([{"op":"move","from":"/a","path":"/a/b/c"}])", JSON_PATCH_BAD_MOVE,
         0, nullptr},
        {R"({"a":{"b":1}})", R"([{"op":"move","from":"/a","path":"/a/-"}])", JSON_PATCH_BAD_MOVE, 0,
         nullptr},
        {R"({"a":[1]})", R"([{"op":"move","from":"","path":"/a/0"}])", JSON_PATCH_BAD_MOVE, 0,
         nullptr},
        {R"({"a":1,"b":2})", R"([{"op":"move","from":"/a","path":"/a"}])", JSON_PATCH_OK, 0,
         R"({"a":1,"b":2})"},
        {R"({"ab":1,"a":{}})", R"([{"op":"move","from":"/a","path":"/ab"}])", JSON_PATCH_OK, 0,
         R"({"ab":{}})"},
        {R"({"a":{"b":[1]}})", R"([{"op":"move","from":"/a/b","path":""}])", JSON_PATCH_OK, 0,
         "[1]"},
        {R"({"a":1})", R"([{"op":"move","from":"/x","path":"/y"}])", JSON_PATCH_NOT_FOUND, 0,
         nullptr},
        {R"([1,2,3])", R"([{"op":"move","from":"/0","path":"/-"}])", JSON_PATCH_OK, 0, "[2,3,1]"},
        // copy
        {R"({"a":{"b":1}})", R"([{"op":"copy","from":"/a","path":"/a/c"}])", JSON_PATCH_OK, 0,
         R"({"a":{"b":1,"c":{"b":1}}})"},
        {R"([1,[2]])", R"([{"op":"copy","from":"/1","path":"/0"}])", JSON_PATCH_OK, 0,
         "[[2],1,[2]]"},
        {R"({"a":1})", R"([{"op":"copy","from":"/b","path":"/c"}])", JSON_PATCH_NOT_FOUND, 0,
         nullptr},
        // test: numbers by value, objects in any order, arrays in order
        {R"({"a":1})", R"([{"op":"test","path":"/a","value":1.0}])", JSON_PATCH_OK, 0,
         R"({"a":1})"},
        {R"({"a":1.0})", R"([{"op":"test","path":"/a","value":1}])", JSON_PATCH_OK, 0,
         R"({"a":1.0})"},
        {R"({"a":1})", R"([{"op":"test","path":"/a","value":1.5}])", JSON_PATCH_TEST_FAILED, 0,
         nullptr},
        {R"({"a":9007199254740993})", R"([{"op":"test","path":"/a","value":9007199254740992.0}])",
         JSON_PATCH_TEST_FAILED, 0, nullptr},
        {R"({"a":-0.0})", R"([{"op":"test","path":"/a","value":0}])", JSON_PATCH_OK, 0,
         R"({"a":-0.0})"},
        {R"({"a":{"x":1,"y":[1,{"z":null}]}})",
         R"([{"op":"test","path":"/a","value":{"y":[1.0,{"z":null}],"x":1}}])", JSON_PATCH_OK, 0,
         R"({"a":{"x":1,"y":[1,{"z":null}]}})"},
        {R"({"a":{"x":1}})", R"([{"op":"test","path":"/a","value":{"x":1,"y":1}}])",
         JSON_PATCH_TEST_FAILED, 0, nullptr},
        {R"({"a":{"x":1,"y":1}})", R"([{"op":"test","path":"/a","value":{"x":1}}])",
         JSON_PATCH_TEST_FAILED, 0, nullptr},
        {R"({"a":{"x":1}})", R"([{"op":"test","path":"/a","value":{"w":1}}])",
         JSON_PATCH_TEST_FAILED, 0, nullptr},
        {R"({"a":[1,2]})", R"([{"op":"test","path":"/a","value":[2,1]}])", JSON_PATCH_TEST_FAILED,
         0, nullptr},
        {R"({"a":"x\u0000y"})", R"([{"op":"test","path":"/a","value":"x\u0000z"}])",
         JSON_PATCH_TEST_FAILED, 0, nullptr},
        {R"({"a":null})", R"([{"op":"test","path":"/a","value":false}])", JSON_PATCH_TEST_FAILED, 0,
         nullptr},
        {R"({"a":1})", R"([{"op":"test","path":"/b","value":1}])", JSON_PATCH_NOT_FOUND, 0,
         nullptr},
        {R"({"a":1})", R"([{"op":"test","path":"","value":{"a":1}}])", JSON_PATCH_OK, 0,
         R"({"a":1})"},
        // malformed patches and pointers
        {R"({})", R"({"op":"add"})", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([1])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"path":"/a","value":1}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":1,"path":"/a","value":1}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":"Add","path":"/a","value":1}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":"add","value":1}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":"add","path":["/a"],"value":1}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":"add","path":"/a"}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":"replace","path":"/a"}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":"test","path":"/a"}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({"a":1})", R"([{"op":"move","path":"/b"}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({"a":1})", R"([{"op":"copy","path":"/b","from":1}])", JSON_PATCH_BAD_PATCH, 0, nullptr},
        {R"({})", R"([{"op":"add","path":"a","value":1}])", JSON_PATCH_BAD_POINTER, 0, nullptr},
        {R"({})", R"([{"op":"add","path":"/~2","value":1}])", JSON_PATCH_BAD_POINTER, 0, nullptr},
        {R"({})", R"([{"op":"add","path":"/a~","value":1}])", JSON_PATCH_BAD_POINTER, 0, nullptr},
        {R"({"a":1})", R"([{"op":"move","from":"a","path":"/b"}])", JSON_PATCH_BAD_POINTER, 0,
         nullptr},
        // the failing operation's index
        {R"({"a":1})", R"([{"op":"add","path":"/b","value":2},{"op":"remove","path":"/c"}])",
         JSON_PATCH_NOT_FOUND, 1, nullptr},
        {R"([])", R"([])", JSON_PATCH_OK, 0, "[]"},
    };
    for (const outcome_row &r : rows) {
        // The document is part of the trace because the same operation can succeed on one document
        // and fail on another.
        SCOPED_TRACE(std::string(r.doc) + " " + r.patch);
        json_value *doc = parse(r.doc);
        json_value *patch = parse(r.patch);
        // The snapshot refers to the state before the call, so it must be made between parsing and
        // patching.
        const snapshot before(doc);
        json_patch_error err;
        // The address of the pointer is passed because an operation on the path "" swaps the root.
        // After adding [1] at "", doc points to a new array, and that is the value compared and
        // released below.
        const int result = json_patch(&doc, patch, &err);
        // err starts out uninitialized and its code is read for successful rows too, so json_patch
        // has to fill in the record on success as well as on failure.
        EXPECT_EQ(err.code, r.code) << err.message;
        if (r.code == JSON_PATCH_OK) {
            EXPECT_EQ(result, 0);
            // Success must leave an empty message, not merely an OK code, so a caller can print
            // the message without looking at the code first.
            EXPECT_STREQ(err.message, "");
            EXPECT_EQ(encoded(doc), r.expected);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(err.operation, r.operation);
            EXPECT_TRUE(before.same_as(doc));
            // A message has to stay on one line, even for a path or operation name taken from the
            // patch.
            EXPECT_EQ(strchr(err.message, '\n'), nullptr);
        }
        json_release(doc);
        json_release(patch);
    }
}

// Messages have the form: operation index, then the operation name and path in brackets, then the
// reason. Comparing the whole text fixes the wording, so a change to a message in the library has
// to be matched here.
TEST(JsonPatch, MessagesNameTheOperationAndPath)
{
    struct row {
        const char *patch;
        // Null marks the row whose path is too long for the message buffer; that row is checked by
        // its parts instead of by its whole text.
        const char *message;
    };
    // With its leading slash the path is 201 bytes long, which is more than the message has room
    // for next to the operation and the reason.
    const std::string long_key(200, 'k');
    const std::string long_patch = R"([{"op":"remove","path":"/)" + long_key + R"("}])";
    // In the first row operation 0 passes, so the index in the message must be 1, and "/a/b" names
    // nothing because the value at "/a" is a number. In the fourth row the \n and \t are JSON
    // escapes inside a raw string: the first operation really adds a key with a newline, and the
    // tab in the failing path must be printed as a question mark.
    const row rows[] = {
        {R"([{"op":"test","path":"/a","value":1},{"op":"remove","path":"/a/b"}])",
         "operation 1 (remove /a/b): the path names nothing"},
        {R"([{"op":"test","path":"/a","value":2}])",
         "operation 0 (test /a): test failed: the value differs"},
        {R"([{"op":"move","from":"/a","path":"/a/x"}])",
         "operation 0 (move /a/x): \"from\" is a parent of \"path\""},
        {R"([{"op":"add","path":"/\nx","value":1},{"op":"nope","path":"/\tx"}])",
         "operation 1 (nope /?x): unknown \"op\""},
        {long_patch.c_str(), nullptr},
    };
    for (const row &r : rows) {
        json_value *doc = parse(R"({"a":1})");
        json_value *patch = parse(r.patch);
        json_patch_error err;
        // Fatal on purpose: if the patch were accepted, the message checks below would have
        // nothing meaningful to look at.
        ASSERT_EQ(json_patch(&doc, patch, &err), -1);
        if (r.message) {
            EXPECT_STREQ(err.message, r.message);
        } else {
            // Cut to fit, ending in "..." before the reason.
            const std::string m = err.message;
            // The message fills its array up to the terminating zero, which shows that the path
            // was cut by no more than needed.
            EXPECT_EQ(m.size(), sizeof err.message - 1);
            // Calling rfind with position 0 can match only at the start of the string, so this is
            // a starts-with check. The one below it then shows that the path gave way and the
            // reason was kept whole.
            EXPECT_EQ(m.rfind("operation 0 (remove /kkk", 0), 0u) << m;
            EXPECT_NE(m.find("...): the path names nothing"), std::string::npos) << m;
        }
        json_release(doc);
        json_release(patch);
    }
}

// Bad arguments must give an ordinary failure instead of a crash. Both forms of a missing document
// are covered: no pointer at all, and a pointer to a null document.
TEST(JsonPatch, NullAndWrongArguments)
{
    json_value *doc = parse("{}");
    json_value *patch = parse("[]");
    json_patch_error err;
    // A valid address that holds null; the calls must tell it apart from a null address and still
    // refuse both with the same code.
    json_value *none = nullptr;
    EXPECT_EQ(json_patch(nullptr, patch, &err), -1);
    EXPECT_EQ(err.code, JSON_PATCH_BAD_ARGUMENT);
    EXPECT_EQ(json_patch(&none, patch, &err), -1);
    EXPECT_EQ(err.code, JSON_PATCH_BAD_ARGUMENT);
    EXPECT_EQ(json_patch(&doc, nullptr, &err), -1);
    EXPECT_EQ(err.code, JSON_PATCH_BAD_ARGUMENT);
    EXPECT_EQ(json_patch(&doc, patch, nullptr), 0);  // no error record wanted
    json_value *bad = parse(R"([{"op":"remove","path":"/x"}])");
    // The failing path has to cope with a null error record too, since that is where the code and
    // message would be written. The document is {}, so "/x" is not there to remove.
    EXPECT_EQ(json_patch(&doc, bad, nullptr), -1);
    EXPECT_EQ(json_merge_patch(nullptr, patch), -1);
    EXPECT_EQ(json_merge_patch(&none, patch), -1);
    EXPECT_EQ(json_merge_patch(&doc, nullptr), -1);
    EXPECT_EQ(json_diff(nullptr, doc), nullptr);
    EXPECT_EQ(json_diff(doc, nullptr), nullptr);
    // none is left out because it never held a value. The failed calls leave doc with the caller,
    // so it is released here like the others.
    for (json_value *v : {doc, patch, bad})
        json_release(v);
}

// Values come from the patch as copies; a move keeps the document's own value.
TEST(JsonPatch, ValuesAreCopiesAndMovesKeepIdentity)
{
    json_value *doc = parse(R"({"a":{"deep":[1]},"list":[]})");
    json_value *patch = parse(
        R"([{"op":"add","path":"/b","value":{"x":[1,2]}},{"op":"move","from":"/a","path":"/list/0"}])");
    // A borrowed pointer taken before the patch, kept so that the moved value can be compared by
    // address afterwards. The patch must not free it on the way from "/a" to "/list/0".
    json_value *a = json_object_get(doc, "a");
    ASSERT_EQ(json_patch(&doc, patch, nullptr), 0);
    EXPECT_EQ(json_array_at(json_object_get(doc, "list"), 0), a);
    json_value *added = json_object_get(doc, "b");
    json_value *in_patch = json_object_get(json_array_at(patch, 0), "value");
    EXPECT_NE(added, in_patch);
    // Checked one level down as well: a copy that shared its nested array with the patch would
    // pass the check above and fail here.
    EXPECT_NE(json_object_get(added, "x"), json_object_get(in_patch, "x"));
    // Changes the patch's own array to [1,2,3] after it was applied. The document must still show
    // [1,2] in the comparison below.
    json_array_append_new(json_object_get(in_patch, "x"), json_integer_create(3));
    EXPECT_EQ(encoded(doc), R"({"list":[{"deep":[1]}],"b":{"x":[1,2]}})");
    // Only the list may hold the moved value now. A higher count would mean that the patch kept a
    // reference it had taken for the move or for undoing it.
    EXPECT_EQ(a->refcount, 1u);
    json_release(doc);
    json_release(patch);
}

// A patch that is part of the document it edits, and a patch that removes
// itself from it, stay valid while it is read.
TEST(JsonPatch, APatchInsideItsDocument)
{
    counting_hooks::scope hooks;
    json_value *doc = parse(
        R"({"ops":[{"op":"remove","path":"/ops"},{"op":"add","path":"/done","value":true}]})");
    // A borrowed pointer into the document, with no reference of the test's own. Operation 0 drops
    // the document's hold on this very array while operation 1 is still to be read from it, so
    // json_patch must keep it alive itself. After the call ops may be gone and is not touched
    // again.
    json_value *ops = json_object_get(doc, "ops");
    ASSERT_EQ(json_patch(&doc, ops, nullptr), 0);
    EXPECT_EQ(encoded(doc), R"({"done":true})");
    json_release(doc);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// "test" compares an integer with a real by value, exactly, in every rounding
// mode: near 2^53 and 2^63 an integer equals only the real that is exactly
// it, not the real it would round to.
TEST(JsonPatch, TestComparesIntegersWithRealsExactlyInEveryRoundingMode)
{
    struct row {
        const char *real;
        const char *integer;
        bool equal;
    };
    const row rows[] = {
        {"9007199254740992.0", "9007199254740992", true},
        {"9007199254740992.0", "9007199254740993", false},
        {"9007199254740994.0", "9007199254740993", false},
        {"9223372036854775808.0", "9223372036854775807", false},
        {"-9223372036854775808.0", "-9223372036854775808", true},
        {"-9223372036854775808.0", "-9223372036854775807", false},
        {"9223372036854774784.0", "9223372036854774784", true},
        {"9223372036854774784.0", "9223372036854774785", false},
    };
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        for (const row &r : rows) {
            // The integer in the document and the real in the patch, and the
            // other way round.
            for (bool integer_in_doc : {true, false}) {
                const std::string in_doc = integer_in_doc ? r.integer : r.real;
                const std::string in_patch = integer_in_doc ? r.real : r.integer;
                SCOPED_TRACE(testing::Message()
                             << in_doc << " tested against " << in_patch << ", mode " << mode);
                json_value *doc = parse("{\"a\":" + in_doc + "}");
                json_value *patch =
                    parse(R"([{"op":"test","path":"/a","value":)" + in_patch + "}]");
                ASSERT_EQ(fesetround(mode), 0);
                const int result = json_patch(&doc, patch, nullptr);
                ASSERT_EQ(fesetround(FE_TONEAREST), 0);
                EXPECT_EQ(result, r.equal ? 0 : -1);
                json_release(doc);
                json_release(patch);
            }
        }
    }
}

// A patch that lies inside the document it edits gives what a copy of it,
// taken before the call, gives: the edits of the patch's own array,
// operations, strings and values do not change which operations run.
TEST(JsonPatch, APatchEditedByItsOwnOperationsActsAsACopy)
{
    struct row {
        const char *doc;
        const char *patch_at;  // pointer to the patch inside doc
    };
    const row rows[] = {
        {R"({"p":[{"op":"remove","path":"/p/0"},{"op":"add","path":"/x","value":1}]})", "/p"},
        {R"({"p":[{"op":"remove","path":"/p/1"},{"op":"add","path":"/y","value":0}]})", "/p"},
        {R"({"p":[{"op":"remove","path":"/p"},{"op":"add","path":"/y","value":0}]})", "/p"},
        {R"({"p":[{"op":"add","path":"/p/1/value/k","value":2},{"op":"add","path":"/y","value":{"k":1}}]})",
         "/p"},
        {R"({"p":[{"op":"replace","path":"/p/1/path","value":"/z"},{"op":"add","path":"/y","value":0}]})",
         "/p"},
        {R"({"p":[{"op":"replace","path":"/p/1/op","value":"remove"},{"op":"add","path":"/y","value":0}]})",
         "/p"},
        {R"({"p":[{"op":"replace","path":"/p/1/from","value":"/p"},{"op":"copy","from":"/a","path":"/y"}],"a":[7]})",
         "/p"},
        {R"({"p":[{"op":"move","from":"/p","path":"/q"},{"op":"add","path":"/q/-","value":5},{"op":"add","path":"/y","value":0}]})",
         "/p"},
        {R"({"p":[{"op":"add","path":"/p/-","value":{"op":"add","path":"/extra","value":1}}]})",
         "/p"},
        {R"({"p":[{"op":"replace","path":"","value":{}},{"op":"add","path":"/y","value":0}]})",
         "/p"},
        // The document is the patch.
        {R"([{"op":"add","path":"/-","value":1}])", ""},
        {R"([{"op":"remove","path":"/1"},{"op":"add","path":"/-","value":2}])", ""},
        // Failures, the document given back whole: a test of the patch's
        // own, edited array; a later operation made malformed too late.
        {R"({"p":[{"op":"remove","path":"/p/1"},{"op":"test","path":"/p","value":[]}]})", "/p"},
        {R"({"p":[{"op":"replace","path":"/p/1/path","value":7},{"op":"remove","path":"/missing"}]})",
         "/p"},
    };
    counting_hooks::scope hooks;
    // In blocks of their own, the values an operation replaces are freed at
    // once: a string of a later operation must still be there when it runs.
    for (const int storage : {shared_blocks, own_blocks})
        for (const row &r : rows) {
            block_path route(storage);
            SCOPED_TRACE(testing::Message() << r.doc << ", " << block_routing_name(storage));
            // The oracle: the same patch, copied out of the document first.
            json_value *doc = parse(r.doc);
            json_value *copy =
                json_deep_copy(json_pointer_get(doc, r.patch_at, strlen(r.patch_at)));
            json_value *expected = json_deep_copy(doc);
            json_patch_error want;
            const int want_result = json_patch(&expected, copy, &want);
            const snapshot before(doc);
            json_patch_error err;
            const int result =
                json_patch(&doc, json_pointer_get(doc, r.patch_at, strlen(r.patch_at)), &err);
            EXPECT_EQ(result, want_result) << err.message;
            EXPECT_EQ(encoded(doc), encoded(expected));
            if (want_result != 0) {
                EXPECT_TRUE(before.same_as(doc));
                EXPECT_EQ(err.code, want.code);
                EXPECT_EQ(err.operation, want.operation);
                EXPECT_STREQ(err.message, want.message);
            }
            for (json_value *v : {doc, copy, expected})
                json_release(v);
        }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// A shared container (held twice in one document) put into itself is
// refused rather than made into a loop.
TEST(JsonPatch, AContainerIntoItselfThroughSharing)
{
    // The paths "/x" and "/y/z" have no common prefix, so comparing paths finds nothing wrong.
    // Both lead to the same object, though, and the move would make it a member of itself.
    json_value *doc = json_object_create();
    json_value *shared = json_object_create();
    // json_object_set_new takes over the reference it is given, hence the json_retain for each
    // member. The count is then three: the test's own and one for each of "x" and "y".
    json_object_set_new(doc, "x", json_retain(shared));
    json_object_set_new(doc, "y", json_retain(shared));
    json_value *patch = parse(R"([{"op":"move","from":"/x","path":"/y/z"}])");
    json_patch_error err;
    EXPECT_EQ(json_patch(&doc, patch, &err), -1);
    EXPECT_EQ(err.code, JSON_PATCH_BAD_MOVE);
    EXPECT_EQ(json_object_get(doc, "x"), shared);
    EXPECT_EQ(json_object_size(shared), 0u);
    // The same three as before the call. A refused move must neither drop the reference held by
    // "x" nor leave an extra one behind.
    EXPECT_EQ(shared->refcount, 3u);
    json_release(shared);
    json_release(doc);
    json_release(patch);
}

// ---- all or nothing -------------------------------------------------------

// Edits of every kind, the arrays around their in-record size (three
// elements down to two and back), then a failing last operation.
const char *const busy_doc =
    R"({"a":1,"b":{"c":[1,2,3],"d":"x"},"e":[1,2,3,4,5],"f":[10,20,30],"g":{"h":null},"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7})";
// The array is left open: users append "]" or a further operation that brings its own. Traced, "e"
// shrinks from [1,2,3,4,5] to [1,5] and grows to ["z",1,5,"y"], and "f" becomes
// [20,{"h":null},30]. There are 25 operations, so an added last one has index 25. Later operations
// depend on earlier ones; the test of "/a/0", for example, needs the replace of "/a".
const char *const busy_ops =
    R"([{"op":"add","path":"/new","value":{"n":[1,2,3,4]}},
        {"op":"remove","path":"/b/c/0"},
        {"op":"remove","path":"/e/1"},{"op":"remove","path":"/e/1"},{"op":"remove","path":"/e/1"},
        {"op":"add","path":"/e/0","value":"z"},{"op":"add","path":"/e/-","value":"y"},
        {"op":"replace","path":"/a","value":[true]},
        {"op":"move","from":"/f/0","path":"/b/c/-"},
        {"op":"move","from":"/g","path":"/f/1"},
        {"op":"copy","from":"/b","path":"/b2"},
        {"op":"remove","path":"/k3"},{"op":"remove","path":"/k1"},{"op":"remove","path":"/k7"},
        {"op":"add","path":"/k3","value":33},
        {"op":"add","path":"/more1","value":1},{"op":"add","path":"/more2","value":2},
        {"op":"replace","path":"/b/d","value":{"q":1}},
        {"op":"replace","path":"/f/0","value":0},
        {"op":"test","path":"/a/0","value":true},
        {"op":"remove","path":"/f"},
        {"op":"move","from":"/b","path":"/zz"},
        {"op":"remove","path":"/b2/c"},
        {"op":"replace","path":"","value":{"root":"new"}},
        {"op":"add","path":"/root2","value":1})";

TEST(JsonPatch, AllOrNothingAfterAFailingLastOperation)
{
    // Each entry closes the array left open by busy_ops. By then the root is
    // {"root":"new","root2":1}, so these fail in different ways: a differing value, a missing
    // member, an unknown name, a missing parent, and an element that is not an object. Undoing
    // must therefore also bring back the replaced root.
    const char *const last_ops[] = {
        R"({"op":"test","path":"/root","value":"old"}])",
        R"({"op":"remove","path":"/missing"}])",
        R"({"op":"bogus","path":""}])",
        R"({"op":"add","path":"/x/y","value":1}])",
        R"(1])",
    };
    counting_hooks::scope hooks;
    for (const char *last : last_ops) {
        SCOPED_TRACE(last);
        json_value *doc = parse(busy_doc);
        // Held from outside too: every container must come back, not a copy.
        json_value *inner = json_retain(json_object_get(doc, "b"));
        const snapshot before(doc);
        json_value *patch = parse(std::string(busy_ops) + "," + last);
        json_patch_error err;
        ASSERT_EQ(json_patch(&doc, patch, &err), -1);
        // All the operations before the last must have succeeded; otherwise the undo would be
        // tested on less than the full list.
        EXPECT_EQ(err.operation, json_array_size(patch) - 1) << err.message;
        EXPECT_TRUE(before.same_as(doc)) << encoded(doc);
        // One reference from the document and one from this test. The patch moves "b" to "zz" and
        // then drops the whole root, so a wrong count here would show a reference lost or left
        // over in the undo.
        EXPECT_EQ(inner->refcount, 2u);
        // The document still edits normally afterwards (its tables are whole).
        json_value *more =
            parse(R"([{"op":"remove","path":"/k1"},{"op":"add","path":"/k1","value":0},
                                    {"op":"remove","path":"/e/0"},{"op":"remove","path":"/b/c/1"}])");
        // Works on the restored containers: "k1" is removed and added again, and "e" loses its
        // first element, going from [1,2,3,4,5] to [2,3,4,5]. An object whose lookup tables were
        // restored wrongly could still print the right text but fail here.
        EXPECT_EQ(json_patch(&doc, more, &err), 0) << err.message;
        EXPECT_EQ(json_integer_get(json_object_get(doc, "k1")), 0);
        EXPECT_EQ(encoded(json_object_get(doc, "e")), "[2,3,4,5]");
        json_release(more);
        json_release(inner);
        json_release(doc);
        json_release(patch);
    }
    // The same patch without the failure gives what the model gives.
    json_value *doc = parse(busy_doc);
    json_value *patch = parse(std::string(busy_ops) + "]");
    // Built from the document before json_patch changes it. Library and model then apply the same
    // patch separately, and their results are compared as text, so member order must agree too.
    json_model::node model = json_model::from_value(doc);
    size_t at = 0;
    ASSERT_EQ(json_model::apply_patch(model, json_model::from_value(patch), &at), json_model::ok);
    ASSERT_EQ(json_patch(&doc, patch, nullptr), 0);
    json_value *expected = json_model::to_value(model);
    EXPECT_EQ(encoded(doc), encoded(expected));
    for (json_value *v : {doc, patch, expected})
        json_release(v);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// Failing the N-th allocation for N = 1, 2, ... until the patch runs without
// a failure: each failure is NO_MEMORY with the document as it was, unless
// what failed was only the buckets of an object's index, which lookups do
// without: the patch then gives what it gives with all the memory it wants.
// Nothing leaks.
TEST(JsonPatch, AllocationFailureAtEveryPoint)
{
    const std::string patches[] = {
        std::string(busy_ops) + "]",
        R"([{"op":"add","path":"/long~0key)" + std::string(300, 'k') + R"(","value":[1,2,3]},
            {"op":"remove","path":"/b/c/2"},{"op":"remove","path":"/b/c/1"},{"op":"add","path":"/b/c/1","value":2},
            {"op":"test","path":"/b","value":{"d":"x","c":[1,2]}}])",
    };
    for (const std::string &p : patches) {
        counting_hooks::scope hooks;
        std::string expected;
        {
            json_value *doc = parse(busy_doc);
            json_value *patch = parse(p);
            ASSERT_EQ(json_patch(&doc, patch, nullptr), 0);
            expected = encoded(doc);
            json_release(doc);
            json_release(patch);
        }
        size_t n = 1;
        for (;; n++) {
            json_value *doc = parse(busy_doc);
            json_value *patch = parse(p);
            const snapshot before(doc);
            counting_hooks::fail_nth_from_now(n);
            json_patch_error err;
            const int result = json_patch(&doc, patch, &err);
            counting_hooks::fail_none();
            if (result == 0) {
                const bool failed = counting_hooks::state.failures != n - 1;
                EXPECT_EQ(encoded(doc), expected) << "n=" << n;
                json_release(doc);
                json_release(patch);
                if (!failed)
                    break;
                continue;
            }
            EXPECT_EQ(err.code, JSON_PATCH_NO_MEMORY) << "n=" << n << " " << err.message;
            EXPECT_TRUE(before.same_as(doc)) << "n=" << n;
            json_release(doc);
            json_release(patch);
            ASSERT_LT(n, 10000u);
        }
        EXPECT_GT(n, 10u);  // the sweep went through many allocations
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

// The cost follows what the operations touch: a few edits of a large
// document allocate a few blocks, not a copy of it.
TEST(JsonPatch, EditsOfALargeDocumentAllocateLittle)
{
    counting_hooks::scope hooks;
    json_value *doc = json_object_create();
    json_value *list = json_array_create();
    for (int i = 0; i < 20000; i++) {
        json_object_set_new(doc, ("k" + std::to_string(i)).c_str(), json_integer_create(i));
        json_array_append_new(list, json_string_create("item"));
    }
    // Gives the list to the document, which makes 20001 members. The list is not released
    // separately.
    json_object_set_new(doc, "list", list);
    json_value *patch =
        parse(R"([{"op":"remove","path":"/k5"},{"op":"replace","path":"/list/7","value":1},
        {"op":"remove","path":"/list/0"},{"op":"move","from":"/k9","path":"/list/-"},{"op":"test","path":"/k10","value":10}])");
    // The patch is parsed before the counter is read, so its own allocations are not part of the
    // difference. The count covers allocation attempts, not the time spent moving array elements.
    const size_t before = counting_hooks::state.attempts;
    ASSERT_EQ(json_patch(&doc, patch, nullptr), 0);
    // The bound does not depend on the 20000 members or elements: copying either container piece
    // by piece would go far beyond it.
    EXPECT_LE(counting_hooks::state.attempts - before, 6u);
    // Fails at its last operation, since "k7" holds 7 and not 0, so both removals have to be
    // undone. Undoing must be as cheap as editing.
    json_value *fail = parse(
        R"([{"op":"remove","path":"/k6"},{"op":"remove","path":"/list/3"},{"op":"test","path":"/k7","value":0}])");
    const size_t again = counting_hooks::state.attempts;
    EXPECT_EQ(json_patch(&doc, fail, nullptr), -1);
    EXPECT_LE(counting_hooks::state.attempts - again, 4u);
    // From 20001 members the first patch took "k5" and "k9", leaving 19999. The failed patch must
    // have put "k6" back.
    EXPECT_EQ(json_object_size(doc), 20000u - 2u + 1u);
    for (json_value *v : {doc, patch, fail})
        json_release(v);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

// ---- random patches against the model -------------------------------------

std::string random_pointer(std::mt19937_64 &rng, const json_model::node &doc)
{
    // Mostly a path that exists (or its "-" / next index), sometimes junk.
    std::string p;
    // Walks down the model alongside the text being built, so that p always names the node at
    // points to when the loop starts a new step.
    const json_model::node *at = &doc;
    for (;;) {
        // One draw decides the whole step: 0 to 2 stop here, 3 appends junk, 4 picks the index
        // just past the end of an array, and the rest go one level down. Scalars also stop the
        // walk, since nothing lies below them.
        const unsigned r = static_cast<unsigned>(rng() % 10);
        if (r < 3 || (at->type != JSON_OBJECT && at->type != JSON_ARRAY))
            break;
        // An empty container has no child to pick, and the modulo further down would divide by
        // zero, so it always takes this branch.
        if (at->values.empty() || r == 3) {
            // Some of these may still be valid, such as "/-" for an add to an array or "/0" when
            // there is such an element. "/~1" stands for the key "/", and "/" for the empty key.
            const char *const junk[] = {"/-", "/0", "/new", "/01", "/~1", "/", "/99"};
            p += junk[rng() % 7];
            return p;
        }
        const size_t i = rng() % at->values.size();
        if (at->type == JSON_OBJECT)
            p += "/" + json_model::escape_token(at->keys[i]);
        else
            p += "/" + std::to_string(r == 4 ? at->values.size() : i);
        // The index equal to the size names no element, so the walk has to end here; going on into
        // values[i] would follow a different node from the one in the path.
        if (at->type == JSON_ARRAY && r == 4)
            return p;
        at = &at->values[i];
    }
    return p;
}

// Builds one operation and returns a reference the caller owns. Path and value are chosen with a
// look at doc, so that a fair share of operations succeeds, while missing values and junk paths
// keep the error cases in play.
json_value *random_op(std::mt19937_64 &rng, const json_model::node &doc)
{
    static const char *const ops[] = {"add", "remove", "replace", "move", "copy", "test"};
    json_value *op = json_object_create();
    const char *name = ops[rng() % 6];
    json_object_set_new(op, "op", json_string_create(name));
    const std::string path = random_pointer(rng, doc);
    // Made with an explicit length, so a zero byte in a key taken from the document would not cut
    // the path short.
    json_object_set_new(op, "path", json_stringn_create(path.data(), path.size()));
    if (!strcmp(name, "move") || !strcmp(name, "copy")) {
        // Drawn independently of the path, so it can equal it, be a parent of it or name nothing;
        // the move checks are reached this way without extra code.
        const std::string from = random_pointer(rng, doc);
        json_object_set_new(op, "from", json_stringn_create(from.data(), from.size()));
    }
    if (!strcmp(name, "test") && rng() % 2) {
        // A test that often passes: the value found there.
        json_value *v = json_model::to_value(doc);
        // Borrowed from v, which is why it is copied before v is released. If the path names
        // nothing, a null value is used, and the operation then has to fail on its path.
        json_value *found = json_pointer_get(v, path.data(), path.size());
        json_object_set_new(op, "value", found ? json_deep_copy(found) : json_null_value());
        json_release(v);
    } else if (strcmp(name, "remove") != 0 && rng() % 8) {
        // Left out in one case of eight, which makes an add, replace or test malformed. Move and
        // copy can get a value here as well, a member they have no use for and must ignore.
        json_object_set_new(op, "value", random_tree::tree(rng, 2, 6));
    }
    return op;
}

TEST(JsonPatch, RandomPatchesAgainstTheModel)
{
    // Fixed, so that a failure repeats; the seed, the round and the patch are all in the trace.
    const uint64_t seed = 20261225;
    std::mt19937_64 rng(seed);
    size_t succeeded = 0;
    for (int round = 0; round < 3000; round++) {
        json_value *doc = random_tree::tree(rng, 4, 30);
        json_model::node model = json_model::from_value(doc);
        json_value *patch = json_array_create();
        const int n = 1 + static_cast<int>(rng() % 4);
        // A second copy of the model that moves forward with each operation made, so later ones
        // are aimed at the document as it will be by then. The first copy stays untouched until
        // the whole patch is applied to it.
        json_model::node preview = model;
        for (int i = 0; i < n; i++) {
            json_value *op = random_op(rng, preview);
            // The result is ignored: an operation that fails here is kept in the patch, and that
            // patch is then expected to fail at the same index in the library.
            json_model::apply_one(preview, json_model::from_value(op));
            json_array_append_new(patch, op);
        }
        const snapshot before(doc);
        size_t model_at = 0;
        const json_model::result expected =
            json_model::apply_patch(model, json_model::from_value(patch), &model_at);
        json_patch_error err;
        const int result = json_patch(&doc, patch, &err);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) +
                     " patch " + encoded(patch));
        // Indexed by the model's result, so the order must follow the values of
        // json_model::result. Adding or reordering a result there calls for the same change here.
        const json_patch_code codes[] = {JSON_PATCH_OK,          JSON_PATCH_BAD_PATCH,
                                         JSON_PATCH_BAD_POINTER, JSON_PATCH_NOT_FOUND,
                                         JSON_PATCH_TEST_FAILED, JSON_PATCH_BAD_MOVE};
        ASSERT_EQ(err.code, codes[expected]) << err.message;
        if (expected == json_model::ok) {
            ASSERT_EQ(result, 0);
            json_value *want = json_model::to_value(model);
            ASSERT_EQ(encoded(doc), encoded(want));
            json_release(want);
            succeeded++;
        } else {
            ASSERT_EQ(result, -1);
            ASSERT_EQ(err.operation, model_at);
            // The model is not used on this side, since the document must equal its own earlier
            // state and not the model's partly patched one.
            ASSERT_TRUE(before.same_as(doc));
        }
        json_release(doc);
        json_release(patch);
    }
    // Guards the generator: if nearly all patches failed, the comparison of results above would
    // hardly ever run. At least 501 of the 3000 rounds must succeed.
    EXPECT_GT(succeeded, 500u);
}

// ---- merge patch ------------------------------------------------------------

TEST(MergePatch, TheAppendixOfRfc7396)
{
    // A null deletes only when it stands in the patch, so {"e":null} in the target survives. A
    // target that is not an object counts as empty when the patch is an object: [1,2] with
    // {"a":"b","c":null} gives {"a":"b"}. Nulls in a newly added object are dropped as well, which
    // leaves {"bb":{}} from {"bb":{"ccc":null}}.
    const patch_row rows[] = {
        {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
        {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
        {R"({"a":"b"})", R"({"a":null})", R"({})"},
        {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
        {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
        {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
        {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
        {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
        {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
        {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
        {R"({"a":"foo"})", "null", "null"},
        {R"({"a":"foo"})", R"("bar")", R"("bar")"},
        {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
        {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
        {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
        // order: replaced members keep their place, new ones go last
        {R"({"x":1,"y":2,"z":3})", R"({"w":0,"y":{"q":null,"r":1},"x":null})",
         R"({"y":{"r":1},"z":3,"w":0})"},
        {R"({"x":{"a":1,"b":2}})", R"({"x":{"c":3,"a":null}})", R"({"x":{"b":2,"c":3}})"},
        {"3", R"({})", R"({})"},
    };
    counting_hooks::scope hooks;
    for (const patch_row &r : rows) {
        SCOPED_TRACE(std::string(r.doc) + " + " + r.patch);
        json_value *doc = parse(r.doc);
        json_value *patch = parse(r.patch);
        // Computed before the merge, which changes doc. The model is thereby checked against the
        // published results too, and the random test below can rely on it.
        const json_model::node model =
            json_model::merge(json_model::from_value(doc), json_model::from_value(patch));
        ASSERT_EQ(json_merge_patch(&doc, patch), 0);
        EXPECT_EQ(encoded(doc), r.expected);
        json_value *want = json_model::to_value(model);
        EXPECT_EQ(encoded(doc), encoded(want));
        // The result holds copies: editing the patch leaves it alone.
        const std::string result = encoded(doc);
        // Only objects can be cleared this way; for other patches the comparison that follows
        // holds trivially.
        if (json_is_object(patch))
            json_object_clear(patch);
        EXPECT_EQ(encoded(doc), result);
        json_release(want);
        json_release(patch);
        json_release(doc);
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(MergePatch, RandomAgainstTheModelAndAllocationFailures)
{
    // Each round sweeps the failing allocation over one pair of trees until the merge succeeds, so
    // success is compared with the model and each failure with a snapshot.
    std::mt19937_64 rng(7396);
    for (int round = 0; round < 400; round++) {
        counting_hooks::scope hooks;
        json_value *target = random_tree::tree(rng, 4, 30);
        json_value *patch = random_tree::tree(rng, 4, 30);
        // Patches that reach into the target: reuse its keys now and then.
        if (json_is_object(patch) && json_is_object(target) && json_object_size(target)) {
            // Two random trees rarely have keys in common, so without this most merges would only
            // add members. In two cases of three the borrowed key is given null, a deletion;
            // otherwise it gets a small tree to merge or replace with.
            json_object_entry *e = json_object_first_entry(target);
            json_object_setn_new_nocheck(
                patch, json_object_entry_key(e), json_object_entry_key_len(e),
                rng() % 3 ? json_null_value() : random_tree::tree(rng, 2, 8));
        }
        const json_model::node expected =
            json_model::merge(json_model::from_value(target), json_model::from_value(patch));
        for (size_t n = 1;; n++) {
            // The successful merge changes its document, and the target is needed again for the
            // next n, so each attempt works on its own copy.
            json_value *doc = json_deep_copy(target);
            const snapshot before(doc);
            counting_hooks::fail_nth_from_now(n);
            // The patch is shared by all attempts of a round, so a failed merge must leave it as
            // usable as before.
            const int result = json_merge_patch(&doc, patch);
            counting_hooks::fail_none();
            if (result == 0) {
                json_value *want = json_model::to_value(expected);
                EXPECT_EQ(encoded(doc), encoded(want)) << "round " << round;
                json_release(want);
                json_release(doc);
                break;
            }
            EXPECT_TRUE(before.same_as(doc)) << "round " << round << " n=" << n;
            json_release(doc);
            ASSERT_LT(n, 5000u);
        }
        json_release(target);
        json_release(patch);
        EXPECT_EQ(counting_hooks::state.live, 0);
    }
}

// A merge patch inside its target gives what a copy of it gives, though the
// merge edits the very objects it is walking.
TEST(MergePatch, APatchInsideItsTargetActsAsACopy)
{
    struct row {
        const char *target;
        const char *patch_at;
    };
    const row rows[] = {
        {R"({"a":{"a":{"k":null},"k":5}})", "/a"},
        {R"({"x":{"x":{"y":1},"y":null}})", "/x"},
        {R"({"p":{"p":null,"x":[1]}})", "/p"},
        {R"({"a":null,"b":1,"c":{"c":{"d":2}}})", ""},
        {R"({"a":{"b":{"a":{"b":null,"c":3}}}})", "/a"},
        {R"({"a":[1,{"k":null}],"b":{"a":7}})", "/b"},
        {R"({"s":"text","t":{"s":null,"u":"v"}})", "/t"},
    };
    counting_hooks::scope hooks;
    for (const row &r : rows) {
        SCOPED_TRACE(r.target);
        json_value *target = parse(r.target);
        json_value *copy = json_deep_copy(json_pointer_get(target, r.patch_at, strlen(r.patch_at)));
        json_value *expected = json_deep_copy(target);
        ASSERT_EQ(json_merge_patch(&expected, copy), 0);
        EXPECT_EQ(
            json_merge_patch(&target, json_pointer_get(target, r.patch_at, strlen(r.patch_at))), 0);
        EXPECT_EQ(encoded(target), encoded(expected));
        for (json_value *v : {target, copy, expected})
            json_release(v);
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(MergePatch, APatchThatHoldsItselfOrIsTooDeep)
{
    json_value *doc = parse(R"({"a":1})");
    // {"x": {"y": {"x": ...}}}: two objects holding each other.
    json_value *x = json_object_create();
    json_value *y = json_object_create();
    json_object_set_new(x, "x", json_retain(y));
    json_object_set_new(y, "y", json_retain(x));
    const snapshot before(doc);
    EXPECT_EQ(json_merge_patch(&doc, x), -1);
    EXPECT_TRUE(before.same_as(doc));
    // A loop below a non-object member: its copy is refused.
    json_value *holder = json_object_create();
    json_value *list = json_array_create();
    json_array_append_new(list, json_retain(x));
    json_object_set_new(holder, "list", list);
    EXPECT_EQ(json_merge_patch(&doc, holder), -1);
    EXPECT_TRUE(before.same_as(doc));
    json_release(holder);
    json_object_del(y, "y");
    json_release(y);
    json_release(x);
    std::string deep;
    for (int i = 0; i < JSON_MAX_DEPTH; i++)
        deep += "{\"k\":";
    deep += "1";
    for (int i = 0; i < JSON_MAX_DEPTH; i++)
        deep += "}";
    json_value *deep_patch = parse(deep);
    EXPECT_EQ(json_merge_patch(&doc, deep_patch), 0);  // at the limit
    // One level more (past what the decoder reads) is refused, and changes
    // nothing.
    json_value *deeper_patch = json_object_create();
    json_object_set_new(deeper_patch, "k", json_retain(deep_patch));
    json_release(deep_patch);
    const snapshot at_limit(doc);
    EXPECT_EQ(json_merge_patch(&doc, deeper_patch), -1);
    EXPECT_TRUE(at_limit.same_as(doc));
    json_release(deeper_patch);
    json_release(doc);
}

// ---- diff ---------------------------------------------------------------------

// diff(a, b) applied to a copy of a gives b.
void expect_diff_applies(const json_value *a, const json_value *b, const std::string &trace)
{
    json_value *d = json_diff(a, b);
    // A fatal check returns from this helper only; the calling test carries on with its next pair.
    ASSERT_NE(d, nullptr) << trace;
    // The patch is applied to a copy, because callers use a again for further comparisons.
    json_value *doc = json_deep_copy(a);
    json_patch_error err;
    ASSERT_EQ(json_patch(&doc, d, &err), 0) << trace << " " << err.message << " " << encoded(d);
    // Compared as values and not as text, since a diff ignores member order: going from
    // {"a":1,"b":[1,2]} to {"b":[1,2],"a":1} gives an empty patch, and the members then stay in
    // the order of a.
    EXPECT_TRUE(json_equal(doc, b))
        << trace << "\npatch " << encoded(d) << "\ngot " << encoded(doc);
    json_release(doc);
    json_release(d);
}

TEST(JsonDiff, SmallChangesGiveSmallPatches)
{
    struct row {
        const char *from;
        const char *to;
        const char *patch;
    };
    // For arrays the equal elements at both ends are left alone. From [1,2,3] to [1,5,6,7,3] the 1
    // and 3 stay, 2 is replaced by 5, and 6 and 7 are added at rising indexes. Removals run from
    // the back, "/2" before "/1", so an earlier one does not shift the index of the next. Going
    // from 1 to 1.0 is a change for the diff, although the test operation treats the two as equal.
    const row rows[] = {
        {R"({"a":1})", R"({"a":1})", "[]"},
        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", "[]"},
        {R"({"a":1})", R"({"a":2})", R"([{"op":"replace","path":"/a","value":2}])"},
        {R"({"a":1,"b":2})", R"({"b":2,"c":3})",
         R"([{"op":"remove","path":"/a"},{"op":"add","path":"/c","value":3}])"},
        {R"({"a/b":{"~":1}})", R"({"a/b":{"~":2}})",
         R"([{"op":"replace","path":"/a~1b/~0","value":2}])"},
        {R"([1,2,3,4])", R"([1,9,3,4])", R"([{"op":"replace","path":"/1","value":9}])"},
        {R"([1,2,3,4])", R"([1,4])",
         R"([{"op":"remove","path":"/2"},{"op":"remove","path":"/1"}])"},
        {R"([1,4])", R"([1,2,3,4])",
         R"([{"op":"add","path":"/1","value":2},{"op":"add","path":"/2","value":3}])"},
        {R"([1,2,3])", R"([1,5,6,7,3])",
         R"([{"op":"replace","path":"/1","value":5},{"op":"add","path":"/2","value":6},{"op":"add","path":"/3","value":7}])"},
        {R"([[1,2],[3]])", R"([[1,2],[3,4]])", R"([{"op":"add","path":"/1/1","value":4}])"},
        {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"c":1,"d":3}}})",
         R"([{"op":"replace","path":"/a/b/d","value":3}])"},
        {R"({"a":1})", R"([1])", R"([{"op":"replace","path":"","value":[1]}])"},
        {R"({"a":1})", R"({"a":1.0})", R"([{"op":"replace","path":"/a","value":1.0}])"},
        {R"({"a":[]})", R"({"a":{}})", R"([{"op":"replace","path":"/a","value":{}}])"},
        {"1", "2", R"([{"op":"replace","path":"","value":2}])"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
        json_value *a = parse(r.from);
        json_value *b = parse(r.to);
        json_value *d = json_diff(a, b);
        EXPECT_EQ(encoded(d), r.patch);
        // Makes its own diff of the same pair, so d stays with this loop and is released below.
        expect_diff_applies(a, b, r.from);
        for (json_value *v : {a, b, d})
            json_release(v);
    }
}

// A random edit of a tree: members and elements replaced, removed, added,
// nested a few levels.
void random_edit(std::mt19937_64 &rng, json_value *v, int depth)
{
    // Bounds the recursion; values further down stay as they are.
    if (depth > 4)
        return;
    if (json_is_object(v)) {
        json_object_entry *e, *next;
        // The safe form has the next entry at hand before the body runs, which is needed because
        // the body may delete the current one.
        json_object_foreach_safe(v, e, next)
        {
            // One member in eight is deleted and one in eight replaced under the same key; the
            // others are kept and edited further down.
            const unsigned r = static_cast<unsigned>(rng() % 8);
            if (r == 0)
                json_object_deln(v, json_object_entry_key(e), json_object_entry_key_len(e));
            else if (r == 1)
                json_object_setn_new_nocheck(v, json_object_entry_key(e),
                                             json_object_entry_key_len(e),
                                             random_tree::tree(rng, 2, 8));
            else
                random_edit(rng, json_object_entry_value(e), depth + 1);
        }
        // Done after the loop, so the new member is not edited in the same pass. The random key
        // may already exist, in which case its value is replaced and nothing is added.
        if (rng() % 3 == 0) {
            const std::string key = random_tree::text(rng, 4);
            json_object_setn_new(v, key.data(), key.size(), random_tree::tree(rng, 2, 8));
        }
    } else if (json_is_array(v)) {
        // The size is read again on each step because the body changes it. After a removal the
        // next element slides into index i and is passed over: with [a,b,c], removing a at 0 makes
        // c the next one visited. After an insertion the displaced element comes next.
        for (size_t i = 0; i < json_array_size(v); i++) {
            const unsigned r = static_cast<unsigned>(rng() % 8);
            if (r == 0)
                json_array_remove(v, i);
            else if (r == 1)
                json_array_insert_new(v, i, random_tree::tree(rng, 2, 8));
            else if (r == 2)
                json_array_set_new(v, i, random_tree::tree(rng, 2, 8));
            else
                random_edit(rng, json_array_at(v, i), depth + 1);
        }
        if (rng() % 3 == 0)
            json_array_append_new(v, random_tree::tree(rng, 2, 8));
    }
}

TEST(JsonDiff, RandomPairsApplyBack)
{
    // The same seed gives the same trees and edits, and the trace names the round, so a failing
    // pair can be produced again.
    const uint64_t seed = 6902;
    std::mt19937_64 rng(seed);
    counting_hooks::scope hooks;
    for (int round = 0; round < 2000; round++) {
        const std::string trace =
            "seed " + std::to_string(seed) + " round " + std::to_string(round);
        json_value *a = random_tree::tree(rng, 5, 60);
        json_value *edited = json_deep_copy(a);
        random_edit(rng, edited, 0);
        expect_diff_applies(a, edited, trace + " (edit)");
        // The reverse direction turns additions into removals and the other way round, so one
        // random edit exercises both.
        expect_diff_applies(edited, a, trace + " (edit back)");
        json_value *unrelated = random_tree::tree(rng, 5, 60);
        // Unrelated trees often differ in type at the root or near it, which leads to large
        // replacements instead of the small edits above.
        expect_diff_applies(a, unrelated, trace + " (unrelated)");
        // An unchanged copy gives the empty patch.
        json_value *same = json_deep_copy(a);
        json_value *d = json_diff(a, same);
        EXPECT_EQ(json_array_size(d), 0u) << trace;
        for (json_value *v : {a, edited, unrelated, same, d})
            json_release(v);
    }
    EXPECT_EQ(counting_hooks::state.live, 0);
}

TEST(JsonDiff, AllocationFailureAndLoops)
{
    counting_hooks::scope hooks;
    // The pair differs in several ways at once: an element dropped from an array and others
    // appended, a nested member replaced, a member gone and a new one with a container as its
    // value.
    json_value *a = parse(R"({"a":[1,2,{"x":"y"}],"b":{"c":"d"},"gone":1})");
    json_value *b = parse(R"({"a":[1,{"x":"z"},3,4],"b":{"c":"e","f":[1]},"new":{"k":[1]}})");
    // Every failure gives null or (a failed comparison only makes it
    // longer) a patch that still works.
    size_t n = 1;
    for (;; n++) {
        counting_hooks::fail_nth_from_now(n);
        json_value *d = json_diff(a, b);
        counting_hooks::fail_none();
        // Unlike the patch sweep, a result does not prove that no allocation failed, so the
        // counter tells the two apart. It is set back to 0 each time in order to describe only the
        // next call.
        const bool injected = counting_hooks::state.failures > 0;
        counting_hooks::state.failures = 0;
        if (d) {
            json_value *doc = json_deep_copy(a);
            EXPECT_EQ(json_patch(&doc, d, nullptr), 0) << "n=" << n;
            EXPECT_TRUE(json_equal(doc, b)) << "n=" << n;
            json_release(doc);
            json_release(d);
        }
        // No failure was injected, so n is now past the last allocation json_diff makes and the
        // sweep is complete.
        if (!injected)
            break;
        ASSERT_LT(n, 10000u);
    }
    EXPECT_GT(n, 10u);
    // A tree that holds itself has no patch: null, not a hang.
    json_value *loop = json_array_create();
    json_value *inner = json_array_create();
    json_array_append_new(loop, json_integer_create(1));
    json_array_append_new(loop, inner);
    // Closes the loop: loop is [1, inner] and inner is [loop]. The json_retain gives inner a
    // reference of its own, so from here on releasing loop once would not free it.
    json_array_append_new(inner, json_retain(loop));
    json_value *other = parse("[2,[3]]");
    // The 3 in other stands where the loop comes round again, so the patch would have to hold a
    // copy of the loop as a value, which cannot be finished.
    EXPECT_EQ(json_diff(other, loop), nullptr);
    // Two loops that differ all the way round: the walk stops at the depth
    // bound.
    json_value *loop2 = json_array_create();
    json_value *inner2 = json_array_create();
    json_array_append_new(loop2, json_integer_create(2));
    json_array_append_new(loop2, inner2);
    json_array_append_new(inner2, json_retain(loop2));
    // Comparing element by element leads from the roots to the inner arrays and back to the roots,
    // with 1 against 2 differing on each round.
    EXPECT_EQ(json_diff(loop, loop2), nullptr);
    // Cuts the second loop, so that the release below brings its count to zero and frees both
    // arrays.
    json_array_remove(inner2, 0);
    json_release(loop2);
    // From a loop to a tree needs no copy of the loop: the patch breaks it.
    json_value *d = json_diff(loop, other);
    ASSERT_NE(d, nullptr);
    // Shares the loop instead of copying it, because a deep copy would never come to an end of its
    // own. The patch therefore edits loop itself.
    json_value *doc = json_retain(loop);
    EXPECT_EQ(json_patch(&doc, d, nullptr), 0);
    EXPECT_TRUE(json_equal(doc, other)) << encoded(doc);
    json_release(doc);
    json_release(d);
    // No cut by hand is needed for this one: the patch replaced the inner reference to loop with
    // 3, so after doc is released this is the last reference.
    json_release(loop);
    json_release(other);
    json_release(a);
    json_release(b);
    EXPECT_EQ(counting_hooks::state.live, 0);
}

}  // namespace
