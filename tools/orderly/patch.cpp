// orderly patch and orderly merge: a JSON Patch or a Merge Patch applied.

#include <cstdio>
#include <string>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"

namespace orderly_cli {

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

}  // namespace orderly_cli
