// The command line: the options, their parsing and checks, usage and help
// (all from the one description in help.h).

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"

namespace orderly_cli {

void print_usage(FILE *out)
{
    bool first = true;
    for (const orderly_help::command &c : orderly_help::commands) {
        std::fprintf(out, "%s orderly %s%s %s\n", first ? "usage:" : "      ", first ? "[" : "",
                     first ? "fmt]" : c.name, c.synopsis);
        first = false;
    }
}

// A table's text folded into lines of at most `width` columns, each after
// `indent` blanks but the first, which continues the line it starts on.
void print_folded(FILE *out, const char *text, size_t indent, size_t column, size_t width)
{
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t take = rest.size();
        if (column + take > width) {
            take = width > column ? width - column : 1;
            const size_t blank = rest.rfind(' ', take);
            if (blank != std::string_view::npos && blank > 0)
                take = blank;
        }
        std::fprintf(out, "%.*s\n", static_cast<int>(take), rest.data());
        rest.remove_prefix(take);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (!rest.empty())
            std::fprintf(out, "%*s", static_cast<int>(indent), "");
        column = indent;
    }
}

std::string option_label(const orderly_help::option &o)
{
    std::string label;
    if (o.short_name)
        label = std::string("-") + o.short_name;
    if (o.long_name)
        label += (label.empty() ? "--" : ", --") + std::string(o.long_name);
    if (o.value)
        label += std::string(o.long_name ? "=" : " ") + o.value;
    return label;
}

void print_help(FILE *out)
{
    print_usage(out);
    std::fprintf(out, "\n%s.\n\nCommands:\n", orderly_help::summary);
    for (const orderly_help::command &c : orderly_help::commands) {
        std::fprintf(out, "  %-8s ", c.name);
        print_folded(out, c.text, 11, 11, 79);
    }
    std::fputc('\n', out);
    print_folded(out, orderly_help::description, 0, 0, 79);
    for (const char *section : {"output", "input", "general"}) {
        std::fprintf(out, "\n%s options:\n",
                     std::strcmp(section, "output") == 0  ? "Output"
                     : std::strcmp(section, "input") == 0 ? "Input"
                                                          : "Other");
        for (const orderly_help::option &o : orderly_help::options) {
            if (std::strcmp(o.section, section) != 0)
                continue;
            const std::string label = option_label(o);
            std::fprintf(out, "  %-26s", label.c_str());
            if (label.size() > 25)
                std::fprintf(out, "\n%28s", "");
            print_folded(out, o.text, 28, 28, 79);
        }
    }
    std::fputs("\nExit status:\n", out);
    for (const orderly_help::exit_status &e : orderly_help::statuses) {
        std::fprintf(out, "  %d  ", e.code);
        print_folded(out, e.text, 5, 5, 79);
    }
}

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "orderly: %s\n", message.c_str());
    print_usage(stderr);
    std::fputs("Try 'orderly --help' for more.\n", stderr);
    return exit_usage;
}

uint32_t output_flags(const options &o)
{
    uint32_t flags = JSON_FMT_ANY | JSON_FMT_PRECISION(o.precision);
    if (o.compact || o.lines)
        flags |= JSON_FMT_COMPACT;
    else
        flags |= JSON_FMT_INDENT(o.indent);
    if (o.sort_keys)
        flags |= JSON_FMT_SORT_KEYS;
    if (o.ascii)
        flags |= JSON_FMT_ASCII;
    return flags;
}

bool parse_small_int(const std::string &text, int low, int high, int *out)
{
    if (text.empty() || text.size() > 3)
        return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high)
        return false;
    *out = n;
    return true;
}

// Each input option stands for a parse flag of the library; the flags go to
// every read: tree, events and lines.
void input_flag(orderly_help::opt id, uint32_t *flags)
{
    switch (id) {
    case orderly_help::opt::allow_comments: *flags |= JSON_PARSE_ALLOW_COMMENTS; break;
    case orderly_help::opt::allow_trailing_commas:
        *flags |= JSON_PARSE_ALLOW_TRAILING_COMMAS;
        break;
    case orderly_help::opt::big_numbers_exact: *flags |= JSON_PARSE_BIG_NUMBERS_EXACT; break;
    case orderly_help::opt::reject_duplicates: *flags |= JSON_PARSE_REJECT_DUPLICATES; break;
    default: break;
    }
}

const orderly_help::option *find_option(const std::string &arg)
{
    for (const orderly_help::option &o : orderly_help::options) {
        if (arg.size() == 2 && arg[0] == '-' && o.short_name && arg[1] == o.short_name)
            return &o;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && o.long_name &&
            arg.compare(2, std::string::npos, o.long_name) == 0)
            return &o;
    }
    return nullptr;
}

// A first word that names no command, and no file either: a mistyped
// command rather than a file to format.
bool looks_like_command(const char *word)
{
    if (!(word[0] >= 'a' && word[0] <= 'z'))
        return false;
    for (const char *p = word; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_'))
            return false;
    struct stat st;
    return stat(word, &st) != 0;
}

// -1 to go on, else the exit status (help, version, usage errors).
int parse_arguments(int argc, char **argv, options &o)
{
    int first = 1;
    if (argc > 1) {
        for (const orderly_help::command &c : orderly_help::commands)
            if (std::strcmp(argv[1], c.name) == 0) {
                o.command = c.name;
                first = 2;
            }
        if (first == 1 && looks_like_command(argv[1]))
            return usage_error(std::string("unknown command '") + argv[1] + "'");
    }
    bool only_operands = false;
    std::vector<std::string> args(argv + first, argv + argc);
    for (size_t i = 0; i < args.size(); i++) {
        std::string arg = args[i];
        if (only_operands || arg == "-" || arg.empty() || arg[0] != '-') {
            o.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        // Short options without values go together, as in -cS.
        if (arg[1] != '-' && arg.size() > 2) {
            std::vector<std::string> split;
            for (size_t k = 1; k < arg.size(); k++) {
                const orderly_help::option *s = find_option(std::string("-") + arg[k]);
                if (!s || s->value)
                    return usage_error("unknown option '" + arg + "'");
                split.push_back(std::string("-") + arg[k]);
            }
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), split.begin(), split.end());
            arg = args[i];
        }
        std::string value;
        bool has_value = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const orderly_help::option *opt = find_option(arg);
        if (!opt)
            return usage_error("unknown option '" + arg + "'");
        if (has_value && !opt->value)
            return usage_error("option '" + arg + "' takes no value");
        if (opt->value && !has_value) {
            if (i + 1 >= args.size())
                return usage_error("option '" + arg + "' needs " +
                                   (opt->id == orderly_help::opt::color ? "a value" : "a number"));
            value = args[++i];
        }
        using orderly_help::opt;
        switch (opt->id) {
        case opt::help: print_help(stdout); return exit_ok;
        case opt::version: std::printf("orderly %s\n", ORDERLY_VERSION_STRING); return exit_ok;
        case opt::indent:
            if (!parse_small_int(value, 0, 31, &o.indent))
                return usage_error("--indent: '" + value + "' is not a number from 0 to 31");
            break;
        case opt::precision:
            if (!parse_small_int(value, 1, 31, &o.precision))
                return usage_error("--precision: '" + value + "' is not a number from 1 to 31");
            break;
        case opt::compact: o.compact = true; break;
        case opt::sort_keys: o.sort_keys = true; break;
        case opt::ascii: o.ascii = true; break;
        case opt::normalize_numbers: o.normalize_numbers = true; break;
        case opt::lines: o.lines = true; break;
        case opt::raw: o.raw = true; break;
        case opt::in_place: o.in_place = true; break;
        case opt::color:
            if (value == "auto")
                o.colour = options::colour::automatic;
            else if (value == "always")
                o.colour = options::colour::always;
            else if (value == "never")
                o.colour = options::colour::never;
            else
                return usage_error("--color: '" + value + "' is not auto, always or never");
            break;
        case opt::color_always: o.colour = options::colour::always; break;
        case opt::color_never: o.colour = options::colour::never; break;
        default:
            // Every option left is one of the library's parse flags.
            input_flag(opt->id, &o.parse_flags);
            break;
        }
    }
    // Numbers keep their text unless asked to be rewritten: --precision
    // rounds the reals, --normalize-numbers writes them shortest.  Either
    // way numbers beyond int64 and double still come through as their text.
    if (o.precision || o.normalize_numbers)
        o.parse_flags |= JSON_PARSE_BIG_NUMBERS_EXACT;
    else
        o.parse_flags |= JSON_PARSE_NUMBERS_EXACT;
    // What each command takes is checked against its line in main.cpp's
    // table of commands.
    return -1;
}

}  // namespace orderly_cli
