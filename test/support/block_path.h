// The test routing of the decoder's record storage for one scope: shared
// blocks (where the build has room for a record's block word), or one block
// per record, the storage of builds without that room.  And a model of the
// blocks the decoder asks the hooks for, from the records it makes in order.
#ifndef ORDERLY_TEST_BLOCK_PATH_H
#define ORDERLY_TEST_BLOCK_PATH_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tree_block.h"

enum block_routing : int { shared_blocks = 0, own_blocks = 1 };

// Sets orderly::internal::tree_block_force_path for one scope.
struct block_path {
    orderly::internal::storage_route saved;
    explicit block_path(int path) : saved(orderly::internal::tree_block_force_path)
    {
        orderly::internal::tree_block_force_path =
            static_cast<orderly::internal::storage_route>(path);
    }
    ~block_path() { orderly::internal::tree_block_force_path = saved; }
    block_path(const block_path &) = delete;
    block_path &operator=(const block_path &) = delete;
};

inline const char *block_routing_name(int path)
{
    return path == shared_blocks ? "shared blocks" : "own blocks";
}

// Whether a decoder under this routing should share blocks: only on a
// 64-bit build (the 32-bit one has no room for the block word), and not
// under the test routing.  Decided from the pointer size, not from the
// library's own constant, so that a 32-bit build taking the block path
// shows.
inline bool expect_shared_blocks(int path) { return path == shared_blocks && sizeof(void *) == 8; }

// The hook blocks a decoder makes for records and pieces (array slots,
// entries) of the given sizes, in the order it makes them: carved in 8-byte
// steps after an 8-byte head from blocks of 256 bytes doubling to 32 KiB, a
// new block whenever the next one does not fit (doubled once more while
// that one would not fit even a fresh block); a record above 2 KiB, or a
// piece whose 8-byte prefix and bytes are, in a block of its own.  With
// shared blocks off, every record and piece is a block of its own.
struct carving_model {
    bool shared;
    std::vector<size_t> blocks;    // sizes asked of the hooks
    std::vector<size_t> offsets;   // of each record or piece's start in its block, 0 when alone
    std::vector<size_t> in_block;  // the index in blocks of each record or piece's block
    size_t used = 0, size = 0, next = 256, current = 0;

    explicit carving_model(bool shared_) : shared(shared_) {}

    void add(size_t n)
    {
        const size_t r = (n + 7) / 8 * 8;
        if (!shared || n > 2048) {
            blocks.push_back(n);
            offsets.push_back(0);
            in_block.push_back(blocks.size() - 1);
            return;
        }
        if (size == 0 || used + r > size) {
            while (next - 8 < r)
                next *= 2;
            blocks.push_back(next);
            size = next;
            used = 8;
            next = std::min<size_t>(next * 2, 32768);
            current = blocks.size() - 1;
        }
        offsets.push_back(used);
        in_block.push_back(current);
        used += r;
    }
    void record(size_t n) { add(n); }
    void piece(size_t n) { add(8 + n); }
};

#endif
