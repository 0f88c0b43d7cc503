// Fuzzes one object through a sequence of operations read from the input:
// the setters (checked and unchecked, counted and NUL-terminated keys),
// lookups, deletions, clearing, updates from a second object, deletion
// during the safe member walk, both kinds of member walk, argument failures
// and failed allocations.  A model (std::map plus an insertion-order vector) predicts
// every result, the size, the iteration order, and the reference count of
// every value the fuzzer keeps a reference to.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "orderly.h"
#include "utf8.h"
#include "value.h"

using namespace orderly::internal;

namespace {

// ---- model ---------------------------------------------------------------

// What a stored value must still look like, and the value itself.
struct expected_value {
    // Not a counted reference: the pointer stays good because the object's slot, or the fuzzer's
    // own hold, keeps the value alive. It is compared by address, so a stored copy with equal
    // content would not pass.
    json_value *value;
    json_type type;
    // Read for JSON_INTEGER only, as `text` is for JSON_STRING only. For other types the address
    // and the type are the whole expectation.
    int64_t integer;
    std::string text;
};

// Both fields hold the same set of keys: storing a new key adds it to both, erasing removes it
// from both. The length of `order` is the size the object must report.
struct model {
    std::map<std::string, expected_value> members;
    std::vector<std::string> order;  // keys in insertion order
};

// Hex digits, since keys may hold NUL bytes or bytes that are not UTF-8, which would cut or garble
// the message. The two-byte key "a\0" prints as 6100.
std::string dump(const std::string &key)
{
    std::string out;
    char hex[4];
    for (unsigned char c : key) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        out += hex;
    }
    return out.empty() ? "(empty)" : out;
}

[[noreturn]] void fail_check(const char *what, const std::string &key, size_t step)
{
    std::fprintf(stderr, "fuzz_object: %s (key %s, step %zu)\n", what, dump(key).c_str(), step);
    std::abort();
}

// Compares identity first, then content, so a value that was overwritten in place is noticed even
// though its address still matches. A null `got` fails on the first comparison, before it is
// dereferenced, because stored values are never null.
bool same_value(const json_value *got, const expected_value &want)
{
    if (got != want.value || got->type != want.type)
        return false;
    switch (want.type) {
    case JSON_INTEGER: return json_integer_get(got) == want.integer;
    case JSON_STRING:
        // The length and memcmp cover strings with NUL bytes inside; the last test wants a
        // terminator right after the counted bytes.
        return json_string_length(got) == want.text.size() &&
               std::memcmp(json_string_text(got), want.text.data(), want.text.size()) == 0 &&
               json_string_text(got)[want.text.size()] == '\0';
    default: return true;
    }
}

// Owns one reference to `object` and one to each entry of `held`; both are given back at the end
// of the run. The model owns nothing.
struct fuzz_state {
    json_value *object;
    model m;
    // Keys stay here after they are deleted from the object, so later steps also look up, delete
    // and set again keys that are gone.
    std::vector<std::string> pool;   // keys seen so far, to revisit
    std::vector<json_value *> held;  // values the fuzzer keeps one reference to
    size_t step = 0;
};

// Picks a key that is likely to collide with, or nearly match, an earlier one: the same key, a
// prefix, one byte longer, one byte changed. Purely random keys would seldom hit a stored member.
std::string make_key(reader &in, fuzz_state &s)
{
    // Explicit lengths keep the NUL bytes: without the 5, "tes\0t" would end after "tes". The
    // entries share prefixes, and "\xff" is there as a key that is not UTF-8.
    static const std::string dictionary[] = {
        std::string("test"),      std::string("test1"),    std::string("tes\0t", 5),
        std::string("test\0", 5), std::string("a"),        std::string("ab"),
        std::string("\xff"),      std::string("\xc3\xa9"), std::string("\0", 1),
    };
    std::string key;
    uint8_t how = in.byte();
    // Points into the pool, so it must not be used after the push_back below, which may move the
    // strings; the cases therefore copy from it. The index byte is consumed whenever the pool is
    // not empty, even by cases that ignore `base`.
    const std::string *base = s.pool.empty() ? nullptr : &s.pool[in.byte() % s.pool.size()];
    switch (how % 8) {
    case 0: key = in.bytes(in.byte() % 12); break;
    case 1:
        // With an empty pool the key stays empty here and in the prefix case.
        if (base)
            key = *base;
        break;
    case 2:
        if (base)
            key = base->substr(0, in.byte() % (base->size() + 1));
        break;
    case 3:
        if (base)
            key = *base;
        key += static_cast<char>(in.byte());
        break;
    case 4: break;  // the empty key
    case 5:
        // The emptiness test guards the modulo by key.size() below.
        if (base && !base->empty()) {
            key = *base;
            // An odd byte plants a NUL, an even one takes the next input byte. The length does not
            // change, so the table has to tell the two keys apart by their bytes.
            key[in.byte() % key.size()] = static_cast<char>(in.byte() & 1 ? 0 : in.byte());
        }
        break;
    case 6: key = dictionary[in.byte() % (sizeof dictionary / sizeof dictionary[0])]; break;
    default: {
        // Four raw bytes in the machine's order, NULs included: on a little-endian machine an
        // input byte of 1 gives 93 01 00 01, and 0 gives four NULs.
        uint32_t raw = in.byte() * 0x01000193u;  // the bytes of an integer
        key.assign(reinterpret_cast<const char *>(&raw), sizeof raw);
        break;
    }
    }
    // The cap bounds memory on long inputs; once it is reached, later keys are used but not
    // remembered.
    if (s.pool.size() < 64)
        s.pool.push_back(key);
    return key;
}

// A new value and its expectation, or a held one (then with an extra
// reference for the caller to hand over).
expected_value make_value(reader &in, fuzz_state &s)
{
    // One byte drives several choices: modulo 5 the kind, its lowest bit the width of an integer,
    // and its top bit whether the fuzzer keeps a reference.
    uint8_t how = in.byte();
    expected_value v{nullptr, JSON_NULL, 0, {}};
    switch (how % 5) {
    case 0:
    case 1: {
        int64_t x = 0;
        // Either eight bytes or one. Fewer may come back when the input ends, and since x starts
        // at zero the bytes not copied stay zero.
        std::string b = in.bytes(how % 2 ? 8 : 1);
        std::memcpy(&x, b.data(), b.size());
        v.value = json_integer_create(x);
        v.type = JSON_INTEGER;
        v.integer = x;
        break;
    }
    case 2: {
        std::string b = in.bytes(in.byte() % 16);
        v.value = json_stringn_create(b.data(), b.size());
        // Null means that the bytes were not valid UTF-8. A substitute integer keeps the caller's
        // promise of a non-null value.
        if (v.value) {
            v.type = JSON_STRING;
            v.text = b;
        } else {
            v.value = json_integer_create(-1);
            v.type = JSON_INTEGER;
            v.integer = -1;
        }
        break;
    }
    case 3: {
        static json_value *(*const singletons[])(void) = {json_true_value, json_false_value,
                                                          json_null_value};
        v.value = singletons[in.byte() % 3]();
        v.type = v.value->type;
        break;
    }
    default:
        // With nothing held yet, this kind falls through to a plain integer 0 below.
        if (!s.held.empty()) {
            // Shared by several slots: its count must track all of them.
            v.value = json_retain(s.held[in.byte() % s.held.size()]);
            // The expectation is read back from the value itself, since `held` records only
            // pointers.
            v.type = v.value->type;
            if (v.type == JSON_INTEGER)
                v.integer = json_integer_get(v.value);
            else if (v.type == JSON_STRING)
                v.text.assign(json_string_text(v.value), json_string_length(v.value));
            return v;
        }
        v.value = json_integer_create(0);
        v.type = JSON_INTEGER;
        break;
    }
    if (!v.value) {
        std::fprintf(stderr, "fuzz_object: constructor failed without a failing hook\n");
        std::abort();
    }
    // Static values are left out because their count does not follow the slots that hold them,
    // which check_counts relies on. The reference added here is separate from the one the caller
    // hands over.
    if ((how & 0x80) && s.held.size() < 16 && v.value->refcount != JSON_REFCOUNT_STATIC) {
        // A value held twice would have a count of 2 plus its slots, while check_counts expects 1
        // plus its slots for each entry.
        bool already = false;
        for (json_value *h : s.held)
            already |= h == v.value;
        if (!already)
            s.held.push_back(json_retain(v.value));
    }
    return v;
}

// Every held value has one reference of ours plus one per slot holding it.
void check_counts(const fuzz_state &s)
{
    // A held value stored under two keys must have a count of 3. The sum is right only between
    // operations, when no temporary reference or second object is alive, so call this after those
    // are released.
    for (json_value *h : s.held) {
        size_t slots = 0;
        for (const auto &kv : s.m.members)
            slots += kv.second.value == h;
        if (h->refcount != 1 + slots)
            fail_check("reference count of a held value", "", s.step);
    }
}

void check_members(const fuzz_state &s)
{
    // Checks the object against the model through three routes: the entry walk, the walk by key
    // pointers, and a lookup of each key. A table whose order list and buckets disagree can pass
    // one route and fail another.
    const json_value *o = s.object;
    if (json_object_size(o) != s.m.order.size())
        fail_check("json_object_size", "", s.step);

    // Entry walk.
    size_t i = 0;
    for (json_object_entry *e = json_object_first_entry(o); e; e = json_object_next_entry(o, e)) {
        // Tested before order[i] is read, so a walk that yields too much, or never ends, is
        // reported instead of running past the vector.
        if (i == s.m.order.size())
            fail_check("walk yields more members than stored", "", s.step);
        const std::string &want = s.m.order[i];
        const char *k = json_object_entry_key(e);
        size_t len = json_object_entry_key_len(e);
        if (len != want.size() || std::memcmp(k, want.data(), len) != 0 || k[len] != '\0')
            fail_check("walk key or order", want, s.step);
        if (!same_value(json_object_entry_value(e), s.m.members.at(want)))
            fail_check("walk value", want, s.step);
        // The key pointer must lead back to its own entry; the second walk below depends on this
        // round trip.
        if (json_object_entry_of_key(k) != e)
            fail_check("json_object_entry_of_key", want, s.step);
        i++;
    }
    if (i != s.m.order.size())
        fail_check("walk yields fewer members than stored", "", s.step);

    // The walk that carries only the key pointer between steps.
    i = 0;
    // An empty object has a null first entry, whose key is null in turn, so the loop does not
    // start. The step at the end of the loop stops the same way after the last member.
    const char *key = json_object_entry_key(json_object_first_entry(o));
    while (key) {
        size_t len = json_object_entry_key_len(json_object_entry_of_key(key));
        json_value *v = json_object_entry_value(json_object_entry_of_key(key));
        if (!v || i == s.m.order.size() || std::string(key, len) != s.m.order[i] ||
            !same_value(v, s.m.members.at(s.m.order[i])))
            fail_check("key-pointer walk", i < s.m.order.size() ? s.m.order[i] : "", s.step);
        key = json_object_entry_key(json_object_next_entry(o, json_object_entry_of_key(key)));
        i++;
    }
    if (i != s.m.order.size())
        fail_check("key-pointer walk length", "", s.step);

    // Every member is found by its key.
    for (const auto &kv : s.m.members)
        if (!same_value(json_object_getn(o, kv.first.data(), kv.first.size()), kv.second))
            fail_check("json_object_getn of a stored key", kv.first, s.step);
    check_counts(s);
}

void model_store(fuzz_state &s, const std::string &key, const expected_value &v)
{
    // Call it only after the object has accepted the key. A replacement leaves `order` alone,
    // because a member keeps its place when its value changes.
    auto it = s.m.members.find(key);
    if (it == s.m.members.end()) {
        s.m.members.emplace(key, v);
        s.m.order.push_back(key);
    } else {
        it->second = v;
    }
}

void model_erase(fuzz_state &s, const std::string &key)
{
    s.m.members.erase(key);
    for (size_t i = 0; i < s.m.order.size(); i++)
        if (s.m.order[i] == key) {
            // Keys are unique in `order`, so the first match is the one to remove; the others
            // close up and keep their relative order.
            s.m.order.erase(s.m.order.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
}

// Whether a set of `key` may allocate: only a new key needs an entry (and
// perhaps buckets); a replacement must never fail.
bool set_may_allocate(const fuzz_state &s, const std::string &key)
{
    return s.m.members.count(key) == 0;
}

// The counted forms pass a pointer and a length; the cstr forms stop at the first NUL. The
// retaining form takes its own reference, while the others take over the caller's.
enum setter {
    set_counted_checked,
    set_counted_nocheck,
    set_counted_retain,
    set_cstr_checked,
    set_cstr_nocheck
};

void do_set(reader &in, fuzz_state &s, setter which)
{
    std::string raw = make_key(in, s);
    // About one set in eight runs with an allocation failure planned.
    const bool armed = (in.byte() & 7) == 0;
    const bool cstr = which == set_cstr_checked || which == set_cstr_nocheck;
    // The key as the callee sees it: the cstr setters store "tes\0t" as "tes", so the model must
    // use the cut key too.
    const std::string key = cstr ? std::string(raw.c_str()) : raw;
    const bool checked = which == set_counted_checked || which == set_cstr_checked;
    const bool key_ok = !checked || utf8_validate(key.data(), key.size());
    // Made before the hook is armed: the constructors allocate as well, and make_value aborts if
    // one of them fails.
    expected_value v = make_value(in, s);
    // Has to be asked before the call and before model_store, while the model still shows whether
    // the key was there.
    const bool may_allocate = set_may_allocate(s, key);

    // The number is how many allocations succeed first: with 1, the first one succeeds and takes
    // the countdown to 0, the second fails and leaves -1.
    if (armed)
        fail_countdown = in.byte() % 3;
    int r;
    switch (which) {
    case set_counted_checked:
        r = json_object_setn_new(s.object, raw.data(), raw.size(), v.value);
        break;
    case set_counted_nocheck:
        r = json_object_setn_new_nocheck(s.object, raw.data(), raw.size(), v.value);
        break;
    case set_counted_retain:
        r = json_object_setn_nocheck(s.object, raw.data(), raw.size(), v.value);
        break;
    case set_cstr_checked: r = json_object_set_new(s.object, raw.c_str(), v.value); break;
    default: r = json_object_set_new_nocheck(s.object, raw.c_str(), v.value); break;
    }
    // A negative countdown shows that the failure was really delivered. If the setter allocated
    // too little to reach it, the countdown is still 0 or more and a -1 result has no excuse.
    const bool hook_failed = armed && fail_countdown < 0;
    // Disarmed at once, so that a failure left over cannot strike a later, unrelated allocation.
    fail_countdown = -1;

    if (!key_ok) {
        // A bad key must be refused whether or not an allocation also failed, and the model stays
        // as it was.
        if (r != -1)
            fail_check("checked setter accepts invalid UTF-8", key, s.step);
    } else if (r == 0) {
        model_store(s, key, v);
    } else if (!(hook_failed && may_allocate)) {
        fail_check("setter fails", key, s.step);
    }
    // The retaining setter leaves our own reference with us.
    if (which == set_counted_retain)
        json_release(v.value);
}

void do_lookup(reader &in, fuzz_state &s, bool cstr)
{
    std::string raw = make_key(in, s);
    std::string key = cstr ? std::string(raw.c_str()) : raw;
    json_value *got = cstr ? json_object_get(s.object, raw.c_str())
                           : json_object_getn(s.object, raw.data(), raw.size());
    auto it = s.m.members.find(key);
    // For an absent key the result must be null; for a present one it must be the very value
    // stored last.
    if (it == s.m.members.end() ? got != nullptr : !same_value(got, it->second))
        fail_check("lookup", key, s.step);
}

void do_delete(reader &in, fuzz_state &s, bool cstr)
{
    std::string raw = make_key(in, s);
    std::string key = cstr ? std::string(raw.c_str()) : raw;
    int r = cstr ? json_object_del(s.object, raw.c_str())
                 : json_object_deln(s.object, raw.data(), raw.size());
    // Taken from the model before it is changed, as it decides both the expected result and
    // whether to erase.
    const bool present = s.m.members.count(key) != 0;
    if (r != (present ? 0 : -1))
        fail_check("delete result", key, s.step);
    if (present)
        model_erase(s, key);
    if (json_object_getn(s.object, key.data(), key.size()) != nullptr)
        fail_check("deleted key still found", key, s.step);
}

// Many distinct binary keys at once, so the table grows several times.
void do_bulk(reader &in, fuzz_state &s)
{
    uint8_t count = in.byte() % 64;
    uint8_t salt = in.byte();
    for (uint8_t i = 0; i < count; i++) {
        char key[3] = {static_cast<char>(salt), static_cast<char>(i), static_cast<char>(i ^ salt)};
        // Lengths cycle through 1, 2 and 3. One-byte keys hold just the salt, so those repeat and
        // become replacements: a count of 63 gives 1 + 21 + 21 = 43 different keys.
        size_t len = 1 + (i % 3);
        json_value *v = json_integer_create(i);
        if (json_object_setn_new_nocheck(s.object, key, len, v) != 0)
            fail_check("bulk set", std::string(key, len), s.step);
        // The object owns v by now; the model notes the address without taking a reference.
        model_store(s, std::string(key, len), expected_value{v, JSON_INTEGER, i, {}});
    }
}

// Wrong objects, null keys, null values and the object itself: every call
// fails, the `_new` setters release what they were given, and nothing changes.
void do_refusals(reader &in, fuzz_state &s)
{
    std::string key = make_key(in, s);
    json_value *str = json_stringn_create("x", 1);
    json_value *v = json_integer_create(7);
    // The spare reference also keeps v alive after a refused call has released one, so its count
    // can still be read.
    json_retain(v);  // so its count shows each release
    size_t before = v->refcount;
    // Expects the count to have dropped from 2 to 1, then takes a reference again so that the next
    // call starts from the same state.
    auto released = [&](const char *what) {
        if (v->refcount != before - 1)
            fail_check(what, key, s.step);
        json_retain(v);
    };
    if (json_object_setn_new(str, key.data(), key.size(), v) != -1)
        fail_check("setn_new on a string", key, s.step);
    released("setn_new on a string keeps the value");
    if (json_object_setn_new_nocheck(nullptr, key.data(), key.size(), v) != -1)
        fail_check("setn_new_nocheck on null", key, s.step);
    released("setn_new_nocheck on null keeps the value");
    if (json_object_setn_new(s.object, nullptr, key.size(), v) != -1)
        fail_check("setn_new with a null key", key, s.step);
    released("setn_new with a null key keeps the value");
    if (json_object_setn_new_nocheck(s.object, nullptr, key.size(), v) != -1)
        fail_check("setn_new_nocheck with a null key", key, s.step);
    released("setn_new_nocheck with a null key keeps the value");
    if (json_object_set_new(s.object, nullptr, v) != -1)
        fail_check("set_new with a null key", key, s.step);
    released("set_new with a null key keeps the value");
    if (json_object_set_new_nocheck(s.object, nullptr, v) != -1)
        fail_check("set_new_nocheck with a null key", key, s.step);
    released("set_new_nocheck with a null key keeps the value");
    if (json_object_set_new(str, "k", v) != -1)
        fail_check("set_new on a string", key, s.step);
    released("set_new on a string keeps the value");
    // No value is given, so there is no reference to release and the result alone is checked.
    if (json_object_setn_new(s.object, key.data(), key.size(), nullptr) != -1 ||
        json_object_setn_new_nocheck(s.object, key.data(), key.size(), nullptr) != -1 ||
        json_object_set_new_nocheck(s.object, "k", nullptr) != -1)
        fail_check("setter with a null value", key, s.step);
    // This setter takes its own reference, so a refusal must leave the object's count as it was;
    // an extra one would keep the object from being freed.
    size_t self_count = s.object->refcount;
    if (json_object_setn_nocheck(s.object, key.data(), key.size(), s.object) != -1 ||
        s.object->refcount != self_count)
        fail_check("object stored in itself", key, s.step);
    if (json_object_getn(str, key.data(), key.size()) || json_object_getn(s.object, nullptr, 0) ||
        json_object_get(nullptr, "a") || json_object_deln(str, key.data(), key.size()) != -1 ||
        json_object_deln(s.object, nullptr, 0) != -1 || json_object_del(s.object, nullptr) != -1 ||
        json_object_size(str) != 0 || json_object_first_entry(str) ||
        json_object_next_entry(s.object, nullptr) || json_object_entry_key(nullptr) ||
        json_object_entry_key_len(nullptr) != 0 || json_object_entry_value(nullptr) ||
        json_object_entry_of_key(nullptr))
        fail_check("operation on a wrong argument", key, s.step);
    if (v->refcount != before)
        fail_check("refusals changed a count", key, s.step);
    // Two releases: one for the creation, one for the spare reference.
    json_release(v);
    json_release(v);
    json_release(str);
}

// Clearing releases every value (the held ones keep only our reference and
// their other slots' ones, which check_counts sees) and leaves an empty,
// usable object.
void do_clear(fuzz_state &s)
{
    if (json_object_clear(s.object) != 0)
        fail_check("json_object_clear", "", s.step);
    // The model is emptied to match, so the size and count checks after this operation expect no
    // slots at all.
    s.m.members.clear();
    s.m.order.clear();
    if (json_object_first_entry(s.object) != nullptr)
        fail_check("walk of a cleared object", "", s.step);
}

// A second object from the input, set into ours in its order: existing keys
// keep their place, new ones go at the end.  Under a failing allocation the
// update may refuse, and then nothing may have changed.
void do_update(reader &in, fuzz_state &s)
{
    json_value *other = json_object_create();
    if (!other)
        std::abort();
    // Predicts the source object by the same rule as model_store: a repeated key replaces the
    // value and keeps its first place.
    model other_model;
    const uint8_t count = in.byte() % 24;
    for (uint8_t i = 0; i < count; i++) {
        std::string key = make_key(in, s);
        expected_value v = make_value(in, s);
        if (json_object_setn_new_nocheck(other, key.data(), key.size(), v.value) != 0)
            fail_check("building the update's source", key, s.step);
        if (other_model.members.count(key) == 0)
            other_model.order.push_back(key);
        other_model.members[key] = v;
    }
    // Armed only now, after the source is complete, so the planned failure can hit nothing but the
    // update.
    const bool armed = (in.byte() & 3) == 0;
    if (armed)
        fail_countdown = in.byte() % 4;
    const int r = json_object_update(s.object, other);
    const bool hook_failed = armed && fail_countdown < 0;
    fail_countdown = -1;
    if (r == 0) {
        // Replayed in the source's order. With a, b in ours and b, c in the source, the result is
        // a, b, c, with b holding the source's value.
        for (const std::string &key : other_model.order)
            model_store(s, key, other_model.members.at(key));
    } else if (!hook_failed) {
        // When the failure was delivered, a refusal is accepted and the model is left alone;
        // check_members below then proves that no member was stored halfway.
        fail_check("update fails without a failing allocation", "", s.step);
    }
    // Expected to succeed and change nothing, which check_members confirms.
    if (json_object_update(s.object, s.object) != 0)
        fail_check("update of an object with itself", "", s.step);
    // Our object holds its own references now; the source's go with it.
    json_release(other);
    // Has to follow the release of `other`: its slots also hold references, which check_counts
    // does not know about.
    check_members(s);
}

// The safe walk may delete the member it stands on: every member the input
// picks goes, the rest are visited once each in order.
void do_walk_deleting(reader &in, fuzz_state &s)
{
    // One bit for each position modulo 8: a pattern of 0x01 deletes members 0, 8, 16 and so on,
    // and 0xFF deletes them all.
    const uint8_t pattern = in.byte();
    std::vector<std::string> kept;
    size_t i = 0;
    json_object_entry *entry, *next;
    json_object_foreach_safe(s.object, entry, next)
    {
        if (i >= s.m.order.size())
            fail_check("safe walk yields more members than stored", "", s.step);
        // A copy, because the entry and its key may be gone after the delete, and the model still
        // needs the key.
        const std::string key(json_object_entry_key(entry), json_object_entry_key_len(entry));
        if (key != s.m.order[i])
            fail_check("safe walk order", key, s.step);
        if (pattern >> (i % 8) & 1) {
            if (json_object_deln(s.object, key.data(), key.size()) != 0)
                fail_check("delete during the safe walk", key, s.step);
            // `order` is not touched during the walk: i counts visited members, deleted ones
            // included, and indexes the order as it was at the start. The survivors replace it
            // afterwards.
            s.m.members.erase(key);
        } else {
            kept.push_back(key);
        }
        i++;
    }
    if (i != s.m.order.size())
        fail_check("safe walk yields fewer members than stored", "", s.step);
    s.m.order = kept;
}

void do_drop_held(reader &in, fuzz_state &s)
{
    if (s.held.empty())
        return;
    size_t i = in.byte() % s.held.size();
    // The value lives on if slots still hold it, and the model's pointer to it stays good;
    // otherwise this frees it.
    json_release(s.held[i]);
    s.held.erase(s.held.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Runs before the first input, so that each block is allocated and freed through the same pair
    // of hooks.
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader in{data, size};
    fuzz_state s;
    s.object = json_object_create();
    if (!s.object)
        std::abort();
    // An operation that runs out of input reads zeros and still finishes, so the model and the
    // object are never left halfway through a step.
    while (!in.empty()) {
        uint8_t op = in.byte();
        // Cases 13 and 17 repeat cases 1 and 5, which gives the unchecked setter and the counted
        // lookup a double share.
        switch (op % 18) {
        case 0: do_set(in, s, set_counted_checked); break;
        case 1: do_set(in, s, set_counted_nocheck); break;
        case 2: do_set(in, s, set_counted_retain); break;
        case 3: do_set(in, s, set_cstr_checked); break;
        case 4: do_set(in, s, set_cstr_nocheck); break;
        case 5: do_lookup(in, s, false); break;
        case 6: do_lookup(in, s, true); break;
        case 7: do_delete(in, s, false); break;
        case 8: do_delete(in, s, true); break;
        case 9: check_members(s); break;
        case 10: do_bulk(in, s); break;
        case 11: do_refusals(in, s); break;
        case 12: do_drop_held(in, s); break;
        case 13: do_set(in, s, set_counted_nocheck); break;
        case 14: do_clear(s); break;
        case 15: do_update(in, s); break;
        case 16: do_walk_deleting(in, s); break;
        default: do_lookup(in, s, false); break;
        }
        // The size and the counts are cheap enough to check after each operation; the full
        // comparison of members runs when the input asks for it, after an update and at the end.
        if (json_object_size(s.object) != s.m.order.size())
            fail_check("size after an operation", "", s.step);
        check_counts(s);
        s.step++;
    }
    check_members(s);
    // Releasing the object leaves each held value with our reference only.
    json_release(s.object);
    for (json_value *h : s.held) {
        // Checked before the release: a higher count means that the object leaked a reference, a
        // lower one that it released too many.
        if (h->refcount != 1)
            fail_check("held value's count after the object is gone", "", s.step);
        json_release(h);
    }
    return 0;
}
