// Iteration over an object's members and an array's elements: borrowed
// ranges over a ref, owning ones over a temporary value.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_ITERATORS_HPP
#define ORDERLY_ITERATORS_HPP

#include "handles.hpp"

namespace orderly {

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

// The conversions' bodies, which this part's templates instantiate; they
// need the parts up to the iterators, and include them.
#include "conversions-inl.hpp"

#endif  // ORDERLY_ITERATORS_HPP
