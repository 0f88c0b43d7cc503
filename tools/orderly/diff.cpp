// orderly diff: the JSON Patch from one document to another.

#include <cstdio>
#include <string>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"

namespace orderly_cli {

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

}  // namespace orderly_cli
