// The decoder's byte scanners: every kernel (words, SSE2, AVX2), the steps
// the grammar inlines, and the parser under each forced route give the
// offsets a byte-by-byte model gives, for every byte value at every offset
// near both ends of buffers of several lengths.  The buffers end at a page
// that cannot be read, so that a kernel reading one byte past the end
// crashes here, whatever the build's sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fenced_buffer.h"
#include "orderly.h"
#include "parse/byte_scan.h"

using namespace orderly::internal;

namespace {

bool model_ends_string(unsigned char c) { return c == 0x22 || c == 0x5C || c <= 0x1F || c >= 0x80; }
bool model_blank(unsigned char c) { return c == 0x20 || c == 0x09 || c == 0x0D; }

size_t model_string_run(const char *p, const char *end)
{
    size_t n = 0;
    while (p + n < end && !model_ends_string(static_cast<unsigned char>(p[n])))
        n++;
    return n;
}

size_t model_blank_run(const char *p, const char *end)
{
    size_t n = 0;
    while (p + n < end && model_blank(static_cast<unsigned char>(p[n])))
        n++;
    return n;
}

struct named_kernel {
    const char *name;
    scan_route route;
};
const named_kernel vector_kernels[] = {{"word", scan_route::word},
                                       {"sse2", scan_route::sse2},
                                       {"avx2", scan_route::avx2}};

// The kernel of route r when this build has it and this CPU runs it; else
// the test is skipped with the reason (the word kernel is always there).
const scan_kernels *runnable(scan_route r, std::string &why)
{
    const scan_kernels *k = scan_kernels_of(r);
    if (!k) {
        why = "this build has no such kernel (not x86)";
        return nullptr;
    }
    if (!scan_route_available(r)) {
        why = "this CPU lacks the instruction set";
        return nullptr;
    }
    return k;
}

// What each scanner takes and what a buffer of it is full of.
struct scanner_case {
    const char *name;
    size_t (*model)(const char *, const char *);
    char filler;  // continues the run
};
const scanner_case scanners[] = {{"string", model_string_run, 'a'},
                                 {"blank", model_blank_run, ' '}};

size_t run_of(const scan_kernels &k, int which, const char *p, const char *end)
{
    return which == 0 ? k.string_run(p, end) : k.blank_run(p, end);
}

const size_t buffer_lengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 130};

// Every byte value at every offset within 65 bytes of either end of each
// buffer, scanned from a few starting offsets (so that the vector loads
// fall at every alignment): the kernel's run is the model's.
void exhaustive_against_model(const scan_kernels &k, const char *kernel_name)
{
    for (int which = 0; which < 2; which++) {
        const scanner_case &sc = scanners[which];
        for (size_t length : buffer_lengths) {
            fenced_buffer buf(length);
            char *b = buf.data();
            for (size_t at = 0; at < length; at++) {
                if (at > 65 && length - at > 65)
                    continue;
                for (int value = 0; value < 256; value++) {
                    std::memset(b, sc.filler, length);
                    b[at] = static_cast<char>(value);
                    for (size_t start : {size_t{0}, size_t{1}, size_t{5}}) {
                        if (start > length)
                            continue;
                        const size_t want = sc.model(b + start, buf.end());
                        const size_t got = run_of(k, which, b + start, buf.end());
                        if (got != want) {
                            ADD_FAILURE() << kernel_name << " " << sc.name << " run: length "
                                          << length << ", byte " << value << " at " << at
                                          << ", from " << start << ": " << got << " for "
                                          << want;
                            return;
                        }
                    }
                }
            }
            // No byte that stops the run: it goes to the end, and not past it.
            std::memset(b, sc.filler, length);
            EXPECT_EQ(run_of(k, which, b, buf.end()), length) << kernel_name << " " << sc.name;
            EXPECT_EQ(run_of(k, which, buf.end(), buf.end()), 0u) << kernel_name << " " << sc.name;
        }
    }
}

// Random buffers of bytes drawn mostly from those that matter (the run's
// enders, line feeds, '!' and '#' next to the blank and quote, bytes above
// 0x7F), from every start: several enders in one word or vector, where a
// borrow in the word arithmetic could flag the wrong one.
void random_against_model(const scan_kernels &k, const char *kernel_name)
{
    static const unsigned char alphabet[] = {' ',  '\t', '\r', '\n', '"',  '\\', '!',  '#',
                                             0x00, 0x01, 0x1F, 0x20, 0x21, 0x7F, 0x80, 0xFF,
                                             'a',  'a',  'a',  ' ',  ' ',  ' ',  'Z',  0xC3};
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; round++) {
        const size_t length = 1 + rng() % 90;
        fenced_buffer buf(length);
        char *b = buf.data();
        for (size_t i = 0; i < length; i++)
            b[i] = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        for (size_t start = 0; start <= length; start++)
            for (int which = 0; which < 2; which++) {
                const size_t want = scanners[which].model(b + start, buf.end());
                const size_t got = run_of(k, which, b + start, buf.end());
                if (got != want) {
                    ADD_FAILURE() << kernel_name << " " << scanners[which].name
                                  << " run over random bytes, length " << length << " from "
                                  << start << ": " << got << " for " << want;
                    return;
                }
            }
    }
}

class ScanKernel : public ::testing::TestWithParam<named_kernel> {};

TEST_P(ScanKernel, ExhaustiveBytesNearBothEndsMatchTheModel)
{
    std::string why;
    const scan_kernels *k = runnable(GetParam().route, why);
    if (!k)
        GTEST_SKIP() << GetParam().name << " kernel not tested: " << why;
    exhaustive_against_model(*k, GetParam().name);
}

TEST_P(ScanKernel, RandomBytesMatchTheModel)
{
    std::string why;
    const scan_kernels *k = runnable(GetParam().route, why);
    if (!k)
        GTEST_SKIP() << GetParam().name << " kernel not tested: " << why;
    random_against_model(*k, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(EachPath, ScanKernel, ::testing::ValuesIn(vector_kernels),
                         [](const ::testing::TestParamInfo<named_kernel> &info) {
                             return std::string(info.param.name);
                         });

// The steps the grammar inlines (a vector with SSE2, a word elsewhere),
// through the inline runs that use them: every byte value in every lane of
// the first two steps and just past them, under every route of the runs
// they hand on to.
TEST(ScanInline, EveryByteInEveryLaneMatchesTheModel)
{
    for (const named_kernel &nk : vector_kernels) {
        if (!scan_force_path(nk.route))
            continue;
        for (int which = 0; which < 2; which++) {
            const scanner_case &sc = scanners[which];
            for (size_t length : {scan_step, 2 * scan_step, 2 * scan_step + 3, size_t{80}}) {
                fenced_buffer buf(length);
                char *b = buf.data();
                for (size_t at = 0; at < length; at++)
                    for (int value = 0; value < 256; value++) {
                        std::memset(b, sc.filler, length);
                        b[at] = static_cast<char>(value);
                        const size_t want = sc.model(b, buf.end());
                        const size_t got = which == 0 ? string_run_inline(b, buf.end())
                                                      : blank_run_inline(b, buf.end());
                        ASSERT_EQ(got, want) << nk.name << " " << sc.name << ": byte " << value
                                             << " at " << at << " of " << length;
                    }
            }
        }
    }
    scan_force_path(scan_route::normal);
}

// The word lanes that the inline step and the word kernel share: the blank
// test is exact in every lane (not only the lowest), and the string test in
// its lowest flagged lane, whatever the bytes above it.
TEST(ScanInline, WordLanesAreExact)
{
    for (int lane = 0; lane < 8; lane++)
        for (int value = 0; value < 256; value++) {
            char bytes[8];
            std::memset(bytes, ' ', 8);
            bytes[lane] = static_cast<char>(value);
            const uint64_t blank = non_blank_lanes(load8(bytes));
            for (int i = 0; i < 8; i++) {
                const bool flagged = (blank >> (8 * i + 7)) & 1;
                ASSERT_EQ(flagged, !model_blank(static_cast<unsigned char>(bytes[i])))
                    << "lane " << i << ", byte " << value << " in lane " << lane;
            }
            // A string ender in `lane`, and more of them above it.
            for (int above : {0x00, 0x01, 0x22, 0x5C, 0x80, 0x61}) {
                std::memset(bytes, 'a', 8);
                bytes[lane] = static_cast<char>(value);
                for (int i = lane + 1; i < 8; i++)
                    bytes[i] = static_cast<char>(above);
                const uint64_t m = string_specials(load8(bytes));
                size_t want = 8;
                for (size_t i = 0; i < 8; i++)
                    if (model_ends_string(static_cast<unsigned char>(bytes[i]))) {
                        want = i;
                        break;
                    }
                const size_t got = m ? static_cast<size_t>(__builtin_ctzll(m)) / 8 : 8;
                ASSERT_EQ(got, want) << "byte " << value << " in lane " << lane << ", " << above
                                     << " above";
            }
        }
}

// The route in use: normal is the best this CPU has (AVX2 where it has it,
// as asked of the CPU here, independently of the library), and each forced
// route is what the runs then use.
TEST(ScanRoute, NormalIsTheBestAndEachForcedRouteIsUsed)
{
    ASSERT_TRUE(scan_force_path(scan_route::normal));
    scan_route best = scan_route::word;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        best = scan_route::avx2;
    else if (__builtin_cpu_supports("sse2"))
        best = scan_route::sse2;
#endif
    EXPECT_EQ(scan_route_in_use(), best);
    for (const named_kernel &nk : vector_kernels) {
        std::string why;
        const bool can = runnable(nk.route, why) != nullptr;
        EXPECT_EQ(scan_force_path(nk.route), can) << nk.name;
        if (can) {
            EXPECT_EQ(scan_route_in_use(), nk.route) << nk.name;
        }
    }
    EXPECT_TRUE(scan_force_path(scan_route::normal));
    EXPECT_EQ(scan_route_in_use(), best);
}

// ---- the parser on each route ------------------------------------------------------

struct reader_state {
    const std::string *text;
    size_t pos;
    size_t chunk;
};

size_t read_chunks(char *buffer, size_t size, void *data)
{
    reader_state *r = static_cast<reader_state *>(data);
    size_t n = std::min({size, r->chunk, r->text->size() - r->pos});
    std::memcpy(buffer, r->text->data() + r->pos, n);
    r->pos += n;
    return n;
}

// A string of n plain bytes with `bad` at offset k (k < n), in an array
// indented by `indent` blanks: a control byte fails there, a quote ends the
// string early (and the rest is a syntax failure right after it), and a
// plain byte reads back.  The failure offsets come from the text, so each
// route's whole parse (inline steps, runs, tails, the window of a stream)
// must point where the model says.
TEST(ScanRoute, ParserFindsEachStringEnderAtItsOffset)
{
    for (const named_kernel &nk : vector_kernels) {
        if (!scan_force_path(nk.route))
            continue;
        for (size_t indent : {size_t{0}, size_t{3}, size_t{17}, size_t{40}})
            for (size_t n = 1; n < 75; n++)
                for (size_t k = 0; k < n; k += (n > 20 && k > 4 && k + 5 < n) ? 7 : 1)
                    for (unsigned char bad : {0x01, 0x1F, 0x22, 0x41, 0x7F}) {
                        std::string body(n, 'x');
                        body[k] = static_cast<char>(bad);
                        const std::string text =
                            "[\n" + std::string(indent, ' ') + "\"" + body + "\"\r\n\t]";
                        const size_t quote = 2 + indent;
                        for (size_t chunk : {size_t{0}, size_t{5}}) {
                            json_parse_error error;
                            json_value *v;
                            if (chunk == 0) {
                                v = json_parse(text.data(), text.size(), 0, &error);
                            } else {
                                reader_state r{&text, 0, chunk};
                                v = json_parse_stream(read_chunks, &r, 0, &error);
                            }
                            const std::string where = std::string(nk.name) + " " + text;
                            if (bad < 0x20) {
                                EXPECT_EQ(v, nullptr) << where;
                                EXPECT_EQ(error.code, JSON_PARSE_CONTROL_CHAR) << where;
                                EXPECT_EQ(error.offset, quote + 1 + k) << where;
                            } else if (bad == 0x22) {
                                EXPECT_EQ(v, nullptr) << where;
                                EXPECT_EQ(error.code, JSON_PARSE_SYNTAX) << where;
                                // k + 1 == n: the quote closes the string and
                                // the one after it is the stray byte.
                                EXPECT_EQ(error.offset, quote + 2 + k) << where;
                            } else {
                                ASSERT_NE(v, nullptr) << where << ": " << error.message;
                                const json_value *s = json_array_at(v, 0);
                                ASSERT_NE(s, nullptr) << where;
                                EXPECT_EQ(std::string(json_string_text(s), json_string_length(s)),
                                          body)
                                    << where;
                                EXPECT_EQ(error.offset, text.size()) << where;
                                json_release(v);
                            }
                        }
                    }
    }
    scan_force_path(scan_route::normal);
}

// Blank runs of every length up to 80 with a stray byte after them: the
// failure's line and column count the blanks exactly on every route, and
// a value after them reads.
TEST(ScanRoute, ParserCountsBlankRunsExactly)
{
    for (const named_kernel &nk : vector_kernels) {
        if (!scan_force_path(nk.route))
            continue;
        for (size_t n = 0; n < 80; n++)
            for (char blank : {' ', '\t', '\r'}) {
                const std::string run(n, blank);
                const std::string good = "{\n" + run + "\"k\"" + run + ":" + run + "1" + run + "}";
                json_parse_error error;
                json_value *v = json_parse(good.data(), good.size(), 0, &error);
                ASSERT_NE(v, nullptr) << nk.name << " " << n << ": " << error.message;
                json_release(v);
                const std::string bad = "[1,\n" + run + "?]";
                v = json_parse(bad.data(), bad.size(), 0, &error);
                EXPECT_EQ(v, nullptr);
                EXPECT_EQ(error.code, JSON_PARSE_SYNTAX) << nk.name << " " << n;
                EXPECT_EQ(error.offset, 4 + n) << nk.name << " " << n;
                EXPECT_EQ(error.line, 2u) << nk.name << " " << n;
                EXPECT_EQ(error.column, 1 + n) << nk.name << " " << n;
            }
    }
    scan_force_path(scan_route::normal);
}

}  // namespace
