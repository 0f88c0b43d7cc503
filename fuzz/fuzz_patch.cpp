// Fuzzes json_patch, json_merge_patch and json_diff on documents and
// operation lists built from the input: paths that mostly exist (or are one
// past an array's end), junk and malformed pointers, missing and wrong-kind
// members, and a failing allocation at a fuzzed point.  The oracle is the
// plain model of test/support/json_model.h applied to a copy: the same code,
// the same failing operation, the same text in member order on success; on
// any failure the document is the same root with the same containers and
// text.  A diff of the document and its result, applied back, gives the
// result.  Leaks are the sanitizer's to find.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "json_model.h"
#include "orderly.h"
#include "snapshot.h"

namespace {

// Ends the process instead of returning a status, so the fuzzing engine records the input as a
// crash. Callers need no error path after a failed check.
[[noreturn]] void fail_check(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "fuzz_patch: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

// The names are picked to strain pointers: "~", "/", "a/b" and "~1" need escaping, "0" and "-"
// look like array positions, one is empty and one holds a NUL.
const char *const keys[] = {"a", "b", "", "~", "/", "a/b", "~1", "0", "-", "k\0y"};
// Must stay parallel to keys, and the modulus 10 used with both must match their size. The lengths
// are spelled out because strlen would stop "k\0y" at 1 instead of 3.
const size_t key_lengths[] = {1, 1, 0, 1, 1, 3, 2, 1, 1, 3};

// Returns a new reference that the caller owns. Depth falls by one per level and 0 forces a
// scalar, which bounds the recursion.
json_value *tree(reader &in, int depth)
{
    // Below 6 is a scalar, 6 to 8 an object, 9 to 11 an array. At depth 0 the container picks fold
    // back onto scalars: 8 becomes 8 % 6 = 2, a string.
    const unsigned pick = in.byte() % 12;
    if (depth == 0 || pick < 6) {
        switch (pick % 6) {
        case 0: return json_integer_create(static_cast<int8_t>(in.byte()));
        // Halves from -64 to 63.5 are exact in binary, so no rounding enters the comparisons.
        case 1: return json_real_create(static_cast<double>(static_cast<int8_t>(in.byte())) / 2);
        case 2: {
            const unsigned k = in.byte() % 10;
            return json_stringn_create(keys[k], key_lengths[k]);
        }
        case 3: return json_null_value();
        case 4: return json_true_value();
        default: return json_false_value();
        }
    }
    const bool object = pick < 9;
    json_value *c = object ? json_object_create() : json_array_create();
    const unsigned n = in.byte() % 5;
    for (unsigned i = 0; i < n; i++) {
        json_value *child = tree(in, depth - 1);
        if (object) {
            const unsigned k = in.byte() % 10;
            // The same key can be drawn twice, so an object may end with fewer than n members.
            json_object_setn_new_nocheck(c, keys[k], key_lengths[k], child);
        } else {
            json_array_append_new(c, child);
        }
    }
    return c;
}

// Walks down the model one level per round, so the depth of doc bounds the loop. Of the eight
// values of r, 0 and 1 stop here, 2 appends junk, 3 goes past an array's end, and the rest
// descend. Stopping in the first round gives "", the whole document.
std::string pointer(reader &in, const json_model::node &doc)
{
    std::string p;
    const json_model::node *at = &doc;
    for (;;) {
        const unsigned r = in.byte() % 8;
        if (r < 2 || (at->type != JSON_OBJECT && at->type != JSON_ARRAY))
            return p;
        // An empty container has no child to choose; leaving here also keeps the modulo below from
        // dividing by zero.
        if (r == 2 || at->values.empty()) {
            const char *const junk[] = {"/-", "/0", "/a", "/01", "/~1", "/",
                                        "/9", "x",  "/~", "/~2", "/a~"};
            return p + junk[in.byte() % 11];
        }
        const size_t i = in.byte() % at->values.size();
        if (at->type == JSON_OBJECT) {
            // Without escaping, the key "a/b" would read as two steps; as "a~1b" it stays one.
            p += "/" + json_model::escape_token(at->keys[i]);
        } else {
            const bool past = r == 3;
            // For an array of three values, past gives "/3", the place where an add would append.
            p += "/" + std::to_string(past ? at->values.size() : i);
            if (past)
                return p;
        }
        at = &at->values[i];
    }
}

// One byte, form, settles the shape through different moduli. Form 14, for example, names "add"
// (14 >> 1 is 7, and 7 % 7 is 0) but, being a multiple of 7 and not of 5, carries no value.
json_value *operation(reader &in, const json_model::node &doc)
{
    static const char *const ops[] = {"add", "remove", "replace", "move", "copy", "test", "bogus"};
    const unsigned form = in.byte();
    if (form % 29 == 0)
        return tree(in, 1);  // not an operation object, often
    json_value *op = json_object_create();
    const char *name = ops[(form >> 1) % 7];
    if (form % 31 != 1)
        json_object_set_new(op, "op", json_string_create(name));
    const std::string path = pointer(in, doc);
    if (form % 37 != 2)
        json_object_set_new(op, "path", json_stringn_create(path.data(), path.size()));
    // Added whatever the operation is, so a move or copy can lack it and the others can carry it
    // needlessly.
    const std::string from = pointer(in, doc);
    if (form % 3 != 0)
        json_object_set_new(op, "from", json_stringn_create(from.data(), from.size()));
    if (form % 5 == 0) {
        // A test that passes when the path is there.
        json_value *d = json_model::to_value(doc);
        json_value *found = json_pointer_get(d, path.data(), path.size());
        // The value found belongs to d, so it is copied before d is released. A path that leads
        // nowhere gets null instead.
        json_object_set_new(op, "value", found ? json_deep_copy(found) : json_null_value());
        json_release(d);
    } else if (form % 7 != 0) {
        json_object_set_new(op, "value", tree(in, 2));
    }
    if (form % 11 == 0)
        json_object_set_new(op, "extra", json_integer_create(1));
    return op;
}

// Indexed by json_model::result, so the order must follow that enum. JSON_PATCH_NO_MEMORY has no
// entry and is handled before the lookup.
const json_patch_code codes[] = {JSON_PATCH_OK,          JSON_PATCH_BAD_PATCH,
                                 JSON_PATCH_BAD_POINTER, JSON_PATCH_NOT_FOUND,
                                 JSON_PATCH_TEST_FAILED, JSON_PATCH_BAD_MOVE};

void check_patch(reader &in, uint8_t fail_at)
{
    json_value *doc = tree(in, 4);
    json_model::node model = json_model::from_value(doc);
    const json_model::node original = model;
    json_value *patch = json_array_create();
    // Advances with each operation, so later pointers are drawn from the document as the earlier
    // operations leave it. The model itself stays unpatched until the whole list is applied below.
    json_model::node preview = model;
    const unsigned n = in.byte() % 8;
    for (unsigned i = 0; i < n; i++) {
        json_value *op = operation(in, preview);
        // The result is ignored on purpose: a failing operation stays in the patch, and more may
        // follow it.
        json_model::apply_one(preview, json_model::from_value(op));
        json_array_append_new(patch, op);
    }
    const snapshot before(doc);
    const std::string detail = before.text + " patched by " + encoded(patch);
    size_t model_at = 0;
    const json_model::result expected =
        json_model::apply_patch(model, json_model::from_value(patch), &model_at);

    json_patch_error err;
    // fail_at counts from 1 and the countdown from 0, so 7 becomes 6; -1 disarms it.
    fail_countdown = fail_at ? fail_at - 1 : -1;
    const int result = json_patch(&doc, patch, &err);
    // Disarmed at once, or the harness's own allocations below could fail instead.
    fail_countdown = -1;
    if (result != 0 && err.code == JSON_PATCH_NO_MEMORY) {
        if (!fail_at)
            fail_check("no memory without a failing allocation", detail);
        if (!before.same_as(doc))
            fail_check("a failed allocation changed the document", detail + " -> " + encoded(doc));
    } else {
        // Also reached when the armed failure never fired, so such runs must match the model too.
        // On success err.code must be JSON_PATCH_OK.
        if (err.code != codes[expected])
            fail_check("code differs from the model", detail + ": " + err.message);
        if (expected == json_model::ok) {
            json_value *want = json_model::to_value(model);
            if (result != 0 || encoded(doc) != encoded(want))
                fail_check("result differs from the model",
                           detail + " -> " + encoded(doc) + " want " + encoded(want));
            // The diff from the old document to the new one applies back.
            json_value *old = json_model::to_value(original);
            json_value *d = json_diff(old, want);
            // Order matters: the diff must exist and be applied to old before old is compared with
            // want.
            if (!d || json_patch(&old, d, &err) != 0 || !json_equal(old, want))
                fail_check("the diff of a patch's result does not apply back",
                           detail + " by " + encoded(d));
            json_release(d);
            json_release(old);
            json_release(want);
        } else {
            if (result != -1 || err.operation != model_at)
                fail_check("failure differs from the model", detail + ": " + err.message);
            if (!before.same_as(doc))
                fail_check("a failed patch changed the document", detail + " -> " + encoded(doc));
        }
    }
    json_release(doc);
    json_release(patch);
}

void check_merge(reader &in, uint8_t fail_at)
{
    json_value *doc = tree(in, 4);
    json_value *patch = tree(in, 4);
    const snapshot before(doc);
    // Computed before the call, since json_merge_patch works on doc itself.
    const json_model::node expected =
        json_model::merge(json_model::from_value(doc), json_model::from_value(patch));
    fail_countdown = fail_at ? fail_at - 1 : -1;
    const int result = json_merge_patch(&doc, patch);
    fail_countdown = -1;
    const std::string detail = before.text + " merged with " + encoded(patch);
    // No reason is reported here, so any failure is accepted only if an allocation was set to
    // fail.
    if (result != 0) {
        if (!fail_at)
            fail_check("merge failed without a failing allocation", detail);
        if (!before.same_as(doc))
            fail_check("a failed merge changed the document", detail + " -> " + encoded(doc));
    } else {
        json_value *want = json_model::to_value(expected);
        if (encoded(doc) != encoded(want))
            fail_check("merge differs from the model",
                       detail + " -> " + encoded(doc) + " want " + encoded(want));
        json_release(want);
    }
    json_release(doc);
    json_release(patch);
}

void check_diff(reader &in, uint8_t fail_at)
{
    json_value *a = tree(in, 4);
    json_value *b = tree(in, 4);
    fail_countdown = fail_at ? fail_at - 1 : -1;
    json_value *d = json_diff(a, b);
    fail_countdown = -1;
    if (!d) {
        if (!fail_at)
            fail_check("diff failed without a failing allocation",
                       encoded(a) + " to " + encoded(b));
    } else {
        // Patches a copy, which leaves a intact for the failure message.
        json_value *doc = json_deep_copy(a);
        json_patch_error err;
        if (json_patch(&doc, d, &err) != 0 || !json_equal(doc, b))
            fail_check("the diff does not apply back",
                       encoded(a) + " to " + encoded(b) + " by " + encoded(d) + ": " + err.message);
        json_release(doc);
        json_release(d);
    }
    json_release(a);
    json_release(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initializer runs fuzz_setup once, ahead of the first value created.
    static bool ready = (fuzz_setup(), true);
    (void)ready;
    reader in{data, size};
    const uint8_t mode = in.byte();
    // Every fourth input fails one allocation, at a point the next byte picks.
    const uint8_t fail_at = mode % 4 == 3 ? static_cast<uint8_t>(in.byte() | 1) : 0;
    // Uses the bits above those that choose the failure, so each check runs with and without one:
    // mode 7 is a merge with a failing allocation.
    switch ((mode >> 2) % 3) {
    case 0: check_patch(in, fail_at); break;
    case 1: check_merge(in, fail_at); break;
    default: check_diff(in, fail_at); break;
    }
    return 0;
}
