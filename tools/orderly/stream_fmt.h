// The tree-less formatter of fmt.
#ifndef ORDERLY_TOOLS_STREAM_FMT_H
#define ORDERLY_TOOLS_STREAM_FMT_H

#include <cstdio>

#include "io.h"
#include "options.h"

namespace orderly_cli {


// Whether fmt can go from the reader straight to the writer: not when the
// keys are to be sorted (the writer cannot reorder what it has written), and
// not for --lines (each line's tree is small and bounded already).  Exact
// numbers go through as their text (on_number into json_writer_number).
bool streams(const options &o);

// The one place where fmt turns an input into its output.
int format_input(input &in, FILE *out, const options &o, bool *io_error);

}  // namespace orderly_cli

#endif
