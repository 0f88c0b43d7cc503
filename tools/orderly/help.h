// The command's one description of itself: its commands, options and exit
// statuses.  `orderly --help` prints it, the option parser takes its option
// names and whether each takes a value from it, and make_man.cpp writes the
// man page orderly.1 and the bash completion from it at build time, so that
// none of them can tell a different story.
#ifndef ORDERLY_TOOL_HELP_H
#define ORDERLY_TOOL_HELP_H

namespace orderly_help {

struct command {
    const char *name;
    const char *synopsis;  // after "orderly NAME"
    const char *text;
    // Options of this command alone, which it parses itself (space-separated
    // long names, for the completion); null for none.
    const char *own_options = nullptr;
};

// A new command is one line here and one in main.cpp's table of commands.
inline constexpr command commands[] = {
    {"fmt", "[options] [FILE...]",
     "format each FILE (the default command); streamed, in memory bounded by the nesting"},
    {"check", "[--lines] [options] [FILE...]",
     "validate: nothing on success, FILE:LINE:COLUMN: message per bad file (with --lines, per "
     "bad line); streamed"},
    {"get", "[-r] [options] POINTER [FILE]",
     "print the value at an RFC 6901 JSON Pointer; streamed, holding only that value"},
    {"patch", "[options] PATCH [FILE]",
     "apply the RFC 6902 JSON Patch in file PATCH (holds the document)"},
    {"merge", "[options] PATCH [FILE]",
     "apply the RFC 7396 merge patch in file PATCH (holds the document)"},
    {"diff", "[options] A B",
     "print the RFC 6902 patch that turns A into B (holds both documents)"},
    {"query", "[-r] [--paths] [--lines] PATH [FILE...]",
     "print the nodes the RFC 9535 JSONPath PATH selects, compact, one a line (holds each "
     "document; --paths: their Normalized Paths)",
     "--paths"},
};

enum class opt {
    indent,
    compact,
    sort_keys,
    ascii,
    precision,
    normalize_numbers,
    lines,
    raw,
    in_place,
    color,
    color_always,
    color_never,
    allow_comments,
    allow_trailing_commas,
    big_numbers_exact,
    reject_duplicates,
    help,
    version,
};

struct option {
    opt id;
    const char *section;  // "output", "input" or "general"
    char short_name;      // 0: none
    const char *long_name;
    const char *value;  // the value's name; null for an option without one
    const char *text;
};

inline constexpr option options[] = {
    {opt::indent, "output", 0, "indent", "N", "N spaces per level, 0 to 31 (default 2; 0: one line)"},
    {opt::compact, "output", 'c', "compact", nullptr, "one line, no blanks after ':' and ','"},
    {opt::sort_keys, "output", 'S', "sort-keys", nullptr,
     "members in byte order of their keys (holds the document)"},
    {opt::ascii, "output", 0, "ascii", nullptr, "escape every character above U+007F"},
    {opt::precision, "output", 0, "precision", "P",
     "reals with at most P significant digits, 1 to 31 (numbers are otherwise kept as written)"},
    {opt::normalize_numbers, "output", 0, "normalize-numbers", nullptr,
     "write reals in their shortest form and -0 as 0 instead of keeping each number's text"},
    {opt::lines, "output", 0, "lines",
     nullptr, "newline-delimited JSON in and out: one value per line, each line on its own"},
    {opt::raw, "output", 'r', "raw", nullptr, "get: a string as its bytes, without quotes"},
    {opt::in_place, "output", 'i', "in-place", nullptr,
     "rewrite each FILE in place (fmt, patch, merge), through a symbolic link into its target, "
     "keeping its mode; on any error the file is left untouched"},
    {opt::color, "output", 0, "color", "WHEN",
     "colour the output: auto (on a terminal, unless NO_COLOR is set), always or never"},
    {opt::color_always, "output", 'C', nullptr, nullptr, "the same as --color=always"},
    {opt::color_never, "output", 'M', nullptr, nullptr, "the same as --color=never"},
    {opt::allow_comments, "input", 0, "allow-comments", nullptr, "accept // and /* */ comments"},
    {opt::allow_trailing_commas, "input", 0, "allow-trailing-commas", nullptr,
     "accept a comma before ] and }"},
    {opt::big_numbers_exact, "input", 0, "big-numbers-exact", nullptr,
     "keep numbers beyond int64 and double exactly (always so unless numbers are normalized)"},
    {opt::reject_duplicates, "input", 0, "reject-duplicates", nullptr,
     "fail at a repeated key in an object (else its last value stands at the first key's place)"},
    {opt::help, "general", 'h', "help", nullptr, "this text"},
    {opt::version, "general", 0, "version", nullptr, "the version"},
};

struct exit_status {
    int code;
    const char *text;
};

inline constexpr exit_status statuses[] = {
    {0, "success; for diff: the documents are equal"},
    {1, "invalid input, a failed test, a pointer that names nothing, an I/O error; for diff: the "
        "documents differ"},
    {2, "a usage error or an unknown command; for diff: invalid input or an I/O error"},
};

inline constexpr const char *summary = "format, check, query and edit JSON";
inline constexpr const char *description =
    "A FILE of \"-\", or none, is standard input.  Numbers come out as they were written, "
    "whatever their size or form.  Errors are reported as FILE:LINE:COLUMN: message.";

}  // namespace orderly_help

#endif
