// The handles: ref borrows, slot is a place written by assignment, value
// owns; the operations on whole documents, parsing into a value, and the
// editors.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_HANDLES_HPP
#define ORDERLY_HANDLES_HPP

#include "conversions.hpp"

namespace orderly {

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
    std::string value_or(const char *fallback) const noexcept;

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

}  // namespace orderly

// The conversions' bodies, which this part's templates instantiate; they
// need the parts up to the iterators, and include them.
#include "conversions-inl.hpp"

#endif  // ORDERLY_HANDLES_HPP
