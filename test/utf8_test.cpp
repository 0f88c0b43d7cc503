// UTF-8 routines against a plain decoder built from the table of well-formed
// byte sequences (test/support/oracles.h): exhaustively over every 1-, 2- and 3-byte input, over the
// 4-byte space with chosen last bytes, and with inputs that end exactly at a
// protected page so that any read past `length` faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "oracles.h"
#include "utf8.h"

using namespace orderly::internal;

namespace {

// ---- the reference decoder (oracles.h), in this file's terms ---------------

// The reference reads a byte only after checking the length, which g++ -O3
// cannot follow through the exhaustive loops' short arrays; it is handed the
// pointer opaquely, and the arrays keep their exact sizes for ASan.
const unsigned char *opaque(const unsigned char *p)
{
    asm("" : "+r"(p));
    return p;
}

size_t ref_next(const unsigned char *p, size_t len, int32_t *cp)
{
    return static_cast<size_t>(oracle::utf8_next(opaque(p), len, cp));
}

bool ref_valid(const unsigned char *p, size_t len) { return oracle::utf8_valid(opaque(p), len); }

const char *chars(const unsigned char *p) { return reinterpret_cast<const char *>(p); }

std::string hex(const unsigned char *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

constexpr int32_t untouched = -12345;

// Whether utf8_validate and utf8_next (with and without an output) agree with
// the reference on the n bytes at p.  Kept free of allocation: the exhaustive
// loops call it tens of millions of times.
bool agrees(const unsigned char *p, size_t n)
{
    if ((utf8_validate(chars(p), n) != 0) != ref_valid(p, n))
        return false;
    int32_t ref_cp = untouched;
    size_t ref_n = ref_next(p, n, &ref_cp);
    int32_t cp = untouched;
    const char *want = ref_n ? chars(p) + ref_n : nullptr;
    return utf8_next(chars(p), n, &cp) == want && cp == ref_cp &&
           utf8_next(chars(p), n, nullptr) == want;
}

// The description of a disagreement found by agrees().
std::string describe(const unsigned char *p, size_t n)
{
    int32_t ref_cp = untouched, cp = untouched;
    size_t ref_n = ref_next(p, n, &ref_cp);
    const char *end = utf8_next(chars(p), n, &cp);
    return hex(p, n) + ": utf8_validate " + std::to_string(utf8_validate(chars(p), n)) +
           " (expected " + std::to_string(ref_valid(p, n)) + "), utf8_next length " +
           (end ? std::to_string(end - chars(p)) : "null") + " code point " + std::to_string(cp) +
           " (expected length " + std::to_string(ref_n) + " code point " + std::to_string(ref_cp) +
           ")";
}

// Whether utf8_decode_sequence over exactly n bytes agrees with the
// reference; for leads whose class is n (it does not check the lead itself).
bool decode_agrees(const unsigned char *p, size_t n)
{
    int32_t ref_cp = untouched;
    bool valid = ref_next(p, n, &ref_cp) == n;
    int32_t cp = untouched;
    int got = utf8_decode_sequence(chars(p), n, &cp);
    return got == (valid ? 1 : 0) && cp == (valid ? ref_cp : untouched) &&
           utf8_decode_sequence(chars(p), n, nullptr) == got;
}

// ---- a buffer whose end is followed by an inaccessible page ----------------

struct guarded_page {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned char *base = nullptr;

    guarded_page()
    {
        void *m =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        base = static_cast<unsigned char *>(m);
        if (mprotect(base + page, page, PROT_NONE) != 0) {
            munmap(base, 2 * page);
            base = nullptr;
        }
    }
    ~guarded_page()
    {
        if (base)
            munmap(base, 2 * page);
    }
    // Copies the bytes so that the last one is the last readable byte.
    const char *place(const std::string &bytes)
    {
        unsigned char *at = base + page - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return chars(at);
    }
};

// ---- tests ------------------------------------------------------------------

TEST(Utf8, SequenceLengthOfEveryLeadByte)
{
    for (int b = 0; b < 256; b++) {
        const oracle::sequence_row *r = oracle::utf8_row(static_cast<unsigned char>(b));
        int expected = r ? r->length : 0;
        EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(b)), expected) << "lead " << b;
    }
}

TEST(Utf8, EveryOneByteInput)
{
    for (int b0 = 0; b0 < 256; b0++) {
        unsigned char in[1] = {static_cast<unsigned char>(b0)};
        ASSERT_TRUE(agrees(in, 1)) << describe(in, 1);
    }
}

TEST(Utf8, EveryTwoByteInput)
{
    for (int b0 = 0; b0 < 256; b0++) {
        for (int b1 = 0; b1 < 256; b1++) {
            unsigned char in[2] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1)};
            ASSERT_TRUE(agrees(in, 2)) << describe(in, 2);
            if (utf8_sequence_length(in[0]) == 2) {
                ASSERT_TRUE(decode_agrees(in, 2)) << "utf8_decode_sequence of " << hex(in, 2);
            }
        }
    }
}

TEST(Utf8, EveryThreeByteInput)
{
    unsigned char in[3];
    for (int b0 = 0; b0 < 256; b0++) {
        in[0] = static_cast<unsigned char>(b0);
        for (int b1 = 0; b1 < 256; b1++) {
            in[1] = static_cast<unsigned char>(b1);
            for (int b2 = 0; b2 < 256; b2++) {
                in[2] = static_cast<unsigned char>(b2);
                if (!agrees(in, 3))
                    FAIL() << describe(in, 3);
            }
        }
    }
}

TEST(Utf8, DecodeEveryThreeByteSequenceOfAThreeByteLead)
{
    unsigned char in[3];
    for (int b0 = 0xE0; b0 <= 0xEF; b0++) {
        in[0] = static_cast<unsigned char>(b0);
        for (int b1 = 0; b1 < 256; b1++) {
            in[1] = static_cast<unsigned char>(b1);
            for (int b2 = 0; b2 < 256; b2++) {
                in[2] = static_cast<unsigned char>(b2);
                if (!decode_agrees(in, 3))
                    FAIL() << "utf8_decode_sequence of " << hex(in, 3);
            }
        }
    }
}

TEST(Utf8, FourByteSpaceWithChosenLastBytes)
{
    // Every lead F0-FF with every second and third byte; the last byte only
    // from the edges of the continuation range and just outside it.
    static const unsigned char last[] = {0x00, 0x7F, 0x80, 0x81, 0xBE, 0xBF, 0xC0, 0xFF};
    unsigned char in[4];
    for (int b0 = 0xF0; b0 < 256; b0++) {
        in[0] = static_cast<unsigned char>(b0);
        bool four = utf8_sequence_length(in[0]) == 4;
        for (int b1 = 0; b1 < 256; b1++) {
            in[1] = static_cast<unsigned char>(b1);
            for (int b2 = 0; b2 < 256; b2++) {
                in[2] = static_cast<unsigned char>(b2);
                for (unsigned char b3 : last) {
                    in[3] = b3;
                    if (!agrees(in, 4))
                        FAIL() << describe(in, 4);
                    if (four && !decode_agrees(in, 4))
                        FAIL() << "utf8_decode_sequence of " << hex(in, 4);
                }
            }
        }
    }
}

TEST(Utf8, BoundaryCases)
{
    struct row {
        const char *bytes;
        size_t length;
        int32_t code_point;  // -1: invalid
    };
    static const row rows[] = {
        {"\0", 1, 0},
        {"\xC0\x80", 2, -1},
        {"\xC1\xBF", 2, -1},
        {"\xC2\x80", 2, 0x80},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\x80\x80", 3, -1},
        {"\xE0\x9F\xBF", 3, -1},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xED\xA0\x80", 3, -1},
        {"\xED\xBF\xBF", 3, -1},
        {"\xEE\x80\x80", 3, 0xE000},
        {"\xEF\xBF\xBF", 3, 0xFFFF},
        {"\xF0\x8F\xBF\xBF", 4, -1},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xF4\x90\x80\x80", 4, -1},
        {"\xF5\x80\x80\x80", 4, -1},
        {"\xF7\xBF\xBF\xBF", 4, -1},
        {"\xF8\x88\x80\x80\x80", 5, -1},
        {"\xFC\x84\x80\x80\x80\x80", 6, -1},
        {"\xFF", 1, -1},
        {"\x80", 1, -1},
        {"\xBF\x41", 2, -1},
        {"\xC3\x41", 2, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(hex(reinterpret_cast<const unsigned char *>(r.bytes), r.length));
        int32_t cp = untouched;
        const char *end = utf8_next(r.bytes, r.length, &cp);
        if (r.code_point < 0) {
            EXPECT_EQ(end, nullptr);
            EXPECT_EQ(cp, untouched);
            EXPECT_EQ(utf8_validate(r.bytes, r.length), 0);
        } else {
            EXPECT_EQ(end, r.bytes + r.length);
            EXPECT_EQ(cp, r.code_point);
            EXPECT_EQ(utf8_validate(r.bytes, r.length), 1);
        }
    }
    EXPECT_EQ(utf8_validate("a\0b", 3), 1);
}

TEST(Utf8, EmptyInput)
{
    static const char byte = '\xC3';
    EXPECT_EQ(utf8_validate(&byte, 0), 1);
    EXPECT_EQ(utf8_validate(nullptr, 0), 1);
    int32_t cp = untouched;
    EXPECT_EQ(utf8_next(&byte, 0, &cp), &byte);
    EXPECT_EQ(cp, untouched);
}

TEST(Utf8, DecodeSequenceRefusesLengthsOutsideTwoToFour)
{
    // Readable bytes that would pass at length 4 (and carry continuation
    // bytes after it), so only the length can make the difference.
    static const char bytes[8] = {'\xF0', '\x9F', '\x98', '\x80', '\x80', '\x80', '\x80', '\x80'};
    ASSERT_EQ(utf8_decode_sequence(bytes, 4, nullptr), 1);
    for (size_t length : {size_t{0}, size_t{1}, size_t{5}, size_t{6}, size_t{8}, SIZE_MAX}) {
        int32_t cp = untouched;
        EXPECT_EQ(utf8_decode_sequence(bytes, length, &cp), 0) << "length " << length;
        EXPECT_EQ(cp, untouched) << "length " << length;
    }
}

TEST(Utf8, DecodeSequenceTakesThePayloadWithoutCheckingTheLead)
{
    // The caller picks the length from the lead byte, so the decoder only
    // masks the lead to its payload bits (5, 4 or 3) and checks the rest; a
    // lead of another class is decoded by the same rule.
    static const unsigned char tails[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
    for (int lead = 0; lead < 256; lead++) {
        for (size_t length = 2; length <= 4; length++) {
            for (unsigned char tail : tails) {
                unsigned char in[4] = {static_cast<unsigned char>(lead), tail, 0x80, 0xBF};
                uint32_t payload_bits = 7 - static_cast<uint32_t>(length);
                int32_t expected = lead % (1 << payload_bits);
                for (size_t i = 1; i < length; i++)
                    expected = expected * 64 + (in[i] - 0x80);
                static const int32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
                bool valid = expected >= least[length] && expected <= 0x10FFFF &&
                             !(expected >= 0xD800 && expected <= 0xDFFF);
                int32_t cp = untouched;
                ASSERT_EQ(utf8_decode_sequence(chars(in), length, &cp), valid ? 1 : 0)
                    << hex(in, length);
                ASSERT_EQ(cp, valid ? expected : untouched) << hex(in, length);
            }
        }
    }
}

TEST(Utf8, CutShortByLengthEvenWhenTheBytesAfterWouldComplete)
{
    // Complete sequences, each given with every length short of its own.
    static const char *const complete[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
                                           "\xF4\x8F\xBF\xBF"};
    for (const char *seq : complete) {
        size_t n = std::strlen(seq);
        ASSERT_EQ(utf8_validate(seq, n), 1);
        for (size_t cut = 1; cut < n; cut++) {
            SCOPED_TRACE(hex(reinterpret_cast<const unsigned char *>(seq), cut));
            int32_t cp = untouched;
            EXPECT_EQ(utf8_validate(seq, cut), 0);
            EXPECT_EQ(utf8_next(seq, cut, &cp), nullptr);
            EXPECT_EQ(cp, untouched);
            // The same cut after enough ASCII to reach the word-at-a-time path.
            std::string text = std::string("abcdefghijk") + seq;
            EXPECT_EQ(utf8_validate(text.data(), 11 + cut), 0);
        }
    }
}

TEST(Utf8, NothingPastLengthIsRead)
{
    guarded_page guard;
    ASSERT_NE(guard.base, nullptr) << "mmap/mprotect failed";
    std::vector<std::string> inputs = {"\xC3", "\xE2\x82", "\xF0\x9D\x84", "\xF4\x8F\xBF",
                                       "\xE0", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
                                       "\xFF", "\x80"};
    // ASCII runs of every length up to 40 end at the guard too, alone and in
    // front of each input above, so the eight-byte stride is tried at every
    // distance from the end.
    std::string ascii;
    for (size_t k = 0; k <= 40; k++) {
        inputs.push_back(ascii);
        for (size_t i = 0; i < 10; i++)
            inputs.push_back(ascii + inputs[i]);
        ascii += static_cast<char>('a' + k % 26);
    }
    for (const std::string &in : inputs) {
        const char *p = guard.place(in);
        const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
        SCOPED_TRACE(hex(u, in.size()));
        EXPECT_EQ(utf8_validate(p, in.size()) != 0, ref_valid(u, in.size()));
        // utf8_next on the last character before the guard.
        for (size_t start = in.size() >= 4 ? in.size() - 4 : 0; start < in.size(); start++) {
            int32_t cp = untouched, ref_cp = untouched;
            size_t n = ref_next(u + start, in.size() - start, &ref_cp);
            EXPECT_EQ(utf8_next(p + start, in.size() - start, &cp), n ? p + start + n : nullptr);
            EXPECT_EQ(cp, ref_cp);
        }
    }
}

TEST(Utf8, RandomMixedTextAgreesWithReference)
{
    // Mostly ASCII with scattered multi-byte sequences, truncated sequences
    // and stray bytes, so sequences straddle the validator's eight-byte
    // windows at every offset.
    const uint32_t seed = 0x75746638;
    std::mt19937 rng(seed);
    static const char *const pieces[] = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "\xED\xA0\x80", "\xC0\xAF", "\x80",
        "\xFF",     "\xE2\x82",     "\xF4\x90\x80\x80", "\xEF\xBF\xBF", "\0"};
    for (int trial = 0; trial < 200000; trial++) {
        std::string s;
        size_t target = rng() % 48;
        bool clean = rng() % 2;  // half the inputs use only well-formed pieces
        while (s.size() < target) {
            unsigned pick = rng() % 16;
            if (pick < 11) {
                s += static_cast<char>('!' + rng() % 90);
            } else {
                const char *piece = pieces[clean ? rng() % 3 : rng() % std::size(pieces)];
                s.append(piece, *piece ? std::strlen(piece) : 1);
            }
        }
        const unsigned char *u = reinterpret_cast<const unsigned char *>(s.data());
        if ((utf8_validate(s.data(), s.size()) != 0) != ref_valid(u, s.size()))
            FAIL() << "seed " << seed << " trial " << trial << ": utf8_validate disagrees on "
                   << hex(u, s.size());
    }
}

}  // namespace
