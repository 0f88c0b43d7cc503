// Input, progress, output and the atomic rewrite in place: how the command
// reads files and standard input and writes its results.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"

namespace orderly_cli {

// ---- memory ---------------------------------------------------------------

// A command that reads one whole document (or two, for diff) uses it and
// drops all of it at the end: blocks from a bump allocator behind the
// library's hooks cost a pointer increment, and freeing the tree costs
// nothing, where malloc and free block by block took a fifth of the time.
// Nothing is given back before the process ends (the number formatter even
// keeps freed blocks on lists of its own), so --lines and commands over
// several files keep malloc, whose memory each value gives back.
namespace arena {

struct chunk {
    chunk *next;
};

// Set once the hooks are the arena's: a document's tree is then left as it
// is at the end, since releasing it would walk it only to give nothing back.
bool in_use = false;
constexpr size_t chunk_size = 4u << 20;
constexpr size_t align = 16;
chunk *chunks = nullptr;
char *at = nullptr;
size_t left = 0;

void *alloc(size_t size)
{
    size = (size + align - 1) & ~(align - 1);
    if (size > left) {
        // A block larger than a chunk (a long token's window, a long
        // array's slots) gets a chunk of its own.
        const size_t n = size > chunk_size - align ? size + align : chunk_size;
        chunk *c = static_cast<chunk *>(std::malloc(n));
        if (!c)
            return nullptr;
        c->next = chunks;
        chunks = c;
        char *start = reinterpret_cast<char *>(c) + align;
        if (size > chunk_size - align)
            return start;  // the current chunk stays the one to bump
        at = start;
        left = n - align;
    }
    void *p = at;
    at += size;
    left -= size;
    return p;
}

void release(void *) {}

}  // namespace arena

// ---- input ----------------------------------------------------------------

// A one-line display of bytes read, percent and speed, redrawn a few times a
// second and cleared at the end; only for a large file when stderr is a
// terminal, so pipes and logs never see it.

// Opens FILE, or standard input for "-"; false (and a message) on failure.
bool open_input(const std::string &path, input &in)
{
    if (path == "-") {
        in.name = "<stdin>";
        in.file = stdin;
    } else {
        in.name = path;
        in.file = std::fopen(path.c_str(), "rb");
        if (!in.file) {
            std::fprintf(stderr, "orderly: cannot open '%s': %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
        in.owned = true;
        struct stat st;
        if (fstat(fileno(in.file), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "orderly: cannot read '%s': %s\n", path.c_str(),
                         std::strerror(EISDIR));
            return false;
        }
    }
    // The library asks for whole windows of 64 KiB: each is one read(2)
    // straight into the window (the FILE is only for its name and seeking).
    std::setvbuf(in.file, nullptr, _IONBF, 0);
    struct stat st;
    in.may_wait = fstat(fileno(in.file), &st) == 0 &&
                  (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
    in.shown.begin(in.file);
    return true;
}

// Whether a read of fd would wait: nothing has arrived and the writer has
// not closed its end.
bool would_wait(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

// Reads what has arrived, up to size bytes, with read(2): a pipe's lines
// come through as they come, where fread would wait for a full window (and,
// on a terminal, read again after the end-of-file key, waiting for a second
// one; the library's reading stops at the first end it is given).
// Before a read that would wait, what is written so far goes out: a slow
// producer's values then come out as they come, and plentiful input is
// written in large pieces.
size_t read_input(char *buffer, size_t size, void *data)
{
    input *in = static_cast<input *>(data);
    if (in->replay_left) {
        const size_t n = size < in->replay_left ? size : in->replay_left;
        std::memcpy(buffer, in->replay, n);
        in->replay += n;
        in->replay_left -= n;
        return n;
    }
    if (in->may_wait && would_wait(fileno(in->file)))
        std::fflush(stdout);
    ssize_t n;
    while ((n = read(fileno(in->file), buffer, size)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        in->read_failed = true;
        in->read_errno = errno;
        return static_cast<size_t>(-1);
    }
    if (in->recording)
        in->recording->append(buffer, static_cast<size_t>(n));
    in->shown.advance(static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

void report_parse_error(const input &in, const json_parse_error &err)
{
    if (err.code == JSON_PARSE_READ_ERROR && in.read_failed)
        std::fprintf(stderr, "orderly: cannot read '%s': %s\n", in.name.c_str(),
                     std::strerror(in.read_errno));
    else
        std::fprintf(stderr, "%s:%zu:%zu: %s\n", in.name.c_str(), err.line, err.column,
                     err.message);
}

// The whole document of a file, or null after reporting why.
json_value *read_document(const std::string &path, uint32_t flags, std::string *shown_name)
{
    input in;
    if (!open_input(path, in))
        return nullptr;
    if (shown_name)
        *shown_name = in.name;
    json_parse_error err;
    json_value *v = json_parse_stream(read_input, &in, flags, &err);
    in.shown.end();
    if (!v)
        report_parse_error(in, err);
    return v;
}

// ---- output -----------------------------------------------------------------

// Colours JSON text on its way to standard output, token by token, in jq's
// default colours: punctuation bold, keys bold blue, strings green, null
// grey, numbers and booleans plain.  The text is the writer's (valid JSON,
// in any pieces), so a small state machine reads it: a string is known to
// be a key only at the byte after it, which in the writer's text is ':'.

painter *stdout_painter = nullptr;

bool write_bytes(FILE *out, const char *bytes, size_t n)
{
    if (stdout_painter && out == stdout) {
        const std::string &text = stdout_painter->paint(bytes, n);
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    }
    return std::fwrite(bytes, 1, n, out) == n;
}

// Ends a value's text: its line feed, after what the painter still holds.
bool write_line_end(FILE *out)
{
    if (stdout_painter && out == stdout) {
        const std::string &text = stdout_painter->finish();
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
            return false;
    }
    return std::fputc('\n', out) != EOF;
}

// The encoder hands over small pieces (a key, a number, a separator): they
// gather here and go to the file 64 KiB at a time, not one stdio call each.
struct text_sink {
    FILE *out;
    size_t used;
    bool failed;
    static char buffer[1 << 16];

    bool flush()
    {
        if (used && !write_bytes(out, buffer, used))
            failed = true;
        used = 0;
        return !failed;
    }
    static int put(const char *text, size_t length, void *data)
    {
        text_sink *s = static_cast<text_sink *>(data);
        if (s->used + length > sizeof buffer && !s->flush())
            return -1;
        if (length > sizeof buffer)
            return write_bytes(s->out, text, length) ? 0 : -1;
        std::memcpy(buffer + s->used, text, length);
        s->used += length;
        return 0;
    }
};
char text_sink::buffer[1 << 16];

// The value's text and a line feed; a string's bytes alone with `raw`.  An
// encoding failure is reported against `name`.
bool write_value(FILE *out, const json_value *v, uint32_t flags, bool raw, const std::string &name,
                 bool *io_error)
{
    *io_error = false;
    if (raw && json_is_string(v)) {
        // A string's own bytes: never coloured.
        if (std::fwrite(json_string_text(v), 1, json_string_length(v), out) !=
                json_string_length(v) ||
            std::fputc('\n', out) == EOF) {
            *io_error = true;
            return false;
        }
        return true;
    }
    json_encode_status status;
    text_sink sink{out, 0, false};
    const int encoded = json_encode_checked(v, text_sink::put, &sink, flags, &status);
    if (encoded == 0 && !sink.flush())
        status.code = JSON_ENCODE_SINK_FAILED;
    if (encoded != 0 || status.code != JSON_ENCODE_OK) {
        if (status.code == JSON_ENCODE_SINK_FAILED) {
            *io_error = true;
        } else {
            std::fprintf(stderr, "%s: cannot write the value at '%s' (encoder code %d)\n",
                         name.c_str(), status.path, static_cast<int>(status.code));
        }
        return false;
    }
    if (!write_line_end(out)) {
        *io_error = true;
        return false;
    }
    return true;
}

// ---- what each command does to one document ----------------------------------

// Turns a document (whose reference it takes over) into the one to write, or
// returns null after reporting why (the document then released).  `where`
// names the input, with its line for --lines.
using transform = std::function<json_value *(json_value *doc, const std::string &where)>;

// Processes one input into out: every value of it (a whole document, or one
// per line) through `step`, each result written.  With `write` false (check)
// nothing is written.  exit_ok or exit_failed.
int process(input &in, FILE *out, const options &o, const transform &step, bool write,
            bool *io_error)
{
    const uint32_t flags = output_flags(o);
    *io_error = false;
    if (!o.lines) {
        json_parse_error err;
        json_value *doc = json_parse_stream(read_input, &in, o.parse_flags, &err);
        in.shown.end();
        if (!doc) {
            report_parse_error(in, err);
            return exit_failed;
        }
        json_value *result = step ? step(doc, in.name) : doc;
        if (!result)
            return exit_failed;
        const bool ok = !write || write_value(out, result, flags, o.raw, in.name, io_error);
        if (!arena::in_use)
            json_release(result);
        return ok ? exit_ok : exit_failed;
    }
    // The library's line mode: each value on a line of its own, a bad line
    // reported with its number and the next line read on.
    json_reader *reader = json_reader_create(read_input, &in, o.parse_flags | JSON_PARSE_LINES);
    if (!reader) {
        std::fprintf(stderr, "orderly: out of memory\n");
        return exit_failed;
    }
    int status = exit_ok;
    line_failures failures;
    for (;;) {
        json_value *doc;
        json_parse_error err;
        const int r = json_reader_next(reader, &doc, &err);
        if (r == 0)
            break;
        if (r < 0) {
            report_parse_error(in, err);
            status = exit_failed;
            if (!failures.goes_on(err))
                break;
            continue;
        }
        // The position after the value is past its line's line feed, or at
        // the end of its line when the input ends there.
        const size_t line = err.column == 1 && err.line > 1 ? err.line - 1 : err.line;
        const std::string where = in.name + ":" + std::to_string(line);
        json_value *result = step ? step(doc, where) : doc;
        if (!result) {
            status = exit_failed;
            break;
        }
        const bool ok = !write || write_value(out, result, flags, o.raw, where, io_error);
        json_release(result);
        if (!ok) {
            status = exit_failed;
            break;
        }
    }
    in.shown.end();
    json_reader_destroy(reader);
    return status;
}

// ---- in-place rewriting -------------------------------------------------------

// The file a path names in the end: a symbolic link's target (through every
// link on the way), which is what an edit in place rewrites, leaving the
// links as they are.
std::string final_target(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;  // a dangling link: opening it reports why
    std::string target = resolved;
    std::free(resolved);
    return target;
}

// Writes FILE's new text to a temporary file beside it (beside a symbolic
// link's target) and renames that over it, so that readers see the old file
// or the new one, never a part; on any error the temporary goes and FILE is
// untouched.  The new file keeps the old one's mode.
int rewrite_in_place(const std::string &named,
                     const std::function<int(input &, FILE *, bool *)> &produce)
{
    input in;
    if (!open_input(named, in))
        return exit_failed;
    const std::string path = final_target(named);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp =
        (slash == std::string::npos ? std::string() : dir) + "." + base + ".orderly-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        std::fprintf(stderr, "orderly: cannot create a temporary file in '%s': %s\n", dir.c_str(),
                     std::strerror(errno));
        return exit_failed;
    }
    temp = name.data();
    FILE *out = fdopen(fd, "wb");
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        std::fprintf(stderr, "orderly: cannot write '%s': %s\n", temp.c_str(),
                     std::strerror(errno));
        return exit_failed;
    }
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    bool io_error = false;
    int status = produce(in, out, &io_error);
    // The new file keeps the old one's owner and group where that is
    // allowed (the owner only for root; the group for a member of it), then
    // its permissions: a change of owner may clear the set-id bits.
    struct stat st;
    if (status == exit_ok && fstat(fileno(in.file), &st) == 0) {
        if (fchown(fd, st.st_uid, st.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Neither is allowed: the file is the caller's, as any new one.
        }
        fchmod(fd, st.st_mode & 07777);
    }
    if (std::fflush(out) != 0 || std::ferror(out))
        io_error = true;
    if (status == exit_ok && !io_error && fsync(fd) != 0)
        io_error = true;
    const int saved = errno;
    if (std::fclose(out) != 0)
        io_error = true;
    if (io_error) {
        std::fprintf(stderr, "orderly: cannot write '%s': %s\n", temp.c_str(),
                     std::strerror(saved));
        status = exit_failed;
    }
    if (status == exit_ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "orderly: cannot replace '%s': %s\n", path.c_str(),
                     std::strerror(errno));
        status = exit_failed;
    }
    if (status != exit_ok)
        unlink(temp.c_str());
    return status;
}

// ---- the commands -------------------------------------------------------------

int finish_stdout(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "orderly: write error on standard output: %s\n", std::strerror(errno));
        return exit_failed;
    }
    return status;
}

// Runs `produce` over each path: in place with -i, else into stdout.
int each_file(const options &o, const std::vector<std::string> &paths,
              const std::function<int(input &, FILE *, bool *)> &produce)
{
    int status = exit_ok;
    for (const std::string &path : paths) {
        int s;
        if (o.in_place) {
            s = rewrite_in_place(path, produce);
        } else {
            input in;
            if (!open_input(path, in)) {
                s = exit_failed;
            } else {
                bool io_error = false;
                s = produce(in, stdout, &io_error);
                if (io_error) {
                    std::fprintf(stderr, "orderly: write error on standard output: %s\n",
                                 std::strerror(errno));
                    return exit_failed;  // no point going on
                }
            }
        }
        if (s != exit_ok)
            status = s;
    }
    return finish_stdout(status);
}

std::vector<std::string> files_or_stdin(const std::vector<std::string> &operands, size_t from)
{
    std::vector<std::string> files(operands.begin() + static_cast<std::ptrdiff_t>(from),
                                   operands.end());
    if (files.empty())
        files.push_back("-");
    return files;
}

}  // namespace orderly_cli
