// A property across the library, not of one source file.
// Deep trees: value trees nested a million levels deep are refused by the
// encoder at its depth bound without leaving a block behind, and are freed by
// json_release on a thread whose stack is far too small for one frame per
// level, whichever way their last reference goes (release, deletion,
// replacement, a container's own destruction).  A tree exactly at the bound
// encodes and reads back.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "counting_hooks.h"
#include "json_checker.h"
#include "orderly.h"

namespace {

using counting_hooks::state;

constexpr size_t million = 1000000;

// Far too small for a frame per level of a million-deep tree, ample for a
// release that does not recurse (also with sanitizers).
constexpr size_t small_stack = 512 * 1024;

// The stack of a thread from a frugal pool, on which the encoder must still
// write any tree its depth bound accepts (also with sanitizers).
constexpr size_t tiny_stack = 64 * 1024;

// Runs fn on a new thread with a small stack and waits for it.
void on_small_stack(const std::function<void()> &fn, size_t stack = small_stack)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()> *>(&fn)), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

enum class shape { objects, arrays, mixed };

// depth containers around innermost (which may be null for an empty
// innermost array).  Mixed trees alternate the kinds, and every level also
// holds a leaf and a reference to `shared` when it is given.
json_value *chain(size_t depth, shape s, json_value *innermost, json_value *shared = nullptr)
{
    json_value *cur = innermost;
    for (size_t i = 0; i < depth; i++) {
        const bool object = s == shape::objects || (s == shape::mixed && i % 2 == 0);
        json_value *outer = object ? json_object_create() : json_array_create();
        if (!outer) {
            ADD_FAILURE() << "no memory at level " << i;
            json_release(cur);
            return nullptr;
        }
        int rc = 0;
        if (object) {
            if (cur)
                rc |= json_object_set_new(outer, "k", cur);
            if (s == shape::mixed) {
                rc |= json_object_set_new(outer, "s", json_string_create("leaf"));
                if (shared)
                    rc |= json_object_set_new(outer, "shared", json_retain(shared));
            }
        } else {
            if (s == shape::mixed)
                rc |= json_array_append_new(outer, json_integer_create(static_cast<int64_t>(i)));
            if (cur)
                rc |= json_array_append_new(outer, cur);
            if (shared)
                rc |= json_array_append_new(outer, json_retain(shared));
        }
        if (rc != 0) {
            ADD_FAILURE() << "building failed at level " << i;
            json_release(outer);
            return nullptr;
        }
        cur = outer;
    }
    return cur;
}

struct text_sink {
    std::string text;
};

int append_sink(const char *text, size_t length, void *data)
{
    static_cast<text_sink *>(data)->text.append(text, length);
    return 0;
}

std::string repeated(const std::string &piece, size_t times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++)
        s += piece;
    return s;
}

// Every encoding entry point refuses the tree and leaves no block behind.
void expect_refused(const json_value *tree, uint32_t flags)
{
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
    const long long live = state.live;
    char buffer[64];
    EXPECT_EQ(json_encode_to_buffer(tree, buffer, sizeof buffer, flags), 0u);
    EXPECT_EQ(state.live, live);
    EXPECT_EQ(json_encode_to_string(tree, flags), nullptr);
    EXPECT_EQ(state.live, live);
    text_sink sink;
    EXPECT_EQ(json_encode(tree, append_sink, &sink, flags), -1);
    EXPECT_EQ(state.live, live);
}

TEST(DeepTree, MillionDeepObjectsAreRefusedAtTheBoundAndFreed)
{
    counting_hooks::scope hooks;
    json_value *tree = chain(million, shape::objects, json_null_value());
    ASSERT_NE(tree, nullptr);
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(3),
                           JSON_FMT_FRAGMENT | JSON_FMT_COMPACT, JSON_FMT_ASCII | JSON_FMT_ANY})
        expect_refused(tree, flags);
    // The text stops exactly where the container past the bound would open.
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS}) {
        text_sink sink;
        EXPECT_EQ(json_encode(tree, append_sink, &sink, flags), -1);
        EXPECT_EQ(sink.text, repeated("{\"k\": ", JSON_MAX_DEPTH));
    }
    on_small_stack([tree] { json_release(tree); });
    EXPECT_EQ(state.live, 0);
}

TEST(DeepTree, MillionDeepMixedTreeWithSharingIsRefusedAndFreed)
{
    counting_hooks::scope hooks;
    json_value *shared = json_object_create();
    ASSERT_EQ(json_object_set_new(shared, "x", json_real_create(1394089528363410.2)), 0);
    json_value *tree = chain(million, shape::mixed, json_string_create("bottom"), shared);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(shared->refcount, million + 1);
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(1) | JSON_FMT_PRECISION(5)})
        expect_refused(tree, flags);
    on_small_stack([tree] { json_release(tree); });
    EXPECT_EQ(shared->refcount, 1u);
    EXPECT_EQ(json_object_size(shared), 1u);
    json_release(shared);
    EXPECT_EQ(state.live, 0);
}

TEST(DeepTree, MillionDeepTreeHeldInTheMiddleIsFreedInTwoParts)
{
    counting_hooks::scope hooks;
    // The lower half alone, then the upper half on top of it.
    json_value *lower = chain(million / 2, shape::mixed, json_string_create("bottom"));
    ASSERT_NE(lower, nullptr);
    const long long lower_blocks = state.live;
    json_value *tree = chain(million / 2, shape::mixed, json_retain(lower));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(lower->refcount, 2u);
    on_small_stack([tree] { json_release(tree); });
    EXPECT_EQ(state.live, lower_blocks) << "the upper half was not freed, or more was";
    EXPECT_EQ(lower->refcount, 1u);
    expect_refused(lower, 0);
    on_small_stack([lower] { json_release(lower); });
    EXPECT_EQ(state.live, 0);
}

// A free hook that lets go of a tree it held, on its first call: that
// release starts while another one is under way, so it must be finished by
// the outer one (on the same small stack), not by a walk of its own per level.
json_value *held_by_hook = nullptr;

void releasing_free(void *block)
{
    if (json_value *tree = held_by_hook) {
        held_by_hook = nullptr;
        json_release(tree);
    }
    counting_hooks::release_block(block);
}

TEST(DeepTree, ReleaseStartedFromAFreeHookDuringAnotherIsFinished)
{
    for (shape s : {shape::objects, shape::arrays, shape::mixed}) {
        SCOPED_TRACE(static_cast<int>(s));
        counting_hooks::scope hooks;
        held_by_hook = chain(million, s, json_string_create("bottom"));
        ASSERT_NE(held_by_hook, nullptr);
        // A decoded tree too, so that the hook fires among shared blocks.
        json_value *tree = json_parse("[[1,\"a\",{\"k\":[2.5]}],{\"x\":[]}]", 30, 0, nullptr);
        ASSERT_NE(tree, nullptr);
        json_free_hook = releasing_free;
        on_small_stack([tree] { json_release(tree); });
        json_free_hook = counting_hooks::release_block;
        EXPECT_EQ(held_by_hook, nullptr);
        EXPECT_EQ(state.live, 0);
    }
}

TEST(DeepTree, MillionDeepSubtreeGoesByDeletionReplacementAndItsContainer)
{
    counting_hooks::scope hooks;
    json_value *root = json_object_create();
    ASSERT_EQ(json_object_set_new(root, "keep", json_string_create("kept")), 0);
    const long long root_blocks = state.live;

    // Deletion of the member: the table lets go of the whole chain.
    ASSERT_EQ(json_object_set_new(root, "deep", chain(million, shape::mixed, nullptr)), 0);
    on_small_stack([root] { EXPECT_EQ(json_object_del(root, "deep"), 0); });
    EXPECT_EQ(state.live, root_blocks);

    // Replacement: the old value goes when the new one is stored.
    ASSERT_EQ(json_object_set_new(root, "deep", chain(million, shape::objects, nullptr)), 0);
    on_small_stack(
        [root] { EXPECT_EQ(json_object_set_new(root, "deep", json_integer_create(7)), 0); });
    EXPECT_EQ(json_integer_get(json_object_get(root, "deep")), 7);
    EXPECT_EQ(json_object_deln(root, "deep", 4), 0);
    EXPECT_EQ(state.live, root_blocks);

    // Several chains under one array, freed with it.
    json_value *array = json_array_create();
    for (shape s : {shape::arrays, shape::objects, shape::mixed})
        ASSERT_EQ(json_array_append_new(array, chain(million / 8, s, nullptr)), 0);
    ASSERT_EQ(json_object_set_new(root, "array", array), 0);
    on_small_stack([root] { json_release(root); });
    EXPECT_EQ(state.live, 0);
}

// ---- exactly at the bound ---------------------------------------------------

// `depth` containers, alternating objects and arrays, each with members or
// elements around the child so that every level has separators, escapes and
// numbers to write.  The innermost container is empty.
json_value *decorated_chain(size_t depth)
{
    json_value *cur = nullptr;
    for (size_t i = 0; i < depth; i++) {
        json_value *outer;
        if (i % 2) {
            outer = json_array_create();
            EXPECT_EQ(json_array_append_new(outer, json_real_create(0.1 * static_cast<double>(i))),
                      0);
            if (cur) {
                EXPECT_EQ(json_array_append_new(outer, cur), 0);
            }
            EXPECT_EQ(json_array_append_new(outer, json_string_create("tab\t\xC3\xA9")), 0);
        } else {
            outer = json_object_create();
            EXPECT_EQ(
                json_object_set_new(outer, "z", json_integer_create(-static_cast<int64_t>(i))), 0);
            if (cur) {
                EXPECT_EQ(json_object_setn_new(outer, "k\0id", 4, cur), 0);
            }
            EXPECT_EQ(json_object_set_new(outer, "a", json_false_value()), 0);
        }
        cur = outer;
    }
    return cur;
}

TEST(DeepTree, ExactlyAtTheBoundEncodesAndReadsBack)
{
    counting_hooks::scope hooks;
    json_value *tree = decorated_chain(JSON_MAX_DEPTH);
    for (uint32_t flags : {0u, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(1),
                           JSON_FMT_COMPACT | JSON_FMT_ASCII | JSON_FMT_PRECISION(17)}) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        const long long live = state.live;
        char *text = json_encode_to_string(tree, flags);
        ASSERT_NE(text, nullptr);
        const std::string s(text);
        json_mem_free(text);
        EXPECT_EQ(json_encode_to_buffer(tree, nullptr, 0, flags), s.size());
        EXPECT_EQ(state.live, live);

        json_checker::node parsed;
        std::string error;
        ASSERT_TRUE(json_checker::parse(s, parsed, &error)) << error;
        EXPECT_TRUE(json_checker::equal(parsed, json_checker::model_of(tree, flags)));
    }

    // One level more, reached only in the last member of a root that has
    // written a lot by then, still fails and leaves nothing behind.
    json_value *root = json_object_create();
    ASSERT_EQ(json_object_set_new(root, "before", decorated_chain(JSON_MAX_DEPTH - 1)), 0);
    ASSERT_EQ(json_object_set_new(root, "last", tree), 0);
    expect_refused(root, 0);
    expect_refused(root, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(2));
    // With the last member one level shallower the same root encodes.
    ASSERT_EQ(json_object_set_new(root, "last", decorated_chain(JSON_MAX_DEPTH - 1)), 0);
    char *text = json_encode_to_string(root, JSON_FMT_SORT_KEYS);
    ASSERT_NE(text, nullptr);
    json_checker::node parsed;
    EXPECT_TRUE(json_checker::parse(text, parsed));
    EXPECT_TRUE(json_checker::equal(parsed, json_checker::model_of(root, JSON_FMT_SORT_KEYS)));
    json_mem_free(text);
    json_release(root);
    EXPECT_EQ(state.live, 0);
}

// A tree at the bound, shared containers and all (so every level has a
// visited entry), sorted keys (a key block per level) and reals, encodes on a
// 64 KiB stack through every entry point and gives the text it gives on the
// main thread.  One level more fails there as cleanly.
TEST(DeepTree, TreeAtTheBoundEncodesOnA64KiBStack)
{
    counting_hooks::scope hooks;
    json_value *shared_leaf = json_array_create();
    ASSERT_EQ(json_array_append_new(shared_leaf, json_real_create(1394089528363410.2)), 0);
    json_value *tree = chain(JSON_MAX_DEPTH - 1, shape::mixed, shared_leaf, shared_leaf);
    ASSERT_NE(tree, nullptr);
    json_value *above = chain(1, shape::objects, json_retain(tree));
    const uint32_t flag_sets[] = {0u, JSON_FMT_SORT_KEYS | JSON_FMT_INDENT(3) | JSON_FMT_ASCII,
                                  JSON_FMT_COMPACT | JSON_FMT_PRECISION(17)};
    std::string expected[3];
    for (size_t i = 0; i < 3; i++) {
        char *text = json_encode_to_string(tree, flag_sets[i]);
        ASSERT_NE(text, nullptr);
        expected[i] = text;
        json_mem_free(text);
    }
    const long long live = state.live;
    on_small_stack(
        [&] {
            for (size_t i = 0; i < 3; i++) {
                const uint32_t flags = flag_sets[i];
                SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
                text_sink sink;
                EXPECT_EQ(json_encode(tree, append_sink, &sink, flags), 0);
                EXPECT_EQ(sink.text, expected[i]);
                char *text = json_encode_to_string(tree, flags);
                EXPECT_NE(text, nullptr);
                if (text) {
                    EXPECT_EQ(std::string(text), expected[i]);
                }
                json_mem_free(text);
                std::string buffer(expected[i].size(), '\0');
                EXPECT_EQ(json_encode_to_buffer(tree, buffer.data(), buffer.size(), flags),
                          expected[i].size());
                EXPECT_EQ(buffer, expected[i]);
                expect_refused(above, flags);
            }
        },
        tiny_stack);
    EXPECT_EQ(state.live, live);
    json_checker::node parsed;
    ASSERT_TRUE(json_checker::parse(expected[1], parsed));
    EXPECT_TRUE(json_checker::equal(parsed, json_checker::model_of(tree, flag_sets[1])));
    json_release(above);
    json_release(tree);
    EXPECT_EQ(state.live, 0);
}

}  // namespace
