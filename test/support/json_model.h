// A plain model of JSON values on the standard library, for the pointer,
// patch and merge tests and the patch fuzzer: conversion from and to
// json_value (member order kept), RFC 6901 pointers, and RFC 6902 / 7396
// applied the simple way, on a copy that is kept only when every operation
// succeeded.  Written from the RFCs, independently of src/patch.cpp.
#ifndef ORDERLY_TEST_JSON_MODEL_H
#define ORDERLY_TEST_JSON_MODEL_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "orderly.h"

namespace json_model {

// Holds JSON as plain values and edits it by following pointers from the root. from_value and
// to_value convert at the edges; in between, tokens splits a pointer, walk follows the tokens to a
// node, and add and remove edit that node's parent. apply_one checks an operation and hands it to
// these, apply_patch runs operations in order, and merge works without pointers. In an object
// keys[i] names values[i], so both vectors must grow and shrink together. A node pointer from walk
// points into these vectors and must not be used after an edit that moves its node.
struct node {
    json_type type = JSON_NULL;
    std::string text;  // strings
    int64_t integer = 0;
    double real = 0;
    std::vector<std::string> keys;  // objects, in order, with values[i]
    std::vector<node> values;       // object member values, or array elements

    // Scans in order, so the first match wins. Callers test for -1 before they cast the result to
    // an index.
    long find(const std::string &key) const
    {
        for (size_t i = 0; i < keys.size(); i++)
            if (keys[i] == key)
                return static_cast<long>(i);
        return -1;
    }
};

inline node from_value(const json_value *v)
{
    node n;
    n.type = static_cast<json_type>(json_typeof(v));
    switch (n.type) {
    // The explicit length keeps NUL bytes inside the string.
    case JSON_STRING: n.text.assign(json_string_text(v), json_string_length(v)); break;
    case JSON_INTEGER: n.integer = json_integer_get(v); break;
    case JSON_REAL: n.real = json_real_get(v); break;
    case JSON_ARRAY:
        for (size_t i = 0; i < json_array_size(v); i++)
            n.values.push_back(from_value(json_array_at(v, i)));
        break;
    case JSON_OBJECT:
        for (json_object_entry *e = json_object_first_entry(v); e;
             e = json_object_next_entry(v, e)) {
            n.keys.emplace_back(json_object_entry_key(e), json_object_entry_key_len(e));
            n.values.push_back(from_value(json_object_entry_value(e)));
        }
        break;
    default: break;
    }
    return n;
}

inline json_value *to_value(const node &n)
{
    switch (n.type) {
    case JSON_STRING: return json_stringn_create(n.text.data(), n.text.size());
    case JSON_INTEGER: return json_integer_create(n.integer);
    case JSON_REAL: return json_real_create(n.real);
    case JSON_TRUE: return json_true_value();
    case JSON_FALSE: return json_false_value();
    case JSON_NULL: return json_null_value();
    case JSON_ARRAY: {
        json_value *a = json_array_create();
        for (const node &c : n.values)
            json_array_append_new(a, to_value(c));
        return a;
    }
    // Objects are built here; as the default label it also gives each path through the switch a
    // return.
    default: {
        json_value *o = json_object_create();
        for (size_t i = 0; i < n.keys.size(); i++)
            json_object_setn_new_nocheck(o, n.keys[i].data(), n.keys[i].size(),
                                         to_value(n.values[i]));
        return o;
    }
    }
}

// Numbers by value (an integer equals the real that is exactly it), objects
// in any order: the comparison of RFC 6902's "test".
inline bool equal_by_value(const node &a, const node &b)
{
    auto is_num = [](const node &x) { return x.type == JSON_INTEGER || x.type == JSON_REAL; };
    if (is_num(a) && is_num(b)) {
        if (a.type == b.type)
            return a.type == JSON_INTEGER ? a.integer == b.integer : a.real == b.real;
        // Naming the integer i and the real r lets one comparison serve both argument orders.
        const node &i = a.type == JSON_INTEGER ? a : b;
        const node &r = a.type == JSON_REAL ? a : b;
        // Compared as long double would lose nothing on x86 but not on every
        // target: go through the exactness test instead.
        if (!(r.real >= -0x1p63 && r.real < 0x1p63))
            return false;
        // The range test has to come first, because casting a real outside int64_t is undefined.
        // It also turns away NaN, and 2^63 itself, which is one more than int64_t can hold.
        const int64_t t = static_cast<int64_t>(r.real);
        // The cast truncates: 2.5 gives 2, and 2.0 differs from 2.5, so no integer equals it. The
        // last comparison is made on integers because 9007199254740993 as a double would round to
        // 9007199254740992 and match the wrong real.
        return static_cast<double>(t) == r.real && t == i.integer;
    }
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case JSON_STRING: return a.text == b.text;
    case JSON_ARRAY:
        if (a.values.size() != b.values.size())
            return false;
        for (size_t i = 0; i < a.values.size(); i++)
            if (!equal_by_value(a.values[i], b.values[i]))
                return false;
        return true;
    case JSON_OBJECT:
        // With equal counts and no repeated keys, finding each key of a in b also proves that b
        // has no others.
        if (a.keys.size() != b.keys.size())
            return false;
        for (size_t i = 0; i < a.keys.size(); i++) {
            const long j = b.find(a.keys[i]);
            if (j < 0 || !equal_by_value(a.values[i], b.values[static_cast<size_t>(j)]))
                return false;
        }
        return true;
    default: return true;
    }
}

// The tokens of a pointer, escapes undone; nullopt when malformed.
inline std::optional<std::vector<std::string>> tokens(const std::string &p)
{
    std::vector<std::string> out;
    // The empty pointer names the whole document and gives an empty list, which is distinct from
    // nullopt.
    if (p.empty())
        return out;
    if (p[0] != '/')
        return std::nullopt;
    std::string cur;
    // i runs one past the end so that the last token is stored too: "/a//b" gives "a", "" and "b",
    // and "/" gives one empty token.
    for (size_t i = 1; i <= p.size(); i++) {
        if (i == p.size() || p[i] == '/') {
            out.push_back(cur);
            cur.clear();
        } else if (p[i] == '~') {
            if (i + 1 == p.size() || (p[i + 1] != '0' && p[i + 1] != '1'))
                return std::nullopt;
            // Both characters of the escape are consumed at once, so its result is not read again:
            // "~01" becomes "~1", not "/".
            cur += p[++i] == '0' ? '~' : '/';
        } else {
            cur += p[i];
        }
    }
    return out;
}

// -1 for "-" and for anything that is not an index without a leading zero.
inline long long index_of(const std::string &t)
{
    // Fifteen digits always fit in a long long, so the loop below cannot overflow. "0" passes,
    // "01" does not.
    if (t.empty() || t.size() > 15 || (t.size() > 1 && t[0] == '0'))
        return -1;
    long long n = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The node the first `count` tokens name, or null.
inline node *walk(node &root, const std::vector<std::string> &t, size_t count)
{
    // With count 0 this is the root itself; add and remove pass size() - 1 to stop at the parent.
    node *at = &root;
    for (size_t i = 0; i < count; i++) {
        if (at->type == JSON_OBJECT) {
            const long j = at->find(t[i]);
            if (j < 0)
                return nullptr;
            at = &at->values[static_cast<size_t>(j)];
        } else if (at->type == JSON_ARRAY) {
            const long long j = index_of(t[i]);
            if (j < 0 || static_cast<size_t>(j) >= at->values.size())
                return nullptr;
            at = &at->values[static_cast<size_t>(j)];
        } else {
            return nullptr;
        }
    }
    return at;
}

enum result { ok, bad_patch, bad_pointer, not_found, test_failed, bad_move };

// RFC 6902 "add" at tokens t (not empty).
inline result add(node &root, const std::vector<std::string> &t, const node &v)
{
    // An empty t would make size() - 1 wrap around, so apply_one deals with the whole-document
    // pointer before it calls this.
    node *parent = walk(root, t, t.size() - 1);
    if (!parent)
        return not_found;
    const std::string &last = t.back();
    if (parent->type == JSON_OBJECT) {
        // An existing member keeps its place and gets the new value; a new one goes to the end.
        const long j = parent->find(last);
        if (j >= 0) {
            parent->values[static_cast<size_t>(j)] = v;
        } else {
            parent->keys.push_back(last);
            parent->values.push_back(v);
        }
        return ok;
    }
    if (parent->type != JSON_ARRAY)
        return not_found;
    // An index equal to the size appends, as "-" does: with three elements "3" and "-" both add a
    // fourth, and "4" is not_found.
    const long long j =
        last == "-" ? static_cast<long long>(parent->values.size()) : index_of(last);
    if (j < 0 || static_cast<size_t>(j) > parent->values.size())
        return not_found;
    parent->values.insert(parent->values.begin() + j, v);
    return ok;
}

// *removed is written only on success, with a copy taken before the erase.
inline result remove(node &root, const std::vector<std::string> &t, node *removed = nullptr)
{
    if (t.empty())
        return bad_pointer;
    node *parent = walk(root, t, t.size() - 1);
    if (!parent)
        return not_found;
    if (parent->type == JSON_OBJECT) {
        const long j = parent->find(t.back());
        if (j < 0)
            return not_found;
        if (removed)
            *removed = parent->values[static_cast<size_t>(j)];
        parent->keys.erase(parent->keys.begin() + j);
        parent->values.erase(parent->values.begin() + j);
        return ok;
    }
    if (parent->type != JSON_ARRAY)
        return not_found;
    const long long j = index_of(t.back());
    // Unlike in add, the element must exist, so the size itself and "-" are both not_found.
    if (j < 0 || static_cast<size_t>(j) >= parent->values.size())
        return not_found;
    if (removed)
        *removed = parent->values[static_cast<size_t>(j)];
    parent->values.erase(parent->values.begin() + j);
    return ok;
}

// Null means the member is absent; a member whose value is JSON null gives a pointer to a
// JSON_NULL node.
inline const node *member(const node &op, const char *key)
{
    const long j = op.find(key);
    return j < 0 ? nullptr : &op.values[static_cast<size_t>(j)];
}

// The form of the operation is checked before doc is touched. A failure can still leave doc
// changed, as when a move has removed its source and add then finds no parent for the target;
// apply_patch therefore passes a working copy.
inline result apply_one(node &doc, const node &op)
{
    if (op.type != JSON_OBJECT)
        return bad_patch;
    const node *name = member(op, "op"), *path = member(op, "path");
    if (!name || name->type != JSON_STRING || !path || path->type != JSON_STRING)
        return bad_patch;
    const auto t = tokens(path->text);
    if (!t)
        return bad_pointer;
    const std::string &o = name->text;
    const node *value = member(op, "value");
    if (o != "add" && o != "remove" && o != "replace" && o != "move" && o != "copy" && o != "test")
        return bad_patch;
    if ((o == "add" || o == "replace" || o == "test") && !value)
        return bad_patch;
    // Set only for move and copy, the two operations that reach the code after "test" where it is
    // dereferenced.
    std::optional<std::vector<std::string>> f;
    if (o == "move" || o == "copy") {
        const node *from = member(op, "from");
        if (!from || from->type != JSON_STRING)
            return bad_patch;
        f = tokens(from->text);
        if (!f)
            return bad_pointer;
    }
    if (o == "add" || o == "replace") {
        if (o == "replace" && !walk(doc, *t, t->size()))
            return not_found;
        if (t->empty()) {
            doc = *value;
            return ok;
        }
        // Assigned in place, because add would insert into an array: replacing /1 with 9 in
        // [1,2,3] must give [1,9,3], not [1,9,2,3].
        if (o == "replace") {
            *walk(doc, *t, t->size()) = *value;
            return ok;
        }
        return add(doc, *t, *value);
    }
    if (o == "remove")
        return remove(doc, *t);
    if (o == "test") {
        const node *at = walk(doc, *t, t->size());
        if (!at)
            return not_found;
        return equal_by_value(*at, *value) ? ok : test_failed;
    }
    const node *src = walk(doc, *f, f->size());
    if (!src)
        return not_found;
    // A copy is needed because remove destroys the source and add may move it.
    node v = *src;
    if (o == "move") {
        if (*f == *t)
            return ok;
        // A node cannot move into its own descendant. Whole tokens are compared, so /a to /a/b is
        // refused but /a to /ab is not.
        if (f->size() < t->size() && std::equal(f->begin(), f->end(), t->begin()))
            return bad_move;
        // Removal comes first, so the target index counts without the source: moving /0 to /2 in
        // [1,2,3] gives [2,3], then [2,3,1]. It cannot fail here, since src was found and an empty
        // f has already returned above.
        remove(doc, *f);
    }
    if (t->empty()) {
        doc = v;
        return ok;
    }
    return add(doc, *t, v);
}

// Applies a patch: ok and the new document, or the first failure, its
// operation's index, and the document untouched.
inline result apply_patch(node &doc, const node &patch, size_t *failed_at)
{
    // Index 0 is reported although no operation ran. On success *failed_at is not written.
    if (patch.type != JSON_ARRAY) {
        *failed_at = 0;
        return bad_patch;
    }
    node work = doc;
    for (size_t i = 0; i < patch.values.size(); i++) {
        const result r = apply_one(work, patch.values[i]);
        if (r != ok) {
            *failed_at = i;
            return r;
        }
    }
    doc = work;
    return ok;
}

// RFC 7396 section 2, as written there.
inline node merge(const node &target, const node &patch)
{
    // Anything but an object replaces the target whole, so arrays are not merged element by
    // element.
    if (patch.type != JSON_OBJECT)
        return patch;
    node result = target;
    // A target that is not an object counts as an empty one, and its old value is dropped.
    if (target.type != JSON_OBJECT) {
        result = node{};
        result.type = JSON_OBJECT;
    }
    for (size_t i = 0; i < patch.keys.size(); i++) {
        const long j = result.find(patch.keys[i]);
        // Null deletes the member, and does nothing when there is none.
        if (patch.values[i].type == JSON_NULL) {
            if (j >= 0) {
                result.keys.erase(result.keys.begin() + j);
                result.values.erase(result.values.begin() + j);
            }
        } else if (j >= 0) {
            result.values[static_cast<size_t>(j)] =
                merge(result.values[static_cast<size_t>(j)], patch.values[i]);
        } else {
            result.keys.push_back(patch.keys[i]);
            // Merging into a fresh node instead of copying drops nested nulls: {"a":{"b":null}}
            // applied to {} gives {"a":{}}.
            result.values.push_back(merge(node{}, patch.values[i]));
        }
    }
    return result;
}

// Undone by tokens. Each character is escaped once in a single pass, so the "~" of a new "~1" is
// not escaped again: "a/b~" becomes "a~1b~0".
inline std::string escape_token(const std::string &key)
{
    std::string out;
    for (char c : key)
        out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    return out;
}

}  // namespace json_model

#endif
