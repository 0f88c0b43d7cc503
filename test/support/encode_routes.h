// The encoder's test-only routes, each set for one scope: the word-at-a-time
// escape scan on a machine with vectors, and json_encode without its buffer
// (every piece reaches the sink the moment it is made).
#ifndef ORDERLY_TEST_ENCODE_ROUTES_H
#define ORDERLY_TEST_ENCODE_ROUTES_H

#include "encode/encoder.h"
#include "encode/escape.h"

struct words_only_scan {
    bool saved = orderly::internal::escape_detail::escape_scan_words_only;
    explicit words_only_scan(bool on = true)
    {
        orderly::internal::escape_detail::escape_scan_words_only = on;
    }
    ~words_only_scan() { orderly::internal::escape_detail::escape_scan_words_only = saved; }
    words_only_scan(const words_only_scan &) = delete;
    words_only_scan &operator=(const words_only_scan &) = delete;
};

struct unbuffered_sink {
    bool saved = orderly::internal::encode_sink_unbuffered;
    unbuffered_sink() { orderly::internal::encode_sink_unbuffered = true; }
    ~unbuffered_sink() { orderly::internal::encode_sink_unbuffered = saved; }
    unbuffered_sink(const unbuffered_sink &) = delete;
    unbuffered_sink &operator=(const unbuffered_sink &) = delete;
};

#endif
