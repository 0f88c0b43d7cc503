// orderly query: the JSONPath command, a command of its own beside the
// others of orderly.cpp.
#ifndef ORDERLY_TOOLS_QUERY_H
#define ORDERLY_TOOLS_QUERY_H

// Runs "orderly query ..." (argv[0] is "query"); the exit status: 0, 1 for
// an input that is not JSON or cannot be read, 2 for a usage error or a bad
// query.
int query_main(int argc, char **argv);

#endif
