// orderly: format, check, query, patch, merge and diff JSON files from the
// command line.  A user of the library like any other: it reads through
// json_parse_stream and the sequence reader, writes through the encoder,
// formats without a tree through the event reader and the streaming writer,
// and reports errors the way compilers do (FILE:LINE:COLUMN: message).
//
// Exit status: 0 success; 1 invalid input, a failed "test", a pointer that
// names nothing, an I/O error; 2 a usage error.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orderly.h"
#include "query.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// Inputs above this size show a progress line when stderr is a terminal.
constexpr uint64_t progress_threshold = 64ull << 20;

const char usage_text[] = "usage: orderly [fmt] [options] [FILE...]\n"
                          "       orderly check [--lines] [options] FILE...\n"
                          "       orderly get [--raw] [options] POINTER [FILE]\n"
                          "       orderly patch [options] PATCH [FILE]\n"
                          "       orderly merge [options] PATCH [FILE]\n"
                          "       orderly diff [options] A B\n"
                          "       orderly query [-r] [--paths] [--lines] PATH [FILE...]\n";

const char help_text[] =
    "\n"
    "Commands:\n"
    "  fmt      format each FILE (the default command)\n"
    "  check    validate: nothing on success, FILE:LINE:COLUMN: message per bad file\n"
    "  get      print the value at an RFC 6901 JSON Pointer\n"
    "  patch    apply the RFC 6902 JSON Patch in file PATCH\n"
    "  merge    apply the RFC 7396 merge patch in file PATCH\n"
    "  diff     print the RFC 6902 patch that turns A into B\n"
    "  query    print the nodes the RFC 9535 JSONPath PATH selects, one a line\n"
    "A FILE of \"-\", or none, is standard input.\n"
    "\n"
    "Output options:\n"
    "  --indent N          N spaces per level, 0 to 31 (default 2; 0: one line)\n"
    "  --compact           one line, no blanks after ':' and ','\n"
    "  --sort-keys         members in byte order of their keys\n"
    "  --ascii             escape every character above U+007F\n"
    "  --precision P       reals with at most P significant digits, 1 to 31\n"
    "  --lines             newline-delimited JSON in and out: one value per line\n"
    "  --raw               get: a string as its bytes, without quotes\n"
    "  -i, --in-place      rewrite each FILE in place (fmt, patch, merge); on any\n"
    "                      error the file is left untouched\n"
    "Input options:\n"
    "  --allow-comments         accept // and /* */ comments\n"
    "  --allow-trailing-commas  accept a comma before ] and }\n"
    "  --big-numbers-exact      keep numbers beyond int64 and double exactly\n"
    "\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "Exit status: 0 success; 1 invalid input, a failed test, a pointer that\n"
    "names nothing, an I/O error; 2 a usage error.\n";

struct options {
    std::string command = "fmt";
    int indent = 2;
    bool compact = false;
    bool sort_keys = false;
    bool ascii = false;
    int precision = 0;
    bool lines = false;
    bool raw = false;
    bool in_place = false;
    uint32_t parse_flags = 0;
    std::vector<std::string> operands;
};

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "orderly: %s\n%sTry 'orderly --help' for more.\n", message.c_str(),
                 usage_text);
    return exit_usage;
}

uint32_t output_flags(const options &o)
{
    uint32_t flags = JSON_FMT_ANY | JSON_FMT_PRECISION(o.precision);
    if (o.compact || o.lines)
        flags |= JSON_FMT_COMPACT;
    else
        flags |= JSON_FMT_INDENT(o.indent);
    if (o.sort_keys)
        flags |= JSON_FMT_SORT_KEYS;
    if (o.ascii)
        flags |= JSON_FMT_ASCII;
    return flags;
}

bool parse_small_int(const std::string &text, int low, int high, int *out)
{
    if (text.empty() || text.size() > 3)
        return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high)
        return false;
    *out = n;
    return true;
}

// Each input option stands for a parse flag of the library and is refused as
// unsupported by a build whose header does not define it (exact numbers are
// still to come).  The flags go to every read: tree, events and lines.
bool input_flag(const std::string &name, uint32_t *flags)
{
    if (name == "--allow-comments") {
#ifdef JSON_PARSE_ALLOW_COMMENTS
        *flags |= JSON_PARSE_ALLOW_COMMENTS;
        return true;
#endif
    } else if (name == "--allow-trailing-commas") {
#ifdef JSON_PARSE_ALLOW_TRAILING_COMMAS
        *flags |= JSON_PARSE_ALLOW_TRAILING_COMMAS;
        return true;
#endif
    } else if (name == "--big-numbers-exact") {
#ifdef JSON_PARSE_BIG_NUMBERS_EXACT
        *flags |= JSON_PARSE_BIG_NUMBERS_EXACT;
        return true;
#endif
    }
    (void)flags;
    return false;
}

// -1 to go on, else the exit status (help, version, usage errors).
int parse_arguments(int argc, char **argv, options &o)
{
    static const char *const commands[] = {"fmt", "check", "get", "patch", "merge", "diff"};
    int first = 1;
    if (argc > 1) {
        for (const char *c : commands)
            if (std::strcmp(argv[1], c) == 0) {
                o.command = c;
                first = 2;
            }
    }
    bool only_operands = false;
    for (int i = first; i < argc; i++) {
        std::string arg = argv[i];
        if (only_operands || arg == "-" || arg.empty() || arg[0] != '-') {
            o.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        auto take_value = [&](const char *what) -> bool {
            if (has_value)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            (void)what;
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            std::fputs(help_text, stdout);
            return exit_ok;
        }
        if (arg == "--version") {
            std::printf("orderly %s\n", ORDERLY_VERSION_STRING);
            return exit_ok;
        }
        const bool takes_value = arg == "--indent" || arg == "--precision";
        if (has_value && !takes_value)
            return usage_error("option '" + arg + "' takes no value");
        if (arg == "--indent") {
            if (!take_value("N"))
                return usage_error("option '--indent' needs a number");
            if (!parse_small_int(value, 0, 31, &o.indent))
                return usage_error("--indent: '" + value + "' is not a number from 0 to 31");
        } else if (arg == "--precision") {
            if (!take_value("P"))
                return usage_error("option '--precision' needs a number");
            if (!parse_small_int(value, 1, 31, &o.precision))
                return usage_error("--precision: '" + value + "' is not a number from 1 to 31");
        } else if (arg == "--compact") {
            o.compact = true;
        } else if (arg == "--sort-keys") {
            o.sort_keys = true;
        } else if (arg == "--ascii") {
            o.ascii = true;
        } else if (arg == "--lines") {
            o.lines = true;
        } else if (arg == "--raw") {
            o.raw = true;
        } else if (arg == "-i" || arg == "--in-place") {
            o.in_place = true;
        } else if (arg == "--allow-comments" || arg == "--allow-trailing-commas" ||
                   arg == "--big-numbers-exact") {
            if (!input_flag(arg, &o.parse_flags))
                return usage_error("option '" + arg +
                                   "' is not supported by this build of the library");
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
    }
    // What each command takes.
    const std::string &c = o.command;
    const size_t n = o.operands.size();
    if (o.raw && c != "get")
        return usage_error("--raw is for 'get' only");
    if (o.in_place && c != "fmt" && c != "patch" && c != "merge")
        return usage_error("-i is for 'fmt', 'patch' and 'merge' only");
    if (o.lines && c == "diff")
        return usage_error("--lines is not for 'diff'");
    if (c == "get" && (n < 1 || n > 2))
        return usage_error(n < 1 ? "'get' needs a POINTER"
                                 : "'get' takes one POINTER and at most one FILE");
    if ((c == "patch" || c == "merge") && (n < 1 || n > 2))
        return usage_error(n < 1 ? "'" + c + "' needs a PATCH file"
                                 : "'" + c + "' takes a PATCH and at most one FILE");
    if (c == "diff" && n != 2)
        return usage_error("'diff' needs two files, A and B");
    if (o.in_place) {
        const size_t first_file = c == "fmt" ? 0 : 1;
        if (n <= first_file)
            return usage_error("-i needs a FILE to rewrite");
        for (size_t k = first_file; k < n; k++)
            if (o.operands[k] == "-")
                return usage_error("-i cannot rewrite standard input");
    }
    return -1;
}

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
struct progress {
    bool shown = false;
    uint64_t total = 0;
    uint64_t done = 0;
    std::chrono::steady_clock::time_point start, last;

    void begin(FILE *file)
    {
        struct stat st;
        if (!isatty(STDERR_FILENO) || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) <= progress_threshold)
            return;
        shown = true;
        total = static_cast<uint64_t>(st.st_size);
        start = std::chrono::steady_clock::now();
        draw(start);
    }
    void advance(size_t n)
    {
        done += n;
        if (!shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(200))
            draw(now);
    }
    void draw(std::chrono::steady_clock::time_point now)
    {
        last = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        std::fprintf(
            stderr, "\r%.1f MB  %3d%%  %.1f MB/s", static_cast<double>(done) / 1e6,
            static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)),
            seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0);
        std::fflush(stderr);
    }
    void end()
    {
        if (shown)
            std::fputs("\r\033[K", stderr);
        shown = false;
    }
};

struct input {
    std::string name;  // as errors show it
    FILE *file = nullptr;
    bool owned = false;
    progress shown;
    bool read_failed = false;
    int read_errno = 0;

    ~input()
    {
        shown.end();
        if (owned && file)
            std::fclose(file);
    }
};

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
    // The library asks for whole windows of 64 KiB: unbuffered, each is one
    // read(2) straight into the window, where a stdio buffer of 4 KiB split
    // every one in two and copied a part of it.
    std::setvbuf(in.file, nullptr, _IONBF, 0);
    in.shown.begin(in.file);
    return true;
}

size_t read_input(char *buffer, size_t size, void *data)
{
    input *in = static_cast<input *>(data);
    const size_t n = std::fread(buffer, 1, size, in->file);
    if (n == 0 && std::ferror(in->file)) {
        in->read_failed = true;
        in->read_errno = errno;
        return static_cast<size_t>(-1);
    }
    in->shown.advance(n);
    return n;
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
json_value *read_document(const std::string &path, uint32_t flags,
                          std::string *shown_name = nullptr)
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

bool write_bytes(FILE *out, const char *bytes, size_t n)
{
    return std::fwrite(bytes, 1, n, out) == n;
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
        if (!write_bytes(out, json_string_text(v), json_string_length(v)) ||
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
    if (std::fputc('\n', out) == EOF) {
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
    json_reader *reader = json_reader_create(read_input, &in, o.parse_flags);
    if (!reader) {
        std::fprintf(stderr, "orderly: out of memory\n");
        return exit_failed;
    }
    int status = exit_ok;
    size_t line = 1;  // where the next value starts: just after the last one's trailing blanks
    for (;;) {
        json_value *doc;
        json_parse_error err;
        const int r = json_reader_next(reader, &doc, &err);
        if (r == 0)
            break;
        if (r < 0) {
            report_parse_error(in, err);
            status = exit_failed;
            break;
        }
        const std::string where = in.name + ":" + std::to_string(line);
        line = err.line;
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

// ---- streaming fmt --------------------------------------------------------------

// The formatted text of one document on its way out.  A small document's
// text is held until the input has parsed to its end, so that a bad file
// writes nothing, as when the tree is read first.  Past `hold_limit` bytes a
// file that can be read again stops the writing (`outgrown`), to be checked
// whole and then written straight out; the text of a pipe goes out as it
// comes, a bad one then leaving the text before the error.  Either way the
// memory stays bounded whatever the size of the input.
struct stream_sink {
    static constexpr size_t hold_limit = 8u << 20;
    static constexpr size_t huge_page = 2u << 20;
    static constexpr size_t small_hold = 64u << 10;
    struct free_block {
        void operator()(char *p) const { std::free(p); }
    };

    FILE *out;
    bool can_reread;
    bool small_input;
    std::unique_ptr<char, free_block> held;
    size_t capacity = 0;  // of held
    size_t used = 0;
    bool spilling = false;
    bool outgrown = false;
    bool failed = false;

    // input_size: the input file's size, 0 when unknown (a pipe).
    stream_sink(FILE *file, bool rereadable, uint64_t input_size)
        : out(file), can_reread(rereadable), small_input(input_size < small_hold)
    {}

    // The held text's memory: for a small or unknown input first a small
    // block, enough for the text of most files, then in huge pages where
    // the system gives them on request: the megabytes of a corpus's text
    // then cost a few page faults instead of one per 4 KiB, which took a
    // good part of the run, where a small file's few bytes would pay for
    // zeroing a whole huge page.
    bool make_room(size_t need)
    {
        if (capacity == 0 && small_input && need <= small_hold) {
            void *p = std::malloc(small_hold);
            if (!p)
                return false;
            held.reset(static_cast<char *>(p));
            capacity = small_hold;
            return true;
        }
        void *p = std::aligned_alloc(huge_page, hold_limit);
        if (!p)
            return false;
#ifdef MADV_HUGEPAGE
        madvise(p, hold_limit, MADV_HUGEPAGE);
#endif
        if (used)
            std::memcpy(p, held.get(), used);
        held.reset(static_cast<char *>(p));
        capacity = hold_limit;
        return true;
    }
    void drop_held()
    {
        used = 0;
        capacity = 0;
        held.reset();
    }
    // Sends what is held to the file and stops holding.
    bool spill()
    {
        if (used && !write_bytes(out, held.get(), used))
            failed = true;
        drop_held();
        spilling = true;
        return !failed;
    }
    static int put(const char *text, size_t length, void *data)
    {
        stream_sink *s = static_cast<stream_sink *>(data);
        if (!s->spilling) {
            if (length <= hold_limit - s->used) {
                if (length > s->capacity - s->used && !s->make_room(s->used + length))
                    return -1;
                std::memcpy(s->held.get() + s->used, text, length);
                s->used += length;
                return 0;
            }
            if (s->can_reread) {
                s->outgrown = true;
                s->drop_held();
                return -1;
            }
            if (!s->spill())
                return -1;
        }
        if (!write_bytes(s->out, text, length))
            s->failed = true;
        return s->failed ? -1 : 0;
    }
};

// Each event of the reader becomes the writer's call of the same name; a
// refusal (the sink's failure, a real the writer cannot write) cancels the
// reading, and the writer's status then says why.
namespace relay {

json_writer *writer(void *ctx) { return static_cast<json_writer *>(ctx); }

int on_null(void *ctx) { return json_writer_null(writer(ctx)); }
int on_boolean(void *ctx, int value) { return json_writer_boolean(writer(ctx), value); }
int on_integer(void *ctx, int64_t value) { return json_writer_integer(writer(ctx), value); }
int on_real(void *ctx, double value) { return json_writer_real(writer(ctx), value); }
int on_string(void *ctx, const char *bytes, size_t length)
{
    return json_writer_string(writer(ctx), bytes, length);
}
int on_key(void *ctx, const char *bytes, size_t length)
{
    return json_writer_key(writer(ctx), bytes, length);
}
int on_start_object(void *ctx) { return json_writer_start_object(writer(ctx)); }
int on_end_object(void *ctx) { return json_writer_end_object(writer(ctx)); }
int on_start_array(void *ctx) { return json_writer_start_array(writer(ctx)); }
int on_end_array(void *ctx) { return json_writer_end_array(writer(ctx)); }
int on_number(void *ctx, const char *text, size_t length)
{
    return json_writer_number(writer(ctx), text, length);
}

constexpr json_events events = {on_null,        on_boolean,   on_integer,      on_real,
                                on_string,      on_key,       on_start_object, on_end_object,
                                on_start_array, on_end_array, on_number};

}  // namespace relay

// One reading of the input, its events into a new writer over sink.
struct stream_pass {
    int parsed = -1;    // json_parse_events_stream's result
    int finished = -1;  // json_writer_finish's
    json_parse_error err{};
    json_encode_status status{};
};

bool relay_pass(input &in, const options &o, stream_sink &sink, stream_pass &r)
{
    json_writer *w = json_writer_create(stream_sink::put, &sink, output_flags(o));
    if (!w)
        return false;
    r.parsed = json_parse_events_stream(read_input, &in, o.parse_flags, &relay::events, w, &r.err);
    // After a cancel, finishing fails and gives the writer's first failure.
    if (r.parsed == 0 || r.err.code == JSON_PARSE_CANCELLED)
        r.finished = json_writer_finish(w, &r.status);
    json_writer_destroy(w);
    return true;
}

// fmt of one whole document without a tree: the event reader drives the
// streaming writer, which writes what the encoder writes for the same tree,
// so the text is the tree path's byte for byte in memory bounded by the
// nesting and the longest token.
int stream_document(input &in, FILE *out, const options &o, bool *io_error)
{
    *io_error = false;
    struct stat st;
    const long start =
        fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode) ? std::ftell(in.file) : -1;
    stream_sink sink(out, start >= 0, start >= 0 ? static_cast<uint64_t>(st.st_size) : 0);
    stream_pass r;
    if (!relay_pass(in, o, sink, r)) {
        std::fprintf(stderr, "orderly: out of memory\n");
        return exit_failed;
    }
    if (sink.outgrown) {
        // A check of the whole text first, then a second reading that writes
        // as it goes: a large bad file writes nothing either.
        sink.spilling = true;
        in.shown.done = 0;
        if (std::fseek(in.file, start, SEEK_SET) != 0) {
            std::fprintf(stderr, "orderly: cannot read '%s': %s\n", in.name.c_str(),
                         std::strerror(errno));
            return exit_failed;
        }
        r = stream_pass();
        r.parsed =
            json_parse_events_stream(read_input, &in, o.parse_flags, nullptr, nullptr, &r.err);
        if (r.parsed == 0) {
            in.shown.done = 0;
            if (std::fseek(in.file, start, SEEK_SET) != 0) {
                std::fprintf(stderr, "orderly: cannot read '%s': %s\n", in.name.c_str(),
                             std::strerror(errno));
                return exit_failed;
            }
            if (!relay_pass(in, o, sink, r)) {
                std::fprintf(stderr, "orderly: out of memory\n");
                return exit_failed;
            }
        }
    }
    in.shown.end();
    if (r.parsed != 0 && r.err.code != JSON_PARSE_CANCELLED) {
        report_parse_error(in, r.err);
        return exit_failed;
    }
    if (r.finished != 0) {
        if (r.status.code == JSON_ENCODE_SINK_FAILED || sink.failed)
            *io_error = true;
        else
            std::fprintf(stderr, "%s: cannot write the value (encoder code %d)\n", in.name.c_str(),
                         static_cast<int>(r.status.code));
        return exit_failed;
    }
    if (!sink.spill() || std::fputc('\n', out) == EOF) {
        *io_error = true;
        return exit_failed;
    }
    return exit_ok;
}

// Whether fmt can go from the reader straight to the writer: not when the
// keys are to be sorted (the writer cannot reorder what it has written), and
// not for --lines (each line's tree is small and bounded already).  Exact
// numbers go through as their text (on_number into json_writer_number).
bool streams(const options &o) { return !o.sort_keys && !o.lines; }

// The one place where fmt turns an input into its output.
int format_input(input &in, FILE *out, const options &o, bool *io_error)
{
    if (streams(o))
        return stream_document(in, out, o, io_error);
    return process(in, out, o, nullptr, true, io_error);
}

// ---- in-place rewriting -------------------------------------------------------

// Writes FILE's new text to a temporary file beside it and renames that over
// it, so that readers see the old file or the new one, never a part; on any
// error the temporary goes and FILE is untouched.
int rewrite_in_place(const std::string &path,
                     const std::function<int(input &, FILE *, bool *)> &produce)
{
    input in;
    if (!open_input(path, in))
        return exit_failed;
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

int run_fmt(const options &o)
{
    return each_file(o, files_or_stdin(o.operands, 0), [&](input &in, FILE *out, bool *io_error) {
        return format_input(in, out, o, io_error);
    });
}

int run_check(const options &o)
{
    int status = exit_ok;
    for (const std::string &path : files_or_stdin(o.operands, 0)) {
        input in;
        bool io_error;
        if (!open_input(path, in) || process(in, nullptr, o, nullptr, false, &io_error) != exit_ok)
            status = exit_failed;
    }
    return status;
}

int run_get(const options &o)
{
    const std::string pointer = o.operands[0];
    const transform step = [&](json_value *doc, const std::string &where) -> json_value * {
        json_value *found = json_pointer_get(doc, pointer.data(), pointer.size());
        if (!found) {
            std::fprintf(stderr, "%s: '%s' names nothing\n", where.c_str(), pointer.c_str());
            json_release(doc);
            return nullptr;
        }
        json_retain(found);
        json_release(doc);
        return found;
    };
    return each_file(o, files_or_stdin(o.operands, 1), [&](input &in, FILE *out, bool *io_error) {
        return process(in, out, o, step, true, io_error);
    });
}

int run_patch(const options &o, bool merge)
{
    std::string patch_name;
    json_value *patch = read_document(o.operands[0], o.parse_flags, &patch_name);
    if (!patch)
        return exit_failed;
    const transform step = [&](json_value *doc, const std::string &where) -> json_value * {
        if (merge) {
            if (json_merge_patch(&doc, patch) != 0) {
                std::fprintf(stderr, "%s: out of memory merging %s\n", where.c_str(),
                             patch_name.c_str());
                json_release(doc);
                return nullptr;
            }
            return doc;
        }
        json_patch_error err;
        if (json_patch(&doc, patch, &err) != 0) {
            std::fprintf(stderr, "%s: %s (applying %s)\n", where.c_str(), err.message,
                         patch_name.c_str());
            json_release(doc);
            return nullptr;
        }
        return doc;
    };
    const int status =
        each_file(o, files_or_stdin(o.operands, 1), [&](input &in, FILE *out, bool *io_error) {
            return process(in, out, o, step, true, io_error);
        });
    json_release(patch);
    return status;
}

int run_diff(const options &o)
{
    if (o.operands[0] == "-" && o.operands[1] == "-")
        return usage_error("'diff' can read only one of A and B from standard input");
    std::string name_a;
    json_value *a = read_document(o.operands[0], o.parse_flags, &name_a);
    json_value *b = a ? read_document(o.operands[1], o.parse_flags) : nullptr;
    if (!a || !b) {
        json_release(a);
        return exit_failed;
    }
    json_value *d = json_diff(a, b);
    int status = exit_ok;
    if (!d) {
        std::fprintf(stderr,
                     "orderly: cannot make the patch (out of memory, or a document too deep)\n");
        status = exit_failed;
    } else {
        bool io_error;
        if (!write_value(stdout, d, output_flags(o), false, name_a, &io_error))
            status = exit_failed;
    }
    json_release(d);
    json_release(a);
    json_release(b);
    return finish_stdout(status);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "query") == 0)
        return query_main(argc - 1, argv + 1);
    options o;
    const int early = parse_arguments(argc, argv, o);
    if (early >= 0)
        return early == exit_ok ? finish_stdout(exit_ok) : early;
    const size_t files = o.command == "fmt" || o.command == "check" ? o.operands.size()
                         : o.command == "get"                       ? o.operands.size() - 1
                                                                    : 1;
    // A streamed fmt builds no tree, and its reader's and writer's blocks
    // must be given back as they go for its memory to stay bounded.
    if (!o.lines && files <= 1 && !(o.command == "fmt" && streams(o))) {
        arena::in_use = true;
        json_alloc_hook = arena::alloc;
        json_free_hook = arena::release;
    }
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    const std::string &c = o.command;
    if (c == "fmt")
        return run_fmt(o);
    if (c == "check")
        return run_check(o);
    if (c == "get")
        return run_get(o);
    if (c == "patch" || c == "merge")
        return run_patch(o, c == "merge");
    return run_diff(o);
}
