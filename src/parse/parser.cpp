// The parser's set-up and release: its inline blocks, its carver, and the
// two sources of bytes (text in memory, a read function).
#include <cstddef>
#include <cstring>

#include "parse/grammar.h"

namespace orderly::internal {

namespace {

void parser_init(parser &ps, uint32_t flags)
{
    memset(&ps, 0, offsetof(parser, frames_inline));
    ps.line = ps.counted_line = ps.counted_column = 1;
    ps.count_positions = true;
    ps.flags = flags;
    ps.frames = ps.frames_inline;
    ps.frames_size = parse_inline_frames;
    ps.values = ps.values_inline;
    ps.values_size = parse_inline_values;
    ps.scratch = ps.scratch_inline;
    ps.scratch_size = parse_inline_scratch;
    ps.keys = ps.keys_inline;
    ps.keys_size = parse_inline_keys;
    ps.key_bytes = ps.key_bytes_inline;
    ps.key_bytes_size = parse_inline_key_bytes;
    tree_carver_init(ps.blocks);
}

}  // namespace

void parser_init_text(parser &ps, const char *text, size_t length, uint32_t flags)
{
    parser_init(ps, flags);
    ps.base = ps.cur = ps.counted = text;
    ps.line_start = reinterpret_cast<uintptr_t>(text);
    ps.end = text + length;
    ps.at_eof = true;
}

void parser_init_stream(parser &ps, json_read_fn read, void *data, uint32_t flags)
{
    parser_init(ps, flags);
    ps.read = read;
    ps.read_data = data;
}

void parser_free(parser &ps)
{
    json_mem_free(ps.buffer);
    if (ps.scratch != ps.scratch_inline)
        json_mem_free(ps.scratch);
    if (ps.frames != ps.frames_inline)
        json_mem_free(ps.frames);
    if (ps.values != ps.values_inline)
        json_mem_free(ps.values);
    if (ps.keys != ps.keys_inline)
        json_mem_free(ps.keys);
    if (ps.key_bytes != ps.key_bytes_inline)
        json_mem_free(ps.key_bytes);
    tree_carver_close(ps.blocks);
    ps.buffer = nullptr;
    ps.buffer_size = 0;
    parser_init(ps, ps.flags);
}

}  // namespace orderly::internal
