// The escaper's scan for the next byte that needs a look, the vector way and
// the word way, against a byte loop over the rule itself: every byte value
// at every offset near both ends of texts of many lengths, each text at the
// end of its own heap block so that AddressSanitizer sees a read past it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encode/escape.h"
#include "encode_routes.h"

using namespace orderly::internal;
using namespace orderly::internal::escape_detail;

namespace {

// The reference: the first byte that the rule stops at, one at a time.
size_t model_stop(const unsigned char *p, size_t n, bool slash, bool decode)
{
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == '"' || c == '\\' || (slash && c == '/') || (decode && c >= 0x80))
            return i;
    }
    return n;
}

// Both ways, whichever this machine takes by default.
size_t scan(const char *p, size_t n, stop_set s, bool words)
{
    words_only_scan route(words);
    return find_stop(p, n, s);
}

// The lengths: every one up to 40 (the short gathers, one and two words,
// one vector and its overlapping tail), and some longer ones whose offsets
// near the start and near the end are both tried.
std::vector<size_t> lengths()
{
    std::vector<size_t> out;
    for (size_t n = 0; n <= 40; n++)
        out.push_back(n);
    for (size_t n : {47u, 48u, 63u, 64u, 65u, 100u, 257u})
        out.push_back(n);
    return out;
}

TEST(EscapeScan, EveryByteAtEveryOffsetBothWaysExhaustive)
{
    size_t failures = 0;
    for (size_t n : lengths()) {
        std::unique_ptr<unsigned char[]> block(new unsigned char[n ? n : 1]);
        unsigned char *text = block.get();
        const char *chars = reinterpret_cast<const char *>(text);
        // A plain background of printable ASCII without the stops.
        const auto fill = [&] {
            for (size_t i = 0; i < n; i++)
                text[i] = static_cast<unsigned char>('0' + i % 43);  // '0'..'Z'
        };
        for (size_t at = 0; at < n; at++) {
            if (at > 40 && at + 41 < n)
                continue;  // the middle of a long text: its blocks are tried near the ends
            for (unsigned byte = 0; byte < 256; byte++) {
                // Alone; after an earlier stop; before a later one.
                for (int other : {0, 1, 2}) {
                    fill();
                    text[at] = static_cast<unsigned char>(byte);
                    if (other == 1 && at > 0)
                        text[at / 2] = '\\';
                    if (other == 2 && at + 1 < n)
                        text[n - 1] = '"';
                    for (bool slash : {false, true}) {
                        for (bool decode : {false, true}) {
                            const stop_set s = stops_for(slash, decode);
                            const size_t want = model_stop(text, n, slash, decode);
                            for (bool words : {false, true}) {
                                const size_t got = scan(chars, n, s, words);
                                if (got != want && failures++ < 10)
                                    ADD_FAILURE()
                                        << "length " << n << " byte " << byte << " at " << at
                                        << " other " << other << " slash " << slash << " decode "
                                        << decode << " words " << words << ": " << got
                                        << ", expected " << want;
                            }
                        }
                    }
                }
            }
        }
        if (n == 0) {
            for (bool words : {false, true})
                EXPECT_EQ(scan(nullptr, 0, stops_for(true, true), words), 0u);
        }
    }
    EXPECT_EQ(failures, 0u);
}

// A text where every byte stops, and one where none does: the scan lands on
// the first byte, or runs to the end, at every length and start.
TEST(EscapeScan, AllStopsAndNoStops)
{
    std::vector<char> stops(300, '"');
    std::vector<char> plain(300, 'x');
    for (bool words : {false, true}) {
        for (size_t start = 0; start < 17; start++) {
            for (size_t n = 0; start + n <= 300; n++) {
                ASSERT_EQ(scan(stops.data() + start, n, stops_for(false, false), words), 0u)
                    << n;
                ASSERT_EQ(scan(plain.data() + start, n, stops_for(true, true), words), n) << n;
            }
        }
    }
}

}  // namespace
