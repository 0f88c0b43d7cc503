// Values: the memory funnel, reference counting, singletons, constructors,
// accessors of every kind against every other kind, type tests, in-place
// scalar setters and array ownership (watched through counting hooks); the
// release of trees nested a million deep is in across/deep_tree_test.cpp.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "value.h"

using namespace orderly::internal;

namespace {

using counting_hooks::state;

// The scope comes first because the counters read below start at zero under it: a size of 0 must
// give null before the hook is asked, so attempts is still 0, and the 24-byte request then makes
// it exactly 1.
TEST(Memory, AllocOfZeroDoesNotCallTheHook)
{
    counting_hooks::scope hooks;
    EXPECT_EQ(json_mem_alloc(0), nullptr);
    EXPECT_EQ(state.attempts, 0u);
    void *p = json_mem_alloc(24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(state.attempts, 1u);
    EXPECT_EQ(state.last_size, 24u);
    json_mem_free(p);
    EXPECT_EQ(state.frees, 1u);
    // Arming the first request from now makes the 8-byte allocation fail. A refused request adds
    // nothing to live, so with the 24-byte block already freed the count must be back at 0.
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_mem_alloc(8), nullptr);
    EXPECT_EQ(state.live, 0);
}

TEST(Memory, FreeOfNullDoesNotCallTheHook)
{
    counting_hooks::scope hooks;
    json_mem_free(nullptr);
    EXPECT_EQ(state.frees, 0u);
}

// The copy needs n + 1 bytes, and SIZE_MAX + 1 wraps round to 0. The length must be refused before
// that sum reaches the hook, or the copy would run with no room behind it; attempts staying at 0
// shows that the refusal comes first.
TEST(Memory, StrndupOfAllOnesAllocatesNothing)
{
    counting_hooks::scope hooks;
    EXPECT_EQ(json_mem_strndup("abc", SIZE_MAX), nullptr);
    EXPECT_EQ(state.attempts, 0u);
}

TEST(Memory, StrndupOfNullIsNullWhateverTheLength)
{
    counting_hooks::scope hooks;
    // The null source has to be checked ahead of the length. The list covers an empty copy,
    // ordinary lengths, the largest length whose n + 1 still fits, and the one where it wraps.
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, SIZE_MAX - 1, SIZE_MAX})
        EXPECT_EQ(json_mem_strndup(nullptr, n), nullptr) << n;
    EXPECT_EQ(state.attempts, 0u);
}

TEST(Memory, StrndupCopiesNulBytesAndAddsOne)
{
    counting_hooks::scope hooks;
    // The literal holds a NUL in the middle, so the length argument decides how much is copied.
    // Three bytes ask for four, and memcmp is used because a string comparison would stop after
    // the "a".
    char *copy = json_mem_strndup("a\0b", 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(state.attempts, 1u);
    EXPECT_EQ(state.last_size, 4u);
    EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
    json_mem_free(copy);

    // Exactly n bytes are read: the source need not be terminated.
    const char unterminated[2] = {'x', 'y'};
    copy = json_mem_strndup(unterminated, 2);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "xy");
    json_mem_free(copy);

    // A length of zero is still a real string: one byte is asked for and holds the terminator.
    // Callers can therefore tell an empty copy from a failure, which is null.
    copy = json_mem_strndup("", 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(state.last_size, 1u);
    EXPECT_EQ(copy[0], '\0');
    json_mem_free(copy);

    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_mem_strndup("abc", 3), nullptr);
    // One below all ones asks the hook for all ones (which fails here).
    counting_hooks::fail_nth_from_now(1);
    // The source has just four bytes, so the copy must not start until the hook has answered. The
    // armed failure keeps this request of SIZE_MAX bytes from being tried for real, while
    // last_size still records what was asked.
    EXPECT_EQ(json_mem_strndup("abc", SIZE_MAX - 1), nullptr);
    EXPECT_EQ(state.last_size, SIZE_MAX);
    EXPECT_EQ(state.live, 0);
}

TEST(Strings, EmptyString)
{
    counting_hooks::scope hooks;
    json_value *s = json_string_create("");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, JSON_STRING);
    EXPECT_EQ(s->refcount, 1u);
    EXPECT_EQ(json_string_length(s), 0u);
    // The text pointer of an empty string is not null and points at a terminator, so a null from
    // json_string_text can stand for "not a string".
    ASSERT_NE(json_string_text(s), nullptr);
    EXPECT_EQ(json_string_text(s)[0], '\0');
    EXPECT_EQ(state.attempts, 1u);  // the record with its text
    // Record and text are asked for together, which is why one attempt is enough, and why
    // releasing the value leaves no separate text to free.
    EXPECT_EQ(state.last_size, sizeof(json_string_record) + string_room(0));
    json_release(s);
    // With a single allocation behind a string there is one place to fail, and it must give null
    // with no block left over.
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_string_create(""), nullptr);
    EXPECT_EQ(state.live, 0);
}

TEST(Strings, InvalidTextAllocatesNothing)
{
    counting_hooks::scope hooks;
    // These break UTF-8 in different ways: a byte that cannot occur, a lead byte with nothing
    // after it, the encoded surrogate U+D800, an overlong form of NUL, and a stray continuation
    // byte. All must be found before memory is asked for, as the attempts check after the loop
    // shows.
    for (const char *bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\x80", "ok\x80"})
        EXPECT_EQ(json_string_create(bad), nullptr) << bad;
    EXPECT_EQ(json_string_create(nullptr), nullptr);
    // A null pointer is refused even with length 0; it is not taken for an empty string.
    EXPECT_EQ(json_stringn_create(nullptr, 0), nullptr);
    EXPECT_EQ(state.attempts, 0u);
}

TEST(Strings, ContentAndFailurePaths)
{
    counting_hooks::scope hooks;
    json_value *s = json_string_create("h\xC3\xA9llo \xF0\x9F\x98\x80");
    ASSERT_NE(s, nullptr);
    // The length counts bytes, not characters: 1 for h, 2 for the accented letter, 3 for llo, 1
    // for the space and 4 for the emoji make 11.
    EXPECT_EQ(json_string_length(s), 11u);
    EXPECT_STREQ(json_string_text(s), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    json_release(s);

    // The counted constructor keeps the NUL inside the text. The comparison takes four bytes to
    // include the terminator added after the three given.
    json_value *n = json_stringn_create("a\0b", 3);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(json_string_length(n), 3u);
    EXPECT_EQ(std::memcmp(json_string_text(n), "a\0b\0", 4), 0);
    json_release(n);

    // The one allocation failing leaves nothing behind.
    const size_t attempts = state.attempts;
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_string_create("text"), nullptr);
    // A failed request counts as an attempt too, so exactly one more than before shows that
    // creation gave up at once and did not ask again.
    EXPECT_EQ(state.attempts, attempts + 1);
    EXPECT_EQ(state.live, 0);
}

TEST(Refcount, SingletonsStayStatic)
{
    json_value *singletons[] = {json_true_value(), json_false_value(), json_null_value()};
    const json_type types[] = {JSON_TRUE, JSON_FALSE, JSON_NULL};
    // Index i pairs each singleton with its type, so both arrays must keep the same order.
    for (int i = 0; i < 3; i++) {
        json_value *v = singletons[i];
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, types[i]);
        EXPECT_EQ(json_retain(v), v);
        EXPECT_EQ(v->refcount, JSON_REFCOUNT_STATIC);
        // One retain was made above, but four calls now give references back. If the static count
        // were changed at all, these surplus calls would show it, or would free an object that
        // every holder of true, false or null shares.
        json_release(v);
        json_release(v);
        json_unref(v);
        json_destroy(v);
        EXPECT_EQ(v->refcount, JSON_REFCOUNT_STATIC);
        EXPECT_EQ(v->type, types[i]);
    }
    EXPECT_EQ(json_true_value(), singletons[0]);  // the same object every time
}

TEST(Refcount, NullIsANoOp)
{
    // All four calls must take null, so that cleanup code can run on a value whose creation failed
    // without testing it first.
    EXPECT_EQ(json_retain(nullptr), nullptr);
    json_release(nullptr);
    json_unref(nullptr);
    json_destroy(nullptr);
}

TEST(Refcount, LastReleaseFrees)
{
    counting_hooks::scope hooks;
    // A new value starts with one reference, owned by the caller. Two retains make it 3, then one
    // release and one unref bring it back to 1, which shows that the two calls each give up one
    // reference.
    json_value *v = json_integer_create(5);
    EXPECT_EQ(json_retain(v), v);
    json_retain(v);
    EXPECT_EQ(v->refcount, 3u);
    json_release(v);
    json_unref(v);
    EXPECT_EQ(v->refcount, 1u);
    // The block must still be there while one reference is left; the next release is the one that
    // frees it.
    EXPECT_EQ(state.live, 1);
    json_release(v);
    EXPECT_EQ(state.live, 0);
}

TEST(Scalars, IntegersAndReals)
{
    // Both ends of the range are included because a value passed through a double on the way would
    // come back changed at INT64_MAX.
    for (int64_t i : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()}) {
        json_value *v = json_integer_create(i);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, JSON_INTEGER);
        EXPECT_EQ(json_integer_get(v), i);
        json_release(v);
    }
    // The list holds both zeros, the largest finite values and the smallest normal and subnormal
    // ones, so that neither rounding nor flushing to zero goes unnoticed.
    for (double d :
         {0.0, -0.0, 1.5, DBL_MAX, -DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min()}) {
        json_value *v = json_real_create(d);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, JSON_REAL);
        // The bytes of the stored field are compared because 0.0 == -0.0 is true and would hide a
        // lost sign. The signbit check below repeats the question through the public accessor.
        EXPECT_EQ(std::memcmp(&reinterpret_cast<json_real_record *>(v)->value, &d, sizeof d), 0)
            << d;
        EXPECT_EQ(std::signbit(json_real_get(v)), std::signbit(d));
        json_release(v);
    }
}

TEST(Scalars, NonFiniteRealsAreRefused)
{
    counting_hooks::scope hooks;
    // JSON has no spelling for these, so they are stopped when the value is made. Both signs of
    // NaN and of infinity are tried, and no memory may have been asked for.
    for (double d :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::signaling_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(json_real_create(d), nullptr) << d;
    EXPECT_EQ(state.attempts, 0u);
    // The failure is armed again before each constructor because the previous call has used it up.
    // Every one of the three must answer null and leave live at 0.
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_real_create(1.0), nullptr);
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_integer_create(1), nullptr);
    counting_hooks::fail_nth_from_now(1);
    EXPECT_EQ(json_array_create(), nullptr);
    EXPECT_EQ(state.live, 0);
}

TEST(Accessors, EveryAccessorOnEveryKind)
{
    // The object is left empty, so json_object_size is expected to be 0 in all rows, the object's
    // own included.
    json_value *object = json_object_create();
    json_value *array = json_array_create();
    // One element makes the array's size and its slot 0 differ from the answers given for other
    // kinds. The string, -42 and 2.5 are likewise chosen to differ from the defaults of null, 0
    // and 0.0.
    ASSERT_EQ(json_array_append_new(array, json_integer_create(3)), 0);
    json_value *string = json_string_create("abc");
    json_value *integer = json_integer_create(-42);
    json_value *real = json_real_create(2.5);
    struct kind {
        json_value *v;
        const char *name;
    };
    const kind kinds[] = {{nullptr, "null pointer"},
                          {object, "object"},
                          {array, "array"},
                          {string, "string"},
                          {integer, "integer"},
                          {real, "real"},
                          {json_true_value(), "true"},
                          {json_false_value(), "false"},
                          {json_null_value(), "null"}};
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        // The count is read before the accessors run and compared after them. The null row has no
        // count to read, hence the guard here and around the check at the end.
        size_t count = k.v ? k.v->refcount : 0;
        EXPECT_EQ(json_string_text(k.v), k.v == string ? json_string_text(string) : nullptr);
        EXPECT_EQ(json_string_length(k.v), k.v == string ? 3u : 0u);
        EXPECT_EQ(json_integer_get(k.v), k.v == integer ? -42 : 0);
        EXPECT_EQ(json_real_get(k.v), k.v == real ? 2.5 : 0.0);
        EXPECT_EQ(json_array_size(k.v), k.v == array ? 1u : 0u);
        // json_array_at lends its element: the pointer is compared and dropped with no release, so
        // a reference taken here would leak.
        EXPECT_EQ(json_array_at(k.v, 0) != nullptr, k.v == array);
        EXPECT_EQ(json_object_size(k.v), 0u);
        if (k.v) {
            EXPECT_EQ(k.v->refcount, count);  // accessors never count
        }
    }
    EXPECT_STREQ(json_string_text(string), "abc");
    // The singletons in the table are not released, since no reference to them was taken.
    // Releasing the array also gives up the integer appended to it.
    for (json_value *v : {object, array, string, integer, real})
        json_release(v);
}

TEST(Arrays, AtChecksTheBound)
{
    json_value *a = json_array_create();
    EXPECT_EQ(json_array_size(a), 0u);
    EXPECT_EQ(json_array_at(a, 0), nullptr);
    ASSERT_EQ(json_array_append_new(a, json_integer_create(1)), 0);
    ASSERT_EQ(json_array_append_new(a, json_integer_create(2)), 0);
    EXPECT_EQ(json_integer_get(json_array_at(a, 1)), 2);
    // The size itself is the first index out of range: with two elements, 1 is the last good one
    // and 2 gives null. SIZE_MAX covers an index on which any added arithmetic would wrap.
    EXPECT_EQ(json_array_at(a, json_array_size(a)), nullptr);
    EXPECT_EQ(json_array_at(a, SIZE_MAX), nullptr);
    json_release(a);
}

TEST(Arrays, AppendOwnershipOnEveryFailure)
{
    counting_hooks::scope hooks;
    json_value *a = json_array_create();
    json_value *s = json_string_create("not an array");
    json_value *v = json_string_create("v");

    // The append takes over the reference it is given, even when it fails. The retain raises the
    // count to 2, and the refused call has to bring it back to 1; otherwise a caller would have to
    // clean up after every failure.
    EXPECT_EQ(json_array_append_new(nullptr, json_retain(v)), -1);
    EXPECT_EQ(v->refcount, 1u);
    EXPECT_EQ(json_array_append_new(s, json_retain(v)), -1);
    EXPECT_EQ(v->refcount, 1u);
    EXPECT_EQ(json_array_append_new(a, nullptr), -1);
    // An array may not hold itself, as the reference it held on itself would keep its count from
    // reaching zero. The refused call also gives back the extra reference made for it.
    EXPECT_EQ(json_array_append_new(a, json_retain(a)), -1);
    EXPECT_EQ(a->refcount, 1u);
    EXPECT_EQ(json_array_size(a), 0u);
    EXPECT_EQ(json_array_size(s), 0u);

    // Wherever an append needs memory, failing it releases the value and
    // leaves the array as it was.
    size_t failed = 0;
    // At every size from 0 to 299 the next allocation is set to fail. Appends that find spare room
    // ask for nothing and succeed; those that have to grow the block fail and take the other
    // branch.
    for (int i = 0; i < 300; i++) {
        counting_hooks::fail_nth_from_now(1);
        int r = json_array_append_new(a, json_retain(v));
        // An append that needed no memory leaves the failure armed, so it is cleared before the
        // retry below or the next round can run into it.
        counting_hooks::fail_none();
        if (r == 0) {
            // The array already held i references and the test holds one, so a new one makes i +
            // 2: the first append, at i = 0, gives 2.
            ASSERT_EQ(v->refcount, size_t(i) + 2);
        } else {
            failed++;
            // After a failure the array still holds i references and the test one. At i = 0 that
            // is 1, which shows that the reference passed in was released.
            ASSERT_EQ(v->refcount, size_t(i) + 1) << "failed append at size " << i;
            ASSERT_EQ(json_array_size(a), size_t(i));
            for (int j = 0; j < i; j++)
                ASSERT_EQ(json_array_at(a, size_t(j)), v);
            // The append is repeated with memory available, so both branches leave i + 1 elements
            // and the next round starts from a known size.
            ASSERT_EQ(json_array_append_new(a, json_retain(v)), 0);
        }
        ASSERT_EQ(json_array_size(a), size_t(i) + 1);
    }
    EXPECT_GE(failed, 2u) << "the items block must have grown more than once";
    // Releasing the array must give up its elements before its own block goes, which the count of
    // v then confirms.
    json_release(a);
    EXPECT_EQ(v->refcount, 1u);  // the array gave up each of its 300 references
    json_release(v);
    json_release(s);
    EXPECT_EQ(state.live, 0);
}

TEST(Arrays, GrowthThroughManyAppends)
{
    counting_hooks::scope hooks;
    json_value *a = json_array_create();
    const int n = 100000;
    for (int i = 0; i < n; i++)
        ASSERT_EQ(json_array_append_new(a, json_integer_create(i)), 0);
    ASSERT_EQ(json_array_size(a), size_t(n));
    for (int i = 0; i < n; i++)
        ASSERT_EQ(json_integer_get(json_array_at(a, size_t(i))), i);
    // Growth must be geometric, not one block per append.
    EXPECT_LT(state.allocations, size_t(n) + 64);
    json_release(a);
    EXPECT_EQ(state.live, 0);
}

// ---- type tests and scalar setters -----------------------------------------

TEST(Types, EveryTestOnEveryKind)
{
    json_value *object = json_object_create();
    json_value *array = json_array_create();
    json_value *string = json_string_create("s");
    json_value *integer = json_integer_create(1);
    json_value *real = json_real_create(1.5);
    struct row {
        json_value *v;
        int type;
        // object, array, string, integer, real, number, true, false, boolean, null
        const char *tests;
    };
    // The ten characters of a row stand for the tests in the order of the comment above. An
    // integer reads "0001010000", set at integer and at number, and true sets both true and
    // boolean.
    const row rows[] = {
        {nullptr, -1, "0000000000"},
        {object, JSON_OBJECT, "1000000000"},
        {array, JSON_ARRAY, "0100000000"},
        {string, JSON_STRING, "0010000000"},
        {integer, JSON_INTEGER, "0001010000"},
        {real, JSON_REAL, "0000110000"},
        {json_true_value(), JSON_TRUE, "0000001010"},
        {json_false_value(), JSON_FALSE, "0000000110"},
        {json_null_value(), JSON_NULL, "0000000001"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.type);
        // A null pointer has no type and answers -1, a value that no kind in the table uses.
        EXPECT_EQ(json_typeof(r.v), r.type);
        // The calls must stay in the same order as the characters in rows, since the loop below
        // pairs them by index.
        const int got[] = {json_is_object(r.v),  json_is_array(r.v), json_is_string(r.v),
                           json_is_integer(r.v), json_is_real(r.v),  json_is_number(r.v),
                           json_is_true(r.v),    json_is_false(r.v), json_is_boolean(r.v),
                           json_is_null(r.v)};
        // The character becomes 0 or 1 and is compared for equality, so a test has to return
        // exactly 1 for yes; some other nonzero value would fail here.
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(got[i], r.tests[i] - '0') << "test " << i;
    }
    for (json_value *v : {object, array, string, integer, real})
        json_release(v);
}

TEST(Types, BooleanGivesTheSingletons)
{
    EXPECT_EQ(json_boolean(1), json_true_value());
    // Whatever is not zero counts as true, negative numbers included.
    EXPECT_EQ(json_boolean(-7), json_true_value());
    EXPECT_EQ(json_boolean(0), json_false_value());
}

TEST(Scalars, NumberValueOfEveryKind)
{
    struct row {
        json_value *v;
        double expected;
    };
    json_value *big = json_integer_create(INT64_MAX);
    // 2^53 + 1 lies halfway between the doubles 2^53 and 2^53 + 2, and the tie goes to the even
    // one, 2^53. INT64_MAX, just below 2^63, rounds up to 2^63.
    json_value *odd = json_integer_create((int64_t{1} << 53) + 1);
    json_value *neg = json_integer_create(INT64_MIN);
    json_value *real = json_real_create(-0.25);
    // The text looks like a number on purpose: strings are not parsed here, so the expected result
    // is 0.0, as for true and for null.
    json_value *string = json_string_create("12");
    const row rows[] = {
        {big, 9223372036854775808.0},  // rounded to nearest
        {odd, 9007199254740992.0},     // ties to even
        {neg, -9223372036854775808.0}, {real, -0.25},  {string, 0.0},
        {json_true_value(), 0.0},      {nullptr, 0.0},
    };
    for (const row &r : rows)
        EXPECT_EQ(json_number_value(r.v), r.expected) << json_typeof(r.v);
    for (json_value *v : {big, odd, neg, real, string})
        json_release(v);
}

// Integers at and around every power of two past 2^53, and the halfway
// points between doubles there (ties and their neighbours), of both signs.
std::vector<int64_t> integers_near_powers_of_two()
{
    std::vector<int64_t> out = {INT64_MAX,
                                INT64_MIN,
                                INT64_MAX - 1,
                                INT64_MIN + 1,
                                (int64_t{1} << 53) + 1,
                                -(int64_t{1} << 53) - 1};
    for (int k = 52; k <= 62; k++) {
        const int64_t p = int64_t{1} << k;
        const int64_t unit = k >= 53 ? int64_t{1} << (k - 52) : 1;  // between doubles above p
        for (int64_t base : {p, p + unit, p + 2 * unit, p + 5 * unit, p - unit})
            for (int64_t d : {-unit / 2 - 1, -unit / 2, -unit / 2 + 1, int64_t{-1}, int64_t{0},
                              int64_t{1}, unit / 2 - 1, unit / 2, unit / 2 + 1})
                for (int64_t v : {base + d, -(base + d)})
                    out.push_back(v);
    }
    return out;
}

// The nearest double, ties to even, found with integer arithmetic alone: the
// two doubles around i, of which the nearer (or the even one) wins.
double nearest_by_integers(int64_t i)
{
    const bool negative = i < 0;
    const uint64_t m = negative ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    int width = 0;
    while (width < 64 && (m >> width) != 0)
        width++;
    const int drop = width > 53 ? width - 53 : 0;
    const uint64_t unit = uint64_t{1} << drop;
    const uint64_t below = m / unit;  // at most 53 bits
    const uint64_t rest = m % unit;
    // rest * 2 cannot overflow: unit is at most 2^11.
    const uint64_t kept = rest * 2 > unit || (rest * 2 == unit && (below & 1)) ? below + 1 : below;
    const double d = std::ldexp(static_cast<double>(kept), drop);
    return negative ? -d : d;
}

TEST(Scalars, IntegerNumberValueIsTheNearestInEveryRoundingMode)
{
    const std::vector<int64_t> integers = integers_near_powers_of_two();
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        for (int64_t i : integers) {
            ASSERT_EQ(fesetround(FE_TONEAREST), 0);
            const double want = nearest_by_integers(i);
            // The conversion itself, rounding to nearest, agrees.
            EXPECT_EQ(want, static_cast<double>(i)) << i;
            json_value *v = json_integer_create(i);
            ASSERT_EQ(fesetround(mode), 0);
            const double got = json_number_value(v);
            ASSERT_EQ(fesetround(FE_TONEAREST), 0);
            EXPECT_EQ(got, want) << i << " in mode " << mode;
            json_release(v);
        }
    }
}

TEST(Scalars, InPlaceSettersAcceptOnlyTheirKind)
{
    counting_hooks::scope hooks;
    json_value *integer = json_integer_create(1);
    json_value *real = json_real_create(1.0);
    json_value *string = json_string_create("old");
    // The null pointer and the singletons go through the same refusals as the fresh object and
    // array. The singletons matter most, as a write to one would be seen by all who hold it.
    json_value *others[] = {nullptr, json_object_create(), json_array_create(), json_true_value(),
                            json_null_value()};
    EXPECT_EQ(json_integer_set(integer, INT64_MIN), 0);
    EXPECT_EQ(json_integer_get(integer), INT64_MIN);
    EXPECT_EQ(json_real_set(real, -DBL_MAX), 0);
    EXPECT_EQ(json_real_get(real), -DBL_MAX);
    // Negative zero is left in the value before the bad ones are tried, so a refused setter that
    // wrote anything, even a plain 0.0, would lose the sign checked afterwards.
    EXPECT_EQ(json_real_set(real, -0.0), 0);
    EXPECT_TRUE(std::signbit(json_real_get(real)));
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(json_real_set(real, bad), -1);
    EXPECT_TRUE(std::signbit(json_real_get(real)) && json_real_get(real) == 0.0);

    // Each setter refuses every other kind, and leaves the value alone.
    json_value *kinds[] = {integer, real, string};
    for (json_value *v : others) {
        EXPECT_EQ(json_integer_set(v, 5), -1);
        EXPECT_EQ(json_real_set(v, 5.0), -1);
        EXPECT_EQ(json_string_setn(v, "x", 1), -1);
    }
    // Here the value's own setter is skipped and the other two must refuse, which leaves the
    // contents set above in place for the checks that follow.
    for (json_value *v : kinds) {
        if (v != integer) {
            EXPECT_EQ(json_integer_set(v, 5), -1);
        }
        if (v != real) {
            EXPECT_EQ(json_real_set(v, 5.0), -1);
        }
        if (v != string) {
            EXPECT_EQ(json_string_setn(v, "x", 1), -1);
        }
    }
    EXPECT_EQ(json_integer_get(integer), INT64_MIN);
    EXPECT_STREQ(json_string_text(string), "old");
    // Null and the singletons may go through the release loop too, as releasing them does nothing;
    // the object and the array are freed.
    for (json_value *v : others)
        json_release(v);
    for (json_value *v : kinds)
        EXPECT_EQ(v->refcount, 1u);
    json_release(integer);
    json_release(real);
    json_release(string);
    EXPECT_EQ(state.live, 0);
}

TEST(Scalars, StringSetnReplacesTheTextOrNothing)
{
    counting_hooks::scope hooks;
    json_value *s = json_string_create("before");
    // The address of the first text is kept so that later steps can tell a text rewritten in place
    // from one moved to another block.
    const char *const inline_text = json_string_text(s);
    EXPECT_EQ(state.live, 1);  // the text shares the record's block
    // Refused: null text, invalid UTF-8 (also cut inside a sequence), and a
    // longer text when its block cannot be had.
    EXPECT_EQ(json_string_setn(s, nullptr, 0), -1);
    EXPECT_EQ(json_string_setn(s, "\xFF", 1), -1);
    // Both bytes are in the literal, but the length passed is 1, so just the lead byte is seen.
    // Validation must go by the given length and not look beyond it.
    EXPECT_EQ(json_string_setn(s, "\xC3\xA9", 1), -1);
    counting_hooks::fail_nth_from_now(1);
    // The new text needs 17 bytes with its terminator, more than the six characters held now. The
    // new block has to be obtained before the old text is given up, so that a failure leaves
    // pointer, text and length as they were.
    EXPECT_EQ(json_string_setn(s, "before and after", 16), -1);
    EXPECT_EQ(json_string_text(s), inline_text);
    EXPECT_STREQ(json_string_text(s), "before");
    EXPECT_EQ(json_string_length(s), 6u);
    EXPECT_EQ(state.live, 1);

    // A text no longer than the current one is written over it: no
    // allocation is even tried.
    counting_hooks::fail_nth_from_now(1, true);
    const size_t attempts = state.attempts;
    // Five bytes fit over the six of "before". The NUL in the middle counts as text, and a new
    // terminator is written after the fifth byte.
    ASSERT_EQ(json_string_setn(s, "a\0b\xC3\xA9", 5), 0);
    EXPECT_EQ(json_string_text(s), inline_text);
    EXPECT_EQ(json_string_length(s), 5u);
    EXPECT_EQ(std::memcmp(json_string_text(s), "a\0b\xC3\xA9\0", 6), 0);
    // A part of its own text, overlapping it.
    ASSERT_EQ(json_string_setn(s, json_string_text(s) + 3, 2), 0);
    // The two bytes at offset 3 moved to offset 0 of the same buffer, so source and target share
    // storage and the copy must allow for overlap.
    EXPECT_STREQ(json_string_text(s), "\xC3\xA9");
    // Exactly as long as the current text.
    ASSERT_EQ(json_string_setn(s, "ok", 2), 0);
    EXPECT_EQ(json_string_text(s), inline_text);
    EXPECT_STREQ(json_string_text(s), "ok");
    EXPECT_EQ(state.attempts, attempts);
    counting_hooks::fail_none();

    // One byte longer than the current text, though the record once held
    // more: a block of its own, while the value stays where it is.
    ASSERT_EQ(json_string_setn(s, "abc", 3), 0);
    // The current text was "ok", two bytes, so three count as longer even though the record first
    // held six. What decides is the present length, not the room the record once had.
    EXPECT_NE(json_string_text(s), inline_text);
    EXPECT_STREQ(json_string_text(s), "abc");
    EXPECT_EQ(state.live, 2);
    // Longer still: the block is replaced.
    const std::string longer(40, 'x');
    ASSERT_EQ(json_string_setn(s, longer.data(), longer.size()), 0);
    EXPECT_NE(json_string_text(s), inline_text);
    EXPECT_EQ(json_string_text(s), longer);
    // Forty characters and their terminator make 41 bytes. The count of live blocks stays at 2
    // because the block of "abc" was freed once its replacement was in place.
    EXPECT_EQ(state.last_size, longer.size() + 1);
    EXPECT_EQ(state.live, 2);
    // Longer again, from a copy of the current text.
    const std::string longest = std::string(json_string_text(s)) + "yz";
    ASSERT_EQ(json_string_setn(s, longest.data(), longest.size()), 0);
    EXPECT_EQ(json_string_text(s), longest);
    EXPECT_EQ(state.live, 2);  // the old text's block went
    // Shorter, in the moved text, from a part of itself; then empty.
    ASSERT_EQ(json_string_setn(s, json_string_text(s) + 38, 4), 0);
    // The text was 42 bytes long, forty x and then yz, so four bytes from offset 38 are its end,
    // "xxyz". Source and target lie in the same separate block this time.
    EXPECT_STREQ(json_string_text(s), "xxyz");
    char out[16];
    // The result counts the four characters and the two quotes, 6 in all. The encoder has to
    // follow the text to its moved block and stop at the shortened length.
    EXPECT_EQ(json_encode_to_buffer(s, out, sizeof out, JSON_FMT_ANY), 6u);
    EXPECT_EQ(std::string(out, 6), "\"xxyz\"");
    ASSERT_EQ(json_string_setn(s, json_string_text(s), 0), 0);
    EXPECT_EQ(json_string_length(s), 0u);
    EXPECT_STREQ(json_string_text(s), "");
    // Emptying the text does not fold it back into the record: its separate block stays with the
    // value, and the release below has to free both.
    EXPECT_EQ(state.live, 2);
    json_release(s);
    EXPECT_EQ(state.live, 0);  // record and text both freed
}

}  // namespace
