// Reading text straight into a type through the event reader, without a
// tree (parse_as, parse_to).
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_PARSE_AS_HPP
#define ORDERLY_PARSE_AS_HPP

#include "writer.hpp"

namespace orderly {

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

}  // namespace orderly

#endif  // ORDERLY_PARSE_AS_HPP
