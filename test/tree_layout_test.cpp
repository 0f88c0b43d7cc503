// The blocks a small tree holds, block by block, built through the public
// constructors and through the decoder: one block per value with a string's
// bytes inside it, up to two array elements in the array's record, an
// object's buckets only once it has a member, and the decoder's arrays fitted
// to their count.  A change of layout shows here as a changed list of sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "value.h"

using namespace orderly::internal;

namespace {

std::map<void *, size_t> live_blocks;

void *recording_alloc(size_t size)
{
    void *block = std::malloc(size);
    if (block)
        live_blocks[block] = size;
    return block;
}

void recording_free(void *block)
{
    live_blocks.erase(block);
    std::free(block);
}

struct recording_scope {
    json_alloc_fn saved_alloc = json_alloc_hook;
    json_free_fn saved_free = json_free_hook;
    recording_scope()
    {
        live_blocks.clear();
        json_alloc_hook = recording_alloc;
        json_free_hook = recording_free;
    }
    ~recording_scope()
    {
        json_alloc_hook = saved_alloc;
        json_free_hook = saved_free;
    }
};

std::vector<size_t> live_sizes()
{
    std::vector<size_t> sizes;
    for (const auto &block : live_blocks)
        sizes.push_back(block.second);
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

size_t entry_size(const char *key) { return offsetof(hash_entry, key) + std::strlen(key) + 1; }

size_t string_size(const char *text) { return sizeof(json_string_record) + std::strlen(text) + 1; }

// {"pair":[1.5,-2],"name":"orderly","list":[true,"ab",[]],"empty":{}}, less
// the block of slots of "list", which depends on how it was built.
std::vector<size_t> common_blocks()
{
    return {
        sizeof(json_object_record), 4 * sizeof(hash_bucket),  // the root, grown to four buckets
        entry_size("pair"), entry_size("name"), entry_size("list"), entry_size("empty"),
        sizeof(json_array_record), sizeof(json_real_record), sizeof(json_integer_record),  // "pair"
        string_size("orderly"),
        sizeof(json_array_record), string_size("ab"), sizeof(json_array_record),  // "list"
        sizeof(json_object_record),  // "empty": no buckets
    };
}

std::vector<size_t> sorted(std::vector<size_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

json_value *array_of(std::initializer_list<json_value *> elements)
{
    json_value *a = json_array_create();
    for (json_value *e : elements)
        EXPECT_EQ(json_array_append_new(a, e), 0);
    return a;
}

}  // namespace

TEST(TreeLayout, BuiltThroughTheConstructors)
{
    recording_scope hooks;
    json_value *root = json_object_create();
    ASSERT_EQ(json_object_set_new(root, "pair", array_of({json_real_create(1.5), json_integer_create(-2)})), 0);
    ASSERT_EQ(json_object_set_new(root, "name", json_string_create("orderly")), 0);
    ASSERT_EQ(json_object_set_new(root, "list",
                                  array_of({json_true_value(), json_string_create("ab"), json_array_create()})),
              0);
    ASSERT_EQ(json_object_set_new(root, "empty", json_object_create()), 0);
    std::vector<size_t> expected = common_blocks();
    expected.push_back(4 * sizeof(json_value *));  // the third element brings a block of four
    EXPECT_EQ(live_sizes(), sorted(expected));
    json_release(root);
    EXPECT_TRUE(live_blocks.empty());
}

TEST(TreeLayout, BuiltByTheDecoder)
{
    recording_scope hooks;
    const char text[] = R"({"pair":[1.5,-2],"name":"orderly","list":[true,"ab",[]],"empty":{}})";
    json_value *root = json_parse(text, sizeof text - 1, 0, nullptr);
    ASSERT_NE(root, nullptr);
    std::vector<size_t> expected = common_blocks();
    expected.push_back(3 * sizeof(json_value *));  // fitted when the array closed
    EXPECT_EQ(live_sizes(), sorted(expected));
    json_release(root);
    EXPECT_TRUE(live_blocks.empty());
}

// The array's two forms: the elements move into a block with the third and
// back into the record when only two are left, and the block goes with them.
TEST(TreeLayout, ArrayElementsMoveBetweenRecordAndBlock)
{
    recording_scope hooks;
    json_value *a = array_of({json_integer_create(0), json_integer_create(1)});
    EXPECT_EQ(live_blocks.size(), 3u);
    ASSERT_EQ(json_array_insert_new(a, 1, json_integer_create(9)), 0);
    EXPECT_EQ(live_blocks.size(), 5u);
    ASSERT_EQ(json_array_remove(a, 0), 0);
    EXPECT_EQ(live_blocks.size(), 3u);
    EXPECT_EQ(json_integer_get(json_array_at(a, 0)), 9);
    EXPECT_EQ(json_integer_get(json_array_at(a, 1)), 1);
    EXPECT_EQ(json_array_extend(a, a), 0);
    EXPECT_EQ(live_blocks.size(), 4u);  // the same two integers, twice
    const int64_t expected[] = {9, 1, 9, 1};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(json_integer_get(json_array_at(a, i)), expected[i]) << i;
    ASSERT_EQ(json_array_clear(a), 0);
    EXPECT_EQ(live_blocks.size(), 1u);
    EXPECT_EQ(json_array_size(a), 0u);
    ASSERT_EQ(json_array_append_new(a, json_integer_create(5)), 0);
    EXPECT_EQ(json_integer_get(json_array_at(a, 0)), 5);
    json_release(a);
    EXPECT_TRUE(live_blocks.empty());
}
