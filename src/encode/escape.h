// String escaping, as a template over the output so that the buffer encoder
// can inline its writes; write_string (encode_layout.h) writes a whole
// literal with it, encode_string (encoder.h) is the callback form.
// Each call writes one JSON string literal.  Stretches that need no escape go
// to the output whole, straight from the caller's bytes; only an escape itself
// is formatted, in a small buffer in the frame.
#ifndef ORDERLY_ESCAPE_H
#define ORDERLY_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orderly.h"
#include "utf8.h"
#include "word.h"

namespace orderly::internal {

// Copies n bytes, writing none past them; short pieces (keys, numbers,
// separators) take a few overlapping word moves instead of a call.
inline void copy_piece(char *to, const char *from, size_t n)
{
    if (n > 32) {
        memcpy(to, from, n);
    } else if (n >= 16) {
        memcpy(to, from, 16);
        memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        memcpy(to, from, 2);
        memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        *to = *from;
    }
}

namespace escape_detail {

// What an ASCII byte needs inside a literal.
enum ascii_class : unsigned char {
    ASCII_RAW = 0,
    ASCII_ESCAPE = 1,  // control characters, quotation mark, reverse solidus
    ASCII_SLASH = 2,   // the solidus, escaped only on request
};

struct ascii_table {
    unsigned char cls[128];
    char letter[128];  // the second character of a two-character escape, else 0
};

constexpr ascii_table make_ascii_table()
{
    ascii_table t{};
    for (unsigned c = 0; c < 128; c++)
        t.cls[c] = (c < 0x20 || c == '"' || c == '\\') ? ASCII_ESCAPE
                   : c == '/'                          ? ASCII_SLASH
                                                       : ASCII_RAW;
    t.letter[static_cast<unsigned char>('\b')] = 'b';
    t.letter[static_cast<unsigned char>('\t')] = 't';
    t.letter[static_cast<unsigned char>('\n')] = 'n';
    t.letter[static_cast<unsigned char>('\f')] = 'f';
    t.letter[static_cast<unsigned char>('\r')] = 'r';
    t.letter[static_cast<unsigned char>('"')] = '"';
    t.letter[static_cast<unsigned char>('/')] = '/';
    t.letter[static_cast<unsigned char>('\\')] = '\\';
    return t;
}

inline constexpr ascii_table ascii = make_ascii_table();

// For each byte: non-zero when the plain scan must stop there (an escape, the
// solidus in the second table, or any byte of a multi-byte sequence), so
// that a byte costs one load and one test.
struct stop_tables {
    unsigned char plain[256];
    unsigned char slash[256];
};

constexpr stop_tables make_stop_tables()
{
    stop_tables t{};
    for (unsigned c = 0; c < 256; c++) {
        const bool stop = c >= 0x80 || ascii.cls[c & 0x7F] == ASCII_ESCAPE;
        t.plain[c] = stop;
        t.slash[c] = stop || c == '/';
    }
    return t;
}

inline constexpr stop_tables stops = make_stop_tables();

// "\u" and four upper-case hex digits of unit: the text of "\u%04X".
inline void put_unit(char *out, uint32_t unit)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out[0] = '\\';
    out[1] = 'u';
    out[2] = hex[(unit >> 12) & 0xF];
    out[3] = hex[(unit >> 8) & 0xF];
    out[4] = hex[(unit >> 4) & 0xF];
    out[5] = hex[unit & 0xF];
}

// The escape of code point c in out (room for 12 characters); its length is
// 2, 6, or 12 for a surrogate pair.
inline size_t write_escape(uint32_t cp, char *out)
{
    if (cp < 0x80 && ascii.letter[cp] != 0) {
        out[0] = '\\';
        out[1] = ascii.letter[cp];
        return 2;
    }
    if (cp < 0x10000) {
        put_unit(out, cp);
        return 6;
    }
    // Above the BMP: the UTF-16 pair, high surrogate first.
    uint32_t v = cp - 0x10000;
    put_unit(out, 0xD800 + (v >> 10));
    put_unit(out + 6, 0xDC00 + (v & 0x3FF));
    return 12;
}

// True when one of the eight bytes of w needs a look of its own: below 0x20,
// a quotation mark, a reverse solidus, the solidus when it is escaped, or any
// byte of a multi-byte sequence.
inline bool word_needs_look(uint64_t w, bool escape_slash)
{
    uint64_t flagged = w | ((w - 0x20 * byte_ones) & ~w);  // high bit: >= 0x80, or < 0x20
    flagged |= zero_lanes(w ^ ('"' * byte_ones)) | zero_lanes(w ^ ('\\' * byte_ones));
    if (escape_slash)
        flagged |= zero_lanes(w ^ ('/' * byte_ones));
    return (flagged & byte_highs) != 0;
}

// Decodes the multi-byte sequence at p (end - p > 0 bytes left), as utf8_next
// does; the common well-formed 2- and 3-byte forms are decided inline.
inline const char *next_code_point(const char *p, const char *end, uint32_t *cp)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    size_t left = static_cast<size_t>(end - p);
    if (utf8_two_byte_lead(u[0]) && left >= 2 && utf8_is_continuation(u[1])) {
        *cp = (uint32_t(u[0] & 0x1F) << 6) | (u[1] & 0x3F);
        return p + 2;
    }
    if (left >= 3 && utf8_plain_three_byte_lead(u[0]) && utf8_is_continuation(u[1]) &&
        utf8_is_continuation(u[2])) {
        *cp = (uint32_t(u[0] & 0x0F) << 12) | (uint32_t(u[1] & 0x3F) << 6) | (u[2] & 0x3F);
        return p + 3;
    }
    int32_t c = 0;
    const char *next = utf8_next(p, left, &c);
    *cp = static_cast<uint32_t>(c);
    return next;
}

// The length of the leading stretch of text that needs no look: no escape,
// no multi-byte sequence.  Plain ASCII dominates most text: it is passed over
// a word at a time, and the short rest a byte at a time.
inline size_t plain_length(const char *text, size_t length, const unsigned char *stop,
                           bool escape_slash)
{
    const char *p = text;
    const char *end = text + length;
    while (end - p >= 8) {
        if (word_needs_look(load8(p), escape_slash))
            break;
        p += 8;
    }
    while (p != end && !stop[static_cast<unsigned char>(*p)])
        p++;
    return static_cast<size_t>(p - text);
}

// The literal from its first byte that needs a look, or from a plain text
// that the output had no room for in one move: every piece from the
// opening quotation mark on.
template <class Out>
[[gnu::noinline]] int encode_string_rest(const char *text, size_t length, const char *p, Out &out,
                                         uint32_t flags)
{
    const bool ascii_only = (flags & JSON_FMT_ASCII) != 0;
    const bool escape_slash = (flags & JSON_FMT_ESCAPE_SLASH) != 0;
    const unsigned char *stop = escape_slash ? stops.slash : stops.plain;
    char escape[13];
    const char *run = text;  // start of the stretch not yet written
    const char *end = text + length;
    if (out.put("\"", 1) != 0)
        return -1;
    while (p != end) {
        p += plain_length(p, static_cast<size_t>(end - p), stop, escape_slash);
        if (p == end)
            break;
        unsigned char byte = static_cast<unsigned char>(*p);
        const char *next;
        uint32_t c;
        if (byte < 0x80) {
            c = byte;
            next = p + 1;
        } else {
            next = next_code_point(p, end, &c);
            if (!next)
                return -1;
            if (!ascii_only) {
                p = next;
                continue;
            }
        }
        if (p != run && out.put(run, static_cast<size_t>(p - run)) != 0)
            return -1;
        size_t n = write_escape(c, escape);
        if (out.put(escape, n) != 0)
            return -1;
        run = p = next;
    }
    if (p != run && out.put(run, static_cast<size_t>(p - run)) != 0)
        return -1;
    return out.put("\"", 1);
}

}  // namespace escape_detail

}  // namespace orderly::internal

#endif
