// The streaming writer over json_writer, and dump() through it.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_WRITER_HPP
#define ORDERLY_WRITER_HPP

#include "conversions-inl.hpp"

namespace orderly {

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

}  // namespace orderly

#endif  // ORDERLY_WRITER_HPP
