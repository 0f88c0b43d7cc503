// Conversions, declared: the error a get<T>() reports, and the traits that
// say which types convert and how.  Their bodies need the handles and the
// iterators, and follow them in conversions-inl.hpp.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_CONVERSIONS_HPP
#define ORDERLY_CONVERSIONS_HPP

#include "flags.hpp"

namespace orderly {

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

}  // namespace orderly

#endif  // ORDERLY_CONVERSIONS_HPP
