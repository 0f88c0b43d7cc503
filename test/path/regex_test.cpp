// I-Regexp (RFC 9485): its grammar production by production, as a table
// of pattern, subject and the results of a whole match and of a search;
// patterns outside the grammar; and the bound on a run's work, counted in
// steps on patterns that make a backtracking engine explode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "path/regex.h"

using namespace orderly::internal;

namespace {

struct row {
    const char *pattern;
    const char *subject;
    bool match, search;
};

int run(const char *pattern, const std::string &subject, bool whole, uint64_t *steps = nullptr)
{
    bool no_memory = true;
    regex_program *r = regex_compile(pattern, std::strlen(pattern), &no_memory);
    EXPECT_FALSE(no_memory);
    if (!r)
        return -2;
    int m = regex_run(r, subject.data(), subject.size(), whole, steps);
    regex_free(r);
    return m;
}

TEST(PathRegex, Grammar)
{
    const row rows[] = {
        // branches and pieces
        {"", "", true, true},
        {"", "a", false, true},
        {"a", "a", true, true},
        {"a", "ba", false, true},
        {"abc", "abc", true, true},
        {"abc", "abd", false, false},
        {"a|b", "b", true, true},
        {"a|b|", "", true, true},
        {"|a", "", true, true},
        {"ab|cd", "cd", true, true},
        {"ab|cd", "ad", false, false},
        {"(a|b)c", "bc", true, true},
        {"()", "", true, true},
        {"(())", "x", false, true},
        {"((a)(b))", "ab", true, true},
        // quantifiers
        {"a*", "", true, true},
        {"a*", "aaaa", true, true},
        {"a*", "aab", false, true},
        {"a+", "", false, false},
        {"a+", "aaa", true, true},
        {"a?", "", true, true},
        {"a?", "aa", false, true},
        {"a{2}", "aa", true, true},
        {"a{2}", "a", false, false},
        {"a{2}", "aaa", false, true},
        {"a{2,}", "aaaaa", true, true},
        {"a{2,}", "a", false, false},
        {"a{2,3}", "aaa", true, true},
        {"a{2,3}", "aaaa", false, true},
        {"a{0}", "", true, true},
        {"a{0}b", "b", true, true},
        {"a{0,0}", "a", false, true},
        {"a{0,1}", "a", true, true},
        {"(ab){2}", "abab", true, true},
        {"(ab){2}", "aba", false, false},
        {"(a|bc){1,2}d", "bcad", true, true},
        {"(a*)*", "aaa", true, true},
        {"(a*)+b", "aab", true, true},
        {"(a?){3}", "aa", true, true},
        {"x(a{2}){2}y", "xaaaay", true, true},
        // the dot: any code point but line feed and carriage return
        {".", "a", true, true},
        {".", "\xc3\xa9", true, true},
        {".", "\xf0\x9f\x98\x80", true, true},
        {".", "\n", false, false},
        {".", "\r", false, false},
        {".", "\xe2\x80\xa8", true, true},
        {"..", "\xf0\x9f\x98\x80", false, false},
        {"a.c", "abc", true, true},
        // characters that stand for themselves, ^ and $ among them
        {"^a$", "^a$", true, true},
        {"^", "a", false, false},
        {"a,b-c", "a,b-c", true, true},
        {"\xc3\xa9", "\xc3\xa9", true, true},
        {"\xf0\x9f\x98\x80+", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", true, true},
        {"/", "/", true, true},
        // single-character escapes
        {"\\(\\)\\*\\+\\-\\.\\?\\[\\\\\\]\\^\\{\\|\\}", "()*+-.?[\\]^{|}", true, true},
        {"\\n\\r\\t", "\n\r\t", true, true},
        {"\\.", "a", false, false},
        // classes
        {"[abc]", "b", true, true},
        {"[abc]", "d", false, false},
        {"[a-c]+", "abcabc", true, true},
        {"[^a-c]", "d", true, true},
        {"[^a-c]", "b", false, false},
        {"[^a]", "\n", true, true},
        {"[-a]", "-", true, true},
        {"[a-]", "-", true, true},
        {"[--]", "-", true, true},
        {"[^-]", "-", false, false},
        {"[a^]", "^", true, true},
        {"[\\]\\[\\-\\\\]+", "][-\\", true, true},
        {"[\\n-\\r]", "\x0b", true, true},
        {"[.]", "a", false, false},
        {"[.]", ".", true, true},
        {"[*+?{}()|$]+", "*+?{}()|$", true, true},
        {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true, true},
        {"[\xf0\x9f\x98\x80-\xf0\x9f\x98\x8f]", "\xf0\x9f\x98\x85", true, true},
        {"[a-z\\p{Nd}]+", "a1b2", true, true},
        {"[^\\p{L}]", "1", true, true},
        {"[^\\p{L}]", "x", false, false},
        {"[\\P{L}]", "1", true, true},
        // categories
        {"\\p{L}", "\xc3\xa9", true, true},
        {"\\p{Lu}", "A", true, true},
        {"\\p{Lu}", "a", false, false},
        {"\\p{Ll}+", "abc", true, true},
        {"\\p{Nd}", "\xd9\xa3", true, true},  // ARABIC-INDIC DIGIT THREE
        {"\\p{N}", "\xc2\xbd", true, true},   // VULGAR FRACTION ONE HALF (No)
        {"\\p{Nd}", "\xc2\xbd", false, false},
        {"\\P{L}", "1", true, true},
        {"\\P{L}", "a", false, false},
        {"\\p{Zs}", " ", true, true},
        {"\\p{Cc}", "\x01", true, true},
        {"\\p{Sm}", "+", true, true},
        {"\\p{Sc}", "$", true, true},
        {"\\p{P}", "!", true, true},
        {"\\p{Ps}\\p{Pe}", "()", true, true},
        {"\\p{Pd}", "-", true, true},
        {"\\p{Mn}", "\xcc\x81", true, true},  // COMBINING ACUTE ACCENT
        {"\\p{So}", "\xf0\x9f\x98\x80", true, true},
        {"\\p{Co}", "\xee\x80\x80", true, true},      // private use
        {"\\p{Cn}", "\xf4\x8f\xbf\xbf", true, true},  // U+10FFFF, a noncharacter
        {"\\p{C}", "\xf4\x8f\xbf\xbf", true, true},
        {"\\p{Lo}", "\xe4\xb8\xad", true, true},
        {"\\p{Nl}", "\xe2\x85\xa0", true, true},  // ROMAN NUMERAL ONE
        {"\\p{Zl}", "\xe2\x80\xa8", true, true},
        {"\\p{Zp}", "\xe2\x80\xa9", true, true},
        {"\\p{Cf}", "\xe2\x80\x8b", true, true},  // ZERO WIDTH SPACE
        {"\\p{Lt}", "\xc7\x85", true, true},
        {"\\p{Lm}", "\xca\xb0", true, true},
        {"\\p{Me}", "\xe2\x83\x9d", true, true},
        {"\\p{Mc}", "\xe0\xa4\x83", true, true},
        {"\\p{Pc}", "_", true, true},
        {"\\p{Pi}\\p{Pf}", "\xc2\xab\xc2\xbb", true, true},
        {"\\p{Po}", "%", true, true},
        {"\\p{Sk}", "^", true, true},
        {"\\p{S}", "^", true, true},
        {"\\p{M}", "\xcc\x81", true, true},
        {"\\p{Z}", " ", true, true},
        // the RFC's examples
        {"1974-05-..", "1974-05-11", true, true},
        {"[BR]ob", "Bob", true, true},
        {"[BR]ob", "Robert", false, true},
        {"Europe/.*", "Europe/Paris", true, true},
    };
    for (const row &r : rows) {
        EXPECT_EQ(run(r.pattern, r.subject, true), r.match) << r.pattern << " / " << r.subject;
        EXPECT_EQ(run(r.pattern, r.subject, false), r.search) << r.pattern << " / " << r.subject;
    }
}

TEST(PathRegex, InvalidPatterns)
{
    const char *bad[] = {
        "(",
        ")",
        "a)",
        "(a",
        "((a)",
        "*",
        "+",
        "?",
        "*a",
        "a**",
        "a+*",
        "a?+",
        "a{2}*",
        "a{2}{3}",
        "{",
        "}",
        "a{",
        "a{}",
        "a{,2}",
        "a{2,1}",
        "a{x}",
        "a{1,x}",
        "a{1",
        "]",
        "a]",
        "[",
        "[]",
        "[^]",
        "[a",
        "[b-a]",
        "[a-b-c]",
        "[--a]",
        "[[]",
        "[a[]",
        "[\\p{L}-z]",
        "[a-\\p{L}]",
        "\\",
        "a\\",
        "\\d",
        "\\w",
        "\\s",
        "\\b",
        "\\u0041",
        "\\x41",
        "\\a",
        "\\1",
        "\\p",
        "\\p{",
        "\\p{}",
        "\\p{X}",
        "\\p{Lx}",
        "\\p{IsBasicLatin}",
        "\\p{L",
        "\\P{Nq}",
        "|*",
        "(|*)",
        "(*)",
        "(?:a)",
        "a{99999999999999999999}",
        "(a{1000}){1000}",
        "[\\d]",
    };
    for (const char *p : bad) {
        bool no_memory = true;
        regex_program *r = regex_compile(p, std::strlen(p), &no_memory);
        EXPECT_EQ(r, nullptr) << p;
        EXPECT_FALSE(no_memory) << p;
        regex_free(r);
    }
    // An escape then a trailing '-' is a class of two.
    EXPECT_EQ(run("[\\.-]+", ".-", true), 1);
}

// The work of a run is bounded by (code points + 1) x states, whatever the
// pattern: steps grow linearly with the subject, and patterns that make a
// backtracking engine take exponential time finish at once.
TEST(PathRegex, LinearTimeOnAdversarialPatterns)
{
    const struct {
        const char *pattern;
        std::string (*subject)(size_t);
        bool match, search;
    } cases[] = {
        {"(a|aa)*b", [](size_t n) { return std::string(n, 'a'); }, false, false},
        {"(a*)*b", [](size_t n) { return std::string(n, 'a'); }, false, false},
        {"(a|a)*b", [](size_t n) { return std::string(n, 'a'); }, false, false},
        {"(a+)+b", [](size_t n) { return std::string(n, 'a'); }, false, false},
        {"(.*a){12}", [](size_t n) { return std::string(n, 'a') + "b"; }, false, true},
        {"(a?){30}a{30}c", [](size_t n) { return std::string(n, 'a'); }, false, false},
        {"(x+x+)+y", [](size_t n) { return std::string(n, 'x'); }, false, false},
        {"(a|aa)*", [](size_t n) { return std::string(n, 'a'); }, true, true},
    };
    for (const auto &c : cases) {
        bool no_memory;
        regex_program *r = regex_compile(c.pattern, std::strlen(c.pattern), &no_memory);
        ASSERT_NE(r, nullptr) << c.pattern;
        uint64_t steps_small = 0, steps_big = 0;
        const std::string small = c.subject(1000), big = c.subject(100000);
        EXPECT_EQ(regex_run(r, small.data(), small.size(), true, &steps_small), c.match);
        EXPECT_EQ(regex_run(r, big.data(), big.size(), true, &steps_big), c.match) << c.pattern;
        EXPECT_EQ(regex_run(r, big.data(), big.size(), false, nullptr), c.search ? 1 : 0);
        // At most three visits per state (entering a set, then tested
        // against the code point) per code point, for every code point.
        const uint64_t states = regex_state_count(r);
        EXPECT_LE(steps_big, 3 * states * (big.size() + 1)) << c.pattern;
        // Linear: a hundred times the subject, about a hundred times the work.
        EXPECT_LE(steps_big, 110 * steps_small) << c.pattern;
        regex_free(r);
    }
}

TEST(PathRegex, Categories)
{
    const struct {
        uint32_t cp;
        const char *cat;
    } cases[] = {
        {'A', "Lu"},     {'z', "Ll"},    {'0', "Nd"},      {' ', "Zs"},
        {0, "Cc"},       {0x7F, "Cc"},   {0xAD, "Cf"},     {0x378, "Cn"},
        {0xD800, "Cs"},  {0xE000, "Co"}, {0x10FFFD, "Co"}, {0x10FFFF, "Cn"},
        {0x1F600, "So"}, {0x4E2D, "Lo"}, {0x2028, "Zl"},   {0x0301, "Mn"},
    };
    for (const auto &c : cases) {
        char got[2];
        unicode_category(c.cp, got);
        EXPECT_EQ(std::string(got, 2), c.cat) << std::hex << c.cp;
    }
}

}  // namespace
