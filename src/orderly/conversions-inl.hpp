// Conversions, defined: the bodies of what conversions.hpp declares, which
// need the handles and the iterators before them.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_CONVERSIONS_INL_HPP
#define ORDERLY_CONVERSIONS_INL_HPP

#include "iterators.hpp"

namespace orderly {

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

inline std::string ref::value_or(const char *fallback) const noexcept
{
    return value_or<std::string>(fallback ? std::string(fallback) : std::string());
}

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

}  // namespace orderly

#endif  // ORDERLY_CONVERSIONS_INL_HPP
