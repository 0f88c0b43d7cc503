// The event reader: the events of a text rebuild the tree json_parse makes of
// it, and a failure is json_parse's failure (the texts of parse_test.cpp all
// go through both as well); the stream form agrees at every split point; a
// refused event stops the reading at its own byte; null members and a null
// table skip events; the stream form's memory stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "counting_hooks.h"
#include "event_oracle.h"
#include "orderly.h"
#include "random_tree.h"
#include "text_of.h"

namespace {

using counting_hooks::state;
using event_oracle::rebuild;

void expect_agree(const std::string &text, uint32_t flags = 0)
{
    json_parse_error want;
    json_value *tree = json_parse(text.data(), text.size(), flags, &want);
    event_oracle::expect_events_agree(text, flags, tree, want);
    json_release(tree);
}

// Hands out the text in pieces of `chunk` bytes.
struct pieces {
    const std::string *text;
    size_t pos = 0;
    size_t first = 1;  // the first piece's size; then `chunk`
    size_t chunk = 1;
    bool started = false;

    static size_t read(char *buffer, size_t size, void *data)
    {
        pieces *s = static_cast<pieces *>(data);
        size_t n = s->started ? s->chunk : s->first;
        s->started = true;
        n = std::min({n, size, s->text->size() - s->pos});
        std::memcpy(buffer, s->text->data() + s->pos, n);
        s->pos += n;
        return n;
    }
};

const std::vector<std::string> small_docs = {
    "{\"a\": [1, -2.5e+3, true, false, null], \"b\\u00e9\": \"x\\ud83d\\ude00\\n\", \"c\": {}}",
    "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 plain\", -0, 0.5, 12345678901234567, 1e400]",
    "  \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\"  ",
    "-1.0e-10",
    "{\"k\":1,\n\"k\":2,\"k\":{\"k\":[3]}}",
    "[1,\n 2,\n 3,]",
    "[true, fals]",
    "{\"a\":[{\"b\":[[],{}]}]} x",
    "[9223372036854775808]",
    "[\"\\ud800\\u0041\"]",
    "\xEF\xBB\xBF[]",
    "",
};

TEST(ParseEvents, RandomTreesRebuildAsParsed)
{
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 300; i++) {
        json_value *t = random_tree::tree(rng, 6, 60);
        for (uint32_t fmt : {JSON_FMT_COMPACT, JSON_FMT_INDENT(2)}) {
            const std::string text = encoded(t, fmt);
            expect_agree(text);
            expect_agree(text, JSON_PARSE_REJECT_DUPLICATES);
        }
        json_release(t);
    }
    for (const std::string &doc : small_docs)
        for (uint32_t flags : {0u, JSON_PARSE_REJECT_DUPLICATES, JSON_PARSE_BIG_INTEGERS_AS_REALS,
                               JSON_PARSE_STOP_AFTER_VALUE})
            expect_agree(doc, flags);
}

// The stream form gives the events and the verdict of the text form, however
// the input is cut.
TEST(ParseEvents, StreamAgreesAtEverySplitPoint)
{
    for (const std::string &doc : small_docs) {
        for (uint32_t flags : {0u, JSON_PARSE_REJECT_DUPLICATES}) {
            rebuild whole;
            json_parse_error want;
            const int rc = json_parse_events(doc.data(), doc.size(), flags,
                                             &event_oracle::all_events(), &whole, &want);
            for (size_t k = 0; k <= doc.size(); k++) {
                for (size_t chunk : {size_t{1}, doc.size() + 1}) {
                    counting_hooks::scope hooks;
                    pieces s{&doc};
                    s.first = k ? k : doc.size() + 1;
                    s.chunk = chunk;
                    json_parse_error got;
                    {
                        rebuild r;
                        EXPECT_EQ(json_parse_events_stream(pieces::read, &s, flags,
                                                           &event_oracle::all_events(), &r, &got),
                                  rc)
                            << shown(doc) << " split at " << k;
                        EXPECT_EQ(r.log, whole.log) << shown(doc) << " split at " << k;
                    }
                    event_oracle::expect_same_error(got, want, doc);
                    EXPECT_EQ(state.live, 0);
                }
            }
        }
    }
}

// Refusing the k-th event, for every k: exactly k events before it, the
// reading ends with JSON_PARSE_CANCELLED at the byte of the refused event,
// and those bytes come in order through the text.
TEST(ParseEvents, RefusedEventStopsAtItsByte)
{
    const std::string text =
        "{\"a\": [1, -2.5, true, false, null, \"s\\n\"],\n \"b\": {\"c\": []}, \"d\": {}}";
    rebuild all;
    ASSERT_EQ(
        json_parse_events(text.data(), text.size(), 0, &event_oracle::all_events(), &all, nullptr),
        0);
    size_t last_offset = 0;
    for (size_t k = 0; k < all.log.size(); k++) {
        for (uint32_t flags : {0u, JSON_PARSE_REJECT_DUPLICATES}) {
            counting_hooks::scope hooks;
            json_parse_error e;
            {
                rebuild r;
                r.refuse_at = static_cast<long>(k);
                EXPECT_EQ(json_parse_events(text.data(), text.size(), flags,
                                            &event_oracle::all_events(), &r, &e),
                          -1);
                ASSERT_EQ(r.log.size(), k + 1);
                EXPECT_TRUE(std::equal(r.log.begin(), r.log.end(), all.log.begin()));
            }
            EXPECT_EQ(state.live, 0) << k;
            EXPECT_EQ(e.code, JSON_PARSE_CANCELLED) << k;
            EXPECT_GT(std::strlen(e.message), 0u);
            ASSERT_LT(e.offset, text.size());
            const char at = text[e.offset];
            const std::string &event = all.log[k];
            const char want = event[0] == 'i' || event[0] == 'r'   ? '-'
                              : event[0] == 's' || event[0] == 'k' ? '"'
                              : event == "true"                    ? 't'
                              : event == "false"                   ? 'f'
                              : event == "null"                    ? 'n'
                                                                   : event[0];
            if (want == '-')
                EXPECT_TRUE(at == '-' || (at >= '0' && at <= '9')) << k;
            else
                EXPECT_EQ(at, want) << "event " << k << " " << event;
            if (flags == 0) {
                if (k) {
                    EXPECT_GT(e.offset, last_offset) << k;
                }
                last_offset = e.offset;
            }
            // The same stop through the stream form.
            pieces s{&text};
            s.first = s.chunk = 3;
            rebuild r;
            r.refuse_at = static_cast<long>(k);
            json_parse_error se;
            EXPECT_EQ(json_parse_events_stream(pieces::read, &s, flags, &event_oracle::all_events(),
                                               &r, &se),
                      -1);
            event_oracle::expect_same_error(se, e, text);
        }
    }
}

int count_calls(void *ctx)
{
    ++*static_cast<int *>(ctx);
    return 0;
}
int count_reals(void *ctx, double) { return count_calls(ctx); }
int count_integers(void *ctx, int64_t) { return count_calls(ctx); }

// Only the members given are called; a null table only checks the text.
TEST(ParseEvents, NullMembersSkipTheirEvents)
{
    const std::string text = "[1, 2.5, {\"k\": [null, 3]}, 18446744073709551616]";
    json_events only_ends = {};
    only_ends.on_end_array = count_calls;
    int ends = 0;
    EXPECT_EQ(json_parse_events(text.data(), text.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS,
                                &only_ends, &ends, nullptr),
              0);
    EXPECT_EQ(ends, 2);
    // Integers beyond int64_t: a range failure, or a real with the flag.
    json_events numbers = {};
    numbers.on_integer = count_integers;
    numbers.on_real = count_reals;
    int n = 0;
    EXPECT_EQ(json_parse_events(text.data(), text.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS,
                                &numbers, &n, nullptr),
              0);
    EXPECT_EQ(n, 4);
    json_events integers_only = {};
    integers_only.on_integer = count_integers;
    int i = 0;
    EXPECT_EQ(json_parse_events(text.data(), text.size(), JSON_PARSE_BIG_INTEGERS_AS_REALS,
                                &integers_only, &i, nullptr),
              0);
    EXPECT_EQ(i, 2);
    json_parse_error e;
    EXPECT_EQ(json_parse_events(text.data(), text.size(), 0, &numbers, &n, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_NUMBER_RANGE);
    EXPECT_EQ(e.offset, text.find("1844"));
    EXPECT_EQ(json_parse_events(text.data(), text.size(), 0, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_NUMBER_RANGE);
}

TEST(ParseEvents, BadArguments)
{
    json_parse_error e;
    EXPECT_EQ(json_parse_events(nullptr, 1, 0, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_parse_events("1", 1, 0x80000000u, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(json_parse_events(nullptr, 0, 0, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_SYNTAX);
    EXPECT_EQ(json_parse_events_stream(nullptr, nullptr, 0, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    const std::string one = "1";
    pieces s{&one};
    EXPECT_EQ(json_parse_events_stream(pieces::read, &s, JSON_PARSE_STOP_AFTER_VALUE, nullptr,
                                       nullptr, &e),
              -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    EXPECT_EQ(s.pos, 0u);
    EXPECT_EQ(json_parse_events_stream(pieces::read, &s, 0, nullptr, nullptr, nullptr), 0);
}

// Repeats refused without a tree: the open objects' keys are kept, and every
// allocation failure is no memory and leaks nothing.
TEST(ParseEvents, RepeatsRefusedAndEveryAllocationFailure)
{
    std::string text = "{\"a\":{\"a\":1,\"b\":2},\"b\":[{\"a\":1}],\"c\":{";
    for (int i = 0; i < 40; i++)
        text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
    text += "},\"a\":3}";
    json_parse_error e;
    EXPECT_EQ(json_parse_events(text.data(), text.size(), JSON_PARSE_REJECT_DUPLICATES, nullptr,
                                nullptr, &e),
              -1);
    EXPECT_EQ(e.code, JSON_PARSE_DUPLICATE_KEY);
    EXPECT_EQ(e.offset, text.rfind("\"a\""));
    expect_agree(text, JSON_PARSE_REJECT_DUPLICATES);
    for (size_t n = 1;; n++) {
        counting_hooks::scope hooks;
        counting_hooks::fail_nth_from_now(n);
        const int rc = json_parse_events(text.data(), text.size(), JSON_PARSE_REJECT_DUPLICATES,
                                         nullptr, nullptr, &e);
        const bool failed = state.failures > 0;
        counting_hooks::fail_none();
        EXPECT_EQ(state.live, 0) << n;
        EXPECT_EQ(rc, -1);
        if (!failed) {
            EXPECT_EQ(e.code, JSON_PARSE_DUPLICATE_KEY);
            break;
        }
        EXPECT_EQ(e.code, JSON_PARSE_NO_MEMORY) << n;
        ASSERT_LT(n, 1000u);
    }
}

// Without a tree, a stream's reading holds its window and the longest token
// only, whatever the input's size; a text in memory holds nothing at all.
size_t largest = 0;
void *tracking(size_t size)
{
    largest = std::max(largest, size);
    return counting_hooks::alloc(size);
}

TEST(ParseEvents, MemoryStaysBounded)
{
    std::string text = "[";
    for (int i = 0; i < 100000; i++) {
        std::string key = "key " + std::to_string(i) + std::string(90, 'k');
        text += (i ? ",{\"" : "{\"") + key + "\":[" + std::to_string(i) + ",\"value\"]}";
    }
    text += "]";
    ASSERT_GT(text.size(), 10000000u);
    counting_hooks::scope hooks;
    json_alloc_hook = tracking;
    largest = 0;
    rebuild r;
    json_events counting = {};
    counting.on_start_object = count_calls;
    int objects = 0;
    EXPECT_EQ(json_parse_events(text.data(), text.size(), 0, &counting, &objects, nullptr), 0);
    EXPECT_EQ(objects, 100000);
    EXPECT_EQ(state.allocations, 0u);
    pieces s{&text};
    s.first = s.chunk = 100000;
    EXPECT_EQ(json_parse_events_stream(pieces::read, &s, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_LE(largest, size_t{64 * 1024});
    // A token longer than the window grows it (doubling it while the token
    // fills more than half), to four times the token at most.
    const std::string long_string = "[\"" + std::string(300000, 'x') + "\"]";
    pieces l{&long_string};
    l.first = l.chunk = 4096;
    largest = 0;
    EXPECT_EQ(json_parse_events_stream(pieces::read, &l, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_LE(largest, 4 * long_string.size());
    EXPECT_EQ(state.live, 0);
}

// Under the exact-number flags the events carry what the tree keeps: an
// exact number's text through on_number (the rebuilt tree is json_parse's,
// text for text), or, with on_number null, the double json_number_value
// gives for it through on_real.  Mixing them with BIG_INTEGERS_AS_REALS is a
// bad argument, as for the tree.
TEST(ParseEvents, ExactNumbersAsTheTreeKeepsThem)
{
    static const char *const texts[] = {
        "[1, -0, 2.50, 18446744073709551616, -9223372036854775809, 1e400, -1e-400, 0.1e1]",
        "{\"id\": 99999999999999999999, \"x\": 1.0000000000000000000001, \"n\": 7}",
        "123456789012345678901234567890",
        "-2.5E-3",
    };
    for (uint32_t flags : {JSON_PARSE_NUMBERS_EXACT, JSON_PARSE_BIG_NUMBERS_EXACT}) {
        for (const char *text : texts)
            expect_agree(text, flags);
    }
    // on_number left out: the exact numbers come as reals.
    struct reals {
        std::vector<double> seen;
        static int on_real(void *ctx, double v)
        {
            static_cast<reals *>(ctx)->seen.push_back(v);
            return 0;
        }
    };
    const std::string text = "[18446744073709551616, 0.1, 1e400, 3]";
    json_value *tree = json_parse(text.data(), text.size(), JSON_PARSE_NUMBERS_EXACT, nullptr);
    ASSERT_NE(tree, nullptr);
    json_events only_reals = {};
    only_reals.on_real = reals::on_real;
    reals r;
    ASSERT_EQ(json_parse_events(text.data(), text.size(), JSON_PARSE_NUMBERS_EXACT, &only_reals, &r,
                                nullptr),
              0);
    ASSERT_EQ(r.seen.size(), 3u);  // 3 is an integer within int64_t
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(r.seen[i], json_number_value(json_array_at(tree, i))) << i;
    json_release(tree);

    json_parse_error e;
    const uint32_t clash = JSON_PARSE_BIG_NUMBERS_EXACT | JSON_PARSE_BIG_INTEGERS_AS_REALS;
    EXPECT_EQ(json_parse_events("1", 1, clash, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
    const std::string one = "1";
    pieces s{&one};
    EXPECT_EQ(json_parse_events_stream(pieces::read, &s, clash, nullptr, nullptr, &e), -1);
    EXPECT_EQ(e.code, JSON_PARSE_BAD_ARGUMENT);
}

}  // namespace
