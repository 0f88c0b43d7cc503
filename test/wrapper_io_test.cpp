// The wrapper's typed flags, files and streams: format and parse_options,
// parse_file with the error's line and column, read_lines over
// newline-delimited JSON (stopping at or skipping bad lines), and dump to a
// string, a FILE* and a callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "counting_hooks.h"
#include "orderly.hpp"
#include "temp_file.h"

namespace {

using counting_hooks::state;
using namespace std::string_view_literals;

// Compile-time bit sets: no casts, usable in constant expressions.
constexpr orderly::format pretty = orderly::format::indent(2) | orderly::format::sort_keys;
// These checks run at compile time, so a wrapper change that stops the flags from being constant
// expressions breaks the build rather than a test run.
static_assert(pretty.has(orderly::format::sort_keys) && !pretty.has(orderly::format::compact));
// The typed sets must carry the same bits as the C macros, because callers may pass either form to
// dump, as FormatFlags does further down.
static_assert(pretty.bits() == (JSON_FMT_INDENT(2) | JSON_FMT_SORT_KEYS));
static_assert(orderly::format::precision(3).bits() == JSON_FMT_PRECISION(3));
static_assert((orderly::parse_options::reject_duplicates |
               orderly::parse_options::big_integers_as_reals)
                  .has(orderly::parse_options::big_integers_as_reals));

// A FILE* holding `text`, rewound; closed by the destructor.
TEST(WrapperIo, FormatFlags)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc = orderly::parse(R"({"b": [1, 3.14159], "a": "caf\u00e9/x"})");
        ASSERT_TRUE(doc);
        struct row {
            orderly::format flags;
            const char *text;
        };
        const row rows[] = {
            {orderly::format(), "{\"b\": [1, 3.14159], \"a\": \"caf\xC3\xA9/x\"}"},
            {orderly::format::compact, "{\"b\":[1,3.14159],\"a\":\"caf\xC3\xA9/x\"}"},
            {orderly::format::compact | orderly::format::sort_keys,
             "{\"a\":\"caf\xC3\xA9/x\",\"b\":[1,3.14159]}"},
            {orderly::format::compact | orderly::format::ascii,
             "{\"b\":[1,3.14159],\"a\":\"caf\\u00E9/x\"}"},
            {orderly::format::compact | orderly::format::escape_slash,
             "{\"b\":[1,3.14159],\"a\":\"caf\xC3\xA9\\/x\"}"},
            {orderly::format::compact | orderly::format::precision(3),
             "{\"b\":[1,3.14],\"a\":\"caf\xC3\xA9/x\"}"},
            {orderly::format::compact | orderly::format::fragment,
             "\"b\":[1,3.14159],\"a\":\"caf\xC3\xA9/x\""},
            {orderly::format::indent(1) | orderly::format::sort_keys,
             "{\n \"a\": \"caf\xC3\xA9/x\",\n \"b\": [\n  1,\n  3.14159\n ]\n}"},
        };
        for (const row &r : rows)
            EXPECT_EQ(doc.dump(r.flags), r.text) << r.flags.bits();
        // The C words give the same texts.
        EXPECT_EQ(doc.dump(JSON_FMT_INDENT(1) | JSON_FMT_SORT_KEYS),
                  doc.dump(orderly::format::indent(1) | orderly::format::sort_keys));
        // Scalars are written by default; format::any is still taken.  An
        // empty handle has no text.
        orderly::value five = 5;
        EXPECT_EQ(five.dump(), "5");
        EXPECT_EQ(five.dump(orderly::format::any), "5");
        EXPECT_EQ(orderly::value("caf\xC3\xA9").dump(orderly::format::ascii), "\"caf\\u00E9\"");
        EXPECT_EQ(orderly::value().dump(), "");
        EXPECT_EQ(orderly::dump(5), "5");
        EXPECT_EQ(orderly::dump(std::string("s"), orderly::format::any), "\"s\"");
    }
    EXPECT_EQ(state.live, 0);
}

// Each option is paired with input that fails or reads differently without it. The same error
// object is reused, so its fields are checked right after the call that fills them.
TEST(WrapperIo, ParseOptions)
{
    counting_hooks::scope hooks;
    {
        orderly::parse_error error;
        // By default a repeated key is accepted and the later value wins, here 2 over 1.
        EXPECT_TRUE(orderly::parse(R"({"k": 1, "k": 2})")["k"] == 2);
        EXPECT_FALSE(orderly::parse(R"({"k": 1, "k": 2})",
                                    orderly::parse_options::reject_duplicates, &error));
        EXPECT_EQ(error.code, JSON_PARSE_DUPLICATE_KEY);
        // Columns count from 1 and point at the opening quote of the second key: the first member
        // with its comma takes columns 2 to 8, and a space is column 9.
        EXPECT_EQ(error.column, 10u);
        // The number is 2^64, one more than the largest uint64_t, so the default options reject it
        // rather than round it.
        EXPECT_FALSE(orderly::parse("[18446744073709551616]", orderly::parse_options(), &error));
        EXPECT_EQ(error.code, JSON_PARSE_NUMBER_RANGE);
        orderly::value big =
            orderly::parse("[18446744073709551616]", orderly::parse_options::big_integers_as_reals);
        // A double holds 2^64 exactly because it is a power of two, so the refused conversion
        // below is a matter of range, not of lost digits.
        EXPECT_TRUE(big[0].is_real());
        EXPECT_EQ(big[0].get<uint64_t>(), std::nullopt);  // 2^64: one past the range
        orderly::value first =
            orderly::parse("[1] [2]", orderly::parse_options::stop_after_value, &error);
        EXPECT_TRUE(first == std::vector<int>{1});
        // The error object is also filled on success here: the offset tells where to resume. The
        // value ends at offset 3, and the blank after it is passed over, giving 4, the start of
        // [2].
        EXPECT_EQ(error.offset, 4u);
        EXPECT_FALSE(orderly::parse("[1] [2]", orderly::parse_options(), &error));
        EXPECT_EQ(error.code, JSON_PARSE_TRAILING);
        // The lenient flags, each alone and together, against the strict verdict.
        const std::string_view lenient = "\xEF\xBB\xBF[1, /* two */ 2, // end\n]";
        constexpr orderly::parse_options all = orderly::parse_options::allow_bom |
                                               orderly::parse_options::allow_comments |
                                               orderly::parse_options::allow_trailing_commas;
        static_assert(all.bits() == (JSON_PARSE_ALLOW_BOM | JSON_PARSE_ALLOW_COMMENTS |
                                     JSON_PARSE_ALLOW_TRAILING_COMMAS));
        EXPECT_TRUE(orderly::parse(lenient, all) == (std::vector<int>{1, 2}));
        EXPECT_FALSE(orderly::parse(lenient));
        // substr(3) cuts off the byte order mark, and comments are allowed, so the trailing comma
        // alone must still cause the failure.
        EXPECT_FALSE(orderly::parse(lenient.substr(3), orderly::parse_options::allow_comments));
        EXPECT_TRUE(orderly::parse("[1,]", orderly::parse_options::allow_trailing_commas) ==
                    std::vector<int>{1});
        EXPECT_TRUE(orderly::parse("\xEF\xBB\xBF{}", orderly::parse_options::allow_bom) ==
                    orderly::object());
        EXPECT_TRUE(orderly::parse("[1 /* x */]", orderly::parse_options::allow_comments) ==
                    std::vector<int>{1});
        // Exact numbers: 2^64 kept as its text, read back as no uint64_t
        // (one past the range) but 2^64 - 1 as one; every number under
        // numbers_exact comes back as written.
        orderly::value exact = orderly::parse("[18446744073709551616, 18446744073709551615, 1.50]",
                                              orderly::parse_options::big_numbers_exact);
        EXPECT_TRUE(exact[0].is_exact_number());
        EXPECT_EQ(exact[0].get<uint64_t>(), std::nullopt);
        EXPECT_EQ(exact[1].get<uint64_t>(), std::optional<uint64_t>(UINT64_MAX));
        // big_numbers_exact keeps text only for numbers that do not fit, so 1.50 is stored as an
        // ordinary real.
        EXPECT_TRUE(exact[2].is_real());
        // Spellings that a conversion to a number would lose: the trailing zero, the sign of zero,
        // the capital E with its plus, and an integer past 64 bits.
        const std::string_view kept = "[1.50,-0.0,1E+2,18446744073709551616]";
        EXPECT_EQ(orderly::parse(kept, orderly::parse_options::numbers_exact)
                      .dump(orderly::format::compact),
                  kept);
        // One option keeps a number's text, the other turns large integers into reals. The pair
        // yields no value even for an input as small as 1.
        EXPECT_FALSE(orderly::parse("1", orderly::parse_options::numbers_exact |
                                             orderly::parse_options::big_integers_as_reals));
    }
    EXPECT_EQ(state.live, 0);
}

// One path serves three stages in order: a malformed file, a valid one that overwrites it, and
// then no file at all.
TEST(WrapperIo, ParseFileSaysLineAndColumn)
{
    counting_hooks::scope hooks;
    {
        const std::string path = testing::TempDir() + "orderly_wrapper_io_parse_file.json";
        // Binary mode keeps each line feed a single byte on platforms that would otherwise
        // translate it.
        std::FILE *out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fputs("{\n  \"name\": \"x\",\n  \"port\": 80,,\n}\n", out);
        std::fclose(out);
        orderly::parse_error error;
        EXPECT_FALSE(orderly::parse_file(path, orderly::parse_options(), &error));
        EXPECT_EQ(error.code, JSON_PARSE_SYNTAX);
        EXPECT_EQ(error.line, 3u);
        // The first comma, in column 13, is legal after 80; the second, in column 14, stands where
        // a key should start.
        EXPECT_EQ(error.column, 14u);

        out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fputs("{\"name\": \"caf\xC3\xA9\", \"port\": 8080.0}\n", out);
        std::fclose(out);
        orderly::value doc = orderly::parse_file(path.c_str());
        ASSERT_TRUE(doc);
        // The file says 8080.0, a real, and as_int still gives the whole number.
        EXPECT_EQ(doc["port"].as_int(), 8080);
        EXPECT_EQ(doc["name"].value_or(""), "caf\xC3\xA9");
        // Removed before the next call, which relies on the path no longer existing to get a read
        // error.
        std::remove(path.c_str());

        EXPECT_FALSE(orderly::parse_file(path, orderly::parse_options(), &error));
        EXPECT_EQ(error.code, JSON_PARSE_READ_ERROR);
        EXPECT_STRNE(error.message, "");
        // The cast selects the C string overload; a null path gives an empty value instead of a
        // crash.
        EXPECT_FALSE(orderly::parse_file(static_cast<const char *>(nullptr)));

        // Blanks after the value up to the end of the stream do not count as trailing content.
        temp_file in("[1, 2]  ");
        EXPECT_TRUE(orderly::parse(in.file) == (std::vector<int>{1, 2}));
    }
    EXPECT_EQ(state.live, 0);
}

// Drains the reader into compact texts. It takes a reference because the callers ask the same
// reader for failed(), skipped() and error() once the loop is over, and it passes format::any
// because a line may hold a bare scalar.
std::vector<std::string> texts_of(orderly::line_reader &lines)
{
    std::vector<std::string> out;
    for (orderly::value v : lines)
        out.push_back(v.dump(orderly::format::any | orderly::format::compact));
    return out;
}

TEST(WrapperIo, ReadLines)
{
    counting_hooks::scope hooks;
    {
        // Blank lines (spaces, tabs, CR) are passed over; the last line needs
        // no line feed.
        temp_file good("{\"a\": 1}\n\n[2]\r\n  \t\n\"x\"\n7");
        orderly::line_reader lines = orderly::read_lines(good.file);
        EXPECT_EQ(texts_of(lines), (std::vector<std::string>{"{\"a\":1}", "[2]", "\"x\"", "7"}));
        EXPECT_FALSE(lines.failed());
        // Blank lines are not counted here; the count is for lines that failed to parse.
        EXPECT_EQ(lines.skipped(), 0u);

        // Stop: the values before the bad line, then the error names it.
        temp_file bad("1\n2\n  [3,]\n4\n");
        orderly::line_reader stopping = orderly::read_lines(bad.file);
        EXPECT_EQ(texts_of(stopping), (std::vector<std::string>{"1", "2"}));
        EXPECT_TRUE(stopping.failed());
        EXPECT_EQ(stopping.error().code, JSON_PARSE_SYNTAX);
        EXPECT_EQ(stopping.error().line, 3u);
        EXPECT_EQ(stopping.error().column, 6u);
        // Line and column locate the bracket within its line, while the offset runs from the start
        // of the stream: four bytes for the first two lines, then five before the bracket on the
        // third.
        EXPECT_EQ(stopping.error().offset, 9u);

        // Skip: every good line, the count and the first error.
        temp_file worse("1\n{\n2\n\"\xFF\"\n4");
        orderly::line_reader skipping = orderly::read_lines(worse.file, orderly::on_error::skip);
        EXPECT_EQ(texts_of(skipping), (std::vector<std::string>{"1", "2", "4"}));
        // When skipping, failed() stays false although error() is set, so a caller that cares
        // about bad lines must look at skipped().
        EXPECT_FALSE(skipping.failed());
        EXPECT_EQ(skipping.skipped(), 2u);
        EXPECT_EQ(skipping.error().line, 2u);
        EXPECT_EQ(skipping.error().code, JSON_PARSE_SYNTAX);

        // Options reach each line.
        temp_file dup("{\"k\": 1, \"k\": 2}\n");
        orderly::line_reader strict =
            orderly::read_lines(dup.file, orderly::parse_options::reject_duplicates);
        EXPECT_TRUE(texts_of(strict).empty());
        EXPECT_EQ(strict.error().code, JSON_PARSE_DUPLICATE_KEY);

        // A line longer than the first buffer; the range-for form over a
        // temporary reader.
        const std::string long_line = "\"" + std::string(100000, 'x') + "\"";
        temp_file big(long_line + "\n[1]\n");
        std::vector<size_t> sizes;
        // The loop keeps the temporary reader alive until it ends, but nothing can ask it for an
        // error afterwards.
        for (orderly::value v : orderly::read_lines(big.file))
            sizes.push_back(v.is_string() ? v.as_string().size() : v.size());
        EXPECT_EQ(sizes, (std::vector<size_t>{100000, 1}));

        temp_file empty;
        orderly::line_reader none = orderly::read_lines(empty.file);
        // An empty stream and a null one both give an empty range, and the empty one is not a
        // failure.
        EXPECT_EQ(none.begin(), none.end());
        EXPECT_FALSE(none.failed());
        orderly::line_reader null_file = orderly::read_lines(nullptr);
        EXPECT_EQ(null_file.begin(), null_file.end());
    }
    EXPECT_EQ(state.live, 0);
}

// A line is what it is to `orderly --lines` and to the C reader's line mode:
// a value cut across two lines fails on each, and the next line is a value of
// its own; two values on one line are the line's failure.
TEST(WrapperIo, ReadLinesHoldsEachValueToItsLine)
{
    counting_hooks::scope hooks;
    {
        temp_file cut("{\"a\":\n1}\n{\"b\":2}\n[1] [2]\n\n3\n");
        orderly::line_reader skipping = orderly::read_lines(cut.file, orderly::on_error::skip);
        EXPECT_EQ(texts_of(skipping), (std::vector<std::string>{"{\"b\":2}", "3"}));
        EXPECT_FALSE(skipping.failed());
        EXPECT_EQ(skipping.skipped(), 3u);
        EXPECT_EQ(skipping.error().line, 1u);

        temp_file again("{\"a\":\n1}\n{\"b\":2}\n");
        orderly::line_reader stopping = orderly::read_lines(again.file);
        EXPECT_EQ(texts_of(stopping), std::vector<std::string>{});
        EXPECT_TRUE(stopping.failed());
        EXPECT_EQ(stopping.error().line, 1u);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperIo, ReadLinesWithoutMemoryStops)
{
    counting_hooks::scope hooks;
    {
        temp_file in("[1]\n[2]\n");
        orderly::line_reader lines = orderly::read_lines(in.file, orderly::on_error::skip);
        counting_hooks::fail_nth_from_now(1, true);
        EXPECT_EQ(lines.begin(), lines.end());
        counting_hooks::fail_none();
        EXPECT_TRUE(lines.failed());
        EXPECT_EQ(lines.error().code, JSON_PARSE_NO_MEMORY);

        // The line's value itself without memory: also the end, even when
        // skipping.  (A string longer than any block the first line left, so
        // that the second value needs memory of its own.)
        temp_file again("[1]\n\"" + std::string(1 << 20, 'x') + "\"\n");
        orderly::line_reader second = orderly::read_lines(again.file, orderly::on_error::skip);
        auto it = second.begin();
        ASSERT_NE(it, second.end());
        counting_hooks::fail_nth_from_now(1, true);
        ++it;
        counting_hooks::fail_none();
        EXPECT_EQ(it, second.end());
        EXPECT_EQ(second.error().code, JSON_PARSE_NO_MEMORY);
        EXPECT_EQ(second.skipped(), 0u);
    }
    EXPECT_EQ(state.live, 0);
}

// Unlike read_lines, this reader does not depend on line ends: values may share a line, touch each
// other or have blank lines between them.
TEST(WrapperIo, ReadValues)
{
    counting_hooks::scope hooks;
    {
        temp_file good("1 [2]{\"a\": 3}\n\n  \"x\"");
        orderly::value_reader values = orderly::read_values(good.file);
        std::vector<std::string> texts;
        for (orderly::value v : values)
            texts.push_back(v.dump(orderly::format::any | orderly::format::compact));
        EXPECT_EQ(texts, (std::vector<std::string>{"1", "[2]", "{\"a\":3}", "\"x\""}));
        EXPECT_FALSE(values.failed());

        // The first error ends it, with its place in the stream.
        temp_file bad("[1]\n[2]\n  [3,]\n[4]\n");
        orderly::value_reader stopping =
            orderly::read_values(bad.file, orderly::parse_options::reject_duplicates);
        size_t n = 0;
        // Adds one for each array received, so 2 means that [1] and [2] arrived and [4], after the
        // bad value, did not.
        for (orderly::value v : stopping)
            n += v.is_array();
        EXPECT_EQ(n, 2u);
        EXPECT_TRUE(stopping.failed());
        EXPECT_EQ(stopping.error().code, JSON_PARSE_SYNTAX);
        EXPECT_EQ(stopping.error().line, 3u);
        EXPECT_EQ(stopping.error().column, 6u);
        // A second begin() does not resume behind the error, so [4] stays out of reach.
        EXPECT_EQ(stopping.begin(), stopping.end());  // and stays ended

        orderly::value_reader none = orderly::read_values(nullptr);
        EXPECT_EQ(none.begin(), none.end());
        EXPECT_FALSE(none.failed());
        temp_file in("[1]");
        // Armed before the reader is created, unlike in the line tests. Wherever the allocation
        // fails, creation or begin(), the caller learns of it through failed() and error().
        counting_hooks::fail_nth_from_now(1, true);
        orderly::value_reader starved = orderly::read_values(in.file);
        EXPECT_EQ(starved.begin(), starved.end());
        counting_hooks::fail_none();
        EXPECT_TRUE(starved.failed());
        EXPECT_EQ(starved.error().code, JSON_PARSE_NO_MEMORY);
    }
    EXPECT_EQ(state.live, 0);
}

TEST(WrapperIo, DumpToFileAndCallback)
{
    counting_hooks::scope hooks;
    {
        orderly::value doc =
            orderly::parse(R"({"list": [1, 2, 3], "name": "orderly", "nested": {"a": [true]}})");
        ASSERT_TRUE(doc);
        const std::string text = doc.dump(orderly::format::indent(2));
        ASSERT_FALSE(text.empty());

        temp_file out;
        EXPECT_TRUE(doc.dump(out.file, orderly::format::indent(2)));
        EXPECT_EQ(out.contents(), text);
        EXPECT_FALSE(doc.dump(static_cast<std::FILE *>(nullptr)));
        EXPECT_FALSE(orderly::value().dump(out.file));
        {
            temp_file scalar;
            EXPECT_TRUE(orderly::value(5).dump(scalar.file));
            EXPECT_EQ(scalar.contents(), "5");
            std::string piece;
            EXPECT_TRUE(orderly::value(true).dump([&](std::string_view p) { piece += p; }));
            EXPECT_EQ(piece, "true");
        }

        std::string collected;
        size_t pieces = 0;
        EXPECT_TRUE(doc.dump(
            [&](std::string_view piece) {
                collected += piece;
                pieces++;
                return true;
            },
            orderly::format::indent(2)));
        EXPECT_EQ(collected, text);
        EXPECT_GE(pieces, 1u);
        // A sink returning nothing takes every piece.
        std::string all;
        EXPECT_TRUE(doc.dump([&](std::string_view piece) { all += piece; }));
        EXPECT_EQ(all, doc.dump());
        // The pieces of a long text come a few KiB at a time; a sink that
        // refuses one ends the encoding there.
        std::string long_text = "[";
        for (int i = 0; i < 4000; i++)
            long_text += (i ? ", \"item " : "\"item ") + std::to_string(i) + "\"";
        long_text += "]";
        orderly::value long_doc = orderly::parse(long_text);
        ASSERT_TRUE(long_doc);
        std::vector<size_t> lengths;
        std::string long_collected;
        EXPECT_TRUE(long_doc.dump([&](std::string_view piece) {
            lengths.push_back(piece.size());
            long_collected += piece;
        }));
        EXPECT_EQ(long_collected, long_text);
        ASSERT_GE(lengths.size(), 3u);
        for (size_t i = 0; i + 1 < lengths.size(); i++)
            EXPECT_GE(lengths[i], 1024u) << "piece " << i;
        size_t calls = 0;
        EXPECT_FALSE(long_doc.dump([&](std::string_view) { return ++calls < 3; }));
        EXPECT_EQ(calls, 3u);
        // A const callable object works as well.
        struct counter {
            size_t *bytes;
            bool operator()(std::string_view piece) const
            {
                *bytes += piece.size();
                return true;
            }
        };
        size_t bytes = 0;
        const counter count{&bytes};
        EXPECT_TRUE(doc.dump(count, orderly::format::compact));
        EXPECT_EQ(bytes, doc.dump(orderly::format::compact).size());
    }
    EXPECT_EQ(state.live, 0);
}

}  // namespace
