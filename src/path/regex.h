// I-Regexp (RFC 9485) for JSONPath's match and search: a pattern compiled
// to a Thompson automaton over code points and run as a set of states, so
// that a run costs at most (subject code points + 1) x (states) steps for
// any pattern; there is no backtracking.
#ifndef ORDERLY_PATH_REGEX_H
#define ORDERLY_PATH_REGEX_H

#include <cstddef>
#include <cstdint>

namespace orderly::internal {

struct regex_program;

// Patterns whose automaton would exceed this many states (counted
// repetitions multiply) are refused as if they were invalid.
constexpr size_t regex_state_limit = 1u << 16;

// The pattern's program (free it with regex_free), or null: *no_memory
// tells a failed allocation from a pattern that is not an I-Regexp (or is
// over the state limit).  The pattern must be valid UTF-8.
regex_program *regex_compile(const char *pattern, size_t length, bool *no_memory);
void regex_free(regex_program *program);
// The automaton's state count, for the tests of the bound.
size_t regex_state_count(const regex_program *program);

// 1 when the subject (valid UTF-8) matches: as a whole when whole, else
// anywhere within it; 0 when not; -1 when memory runs out.  steps, when not
// null, receives the automaton's state visits, for tests of the bound.
int regex_run(const regex_program *program, const char *subject, size_t length, bool whole,
              uint64_t *steps);

// The general category of a code point as its two letters ("Lu", "Nd";
// "Cn" for an unassigned one), from the generated table.
void unicode_category(uint32_t cp, char out[2]);

}  // namespace orderly::internal

#endif
