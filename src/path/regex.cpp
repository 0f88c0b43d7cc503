// I-Regexp: the pattern read into postfix form with an explicit stack of
// open groups, counted repetitions written out there (the operand of a
// quantifier is always the last contiguous run of the postfix), then
// Thompson's construction into states, and a run that keeps the set of live
// states for each code point of the subject.  Every state enters a set at
// most once per code point, so a run takes at most (code points + 1) x
// states steps; nothing here recurses.
#include <cstring>
#include <utility>

#include "grow.h"
#include "path/regex.h"
#include "path/unicode_categories.h"
#include "utf8.h"

using namespace orderly::internal;

namespace orderly::internal {

namespace {

enum op : uint8_t {
    op_char,
    op_any,
    op_class,
    op_empty,
    op_concat,
    op_alt,
    op_star,
    op_plus,
    op_quest
};

struct token {
    op kind;
    uint32_t arg;
};

// State kinds: a code point to take (char, any, class), a split into two, a
// pass-through (empty) and the accepting state.
enum state_kind : uint8_t { s_char, s_any, s_class, s_split, s_nop, s_match };

struct state {
    state_kind kind;
    uint32_t arg;
    uint32_t out, out1;
};

struct class_item {
    uint32_t lo, hi;
    char category[2];  // category[0] 0: the range lo-hi
    bool complement;   // \P{..}
};

struct char_class {
    uint32_t first, count;  // items
    bool negated;
};

}  // namespace

struct regex_program {
    state *states;
    size_t state_count;
    uint32_t start;
    char_class *classes;
    class_item *items;
};

void unicode_category(uint32_t cp, char out[2])
{
    size_t lo = 0, hi = unicode_run_count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (unicode_runs[mid].last < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < unicode_run_count && unicode_runs[lo].first <= cp) {
        out[0] = unicode_runs[lo].category[0];
        out[1] = unicode_runs[lo].category[1];
    } else {
        out[0] = 'C';
        out[1] = 'n';
    }
}

namespace {

template <class T>
struct list {
    T *items = nullptr;
    size_t count = 0, capacity = 0;
    list() = default;
    list(const list &) = delete;
    list &operator=(const list &) = delete;
    ~list() { json_mem_free(items); }
    bool push(const T &t)
    {
        if (!grow_one(items, capacity, count, 16))
            return false;
        items[count++] = t;
        return true;
    }
    T *release()
    {
        T *p = items;
        items = nullptr;
        count = capacity = 0;
        return p;
    }
};

struct group {
    size_t alternatives, atoms, start;
};

bool valid_category(char major, char minor)
{
    const char *minors;
    switch (major) {
    case 'L': minors = "lmotu"; break;
    case 'M': minors = "cen"; break;
    case 'N': minors = "dlo"; break;
    case 'P': minors = "cdefios"; break;
    case 'Z': minors = "lps"; break;
    case 'S': minors = "ckmo"; break;
    case 'C': minors = "cfno"; break;
    default: return false;
    }
    return minor == 0 || std::strchr(minors, minor) != nullptr;
}

struct compiler {
    const char *p, *end;
    compiler(const char *pattern, const char *pattern_end) : p(pattern), end(pattern_end) {}
    bool no_memory = false;
    list<token> postfix;
    list<class_item> items;
    list<char_class> classes;

    bool fail_memory()
    {
        no_memory = true;
        return false;
    }
    bool next_cp(uint32_t *cp)
    {
        int32_t c = 0;
        const char *n = utf8_next(p, static_cast<size_t>(end - p), &c);
        if (!n || n == p)
            return false;
        p = n;
        *cp = static_cast<uint32_t>(c);
        return true;
    }

    // After "\p" or "\P": "{" category "}".
    bool category(class_item *item, bool complement)
    {
        if (end - p < 3 || p[0] != '{')
            return false;
        const char major = p[1];
        char minor = 0;
        if (p[2] != '}') {
            minor = p[2];
            if (end - p < 4 || p[3] != '}')
                return false;
        }
        if (!valid_category(major, minor))
            return false;
        p += minor ? 4 : 3;
        *item = {0, 0, {major, minor}, complement};
        return true;
    }

    // A single-character escape's code point, after the backslash; false
    // for any other.
    static bool single_escape(char c, uint32_t *cp)
    {
        switch (c) {
        case 'n': *cp = '\n'; return true;
        case 'r': *cp = '\r'; return true;
        case 't': *cp = '\t'; return true;
        case '(':
        case ')':
        case '*':
        case '+':
        case '-':
        case '.':
        case '?':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '{':
        case '|':
        case '}': *cp = static_cast<unsigned char>(c); return true;
        default: return false;
        }
    }

    // CCchar: a code point other than '-', '[', '\\', ']', or a
    // single-character escape.
    bool class_char(uint32_t *cp)
    {
        if (p == end)
            return false;
        const char c = *p;
        if (c == '\\') {
            if (end - p < 2 || !single_escape(p[1], cp))
                return false;
            p += 2;
            return true;
        }
        if (c == '-' || c == '[' || c == ']')
            return false;
        return next_cp(cp);
    }

    // After '[': the class, up to and including ']'.
    bool class_expr(uint32_t *index)
    {
        char_class cls{static_cast<uint32_t>(items.count), 0, false};
        if (p < end && *p == '^') {
            cls.negated = true;
            p++;
        }
        bool first = true;
        for (;;) {
            if (p == end)
                return false;
            if (*p == ']' && !first)
                break;
            class_item item{};
            if (*p == '-') {
                // A '-' stands for itself first, or last before ']'.
                if (!first && (end - p < 2 || p[1] != ']'))
                    return false;
                p++;
                item = {'-', '-', {0, 0}, false};
            } else if (*p == '\\' && end - p >= 2 && (p[1] == 'p' || p[1] == 'P')) {
                const bool complement = p[1] == 'P';
                p += 2;
                if (!category(&item, complement))
                    return false;
            } else {
                uint32_t lo, hi;
                if (!class_char(&lo))
                    return false;
                hi = lo;
                if (end - p >= 2 && p[0] == '-' && p[1] != ']') {
                    p++;
                    if (!class_char(&hi) || hi < lo)
                        return false;
                }
                item = {lo, hi, {0, 0}, false};
            }
            first = false;
            if (!items.push(item))
                return fail_memory();
            cls.count++;
        }
        p++;  // ']'
        *index = static_cast<uint32_t>(classes.count);
        if (!classes.push(cls))
            return fail_memory();
        return true;
    }

    bool emit(op kind, uint32_t arg = 0) { return postfix.push({kind, arg}) || fail_memory(); }

    // {n}, {n,} or {n,m} after '{'; max UINT32_MAX for none.
    bool range(uint32_t *min, uint32_t *max)
    {
        auto number = [&](uint32_t *v) {
            const char *s = p;
            uint64_t n = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                n = n * 10 + static_cast<uint64_t>(*p - '0');
                if (n > regex_state_limit)
                    n = regex_state_limit + 1;  // too big to build, whatever the digits
                p++;
            }
            *v = static_cast<uint32_t>(n);
            return p != s;
        };
        if (!number(min))
            return false;
        *max = *min;
        if (p < end && *p == ',') {
            p++;
            *max = UINT32_MAX;
            if (p < end && *p != '}' && (!number(max) || *max < *min))
                return false;
        }
        if (p == end || *p != '}')
            return false;
        p++;
        return true;
    }

    // Replaces the postfix from start on (one operand) by its counted
    // repetition.
    bool repeat(size_t start, uint32_t min, uint32_t max)
    {
        const size_t n = postfix.count - start;
        const uint64_t copies = uint64_t(min) + (max == UINT32_MAX ? 1 : max - min);
        if (copies * (n + 2) > regex_state_limit)
            return false;
        list<token> operand;
        for (size_t i = start; i < postfix.count; i++)
            if (!operand.push(postfix.items[i]))
                return fail_memory();
        postfix.count = start;
        if (copies == 0)
            return emit(op_empty);
        for (uint64_t k = 0; k < copies; k++) {
            for (size_t i = 0; i < n; i++)
                if (!postfix.push(operand.items[i]))
                    return fail_memory();
            if (k >= min && !emit(max == UINT32_MAX ? op_star : op_quest))
                return false;
            if (k > 0 && !emit(op_concat))
                return false;
        }
        return true;
    }

    bool parse();
};

bool compiler::parse()
{
    list<group> groups;
    size_t alternatives = 0, atoms = 0, atom_start = 0;
    bool quantified = false;  // the last piece already has its quantifier
    auto close_branch = [&]() {
        if (atoms == 0 && !emit(op_empty))
            return false;
        for (size_t k = atoms; k > 1; k--)
            if (!emit(op_concat))
                return false;
        return true;
    };
    auto begin_atom = [&]() {
        if (atoms > 1) {
            atoms--;
            if (!emit(op_concat))
                return false;
        }
        atom_start = postfix.count;
        quantified = false;
        return true;
    };
    while (p < end) {
        const char c = *p;
        if (c == '(') {
            p++;
            if (!begin_atom() || !groups.push({alternatives, atoms, postfix.count}))
                return fail_memory();
            alternatives = atoms = 0;
            continue;
        }
        if (c == '|') {
            p++;
            if (!close_branch())
                return false;
            alternatives++;
            atoms = 0;
            quantified = false;
            continue;
        }
        if (c == ')') {
            p++;
            if (groups.count == 0 || !close_branch())
                return false;
            for (; alternatives > 0; alternatives--)
                if (!emit(op_alt))
                    return false;
            const group g = groups.items[--groups.count];
            alternatives = g.alternatives;
            atoms = g.atoms + 1;
            atom_start = g.start;
            quantified = false;
            continue;
        }
        if (c == '*' || c == '+' || c == '?' || c == '{') {
            if (atoms == 0 || quantified)
                return false;
            p++;
            quantified = true;
            if (c == '{') {
                uint32_t min, max;
                if (!range(&min, &max) || !repeat(atom_start, min, max))
                    return false;
            } else if (!emit(c == '*' ? op_star : c == '+' ? op_plus : op_quest)) {
                return false;
            }
            continue;
        }
        if (!begin_atom())
            return false;
        atoms++;
        if (c == '.') {
            p++;
            if (!emit(op_any))
                return false;
        } else if (c == '[') {
            p++;
            uint32_t index;
            if (!class_expr(&index) || !emit(op_class, index))
                return false;
        } else if (c == '\\') {
            if (end - p < 2)
                return false;
            uint32_t cp;
            if (p[1] == 'p' || p[1] == 'P') {
                const bool complement = p[1] == 'P';
                p += 2;
                class_item item;
                if (!category(&item, complement))
                    return false;
                const char_class cls{static_cast<uint32_t>(items.count), 1, false};
                if (!items.push(item) || !classes.push(cls))
                    return fail_memory();
                if (!emit(op_class, static_cast<uint32_t>(classes.count - 1)))
                    return false;
            } else {
                if (!single_escape(p[1], &cp))
                    return false;
                p += 2;
                if (!emit(op_char, cp))
                    return false;
            }
        } else if (c == ']' || c == '}') {
            return false;
        } else {
            uint32_t cp;
            if (!next_cp(&cp) || !emit(op_char, cp))
                return false;
        }
        if (postfix.count > regex_state_limit)
            return false;
    }
    if (groups.count != 0 || !close_branch())
        return false;
    for (; alternatives > 0; alternatives--)
        if (!emit(op_alt))
            return false;
    return true;
}

struct fragment {
    uint32_t start;
    uint32_t head, tail;  // the unpatched outs: (state << 1 | which) + 1, 0 for none
};

uint32_t &hole(state *states, uint32_t code)
{
    const uint32_t h = code - 1;
    return (h & 1) ? states[h >> 1].out1 : states[h >> 1].out;
}

void patch(state *states, uint32_t head, uint32_t target)
{
    while (head) {
        uint32_t &field = hole(states, head);
        const uint32_t next = field;
        field = target;
        head = next;
    }
}

}  // namespace

regex_program *regex_compile(const char *pattern, size_t length, bool *no_memory)
{
    *no_memory = false;
    compiler c(pattern, pattern + length);
    if (!c.parse()) {
        *no_memory = c.no_memory;
        return nullptr;
    }
    list<state> states;
    list<fragment> stack;
    auto add = [&](state_kind kind, uint32_t arg, uint32_t *index) {
        *index = static_cast<uint32_t>(states.count);
        return states.push({kind, arg, 0, 0});
    };
    auto code = [](uint32_t s, uint32_t which) { return ((s << 1) | which) + 1; };
    bool ok = true;
    for (size_t i = 0; i < c.postfix.count && ok; i++) {
        const token t = c.postfix.items[i];
        uint32_t s;
        fragment f{}, e1{}, e2{};
        switch (t.kind) {
        case op_char:
        case op_any:
        case op_class:
        case op_empty:
            ok = add(t.kind == op_char    ? s_char
                     : t.kind == op_any   ? s_any
                     : t.kind == op_class ? s_class
                                          : s_nop,
                     t.arg, &s);
            f = {s, code(s, 0), code(s, 0)};
            break;
        case op_concat:
            e2 = stack.items[--stack.count];
            e1 = stack.items[--stack.count];
            patch(states.items, e1.head, e2.start);
            f = {e1.start, e2.head, e2.tail};
            break;
        case op_alt:
            e2 = stack.items[--stack.count];
            e1 = stack.items[--stack.count];
            ok = add(s_split, 0, &s);
            if (ok) {
                states.items[s].out = e1.start;
                states.items[s].out1 = e2.start;
                hole(states.items, e1.tail) = e2.head;
                f = {s, e1.head, e2.tail};
            }
            break;
        case op_quest:
        case op_star:
        case op_plus:
            e1 = stack.items[--stack.count];
            ok = add(s_split, 0, &s);
            if (!ok)
                break;
            states.items[s].out = e1.start;
            if (t.kind == op_quest) {
                hole(states.items, e1.tail) = code(s, 1);
                f = {s, e1.head, code(s, 1)};
            } else {
                patch(states.items, e1.head, s);
                f = {t.kind == op_star ? s : e1.start, code(s, 1), code(s, 1)};
            }
            break;
        }
        if (ok)
            ok = stack.push(f);
    }
    uint32_t match = 0;
    if (ok)
        ok = add(s_match, 0, &match);
    regex_program *program = nullptr;
    if (ok)
        program = static_cast<regex_program *>(json_mem_alloc(sizeof(regex_program)));
    if (!program) {
        *no_memory = true;
        return nullptr;
    }
    const fragment whole = stack.items[0];
    patch(states.items, whole.head, match);
    program->start = whole.start;
    program->state_count = states.count;
    program->states = states.release();
    program->classes = c.classes.release();
    program->items = c.items.release();
    return program;
}

void regex_free(regex_program *program)
{
    if (!program)
        return;
    json_mem_free(program->states);
    json_mem_free(program->classes);
    json_mem_free(program->items);
    json_mem_free(program);
}

size_t regex_state_count(const regex_program *program) { return program->state_count; }

namespace {

bool class_matches(const regex_program *r, uint32_t index, uint32_t cp)
{
    const char_class &cls = r->classes[index];
    bool in = false;
    for (uint32_t i = 0; i < cls.count && !in; i++) {
        const class_item &item = r->items[cls.first + i];
        if (item.category[0] == 0) {
            in = cp >= item.lo && cp <= item.hi;
        } else {
            char cat[2];
            unicode_category(cp, cat);
            const bool is =
                cat[0] == item.category[0] && (item.category[1] == 0 || cat[1] == item.category[1]);
            in = is != item.complement;
        }
    }
    return in != cls.negated;
}

}  // namespace

int regex_run(const regex_program *r, const char *subject, size_t length, bool whole,
              uint64_t *steps_out)
{
    const size_t n = r->state_count;
    // Two sets, the marks of the step each state last entered a set, and
    // the stack that follows splits.
    if (n > (SIZE_MAX / sizeof(uint32_t) - 2) / 5)
        return -1;
    uint32_t *block = static_cast<uint32_t *>(json_mem_alloc((5 * n + 2) * sizeof(uint32_t)));
    if (!block)
        return -1;
    uint32_t *current = block, *next = block + n, *mark = block + 2 * n, *stack = block + 3 * n;
    std::memset(mark, 0, n * sizeof(uint32_t));
    size_t current_count = 0, next_count = 0;
    uint32_t generation = 1;
    uint64_t steps = 0;
    bool matched = false;
    const state *states = r->states;
    // Adds s and what it reaches without taking a code point.
    auto add = [&](uint32_t *set, size_t &count, uint32_t s) {
        size_t depth = 0;
        stack[depth++] = s;
        while (depth) {
            const uint32_t t = stack[--depth];
            if (mark[t] == generation)
                continue;
            mark[t] = generation;
            steps++;
            switch (states[t].kind) {
            case s_split:
                stack[depth++] = states[t].out1;
                stack[depth++] = states[t].out;
                break;
            case s_nop: stack[depth++] = states[t].out; break;
            case s_match:
                matched = true;
                set[count++] = t;
                break;
            default: set[count++] = t; break;
            }
        }
    };
    add(current, current_count, r->start);
    const char *p = subject, *end = subject + length;
    int result = -2;
    while (result == -2) {
        if (!whole && matched) {
            result = 1;
            break;
        }
        if (p == end) {
            result = whole ? matched : 0;
            break;
        }
        int32_t c = 0;
        const char *after = utf8_next(p, static_cast<size_t>(end - p), &c);
        if (!after || after == p) {
            result = 0;  // not UTF-8: the caller's strings always are
            break;
        }
        p = after;
        const uint32_t cp = static_cast<uint32_t>(c);
        if (++generation == 0) {
            std::memset(mark, 0, n * sizeof(uint32_t));
            generation = 1;
        }
        matched = false;
        next_count = 0;
        for (size_t i = 0; i < current_count; i++) {
            const state &s = states[current[i]];
            steps++;
            bool takes;
            switch (s.kind) {
            case s_char: takes = cp == s.arg; break;
            case s_any: takes = cp != '\n' && cp != '\r'; break;
            case s_class: takes = class_matches(r, s.arg, cp); break;
            default: takes = false; break;
            }
            if (takes)
                add(next, next_count, s.out);
        }
        if (!whole)
            add(next, next_count, r->start);
        std::swap(current, next);
        current_count = next_count;
        if (whole && current_count == 0)
            result = 0;
    }
    json_mem_free(block);
    if (steps_out)
        *steps_out = steps;
    return result;
}

}  // namespace orderly::internal
