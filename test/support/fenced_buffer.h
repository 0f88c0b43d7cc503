// Bytes that end where an unreadable page begins, so that a scan reading one
// byte too far crashes whatever the build; a text is placed so that it ends
// there too.
#ifndef ORDERLY_TEST_FENCED_BUFFER_H
#define ORDERLY_TEST_FENCED_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

class fenced_buffer {
public:
    explicit fenced_buffer(size_t size) : size_(size)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (size + page_ - 1) / page_ * page_ + page_;
        void *m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        map_ = static_cast<char *>(m);
        if (mprotect(map_ + span_ - page_, page_, PROT_NONE) != 0)
            std::abort();
        data_ = map_ + span_ - page_ - size;
    }
    ~fenced_buffer() { munmap(map_, span_); }
    fenced_buffer(const fenced_buffer &) = delete;
    fenced_buffer &operator=(const fenced_buffer &) = delete;
    char *data() { return data_; }
    char *end() { return data_ + size_; }
    // The text copied to the end: its first byte.
    char *place(const std::string &text)
    {
        if (text.size() > size_)
            std::abort();
        char *at = end() - text.size();
        std::memcpy(at, text.data(), text.size());
        return at;
    }

private:
    size_t size_, page_, span_;
    char *map_, *data_;
};

#endif
