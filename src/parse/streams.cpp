// Parsing from streams: a FILE or a read callback, through a window that
// slides over the input and never holds more than itself and the longest
// token.  A reader keeps the parser, and so the bytes read ahead, between the
// values of a sequence.
#include <cerrno>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#  include <sys/stat.h>
#  include <unistd.h>
#  define ORDERLY_PARSE_DESCRIPTORS 1
#endif

#include "exact_number.h"
#include "parse/grammar.h"

using namespace orderly::internal;

namespace orderly::internal {

namespace {

// End of input is final once seen: on a terminal, where the user typed it,
// another read would wait for a second one.  (glibc's fread of a request
// larger than its buffer reads the descriptor again whatever the end-of-file
// flag says.)
size_t file_read(char *buffer, size_t size, void *data)
{
    FILE *file = static_cast<FILE *>(data);
    if (feof(file))
        return 0;
    const size_t n = fread(buffer, 1, size, file);
    if (n == 0 && ferror(file))
        return static_cast<size_t>(-1);
    return n;
}

#if ORDERLY_PARSE_DESCRIPTORS
// A pipe, terminal or socket: fread would wait for a full window (or the end
// of the input) before handing anything back, holding back values that have
// arrived whole.  read(2) returns what is there.  Bytes the caller's own
// reads left in the FILE's buffer come first (glibc shows how many).
size_t descriptor_read(char *buffer, size_t size, void *data)
{
    FILE *file = static_cast<FILE *>(data);
    if (feof(file))
        return 0;
#  if defined(__GLIBC__)
    if (file->_IO_read_ptr < file->_IO_read_end) {
        const size_t buffered = static_cast<size_t>(file->_IO_read_end - file->_IO_read_ptr);
        return fread(buffer, 1, buffered < size ? buffered : size, file);
    }
#  endif
    for (;;) {
        const ssize_t n = read(fileno(file), buffer, size);
        if (n > 0)
            return static_cast<size_t>(n);
        if (n == 0) {
            // The end seen here is the FILE's too, so that no later read of
            // it, the library's or the caller's, waits for another.
#  if defined(__GLIBC__)
            file->_flags |= _IO_EOF_SEEN;
#  endif
            return 0;
        }
        if (errno != EINTR)
            return static_cast<size_t>(-1);
    }
}

bool is_interactive(FILE *file)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0)
        return false;
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}
#endif

// json_parse_file and json_parse_stream end after the whole input.
json_value *parse_whole_stream(json_read_fn read, void *data, uint32_t flags,
                               json_parse_error *error)
{
    parser ps;
    json_value *value = nullptr;
    if (parser_start(ps, {nullptr, 0, read, data}, flags, parse_stream_flags, error))
        parse_run(ps, parse_end::whole_input, &value, error);
    parser_free(ps);
    return value;
}

}  // namespace

}  // namespace orderly::internal

struct json_reader {
    parser ps;
    bool failed;  // every later call repeats `last`
    json_parse_error last;
};

json_value *json_parse_file(FILE *file, uint32_t flags, json_parse_error *error)
{
    if (!file) {
        parse_fail_argument(error, "null file");
        return nullptr;
    }
    return parse_whole_stream(file_read, file, flags, error);
}

json_value *json_parse_stream(json_read_fn read, void *data, uint32_t flags,
                              json_parse_error *error)
{
    if (!read) {
        parse_fail_argument(error, "null read function");
        return nullptr;
    }
    return parse_whole_stream(read, data, flags, error);
}

json_reader *json_reader_create(json_read_fn read, void *data, uint32_t flags)
{
    if (!read)
        return nullptr;
    json_reader *reader = static_cast<json_reader *>(json_mem_alloc(sizeof *reader));
    if (!reader)
        return nullptr;
    // Every value ends where its text ends: the stop flag is implied.  Bad
    // flags fail every json_reader_next, for good: they cannot be skipped.
    reader->failed = !parser_start(reader->ps, {nullptr, 0, read, data},
                                   flags & ~JSON_PARSE_STOP_AFTER_VALUE,
                                   parse_reader_flags & ~JSON_PARSE_STOP_AFTER_VALUE,
                                   &reader->last);
    return reader;
}

json_reader *json_reader_create_file(FILE *file, uint32_t flags)
{
    if (!file)
        return nullptr;
#if ORDERLY_PARSE_DESCRIPTORS
    if (is_interactive(file))
        return json_reader_create(descriptor_read, file, flags);
#endif
    return json_reader_create(file_read, file, flags);
}

int json_reader_next(json_reader *reader, json_value **value, json_parse_error *error)
{
    if (value)
        *value = nullptr;
    if (!reader || !value) {
        parse_fail_argument(error, !reader ? "null reader" : "null value pointer");
        return -1;
    }
    if (reader->failed) {
        // In line mode a bad line is only that line: the next one starts a
        // new value.  A read failure or a bad argument is for good.
        const bool lasting = reader->last.code == JSON_PARSE_READ_ERROR ||
                             reader->last.code == JSON_PARSE_BAD_ARGUMENT;
        if (!(reader->ps.flags & JSON_PARSE_LINES) || lasting) {
            if (error)
                *error = reader->last;
            return -1;
        }
        if (parser_skip_line(reader->ps) != 0) {
            if (!reader->ps.read_failed)
                return 0;  // the bad line was the last
            reader->last.code = JSON_PARSE_READ_ERROR;
            reader->last.offset = reader->ps.consumed + span(reader->ps.base, reader->ps.end);
            fill_message(&reader->last, "reading the input failed");
            if (error)
                *error = reader->last;
            return -1;
        }
        reader->failed = false;
    }
    // Without an error record a success's position is not worked out; a
    // failure's always is, since every later call repeats it.
    json_parse_error *out = error ? error : &reader->last;
    const int result = parse_run(reader->ps, parse_end::next_value, value, out, error != nullptr);
    if (result < 0) {
        reader->failed = true;
        if (out != &reader->last)
            reader->last = *out;
    }
    return result;
}

int json_reader_skip_line(json_reader *reader)
{
    if (!reader || !reader->failed)
        return -1;
    if (parser_skip_line(reader->ps) != 0)
        return -1;
    reader->failed = false;
    return 0;
}

int json_parse_events_stream(json_read_fn read, void *data, uint32_t flags,
                             const json_events *events, void *ctx, json_parse_error *error)
{
    if (!read) {
        parse_fail_argument(error, "null read function");
        return -1;
    }
    parser ps;
    int result = -1;
    if (parser_start(ps, {nullptr, 0, read, data}, flags, parse_stream_flags, error))
        result = parse_run_events(ps, parse_end::whole_input, events, ctx, error);
    parser_free(ps);
    return result < 0 ? -1 : 0;
}

void json_reader_destroy(json_reader *reader)
{
    if (!reader)
        return;
    parser_free(reader->ps);
    json_mem_free(reader);
}
