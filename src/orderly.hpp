// orderly.hpp: a header-only C++17 wrapper over the C interface of orderly.h.
//
// orderly::value owns one reference: a copy retains, a move hands the
// reference over, the destructor releases.  orderly::ref borrows one, like the
// pointers the C lookups return: valid while the container that holds the
// value keeps it (a ref taken from a temporary value dangles at once).  Every
// function is inline over one or two C calls and none throws, also without
// -fno-exceptions: a failure gives an empty handle (which tests false), false,
// 0, 0.0, an empty string_view or an empty string.  The thread rule is the C
// one: a value tree is used by one thread at a time.
#ifndef ORDERLY_HPP
#define ORDERLY_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "orderly.h"

namespace orderly {

class value;

namespace detail {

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

}  // namespace detail

// A borrowed handle: reads and edits the value it points at, owns nothing.
class ref {
public:
    constexpr ref() noexcept = default;
    constexpr explicit ref(json_value *v) noexcept : v_(v) {}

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
    bool is_number() const noexcept { return json_is_number(v_); }
    bool is_boolean() const noexcept { return json_is_boolean(v_); }
    bool is_null() const noexcept { return json_is_null(v_); }

    // Scalars; the neutral result for another kind.  as_double reads an
    // integer too; as_bool is true only for true.
    int64_t as_int() const noexcept { return json_integer_get(v_); }
    double as_double() const noexcept { return json_number_value(v_); }
    bool as_bool() const noexcept { return json_is_true(v_); }
    // The string's bytes (NULs included), valid while the string lives.
    std::string_view as_string() const noexcept
    {
        const char *text = json_string_text(v_);
        return text ? std::string_view(text, json_string_length(v_)) : std::string_view();
    }

    // Members of an object or elements of an array; 0 for anything else.
    size_t size() const noexcept { return is_object() ? json_object_size(v_) : json_array_size(v_); }

    // Lookups, borrowed: the member under exactly these key bytes, the
    // element at index, the value an RFC 6901 pointer names.
    ref operator[](std::string_view key) const noexcept
    {
        return ref(json_object_getn(v_, detail::bytes(key), key.size()));
    }
    ref operator[](size_t index) const noexcept { return ref(json_array_at(v_, index)); }
    ref pointer(std::string_view path) const noexcept
    {
        return ref(json_pointer_get(v_, detail::bytes(path), path.size()));
    }

    // Edits; each takes the value over (also when it fails) and is true on
    // success.  set() refuses a key that is not UTF-8, set_nocheck() does not.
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
    bool update(ref other) const noexcept { return json_object_update(v_, other.v_) == 0; }
    bool extend(ref other) const noexcept { return json_array_extend(v_, other.v_) == 0; }

    // The JSON text (JSON_FMT_* flags); empty when the encoding fails.
    std::string dump(uint32_t flags = 0) const noexcept
    {
        std::string out;
        if (json_encode(v_, detail::append_to_string, &out, flags) != 0)
            return std::string();
        return out;
    }

    class member_range;
    class element_range;
    // Range-for over an object's members in insertion order, yielding
    // (key, ref) pairs; the body may erase the current member.  Empty for
    // anything but an object.
    member_range members() const noexcept;
    // Range-for over an array's elements as refs; the array must not change
    // meanwhile.  Empty for anything but an array.
    element_range elements() const noexcept;

protected:
    json_value *v_ = nullptr;
};

// An owning handle: one reference, given back by the destructor.
class value : public ref {
public:
    constexpr value() noexcept = default;
    // Takes over the caller's reference to v (as a `_new` C call would).
    static value adopt(json_value *v) noexcept { return value(v, adopt_tag{}); }
    // Adds a reference of its own to what r points at.
    explicit value(ref r) noexcept : ref(json_retain(r.get())) {}

    value(const value &other) noexcept : ref(json_retain(other.v_)) {}
    value(value &&other) noexcept : ref(other.v_) { other.v_ = nullptr; }
    value &operator=(value other) noexcept
    {
        std::swap(v_, other.v_);
        return *this;
    }
    ~value() { json_release(v_); }

    // Gives the reference up to the caller, leaving the handle empty.
    json_value *release() noexcept { return std::exchange(v_, nullptr); }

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
inline value boolean(bool truth) noexcept { return value::adopt(json_boolean(truth)); }
inline value null() noexcept { return value::adopt(json_null_value()); }

// The value of a JSON text (json_parse: `flags` are JSON_PARSE_*), or an
// empty handle with *error, when given, saying where and why it failed.
inline value parse(std::string_view text, uint32_t flags = 0, json_parse_error *error = nullptr) noexcept
{
    return value::adopt(json_parse(detail::bytes(text), text.size(), flags, error));
}

// json_equal: same kinds and contents (object members in any order).
inline bool equal(ref a, ref b) noexcept { return json_equal(a.get(), b.get()) != 0; }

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
inline bool ref::push_back(value v) const noexcept { return json_array_append_new(v_, v.release()) == 0; }

// Iteration.  The member iterator reads the next entry as it steps onto the
// current one, as json_object_foreach_safe does.
class ref::member_range {
public:
    struct entry {
        std::string_view key;
        orderly::ref value;
    };
    class iterator {
    public:
        entry operator*() const noexcept
        {
            return entry{std::string_view(json_object_entry_key(at_), json_object_entry_key_len(at_)),
                         orderly::ref(json_object_entry_value(at_))};
        }
        iterator &operator++() noexcept
        {
            at_ = next_;
            next_ = json_object_next_entry(object_, at_);
            return *this;
        }
        bool operator==(const iterator &other) const noexcept { return at_ == other.at_; }
        bool operator!=(const iterator &other) const noexcept { return at_ != other.at_; }

    private:
        friend class member_range;
        iterator(const json_value *object, json_object_entry *at) noexcept
            : object_(object), at_(at), next_(json_object_next_entry(object, at))
        {
        }
        const json_value *object_;
        json_object_entry *at_;
        json_object_entry *next_;
    };
    iterator begin() const noexcept { return iterator(object_, json_object_first_entry(object_)); }
    iterator end() const noexcept { return iterator(object_, nullptr); }

private:
    friend class ref;
    explicit member_range(const json_value *object) noexcept : object_(object) {}
    const json_value *object_;
};

class ref::element_range {
public:
    class iterator {
    public:
        orderly::ref operator*() const noexcept { return orderly::ref(json_array_at(array_, index_)); }
        iterator &operator++() noexcept
        {
            index_++;
            return *this;
        }
        bool operator==(const iterator &other) const noexcept { return index_ == other.index_; }
        bool operator!=(const iterator &other) const noexcept { return index_ != other.index_; }

    private:
        friend class element_range;
        iterator(const json_value *array, size_t index) noexcept : array_(array), index_(index) {}
        const json_value *array_;
        size_t index_;
    };
    iterator begin() const noexcept { return iterator(array_, 0); }
    iterator end() const noexcept { return iterator(array_, json_array_size(array_)); }

private:
    friend class ref;
    explicit element_range(const json_value *array) noexcept : array_(array) {}
    const json_value *array_;
};

inline ref::member_range ref::members() const noexcept { return member_range(v_); }
inline ref::element_range ref::elements() const noexcept { return element_range(v_); }

}  // namespace orderly

#endif  // ORDERLY_HPP
