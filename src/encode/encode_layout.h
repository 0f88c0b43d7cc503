// The layout rules of JSON text, one copy for every writer of it: the tree
// encoder (encoder.cpp) and the streaming writer (writer.cpp) both lay out
// their containers, keys and scalars with these templates over their output,
// so that the two write the same bytes for the same tree and flags.  An
// output has put(text, length) (0 when it took the piece), room(n) (a place
// to write n bytes in, or null) and wrote(n).
#ifndef ORDERLY_ENCODE_LAYOUT_H
#define ORDERLY_ENCODE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode/escape.h"
#include "number/number_format.h"
#include "orderly.h"
#include "value.h"

namespace orderly::internal {

// Indentation is cut from this one run, so no indent text is ever built.
constexpr char indent_spaces[] = "                                ";
constexpr size_t indent_spaces_length = sizeof indent_spaces - 1;
static_assert(indent_spaces_length == 32, "indent pieces are at most 32 spaces");

// Room for any integer or real text and its NUL, at any precision.
constexpr size_t number_buffer_size = real_text_size;

// n (at most 32) spaces at at, touching no byte past them.
inline void fill_spaces(char *at, size_t n)
{
    constexpr uint64_t eight = 0x2020202020202020u;
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            memcpy(at + i, &eight, 8);
        memcpy(at + n - 8, &eight, 8);
    } else {
        for (size_t i = 0; i < n; i++)
            at[i] = ' ';
    }
}

// The line break and indent that open a line at level, after `lead` (a
// separator, or nothing).  Where the output has room for all the pieces they
// go in at once.
template <class Out>
int write_indent(size_t level, size_t width, Out &out, const char *lead = nullptr)
{
    // level is at most JSON_MAX_DEPTH and width at most 31: no overflow.
    const size_t n = level * width;
    const size_t lead_length = lead ? 1 : 0;
    if (n <= indent_spaces_length) {
        if (char *at = out.room(lead_length + 1 + n)) {
            if (lead)
                *at++ = *lead;
            *at = '\n';
            fill_spaces(at + 1, n);
            out.wrote(lead_length + 1 + n);
            return 0;
        }
    }
    if (lead && out.put(lead, 1) != 0)
        return -1;
    if (out.put("\n", 1) != 0)
        return -1;
    size_t left = n;
    while (left != 0) {
        size_t piece = left < indent_spaces_length ? left : indent_spaces_length;
        if (out.put(indent_spaces, piece) != 0)
            return -1;
        left -= piece;
    }
    return 0;
}

// Integers are written two digits at a time.
inline void put_pair(char *at, uint32_t v) { memcpy(at, digit_pairs + 2 * v, 2); }

// Exactly four digits of v < 10^4, and exactly eight of v < 10^8.
inline void put_four(char *at, uint32_t v)
{
    put_pair(at, v / 100);
    put_pair(at + 2, v % 100);
}

inline void put_eight(char *at, uint32_t v)
{
    put_four(at, v / 10000);
    put_four(at + 4, v % 10000);
}

// The digits of v < 10^4 without leading zeros; their count.
inline size_t put_up_to_four(char *at, uint32_t v)
{
    if (v < 10) {
        *at = static_cast<char>('0' + v);
        return 1;
    }
    if (v < 100) {
        put_pair(at, v);
        return 2;
    }
    if (v < 1000) {
        *at = static_cast<char>('0' + v / 100);
        put_pair(at + 1, v % 100);
        return 3;
    }
    put_four(at, v);
    return 4;
}

// The digits of v < 10^8 without leading zeros; their count.
inline size_t put_up_to_eight(char *at, uint32_t v)
{
    if (v < 10000)
        return put_up_to_four(at, v);
    const size_t n = put_up_to_four(at, v / 10000);
    put_four(at + n, v % 10000);
    return n + 4;
}

// The longest integer text: "-9223372036854775808".
constexpr size_t longest_integer = 20;

// The digits of u without leading zeros, in at most 20 bytes at at; their
// count.
inline size_t unsigned_text(char *at, uint64_t u)
{
    constexpr uint64_t e8 = 100000000;
    if (u < e8)
        return put_up_to_eight(at, static_cast<uint32_t>(u));
    if (u < e8 * e8) {
        const size_t n = put_up_to_eight(at, static_cast<uint32_t>(u / e8));
        put_eight(at + n, static_cast<uint32_t>(u % e8));
        return n + 8;
    }
    // Up to 1844 above 10^16.
    const size_t n = put_up_to_four(at, static_cast<uint32_t>(u / (e8 * e8)));
    put_eight(at + n, static_cast<uint32_t>(u / e8 % e8));
    put_eight(at + n + 8, static_cast<uint32_t>(u % e8));
    return n + 16;
}

// The text "%I64d" gives for v (sign only when negative, no padding), in
// at most longest_integer bytes at at; its length.
[[gnu::always_inline]] inline size_t integer_text(char *at, int64_t v)
{
    // The sign is stored either way and kept only for a negative v: the
    // digits' code is the same for both.
    const size_t sign = v < 0 ? 1 : 0;
    const uint64_t u = static_cast<uint64_t>(v);
    *at = '-';
    return sign + unsigned_text(at + sign, sign != 0 ? 0 - u : u);  // 0 - u: also INT64_MIN
}

// Writes the decimal text of an integer.  0, or the output's result.
template <class Out>
inline int write_integer(Out &out, int64_t v)
{
    // Only the digits are written, so where the output has the room they go
    // straight in.
    if (char *at = out.room(longest_integer)) {
        out.wrote(integer_text(at, v));
        return 0;
    }
    char number[number_buffer_size];
    return out.put(number, integer_text(number, v));
}

// The precision field of the flags: significant digits of reals, 0 for the
// shortest that read back.
constexpr unsigned precision_shift = 11;
constexpr uint32_t precision_mask = 0x1F;
static_assert(JSON_FMT_PRECISION(precision_mask) == precision_mask << precision_shift,
              "the precision field is where JSON_FMT_PRECISION puts it");
constexpr int real_precision(uint32_t flags)
{
    return static_cast<int>((flags >> precision_shift) & precision_mask);
}

// Whether the bytes past what an output has taken are the caller's (a
// buffer handed to json_encode_to_buffer): they must stay as they were.
template <class Out>
constexpr bool room_is_callers = requires { Out::room_is_callers; };

// Writes the text of a real at the precision of flags.  0; -1 with nothing
// written when it has no JSON text (NaN, infinity); else the output's result.
template <class Out>
inline int write_real(Out &out, uint32_t flags, double value)
{
    // The shortest digits, the common case, go straight into the output
    // where it has the room; what the front path hands over, and other
    // precisions, take format_real's whole way through a buffer.  The front
    // path may write digits before it hands over, so a caller's buffer,
    // which must hold nothing past the pieces that fitted, gets them through
    // a buffer of ours.
    if (real_precision(flags) == 0) {
        if constexpr (room_is_callers<Out>) {
            char digits[real_text_size];
            const int n = format_shortest(digits, value);
            if (n > 0)
                return out.put(digits, static_cast<size_t>(n));
        } else if (char *at = out.room(real_text_size)) {
            const int n = format_shortest(at, value);
            if (n > 0) {
                out.wrote(static_cast<size_t>(n));
                return 0;
            }
        }
    }
    char number[number_buffer_size];
    int n = format_real(number, number_buffer_size, real_precision(flags), value);
    if (n <= 0)
        return -1;
    return out.put(number, static_cast<size_t>(n));
}

// length when none of the length bytes at text needs a look, taking them as
// not checked as UTF-8 (every byte from 0x80 up needs one), so that the
// string is its own literal between two quotation marks; else the offset of
// the first byte that does.
inline size_t plain_prefix(const char *text, size_t length, bool escape_slash)
{
    return escape_detail::find_stop(text, length, escape_detail::stops_for(escape_slash, true));
}

// Writes a string literal: 0; -1 for invalid UTF-8 or an output failure
// before the closing quotation mark; else the output's own result for that
// mark.  checked says that the bytes are known to be UTF-8 (they were
// checked when they were stored): then only an ASCII output decodes them.
// A plain text goes in at once where the output has the room.
template <class Out>
inline int write_string(Out &out, const char *text, size_t length, uint32_t flags,
                        escape_detail::stop_set stops)
{
    const size_t plain = escape_detail::find_stop(text, length, stops);
    if (plain == length) {
        if (char *at = out.room(length + 2)) {
            at[0] = '"';
            copy_piece(at + 1, text, length);
            at[length + 1] = '"';
            out.wrote(length + 2);
            return 0;
        }
    }
    return escape_detail::encode_string_rest(text, length, text + plain, out, flags, stops);
}

// The stops of a string's scan: what needs a look in text that is checked as
// UTF-8 or not, under flags.
inline escape_detail::stop_set string_stops(uint32_t flags, bool checked)
{
    return escape_detail::stops_for((flags & JSON_FMT_ESCAPE_SLASH) != 0,
                                    !checked || (flags & JSON_FMT_ASCII) != 0);
}

template <class Out>
inline int write_string(Out &out, const char *text, size_t length, uint32_t flags,
                        bool checked = false)
{
    return write_string(out, text, length, flags, string_stops(flags, checked));
}

// A string value's literal, out of line: kept apart, the scan and its
// registers do not weigh on the other scalars' path through write_scalar.
template <class Out>
[[gnu::noinline]] int write_string_value(const json_string_record *s, uint32_t flags, Out &out)
{
    return write_string(out, string_text(s), string_length(s), flags, string_is_checked(s));
}

inline bool is_container(const json_value *value)
{
    return value->type == JSON_OBJECT || value->type == JSON_ARRAY;
}

// Writes a string, number or literal.  0; -1 when it cannot be written; the
// output's own result for the value's last piece.  A new kind of scalar
// takes a case here and, for the streaming writer, a call of its own over
// the same write_ function.
template <class Out>
int write_scalar(const json_value *value, uint32_t flags, Out &out)
{
    switch (value->type) {
    case JSON_NULL: return out.put("null", 4);
    case JSON_TRUE: return out.put("true", 4);
    case JSON_FALSE: return out.put("false", 5);
    case JSON_INTEGER: return write_integer(out, integer_record(value)->value);
    case JSON_REAL: return write_real(out, flags, real_record(value)->value);
    case JSON_STRING: return write_string_value(string_record(value), flags & ~JSON_FMT_FRAGMENT, out);
    case JSON_NUMBER: {
        // The text as it was given (checked when made), whatever the flags.
        const json_number_record *n = number_record(value);
        return out.put(number_record_text(n), n->length);
    }
    default: return -1;
    }
}

// The separators and indentation of the containers of one text.  Every
// level is laid out with the flags less JSON_FMT_FRAGMENT, which only drops
// the top level's brackets (the caller's decision).  A container at level d
// writes its opening bracket; then before its first child first(d + 1),
// before every other between(d + 1), and for an object the child's key;
// after the last child last(d); then its closing bracket.  An empty
// container is its two brackets, whatever the indentation.
struct layout {
    uint32_t flags;  // without JSON_FMT_FRAGMENT
    size_t width;    // spaces per level; 0 keeps the text on one line
    // The scans' stops for keys and strings not checked as UTF-8, and for
    // strings that are: worked out once for a text.
    escape_detail::stop_set unchecked_stops;
    escape_detail::stop_set checked_stops;

    static layout of(uint32_t f)
    {
        const uint32_t flags = f & ~JSON_FMT_FRAGMENT;
        return layout{flags, f & JSON_FMT_INDENT_MASK, string_stops(flags, false),
                      string_stops(flags, true)};
    }

    bool compact() const { return (flags & JSON_FMT_COMPACT) != 0; }

    template <class Out>
    static int open(Out &out, bool object)
    {
        return out.put(object ? "{" : "[", 1);
    }
    template <class Out>
    static int close(Out &out, bool object)
    {
        return out.put(object ? "}" : "]", 1);
    }

    // Before the first child, at the children's level.
    template <class Out>
    int first(Out &out, size_t level) const
    {
        return width != 0 ? write_indent(level, width, out) : 0;
    }

    // Before every child but the first, at the children's level.
    template <class Out>
    int between(Out &out, size_t level) const
    {
        if (width != 0)
            return write_indent(level, width, out, ",");
        if (compact())
            return out.put(",", 1) != 0 ? -1 : 0;
        if (char *at = out.room(2)) {
            at[0] = ',';
            at[1] = ' ';
            out.wrote(2);
            return 0;
        }
        if (out.put(",", 1) != 0 || out.put(" ", 1) != 0)
            return -1;
        return 0;
    }

    // After the last child, at the container's own level.
    template <class Out>
    int last(Out &out, size_t level) const
    {
        return width != 0 ? write_indent(level, width, out) : 0;
    }

    // A member's key and the separator after it.  0; non-zero for a key
    // that is not UTF-8 or an output failure (the output tells which).
    template <class Out>
    int key(Out &out, const char *bytes, size_t length) const
    {
        if (write_string(out, bytes, length, flags, unchecked_stops) != 0)
            return -1;
        return out.put(": ", compact() ? 1 : 2);
    }

    // ---- in place, for a writer that has made the room ----

    // What lead_at and key_tail_at write at most: a separator, a line feed
    // and an indent of up to indent_spaces_length spaces.
    static constexpr size_t lead_room = 2 + indent_spaces_length;

    // The bytes first(level) (next false) or between(level) (next true)
    // write, at at, which has room for lead_room bytes; indent is level *
    // width and at most indent_spaces_length.  After a container's last
    // child, last(level) is the same as first(level).  Where the text ends.
    char *lead_at(char *at, size_t indent, bool next) const
    {
        if (width == 0) {
            if (!next)
                return at;
            at[0] = ',';
            at[1] = ' ';
            return at + (compact() ? 1 : 2);
        }
        // The separator is always stored and kept only when next: no branch.
        *at = ',';
        at += next;
        *at = '\n';
        // All the spaces there are, whatever the indent: the room is there,
        // and one fixed copy costs less than a count of them.
        memcpy(at + 1, indent_spaces, indent_spaces_length);
        return at + 1 + indent;
    }

    // The separator key() writes after the key's literal, at at (room for 2).
    char *key_tail_at(char *at) const
    {
        at[0] = ':';
        at[1] = ' ';
        return at + (compact() ? 1 : 2);
    }
};

// A string value's literal under a text's layout, out of line as the other
// write_string_value.
template <class Out>
[[gnu::noinline]] int write_string_value(const json_string_record *s, const layout &lay, Out &out)
{
    return write_string(out, string_text(s), string_length(s), lay.flags,
                        string_is_checked(s) ? lay.checked_stops : lay.unchecked_stops);
}

}  // namespace orderly::internal

#endif
