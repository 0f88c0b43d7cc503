// orderly fmt: every input formatted, streamed where it can be.

#include <cstdio>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"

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
