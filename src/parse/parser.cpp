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

namespace {

void parser_init_text(parser &ps, const char *text, size_t length, uint32_t flags)
{
    parser_init(ps, flags);
    ps.base = ps.cur = ps.counted = text;
    ps.line_start = reinterpret_cast<uintptr_t>(text);
    ps.end = text + length;
    ps.at_eof = true;
    ps.text_stays = true;
}

void parser_init_stream(parser &ps, json_read_fn read, void *data, uint32_t flags)
{
    parser_init(ps, flags);
    ps.read = read;
    ps.read_data = data;
}

}  // namespace

bool parser_start(parser &ps, const parse_input &input, uint32_t flags, uint32_t allowed,
                  json_parse_error *error)
{
    // A null text is set up as empty, so that no pointer is made past it.
    const bool null_text = !input.read && !input.text && input.length;
    if (input.read)
        parser_init_stream(ps, input.read, input.data, flags);
    else
        parser_init_text(ps, input.text, null_text ? 0 : input.length, flags);
    ps.count_positions = error != nullptr;
    const char *why = nullptr;
    if (null_text)
        why = "null text with a non-zero length";
    else if (flags & ~allowed)
        why = allowed == parse_stream_flags ? "unknown parse flags for a stream"
                                            : "unknown parse flags";
    else
        why = parse_flags_conflict(flags);
    if (!why)
        return true;
    parse_fail_argument(error, why);
    return false;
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
