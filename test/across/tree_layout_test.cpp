// A property across the library, not of one source file.
// The blocks a small tree holds, block by block, built through the public
// constructors and through the decoder: through the constructors one block
// per value with a string's bytes inside it; through the decoder the same
// records carved one after the other in reading order from shared blocks
// (or, under the own-blocks routing and in 32-bit builds, a block each);
// up to two array elements in the array's record, an object's buckets only
// once it has more than small_table_limit members, and the decoder's arrays
// fitted to their count and objects' entries in one piece.  A change of
// layout shows here as a changed list of sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "block_path.h"
#include "table_path.h"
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

// The one piece in which the decoder makes all the entries of an object it
// reads, one per key occurrence (a repeat's entry stays in it, unused):
// each entry rounded up to the entries' alignment (the piece's size is in
// its prefix).
size_t decoded_entry_block(const std::vector<std::string> &keys)
{
    const size_t align = alignof(hash_entry);
    size_t size = 0;
    for (const std::string &k : keys)
        size += (offsetof(hash_entry, key) + k.size() + 1 + align - 1) / align * align;
    return size;
}

// A string's record and its text, with room past the record for a pointer
// to a text that has moved.
size_t string_size(const char *text)
{
    return sizeof(json_string_record) + std::max(std::strlen(text) + 1, sizeof(char *));
}

// {"pair":[1.5,-2],"name":"orderly","list":[true,"ab",[]],"empty":{}}, less
// the root's entries and the block of slots of "list", which depend on how
// it was built.
std::vector<size_t> common_blocks()
{
    return {
        sizeof(json_object_record),  // the root: four members, within the small limit, so no buckets
        sizeof(json_array_record),   sizeof(json_real_record),
        sizeof(json_integer_record),  // "pair"
        string_size("orderly"),      sizeof(json_array_record),
        string_size("ab"),           sizeof(json_array_record),  // "list"
        sizeof(json_object_record),                              // "empty": no buckets, no entries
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
    ASSERT_EQ(json_object_set_new(root, "pair",
                                  array_of({json_real_create(1.5), json_integer_create(-2)})),
              0);
    ASSERT_EQ(json_object_set_new(root, "name", json_string_create("orderly")), 0);
    ASSERT_EQ(json_object_set_new(
                  root, "list",
                  array_of({json_true_value(), json_string_create("ab"), json_array_create()})),
              0);
    ASSERT_EQ(json_object_set_new(root, "empty", json_object_create()), 0);
    std::vector<size_t> expected = common_blocks();
    for (const char *key : {"pair", "name", "list", "empty"})
        expected.push_back(entry_size(key));       // an entry is a block of its own
    expected.push_back(4 * sizeof(json_value *));  // the third element brings a block of four
    EXPECT_EQ(live_sizes(), sorted(expected));
    json_release(root);
    EXPECT_TRUE(live_blocks.empty());
}

// The decoder's records in the order it meets them, each where the carving
// rule puts it, each knowing its distance back to its block, and the block
// counting them all.
TEST(TreeLayout, BuiltByTheDecoder)
{
    for (const int path : {shared_blocks, own_blocks}) {
        SCOPED_TRACE(block_routing_name(path));
        block_path route(path);
        recording_scope hooks;
        const char text[] =
            R"({"pair":[1.5,-2],"name":"orderly","list":[true,"ab",[]],"empty":{}})";
        json_value *root = json_parse(text, sizeof text - 1, 0, nullptr);
        ASSERT_NE(root, nullptr);
        json_value *pair = json_object_get(root, "pair"), *list = json_object_get(root, "list");
        json_value *items = reinterpret_cast<json_value *>(
            reinterpret_cast<char *>(array_items(reinterpret_cast<json_array_record *>(list))) -
            tree_piece_prefix);
        json_value *entries = reinterpret_cast<json_value *>(
            static_cast<char *>(reinterpret_cast<json_object_record *>(root)->table.entry_block) -
            tree_piece_prefix);
        // Records and pieces, as '{', '[' and scalars come and ']' and '}'
        // close their containers.
        const std::vector<std::pair<json_value *, size_t>> made = {
            {root, sizeof(json_object_record)},
            {pair, sizeof(json_array_record)},
            {json_array_at(pair, 0), sizeof(json_real_record)},
            {json_array_at(pair, 1), sizeof(json_integer_record)},
            {json_object_get(root, "name"), string_size("orderly")},
            {list, sizeof(json_array_record)},
            {json_array_at(list, 1), string_size("ab")},
            // [] gives back the room of its slots where it was carved.
            {json_array_at(list, 2),
             expect_shared_blocks(path) ? array_compact_size : sizeof(json_array_record)},
            {items, tree_piece_prefix + 3 * sizeof(json_value *)},
            {json_object_get(root, "empty"), sizeof(json_object_record)},
            {entries, tree_piece_prefix + decoded_entry_block({"pair", "name", "list", "empty"})},
        };
        carving_model model(expect_shared_blocks(path));
        for (const auto &m : made)
            model.add(m.second);
        EXPECT_EQ(live_sizes(), sorted(model.blocks));
        if (expect_shared_blocks(path)) {
            // Each record at its offset in the block the model puts it in,
            // records of one block in one hook block, of two in two; each
            // block counting its own.
            std::vector<char *> block_at(model.blocks.size(), nullptr);
            std::map<char *, uint32_t> counted;
            for (size_t i = 0; i < made.size(); i++) {
                // A piece's prefix holds its word where a record has its type.
                const uint32_t word = i == 8 || i == 10
                                          ? *reinterpret_cast<uint32_t *>(made[i].first)
                                          : record_block_word(made[i].first);
                EXPECT_EQ(word, model.offsets[i]) << i;
                char *block = reinterpret_cast<char *>(made[i].first) - word;
                ASSERT_EQ(live_blocks.count(block), 1u) << i;
                EXPECT_EQ(live_blocks[block], model.blocks[model.in_block[i]]) << i;
                if (!block_at[model.in_block[i]])
                    block_at[model.in_block[i]] = block;
                EXPECT_EQ(block_at[model.in_block[i]], block) << i;
                counted[block]++;
            }
            EXPECT_EQ(counted.size(), model.blocks.size());
            for (const auto &[block, n] : counted)
                EXPECT_EQ(reinterpret_cast<tree_block *>(block)->live.load(), n);
            // In reading order: within a block upwards, the blocks one after
            // the other.
            for (size_t i = 1; i < made.size(); i++)
                if (model.in_block[i] == model.in_block[i - 1]) {
                    EXPECT_GT(made[i].first, made[i - 1].first) << i;
                }
        } else {
            for (size_t i = 0; i < made.size(); i++) {
                EXPECT_EQ(live_blocks.count(made[i].first), 1u) << i;
                const uint32_t word = i == 8 || i == 10
                                          ? *reinterpret_cast<uint32_t *>(made[i].first)
                                          : record_block_word(made[i].first);
                EXPECT_EQ(word, 0u) << i;
            }
        }
        json_release(root);
        EXPECT_TRUE(live_blocks.empty());
    }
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

// ---- objects around the small limit ---------------------------------------

namespace {

using member_list = std::vector<std::pair<std::string, int64_t>>;

// An object's members as key occurrences: `distinct` keys in order, then
// repeats of earlier keys spread among them, each occurrence with its own
// integer; a repeat keeps the first place and takes the later value.
struct object_case {
    size_t distinct;
    size_t occurrences;
};

member_list occurrences_of(const object_case &c)
{
    member_list out;
    size_t next_new = 0, repeats = c.occurrences - c.distinct;
    for (size_t i = 0; i < c.occurrences; i++) {
        // A repeat at every third place while both kinds are left, of the key
        // two or more places back.
        const bool repeat = next_new > 0 && repeats > 0 && (i % 3 == 2 || next_new == c.distinct);
        std::string key;
        if (repeat) {
            key = "k" + std::to_string((i * 7) % next_new);
            repeats--;
        } else {
            key = "k" + std::to_string(next_new++);
        }
        out.emplace_back(key, static_cast<int64_t>(i));
    }
    return out;
}

// The members the occurrences leave, in order.
member_list members_of(const member_list &occ)
{
    member_list out;
    for (const auto &[key, value] : occ) {
        auto it =
            std::find_if(out.begin(), out.end(), [&](const auto &m) { return m.first == key; });
        if (it == out.end())
            out.emplace_back(key, value);
        else
            it->second = value;
    }
    return out;
}

// The bucket block of an object of n members, whichever way it was built:
// none within the small limit, else the smallest power of two (two at
// least) that holds n.
std::vector<size_t> bucket_block(size_t n)
{
    const size_t limit = current_table_routing() == bucket_path ? 0 : small_table_limit;
    if (n <= limit)
        return {};
    size_t buckets = 2;
    while (buckets < n)
        buckets *= 2;
    return {buckets * sizeof(hash_bucket)};
}

// The decoder's bucket block for n members: as the setters' for n members
// per decoded_bucket_load (the decoder reads more than it edits).
std::vector<size_t> decoded_bucket_block(size_t n)
{
    const size_t limit = current_table_routing() == bucket_path ? 0 : small_table_limit;
    if (n <= limit)
        return {};
    size_t buckets = 2;
    while (buckets * decoded_bucket_load < n)
        buckets *= 2;
    return {buckets * sizeof(hash_bucket)};
}

// The members in order, keys and values, and nothing more.
void expect_order(const json_value *o, const member_list &want)
{
    size_t i = 0;
    for (json_object_entry *e = json_object_first_entry(o); e;
         e = json_object_next_entry(o, e), i++) {
        ASSERT_LT(i, want.size());
        EXPECT_EQ(std::string(json_object_entry_key(e), json_object_entry_key_len(e)),
                  want[i].first);
        EXPECT_EQ(json_integer_get(json_object_entry_value(e)), want[i].second);
    }
    EXPECT_EQ(i, want.size());
    EXPECT_EQ(json_object_size(o), want.size());
}

// Every member found with its value and in order; keys that are absent but
// look alike (prefixes, extensions, the next key, and keys landing in the
// same bucket as a member at 32 buckets) are not found.
void expect_members(const json_value *o, const member_list &want)
{
    expect_order(o, want);
    std::vector<std::string> absent = {"", "k", "k" + std::to_string(want.size())};
    uint32_t member_buckets = 0;
    for (const auto &[key, value] : want) {
        json_value *v = json_object_getn(o, key.data(), key.size());
        EXPECT_TRUE(v && json_integer_get(v) == value) << key;
        absent.push_back(key + "x");
        absent.push_back(key + std::string(1, '\0'));
        member_buckets |= uint32_t{1} << (key_hash(key.data(), key.size(), hash_seed.load()) & 31);
    }
    for (int j = 0, found = 0; found < 8; j++) {
        const std::string k = "a" + std::to_string(j);
        if (member_buckets &
            (uint32_t{1} << (key_hash(k.data(), k.size(), hash_seed.load()) & 31))) {
            absent.push_back(k);
            found++;
        }
    }
    for (const std::string &k : absent)
        EXPECT_EQ(json_object_getn(o, k.data(), k.size()), nullptr) << k;
}

const object_case object_cases[] = {
    {8, 8},  {8, 9},   {8, 12},  {9, 9},   {9, 12}, {9, 20},
    {4, 12}, {16, 16}, {17, 17}, {17, 25}, {1, 1},
};

}  // namespace

// The blocks of an object built by the setters or by the decoder: the
// record, an integer per member, and the buckets its member count calls for
// (those of a repeat are gone, and so are the smaller bucket blocks that the
// setters went through; the decoder's come only with the first lookup, not
// with a walk); the setters' entries are a block each, the decoder's one
// block for every key it read.
TEST(TreeLayout, ObjectsAroundTheSmallLimit)
{
    for (const int storage : {shared_blocks, own_blocks})
        for (const int path : {0, 1}) {
            block_path blocks(storage);
            table_path route(path);
            for (const object_case &c : object_cases) {
                SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", "
                                                << table_routing_name(path) << ", " << c.distinct
                                                << " keys in " << c.occurrences << " occurrences");
                const auto occ = occurrences_of(c);
                const auto want = members_of(occ);
                ASSERT_EQ(want.size(), c.distinct);
                std::vector<size_t> by_setters = bucket_block(c.distinct), by_decoder;
                by_setters.push_back(sizeof(json_object_record));
                for (size_t i = 0; i < want.size(); i++)
                    by_setters.push_back(sizeof(json_integer_record));
                std::vector<std::string> keys_read;
                for (const auto &[key, value] : want)
                    by_setters.push_back(entry_size(key.c_str()));
                // The decoder: the record, an integer per occurrence (a repeat's
                // earlier value is released, but stays carved until its block
                // goes), the piece of entries.
                carving_model model(expect_shared_blocks(storage));
                model.record(sizeof(json_object_record));
                for (const auto &[key, value] : occ) {
                    keys_read.push_back(key);
                    model.record(sizeof(json_integer_record));
                }
                model.piece(decoded_entry_block(keys_read));
                if (!expect_shared_blocks(storage)) {
                    // Alone, a repeat's released integer is gone.
                    for (size_t i = 0; i < occ.size() - want.size(); i++)
                        model.blocks.erase(std::find(model.blocks.begin(), model.blocks.end(),
                                                     sizeof(json_integer_record)));
                }
                by_decoder.insert(by_decoder.end(), model.blocks.begin(), model.blocks.end());
                // The decoder's buckets come with the first lookup.
                std::vector<size_t> looked_up = decoded_bucket_block(c.distinct);
                looked_up.insert(looked_up.end(), by_decoder.begin(), by_decoder.end());
                by_setters = sorted(by_setters);
                by_decoder = sorted(by_decoder);
                looked_up = sorted(looked_up);
                std::string text = "{";
                for (const auto &[key, value] : occ)
                    text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
                text += "}";
                {
                    recording_scope hooks;
                    json_value *o = json_object_create();
                    for (const auto &[key, value] : occ)
                        ASSERT_EQ(json_object_set_new(o, key.c_str(), json_integer_create(value)),
                                  0);
                    EXPECT_EQ(live_sizes(), by_setters) << "setters";
                    expect_members(o, want);
                    json_release(o);
                    EXPECT_TRUE(live_blocks.empty());
                }
                {
                    recording_scope hooks;
                    json_value *o = json_parse(text.data(), text.size(), 0, nullptr);
                    ASSERT_NE(o, nullptr) << text;
                    EXPECT_EQ(live_sizes(), by_decoder) << text;
                    expect_order(o, want);
                    EXPECT_EQ(live_sizes(), by_decoder) << "a walk builds no index: " << text;
                    expect_members(o, want);
                    EXPECT_EQ(live_sizes(), looked_up) << text;
                    json_release(o);
                    EXPECT_TRUE(live_blocks.empty());
                }
            }
        }
}

// Entries the decoder made in one block are deleted, replaced, cleared and
// joined by entries of their own like any others: a random walk of edits
// against a model, on objects on both sides of the small limit and with
// repeats, leaves the members the model has and, once released, no block.
TEST(TreeLayout, DecodedEntriesTakeEveryEdit)
{
    std::mt19937 rng(20261222);
    for (const int storage : {shared_blocks, own_blocks})
        for (const int path : {0, 1}) {
            block_path blocks(storage);
            table_path route(path);
            for (const object_case &c : object_cases) {
                SCOPED_TRACE(testing::Message() << block_routing_name(storage) << ", "
                                                << table_routing_name(path) << ", " << c.distinct
                                                << " keys in " << c.occurrences << " occurrences");
                for (int round = 0; round < 20; round++) {
                    recording_scope hooks;
                    const auto occ = occurrences_of(c);
                    member_list model = members_of(occ);
                    std::string text = "{";
                    for (const auto &[key, value] : occ)
                        text +=
                            (text.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
                    text += "}";
                    json_value *o = json_parse(text.data(), text.size(), 0, nullptr);
                    ASSERT_NE(o, nullptr);
                    for (int step = 0; step < 30; step++) {
                        // A key the object was read with, or one of a few others
                        // (not of the k<n> form that expect_members takes as absent).
                        const std::string key = rng() % 2 ? "k" + std::to_string(rng() % c.distinct)
                                                          : "z" + std::to_string(rng() % 4);
                        auto it = std::find_if(model.begin(), model.end(),
                                               [&](const auto &m) { return m.first == key; });
                        const int64_t value = 1000 + step;
                        switch (rng() % 8) {
                        case 0:
                        case 1:
                        case 2:  // delete, present or not
                            EXPECT_EQ(json_object_del(o, key.c_str()), it == model.end() ? -1 : 0);
                            if (it != model.end())
                                model.erase(it);
                            break;
                        case 3:
                        case 4:  // replace or add
                            ASSERT_EQ(
                                json_object_set_new(o, key.c_str(), json_integer_create(value)), 0);
                            if (it == model.end())
                                model.emplace_back(key, value);
                            else
                                it->second = value;
                            break;
                        case 5: {  // update from another decoded object
                            const std::string other = "{\"" + key + "\":" + std::to_string(value) +
                                                      ",\"u" + std::to_string(step) +
                                                      "\":" + std::to_string(-value) + "}";
                            json_value *from = json_parse(other.data(), other.size(), 0, nullptr);
                            ASSERT_NE(from, nullptr);
                            ASSERT_EQ(json_object_update(o, from), 0);
                            json_release(from);
                            if (it == model.end())
                                model.emplace_back(key, value);
                            else
                                it->second = value;
                            model.emplace_back("u" + std::to_string(step), -value);
                            break;
                        }
                        case 6:  // clear, now and then
                            if (rng() % 4 == 0) {
                                ASSERT_EQ(json_object_clear(o), 0);
                                model.clear();
                            }
                            break;
                        default: {  // a copy reads the same
                            json_value *copy = json_deep_copy(o);
                            ASSERT_NE(copy, nullptr);
                            EXPECT_EQ(json_equal(copy, o), 1);
                            json_release(copy);
                            break;
                        }
                        }
                    }
                    // The model's members in order, found by key; every other
                    // key the walk could have used is absent.
                    expect_order(o, model);
                    for (size_t k = 0; k < c.distinct + 4; k++) {
                        const std::string key = k < c.distinct
                                                    ? "k" + std::to_string(k)
                                                    : "z" + std::to_string(k - c.distinct);
                        auto it = std::find_if(model.begin(), model.end(),
                                               [&](const auto &m) { return m.first == key; });
                        json_value *v = json_object_get(o, key.c_str());
                        if (it == model.end())
                            EXPECT_EQ(v, nullptr) << key;
                        else
                            EXPECT_TRUE(v && json_integer_get(v) == it->second) << key;
                    }
                    json_release(o);
                    EXPECT_TRUE(live_blocks.empty());
                }
            }
        }
}

// A decoded object that only its own member holds (through an array) is
// ended by the release inside clear or delete: its entry block must outlive
// the releases that still walk it, and go with the object.
TEST(TreeLayout, DecodedObjectEndedFromInsideItsOwnEdit)
{
    for (int how = 0; how < 4; how++) {
        block_path blocks(how / 2 ? own_blocks : shared_blocks);
        recording_scope hooks;
        const char text[] = R"({"a":[1],"b":2,"c":"three"})";
        json_value *o = json_parse(text, sizeof text - 1, 0, nullptr);
        ASSERT_NE(o, nullptr);
        json_value *a = json_object_get(o, "a");
        ASSERT_EQ(json_array_append_new(a, json_retain(o)), 0);  // o holds a holds o
        json_release(o);                                         // only the loop keeps them
        if (how % 2 == 0)
            EXPECT_EQ(json_object_clear(o), 0);
        else
            EXPECT_EQ(json_object_del(o, "a"), 0);
        EXPECT_TRUE(live_blocks.empty())
            << (how % 2 == 0 ? "clear" : "delete") << ", " << block_routing_name(how / 2);
    }
}

namespace {

// The text as one read after another, for a reader.
struct text_source {
    std::string text;
    size_t pos = 0;
    static size_t read(char *buffer, size_t size, void *data)
    {
        auto *s = static_cast<text_source *>(data);
        const size_t n = std::min(size, s->text.size() - s->pos);
        std::memcpy(buffer, s->text.data() + s->pos, n);
        s->pos += n;
        return n;
    }
};

// The length of a string whose record is `size` bytes.
size_t length_for_record(size_t size) { return size - sizeof(json_string_record) - 1; }

// A reader's strings, carved one after the other from its blocks, kept after
// it is gone: records that fill a block to its end or just pass it, first in
// a fresh block (whose head takes room too) and after others, and records
// around the limit above which a record has a block of its own, also when
// the current block has room for them.  The blocks are the model's.
TEST(TreeLayout, StringsAtTheEdgesOfTheBlocks)
{
    std::vector<std::vector<size_t>> sequences;  // record sizes
    for (size_t r = 232; r <= 272; r += 4)
        sequences.push_back({r});
    for (size_t r = 488; r <= 528; r += 4)
        sequences.push_back({32, r});
    for (size_t r = 1000; r <= 1040; r += 4)
        sequences.push_back({32, 240, r});
    std::vector<size_t> grown(40, 400);  // blocks grown to their largest
    for (size_t r = 2032; r <= 2072; r += 4)
        grown.push_back(r);
    sequences.push_back(grown);
    for (const int storage : {shared_blocks, own_blocks}) {
        block_path route(storage);
        for (const std::vector<size_t> &records : sequences) {
            SCOPED_TRACE(testing::Message()
                         << block_routing_name(storage) << ", " << records.size()
                         << " records, the last of " << records.back() << " bytes");
            recording_scope hooks;
            carving_model model(expect_shared_blocks(storage));
            text_source source;
            for (size_t r : records) {
                ASSERT_EQ(string_size(std::string(length_for_record(r), 'x').c_str()), r);
                source.text += "\"" + std::string(length_for_record(r), 'x') + "\"\n";
                model.record(r);
            }
            std::vector<json_value *> kept;
            json_reader *reader = json_reader_create(text_source::read, &source, 0);
            json_value *v;
            while (json_reader_next(reader, &v, nullptr) == 1)
                kept.push_back(v);
            json_reader_destroy(reader);
            ASSERT_EQ(kept.size(), records.size());
            EXPECT_EQ(live_sizes(), sorted(model.blocks));
            for (json_value *k : kept)
                json_release(k);
            EXPECT_TRUE(live_blocks.empty());
        }
    }
}

}  // namespace
