// Reading a sequence of values from a file: one per line (read_lines) or
// concatenated (read_values).
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_READERS_HPP
#define ORDERLY_READERS_HPP

#include "parse_as.hpp"

namespace orderly {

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
// An input iterator: each value is read when the loop steps onto it, by the
// C reader in its line mode (JSON_PARSE_LINES), so that a line means here
// what it means to `orderly --lines`: each value ends at its line's end, and
// a value cut across two lines is a failure of each.  The file is not closed.
class line_reader {
    friend class detail::reader_iterator<line_reader>;

public:
    using iterator = detail::reader_iterator<line_reader>;

    line_reader(std::FILE *file, parse_options options, on_error policy) noexcept
        : reader_(file ? json_reader_create_file(file, options.bits() | JSON_PARSE_LINES) : nullptr),
          policy_(policy)
    {
        error_ = parse_error();
        if (file && !reader_) {
            error_.code = JSON_PARSE_NO_MEMORY;
            std::snprintf(error_.message, sizeof error_.message, "no memory for the reader");
            failed_ = true;
        }
    }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;
    line_reader(line_reader &&other) noexcept
        : reader_(std::exchange(other.reader_, nullptr)), policy_(other.policy_),
          skipped_(other.skipped_), last_failure_(other.last_failure_), failed_(other.failed_),
          error_(other.error_),
          current_(std::move(other.current_))
    {}
    ~line_reader() { json_reader_destroy(reader_); }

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
    // The next value: true with current_ set, false at the end of the input
    // or after an error that ends the reading.
    bool advance() noexcept
    {
        current_ = value();
        while (reader_ && !failed_) {
            json_value *v = nullptr;
            parse_error error;
            int status = json_reader_next(reader_, &v, &error);
            if (status == 1) {
                current_ = value::adopt(v);
                return true;
            }
            if (status == 0)
                return false;
            // In line mode a bad line is only its own; the reader goes on at
            // the next one.  A read error, a bad argument or no memory ends it.
            const bool lines_own = error.code != JSON_PARSE_READ_ERROR &&
                                   error.code != JSON_PARSE_BAD_ARGUMENT &&
                                   error.code != JSON_PARSE_NO_MEMORY;
            // A failure where the last one was would be the reader making
            // no headway: that ends the reading rather than the loop spinning.
            const bool stuck = skipped_ > 0 && error.offset == last_failure_;
            if (!lines_own || stuck || policy_ == on_error::stop) {
                error_ = error;
                failed_ = true;
                return false;
            }
            last_failure_ = error.offset;
            if (skipped_++ == 0)
                error_ = error;
        }
        return false;
    }

    json_reader *reader_;
    on_error policy_;
    size_t skipped_ = 0;
    size_t last_failure_ = 0;  // the offset of the last skipped line's failure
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
// The first error ends the reading (read_lines goes on past a bad line of
// newline-delimited JSON).  The file is not closed.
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

}  // namespace orderly

#endif  // ORDERLY_READERS_HPP
