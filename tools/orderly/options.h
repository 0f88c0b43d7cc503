// The command line: what the options chose, and the exit statuses.
#ifndef ORDERLY_TOOLS_OPTIONS_H
#define ORDERLY_TOOLS_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orderly_cli {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

struct options {
    std::string command = "fmt";
    int indent = 2;
    bool compact = false;
    bool sort_keys = false;
    bool ascii = false;
    int precision = 0;
    bool normalize_numbers = false;
    bool lines = false;
    bool raw = false;
    bool in_place = false;
    enum class colour { automatic, always, never } colour = colour::automatic;
    uint32_t parse_flags = 0;
    std::vector<std::string> operands;
};

void print_usage(FILE *out);
void print_help(FILE *out);

int usage_error(const std::string &message);

uint32_t output_flags(const options &o);

// -1 to go on, else the exit status (help, version, usage errors).  The
// command's own operands and options are main.cpp's to check.
int parse_arguments(int argc, char **argv, options &o);

}  // namespace orderly_cli

#endif
