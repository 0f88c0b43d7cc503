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

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "query.h"
#include "stream_fmt.h"

using namespace orderly_cli;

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
