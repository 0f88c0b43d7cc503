// Input, progress, output and the atomic rewrite in place.
#ifndef ORDERLY_TOOLS_IO_H
#define ORDERLY_TOOLS_IO_H

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "orderly.h"

namespace orderly_cli {

// Inputs above this size show a progress line when stderr is a terminal.
constexpr uint64_t progress_threshold = 64ull << 20;

// The bump allocator behind the library's hooks (io.cpp).
namespace arena {
extern bool in_use;
void *alloc(size_t size);
void release(void *);
}  // namespace arena

struct progress {
    bool shown = false;
    uint64_t total = 0;
    uint64_t done = 0;
    std::chrono::steady_clock::time_point start, last;

    void begin(FILE *file)
    {
        struct stat st;
        if (!isatty(STDERR_FILENO) || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) <= progress_threshold)
            return;
        shown = true;
        total = static_cast<uint64_t>(st.st_size);
        start = std::chrono::steady_clock::now();
        draw(start);
    }
    void advance(size_t n)
    {
        done += n;
        if (!shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(200))
            draw(now);
    }
    void draw(std::chrono::steady_clock::time_point now)
    {
        last = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        std::fprintf(
            stderr, "\r%.1f MB  %3d%%  %.1f MB/s", static_cast<double>(done) / 1e6,
            static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)),
            seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0);
        std::fflush(stderr);
    }
    void end()
    {
        if (shown)
            std::fputs("\r\033[K", stderr);
        shown = false;
    }
};

struct input {
    std::string name;  // as errors show it
    FILE *file = nullptr;
    bool owned = false;
    progress shown;
    bool read_failed = false;
    int read_errno = 0;
    // A pipe, terminal or socket, where a read may wait for the writer.
    bool may_wait = false;
    // While set, every byte read is appended here, so that the text can be
    // read again from memory (see stream_document).
    std::string *recording = nullptr;
    // Bytes to hand out before reading on (a recording read again).
    const char *replay = nullptr;
    size_t replay_left = 0;

    ~input()
    {
        shown.end();
        if (owned && file)
            std::fclose(file);
    }
};


// The failures of one reading in the library's line mode (--lines): whether
// the reading goes on after each.  A read error or a bad argument ends it,
// and so does a failure where the last one was: a reader making no headway
// would have one failure reported for ever.
struct line_failures {
    size_t last = SIZE_MAX;
    bool goes_on(const json_parse_error &e)
    {
        if (e.code == JSON_PARSE_READ_ERROR || e.code == JSON_PARSE_BAD_ARGUMENT || e.offset == last)
            return false;
        last = e.offset;
        return true;
    }
};

// Opens FILE, or standard input for "-"; false (and a message) on failure.
bool open_input(const std::string &path, input &in);

// Reads what has arrived, up to size bytes, with read(2): a pipe's lines
// come through as they come, where fread would wait for a full window (and,
// on a terminal, read again after the end-of-file key, waiting for a second
// one; the library's reading stops at the first end it is given).
// Before a read that would wait, what is written so far goes out: a slow
// producer's values then come out as they come, and plentiful input is
// written in large pieces.
size_t read_input(char *buffer, size_t size, void *data);
void report_parse_error(const input &in, const json_parse_error &err);

struct painter {
    static constexpr const char *punctuation = "1;39";
    static constexpr const char *key = "34;1";
    static constexpr const char *string = "0;32";
    static constexpr const char *null = "1;30";
    static constexpr const char *plain = "0;39";

    std::string out;
    std::string pending;  // a string token whose closing quote was the last byte
    std::string blanks;   // and the blanks after it
    enum { between, in_string, in_escape, in_word } state = between;

    void open(const char *colour)
    {
        out += "\033[";
        out += colour;
        out += 'm';
    }
    void close() { out += "\033[0m"; }
    void settle_pending(char next)
    {
        if (pending.empty())
            return;
        open(next == ':' ? key : string);
        out += pending;
        close();
        out += blanks;
        pending.clear();
        blanks.clear();
    }
    // The coloured text of bytes, to be written; the painter keeps what it
    // cannot colour yet (a string that may be a key).
    const std::string &paint(const char *bytes, size_t n)
    {
        out.clear();
        for (size_t i = 0; i < n; i++) {
            const char c = bytes[i];
            switch (state) {
            case in_string:
                pending += c;
                if (c == '\\')
                    state = in_escape;
                else if (c == '"')
                    state = between;
                continue;
            case in_escape:
                pending += c;
                state = in_string;
                continue;
            case in_word:
                if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
                    c == '+' || c == 'E') {
                    out += c;
                    continue;
                }
                close();
                state = between;
                break;
            case between:
                break;
            }
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                // A pending string waits for the byte after the blanks.
                (pending.empty() ? out : blanks) += c;
                continue;
            }
            settle_pending(c);
            if (c == '"') {
                pending += c;
                state = in_string;
            } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
                open(punctuation);
                out += c;
                close();
            } else {
                open(c == 'n' ? null : plain);
                out += c;
                state = in_word;
            }
        }
        return out;
    }
    // The end of a value's text: nothing more comes after it.
    const std::string &finish()
    {
        out.clear();
        if (state == in_word)
            close();
        state = between;
        settle_pending(0);
        return out;
    }
};

// Set when standard output is coloured.
extern painter *stdout_painter;

// The whole document of a file, or null after reporting why.
json_value *read_document(const std::string &path, uint32_t flags,
                          std::string *shown_name = nullptr);

bool write_bytes(FILE *out, const char *bytes, size_t n);

// Ends a value's text: its line feed, after what the painter still holds.
bool write_line_end(FILE *out);

// The value's text and a line feed; a string's bytes alone with `raw`.  An
// encoding failure is reported against `name`.
bool write_value(FILE *out, const json_value *v, uint32_t flags, bool raw, const std::string &name,
                 bool *io_error);

// Turns a document (whose reference it takes over) into the one to write, or
// returns null after reporting why (the document then released).  `where`
// names the input, with its line for --lines.
using transform = std::function<json_value *(json_value *doc, const std::string &where)>;


// Processes one input into out: every value of it (a whole document, or one
// per line) through `step`, each result written.  With `write` false (check)
// nothing is written.  exit_ok or exit_failed.
int process(input &in, FILE *out, const options &o, const transform &step, bool write,
            bool *io_error);

// Writes FILE's new text to a temporary file beside it (beside a symbolic
// link's target) and renames that over it, so that readers see the old file
// or the new one, never a part; on any error the temporary goes and FILE is
// untouched.  The new file keeps the old one's mode.
int rewrite_in_place(const std::string &named,
                     const std::function<int(input &, FILE *, bool *)> &produce);
int finish_stdout(int status);

// Runs `produce` over each path: in place with -i, else into stdout.
int each_file(const options &o, const std::vector<std::string> &paths,
              const std::function<int(input &, FILE *, bool *)> &produce);
std::vector<std::string> files_or_stdin(const std::vector<std::string> &operands, size_t from);

}  // namespace orderly_cli

#endif
