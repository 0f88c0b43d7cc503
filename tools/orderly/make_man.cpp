// Writes the command's man page (orderly.1) or its bash completion from the
// table that `orderly --help` prints (help.h), at build time:
//
//   make_man man VERSION > orderly.1
//   make_man bash > orderly.bash
#include <cstdio>
#include <cstring>
#include <string>

#include "help.h"

namespace {

// Text for roff: a backslash and a minus escaped, a line that would start
// with a control character kept as text.
std::string roff(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        if (*p == '\\')
            out += "\\e";
        else if (*p == '-')
            out += "\\-";
        else
            out += *p;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

void man_page(const char *version)
{
    using namespace orderly_help;
    std::printf(".TH ORDERLY 1 \"\" \"orderly %s\" \"User Commands\"\n", version);
    std::printf(".SH NAME\norderly \\- %s\n", roff(summary).c_str());
    std::printf(".SH SYNOPSIS\n");
    bool first = true;
    for (const command &c : commands) {
        std::printf(".B orderly\n%s%s\n.br\n", first ? "[fmt] " : (std::string(c.name) + " ").c_str(),
                    roff(c.synopsis).c_str());
        first = false;
    }
    std::printf(".SH DESCRIPTION\n%s\n", roff(description).c_str());
    std::printf(".SH COMMANDS\n");
    for (const command &c : commands)
        std::printf(".TP\n.B %s\n%s\n", c.name, roff(c.text).c_str());
    for (const char *section : {"output", "input", "general"}) {
        std::printf(".SH %s\n", std::strcmp(section, "output") == 0  ? "OUTPUT OPTIONS"
                                : std::strcmp(section, "input") == 0 ? "INPUT OPTIONS"
                                                                     : "OTHER OPTIONS");
        for (const option &o : options) {
            if (std::strcmp(o.section, section) != 0)
                continue;
            std::printf(".TP\n");
            std::string label;
            if (o.short_name)
                label = std::string("\\fB\\-") + o.short_name + "\\fR";
            if (o.long_name)
                label += (label.empty() ? "" : ", ") + std::string("\\fB\\-\\-") +
                         roff(o.long_name) + "\\fR";
            if (o.value)
                label += std::string(o.long_name ? "=" : " ") + "\\fI" + o.value + "\\fR";
            std::printf("%s\n%s\n", label.c_str(), roff(o.text).c_str());
        }
    }
    std::printf(".SH ENVIRONMENT\n.TP\n.B NO_COLOR\nWhen set and not empty, "
                "\\fB\\-\\-color=auto\\fR writes no colour.\n");
    std::printf(".SH EXIT STATUS\n");
    for (const exit_status &e : statuses)
        std::printf(".TP\n.B %d\n%s\n", e.code, roff(e.text).c_str());
}

void bash_completion()
{
    using namespace orderly_help;
    std::string words, options_words, valued;
    for (const command &c : commands) {
        words += std::string(words.empty() ? "" : " ") + c.name;
        if (c.own_options)
            options_words += std::string(options_words.empty() ? "" : " ") + c.own_options;
    }
    for (const option &o : options) {
        std::string names;
        if (o.short_name)
            names = std::string("-") + o.short_name;
        if (o.long_name)
            names += (names.empty() ? "--" : " --") + std::string(o.long_name) + (o.value ? "=" : "");
        options_words += (options_words.empty() ? "" : " ") + names;
        if (o.value && o.long_name)
            valued += std::string(valued.empty() ? "" : "|") + "--" + o.long_name;
    }
    std::printf(
        "# bash completion for orderly, written from the table of its --help.\n"
        "_orderly()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
        "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    COMPREPLY=()\n"
        "    case $prev in\n"
        "        --color) COMPREPLY=($(compgen -W 'auto always never' -- \"$cur\")); return ;;\n"
        "        %s) return ;;\n"
        "    esac\n"
        "    case $cur in\n"
        "        --color=*) COMPREPLY=($(compgen -P --color= -W 'auto always never' -- "
        "\"${cur#--color=}\")); return ;;\n"
        "        -*) COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n"
        "            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null\n"
        "            return ;;\n"
        "    esac\n"
        "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
        "        COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n"
        "    fi\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
        "}\n"
        "complete -F _orderly orderly\n",
        valued.c_str(), options_words.c_str(), words.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "man") == 0) {
        man_page(argv[2]);
    } else if (argc == 2 && std::strcmp(argv[1], "bash") == 0) {
        bash_completion();
    } else {
        std::fputs("usage: make_man man VERSION | make_man bash\n", stderr);
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
