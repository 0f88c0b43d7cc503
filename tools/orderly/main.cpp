// orderly: format, check, query, patch, merge and diff JSON files from the
// command line.  A user of the library like any other: it reads through
// json_parse_stream and the sequence reader (in its line mode), writes
// through the encoder, formats, checks and gets without a tree through the
// event reader (and the streaming writer), and reports errors the way
// compilers do (FILE:LINE:COLUMN: message).  Numbers are read as exact
// numbers, so each comes out as it was written.
//
// Its commands, options and exit statuses are described once, in help.h.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "query.h"
#include "stream_fmt.h"

using namespace orderly_cli;

namespace {

// The commands, each with what runs it, the operands it takes and the
// options that only some commands take; help.h describes them to the user.
// query parses its own command line (query.cpp).
struct command {
    const char *name;
    int (*run)(const options &o);
    size_t leading;       // operands before the files: get's POINTER, a PATCH
    size_t least, most;   // how many operands in all
    const char *too_few;  // the usage errors for other counts
    const char *too_many;
    bool per_file;              // each file a document of its own, else one document in all
    bool raw, in_place, lines;  // whether it takes -r, -i and --lines
    // Whether it builds no tree (get only the value it prints); null: never.
    bool (*streamed)(const options &o);
};

constexpr size_t any_count = SIZE_MAX;

bool always(const options &) { return true; }
int run_patch_only(const options &o) { return run_patch(o, false); }
int run_merge(const options &o) { return run_patch(o, true); }

const command commands[] = {
    {"fmt", run_fmt, 0, 0, any_count, nullptr, nullptr, true, false, true, true, streams},
    {"check", run_check, 0, 0, any_count, nullptr, nullptr, true, false, false, true, always},
    {"get", run_get, 1, 1, 2, "'get' needs a POINTER",
     "'get' takes one POINTER and at most one FILE", true, true, false, true, always},
    {"patch", run_patch_only, 1, 1, 2, "'patch' needs a PATCH file",
     "'patch' takes a PATCH and at most one FILE", false, false, true, true, nullptr},
    {"merge", run_merge, 1, 1, 2, "'merge' needs a PATCH file",
     "'merge' takes a PATCH and at most one FILE", false, false, true, true, nullptr},
    {"diff", run_diff, 0, 2, 2, "'diff' needs two files, A and B",
     "'diff' needs two files, A and B", false, false, false, false, nullptr},
};

// -1 when the command takes what the line gave it, else the usage error's
// exit status.
int check_command_line(const command &c, const options &o)
{
    const size_t n = o.operands.size();
    if (o.raw && !c.raw)
        return usage_error("-r is for 'get' and 'query' only");
    if (o.in_place && !c.in_place)
        return usage_error("-i is for 'fmt', 'patch' and 'merge' only");
    if (o.lines && !c.lines)
        return usage_error(std::string("--lines is not for '") + c.name + "'");
    if (n < c.least)
        return usage_error(c.too_few);
    if (n > c.most)
        return usage_error(c.too_many);
    if (o.in_place) {
        if (n <= c.leading)
            return usage_error("-i needs a FILE to rewrite");
        for (size_t k = c.leading; k < n; k++)
            if (o.operands[k] == "-")
                return usage_error("-i cannot rewrite standard input");
    }
    return -1;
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
    const command *c = nullptr;
    for (const command &each : commands)
        if (o.command == each.name)
            c = &each;
    if (!c)
        return usage_error("unknown command '" + o.command + "'");
    if (const int status = check_command_line(*c, o); status >= 0)
        return status;
    const size_t files = c->per_file ? o.operands.size() - c->leading : 1;
    // A streamed fmt, check or get builds no tree (get only the value it
    // prints), and its reader's and writer's blocks must be given back as
    // they go for its memory to stay bounded.
    const bool streamed = c->streamed && c->streamed(o);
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
    return c->run(o);
}
