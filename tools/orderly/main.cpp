// orderly: format, check, query, patch, merge and diff JSON files from the
// command line.  A user of the library like any other: it reads through
// json_parse_stream and the sequence reader (in its line mode), writes
// through the encoder, formats, checks and gets without a tree through the
// event reader (and the streaming writer), and reports errors the way
// compilers do (FILE:LINE:COLUMN: message).  Numbers are read as exact
// numbers, so each comes out as it was written.
//
// Its commands, options and exit statuses are described once, in help.h.
#include <poll.h>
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
#include <unordered_set>
#include <vector>

#include "help.h"
#include "orderly.h"
#include "query.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// Inputs above this size show a progress line when stderr is a terminal.
constexpr uint64_t progress_threshold = 64ull << 20;

struct options {
    std::string command = "fmt";
    int indent = 2;
    bool compact = false;
    bool sort_keys = false;
    bool ascii = false;
    int precision = 0;
    bool normalize_numbers = false;
    bool lines = false;
    bool raw = false;
    bool in_place = false;
    enum class colour { automatic, always, never } colour = colour::automatic;
    uint32_t parse_flags = 0;
    std::vector<std::string> operands;
};

void print_usage(FILE *out)
{
    bool first = true;
    for (const orderly_help::command &c : orderly_help::commands) {
        std::fprintf(out, "%s orderly %s%s %s\n", first ? "usage:" : "      ",
                     first ? "[" : "", first ? "fmt]" : c.name, c.synopsis);
        first = false;
    }
}

// A table's text folded into lines of at most `width` columns, each after
// `indent` blanks but the first, which continues the line it starts on.
void print_folded(FILE *out, const char *text, size_t indent, size_t column, size_t width)
{
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t take = rest.size();
        if (column + take > width) {
            take = width > column ? width - column : 1;
            const size_t blank = rest.rfind(' ', take);
            if (blank != std::string_view::npos && blank > 0)
                take = blank;
        }
        std::fprintf(out, "%.*s\n", static_cast<int>(take), rest.data());
        rest.remove_prefix(take);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (!rest.empty())
            std::fprintf(out, "%*s", static_cast<int>(indent), "");
        column = indent;
    }
}

std::string option_label(const orderly_help::option &o)
{
    std::string label;
    if (o.short_name)
        label = std::string("-") + o.short_name;
    if (o.long_name)
        label += (label.empty() ? "--" : ", --") + std::string(o.long_name);
    if (o.value)
        label += std::string(o.long_name ? "=" : " ") + o.value;
    return label;
}

void print_help(FILE *out)
{
    print_usage(out);
    std::fprintf(out, "\n%s.\n\nCommands:\n", orderly_help::summary);
    for (const orderly_help::command &c : orderly_help::commands) {
        std::fprintf(out, "  %-8s ", c.name);
        print_folded(out, c.text, 11, 11, 79);
    }
    std::fputc('\n', out);
    print_folded(out, orderly_help::description, 0, 0, 79);
    for (const char *section : {"output", "input", "general"}) {
        std::fprintf(out, "\n%s options:\n",
                     std::strcmp(section, "output") == 0  ? "Output"
                     : std::strcmp(section, "input") == 0 ? "Input"
                                                          : "Other");
        for (const orderly_help::option &o : orderly_help::options) {
            if (std::strcmp(o.section, section) != 0)
                continue;
            const std::string label = option_label(o);
            std::fprintf(out, "  %-26s", label.c_str());
            if (label.size() > 25)
                std::fprintf(out, "\n%28s", "");
            print_folded(out, o.text, 28, 28, 79);
        }
    }
    std::fputs("\nExit status:\n", out);
    for (const orderly_help::exit_status &e : orderly_help::statuses) {
        std::fprintf(out, "  %d  ", e.code);
        print_folded(out, e.text, 5, 5, 79);
    }
}

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "orderly: %s\n", message.c_str());
    print_usage(stderr);
    std::fputs("Try 'orderly --help' for more.\n", stderr);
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
// unsupported by a build whose header does not define it.  The flags go to
// every read: tree, events and lines.
bool input_flag(orderly_help::opt id, uint32_t *flags)
{
    switch (id) {
    case orderly_help::opt::allow_comments:
#ifdef JSON_PARSE_ALLOW_COMMENTS
        *flags |= JSON_PARSE_ALLOW_COMMENTS;
        return true;
#endif
        break;
    case orderly_help::opt::allow_trailing_commas:
#ifdef JSON_PARSE_ALLOW_TRAILING_COMMAS
        *flags |= JSON_PARSE_ALLOW_TRAILING_COMMAS;
        return true;
#endif
        break;
    case orderly_help::opt::big_numbers_exact:
        *flags |= JSON_PARSE_BIG_NUMBERS_EXACT;
        return true;
    case orderly_help::opt::reject_duplicates:
        *flags |= JSON_PARSE_REJECT_DUPLICATES;
        return true;
    default:
        break;
    }
    (void)flags;
    return false;
}

const orderly_help::option *find_option(const std::string &arg)
{
    for (const orderly_help::option &o : orderly_help::options) {
        if (arg.size() == 2 && arg[0] == '-' && o.short_name && arg[1] == o.short_name)
            return &o;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && o.long_name &&
            arg.compare(2, std::string::npos, o.long_name) == 0)
            return &o;
    }
    return nullptr;
}

// A first word that names no command, and no file either: a mistyped
// command rather than a file to format.
bool looks_like_command(const char *word)
{
    if (!(word[0] >= 'a' && word[0] <= 'z'))
        return false;
    for (const char *p = word; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_'))
            return false;
    struct stat st;
    return stat(word, &st) != 0;
}

// -1 to go on, else the exit status (help, version, usage errors).
int parse_arguments(int argc, char **argv, options &o)
{
    int first = 1;
    if (argc > 1) {
        for (const orderly_help::command &c : orderly_help::commands)
            if (std::strcmp(argv[1], c.name) == 0) {
                o.command = c.name;
                first = 2;
            }
        if (first == 1 && looks_like_command(argv[1]))
            return usage_error(std::string("unknown command '") + argv[1] + "'");
    }
    bool only_operands = false;
    std::vector<std::string> args(argv + first, argv + argc);
    for (size_t i = 0; i < args.size(); i++) {
        std::string arg = args[i];
        if (only_operands || arg == "-" || arg.empty() || arg[0] != '-') {
            o.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        // Short options without values go together, as in -cS.
        if (arg[1] != '-' && arg.size() > 2) {
            std::vector<std::string> split;
            for (size_t k = 1; k < arg.size(); k++) {
                const orderly_help::option *s = find_option(std::string("-") + arg[k]);
                if (!s || s->value)
                    return usage_error("unknown option '" + arg + "'");
                split.push_back(std::string("-") + arg[k]);
            }
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), split.begin(), split.end());
            arg = args[i];
        }
        std::string value;
        bool has_value = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const orderly_help::option *opt = find_option(arg);
        if (!opt)
            return usage_error("unknown option '" + arg + "'");
        if (has_value && !opt->value)
            return usage_error("option '" + arg + "' takes no value");
        if (opt->value && !has_value) {
            if (i + 1 >= args.size())
                return usage_error("option '" + arg + "' needs " +
                                   (opt->id == orderly_help::opt::color ? "a value"
                                                                        : "a number"));
            value = args[++i];
        }
        using orderly_help::opt;
        switch (opt->id) {
        case opt::help:
            print_help(stdout);
            return exit_ok;
        case opt::version:
            std::printf("orderly %s\n", ORDERLY_VERSION_STRING);
            return exit_ok;
        case opt::indent:
            if (!parse_small_int(value, 0, 31, &o.indent))
                return usage_error("--indent: '" + value + "' is not a number from 0 to 31");
            break;
        case opt::precision:
            if (!parse_small_int(value, 1, 31, &o.precision))
                return usage_error("--precision: '" + value + "' is not a number from 1 to 31");
            break;
        case opt::compact: o.compact = true; break;
        case opt::sort_keys: o.sort_keys = true; break;
        case opt::ascii: o.ascii = true; break;
        case opt::normalize_numbers: o.normalize_numbers = true; break;
        case opt::lines: o.lines = true; break;
        case opt::raw: o.raw = true; break;
        case opt::in_place: o.in_place = true; break;
        case opt::color:
            if (value == "auto")
                o.colour = options::colour::automatic;
            else if (value == "always")
                o.colour = options::colour::always;
            else if (value == "never")
                o.colour = options::colour::never;
            else
                return usage_error("--color: '" + value + "' is not auto, always or never");
            break;
        case opt::color_always: o.colour = options::colour::always; break;
        case opt::color_never: o.colour = options::colour::never; break;
        default:
            if (!input_flag(opt->id, &o.parse_flags))
                return usage_error("option '" + arg +
                                   "' is not supported by this build of the library");
            break;
        }
    }
    // Numbers keep their text unless asked to be rewritten: --precision
    // rounds the reals, --normalize-numbers writes them shortest.  Either
    // way numbers beyond int64 and double still come through as their text.
    if (o.precision || o.normalize_numbers)
        o.parse_flags |= JSON_PARSE_BIG_NUMBERS_EXACT;
    else
        o.parse_flags |= JSON_PARSE_NUMBERS_EXACT;
    // What each command takes.
    const std::string &c = o.command;
    const size_t n = o.operands.size();
    if (o.raw && c != "get" && c != "query")
        return usage_error("-r is for 'get' and 'query' only");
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
    // A pipe, terminal or socket, where a read may wait for the writer.
    bool may_wait = false;
    // While set, every byte read is appended here, so that the text can be
    // read again from memory (see stream_document).
    std::string *recording = nullptr;
    // Bytes to hand out before reading on (a recording read again).
    const char *replay = nullptr;
    size_t replay_left = 0;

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

// Colours JSON text on its way to standard output, token by token, in jq's
// default colours: punctuation bold, keys bold blue, strings green, null
// grey, numbers and booleans plain.  The text is the writer's (valid JSON,
// in any pieces), so a small state machine reads it: a string is known to
// be a key only at the byte after it, which in the writer's text is ':'.
struct painter {
    static constexpr const char *punctuation = "1;39";
    static constexpr const char *key = "34;1";
    static constexpr const char *string = "0;32";
    static constexpr const char *null = "1;30";
    static constexpr const char *plain = "0;39";

    std::string out;
    std::string pending;  // a string token whose closing quote was the last byte
    std::string blanks;   // and the blanks after it
    enum { between, in_string, in_escape, in_word } state = between;

    void open(const char *colour)
    {
        out += "\033[";
        out += colour;
        out += 'm';
    }
    void close() { out += "\033[0m"; }
    void settle_pending(char next)
    {
        if (pending.empty())
            return;
        open(next == ':' ? key : string);
        out += pending;
        close();
        out += blanks;
        pending.clear();
        blanks.clear();
    }
    // The coloured text of bytes, to be written; the painter keeps what it
    // cannot colour yet (a string that may be a key).
    const std::string &paint(const char *bytes, size_t n)
    {
        out.clear();
        for (size_t i = 0; i < n; i++) {
            const char c = bytes[i];
            switch (state) {
            case in_string:
                pending += c;
                if (c == '\\')
                    state = in_escape;
                else if (c == '"')
                    state = between;
                continue;
            case in_escape:
                pending += c;
                state = in_string;
                continue;
            case in_word:
                if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
                    c == '+' || c == 'E') {
                    out += c;
                    continue;
                }
                close();
                state = between;
                break;
            case between:
                break;
            }
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                // A pending string waits for the byte after the blanks.
                (pending.empty() ? out : blanks) += c;
                continue;
            }
            settle_pending(c);
            if (c == '"') {
                pending += c;
                state = in_string;
            } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
                open(punctuation);
                out += c;
                close();
            } else {
                open(c == 'n' ? null : plain);
                out += c;
                state = in_word;
            }
        }
        return out;
    }
    // The end of a value's text: nothing more comes after it.
    const std::string &finish()
    {
        out.clear();
        if (state == in_word)
            close();
        state = between;
        settle_pending(0);
        return out;
    }
};

// Set when standard output is coloured.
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
    for (;;) {
        json_value *doc;
        json_parse_error err;
        const int r = json_reader_next(reader, &doc, &err);
        if (r == 0)
            break;
        if (r < 0) {
            report_parse_error(in, err);
            status = exit_failed;
            if (err.code == JSON_PARSE_READ_ERROR || err.code == JSON_PARSE_BAD_ARGUMENT)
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
    std::string **recording = nullptr;  // the input's, stopped when the text spills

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
    // Sends what is held to the file and stops holding; the input's
    // recording, if any, stops too, since the text can no longer be undone.
    bool spill()
    {
        if (recording && *recording) {
            (*recording)->clear();
            (*recording)->shrink_to_fit();
            *recording = nullptr;
        }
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

// The keys of each open object, as 64-bit hashes: a streamed document must
// come out as its tree would, where a repeated key's last value stands at
// the first key's place, and that is known only once the repeat is seen.
// A hash that matches is taken for a repeat, which only sends the document
// the slower way, through its tree; so no key's bytes are kept, some 8 to
// 32 bytes a key of the open objects.  Keys only ever join the innermost
// object, whose hashes are the last in the pool: a small object's are a
// list, a larger one's an open-addressing table that grows in place.
class key_tracker {
    static constexpr size_t small_object = 8;
    struct frame {
        size_t start;     // where the object's hashes start in the pool
        size_t capacity;  // of its table (a power of two); 0 while a list
        size_t count;
        uint64_t seen;  // a list's hashes, one bit each: most keys need no scan
    };
    std::vector<uint64_t> pool;  // hashes of the open objects, innermost last
    std::vector<frame> frames;
    std::vector<uint64_t> moving;

    // A quick mix of the key's bytes, eight at a time (the last eight
    // overlapping the ones before, so that every load has a fixed size);
    // never 0, which marks a table's empty slot.
    static uint64_t load(const char *p, size_t n)
    {
        uint64_t w = 0;
        if (n == 8) {
            std::memcpy(&w, p, 8);
        } else {
            uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            w = a | uint64_t{b} << 32;
        }
        return w;
    }
    static uint64_t hash(const char *bytes, size_t length)
    {
        uint64_t h = 0x9E3779B97F4A7C15u ^ length;
        uint64_t w;
        if (length >= 4) {
            for (; length > 8; bytes += 8, length -= 8) {
                h = (h ^ load(bytes, 8)) * 0xBF58476D1CE4E5B9u;
                h ^= h >> 31;
            }
            w = load(bytes, length < 8 ? length : 8);
        } else {
            w = length ? static_cast<unsigned char>(bytes[0]) |
                             uint64_t{static_cast<unsigned char>(bytes[length / 2])} << 8 |
                             uint64_t{static_cast<unsigned char>(bytes[length - 1])} << 16
                       : 0;
        }
        h = (h ^ w) * 0x94D049BB133111EBu;
        return (h ^ (h >> 29)) | 1;
    }
    // Into f's table, which has room; false when h is there already.
    bool insert(const frame &f, uint64_t h)
    {
        uint64_t *table = pool.data() + f.start;
        const size_t mask = f.capacity - 1;
        for (size_t i = static_cast<size_t>(h >> 7) & mask;; i = (i + 1) & mask) {
            if (table[i] == h)
                return false;
            if (table[i] == 0) {
                table[i] = h;
                return true;
            }
        }
    }
    void rebuild(frame &f, size_t capacity)
    {
        moving.assign(pool.begin() + static_cast<std::ptrdiff_t>(f.start), pool.end());
        pool.resize(f.start);
        pool.resize(f.start + capacity, 0);
        f.capacity = capacity;
        for (uint64_t h : moving)
            if (h)
                insert(f, h);
    }

  public:
    key_tracker()
    {
        pool.reserve(256);
        frames.reserve(32);
    }

    void open() { frames.push_back(frame{pool.size(), 0, 0, 0}); }
    void close()
    {
        pool.resize(frames.back().start);
        frames.pop_back();
    }
    // False for a key the innermost object has had.
    bool add(const char *bytes, size_t length)
    {
        const uint64_t h = hash(bytes, length);
        frame &f = frames.back();
        if (f.capacity == 0) {
            const uint64_t bit = uint64_t{1} << (h >> 58);
            if (f.seen & bit)
                for (size_t i = f.start; i < pool.size(); i++)
                    if (pool[i] == h)
                        return false;
            f.seen |= bit;
            pool.push_back(h);
            if (++f.count > small_object)
                rebuild(f, 16 * small_object);
            return true;
        }
        if (2 * (f.count + 1) > f.capacity)
            rebuild(f, 2 * f.capacity);
        if (!insert(f, h))
            return false;
        f.count++;
        return true;
    }
};

// Each event of the reader becomes the writer's call of the same name; a
// refusal (the sink's failure, a real the writer cannot write) cancels the
// reading, and the writer's status then says why.  A repeated key cancels
// it too, with `repeated` set.  Without a writer (a check of the text) only
// the keys are tracked.
struct relay_state {
    json_writer *w = nullptr;
    key_tracker keys;
    bool track = true;
    bool repeated = false;
};

namespace relay {

relay_state &state(void *ctx) { return *static_cast<relay_state *>(ctx); }
json_writer *writer(void *ctx) { return state(ctx).w; }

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
    relay_state &r = state(ctx);
    if (r.track && !r.keys.add(bytes, length)) {
        r.repeated = true;
        return 1;
    }
    return r.w ? json_writer_key(r.w, bytes, length) : 0;
}
int on_start_object(void *ctx)
{
    relay_state &r = state(ctx);
    if (r.track)
        r.keys.open();
    return r.w ? json_writer_start_object(r.w) : 0;
}
int on_end_object(void *ctx)
{
    relay_state &r = state(ctx);
    if (r.track)
        r.keys.close();
    return r.w ? json_writer_end_object(r.w) : 0;
}
int on_start_array(void *ctx) { return json_writer_start_array(writer(ctx)); }
int on_end_array(void *ctx) { return json_writer_end_array(writer(ctx)); }
int on_number(void *ctx, const char *text, size_t length)
{
    return json_writer_number(writer(ctx), text, length);
}

constexpr json_events events = {on_null,        on_boolean,   on_integer,      on_real,
                                on_string,      on_key,       on_start_object, on_end_object,
                                on_start_array, on_end_array, on_number};
// Keys and objects only, for a check of the text that looks for repeats.
constexpr json_events key_events = {nullptr,         nullptr,       nullptr, nullptr,
                                    nullptr,         on_key,        on_start_object,
                                    on_end_object,   nullptr,       nullptr, nullptr};

}  // namespace relay

// One reading of the input, its events into a new writer over sink.
struct stream_pass {
    int parsed = -1;    // json_parse_events_stream's result
    int finished = -1;  // json_writer_finish's
    bool repeated = false;  // a repeated key stopped it
    json_parse_error err{};
    json_encode_status status{};
};

// The library refuses repeats itself under --reject-duplicates: then there is
// nothing for the command to track.
bool tracks_keys(const options &o) { return !(o.parse_flags & JSON_PARSE_REJECT_DUPLICATES); }

bool relay_pass(input &in, const options &o, stream_sink &sink, stream_pass &r)
{
    relay_state state;
    state.w = json_writer_create(stream_sink::put, &sink, output_flags(o));
    state.track = tracks_keys(o);
    if (!state.w)
        return false;
    r.parsed =
        json_parse_events_stream(read_input, &in, o.parse_flags, &relay::events, &state, &r.err);
    r.repeated = state.repeated;
    // After a cancel, finishing fails and gives the writer's first failure.
    if (r.parsed == 0 || (r.err.code == JSON_PARSE_CANCELLED && !r.repeated))
        r.finished = json_writer_finish(state.w, &r.status);
    json_writer_destroy(state.w);
    return true;
}

bool rewind_input(input &in, long start)
{
    in.shown.done = 0;
    if (std::fseek(in.file, start, SEEK_SET) != 0) {
        std::fprintf(stderr, "orderly: cannot read '%s': %s\n", in.name.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// fmt of one whole document without a tree: the event reader drives the
// streaming writer, which writes what the encoder writes for the same tree,
// so the text is the tree path's byte for byte in memory bounded by the
// nesting, the longest token and the keys of the open objects.  A repeated
// key sends the document through its tree instead, read again from the file
// or from the bytes of a pipe recorded while its text was held.
int stream_document(input &in, FILE *out, const options &o, bool *io_error)
{
    *io_error = false;
    struct stat st;
    const long start =
        fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode) ? std::ftell(in.file) : -1;
    stream_sink sink(out, start >= 0, start >= 0 ? static_cast<uint64_t>(st.st_size) : 0);
    std::string recorded;
    if (start < 0 && tracks_keys(o)) {
        in.recording = &recorded;
        sink.recording = &in.recording;
    }
    stream_pass r;
    if (!relay_pass(in, o, sink, r)) {
        std::fprintf(stderr, "orderly: out of memory\n");
        return exit_failed;
    }
    in.recording = nullptr;
    if (sink.outgrown && !r.repeated) {
        // A check of the whole text first, then a second reading that writes
        // as it goes: a large bad file writes nothing either.
        sink.spilling = true;
        if (!rewind_input(in, start))
            return exit_failed;
        r = stream_pass();
        relay_state keys;
        keys.track = tracks_keys(o);
        r.parsed = json_parse_events_stream(read_input, &in, o.parse_flags,
                                            keys.track ? &relay::key_events : nullptr, &keys,
                                            &r.err);
        r.repeated = keys.repeated;
        if (r.parsed == 0) {
            if (!rewind_input(in, start))
                return exit_failed;
            if (!relay_pass(in, o, sink, r)) {
                std::fprintf(stderr, "orderly: out of memory\n");
                return exit_failed;
            }
        }
    }
    if (r.repeated) {
        if (sink.spilling && start < 0) {
            in.shown.end();
            std::fprintf(stderr,
                         "%s:%zu:%zu: a repeated key in a document too large to hold from a "
                         "pipe (format it from a file, or with --sort-keys)\n",
                         in.name.c_str(), r.err.line, r.err.column);
            return exit_failed;
        }
        sink.drop_held();
        if (start >= 0) {
            if (!rewind_input(in, start))
                return exit_failed;
        } else {
            in.replay = recorded.data();
            in.replay_left = recorded.size();
        }
        return process(in, out, o, nullptr, true, io_error);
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
    if (!sink.spill() || !write_line_end(out)) {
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

// ---- streamed check and get -------------------------------------------------------

// The value at a JSON Pointer, found in the reader's events: only that value
// is built, and the tree's answer is given, a repeated key's last value
// included.  The pointer's tokens are matched against the path of the open
// containers; a depth is "on the path" while every container above it was
// entered through the pointer's token for it.
struct pointer_search {
    std::vector<std::string> tokens;
    bool valid = true;  // a pointer that can name something at all

    // The open containers: whether each is on the path, and its kind and
    // place (the next element's index, or whether the last key matched).
    struct level {
        bool on_path;
        bool is_object;
        size_t index;
        bool key_matched;
        bool key_seen;  // the matching key came before: a repeat replaces it
    };
    std::vector<level> levels;
    size_t building_from = SIZE_MAX;  // the depth at which the target opened

    // The target being built: its open containers, and the key waiting for
    // its value in the innermost object.
    json_value *found = nullptr;
    struct open_container {
        json_value *value;
        std::string key;  // its key in the object that holds it
    };
    std::vector<open_container> open;
    std::string key;
    bool failed = false;  // out of memory

    explicit pointer_search(const std::string &pointer)
    {
        if (pointer.empty())
            return;
        if (pointer[0] != '/') {
            valid = false;
            return;
        }
        std::string token;
        for (size_t i = 1; i <= pointer.size(); i++) {
            if (i == pointer.size() || pointer[i] == '/') {
                tokens.push_back(token);
                token.clear();
            } else if (pointer[i] == '~') {
                if (i + 1 < pointer.size() && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
                    token += pointer[i + 1] == '0' ? '~' : '/';
                    i++;
                } else {
                    valid = false;
                }
            } else {
                token += pointer[i];
            }
        }
    }
    ~pointer_search()
    {
        json_release(found);
        for (open_container &c : open)
            json_release(c.value);
    }

    static bool array_index(const std::string &token, size_t index)
    {
        if (token.empty() || token.size() > 20 || (token.size() > 1 && token[0] == '0'))
            return false;
        size_t n = 0;
        for (char c : token) {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + static_cast<size_t>(c - '0');
        }
        return n == index;
    }

    // Whether the value starting now is the target: at the pointer's depth,
    // below containers on its path, through its last token.
    bool value_is_target()
    {
        const size_t depth = levels.size();
        if (!valid || depth != tokens.size())
            return false;
        if (depth == 0)
            return true;
        const level &l = levels.back();
        if (!l.on_path)
            return false;
        return l.is_object ? l.key_matched : array_index(tokens[depth - 1], l.index);
    }
    // Whether a container starting now lies on the path.
    bool child_on_path()
    {
        const size_t depth = levels.size();
        if (!valid || depth >= tokens.size())
            return false;
        if (depth == 0)
            return true;
        const level &l = levels.back();
        if (!l.on_path)
            return false;
        return l.is_object ? l.key_matched : array_index(tokens[depth - 1], l.index);
    }
    void after_value()
    {
        if (!levels.empty() && !levels.back().is_object)
            levels.back().index++;
    }

    // A value made while building: into the open container, or the target.
    bool attach(json_value *v)
    {
        if (!v) {
            failed = true;
            return false;
        }
        if (open.empty()) {
            json_release(found);
            found = v;
            return true;
        }
        json_value *c = open.back().value;
        const int r = json_is_object(c)
                          ? json_object_setn_new_nocheck(c, key.data(), key.size(), v)
                          : json_array_append_new(c, v);
        if (r != 0)
            failed = true;
        return r == 0;
    }
    bool building() const { return building_from != SIZE_MAX; }

    // A scalar value: built when inside the target or the target itself.
    int scalar(json_value *(*make)(void *), void *arg)
    {
        if (building() || value_is_target()) {
            if (!attach(make(arg)))
                return 1;
        } else {
            (void)arg;
        }
        after_value();
        return 0;
    }
    int start(bool is_object)
    {
        if (!building() && value_is_target())
            building_from = levels.size();
        if (building()) {
            json_value *c = is_object ? json_object_create() : json_array_create();
            if (!c) {
                failed = true;
                return 1;
            }
            open.push_back(open_container{c, key});
        }
        levels.push_back(level{child_on_path(), is_object, 0, false, false});
        return 0;
    }
    int end()
    {
        levels.pop_back();
        if (building()) {
            json_value *c = open.back().value;
            key = std::move(open.back().key);
            open.pop_back();
            if (!attach(c))
                return 1;
            if (levels.size() == building_from)
                building_from = SIZE_MAX;
        }
        after_value();
        return 0;
    }
    int on_key(const char *bytes, size_t length)
    {
        if (building()) {
            key.assign(bytes, length);
            return 0;
        }
        level &l = levels.back();
        const size_t depth = levels.size();
        l.key_matched = l.on_path && depth <= tokens.size() &&
                        tokens[depth - 1] == std::string_view(bytes, length);
        if (l.key_matched) {
            // A repeat of the key on the path: its last value stands, so
            // whatever the earlier one gave is gone.
            if (l.key_seen) {
                json_release(found);
                found = nullptr;
            }
            l.key_seen = true;
        }
        return 0;
    }
};

namespace search_events {

pointer_search &of(void *ctx) { return *static_cast<pointer_search *>(ctx); }

struct scalar_arg {
    const char *bytes;
    size_t length;
    int64_t integer;
    double real;
    bool truth;
};

int on_null(void *ctx)
{
    return of(ctx).scalar([](void *) { return json_null_value(); }, nullptr);
}
json_value *make_true(void *) { return json_true_value(); }
json_value *make_false(void *) { return json_false_value(); }
int on_boolean(void *ctx, int value) { return of(ctx).scalar(value ? make_true : make_false, nullptr); }
int on_integer(void *ctx, int64_t value)
{
    return of(ctx).scalar(
        [](void *a) { return json_integer_create(*static_cast<int64_t *>(a)); }, &value);
}
int on_real(void *ctx, double value)
{
    return of(ctx).scalar([](void *a) { return json_real_create(*static_cast<double *>(a)); },
                          &value);
}
int on_string(void *ctx, const char *bytes, size_t length)
{
    scalar_arg a{bytes, length, 0, 0, false};
    return of(ctx).scalar(
        [](void *p) {
            scalar_arg *s = static_cast<scalar_arg *>(p);
            return json_stringn_create(s->bytes, s->length);
        },
        &a);
}
int on_number(void *ctx, const char *text, size_t length)
{
    scalar_arg a{text, length, 0, 0, false};
    return of(ctx).scalar(
        [](void *p) {
            scalar_arg *s = static_cast<scalar_arg *>(p);
            return json_number_create(s->bytes, s->length);
        },
        &a);
}
int on_key(void *ctx, const char *bytes, size_t length) { return of(ctx).on_key(bytes, length); }
int on_start_object(void *ctx) { return of(ctx).start(true); }
int on_end_object(void *ctx) { return of(ctx).end(); }
int on_start_array(void *ctx) { return of(ctx).start(false); }
int on_end_array(void *ctx) { return of(ctx).end(); }

constexpr json_events events = {on_null,        on_boolean,   on_integer,      on_real,
                                on_string,      on_key,       on_start_object, on_end_object,
                                on_start_array, on_end_array, on_number};

}  // namespace search_events

// get of one whole document: the reader's events, building only the value
// the pointer names, which is written once the whole text has parsed.
int stream_get(input &in, FILE *out, const options &o, const std::string &pointer,
               bool *io_error)
{
    *io_error = false;
    pointer_search search(pointer);
    json_parse_error err;
    const int parsed = json_parse_events_stream(read_input, &in, o.parse_flags,
                                                &search_events::events, &search, &err);
    in.shown.end();
    if (search.failed) {
        std::fprintf(stderr, "orderly: out of memory\n");
        return exit_failed;
    }
    if (parsed != 0) {
        report_parse_error(in, err);
        return exit_failed;
    }
    if (!search.found) {
        std::fprintf(stderr, "%s: '%s' names nothing\n", in.name.c_str(), pointer.c_str());
        return exit_failed;
    }
    return write_value(out, search.found, output_flags(o), o.raw, in.name, io_error)
               ? exit_ok
               : exit_failed;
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

int run_fmt(const options &o)
{
    return each_file(o, files_or_stdin(o.operands, 0), [&](input &in, FILE *out, bool *io_error) {
        return format_input(in, out, o, io_error);
    });
}

// A whole document is checked by the event reader, which holds no tree;
// --lines reads a line's tree at a time and reports every bad line.
int check_input(input &in, const options &o)
{
    if (o.lines) {
        bool io_error;
        return process(in, nullptr, o, nullptr, false, &io_error);
    }
    json_parse_error err;
    const int parsed = json_parse_events_stream(read_input, &in, o.parse_flags, nullptr, nullptr,
                                                &err);
    in.shown.end();
    if (parsed != 0) {
        report_parse_error(in, err);
        return exit_failed;
    }
    return exit_ok;
}

int run_check(const options &o)
{
    int status = exit_ok;
    for (const std::string &path : files_or_stdin(o.operands, 0)) {
        input in;
        if (!open_input(path, in) || check_input(in, o) != exit_ok)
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
        if (!o.lines)
            return stream_get(in, out, o, pointer, io_error);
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

// As diff(1): 0 when the documents are equal, 1 when they differ (the patch
// then written), 2 for trouble (bad input, I/O, memory).
int run_diff(const options &o)
{
    constexpr int differ = 1, trouble = 2;
    if (o.operands[0] == "-" && o.operands[1] == "-")
        return usage_error("'diff' can read only one of A and B from standard input");
    std::string name_a;
    json_value *a = read_document(o.operands[0], o.parse_flags, &name_a);
    json_value *b = a ? read_document(o.operands[1], o.parse_flags) : nullptr;
    if (!a || !b) {
        json_release(a);
        return trouble;
    }
    json_value *d = json_diff(a, b);
    int status = exit_ok;
    if (!d) {
        std::fprintf(stderr,
                     "orderly: cannot make the patch (out of memory, or a document too deep)\n");
        status = trouble;
    } else {
        bool io_error;
        if (!write_value(stdout, d, output_flags(o), false, name_a, &io_error))
            status = trouble;
        else if (json_array_size(d) != 0)
            status = differ;
    }
    json_release(d);
    json_release(a);
    json_release(b);
    return finish_stdout(exit_ok) == exit_ok ? status : trouble;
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
    // A streamed fmt, check or get builds no tree (get only the value it
    // prints), and its reader's and writer's blocks must be given back as
    // they go for its memory to stay bounded.
    const bool streamed = (o.command == "fmt" && streams(o)) || o.command == "check" ||
                          o.command == "get";
    if (!o.lines && files <= 1 && !streamed) {
        arena::in_use = true;
        json_alloc_hook = arena::alloc;
        json_free_hook = arena::release;
    }
    // On a terminal each line goes out as it is written, as a person reads
    // it; elsewhere in large pieces, and also before any read that would
    // wait (see read_input).
    static char out_buffer[1 << 16];
    const bool terminal = isatty(STDOUT_FILENO);
    std::setvbuf(stdout, out_buffer, terminal ? _IOLBF : _IOFBF, sizeof out_buffer);
    const char *no_color = std::getenv("NO_COLOR");
    static painter colours;
    if (o.colour == options::colour::always ||
        (o.colour == options::colour::automatic && terminal && !(no_color && *no_color)))
        stdout_painter = &colours;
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
