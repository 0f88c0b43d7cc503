// orderly fmt: every input formatted, streamed where it can be.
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
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"
#include "commands.h"

namespace orderly_cli {

int run_fmt(const options &o)
{
    return each_file(o, files_or_stdin(o.operands, 0), [&](input &in, FILE *out, bool *io_error) {
        return format_input(in, out, o, io_error);
    });
}

// A whole document is checked by the event reader, which holds no tree;
// --lines reads a line's tree at a time and reports every bad line.

}  // namespace orderly_cli
