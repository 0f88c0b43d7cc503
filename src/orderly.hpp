// orderly.hpp: a header-only C++17 wrapper over the C interface of orderly.h.
//
// orderly::value owns one reference: a copy retains, a move hands the
// reference over, the destructor releases.  orderly::ref borrows one, like the
// pointers the C lookups return: valid while the container that holds the
// value keeps it.  A ref cannot be made from a temporary value (that would
// dangle at once): those constructors are deleted, and a lookup on a
// temporary value gives an owning value instead.  Every function is inline
// over the C calls and none throws, also without -fno-exceptions: a failure
// gives an empty handle (which tests false), false, std::nullopt, 0, 0.0 or
// an empty string.  Memory comes from the library's hooks only, apart from
// the standard containers the caller asks for (get<std::string>(), dump()).
// The thread rule is the C one: a value tree is used by one thread at a time.
#ifndef ORDERLY_HPP
#define ORDERLY_HPP

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#if __has_include(<version>)
#  include <version>
#endif
#if defined(__cpp_lib_ranges)
#  include <ranges>
#endif

#include "orderly.h"

// clang's lifetime analysis: a handle that borrows (ref, slot) is a pointer,
// a value an owner, and a lookup on a value borrows from it, so that clang
// warns on a ref into a by-value parameter or a local returned from a
// function.  Other compilers see nothing.
#if defined(__clang__) && defined(__has_cpp_attribute)
#  if __has_cpp_attribute(gsl::Pointer) && __has_cpp_attribute(clang::lifetimebound)
#    define ORDERLY_DETAIL_POINTER [[gsl::Pointer]]
#    define ORDERLY_DETAIL_OWNER [[gsl::Owner]]
#    define ORDERLY_DETAIL_LIFETIMEBOUND [[clang::lifetimebound]]
#  endif
#endif
#ifndef ORDERLY_DETAIL_POINTER
#  define ORDERLY_DETAIL_POINTER
#  define ORDERLY_DETAIL_OWNER
#  define ORDERLY_DETAIL_LIFETIMEBOUND
#endif

namespace orderly {

class ref;
class slot;
class value;
class conversion_error;
class writer;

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

// ---- conversion errors --------------------------------------------------------

// Why a get<T>() failed: the JSON Pointer of the value that did not convert
// (relative to the value get was called on), what was expected there and
// what was found.  Fixed-size: filling it never allocates.
class conversion_error {
public:
    conversion_error() noexcept { clear(); }

    // RFC 6901 ("/servers/1/port"; "~0" and "~1" for '~' and '/' in keys,
    // other key bytes as they are).  Only its innermost part when truncated().
    std::string_view pointer() const noexcept
    {
        return std::string_view(path_ + start_, sizeof path_ - start_);
    }
    bool truncated() const noexcept { return truncated_; }
    // "a signed 32-bit integer", "an array of 3 elements", ...
    std::string_view expected() const noexcept { return std::string_view(expected_); }
    // The json_type of the value found there, or -1 when there was none.
    int found() const noexcept { return found_; }
    // "/servers/1/port: expected an unsigned 16-bit integer, found a string".
    std::string message() const
    {
        static const char *const kinds[] = {"an object",  "an array", "a string",
                                            "an integer", "a real",   "true",
                                            "false",      "null",     "an exact number"};
        std::string out(pointer().empty() ? std::string_view("(top level)") : pointer());
        out += ": expected ";
        out += expected();
        out += ", found ";
        out += found_ >= 0 && found_ <= JSON_NUMBER ? kinds[found_] : "nothing";
        return out;
    }

    // For conversions (a from_json of your own may call them): records a
    // failure at the value `at`, or adds the step that led to it.
    void clear() noexcept
    {
        start_ = sizeof path_;
        truncated_ = false;
        expected_[0] = '\0';
        found_ = -1;
    }
    bool fail(const json_value *at, std::string_view expected) noexcept
    {
        clear();
        size_t n = expected.size() < sizeof expected_ - 1 ? expected.size() : sizeof expected_ - 1;
        if (n)
            std::memcpy(expected_, expected.data(), n);
        expected_[n] = '\0';
        found_ = json_typeof(at);
        return false;
    }
    void prepend_index(size_t index) noexcept
    {
        char digits[24];
        size_t n = 0;
        do {
            digits[sizeof digits - 1 - n++] = static_cast<char>('0' + index % 10);
            index /= 10;
        } while (index);
        digits[sizeof digits - 1 - n++] = '/';
        if (char *out = make_room(n))
            std::memcpy(out, digits + sizeof digits - n, n);
    }
    void prepend_key(std::string_view key) noexcept
    {
        size_t n = 1;
        for (char c : key)
            n += c == '~' || c == '/' ? 2 : 1;
        char *out = make_room(n);
        if (!out)
            return;
        *out++ = '/';
        for (char c : key) {
            if (c == '~' || c == '/') {
                *out++ = '~';
                *out++ = c == '~' ? '0' : '1';
            } else {
                *out++ = c;
            }
        }
    }

private:
    // The n bytes in front of the path, or null (and truncated from then on)
    // when they do not fit.
    char *make_room(size_t n) noexcept
    {
        if (truncated_ || n > start_) {
            truncated_ = true;
            return nullptr;
        }
        start_ -= n;
        return path_ + start_;
    }

    char path_[128];
    size_t start_;
    bool truncated_;
    char expected_[96];
    int found_;
};

// ---- conversions: declarations --------------------------------------------------

namespace detail {

template <class T>
using remove_cvref_t = std::remove_cv_t<std::remove_reference_t<T>>;

// Conversions of types of their own plug in by argument-dependent lookup:
//   orderly::value to_json(const T &);
//   bool from_json(orderly::ref, T &);
//   bool from_json(const orderly::ref &, T &, orderly::conversion_error *);  (optional)
// These declarations only keep ordinary lookup from wandering out of detail.
void to_json() = delete;
void from_json() = delete;
void write_json() = delete;

template <class T, class = void>
struct has_to_json : std::false_type {};
template <class T>
struct has_to_json<T, std::void_t<decltype(to_json(std::declval<const T &>()))>>
    : std::is_same<decltype(to_json(std::declval<const T &>())), value> {};

// A type may also write itself straight through a writer (ORDERLY_STRUCT
// declares it): bool write_json(orderly::writer &, const T &).
template <class T, class = void>
struct has_write_json : std::false_type {};
template <class T>
struct has_write_json<
    T, std::void_t<decltype(write_json(std::declval<writer &>(), std::declval<const T &>()))>>
    : std::is_same<decltype(write_json(std::declval<writer &>(), std::declval<const T &>())),
                   bool> {};

template <class T, class = void>
struct has_from_json : std::false_type {};
template <class T>
struct has_from_json<
    T, std::void_t<decltype(from_json(std::declval<const ref &>(), std::declval<T &>()))>>
    : std::is_same<decltype(from_json(std::declval<const ref &>(), std::declval<T &>())), bool> {};

template <class T, class = void>
struct has_from_json_error : std::false_type {};
template <class T>
struct has_from_json_error<
    T, std::void_t<decltype(from_json(std::declval<const ref &>(), std::declval<T &>(),
                                      std::declval<conversion_error *>()))>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, T, H, E, A>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

template <class T>
inline constexpr bool is_integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Types whose converted form points into the JSON value (string_view, also
// inside a container): never taken from a temporary value.
template <class T>
struct borrows : std::is_same<T, std::string_view> {};
template <class T, class A>
struct borrows<std::vector<T, A>> : borrows<T> {};
template <class T, size_t N>
struct borrows<std::array<T, N>> : borrows<T> {};
template <class T>
struct borrows<std::optional<T>> : borrows<T> {};
template <class... T>
struct borrows<std::tuple<T...>> : std::disjunction<borrows<T>...> {};
template <class A, class B>
struct borrows<std::pair<A, B>> : std::disjunction<borrows<A>, borrows<B>> {};
template <class T, class C, class A>
struct borrows<std::map<std::string, T, C, A>> : borrows<T> {};
template <class T, class H, class E, class A>
struct borrows<std::unordered_map<std::string, T, H, E, A>> : borrows<T> {};
template <class... T>
struct borrows<std::variant<T...>> : std::disjunction<borrows<T>...> {};

template <class T>
constexpr bool writable() noexcept;
template <class T>
constexpr bool readable() noexcept;
// write and read may let an exception of a caller's own to_json, from_json
// or container through; the guarded forms, which every public entry point
// calls, turn it into a failure.
template <class T>
value write(const T &in);
template <class T>
bool read(const ref &in, T &out, conversion_error *error);
template <class T>
value write_guarded(const T &in) noexcept;
template <class T>
bool read_guarded(const ref &in, T &out, conversion_error *error) noexcept;

// An empty string_view may carry a null pointer, which the C calls take for
// "no key"; the empty key is a valid key.
inline const char *bytes(std::string_view text) noexcept { return text.data() ? text.data() : ""; }

// The sink behind dump(): a failed append (bad_alloc, where exceptions are
// on) fails the encoding instead of unwinding through the C encoder.
inline int append_to_string(const char *text, size_t length, void *data) noexcept
{
#if defined(__cpp_exceptions)
    try {
        static_cast<std::string *>(data)->append(text, length);
    } catch (...) {
        return -1;
    }
#else
    static_cast<std::string *>(data)->append(text, length);
#endif
    return 0;
}

inline int write_to_file(const char *text, size_t length, void *data) noexcept
{
    return std::fwrite(text, 1, length, static_cast<std::FILE *>(data)) == length ? 0 : -1;
}

// The sink behind dump(callable) and writer(callable): the callable's false
// or exception fails the encoding.
template <class Sink>
int call_sink(const char *text, size_t length, void *data) noexcept
{
    Sink &s = *static_cast<Sink *>(data);
#if defined(__cpp_exceptions)
    try {
#endif
        if constexpr (std::is_void_v<std::invoke_result_t<Sink &, std::string_view>>) {
            s(std::string_view(text, length));
            return 0;
        } else {
            return s(std::string_view(text, length)) ? 0 : -1;
        }
#if defined(__cpp_exceptions)
    } catch (...) {
        return -1;
    }
#endif
}

// The proxy that operator-> of an iterator with by-value elements returns.
template <class T>
struct arrow {
    T item;
    const T *operator->() const noexcept { return &item; }
};

// Views in C++20, so that std::views adaptors take the ranges by value.
#if defined(__cpp_lib_ranges)
using range_base = std::ranges::view_base;
#else
struct range_base {};
#endif

}  // namespace detail

class ORDERLY_DETAIL_POINTER member_range;
class ORDERLY_DETAIL_POINTER element_range;
class owning_member_range;
class owning_element_range;

// ---- ref: the borrowed handle ---------------------------------------------------

// Reads and edits the value it points at, owns nothing.  Assigning one ref
// to another rebinds it, as a pointer; assigning through a lookup
// (doc["a"] = 5) edits the value (see slot).
class ORDERLY_DETAIL_POINTER ref {
public:
    constexpr ref() noexcept = default;
    constexpr explicit ref(json_value *v) noexcept : v_(v) {}
    // A ref into a temporary value would dangle before its first use: keep
    // the value in a variable, or take an orderly::value instead.
    ref(value &&) = delete;
    ref(const value &&) = delete;
    ref &operator=(value &&) = delete;
    ref &operator=(const value &&) = delete;
    ref(const ref &) noexcept = default;
    ref &operator=(const ref &) noexcept = default;

    // The C value, borrowed (null for an empty handle).
    json_value *get() const noexcept { return v_; }
    explicit operator bool() const noexcept { return v_ != nullptr; }

    // json_typeof: a json_type, or -1 for an empty handle.
    int type() const noexcept { return json_typeof(v_); }
    bool is_object() const noexcept { return json_is_object(v_); }
    bool is_array() const noexcept { return json_is_array(v_); }
    bool is_string() const noexcept { return json_is_string(v_); }
    bool is_integer() const noexcept { return json_is_integer(v_); }
    bool is_real() const noexcept { return json_is_real(v_); }
    // Integers, reals and exact numbers alike.
    bool is_number() const noexcept { return json_is_number(v_); }
    // A number kept as its decimal text (JSON_NUMBER).
    bool is_exact_number() const noexcept { return json_typeof(v_) == JSON_NUMBER; }
    bool is_boolean() const noexcept { return json_is_boolean(v_); }
    bool is_null() const noexcept { return json_is_null(v_); }

    // Scalars; the neutral result for another kind.  as_int reads a real
    // that holds an integer exactly (8080.0) too, as_double an integer; as_bool
    // is true only for true.
    int64_t as_int() const noexcept
    {
        if (json_is_integer(v_))
            return json_integer_get(v_);
        int64_t out = 0;
        return json_is_number(v_) && detail::read(*this, out, nullptr) ? out : 0;
    }
    double as_double() const noexcept { return json_number_value(v_); }
    bool as_bool() const noexcept { return json_is_true(v_); }
    // The string's bytes (NULs included), valid while the string lives.
    std::string_view as_string() const noexcept
    {
        const char *text = json_string_text(v_);
        return text ? std::string_view(text, json_string_length(v_)) : std::string_view();
    }
    // An exact number's decimal text, valid while the number lives; empty
    // for any other kind.
    std::string_view number_text() const noexcept
    {
        const char *text = json_number_text(v_);
        return text ? std::string_view(text, json_number_length(v_)) : std::string_view();
    }

    // Conversions to T (see the list below `readable`): the value, or
    // std::nullopt when it does not convert; the second form says where and
    // why in `error`.
    template <class T>
    std::optional<T> get() const noexcept
    {
        return convert<T>(nullptr);
    }
    template <class T>
    std::optional<T> get(conversion_error &error) const noexcept
    {
        error.clear();
        return convert<T>(&error);
    }
    // Into an existing object; false (out partly filled) when it fails.
    template <class T>
    bool get_to(T &out, conversion_error *error = nullptr) const noexcept
    {
        static_assert(detail::readable<T>(),
                      "orderly: no conversion to this type (declare from_json)");
        if (error)
            error->clear();
        return detail::read_guarded(*this, out, error);
    }
    // The converted value, or fallback when it does not convert (or is absent).
    template <class T>
    T value_or(T fallback) const noexcept
    {
        std::optional<T> got = get<T>();
        return got ? std::move(*got) : std::move(fallback);
    }
    std::string value_or(const char *fallback) const noexcept
    {
        return value_or<std::string>(fallback ? std::string(fallback) : std::string());
    }

    // Members of an object or elements of an array; 0 for anything else.
    size_t size() const noexcept
    {
        return is_object() ? json_object_size(v_) : json_array_size(v_);
    }
    // No members or elements: also true for a scalar and an empty handle.
    bool empty() const noexcept { return size() == 0; }
    // An object with a member under exactly these key bytes.
    bool contains(std::string_view key) const noexcept
    {
        return json_object_getn(v_, detail::bytes(key), key.size()) != nullptr;
    }

    // Lookups, borrowed: the member under exactly these key bytes, the
    // element at index (each a slot: a ref that an assignment writes
    // through), the value an RFC 6901 pointer names.  A missing member reads
    // as an empty handle; nothing is made by reading.
    slot operator[](std::string_view key) const noexcept;
    slot operator[](size_t index) const noexcept;
    ref pointer(std::string_view path) const noexcept
    {
        return ref(json_pointer_get(v_, detail::bytes(path), path.size()));
    }
    // RFC 6902 "add" and "remove" at a pointer (json_pointer_add and
    // json_pointer_remove): true on success; add takes the value over also
    // when it fails.
    bool pointer_add(std::string_view path, value v) const noexcept;
    bool pointer_remove(std::string_view path) const noexcept
    {
        return json_pointer_remove(v_, detail::bytes(path), path.size()) == 0;
    }

    // Edits; each takes the value over (also when it fails) and is true on
    // success.  set() refuses a key that is not UTF-8, set_nocheck() does not.
    // Anything convertible (see below) converts: doc.set("port", 8080).
    bool set(std::string_view key, value v) const noexcept;
    bool set_nocheck(std::string_view key, value v) const noexcept;
    bool set(size_t index, value v) const noexcept;
    bool insert(size_t index, value v) const noexcept;
    bool push_back(value v) const noexcept;
    bool erase(std::string_view key) const noexcept
    {
        return json_object_deln(v_, detail::bytes(key), key.size()) == 0;
    }
    bool erase(size_t index) const noexcept { return json_array_remove(v_, index) == 0; }
    // Empties an object or an array.
    bool clear() const noexcept
    {
        return (is_object() ? json_object_clear(v_) : json_array_clear(v_)) == 0;
    }
    // json_object_update and json_array_extend: all or nothing.
    bool update(const ref &other) const noexcept { return json_object_update(v_, other.v_) == 0; }
    bool extend(const ref &other) const noexcept { return json_array_extend(v_, other.v_) == 0; }

    // The JSON text of any value, scalars included (format::any is implied
    // and still accepted); empty when the encoding fails.  The C flags
    // (JSON_FMT_*) are taken as they are.
    std::string dump() const noexcept { return dump(format()); }
    std::string dump(format flags) const noexcept
    {
        std::string out;
        if (json_encode(v_, detail::append_to_string, &out, flags.bits() | JSON_FMT_ANY) != 0)
            return std::string();
        return out;
    }
    std::string dump(uint32_t flags) const noexcept { return dump(format(flags)); }
    // To a file: true when all of it was written.
    bool dump(std::FILE *file, format flags = format()) const noexcept
    {
        return json_encode_to_file(v_, file, flags.bits() | JSON_FMT_ANY) == 0;
    }
    // Piece by piece to sink(std::string_view), which may return false (or
    // throw, where exceptions are on) to stop: true when all went out.
    template <class Sink, std::enable_if_t<std::is_invocable_v<Sink &, std::string_view>, int> = 0>
    bool dump(Sink &&sink, format flags = format()) const noexcept
    {
        using sink_type = std::remove_reference_t<Sink>;
        return json_encode(v_, detail::call_sink<sink_type>,
                           const_cast<void *>(static_cast<const void *>(std::addressof(sink))),
                           flags.bits() | JSON_FMT_ANY) == 0;
    }

    // Range-for and <algorithm> over an object's members in insertion order
    // (forward iterators yielding orderly::member), the body may erase the
    // current member; and over an array's elements (random access, yielding
    // refs), the array unchanged meanwhile.  Empty for any other kind.
    member_range members() const noexcept;
    element_range elements() const noexcept;

    // json_equal: same kinds and contents, object members in any order.
    // Either side may be anything convertible: doc["port"] == 8080.
    friend bool operator==(const ref &a, const ref &b) noexcept
    {
        return json_equal(a.v_, b.v_) != 0;
    }
    friend bool operator!=(const ref &a, const ref &b) noexcept
    {
        return json_equal(a.v_, b.v_) == 0;
    }
    template <class T,
              std::enable_if_t<!std::is_base_of_v<ref, T> && detail::writable<T>(), int> = 0>
    friend bool operator==(const ref &a, const T &b) noexcept
    {
        return a.equals(b);
    }
    template <class T,
              std::enable_if_t<!std::is_base_of_v<ref, T> && detail::writable<T>(), int> = 0>
    friend bool operator==(const T &a, const ref &b) noexcept
    {
        return b.equals(a);
    }
    template <class T,
              std::enable_if_t<!std::is_base_of_v<ref, T> && detail::writable<T>(), int> = 0>
    friend bool operator!=(const ref &a, const T &b) noexcept
    {
        return !a.equals(b);
    }
    template <class T,
              std::enable_if_t<!std::is_base_of_v<ref, T> && detail::writable<T>(), int> = 0>
    friend bool operator!=(const T &a, const ref &b) noexcept
    {
        return !b.equals(a);
    }

protected:
    // As json_equal(v_, value(x)), without making the value for the common
    // scalars.
    template <class T>
    bool equals(const T &x) const noexcept;

    template <class T>
    std::optional<T> convert(conversion_error *error) const noexcept
    {
        static_assert(detail::readable<T>(),
                      "orderly: no conversion to this type (declare from_json)");
        T out{};
        if (!detail::read_guarded(*this, out, error))
            return std::nullopt;
        return std::optional<T>(std::move(out));
    }

    json_value *v_ = nullptr;
};

// One member of an object: its key bytes (NULs included) and its value.
struct member {
    std::string_view key;
    ref value;  // NOLINT: the name reads best in `auto [key, value]`
};

// ---- slot: a place in a container, written by assignment ------------------------

// What a lookup gives: a ref to the member or element found (empty when
// there is none) that also remembers where it was looked up, so that
//   doc["port"] = 8080;         // sets the member (a replaced one keeps its place)
//   doc["db"]["host"] = "h";    // makes the missing "db" as an object first
//   list[0] = doc["port"];      // replaces the element
// write into the container.  The right-hand side is anything orderly::value(x)
// takes, nullptr (JSON null) or another handle (whose value is then held
// twice).  An assignment is all or nothing: the value is made first and the
// missing members with it, then set in one step.  It fails, leaving the
// document unchanged, for a place in something that is not an object (for a
// key) or an array (an index below its size), for an index below a missing
// member, a missing chain longer than 8 members, a key that is not UTF-8, a
// value that cannot be made, and no memory; the slot then tests false, and
// set_to() says it as a bool.  On success the slot holds the new value.
// A slot borrows its container and the key bytes it was given: use it
// within the statement, and keep a ref (orderly::ref r = doc["a"]) past it.
// A lookup on a temporary value gives an owning value, which takes no
// assignment.
class ORDERLY_DETAIL_POINTER slot : public ref {
public:
    // A copy (only a chain below a missing member makes one) zeroes the
    // steps it does not copy, so that no compiler sees a read of what was
    // never written.
    slot(const slot &other) noexcept
        : ref(other.v_), base_(other.base_), depth_(other.depth_), first_(other.first_), rest_()
    {
        for (unsigned i = 1; i < depth_ && i < max_steps; i++)
            rest_[i - 1] = other.rest_[i - 1];
    }
    // Writes other's value here (not a rebinding: copy the slot into a ref
    // for that).
    slot &operator=(const slot &other) noexcept;
    template <class T, std::enable_if_t<!std::is_same_v<detail::remove_cvref_t<T>, slot> &&
                                            (std::is_same_v<detail::remove_cvref_t<T>,
                                                            std::nullptr_t> ||
                                             detail::writable<detail::remove_cvref_t<T>>()),
                                        int> = 0>
    slot &operator=(T &&x) noexcept;
    // The same as a bool: true when the value is now here.
    bool set_to(value v) noexcept;

    // Lookups below this place; below a missing member they only extend the
    // chain that an assignment makes.
    slot operator[](std::string_view key) const noexcept
    {
        return down(step{detail::bytes(key), key.size()});
    }
    slot operator[](size_t index) const noexcept { return down(step{nullptr, index}); }

private:
    friend class ref;
    // A key's bytes, or (key null) an index.
    struct step {
        const char *key;
        size_t n;
    };
    static constexpr unsigned max_steps = 8;
    // A lookup writes its one step only: nothing to zero on the common road.
    slot(json_value *here, json_value *base, step s) noexcept
        : ref(here), base_(base), depth_(1), first_(s)
    {}
    const step &step_at(unsigned i) const noexcept { return i ? rest_[i - 1] : first_; }
    slot down(step s) const noexcept
    {
        if (v_)
            return slot(s.key ? json_object_getn(v_, s.key, s.n) : json_array_at(v_, s.n), v_, s);
        slot out(*this);
        if (out.depth_ < max_steps)
            out.rest_[out.depth_ - 1] = s;
        out.depth_++;  // past max_steps an assignment fails
        return out;
    }

    // The nearest container that exists on the way (null: none) and the
    // steps from it to here.
    json_value *base_;
    unsigned depth_;
    step first_;
    step rest_[max_steps - 1];
};

// ---- value: the owning handle -------------------------------------------------

class ORDERLY_DETAIL_OWNER value : public ref {
public:
    constexpr value() noexcept = default;
    // JSON null: orderly::value v = nullptr.
    value(std::nullptr_t) noexcept : ref(json_null_value()) {}
    // Takes over the caller's reference to v (as a `_new` C call would).
    static value adopt(json_value *v) noexcept { return value(v, adopt_tag{}); }
    // Adds a reference of its own to what r points at.
    explicit value(const ref &r) noexcept : ref(json_retain(r.get())) {}
    // The same, implicitly, from a lookup: orderly::value port = doc["port"];
    value(const slot &s) noexcept : ref(json_retain(s.get())) {}
    // The JSON form of x: bool, any integer, float, double, strings,
    // std::vector, std::array, std::map and std::unordered_map with string
    // keys, std::optional (null when empty), std::pair and std::tuple (as
    // arrays), std::variant (the alternative it holds), and types with an
    // ADL to_json (ORDERLY_STRUCT, ORDERLY_ENUM).  An unsigned integer above
    // INT64_MAX becomes an exact number.  Empty when it cannot be made: NaN,
    // infinities, a string that is not UTF-8, no memory.
    template <class T,
              std::enable_if_t<!std::is_base_of_v<ref, T> && detail::writable<T>(), int> = 0>
    value(const T &x) noexcept
        : value(detail::write_guarded(x))  // NOLINT: converts implicitly by design
    {}

    value(const value &other) noexcept : ref(json_retain(other.v_)) {}
    value(value &&other) noexcept : ref(other.v_) { other.v_ = nullptr; }
    value &operator=(value other) &noexcept
    {
        std::swap(v_, other.v_);
        return *this;
    }
    // Assigning to a temporary (orderly::parse(t)["a"] = x) would change
    // nothing that anyone sees.
    value &operator=(value other) && = delete;
    ~value() { json_release(v_); }

    // Gives the reference up to the caller, leaving the handle empty.
    json_value *release() noexcept { return std::exchange(v_, nullptr); }
    json_value *get() const &noexcept { return v_; }

    // Lookups on a value in a variable borrow (and a slot takes assignment);
    // on a temporary one, const or not, they take a reference of their own,
    // so that `auto v = orderly::parse(t)["a"];` holds what it names.
    slot operator[](std::string_view key) const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
    {
        return ref::operator[](key);
    }
    value operator[](std::string_view key) const &&noexcept
    {
        return value(static_cast<ref>(ref::operator[](key)));
    }
    slot operator[](size_t index) const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
    {
        return ref::operator[](index);
    }
    value operator[](size_t index) const &&noexcept
    {
        return value(static_cast<ref>(ref::operator[](index)));
    }
    ref pointer(std::string_view path) const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
    {
        return ref::pointer(path);
    }
    value pointer(std::string_view path) const &&noexcept { return value(ref::pointer(path)); }

    member_range members() const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND;
    owning_member_range members() &&noexcept;
    owning_member_range members() const &&noexcept;
    element_range elements() const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND;
    owning_element_range elements() &&noexcept;
    owning_element_range elements() const &&noexcept;

    // The bytes of a temporary string would be gone at the end of the line.
    std::string_view as_string() const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
    {
        return ref::as_string();
    }
    std::string_view as_string() const && = delete;
    std::string_view number_text() const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
    {
        return ref::number_text();
    }
    std::string_view number_text() const && = delete;
    template <class T>
    std::optional<T> get() const &noexcept
    {
        return convert<T>(nullptr);
    }
    template <class T>
    std::optional<T> get() const &&noexcept
    {
        static_assert(!detail::borrows<T>::value, "orderly: a string_view into a temporary value "
                                                  "would dangle; keep the value in a variable");
        return convert<T>(nullptr);
    }
    template <class T>
    std::optional<T> get(conversion_error &error) const &noexcept
    {
        return ref::get<T>(error);
    }
    template <class T>
    std::optional<T> get(conversion_error &error) const &&noexcept
    {
        static_assert(!detail::borrows<T>::value, "orderly: a string_view into a temporary value "
                                                  "would dangle; keep the value in a variable");
        return ref::get<T>(error);
    }
    template <class T>
    T value_or(T fallback) const &noexcept
    {
        return ref::value_or<T>(std::move(fallback));
    }
    template <class T>
    T value_or(T fallback) const &&noexcept
    {
        static_assert(!detail::borrows<T>::value, "orderly: a string_view into a temporary value "
                                                  "would dangle; keep the value in a variable");
        return ref::value_or<T>(std::move(fallback));
    }
    std::string value_or(const char *fallback) const &noexcept { return ref::value_or(fallback); }
    std::string value_or(const char *fallback) const &&noexcept { return ref::value_or(fallback); }

private:
    struct adopt_tag {};
    value(json_value *v, adopt_tag) noexcept : ref(v) {}
};

// Factories: a new value, or an empty handle when memory runs out (or for
// invalid UTF-8 and non-finite reals).  boolean() and null() are the
// uncounted singletons.
inline value object() noexcept { return value::adopt(json_object_create()); }
inline value array() noexcept { return value::adopt(json_array_create()); }
inline value string(std::string_view text) noexcept
{
    return value::adopt(json_stringn_create(detail::bytes(text), text.size()));
}
inline value integer(int64_t number) noexcept { return value::adopt(json_integer_create(number)); }
inline value real(double number) noexcept { return value::adopt(json_real_create(number)); }
// An exact number holding text as it is (one RFC 8259 number: "-0.10",
// "18446744073709551616", "1e400"); empty for any other text.
inline value number(std::string_view text) noexcept
{
    return value::adopt(json_number_create(detail::bytes(text), text.size()));
}
// An integer when x fits int64_t, else the exact number of its digits.
inline value unsigned_integer(uint64_t x) noexcept { return value::adopt(json_uint64_create(x)); }
inline value boolean(bool truth) noexcept { return value::adopt(json_boolean(truth)); }
inline value null() noexcept { return value::adopt(json_null_value()); }

// The JSON form of x, as value(x) gives it; empty when it cannot be made.
template <class T>
value to_value(const T &x) noexcept
{
    static_assert(detail::writable<T>(), "orderly: no conversion from this type (declare to_json)");
    return detail::write_guarded(x);
}

// json_equal: same kinds and contents (object members in any order).
inline bool equal(const ref &a, const ref &b) noexcept { return json_equal(a.get(), b.get()) != 0; }

// ---- document operations ----------------------------------------------------------

// Applies an RFC 6902 patch to doc, all or nothing (json_patch): true with
// every operation applied (doc may then hold a new root, for a replacement
// at ""), or false with doc exactly as before and *error, when given, naming
// the operation that failed and why.  The patch may be a part of doc: it is
// read as it was before the first operation.
inline bool apply_patch(value &doc, const ref &patch, json_patch_error *error = nullptr) noexcept
{
    json_value *root = doc.release();
    int rc = json_patch(&root, patch.get(), error);
    doc = value::adopt(root);
    return rc == 0;
}
// Applies an RFC 7396 merge patch to doc (json_merge_patch), all or
// nothing: true, or false with doc as before (an empty doc or patch, no
// memory, a patch nested too deep or holding itself).
inline bool apply_merge_patch(value &doc, const ref &patch) noexcept
{
    json_value *root = doc.release();
    int rc = json_merge_patch(&root, patch.get());
    doc = value::adopt(root);
    return rc == 0;
}
// The RFC 6902 patch that turns from into to (json_diff): [] for equal
// values; empty for an empty side, no memory, a value holding itself.
inline value diff(const ref &from, const ref &to) noexcept
{
    return value::adopt(json_diff(from.get(), to.get()));
}
// A tree equal to v that shares nothing with it (json_deep_copy); empty for
// an empty v, a value holding itself, no memory.
inline value deep_copy(const ref &v) noexcept { return value::adopt(json_deep_copy(v.get())); }

// What dump() writes, to a std::ostream (include <ostream>): a value that
// has no text (an empty handle, NaN, no memory) sets failbit and writes
// nothing.
template <class Stream, class Handle,
          std::enable_if_t<std::is_base_of_v<ref, Handle> &&
                               std::is_same_v<typename Stream::char_type, char>,
                           int> = 0>
Stream &operator<<(Stream &out, const Handle &v)
{
    std::string text = v.dump();
    if (text.empty())
        out.setstate(Stream::failbit);
    else
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out;
}

inline namespace literals {
// R"({"x": 1})"_json: the value of the text, or an empty handle when it is
// not JSON (nothing in this layer throws).
inline value operator""_json(const char *text, size_t length) noexcept
{
    return value::adopt(json_parse(text, length, 0, nullptr));
}
}  // namespace literals

// ---- parsing ----------------------------------------------------------------

// The value of a JSON text, or an empty handle with *error, when given,
// saying where and why it failed.  The C flags (JSON_PARSE_*) are taken too.
inline value parse(std::string_view text, parse_options options = parse_options(),
                   parse_error *error = nullptr) noexcept
{
    return value::adopt(json_parse(detail::bytes(text), text.size(), options.bits(), error));
}
inline value parse(std::string_view text, uint32_t flags, parse_error *error = nullptr) noexcept
{
    return parse(text, parse_options(flags), error);
}
// One value from an open file, read through a bounded window.
inline value parse(std::FILE *file, parse_options options = parse_options(),
                   parse_error *error = nullptr) noexcept
{
    return value::adopt(json_parse_file(file, options.bits(), error));
}
// The file at path; a file that cannot be opened is JSON_PARSE_READ_ERROR.
inline value parse_file(const char *path, parse_options options = parse_options(),
                        parse_error *error = nullptr) noexcept
{
    std::FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        if (error) {
            *error = parse_error();
            error->code = JSON_PARSE_READ_ERROR;
            std::snprintf(error->message, sizeof error->message, "cannot open the file");
        }
        return value();
    }
    value v = parse(file, options, error);
    std::fclose(file);
    return v;
}
inline value parse_file(const std::string &path, parse_options options = parse_options(),
                        parse_error *error = nullptr) noexcept
{
    return parse_file(path.c_str(), options, error);
}

// ---- editing ------------------------------------------------------------------

inline bool ref::set(std::string_view key, value v) const noexcept
{
    return json_object_setn_new(v_, detail::bytes(key), key.size(), v.release()) == 0;
}
inline bool ref::set_nocheck(std::string_view key, value v) const noexcept
{
    return json_object_setn_new_nocheck(v_, detail::bytes(key), key.size(), v.release()) == 0;
}
inline bool ref::set(size_t index, value v) const noexcept
{
    return json_array_set_new(v_, index, v.release()) == 0;
}
inline bool ref::insert(size_t index, value v) const noexcept
{
    return json_array_insert_new(v_, index, v.release()) == 0;
}
inline bool ref::push_back(value v) const noexcept
{
    return json_array_append_new(v_, v.release()) == 0;
}
inline bool ref::pointer_add(std::string_view path, value v) const noexcept
{
    return json_pointer_add(v_, detail::bytes(path), path.size(), v.release()) == 0;
}

inline slot ref::operator[](std::string_view key) const noexcept
{
    const char *bytes = detail::bytes(key);
    return slot(json_object_getn(v_, bytes, key.size()), v_, slot::step{bytes, key.size()});
}
inline slot ref::operator[](size_t index) const noexcept
{
    return slot(json_array_at(v_, index), v_, slot::step{nullptr, index});
}

inline bool slot::set_to(value v) noexcept
{
    json_value *inner = v.get();
    v_ = nullptr;
    if (!inner || !base_ || depth_ > max_steps)
        return false;
    // The missing members from the innermost out, each an object holding
    // the next; nothing reaches the document before the last step.
    for (unsigned i = depth_; i-- > 1;) {
        const step &s = step_at(i);
        value holder = object();
        if (!s.key || !holder || !holder.set(std::string_view(s.key, s.n), std::move(v)))
            return false;
        v = std::move(holder);
    }
    const step &s = first_;
    json_value *made = v.release();
    int rc = s.key ? json_object_setn_new(base_, s.key, s.n, made)
                   : json_array_set_new(base_, s.n, made);
    if (rc != 0)
        return false;
    v_ = inner;
    return true;
}
inline slot &slot::operator=(const slot &other) noexcept
{
    set_to(value(static_cast<const ref &>(other)));
    return *this;
}
template <class T, std::enable_if_t<!std::is_same_v<detail::remove_cvref_t<T>, slot> &&
                                        (std::is_same_v<detail::remove_cvref_t<T>,
                                                        std::nullptr_t> ||
                                         detail::writable<detail::remove_cvref_t<T>>()),
                                    int>>
slot &slot::operator=(T &&x) noexcept
{
    using U = detail::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, value> && !std::is_lvalue_reference_v<T>)
        set_to(std::move(x));
    else if constexpr (std::is_same_v<U, std::nullptr_t>)
        set_to(null());
    else
        set_to(detail::write_guarded(x));
    return *this;
}

// ---- iteration ----------------------------------------------------------------

// A forward iterator over an object's members.  It reads the next entry as
// it steps onto the current one, as json_object_foreach_safe does, so that
// the loop body may erase the member it is on.
class member_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = member;
    using difference_type = std::ptrdiff_t;
    using reference = member;
    using pointer = detail::arrow<member>;

    member_iterator() noexcept = default;
    member operator*() const noexcept
    {
        return member{std::string_view(json_object_entry_key(at_), json_object_entry_key_len(at_)),
                      ref(json_object_entry_value(at_))};
    }
    pointer operator->() const noexcept { return pointer{**this}; }
    member_iterator &operator++() noexcept
    {
        at_ = next_;
        next_ = at_ ? json_object_next_entry(object_, at_) : nullptr;
        return *this;
    }
    member_iterator operator++(int) noexcept
    {
        member_iterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const member_iterator &a, const member_iterator &b) noexcept
    {
        return a.at_ == b.at_;
    }
    friend bool operator!=(const member_iterator &a, const member_iterator &b) noexcept
    {
        return a.at_ != b.at_;
    }

private:
    friend class member_range;
    member_iterator(const json_value *object, json_object_entry *at) noexcept
        : object_(object), at_(at), next_(at ? json_object_next_entry(object, at) : nullptr)
    {}
    const json_value *object_ = nullptr;
    json_object_entry *at_ = nullptr;
    json_object_entry *next_ = nullptr;
};

// A random-access iterator over an array's elements.
class element_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = ref;
    using difference_type = std::ptrdiff_t;
    using reference = ref;
    using pointer = detail::arrow<ref>;

    element_iterator() noexcept = default;
    ref operator*() const noexcept { return ref(json_array_at(array_, index_)); }
    pointer operator->() const noexcept { return pointer{**this}; }
    ref operator[](difference_type n) const noexcept { return *(*this + n); }
    element_iterator &operator++() noexcept
    {
        index_++;
        return *this;
    }
    element_iterator operator++(int) noexcept
    {
        element_iterator before = *this;
        index_++;
        return before;
    }
    element_iterator &operator--() noexcept
    {
        index_--;
        return *this;
    }
    element_iterator operator--(int) noexcept
    {
        element_iterator before = *this;
        index_--;
        return before;
    }
    element_iterator &operator+=(difference_type n) noexcept
    {
        index_ = static_cast<size_t>(static_cast<difference_type>(index_) + n);
        return *this;
    }
    element_iterator &operator-=(difference_type n) noexcept { return *this += -n; }
    friend element_iterator operator+(element_iterator it, difference_type n) noexcept
    {
        return it += n;
    }
    friend element_iterator operator+(difference_type n, element_iterator it) noexcept
    {
        return it += n;
    }
    friend element_iterator operator-(element_iterator it, difference_type n) noexcept
    {
        return it -= n;
    }
    friend difference_type operator-(const element_iterator &a, const element_iterator &b) noexcept
    {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const element_iterator &a, const element_iterator &b) noexcept
    {
        return a.index_ == b.index_;
    }
    friend bool operator!=(const element_iterator &a, const element_iterator &b) noexcept
    {
        return a.index_ != b.index_;
    }
    friend bool operator<(const element_iterator &a, const element_iterator &b) noexcept
    {
        return a.index_ < b.index_;
    }
    friend bool operator>(const element_iterator &a, const element_iterator &b) noexcept
    {
        return a.index_ > b.index_;
    }
    friend bool operator<=(const element_iterator &a, const element_iterator &b) noexcept
    {
        return a.index_ <= b.index_;
    }
    friend bool operator>=(const element_iterator &a, const element_iterator &b) noexcept
    {
        return a.index_ >= b.index_;
    }

private:
    friend class element_range;
    element_iterator(const json_value *array, size_t index) noexcept : array_(array), index_(index)
    {}
    const json_value *array_ = nullptr;
    size_t index_ = 0;
};

// The members of an object the caller keeps alive (a borrowed range).
class ORDERLY_DETAIL_POINTER member_range : public detail::range_base {
public:
    using iterator = member_iterator;
    member_range() noexcept = default;
    explicit member_range(const ref &object) noexcept : object_(object.get()) {}
    member_iterator begin() const noexcept
    {
        return member_iterator(object_, json_object_first_entry(object_));
    }
    member_iterator end() const noexcept { return member_iterator(object_, nullptr); }
    size_t size() const noexcept { return json_object_size(object_); }
    bool empty() const noexcept { return size() == 0; }

private:
    const json_value *object_ = nullptr;
};

// The elements of an array the caller keeps alive (a borrowed range).
class ORDERLY_DETAIL_POINTER element_range : public detail::range_base {
public:
    using iterator = element_iterator;
    element_range() noexcept = default;
    explicit element_range(const ref &array) noexcept : array_(array.get()) {}
    element_iterator begin() const noexcept { return element_iterator(array_, 0); }
    element_iterator end() const noexcept
    {
        return element_iterator(array_, json_array_size(array_));
    }
    size_t size() const noexcept { return json_array_size(array_); }
    bool empty() const noexcept { return size() == 0; }
    ref operator[](size_t index) const noexcept { return ref(json_array_at(array_, index)); }

private:
    const json_value *array_ = nullptr;
};

// The same over a temporary value, which the range keeps for as long as it
// lives: `for (auto [key, v] : orderly::parse(text).members())`.  What it
// hands out borrows from the range, so a temporary range hands out nothing
// borrowed: begin() and end() need the range in a variable (range-for and
// the std::views adaptors keep it in one), an index gives an owning value,
// and it does not convert to the borrowed range.
class owning_member_range : public detail::range_base {
public:
    using iterator = member_iterator;
    owning_member_range() noexcept = default;
    explicit owning_member_range(value object) noexcept
        : keep_(std::move(object)), range_(keep_)
    {}
    member_iterator begin() const &noexcept { return range_.begin(); }
    member_iterator begin() const && = delete;
    member_iterator end() const &noexcept { return range_.end(); }
    member_iterator end() const && = delete;
    size_t size() const noexcept { return range_.size(); }
    bool empty() const noexcept { return range_.empty(); }

private:
    value keep_;
    member_range range_;
};
class owning_element_range : public detail::range_base {
public:
    using iterator = element_iterator;
    owning_element_range() noexcept = default;
    explicit owning_element_range(value array) noexcept : keep_(std::move(array)), range_(keep_)
    {}
    element_iterator begin() const &noexcept { return range_.begin(); }
    element_iterator begin() const && = delete;
    element_iterator end() const &noexcept { return range_.end(); }
    element_iterator end() const && = delete;
    size_t size() const noexcept { return range_.size(); }
    bool empty() const noexcept { return range_.empty(); }
    ref operator[](size_t index) const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
    {
        return range_[index];
    }
    value operator[](size_t index) const &&noexcept { return value(range_[index]); }

private:
    value keep_;
    element_range range_;
};

inline member_range ref::members() const noexcept { return member_range(*this); }
inline element_range ref::elements() const noexcept { return element_range(*this); }
inline member_range value::members() const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
{
    return member_range(*this);
}
inline owning_member_range value::members() &&noexcept
{
    return owning_member_range(std::move(*this));
}
inline owning_member_range value::members() const &&noexcept
{
    return owning_member_range(value(*this));
}
inline element_range value::elements() const &noexcept ORDERLY_DETAIL_LIFETIMEBOUND
{
    return element_range(*this);
}
inline owning_element_range value::elements() &&noexcept
{
    return owning_element_range(std::move(*this));
}
inline owning_element_range value::elements() const &&noexcept
{
    return owning_element_range(value(*this));
}

// ---- conversions ----------------------------------------------------------------

namespace detail {

template <class T>
struct always_false : std::false_type {};

// What a failed integer conversion says it expected.
template <class T>
constexpr const char *integer_name() noexcept
{
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1: return s ? "a signed 8-bit integer" : "an unsigned 8-bit integer";
    case 2: return s ? "a signed 16-bit integer" : "an unsigned 16-bit integer";
    case 4: return s ? "a signed 32-bit integer" : "an unsigned 32-bit integer";
    default: return s ? "a signed 64-bit integer" : "an unsigned 64-bit integer";
    }
}

inline bool fail(conversion_error *error, const ref &at, std::string_view expected) noexcept
{
    if (error)
        error->fail(at.get(), expected);
    return false;
}

inline bool fail_length(conversion_error *error, const ref &at, size_t n) noexcept
{
    if (error) {
        char text[40];
        std::snprintf(text, sizeof text, "an array of %zu elements", n);
        error->fail(at.get(), text);
    }
    return false;
}

// The magnitude of an exact number whose value is an integer below 2^64
// (json_uint64_get decides it, on the text without its '-' when negatives
// are wanted; that copy comes from the hooks and goes back at once).
inline bool read_exact_integer(const ref &in, uint64_t &magnitude, bool negatives) noexcept
{
    const char *text = json_number_text(in.get());
    if (!text)
        return false;
    if (text[0] != '-')
        return json_uint64_get(in.get(), &magnitude) == 0;
    if (!negatives)
        return json_uint64_get(in.get(), &magnitude) == 0;  // -0 only
    json_value *positive = json_number_create(text + 1, json_number_length(in.get()) - 1);
    bool ok = json_uint64_get(positive, &magnitude) == 0;
    json_release(positive);
    return ok;
}

// An integer from an integer, from a real holding one exactly, or from an
// exact number whose value is one, within T's range.
template <class T>
bool read_integer(const ref &in, T &out, conversion_error *error)
{
    if (json_is_integer(in.get())) {
        int64_t i = json_integer_get(in.get());
        bool fits;
        if constexpr (std::is_signed_v<T>) {
            if constexpr (sizeof(T) >= sizeof(int64_t))
                fits = true;
            else
                fits = i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
        } else {
            if constexpr (sizeof(T) >= sizeof(int64_t))
                fits = i >= 0;
            else
                fits = i >= 0 && static_cast<uint64_t>(i) <= std::numeric_limits<T>::max();
        }
        if (fits) {
            out = static_cast<T>(i);
            return true;
        }
    } else if (json_typeof(in.get()) == JSON_NUMBER) {
        uint64_t u = 0;
        if (read_exact_integer(in, u, std::is_signed_v<T>)) {
            // u is the magnitude; a negative T is built from u - 1 so that
            // the magnitude of T's minimum (one above its maximum) fits.
            bool negative = std::is_signed_v<T> && json_number_text(in.get())[0] == '-' && u != 0;
            if (!negative && u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                out = static_cast<T>(u);
                return true;
            }
            if constexpr (std::is_signed_v<T>) {
                // -u within [min, 0): u at most -(min) = max + 1.
                if (negative && u - 1 <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                    out = static_cast<T>(-static_cast<T>(u - 1) - 1);
                    return true;
                }
            }
        }
    } else if (json_is_real(in.get())) {
        // T's range is [low, high): high is 2^digits, exact as a double, and
        // low is -high for a signed T (its digits leave out the sign bit).
        constexpr double high = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
        constexpr double low = std::is_signed_v<T> ? -high : 0.0;
        double d = json_real_get(in.get());
        if (d >= low && d < high && std::trunc(d) == d) {
            out = static_cast<T>(d);
            return true;
        }
    }
    return fail(error, in, integer_name<T>());
}

template <class Container, class T>
bool read_elements(const ref &in, Container &out, conversion_error *error)
{
    out.clear();
    size_t n = json_array_size(in.get());
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        T item{};
        if (!read(ref(json_array_at(in.get(), i)), item, error)) {
            if (error)
                error->prepend_index(i);
            return false;
        }
        out.push_back(std::move(item));
    }
    return true;
}

template <class Tuple, size_t... I>
bool read_tuple(const ref &in, Tuple &out, conversion_error *error, std::index_sequence<I...>)
{
    size_t failed = 0;
    bool ok =
        ((read(ref(json_array_at(in.get(), I)), std::get<I>(out), error) || (failed = I, false)) &&
         ...);
    if (!ok && error)
        error->prepend_index(failed);
    return ok;
}

template <class T>
struct tuple_readable;
template <class... U>
struct tuple_readable<std::tuple<U...>> : std::bool_constant<(readable<U>() && ...)> {};
template <class A, class B>
struct tuple_readable<std::pair<A, B>> : std::bool_constant<readable<A>() && readable<B>()> {};
template <class T>
struct variant_readable;
template <class... U>
struct variant_readable<std::variant<U...>>
    : std::bool_constant<((readable<U>() && std::is_default_constructible_v<U>) && ...)> {};

// The first alternative that in converts to, from the I-th on.
template <size_t I, class Variant>
bool read_variant(const ref &in, Variant &out)
{
    if constexpr (I == std::variant_size_v<Variant>) {
        (void)in;
        (void)out;
        return false;
    } else {
        std::variant_alternative_t<I, Variant> item{};
        if (read(in, item, nullptr)) {
            out.template emplace<I>(std::move(item));
            return true;
        }
        return read_variant<I + 1>(in, out);
    }
}
// f(the held alternative), without std::visit (which may throw).
template <size_t I, class Variant, class F>
auto visit_variant(const Variant &in, F &&f) -> decltype(f(std::get<0>(in)))
{
    if constexpr (I + 1 == std::variant_size_v<Variant>) {
        return f(*std::get_if<I>(&in));
    } else {
        if (in.index() == I)
            return f(*std::get_if<I>(&in));
        return visit_variant<I + 1>(in, f);
    }
}

template <class T>
constexpr bool readable() noexcept
{
    if constexpr (std::is_same_v<T, bool> || is_integer<T> || std::is_floating_point_v<T> ||
                  std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                  std::is_same_v<T, value>)
        return true;
    else if constexpr (is_vector<T>::value || is_std_array<T>::value || is_optional<T>::value)
        return readable<typename T::value_type>();
    else if constexpr (is_string_map<T>::value)
        return readable<typename T::mapped_type>();
    else if constexpr (is_tuple<T>::value)
        return tuple_readable<T>::value;
    else if constexpr (is_variant<T>::value)
        return variant_readable<T>::value;
    else
        return has_from_json_error<T>::value || has_from_json<T>::value;
}

// The one place that turns a JSON value into a T (a std::variant: the first
// of its alternatives, in order, that the value converts to): true, or false
// with the error (when given) saying where below `in` and why.
template <class T>
bool read(const ref &in, T &out, conversion_error *error)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (!in.is_boolean())
            return fail(error, in, "true or false");
        out = json_is_true(in.get());
        return true;
    } else if constexpr (is_integer<T>) {
        return read_integer(in, out, error);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!in.is_number())
            return fail(error, in, "a number");
        double d = json_number_value(in.get());
        // Only an exact number reaches past the double range (to +-HUGE_VAL).
        if (!std::isfinite(d))
            return fail(error, in, "a number within the range of double");
        if constexpr (sizeof(T) < sizeof(double)) {
            if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
                return fail(error, in, "a number within the range of float");
        }
        out = static_cast<T>(d);
        return true;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        if (!in.is_string())
            return fail(error, in, "a string");
        out = T(in.as_string());
        return true;
    } else if constexpr (std::is_same_v<T, value>) {
        if (!in)
            return fail(error, in, "a value");
        out = value(in);
        return true;
    } else if constexpr (is_optional<T>::value) {
        if (!in || in.is_null()) {
            out.reset();
            return true;
        }
        typename T::value_type item{};
        if (!read(in, item, error))
            return false;
        out = std::move(item);
        return true;
    } else if constexpr (is_vector<T>::value) {
        if (!in.is_array())
            return fail(error, in, "an array");
        return read_elements<T, typename T::value_type>(in, out, error);
    } else if constexpr (is_std_array<T>::value) {
        if (!in.is_array() || json_array_size(in.get()) != out.size())
            return fail_length(error, in, out.size());
        for (size_t i = 0; i < out.size(); i++) {
            if (!read(ref(json_array_at(in.get(), i)), out[i], error)) {
                if (error)
                    error->prepend_index(i);
                return false;
            }
        }
        return true;
    } else if constexpr (is_tuple<T>::value) {
        constexpr size_t n = std::tuple_size_v<T>;
        if (!in.is_array() || json_array_size(in.get()) != n)
            return fail_length(error, in, n);
        return read_tuple(in, out, error, std::make_index_sequence<n>());
    } else if constexpr (is_string_map<T>::value) {
        if (!in.is_object())
            return fail(error, in, "an object");
        out.clear();
        for (member m : in.members()) {
            typename T::mapped_type item{};
            if (!read(m.value, item, error)) {
                if (error)
                    error->prepend_key(m.key);
                return false;
            }
            out.emplace(std::string(m.key), std::move(item));
        }
        return true;
    } else if constexpr (is_variant<T>::value) {
        return read_variant<0>(in, out) ||
               fail(error, in, "a value of one of the variant's types");
    } else if constexpr (has_from_json_error<T>::value) {
        return from_json(in, out, error);
    } else if constexpr (has_from_json<T>::value) {
        return from_json(in, out) || fail(error, in, "a value that from_json accepts");
    } else {
        static_assert(always_false<T>::value,
                      "orderly: no conversion to this type (declare from_json)");
        return false;
    }
}

template <class T>
struct tuple_writable;
template <class... U>
struct tuple_writable<std::tuple<U...>> : std::bool_constant<(writable<U>() && ...)> {};
template <class A, class B>
struct tuple_writable<std::pair<A, B>> : std::bool_constant<writable<A>() && writable<B>()> {};
template <class T>
struct variant_writable;
template <class... U>
struct variant_writable<std::variant<U...>> : std::bool_constant<(writable<U>() && ...)> {};

template <class T>
constexpr bool writable() noexcept
{
    if constexpr (std::is_same_v<T, std::nullptr_t>)
        return false;  // no guess between null and an empty handle
    else if constexpr (std::is_base_of_v<ref, T> || std::is_same_v<T, bool> || is_integer<T> ||
                       std::is_floating_point_v<T>)
        return true;
    else if constexpr (std::is_pointer_v<T>)
        return std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>;
    else if constexpr (std::is_convertible_v<const T &, std::string_view>)
        return true;
    else if constexpr (is_vector<T>::value || is_std_array<T>::value || is_optional<T>::value)
        return writable<typename T::value_type>();
    else if constexpr (is_string_map<T>::value)
        return writable<typename T::mapped_type>();
    else if constexpr (is_tuple<T>::value)
        return tuple_writable<T>::value;
    else if constexpr (is_variant<T>::value)
        return variant_writable<T>::value;
    else
        return has_to_json<T>::value;
}

template <class Tuple, size_t... I>
value write_tuple(const Tuple &in, std::index_sequence<I...>)
{
    value out = array();
    if (!(out && (out.push_back(write(std::get<I>(in))) && ...)))
        return value();
    return out;
}

// The one place that turns a T into a JSON value: empty when it cannot.
template <class T>
value write(const T &in)
{
    if constexpr (std::is_base_of_v<ref, T>) {
        return value(static_cast<const ref &>(in));
    } else if constexpr (std::is_same_v<T, bool>) {
        return boolean(in);
    } else if constexpr (is_integer<T>) {
        if constexpr (!std::is_signed_v<T> && sizeof(T) >= sizeof(int64_t))
            return unsigned_integer(static_cast<uint64_t>(in));  // an exact number above INT64_MAX
        else
            return integer(static_cast<int64_t>(in));
    } else if constexpr (std::is_floating_point_v<T>) {
        return real(static_cast<double>(in));
    } else if constexpr (std::is_pointer_v<T>) {
        return in ? string(in) : value();
    } else if constexpr (std::is_convertible_v<const T &, std::string_view>) {
        return string(std::string_view(in));
    } else if constexpr (is_optional<T>::value) {
        return in ? write(*in) : null();
    } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
        value out = array();
        if (!out)
            return out;
        for (const auto &item : in)
            if (!out.push_back(write<typename T::value_type>(item)))
                return value();
        return out;
    } else if constexpr (is_tuple<T>::value) {
        return write_tuple(in, std::make_index_sequence<std::tuple_size_v<T>>());
    } else if constexpr (is_string_map<T>::value) {
        value out = object();
        if (!out)
            return out;
        for (const auto &item : in)
            if (!out.set(item.first, write(item.second)))
                return value();
        return out;
    } else if constexpr (is_variant<T>::value) {
        if (in.valueless_by_exception())
            return value();
        return visit_variant<0>(in, [](const auto &item) { return write(item); });
    } else {
        return to_json(in);
    }
}

// The members that ORDERLY_STRUCT writes and reads.
template <class T>
bool write_member(const ref &out, std::string_view key, const T &field)
{
    return out.set_nocheck(key, write(field));
}
// `at` walks the members in order: while they come in the fields' order (as
// the struct's own text has them), each field is the member under the
// cursor and needs no lookup.  Keys are unique in an object, so a match
// under the cursor is the member itself.
template <class T>
bool read_member(const ref &in, json_object_entry *&at, std::string_view key, T &field,
                 conversion_error *error)
{
    json_value *member;
    if (at && json_object_entry_key_len(at) == key.size() &&
        std::memcmp(json_object_entry_key(at), key.data(), key.size()) == 0) {
        member = json_object_entry_value(at);
        at = json_object_next_entry(in.get(), at);
    } else {
        member = json_object_getn(in.get(), key.data(), key.size());
    }
    if (read(ref(member), field, error))
        return true;
    if (error)
        error->prepend_key(key);
    return false;
}

template <class T>
value write_guarded(const T &in) noexcept
{
#if defined(__cpp_exceptions)
    try {
        return write(in);
    } catch (...) {
        return value();
    }
#else
    return write(in);
#endif
}

template <class T>
bool read_guarded(const ref &in, T &out, conversion_error *error) noexcept
{
#if defined(__cpp_exceptions)
    try {
        return read(in, out, error);
    } catch (...) {
        return fail(error, in, "a value that converts without an exception");
    }
#else
    return read(in, out, error);
#endif
}

}  // namespace detail

template <class T>
bool ref::equals(const T &x) const noexcept
{
    if constexpr (std::is_same_v<T, bool>) {
        return is_boolean() && as_bool() == x;
    } else if constexpr (detail::is_integer<T> && std::is_signed_v<T>) {
        return is_integer() && json_integer_get(v_) == static_cast<int64_t>(x);
    } else if constexpr (!std::is_pointer_v<T> &&
                         std::is_convertible_v<const T &, std::string_view>) {
        return is_string() && as_string() == std::string_view(x);
    } else {
        value other = detail::write_guarded(x);
        return other && json_equal(v_, other.get()) != 0;
    }
}

// ---- the streaming writer ---------------------------------------------------------

// Why an encoding or a writer failed: code, the sink's result, path.
using encode_status = json_encode_status;

namespace detail {
template <class T>
bool stream(writer &out, const T &in);
}

// JSON text from calls, without a tree (json_writer_*): the calls that
// describe a tree write exactly what dump() writes for it with the same
// flags.  Each call is true on success; after the first failure every call is
// false and finish() says why (a key outside an object, an unclosed
// container, invalid UTF-8, NaN, the sink's refusal, ...).
//   std::string text;
//   orderly::writer w(text, orderly::format::indent(2));
//   w.start_object(); w.member("id", 7); w.member("tags", tags); w.end_object();
//   if (!w.finish()) ...
// The sink (string, FILE* or callable) must outlive the writer; the writer
// hands it pieces of several KiB and the rest at finish().  format::sort_keys
// cannot be honoured by a stream: such a writer is empty and every call fails.
class writer {
public:
    // Appends to out.
    explicit writer(std::string &out, format flags = format()) noexcept
        : w_(json_writer_create(detail::append_to_string, &out, flags.bits()))
    {}
    // Writes to file (not closed); a failed write fails the writer.
    explicit writer(std::FILE *file, format flags = format()) noexcept
        : w_(file ? json_writer_create(detail::write_to_file, file, flags.bits()) : nullptr)
    {}
    // Hands each piece to sink(std::string_view), which may return false (or
    // throw, where exceptions are on) to fail the writer.  The writer keeps a
    // pointer to sink, so it takes no temporary.
    template <class Sink, std::enable_if_t<std::is_invocable_v<Sink &, std::string_view> &&
                                               !std::is_convertible_v<Sink &, std::string &>,
                                           int> = 0>
    explicit writer(Sink &sink, format flags = format()) noexcept
        : w_(json_writer_create(detail::call_sink<Sink>,
                                const_cast<void *>(static_cast<const void *>(std::addressof(sink))),
                                flags.bits()))
    {}
    template <class Sink, std::enable_if_t<!std::is_lvalue_reference_v<Sink> &&
                                               !std::is_convertible_v<Sink, std::FILE *>,
                                           int> = 0>
    writer(Sink &&sink, format flags = format()) = delete;
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;
    writer(writer &&other) noexcept : w_(std::exchange(other.w_, nullptr)) {}
    writer &operator=(writer &&other) noexcept
    {
        std::swap(w_, other.w_);
        return *this;
    }
    ~writer() { json_writer_destroy(w_); }

    // The C writer (null when it could not be made: bad flags, no memory).
    json_writer *get() const noexcept { return w_; }
    explicit operator bool() const noexcept { return w_ != nullptr; }

    bool start_object() noexcept { return json_writer_start_object(w_) == 0; }
    bool end_object() noexcept { return json_writer_end_object(w_) == 0; }
    bool start_array() noexcept { return json_writer_start_array(w_) == 0; }
    bool end_array() noexcept { return json_writer_end_array(w_) == 0; }
    // The next member's key: any UTF-8 bytes, NULs included.
    bool key(std::string_view name) noexcept
    {
        return json_writer_key(w_, detail::bytes(name), name.size()) == 0;
    }
    bool string(std::string_view text) noexcept
    {
        return json_writer_string(w_, detail::bytes(text), text.size()) == 0;
    }
    bool integer(int64_t number) noexcept { return json_writer_integer(w_, number) == 0; }
    bool real(double number) noexcept { return json_writer_real(w_, number) == 0; }
    bool boolean(bool truth) noexcept { return json_writer_boolean(w_, truth ? 1 : 0) == 0; }
    bool null() noexcept { return json_writer_null(w_) == 0; }
    // An exact number's text, written as it is; a text that is not one JSON
    // number fails the writer with JSON_ENCODE_BAD_VALUE.
    bool number(std::string_view text) noexcept
    {
        return json_writer_number(w_, detail::bytes(text), text.size()) == 0;
    }
    // Anything orderly::value(x) takes: a value or ref (the whole tree),
    // scalars, strings, the standard containers, types with write_json (as
    // ORDERLY_STRUCT declares), streamed without a tree, and types with a
    // to_json, whose value is then written.  What has no JSON text (NaN, an
    // empty value, text that is not UTF-8) fails the writer.
    template <class T>
    bool value(const T &x) noexcept
    {
        static_assert(detail::writable<T>(),
                      "orderly: no conversion from this type (declare to_json)");
#if defined(__cpp_exceptions)
        try {
            return detail::stream(*this, x);
        } catch (...) {
            json_writer_value(w_, nullptr);  // fails the writer: nothing more reaches the sink
            return false;
        }
#else
        return detail::stream(*this, x);
#endif
    }
    // key(name), then value(x).
    template <class T>
    bool member(std::string_view name, const T &x) noexcept
    {
        return key(name) && value(x);
    }
    // Hands the sink the rest: true when the text is complete and went out;
    // status (may be null) says why not (JSON_ENCODE_BAD_CALL for calls out
    // of order or an empty writer).
    bool finish(encode_status *status = nullptr) noexcept
    {
        return json_writer_finish(w_, status) == 0;
    }

private:
    json_writer *w_ = nullptr;
};

namespace detail {

template <class Tuple, size_t... I>
bool stream_tuple(writer &out, const Tuple &in, std::index_sequence<I...>)
{
    return out.start_array() && (stream(out, std::get<I>(in)) && ...) && out.end_array();
}

// The one place that writes a T through a writer: the same text as
// write(in).dump(), without the tree.
template <class T>
bool stream(writer &out, const T &in)
{
    json_writer *w = out.get();
    if constexpr (std::is_base_of_v<ref, T>) {
        return json_writer_value(w, in.get()) == 0;
    } else if constexpr (std::is_same_v<T, bool>) {
        return json_writer_boolean(w, in ? 1 : 0) == 0;
    } else if constexpr (is_integer<T>) {
        if constexpr (!std::is_signed_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (in > static_cast<T>(std::numeric_limits<int64_t>::max()))
                return json_writer_value(w, unsigned_integer(static_cast<uint64_t>(in)).get()) == 0;
        }
        return json_writer_integer(w, static_cast<int64_t>(in)) == 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        return json_writer_real(w, static_cast<double>(in)) == 0;
    } else if constexpr (std::is_pointer_v<T>) {
        return in ? json_writer_string(w, in, std::strlen(in)) == 0
                  : json_writer_value(w, nullptr) == 0;
    } else if constexpr (std::is_convertible_v<const T &, std::string_view>) {
        std::string_view text(in);
        return json_writer_string(w, bytes(text), text.size()) == 0;
    } else if constexpr (is_optional<T>::value) {
        return in ? stream(out, *in) : json_writer_null(w) == 0;
    } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
        if (json_writer_start_array(w) != 0)
            return false;
        for (const auto &item : in)
            if (!stream<typename T::value_type>(out, item))
                return false;
        return json_writer_end_array(w) == 0;
    } else if constexpr (is_tuple<T>::value) {
        return stream_tuple(out, in, std::make_index_sequence<std::tuple_size_v<T>>());
    } else if constexpr (is_string_map<T>::value) {
        if (json_writer_start_object(w) != 0)
            return false;
        for (const auto &item : in)
            if (json_writer_key(w, bytes(item.first), item.first.size()) != 0 ||
                !stream(out, item.second))
                return false;
        return json_writer_end_object(w) == 0;
    } else if constexpr (is_variant<T>::value) {
        if (in.valueless_by_exception())
            return json_writer_value(w, nullptr) == 0;
        return visit_variant<0>(in, [&out](const auto &item) { return stream(out, item); });
    } else if constexpr (has_write_json<T>::value) {
        return write_json(out, in);
    } else {
        return json_writer_value(w, to_json(in).get()) == 0;
    }
}

}  // namespace detail

namespace detail {

// ORDERLY_ENUM's table and the conversions over it.
template <class T>
struct enum_name {
    T value;
    std::string_view name;
};
// The table as the macro's own function hands it over (named by the macro
// where it is, rather than looked up from here).
template <class T>
using enum_names = const enum_name<T> *(*)(const T *, size_t &);
template <class T>
std::string_view enum_text(const T &x, enum_names<T> table) noexcept
{
    size_t count = 0;
    const enum_name<T> *names = table(nullptr, count);
    for (size_t i = 0; i < count; i++)
        if (names[i].value == x)
            return names[i].name;
    return std::string_view();
}
// An enumerator without a name has no JSON form: empty, or a failed writer.
template <class T>
value enum_to_json(const T &x, enum_names<T> table) noexcept
{
    std::string_view name = enum_text(x, table);
    return name.data() ? string(name) : value();
}
template <class T>
bool enum_write(writer &out, const T &x, enum_names<T> table) noexcept
{
    std::string_view name = enum_text(x, table);
    return name.data() ? out.string(name) : json_writer_value(out.get(), nullptr) == 0;
}
template <class T>
bool enum_from_json(const ref &in, T &out, conversion_error *error, enum_names<T> table) noexcept
{
    std::string_view text = in.as_string();
    if (in.is_string()) {
        size_t count = 0;
        const enum_name<T> *names = table(nullptr, count);
        for (size_t i = 0; i < count; i++) {
            if (names[i].name == text) {
                out = names[i].value;
                return true;
            }
        }
    }
    if (!error)
        return false;
    if (!in.is_string())
        return fail(error, in, "an enumerator's name");
    // The text it found, cut to fit.
    char expected[96];
    int shown = static_cast<int>(text.size() < 40 ? text.size() : 40);
    std::snprintf(expected, sizeof expected, "an enumerator's name (\"%.*s%s\" is none)", shown,
                  text.data(), text.size() > 40 ? "..." : "");
    return fail(error, in, expected);
}

}  // namespace detail

// The JSON text of x (anything orderly::value(x) takes, scalars included),
// written straight through a writer: the same text as
// orderly::value(x).dump(flags), without the tree in between (with
// format::sort_keys, through the tree).  Empty when it cannot be written.
template <class T>
std::string dump(const T &x, format flags = format()) noexcept
{
    static_assert(detail::writable<T>(), "orderly: no conversion from this type (declare to_json)");
    if (flags.has(format::sort_keys))
        return to_value(x).dump(flags);
    std::string out;
    writer w(out, flags | format::any);
    if (!w.value(x) || !w.finish())
        return std::string();
    return out;
}

// ---- reading text straight into a type ----------------------------------------------

namespace detail {

// The event reader's road from text to a T, without a tree: each value event
// goes to the target the open containers name for it (the field under the
// current key, a new element of a vector, the top-level T).  It covers the
// types whose every part is a scalar, a std::string, an enumeration of
// ORDERLY_ENUM, a std::optional, a std::vector (not of bool) or a struct of
// ORDERLY_STRUCT; anything else, and
// any text it does not take, goes the tree's road, which decides the result
// and its errors (so both roads agree by construction).
struct event_scalar {
    int kind;  // JSON_NULL, JSON_TRUE (a boolean of either truth), JSON_INTEGER, JSON_REAL, JSON_STRING
    bool truth;
    int64_t integer;
    double real;
    std::string_view text;
};
class event_reader;
struct event_ops {
    bool (*scalar)(void *object, const event_scalar &in);
    bool (*start)(event_reader &reader, void *object, bool is_object);
};
// ops null: a member nobody reads, skipped with everything in it.
struct event_target {
    void *object = nullptr;
    const event_ops *ops = nullptr;
};
struct event_frame {
    void *object;
    // Objects: the target of the member under key (false: none) and its
    // field's index; arrays: the target of the next element.
    bool (*next)(void *object, std::string_view key, event_target &target, unsigned &index);
    // Objects: whether the members seen (a bit per field) complete it.
    bool (*end)(void *object, uint32_t seen);
    bool is_object;
    uint32_t seen;
    event_target pending;
};

template <class T>
constexpr bool event_readable() noexcept;
template <class T>
event_target target_of(T &x) noexcept;

template <class T, class = void>
struct has_event_fields : std::false_type {};
template <class T>
struct has_event_fields<T, std::void_t<decltype(orderly_event_readable(std::declval<const T *>()))>>
    : std::true_type {};

// An enumeration of ORDERLY_ENUM: its names, one string each.
template <class T, class = void>
struct has_enum_names : std::false_type {};
template <class T>
struct has_enum_names<T, std::void_t<decltype(orderly_enum_names(std::declval<const T *>(),
                                                                  std::declval<size_t &>()))>>
    : std::true_type {};

template <class T>
constexpr bool event_readable() noexcept
{
    if constexpr (std::is_same_v<T, bool> || is_integer<T> || std::is_floating_point_v<T> ||
                  std::is_same_v<T, std::string> || has_enum_names<T>::value)
        return true;
    else if constexpr (is_optional<T>::value)
        return event_readable<typename T::value_type>();
    else if constexpr (is_vector<T>::value)
        return !std::is_same_v<typename T::value_type, bool> &&
               event_readable<typename T::value_type>();
    else if constexpr (has_event_fields<T>::value)
        return orderly_event_readable(static_cast<const T *>(nullptr));
    else
        return false;
}

// Nesting deeper than this goes the tree's road.
constexpr size_t event_depth = 64;

class event_reader {
public:
    explicit event_reader(event_target root) noexcept : root_(root) {}
    bool done() const noexcept { return root_done_ && depth_ == 0 && skip_ == 0; }
    bool push(const event_frame &frame) noexcept
    {
        if (depth_ == event_depth)
            return false;
        frames_[depth_++] = frame;
        return true;
    }
    bool scalar(const event_scalar &in)
    {
        if (skip_)
            return true;
        event_target t;
        if (!target(t))
            return false;
        return !t.ops || t.ops->scalar(t.object, in);
    }
    bool start(bool is_object)
    {
        if (skip_) {
            skip_++;
            return true;
        }
        event_target t;
        if (!target(t))
            return false;
        if (!t.ops) {
            skip_ = 1;
            return true;
        }
        return t.ops->start(*this, t.object, is_object);
    }
    bool end()
    {
        if (skip_) {
            skip_--;
            return true;
        }
        event_frame &f = frames_[--depth_];
        return !f.end || f.end(f.object, f.seen);
    }
    bool key(std::string_view name)
    {
        if (skip_)
            return true;
        event_frame &f = frames_[depth_ - 1];
        unsigned index = 32;
        f.pending = event_target();
        if (f.next(f.object, name, f.pending, index) && index < 32)
            f.seen |= uint32_t{1} << index;
        return true;
    }

private:
    // The target of the value whose event comes now.
    bool target(event_target &t)
    {
        if (depth_ == 0) {
            if (root_done_)
                return false;
            root_done_ = true;
            t = root_;
            return true;
        }
        event_frame &f = frames_[depth_ - 1];
        if (f.is_object) {
            t = f.pending;
            return true;
        }
        unsigned ignored = 0;
        return f.next(f.object, std::string_view(), t, ignored);
    }

    event_target root_;
    bool root_done_ = false;
    size_t depth_ = 0;
    size_t skip_ = 0;  // open containers inside a skipped member
    event_frame frames_[event_depth];
};

// An integer of T from an int64 or a double, by read_integer's rules.
template <class T>
bool integer_from(const event_scalar &in, T &out) noexcept
{
    if (in.kind == JSON_INTEGER) {
        int64_t i = in.integer;
        bool fits;
        if constexpr (std::is_signed_v<T>)
            fits = sizeof(T) >= sizeof(int64_t) ||
                   (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max());
        else
            fits = i >= 0 && (sizeof(T) >= sizeof(int64_t) ||
                              static_cast<uint64_t>(i) <=
                                  static_cast<uint64_t>(std::numeric_limits<T>::max()));
        if (fits)
            out = static_cast<T>(i);
        return fits;
    }
    if (in.kind == JSON_REAL) {
        constexpr double high = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
        constexpr double low = std::is_signed_v<T> ? -high : 0.0;
        double d = in.real;
        if (d >= low && d < high && std::trunc(d) == d) {
            out = static_cast<T>(d);
            return true;
        }
    }
    return false;
}

template <class T>
bool event_scalar_into(void *object, const event_scalar &in)
{
    T &out = *static_cast<T *>(object);
    if constexpr (std::is_same_v<T, bool>) {
        if (in.kind != JSON_TRUE)
            return false;
        out = in.truth;
        return true;
    } else if constexpr (is_integer<T>) {
        return integer_from(in, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (in.kind != JSON_INTEGER && in.kind != JSON_REAL)
            return false;
        double d = in.kind == JSON_INTEGER ? static_cast<double>(in.integer) : in.real;
        if constexpr (sizeof(T) < sizeof(double)) {
            if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
                return false;
        }
        out = static_cast<T>(d);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (in.kind != JSON_STRING)
            return false;
        out.assign(in.text.data(), in.text.size());
        return true;
    } else if constexpr (is_optional<T>::value) {
        if (in.kind == JSON_NULL) {
            out.reset();
            return true;
        }
        out.emplace();
        return event_scalar_into<typename T::value_type>(&*out, in);
    } else if constexpr (has_enum_names<T>::value) {
        if (in.kind != JSON_STRING)
            return false;
        size_t count = 0;
        const enum_name<T> *names = orderly_enum_names(static_cast<const T *>(nullptr), count);
        for (size_t i = 0; i < count; i++) {
            if (names[i].name == in.text) {
                out = names[i].value;
                return true;
            }
        }
        return false;
    } else {
        return false;  // a container or a struct
    }
}

template <class T>
bool event_start_into(event_reader &reader, void *object, bool is_object)
{
    T &out = *static_cast<T *>(object);
    if constexpr (is_optional<T>::value) {
        out.emplace();
        return event_start_into<typename T::value_type>(reader, &*out, is_object);
    } else if constexpr (is_vector<T>::value) {
        if (is_object)
            return false;
        out.clear();
        event_frame f{};
        f.object = object;
        f.next = [](void *v, std::string_view, event_target &t, unsigned &) {
            T &items = *static_cast<T *>(v);
            items.emplace_back();
            t = target_of(items.back());
            return true;
        };
        return reader.push(f);
    } else if constexpr (has_event_fields<T>::value) {
        if (!is_object)
            return false;
        event_frame f{};
        f.object = object;
        f.is_object = true;
        f.next = [](void *self, std::string_view key, event_target &t, unsigned &index) {
            return orderly_event_field(*static_cast<T *>(self), key, t, index);
        };
        f.end = [](void *self, uint32_t seen) {
            return orderly_event_complete(*static_cast<T *>(self), seen);
        };
        return reader.push(f);
    } else {
        (void)reader;
        (void)out;
        return false;  // a scalar
    }
}

template <class T>
inline constexpr event_ops event_ops_for{event_scalar_into<T>, event_start_into<T>};
inline bool event_refuse_scalar(void *, const event_scalar &) { return false; }
inline bool event_refuse_start(event_reader &, void *, bool) { return false; }
inline constexpr event_ops event_refuse{event_refuse_scalar, event_refuse_start};

template <class T>
event_target target_of(T &x) noexcept
{
    event_target t;
    t.object = std::addressof(x);
    if constexpr (event_readable<T>())
        t.ops = &event_ops_for<T>;
    else
        t.ops = &event_refuse;  // never reached: such a T goes the tree's road
    return t;
}

// The parts of ORDERLY_STRUCT's event functions.
template <class T>
bool event_field(std::string_view key, std::string_view name, T &field, event_target &t,
                 unsigned &index) noexcept
{
    if (key != name) {
        index++;
        return false;
    }
    t = target_of(field);
    return true;
}
template <class T>
bool event_done(uint32_t seen, unsigned &index, T &field) noexcept
{
    if ((seen >> index++) & 1)
        return true;
    if constexpr (is_optional<T>::value) {
        field.reset();
        return true;
    } else {
        (void)field;
        return false;
    }
}

// The C callbacks: an exception of a caller's container stops the reading
// like a refusal, and the tree's road then decides.
template <class F>
int event_guard(void *ctx, F &&f) noexcept
{
    event_reader &r = *static_cast<event_reader *>(ctx);
#if defined(__cpp_exceptions)
    try {
        return f(r) ? 0 : 1;
    } catch (...) {
        return 1;
    }
#else
    return f(r) ? 0 : 1;
#endif
}
inline json_events make_event_table() noexcept
{
    json_events e{};
    e.on_null = [](void *c) {
        return event_guard(c, [](event_reader &r) {
            return r.scalar(event_scalar{JSON_NULL, false, 0, 0, {}});
        });
    };
    e.on_boolean = [](void *c, int b) {
        return event_guard(c, [b](event_reader &r) {
            return r.scalar(event_scalar{JSON_TRUE, b != 0, 0, 0, {}});
        });
    };
    e.on_integer = [](void *c, int64_t i) {
        return event_guard(c, [i](event_reader &r) {
            return r.scalar(event_scalar{JSON_INTEGER, false, i, 0, {}});
        });
    };
    e.on_real = [](void *c, double d) {
        return event_guard(c, [d](event_reader &r) {
            return r.scalar(event_scalar{JSON_REAL, false, 0, d, {}});
        });
    };
    e.on_string = [](void *c, const char *text, size_t n) {
        return event_guard(c, [text, n](event_reader &r) {
            return r.scalar(event_scalar{JSON_STRING, false, 0, 0, std::string_view(text, n)});
        });
    };
    e.on_key = [](void *c, const char *text, size_t n) {
        return event_guard(c,
                           [text, n](event_reader &r) { return r.key(std::string_view(text, n)); });
    };
    e.on_start_object = [](void *c) {
        return event_guard(c, [](event_reader &r) { return r.start(true); });
    };
    e.on_end_object = [](void *c) {
        return event_guard(c, [](event_reader &r) { return r.end(); });
    };
    e.on_start_array = [](void *c) {
        return event_guard(c, [](event_reader &r) { return r.start(false); });
    };
    e.on_end_array = [](void *c) {
        return event_guard(c, [](event_reader &r) { return r.end(); });
    };
    return e;
}
inline const json_events event_table = make_event_table();

}  // namespace detail

// The T that a JSON text holds, in one step: true with out filled, or false
// with *error (the text is not JSON) or *why (it does not convert) saying
// where.  The same result as parse(text, options).get_to(out, why), and for
// the types of plain structs (ORDERLY_STRUCT, vectors, optionals, strings,
// numbers, booleans) read without a tree, through the event reader.
template <class T>
bool parse_to(std::string_view text, T &out, parse_options options = parse_options(),
              parse_error *error = nullptr, conversion_error *why = nullptr) noexcept
{
    static_assert(detail::readable<T>(), "orderly: no conversion to this type (declare from_json)");
    static_assert(!detail::borrows<T>::value,
                  "orderly: a string_view into the text's value would dangle");
    // Flags this road knows; a newer one (a number kind the events would
    // hand over as a rounded double) leaves it to the tree.
    constexpr uint32_t known = JSON_PARSE_REJECT_DUPLICATES | JSON_PARSE_BIG_INTEGERS_AS_REALS |
                               JSON_PARSE_STOP_AFTER_VALUE | JSON_PARSE_ALLOW_COMMENTS |
                               JSON_PARSE_ALLOW_TRAILING_COMMAS | JSON_PARSE_ALLOW_BOM;
    if constexpr (detail::event_readable<T>()) {
        if ((options.bits() & ~known) == 0) {
            detail::event_reader reader(detail::target_of(out));
            if (json_parse_events(detail::bytes(text), text.size(), options.bits(),
                                  &detail::event_table, &reader, error) == 0 &&
                reader.done()) {
                if (why)
                    why->clear();
                return true;
            }
            out = T();
        }
    } else {
        (void)known;
    }
    value v = parse(text, options, error);
    if (!v) {
        if (why)
            why->clear();
        return false;
    }
    return v.get_to(out, why);
}
template <class T>
std::optional<T> parse_as(std::string_view text, parse_options options = parse_options(),
                          parse_error *error = nullptr, conversion_error *why = nullptr) noexcept
{
    T out{};
    if (!parse_to(text, out, options, error, why))
        return std::nullopt;
    return std::optional<T>(std::move(out));
}

// ---- reading a sequence of values -------------------------------------------------

// What read_lines does with a line that is not JSON: end the loop there
// (error() says why), or count it and go on with the next line.
enum class on_error { stop, skip };

namespace detail {

// The input iterator of a reader of values (line_reader, value_reader): the
// reader reads the next value when the loop steps onto it; the end iterator
// holds no reader.
template <class Reader>
class reader_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = value;
    using difference_type = std::ptrdiff_t;
    using reference = value &;
    using pointer = value *;

    reader_iterator() noexcept = default;
    explicit reader_iterator(Reader *reader) noexcept : reader_(reader) {}
    value &operator*() const noexcept { return reader_->current_; }
    value *operator->() const noexcept { return &reader_->current_; }
    reader_iterator &operator++() noexcept
    {
        if (!reader_->advance())
            reader_ = nullptr;
        return *this;
    }
    void operator++(int) noexcept { ++*this; }
    friend bool operator==(const reader_iterator &a, const reader_iterator &b) noexcept
    {
        return a.reader_ == b.reader_;
    }
    friend bool operator!=(const reader_iterator &a, const reader_iterator &b) noexcept
    {
        return a.reader_ != b.reader_;
    }

private:
    Reader *reader_ = nullptr;
};

}  // namespace detail

// The values of newline-delimited JSON, one per line, blank lines passed over:
//   orderly::line_reader lines = orderly::read_lines(file);
//   for (orderly::value v : lines) ...
//   if (lines.failed()) ... lines.error().line ...
// An input iterator: each value is read when the loop steps onto it.  The
// line buffer comes from the library's hooks.  The file is not closed.
class line_reader {
    friend class detail::reader_iterator<line_reader>;

public:
    using iterator = detail::reader_iterator<line_reader>;

    line_reader(std::FILE *file, parse_options options, on_error policy) noexcept
        : file_(file), options_(options), policy_(policy)
    {
        error_ = parse_error();
    }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;
    line_reader(line_reader &&other) noexcept
        : file_(other.file_), options_(other.options_), policy_(other.policy_),
          buffer_(other.buffer_), capacity_(other.capacity_), line_(other.line_),
          offset_(other.offset_), skipped_(other.skipped_), done_(other.done_),
          failed_(other.failed_), error_(other.error_), current_(std::move(other.current_))
    {
        other.buffer_ = nullptr;
        other.capacity_ = 0;
        other.done_ = true;
    }
    ~line_reader() { json_mem_free(buffer_); }

    // Reads the first value; begin() once per reader, kept in a variable
    // (the iterator points into it).
    iterator begin() &noexcept { return iterator(advance() ? this : nullptr); }
    iterator begin() && = delete;
    iterator end() noexcept { return iterator(); }

    // An error ended the reading (a line that is not JSON under on_error::stop,
    // a read error, no memory).  error() says which and where: the line of the
    // file, the column in it and the byte offset from the reader's start.
    // Under on_error::skip it is the first skipped line's error.
    bool failed() const noexcept { return failed_; }
    const parse_error &error() const &noexcept { return error_; }
    parse_error error() const &&noexcept { return error_; }  // a copy from a temporary reader
    // Lines skipped under on_error::skip.
    size_t skipped() const noexcept { return skipped_; }

private:
    // Reads lines until one holds a value: true with current_ set, false at
    // the end of the input or after an error that ends the reading.
    bool advance() noexcept
    {
        current_ = value();
        while (!done_) {
            size_t length = 0;
            int status = read_line(length);
            if (status == -2)
                return stop(JSON_PARSE_NO_MEMORY, "no memory for the line", length);
            if (status < 0)
                return stop(JSON_PARSE_READ_ERROR, "the file could not be read", length);
            if (status == 0 && length == 0)
                break;
            size_t start = offset_;
            offset_ += length;
            line_++;
            if (status == 0)
                done_ = true;
            if (blank(length))
                continue;
            parse_error error;
            json_value *v = json_parse(buffer_, length, options_.bits(), &error);
            if (v) {
                current_ = value::adopt(v);
                return true;
            }
            error.line = line_;
            error.offset += start;
            if (error.code == JSON_PARSE_NO_MEMORY || policy_ == on_error::stop) {
                error_ = error;
                failed_ = true;
                done_ = true;
                return false;
            }
            if (skipped_++ == 0)
                error_ = error;
        }
        done_ = true;
        return false;
    }

    bool stop(json_parse_code code, const char *message, size_t length) noexcept
    {
        error_ = parse_error();
        error_.code = code;
        error_.offset = offset_ + length;
        error_.line = line_ + 1;
        error_.column = 1;
        std::snprintf(error_.message, sizeof error_.message, "%s", message);
        failed_ = true;
        done_ = true;
        return false;
    }

    bool blank(size_t length) const noexcept
    {
        for (size_t i = 0; i < length; i++)
            if (buffer_[i] != ' ' && buffer_[i] != '\t' && buffer_[i] != '\r' && buffer_[i] != '\n')
                return false;
        return true;
    }

    // One line into buffer_, its line feed included: 1 when a line feed ended
    // it, 0 at the end of the input, -1 on a read error, -2 on no memory.
    int read_line(size_t &length) noexcept
    {
        if (!file_)
            return 0;
#if defined(__unix__) || defined(__APPLE__)
        flockfile(file_);
#  define ORDERLY_GETC getc_unlocked
#else
#  define ORDERLY_GETC std::getc
#endif
        int status = 0;
        for (;;) {
            int c = ORDERLY_GETC(file_);
            if (c == EOF) {
                status = std::ferror(file_) ? -1 : 0;
                break;
            }
            if (length == capacity_ && !grow()) {
                status = -2;
                break;
            }
            buffer_[length++] = static_cast<char>(c);
            if (c == '\n') {
                status = 1;
                break;
            }
        }
#undef ORDERLY_GETC
#if defined(__unix__) || defined(__APPLE__)
        funlockfile(file_);
#endif
        return status;
    }

    bool grow() noexcept
    {
        size_t capacity = capacity_ ? 2 * capacity_ : 4096;
        char *bigger = static_cast<char *>(json_mem_alloc(capacity));
        if (!bigger)
            return false;
        if (capacity_)
            std::memcpy(bigger, buffer_, capacity_);
        json_mem_free(buffer_);
        buffer_ = bigger;
        capacity_ = capacity;
        return true;
    }

    std::FILE *file_;
    parse_options options_;
    on_error policy_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t line_ = 0;    // lines read so far
    size_t offset_ = 0;  // bytes read so far
    size_t skipped_ = 0;
    bool done_ = false;
    bool failed_ = false;
    parse_error error_;
    value current_;
};

inline line_reader read_lines(std::FILE *file, parse_options options = parse_options(),
                              on_error policy = on_error::stop) noexcept
{
    return line_reader(file, options, policy);
}
inline line_reader read_lines(std::FILE *file, on_error policy) noexcept
{
    return line_reader(file, parse_options(), policy);
}

// The values of a stream of JSON texts (concatenated, or one per line),
// read by json_reader without reading past each value:
//   orderly::value_reader values = orderly::read_values(file);
//   for (orderly::value v : values) ...
//   if (values.failed()) ... values.error().line ...
// The first error ends the reading: concatenated texts have no boundary to
// resume from (read_lines skips a bad line and goes on).  The file is not
// closed.
class value_reader {
    friend class detail::reader_iterator<value_reader>;

public:
    using iterator = detail::reader_iterator<value_reader>;

    value_reader(std::FILE *file, parse_options options) noexcept
        : reader_(file ? json_reader_create_file(file, options.bits()) : nullptr)
    {
        error_ = parse_error();
        if (file && !reader_) {
            error_.code = JSON_PARSE_NO_MEMORY;
            std::snprintf(error_.message, sizeof error_.message, "no memory for the reader");
            failed_ = true;
        }
    }
    value_reader(const value_reader &) = delete;
    value_reader &operator=(const value_reader &) = delete;
    value_reader(value_reader &&other) noexcept
        : reader_(std::exchange(other.reader_, nullptr)), failed_(other.failed_),
          error_(other.error_), current_(std::move(other.current_))
    {}
    ~value_reader() { json_reader_destroy(reader_); }

    iterator begin() &noexcept { return iterator(advance() ? this : nullptr); }
    iterator begin() && = delete;
    iterator end() noexcept { return iterator(); }

    // An error ended the reading; error() says which and where (line and
    // column from the start of the stream).
    bool failed() const noexcept { return failed_; }
    const parse_error &error() const &noexcept { return error_; }
    parse_error error() const &&noexcept { return error_; }  // a copy from a temporary reader

private:
    bool advance() noexcept
    {
        current_ = value();
        if (!reader_ || failed_)
            return false;
        json_value *v = nullptr;
        int status = json_reader_next(reader_, &v, &error_);
        if (status == 1) {
            current_ = value::adopt(v);
            return true;
        }
        failed_ = status < 0;
        return false;
    }

    json_reader *reader_;
    bool failed_ = false;
    parse_error error_;
    value current_;
};

inline value_reader read_values(std::FILE *file, parse_options options = parse_options()) noexcept
{
    return value_reader(file, options);
}

// ---- JSONPath ---------------------------------------------------------------

// A compiled JSONPath query (RFC 9535), owned; movable, not copyable, and
// usable from many threads at once:
//   orderly::path cheap("$.store.book[?@.price < 10].title");
//   for (orderly::ref title : cheap.select(doc).elements()) ...
// A query that does not compile gives an empty path (false), whose select
// and select_paths give an empty value; error, when not null, says why and
// at which byte.
class path {
public:
    path() noexcept = default;
    explicit path(std::string_view text, json_path_error *error = nullptr) noexcept
        : p_(json_path_compile(text.data() ? text.data() : "", text.size(), error))
    {}
    path(const path &) = delete;
    path &operator=(const path &) = delete;
    path(path &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    path &operator=(path &&other) noexcept
    {
        if (this != &other) {
            json_path_destroy(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~path() { json_path_destroy(p_); }

    explicit operator bool() const noexcept { return p_ != nullptr; }
    // The C query, borrowed (null for an empty path).
    const json_path *get() const noexcept { return p_; }

    // A new array of the nodes selected in doc, each shared with it; an
    // empty value for an empty path or doc, no memory, or a tree that holds
    // itself.
    value select(const ref &doc) const noexcept
    {
        return value::adopt(p_ ? json_path_select(p_, doc.get()) : nullptr);
    }
    // A new array of the Normalized Paths of the same nodes, as strings.
    value select_paths(const ref &doc) const noexcept
    {
        return value::adopt(p_ ? json_path_select_paths(p_, doc.get()) : nullptr);
    }

private:
    json_path *p_ = nullptr;
};

// The array of the nodes the query text selects in doc, compiled for this
// one call; an empty value on a bad query (error, when not null, says why)
// and on every failure of path::select.
inline value query(const ref &doc, std::string_view text, json_path_error *error) noexcept
{
    return path(text, error).select(doc);
}
inline value query(const ref &doc, std::string_view text) noexcept
{
    return query(doc, text, nullptr);
}

}  // namespace orderly

#if defined(__cpp_lib_ranges)
namespace std::ranges {
// Their iterators point into the value, not into the range object.
template <>
inline constexpr bool enable_borrowed_range<orderly::member_range> = true;
template <>
inline constexpr bool enable_borrowed_range<orderly::element_range> = true;
}  // namespace std::ranges
#endif

// ---- plain structs ------------------------------------------------------------------

// ORDERLY_STRUCT(type, field, ...) at namespace scope, in the namespace of
// `type`, declares its to_json, write_json and from_json: an object with one
// member per field, named as the field and in this order (up to 32 fields);
// write_json streams it through a writer (orderly::dump(x) takes that road),
// and the orderly_event_* functions let orderly::parse_as fill it from the
// event reader.  Reading
// needs every member except those of std::optional fields, ignores members
// it does not know, and says which member failed.  Inside a class body (or
// in another namespace) the functions would not be found: that fails to
// compile with a message saying so.  ORDERLY_STRUCT_INTRUSIVE(type, field,
// ...) inside the body of `type` itself declares the same functions as
// friends, so that private fields convert too.
#define ORDERLY_STRUCT(type, ...)                                                                  \
  ORDERLY_DETAIL_STRUCT([[maybe_unused]] inline, type, __VA_ARGS__)                                \
  static_assert(::orderly::detail::has_to_json<type>::value,                                       \
                "orderly: ORDERLY_STRUCT belongs at namespace scope, in the namespace of the "     \
                "type; inside the class body use ORDERLY_STRUCT_INTRUSIVE");
#define ORDERLY_STRUCT_INTRUSIVE(type, ...) ORDERLY_DETAIL_STRUCT(friend, type, __VA_ARGS__)

#define ORDERLY_DETAIL_STRUCT(spec, type, ...)                                                     \
  spec ::orderly::value to_json(const type &orderly_self)                                          \
  {                                                                                                \
    ::orderly::value orderly_out = ::orderly::object();                                            \
    if (!(orderly_out ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_WRITE, __VA_ARGS__)))                 \
      return ::orderly::value();                                                                   \
    return orderly_out;                                                                            \
  }                                                                                                \
  spec bool write_json(::orderly::writer &orderly_out, const type &orderly_self)                   \
  {                                                                                                \
    return orderly_out.start_object()                                                              \
               ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_STREAM, __VA_ARGS__) &&                      \
           orderly_out.end_object();                                                               \
  }                                                                                                \
  spec bool from_json(const ::orderly::ref &orderly_in, type &orderly_self,                        \
                      ::orderly::conversion_error *orderly_error)                                  \
  {                                                                                                \
    if (!orderly_in.is_object())                                                                   \
      return ::orderly::detail::fail(orderly_error, orderly_in, "an object");                      \
    json_object_entry *orderly_at = json_object_first_entry(orderly_in.get());                     \
    return true ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_READ, __VA_ARGS__);                         \
  }                                                                                                \
  spec bool from_json(const ::orderly::ref &orderly_in, type &orderly_self)                        \
  {                                                                                                \
    return from_json(orderly_in, orderly_self, nullptr);                                           \
  }                                                                                                \
  spec constexpr bool orderly_event_readable(const type *)                                         \
  {                                                                                                \
    using orderly_type = type;                                                                     \
    return true ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_EVENT_READABLE, __VA_ARGS__);               \
  }                                                                                                \
  spec bool orderly_event_field(type &orderly_self, ::std::string_view orderly_key,                \
                                ::orderly::detail::event_target &orderly_target,                   \
                                unsigned &orderly_index)                                           \
  {                                                                                                \
    orderly_index = 0;                                                                             \
    return false ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_EVENT_FIELD, __VA_ARGS__);                 \
  }                                                                                                \
  spec bool orderly_event_complete(type &orderly_self, ::uint32_t orderly_seen)                    \
  {                                                                                                \
    unsigned orderly_index = 0;                                                                    \
    return true ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_EVENT_DONE, __VA_ARGS__);                   \
  }

// ORDERLY_ENUM(type, {type::a, "a"}, {type::b, "b"}, ...) at namespace scope,
// in the namespace of the enumeration, declares its conversions: each
// enumerator as its name, a string.  Reading a string that names none, or
// anything else, fails with the path and the text it found.  The first pair
// of an enumerator or a name is the one used.
#define ORDERLY_ENUM(type, ...)                                                                    \
  [[maybe_unused]] inline const ::orderly::detail::enum_name<type> *orderly_enum_names(            \
      const type *, ::std::size_t &orderly_count)                                                  \
  {                                                                                                \
    static const ::orderly::detail::enum_name<type> orderly_names[] = {__VA_ARGS__};               \
    orderly_count = sizeof orderly_names / sizeof orderly_names[0];                                \
    return orderly_names;                                                                          \
  }                                                                                                \
  [[maybe_unused]] inline ::orderly::value to_json(const type &orderly_self)                       \
  {                                                                                                \
    return ::orderly::detail::enum_to_json(orderly_self, orderly_enum_names);                      \
  }                                                                                                \
  [[maybe_unused]] inline bool write_json(::orderly::writer &orderly_out,                          \
                                          const type &orderly_self)                                \
  {                                                                                                \
    return ::orderly::detail::enum_write(orderly_out, orderly_self, orderly_enum_names);           \
  }                                                                                                \
  [[maybe_unused]] inline bool from_json(const ::orderly::ref &orderly_in, type &orderly_self,     \
                                         ::orderly::conversion_error *orderly_error)               \
  {                                                                                                \
    return ::orderly::detail::enum_from_json(orderly_in, orderly_self, orderly_error,              \
                                             orderly_enum_names);                                  \
  }                                                                                                \
  static_assert(::orderly::detail::has_to_json<type>::value,                                       \
                "orderly: ORDERLY_ENUM belongs at namespace scope, in the namespace of the type");

#define ORDERLY_DETAIL_WRITE(field)                                                                \
  &&::orderly::detail::write_member(orderly_out, #field, orderly_self.field)
#define ORDERLY_DETAIL_EVENT_READABLE(field)                                                       \
  &&::orderly::detail::event_readable<decltype(orderly_type::field)>()
#define ORDERLY_DETAIL_EVENT_FIELD(field)                                                          \
  || ::orderly::detail::event_field(orderly_key, #field, orderly_self.field, orderly_target,       \
                                    orderly_index)
#define ORDERLY_DETAIL_EVENT_DONE(field)                                                           \
  &&::orderly::detail::event_done(orderly_seen, orderly_index, orderly_self.field)
#define ORDERLY_DETAIL_STREAM(field) &&orderly_out.member(#field, orderly_self.field)
#define ORDERLY_DETAIL_READ(field)                                                                 \
  &&::orderly::detail::read_member(orderly_in, orderly_at, #field, orderly_self.field,             \
                                   orderly_error)

// F(x) for each argument, up to 32 of them.  The list of names ends in
// `unused` so that `...` always gets an argument (ISO C++17 wants one).
#define ORDERLY_DETAIL_EXPAND(x) x
#define ORDERLY_DETAIL_FOR_EACH(F, ...)                                                            \
  ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_PICK(                                                       \
      __VA_ARGS__, ORDERLY_DETAIL_FE32, ORDERLY_DETAIL_FE31, ORDERLY_DETAIL_FE30,                  \
      ORDERLY_DETAIL_FE29, ORDERLY_DETAIL_FE28, ORDERLY_DETAIL_FE27, ORDERLY_DETAIL_FE26,          \
      ORDERLY_DETAIL_FE25, ORDERLY_DETAIL_FE24, ORDERLY_DETAIL_FE23, ORDERLY_DETAIL_FE22,          \
      ORDERLY_DETAIL_FE21, ORDERLY_DETAIL_FE20, ORDERLY_DETAIL_FE19, ORDERLY_DETAIL_FE18,          \
      ORDERLY_DETAIL_FE17, ORDERLY_DETAIL_FE16, ORDERLY_DETAIL_FE15, ORDERLY_DETAIL_FE14,          \
      ORDERLY_DETAIL_FE13, ORDERLY_DETAIL_FE12, ORDERLY_DETAIL_FE11, ORDERLY_DETAIL_FE10,          \
      ORDERLY_DETAIL_FE9, ORDERLY_DETAIL_FE8, ORDERLY_DETAIL_FE7, ORDERLY_DETAIL_FE6,              \
      ORDERLY_DETAIL_FE5, ORDERLY_DETAIL_FE4, ORDERLY_DETAIL_FE3, ORDERLY_DETAIL_FE2,              \
      ORDERLY_DETAIL_FE1, unused)(F, __VA_ARGS__))
#define ORDERLY_DETAIL_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                            _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30,  \
                            _31, _32, name, ...)                                                   \
  name
#define ORDERLY_DETAIL_FE1(F, x) F(x)
#define ORDERLY_DETAIL_FE2(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE1(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE3(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE2(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE4(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE3(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE5(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE4(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE6(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE5(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE7(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE6(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE8(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE7(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE9(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE8(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE10(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE9(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE11(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE10(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE12(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE11(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE13(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE12(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE14(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE13(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE15(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE14(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE16(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE15(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE17(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE16(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE18(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE17(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE19(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE18(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE20(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE19(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE21(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE20(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE22(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE21(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE23(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE22(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE24(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE23(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE25(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE24(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE26(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE25(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE27(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE26(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE28(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE27(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE29(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE28(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE30(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE29(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE31(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE30(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE32(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE31(F, __VA_ARGS__))

#endif  // ORDERLY_HPP
