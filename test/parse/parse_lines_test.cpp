// The reader's line mode (JSON_PARSE_LINES), the default reading of integers
// past int64_t, and the end of input being final: each line of a text must be
// what json_parse makes of that line alone, however the input is cut into
// reads, whatever read fails and whatever allocation fails.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "in_child.h"
#include "orderly.h"
#include "parse/parser.h"
#include "text_of.h"

namespace {

using counting_hooks::state;

// Hands out the text in reads of `chunk` bytes, failing from fail_at on.
struct source {
    std::string text;
    size_t chunk = 1;
    size_t pos = 0;
    size_t fail_at = SIZE_MAX;

    static size_t read(char *buffer, size_t size, void *data)
    {
        source *s = static_cast<source *>(data);
        if (s->pos >= s->fail_at)
            return static_cast<size_t>(-1);
        const size_t n = std::min({s->chunk, size, s->text.size() - s->pos, s->fail_at - s->pos});
        std::memcpy(buffer, s->text.data() + s->pos, n);
        s->pos += n;
        return n;
    }
};

// One result of the reader: a value's text, or a failure's place and why.
struct outcome {
    bool ok;
    std::string text;  // encoded value, or the message
    json_parse_code code;
    size_t line, column;

    bool operator==(const outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const outcome &o)
{
    if (o.ok)
        return os << "value " << o.text;
    return os << "failure " << o.code << " at " << o.line << ":" << o.column << " " << o.text;
}

// Everything a line-mode reader gives for src, to its clean end or its
// first lasting failure (which ends the list).
std::vector<outcome> read_all(source src, uint32_t flags)
{
    std::vector<outcome> got;
    json_reader *r = json_reader_create(source::read, &src, flags | JSON_PARSE_LINES);
    if (!r)
        return got;
    for (size_t guard = 0; guard < 10000; guard++) {
        json_value *v;
        json_parse_error e;
        const int rc = json_reader_next(r, &v, &e);
        if (rc == 0)
            break;
        if (rc == 1) {
            got.push_back({true, encoded(v), JSON_PARSE_OK, 0, 0});
            json_release(v);
            continue;
        }
        got.push_back({false, e.message, e.code, e.line, e.column});
        if (e.code == JSON_PARSE_READ_ERROR || e.code == JSON_PARSE_BAD_ARGUMENT)
            break;
    }
    json_reader_destroy(r);
    return got;
}

// What the line mode must give: each line that is not blank parsed alone,
// its failure on that line with the line mode's wording.
std::vector<outcome> per_line(const std::string &text, uint32_t flags)
{
    std::vector<outcome> want;
    size_t start = 0, number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            json_parse_error e;
            json_value *v = json_parse(line.data(), line.size(), flags, &e);
            if (v) {
                want.push_back({true, encoded(v), JSON_PARSE_OK, 0, 0});
                json_release(v);
            } else {
                std::string message = e.message;
                const std::string cut = "unexpected end of input: ";
                if (!last && message.rfind(cut, 0) == 0)
                    message = "unexpected end of line: " + message.substr(cut.size());
                if (e.code == JSON_PARSE_TRAILING)
                    message += " on its line";
                want.push_back({false, message, e.code, number, e.column});
            }
        }
        start = end + 1;
        number++;
    }
    return want;
}

// Lines of every kind: whole values, values cut short by their line's end,
// text after a value, blank lines, strings holding a raw line feed.
const char *const line_texts[] = {
    R"({"a":1,"b":[true,null]})",
    R"({"a":)",
    R"(1})",
    R"([1, 2)",
    R"(3])",
    R"("str\u00e9" )",
    "\t[ ]\r",
    "",
    "   ",
    R"(1 2)",
    R"({"k": "v"} {"k": 2})",
    R"(tru)",
    R"(-)",
    R"(12.5e-3)",
    R"(18446744073709551615)",
    R"(-0)",
    R"("open)",
    R"(x": 1})",
    R"({"a":1,"a":2})",
    R"([[[[]]]])",
    R"({"a")",
    R"(: 4})",
    R"(1.)",
    R"(null)",
};

TEST(ParseLines, EachLineIsWhatItsTextAloneGives)
{
    std::mt19937 rng(7);
    const size_t kinds = sizeof line_texts / sizeof line_texts[0];
    for (int round = 0; round < 300; round++) {
        std::string text;
        const size_t lines = 1 + rng() % 8;
        for (size_t i = 0; i < lines; i++) {
            text += line_texts[rng() % kinds];
            if (i + 1 < lines || rng() % 2)
                text += rng() % 4 ? "\n" : "\r\n";
        }
        for (uint32_t flags : {0u, static_cast<uint32_t>(JSON_PARSE_REJECT_DUPLICATES)}) {
            const std::vector<outcome> want = per_line(text, flags);
            for (size_t chunk : {size_t{1}, size_t{3}, text.size() + 1}) {
                source s;
                s.text = text;
                s.chunk = chunk;
                EXPECT_EQ(read_all(s, flags), want) << "text [" << text << "] reads of " << chunk;
            }
        }
    }
}

TEST(ParseLines, CutShortRecordsAndCommentsByHand)
{
    source s;
    s.text = "{\"a\":\n1}\n{\"b\":2}\n";
    const std::vector<outcome> got = read_all(s, 0);
    const std::vector<outcome> want = {
        {false, "unexpected end of line: expected a value after ':'", JSON_PARSE_SYNTAX, 1, 6},
        {false, "unexpected text after the value on its line", JSON_PARSE_TRAILING, 2, 2},
        {true, "{\"b\":2}", JSON_PARSE_OK, 0, 0},
    };
    EXPECT_EQ(got, want);
    // A comment to the line's end may follow a value; a line of a comment
    // alone is blank.
    s.text = "{\"a\":1} // one\n// nothing\n[2] /* two */\n";
    const std::vector<outcome> commented = read_all(s, JSON_PARSE_ALLOW_COMMENTS);
    ASSERT_EQ(commented.size(), 2u);
    EXPECT_EQ(commented[0].text, "{\"a\":1}");
    EXPECT_EQ(commented[1].text, "[2]");
    // Without the flag a reader takes the cut record as one value.
    json_reader *r = json_reader_create(source::read, &(s = source{}), 0);
    s.text = "{\"a\":\n1}\n";
    json_value *v;
    ASSERT_EQ(json_reader_next(r, &v, nullptr), 1);
    EXPECT_EQ(encoded(v), "{\"a\":1}");
    json_release(v);
    json_reader_destroy(r);
}

TEST(ParseLines, OnlyAReaderTakesTheFlag)
{
    json_parse_error e;
    EXPECT_EQ(json_parse("1", 1, JSON_PARSE_LINES, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    source s;
    s.text = "1";
    EXPECT_EQ(json_parse_stream(source::read, &s, JSON_PARSE_LINES, &e), nullptr);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_parse_events("1", 1, JSON_PARSE_LINES, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    // A bad argument lasts in line mode too.
    json_reader *r = json_reader_create(source::read, &s, JSON_PARSE_LINES | 0x80000000u);
    json_value *v;
    EXPECT_EQ(json_reader_next(r, &v, &e), -1);
    EXPECT_EQ(json_reader_next(r, &v, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    json_reader_destroy(r);
}

const std::string mixed_log = "{\"id\":1}\n{\"id\":\n2}\n\n[3, 4]\n\"five\" 5\n{\"id\":6}\n7";

// A read that fails at any offset: the outcomes before it are the full
// run's, at least those of the lines read whole, then one read error that
// lasts; nothing leaks.
TEST(ParseLines, ReadFailingAtEveryOffset)
{
    source whole;
    whole.text = mixed_log;
    const std::vector<outcome> full = read_all(whole, 0);
    ASSERT_EQ(full, per_line(mixed_log, 0));
    for (size_t chunk : {size_t{1}, size_t{4}, size_t{64}}) {
        for (size_t at = 0; at <= mixed_log.size(); at++) {
            counting_hooks::scope hooks;
            source s;
            s.text = mixed_log;
            s.chunk = chunk;
            s.fail_at = at;
            const std::vector<outcome> got = read_all(s, 0);
            ASSERT_FALSE(got.empty()) << at;
            EXPECT_EQ(got.back().code, JSON_PARSE_READ_ERROR) << at << " reads of " << chunk;
            ASSERT_LE(got.size() - 1, full.size()) << at;
            for (size_t i = 0; i + 1 < got.size(); i++)
                EXPECT_EQ(got[i], full[i]) << at << " outcome " << i;
            // Every line whose line feed was read has its outcome.
            size_t whole_lines = 0;
            size_t start = 0;
            for (size_t lf; (lf = mixed_log.find('\n', start)) != std::string::npos && lf < at;
                 start = lf + 1)
                if (mixed_log.substr(start, lf - start).find_first_not_of(" ") !=
                    std::string::npos)
                    whole_lines++;
            EXPECT_GE(got.size() - 1, whole_lines) << at;
            EXPECT_EQ(state.live, 0) << at;
        }
    }
}

// Allocation failure at every point: nothing leaks, the lines' outcomes stay
// in order (a line that ran out of memory fails alone), and once nothing
// fails the outcomes are the full run's.
TEST(ParseLines, AllocationFailureAtEveryPoint)
{
    source whole;
    whole.text = mixed_log;
    const std::vector<outcome> full = read_all(whole, 0);
    for (size_t n = 1;; n++) {
        bool failed;
        std::vector<outcome> got;
        {
            counting_hooks::scope hooks;
            counting_hooks::fail_nth_from_now(n);
            source s;
            s.text = mixed_log;
            s.chunk = 3;
            got = read_all(s, 0);
            failed = state.failures > 0;
            counting_hooks::fail_none();
            EXPECT_EQ(state.live, 0) << n;
        }
        for (size_t i = 1; i < got.size(); i++) {
            if (!got[i].ok && !got[i - 1].ok && got[i].code != JSON_PARSE_NO_MEMORY &&
                got[i - 1].code != JSON_PARSE_NO_MEMORY) {
                EXPECT_LT(got[i - 1].line, got[i].line) << n;
            }
        }
        if (!failed) {
            EXPECT_EQ(got, full);
            break;
        }
        for (const outcome &o : got) {
            if (!o.ok && o.code != JSON_PARSE_NO_MEMORY) {
                EXPECT_NE(std::find(full.begin(), full.end(), o), full.end()) << n << ": " << o;
            }
        }
        ASSERT_LT(n, 1000u);
    }
}

// ---- the window's end inside a line ------------------------------------------------

// Where a success leaves the stream: past the line feed that ends the value's
// line (or at the end of a last line without one), as offset, line and column
// counted over the text itself.
struct stream_place {
    size_t offset, line, column;
    bool operator==(const stream_place &) const = default;
};

std::ostream &operator<<(std::ostream &os, const stream_place &p)
{
    return os << p.offset << " (" << p.line << ":" << p.column << ")";
}

stream_place place_after_line(const std::string &text, size_t from)
{
    const size_t lf = text.find('\n', from);
    const size_t offset = lf == std::string::npos ? text.size() : lf + 1;
    stream_place at{offset, 1, 1};
    for (size_t i = 0; i < offset; i++) {
        if (text[i] == '\n') {
            at.line++;
            at.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            at.column++;
        }
    }
    return at;
}

// The first window ends at every offset of a line, from its first byte to
// the one after its line feed: the bytes before it are a few records and a
// blank line whose length puts the line where it must be, and the reads fill
// the window, so that its first slide falls at that offset.  Each line gives
// what it gives alone, with an error record or without, and a success's
// position is the place after its line.
TEST(ParseLines, WindowEndAtEveryOffsetOfALineSweep)
{
    const size_t window = orderly::internal::parse_buffer_size;
    const std::string lines[] = {
        "{\"key\":\"str\\u00e9 \xC3\xA9\\n\",\"n\":-12.5e3,\"i\":123456789,\"t\":true,"
        "\"f\":false,\"z\":null,\"a\":[1,[2,{}]],\"e\":\"\",\"a longer key\":0.25}",
        "{\"a\":",                       // cut short by its line's end
        "[1,2]  x",                      // text after the value
        "[true, \"\xE2\x82\xAC\"]\r",    // CRLF, a three-byte character
        "{\"bad\":\"ok \xC3(\"}",        // a string that is not UTF-8
        // characters of every length before a failure further on
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 then\", tru]",
        "[12.5e",                        // a number cut short
        "{\"k\":1,\"k\":2}",             // a repeat (refused under the flag)
        "   \t ",                        // blank
        "\"a plain run long enough to cross\"",
        "[\"\xF0\x9F\x98\x80 and then a plain run\",\"\\t and another after\"]",
        // escapes and characters of every length, close together
        "[\"a\\\"b\\\\c\\/d\\n\\u00e9\\t\",\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\ud83d\\ude00\"]",
    };
    const std::string records = "{\"p\":[1,2,3]}\n[\"pad\",null]\n";
    for (const std::string &line : lines) {
        for (size_t cut = 0; cut <= line.size() + 1; cut++) {
            // The line starts `cut` bytes before the window's end.
            const size_t start = window - cut;
            std::string text = records;
            text += std::string(start - text.size() - 1, ' ') + "\n";
            ASSERT_EQ(text.size(), start);
            text += line + "\n" + "{\"after\":[" + line.substr(0, 1) + "\n" + "\"last\"";
            for (uint32_t flags : {0u, static_cast<uint32_t>(JSON_PARSE_REJECT_DUPLICATES)}) {
                const std::vector<outcome> want = per_line(text, flags);
                for (bool positions : {true, false}) {
                    source src;
                    src.text = text;
                    src.chunk = SIZE_MAX;
                    json_reader *r =
                        json_reader_create(source::read, &src, flags | JSON_PARSE_LINES);
                    ASSERT_NE(r, nullptr);
                    std::vector<outcome> got;
                    size_t line_start = 0;  // where the next value's line may start
                    for (size_t guard = 0; guard < 100; guard++) {
                        json_value *v;
                        json_parse_error e;
                        const int rc = json_reader_next(r, &v, positions ? &e : nullptr);
                        if (rc == 0)
                            break;
                        if (rc == 1) {
                            got.push_back({true, encoded(v), JSON_PARSE_OK, 0, 0});
                            json_release(v);
                            // The line it came from: the first at or after
                            // line_start that is not blank.
                            size_t from = line_start;
                            while (text.find_first_not_of(" \t\r\n", from) >
                                   text.find('\n', from))
                                from = text.find('\n', from) + 1;
                            const stream_place after = place_after_line(text, from);
                            if (positions) {
                                EXPECT_EQ((stream_place{e.offset, e.line, e.column}), after)
                                    << "line [" << shown(line) << "] " << cut << " before the end";
                            }
                            line_start = after.offset;
                            continue;
                        }
                        if (!positions) {
                            // The failure is kept: a call with a record
                            // would tell it, and the next goes on.
                            got.push_back({false, "", JSON_PARSE_OK, 0, 0});
                        } else {
                            got.push_back({false, e.message, e.code, e.line, e.column});
                        }
                        size_t lf = text.find('\n', line_start);
                        while (lf != std::string::npos &&
                               text.find_first_not_of(" \t\r\n", line_start) > lf)
                            lf = text.find('\n', line_start = lf + 1);
                        line_start = lf == std::string::npos ? text.size() : lf + 1;
                    }
                    json_reader_destroy(r);
                    std::vector<outcome> expected = want;
                    if (!positions)
                        for (outcome &o : expected)
                            if (!o.ok)
                                o = {false, "", JSON_PARSE_OK, 0, 0};
                    EXPECT_EQ(got, expected) << "line [" << shown(line) << "] " << cut
                                             << " before the end, flags " << flags
                                             << (positions ? "" : ", no error record");
                }
            }
        }
    }
}

// ---- integers past int64_t --------------------------------------------------------

struct number_events {
    std::vector<std::string> texts;
    std::vector<double> reals;
    static int on_number(void *ctx, const char *text, size_t length)
    {
        static_cast<number_events *>(ctx)->texts.emplace_back(text, length);
        return 0;
    }
    static int on_real(void *ctx, double value)
    {
        static_cast<number_events *>(ctx)->reals.push_back(value);
        return 0;
    }
};

// Every entry point reads an integer in (INT64_MAX, UINT64_MAX] as the exact
// number of its text, which json_uint64_get gives back; what json_uint64_create
// and json_encode wrote reads back equal.
TEST(ParseWideIntegers, EveryEntryPointReadsUint64)
{
    std::mt19937_64 rng(11);
    std::vector<uint64_t> values = {uint64_t{INT64_MAX} + 1, uint64_t{INT64_MAX} + 2,
                                    UINT64_MAX - 1, UINT64_MAX, 10000000000000000000u};
    for (int i = 0; i < 50; i++)
        values.push_back(rng() | (uint64_t{1} << 63));
    for (const uint64_t u : values) {
        const std::string text = std::to_string(u);
        SCOPED_TRACE(text);
        json_value *made = json_uint64_create(u);
        ASSERT_EQ(encoded(made), text);
        const auto check = [&](json_value *v, const char *how) {
            ASSERT_NE(v, nullptr) << how;
            EXPECT_EQ(json_typeof(v), JSON_NUMBER) << how;
            uint64_t got = 0;
            EXPECT_EQ(json_uint64_get(v, &got), 0) << how;
            EXPECT_EQ(got, u) << how;
            EXPECT_TRUE(json_equal(v, made)) << how;
            json_release(v);
        };
        json_parse_error e;
        check(json_parse(text.data(), text.size(), 0, &e), "json_parse");
        source s;
        s.text = text;
        check(json_parse_stream(source::read, &s, 0, &e), "json_parse_stream");
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::rewind(f);
        check(json_parse_file(f, 0, &e), "json_parse_file");
        std::fclose(f);
        for (uint32_t flags : {0u, static_cast<uint32_t>(JSON_PARSE_LINES)}) {
            source r_src;
            r_src.text = text + "\n" + text;
            json_reader *r = json_reader_create(source::read, &r_src, flags);
            for (int k = 0; k < 2; k++) {
                json_value *v = nullptr;
                EXPECT_EQ(json_reader_next(r, &v, &e), 1) << e.message;
                check(v, "json_reader_next");
            }
            json_reader_destroy(r);
        }
        // Events: the text to on_number, or its double to on_real.
        number_events got;
        json_events ev{};
        ev.on_number = number_events::on_number;
        ev.on_real = number_events::on_real;
        EXPECT_EQ(json_parse_events(text.data(), text.size(), 0, &ev, &got, &e), 0);
        source es;
        es.text = text;
        EXPECT_EQ(json_parse_events_stream(source::read, &es, 0, &ev, &got, &e), 0);
        EXPECT_EQ(got.texts, (std::vector<std::string>{text, text}));
        ev.on_number = nullptr;
        EXPECT_EQ(json_parse_events(text.data(), text.size(), 0, &ev, &got, &e), 0);
        EXPECT_EQ(got.reals, (std::vector<double>{static_cast<double>(u)}));
        json_release(made);
    }
}

TEST(ParseWideIntegers, BeyondUint64TheMessageNamesTheFlags)
{
    for (const char *text : {"18446744073709551616", "-9223372036854775809",
                             "123456789012345678901234567890", "[0, 99999999999999999999]"}) {
        json_parse_error e;
        EXPECT_EQ(json_parse(text, std::strlen(text), 0, &e), nullptr) << text;
        EXPECT_EQ(e.code, JSON_PARSE_NUMBER_RANGE) << text;
        EXPECT_NE(std::strstr(e.message, "JSON_PARSE_BIG_NUMBERS_EXACT"), nullptr) << e.message;
        EXPECT_NE(std::strstr(e.message, "JSON_PARSE_BIG_INTEGERS_AS_REALS"), nullptr)
            << e.message;
        json_value *v = json_parse(text, std::strlen(text), JSON_PARSE_BIG_NUMBERS_EXACT, &e);
        EXPECT_NE(v, nullptr) << text;
        json_release(v);
    }
    json_parse_error e;
    EXPECT_EQ(json_parse("1e400", 5, 0, &e), nullptr);
    EXPECT_NE(std::strstr(e.message, "JSON_PARSE_BIG_NUMBERS_EXACT"), nullptr) << e.message;
}

TEST(ParseWideIntegers, NumbersExactKeepsMinusZero)
{
    for (const char *text : {"-0", "[-0]", "{\"z\":-0}"}) {
        json_parse_error e;
        json_value *v = json_parse(text, std::strlen(text), JSON_PARSE_NUMBERS_EXACT, &e);
        ASSERT_NE(v, nullptr) << text;
        EXPECT_EQ(encoded(v), text);
        json_release(v);
        // Without the flag -0 stays the integer 0.
        v = json_parse(text, std::strlen(text), 0, &e);
        EXPECT_EQ(encoded(v).find("-0"), std::string::npos) << text;
        json_release(v);
    }
}

// ---- the end of input is final ----------------------------------------------------

// Typed input ends at the first end-of-file key: the library must not read
// the terminal again after it (a second read would wait for a second one).
// The child parses from the terminal; the test writes one line and one
// end-of-file, and the child must finish by itself.
bool one_end_of_file_ends(bool reader)
{
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        alarm(10);  // only ends a child that waits for a second end of input
        FILE *in = fdopen(slave, "r");
        bool ok;
        if (reader) {
            json_reader *r = json_reader_create_file(in, JSON_PARSE_LINES);
            json_value *v = nullptr;
            ok = json_reader_next(r, &v, nullptr) == 1;
            json_release(v);
            ok = ok && json_reader_next(r, &v, nullptr) == 0;
            json_reader_destroy(r);
            // The end seen by the reader is the FILE's: the next parse of it
            // ends at once.
            json_parse_error e;
            ok = ok && json_parse_file(in, 0, &e) == nullptr && e.code == JSON_PARSE_SYNTAX;
        } else {
            json_parse_error e;
            json_value *v = json_parse_file(in, 0, &e);
            ok = v != nullptr && json_array_size(v) == 1;
            json_release(v);
        }
        _exit(ok ? 0 : 1);
    }
    close(slave);
    struct termios t;
    tcgetattr(master, &t);
    const char line[] = "[1]\n";
    const char eof = static_cast<char>(t.c_cc[VEOF]);
    bool wrote = write(master, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
    wrote = wrote && write(master, &eof, 1) == 1;
    int status = 0;
    const bool done = waitpid(pid, &status, 0) == pid;
    close(master);
    return wrote && done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ParseEndOfInput, OneEndOfFileEndsTypedInput)
{
    EXPECT_TRUE(one_end_of_file_ends(false)) << "json_parse_file";
    EXPECT_TRUE(one_end_of_file_ends(true)) << "json_reader_create_file";
}

}  // namespace
