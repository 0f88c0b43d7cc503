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

}  // namespace orderly

#endif  // ORDERLY_READERS_HPP
