// orderly query PATH [FILE...]: the nodes a JSONPath query (RFC 9535)
// selects in each FILE, one compact line each, or their Normalized Paths.
// The query is compiled once; each document (each line, with --lines) is
// read, queried and printed before the next is read, so that output flows
// while a long input arrives.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io.h"
#include "orderly.h"
#include "query.h"

namespace {

// `orderly query --help`: the command's own line of orderly's help.
const char query_help_line[] =
    "  query    print the nodes that the RFC 9535 JSONPath PATH selects, one a line\n"
    "           (-r: strings raw; --paths: their Normalized Paths instead)\n";

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

struct query_options {
    bool raw = false;
    bool paths = false;
    bool lines = false;
    // Selected numbers come out as they were written, as from orderly's
    // other commands.
    uint32_t parse_flags = JSON_PARSE_NUMBERS_EXACT;
    std::string path;
    bool have_path = false;
    std::vector<std::string> files;
};

// For one document: every block from large mappings that are never given
// back (the process ends after the one tree), asked for in huge pages where
// the system has them, so that a large tree costs few page faults.
namespace arena {

constexpr size_t chunk_size = size_t(64) << 20;
constexpr size_t align = 16;
char *at = nullptr;
size_t left = 0;

void *alloc(size_t size)
{
    size = (size + align - 1) & ~(align - 1);
    if (size > left) {
        const size_t n = size > chunk_size ? size : chunk_size;
        void *m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
#ifdef MADV_HUGEPAGE
        madvise(m, n, MADV_HUGEPAGE);
#endif
        if (size == n)
            return m;  // a block of its own; the current chunk stays the one to bump
        at = static_cast<char *>(m);
        left = n;
    }
    void *p = at;
    at += size;
    left -= size;
    return p;
}

void release(void *) {}

}  // namespace arena

int usage(const std::string &message)
{
    std::fprintf(stderr,
                 "orderly query: %s\nusage: orderly query [-r] [--paths] [--lines] "
                 "[--allow-comments] [--allow-trailing-commas] [--big-numbers-exact] "
                 "PATH [FILE...]\n",
                 message.c_str());
    return exit_usage;
}

// The query on one line, with a caret under the byte at offset: blanks and
// other control characters show as spaces so that the caret stays under
// its character; each code point takes one column.
void report_bad_query(const std::string &q, const json_path_error &e)
{
    std::string shown, caret;
    for (size_t i = 0; i < q.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(q[i]);
        shown += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
        if (i < e.offset && (c & 0xC0) != 0x80)
            caret += ' ';
    }
    std::fprintf(stderr, "orderly query: bad query: %s\n  %s\n  %s^\n", e.message, shown.c_str(),
                 caret.c_str());
}

int write_out(const char *text, size_t length, void *)
{
    return std::fwrite(text, 1, length, stdout) == length ? 0 : -1;
}

// Prints the selected nodes (or paths) one a line; false on a write error.
bool print_results(const json_value *results, const query_options &o)
{
    for (size_t i = 0; i < json_array_size(results); i++) {
        const json_value *v = json_array_at(results, i);
        if ((o.raw || o.paths) && json_is_string(v)) {
            if (std::fwrite(json_string_text(v), 1, json_string_length(v), stdout) !=
                json_string_length(v))
                return false;
        } else if (json_encode(v, write_out, nullptr, JSON_FMT_COMPACT | JSON_FMT_ANY) != 0) {
            return false;
        }
        if (std::fputc('\n', stdout) == EOF)
            return false;
    }
    return true;
}

// Runs the query over one document; false when it cannot (no memory, a
// tree that holds itself), which is reported.
bool query_document(const json_path *p, json_value *doc, const query_options &o,
                    const std::string &name, bool *io_error)
{
    json_value *results = o.paths ? json_path_select_paths(p, doc) : json_path_select(p, doc);
    if (!results) {
        std::fprintf(stderr, "orderly query: %s: out of memory\n", name.c_str());
        return false;
    }
    if (!print_results(results, o))
        *io_error = true;
    json_release(results);
    return true;
}

void report_parse_error(const std::string &name, const json_parse_error &e)
{
    if (e.code == JSON_PARSE_READ_ERROR)
        std::fprintf(stderr, "orderly query: %s: %s\n", name.c_str(), e.message);
    else
        std::fprintf(stderr, "%s:%zu:%zu: %s\n", name.c_str(), e.line, e.column, e.message);
}

// Whether output should be handed on after each document: when the input
// comes from a pipe or a terminal, a reader waits on it.
bool interactive(std::FILE *file)
{
    struct stat st;
    return fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode);
}

int run_file(const json_path *p, std::FILE *file, const std::string &name, const query_options &o,
             bool last, bool *io_error)
{
    const bool flush = interactive(file);
    int status = exit_ok;
    if (!o.lines) {
        json_parse_error e;
        json_value *doc = json_parse_file(file, o.parse_flags, &e);
        if (!doc) {
            report_parse_error(name, e);
            return exit_failed;
        }
        if (!query_document(p, doc, o, name, io_error))
            status = exit_failed;
        // The last document's tree is left to the end of the process:
        // releasing it would walk it only to give memory back to a process
        // that is about to exit.
        if (!last)
            json_release(doc);
        if (flush)
            std::fflush(stdout);
        return status;
    }
    // The library's line mode, as for orderly's other --lines: each value on
    // a line of its own, a bad line reported and the next one read on.
    json_reader *reader = json_reader_create_file(file, o.parse_flags | JSON_PARSE_LINES);
    if (!reader) {
        std::fprintf(stderr, "orderly query: %s: out of memory\n", name.c_str());
        return exit_failed;
    }
    orderly_cli::line_failures failures;
    for (;;) {
        json_value *doc = nullptr;
        json_parse_error e;
        const int r = json_reader_next(reader, &doc, &e);
        if (r == 0)
            break;
        if (r < 0) {
            report_parse_error(name, e);
            status = exit_failed;
            if (!failures.goes_on(e))
                break;
            continue;
        }
        if (!query_document(p, doc, o, name, io_error))
            status = exit_failed;
        json_release(doc);
        if (*io_error)
            break;
        if (flush)
            std::fflush(stdout);
    }
    json_reader_destroy(reader);
    return status;
}

}  // namespace

int query_main(int argc, char **argv)
{
    query_options o;
    bool only_operands = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // A query starts with '$', never with '-': anything else with a
        // '-' in front is an option.
        if (!only_operands && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--")
                only_operands = true;
            else if (arg == "-r" || arg == "--raw")
                o.raw = true;
            else if (arg == "--paths")
                o.paths = true;
            else if (arg == "--lines")
                o.lines = true;
            else if (arg == "--allow-comments")
                o.parse_flags |= JSON_PARSE_ALLOW_COMMENTS;
            else if (arg == "--allow-trailing-commas")
                o.parse_flags |= JSON_PARSE_ALLOW_TRAILING_COMMAS;
            else if (arg == "--big-numbers-exact")
                o.parse_flags |= JSON_PARSE_BIG_NUMBERS_EXACT;
            else if (arg == "-h" || arg == "--help") {
                std::printf("usage: orderly query [-r] [--paths] [--lines] PATH [FILE...]\n%s",
                            query_help_line);
                return exit_ok;
            } else {
                return usage("unknown option '" + arg + "'");
            }
            continue;
        }
        if (!o.have_path) {
            o.path = arg;
            o.have_path = true;
        } else {
            o.files.push_back(arg);
        }
    }
    if (!o.have_path)
        return usage("a PATH is needed");
    // One tree at most: its memory need never be given back.
    if (!o.lines && o.files.size() <= 1) {
        json_alloc_hook = arena::alloc;
        json_free_hook = arena::release;
    }
    json_path_error e;
    json_path *p = json_path_compile(o.path.data(), o.path.size(), &e);
    if (!p) {
        if (e.code == JSON_PATH_NO_MEMORY) {
            std::fprintf(stderr, "orderly query: out of memory\n");
            return exit_failed;
        }
        report_bad_query(o.path, e);
        return exit_usage;
    }
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    if (o.files.empty())
        o.files.push_back("-");
    int status = exit_ok;
    bool io_error = false;
    for (size_t k = 0; k < o.files.size(); k++) {
        const std::string &name = o.files[k];
        const bool stdin_input = name == "-";
        std::FILE *file = stdin_input ? stdin : std::fopen(name.c_str(), "rb");
        if (!file) {
            std::fprintf(stderr, "orderly query: %s: %s\n", name.c_str(), std::strerror(errno));
            status = exit_failed;
            continue;
        }
        const std::string shown = stdin_input ? "<stdin>" : name;
        if (run_file(p, file, shown, o, k + 1 == o.files.size(), &io_error) != exit_ok)
            status = exit_failed;
        if (!stdin_input)
            std::fclose(file);
        if (io_error)
            break;
    }
    json_path_destroy(p);
    if (std::fflush(stdout) != 0 || io_error || std::ferror(stdout)) {
        std::fprintf(stderr, "orderly query: write error: %s\n", std::strerror(errno));
        return exit_failed;
    }
    return status;
}
