// Typed flags: the parse, format and write options as types of their own,
// so that one kind cannot be passed for another.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_FLAGS_HPP
#define ORDERLY_FLAGS_HPP

#include "base.hpp"

namespace orderly {

// ---- typed flags ------------------------------------------------------------

// The encoder's flags as a constexpr bit set: format::indent(2) |
// format::sort_keys.  The JSON_FMT_* words convert explicitly.
class format {
public:
    constexpr format() noexcept = default;
    constexpr explicit format(uint32_t bits) noexcept : bits_(bits) {}
    // n (0-31) spaces per level and a line feed before each member.
    static constexpr format indent(unsigned spaces) noexcept
    {
        return format(JSON_FMT_INDENT(spaces));
    }
    // Reals with at most n (1-31) significant digits; 0: the shortest.
    static constexpr format precision(unsigned digits) noexcept
    {
        return format(JSON_FMT_PRECISION(digits));
    }
    static const format compact;       // ":" and "," without blanks
    static const format ascii;         // escape every code point above U+007F
    static const format sort_keys;     // members in byte order of their keys
    static const format any;           // a scalar at the top level
    static const format escape_slash;  // "/" as "\/"
    static const format fragment;      // without the outer brackets
    static const format sequence;      // writer only: many top-level values, each and "\n"

    constexpr uint32_t bits() const noexcept { return bits_; }
    constexpr bool has(format other) const noexcept { return (bits_ & other.bits_) == other.bits_; }
    friend constexpr format operator|(format a, format b) noexcept
    {
        return format(a.bits_ | b.bits_);
    }
    constexpr format &operator|=(format other) noexcept
    {
        bits_ |= other.bits_;
        return *this;
    }
    friend constexpr bool operator==(format a, format b) noexcept { return a.bits_ == b.bits_; }
    friend constexpr bool operator!=(format a, format b) noexcept { return a.bits_ != b.bits_; }

private:
    uint32_t bits_ = 0;
};
inline constexpr format format::compact{JSON_FMT_COMPACT};
inline constexpr format format::ascii{JSON_FMT_ASCII};
inline constexpr format format::sort_keys{JSON_FMT_SORT_KEYS};
inline constexpr format format::any{JSON_FMT_ANY};
inline constexpr format format::escape_slash{JSON_FMT_ESCAPE_SLASH};
inline constexpr format format::fragment{JSON_FMT_FRAGMENT};
inline constexpr format format::sequence{JSON_WRITE_SEQUENCE};

// The decoder's flags, likewise: parse_options::reject_duplicates.
class parse_options {
public:
    constexpr parse_options() noexcept = default;
    constexpr explicit parse_options(uint32_t bits) noexcept : bits_(bits) {}
    static const parse_options reject_duplicates;      // a repeated key fails
    static const parse_options big_integers_as_reals;  // integers beyond int64 become reals
    static const parse_options stop_after_value;       // text only: end after the first value
    static const parse_options allow_comments;         // // and /* */ where whitespace may stand
    static const parse_options allow_trailing_commas;  // one comma before ']' or '}'
    static const parse_options allow_bom;              // one UTF-8 byte-order mark at the start
    static const parse_options big_numbers_exact;      // numbers beyond int64 / double kept as text
    static const parse_options numbers_exact;          // every number but an int64 kept as its text

    constexpr uint32_t bits() const noexcept { return bits_; }
    constexpr bool has(parse_options other) const noexcept
    {
        return (bits_ & other.bits_) == other.bits_;
    }
    friend constexpr parse_options operator|(parse_options a, parse_options b) noexcept
    {
        return parse_options(a.bits_ | b.bits_);
    }
    constexpr parse_options &operator|=(parse_options other) noexcept
    {
        bits_ |= other.bits_;
        return *this;
    }
    friend constexpr bool operator==(parse_options a, parse_options b) noexcept
    {
        return a.bits_ == b.bits_;
    }
    friend constexpr bool operator!=(parse_options a, parse_options b) noexcept
    {
        return a.bits_ != b.bits_;
    }

private:
    uint32_t bits_ = 0;
};
inline constexpr parse_options parse_options::reject_duplicates{JSON_PARSE_REJECT_DUPLICATES};
inline constexpr parse_options parse_options::big_integers_as_reals{
    JSON_PARSE_BIG_INTEGERS_AS_REALS};
inline constexpr parse_options parse_options::stop_after_value{JSON_PARSE_STOP_AFTER_VALUE};
inline constexpr parse_options parse_options::allow_comments{JSON_PARSE_ALLOW_COMMENTS};
inline constexpr parse_options parse_options::allow_trailing_commas{
    JSON_PARSE_ALLOW_TRAILING_COMMAS};
inline constexpr parse_options parse_options::allow_bom{JSON_PARSE_ALLOW_BOM};
inline constexpr parse_options parse_options::big_numbers_exact{JSON_PARSE_BIG_NUMBERS_EXACT};
inline constexpr parse_options parse_options::numbers_exact{JSON_PARSE_NUMBERS_EXACT};

// Where and why parsing failed: code, byte offset, line, column, message.
using parse_error = json_parse_error;

}  // namespace orderly

#endif  // ORDERLY_FLAGS_HPP
