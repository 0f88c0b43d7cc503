// The commands, one file each or per family: fmt.cpp, check_get.cpp,
// patch.cpp (patch and merge), diff.cpp; query.cpp parses its own line.
#ifndef ORDERLY_TOOLS_COMMANDS_H
#define ORDERLY_TOOLS_COMMANDS_H

#include "options.h"

namespace orderly_cli {

int run_fmt(const options &o);
int run_check(const options &o);
int run_get(const options &o);
int run_patch(const options &o, bool merge);
int run_diff(const options &o);

}  // namespace orderly_cli

#endif
