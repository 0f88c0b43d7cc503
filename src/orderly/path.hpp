// JSONPath (RFC 9535): a compiled query, and the one-call query().
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_PATH_HPP
#define ORDERLY_PATH_HPP

#include "readers.hpp"

namespace orderly {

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

#endif  // ORDERLY_PATH_HPP
