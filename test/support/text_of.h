// Texts for test messages and comparisons: a value's compact encoding, and
// bytes shown with the unprintable ones as \xHH.
#ifndef ORDERLY_TEST_TEXT_OF_H
#define ORDERLY_TEST_TEXT_OF_H

#include <cstdio>
#include <string>

#include "orderly.h"

// The value's text (scalars too) under flags, or a marker that no encoding
// can produce when the encoder refuses it.
inline std::string encoded(const json_value *v, uint32_t flags = JSON_FMT_COMPACT)
{
    char *s = json_encode_to_string(v, flags | JSON_FMT_ANY);
    if (!s)
        return "<encoding failed>";
    std::string out(s);
    json_mem_free(s);
    return out;
}

// s with bytes outside printable ASCII as \xHH, cut after `limit` characters.
inline std::string shown(const std::string &s, size_t limit = 300)
{
    std::string out;
    for (const char byte : s) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out.size() > limit ? out.substr(0, limit) + "..." : out;
}

#endif
