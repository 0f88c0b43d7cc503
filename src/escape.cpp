// String escaping: each call writes one JSON string literal.  Stretches that
// need no escape go to the sink whole, straight from the caller's bytes; only
// an escape itself is ever formatted, in a small buffer in the frame.
#include "encoder.h"
#include "utf8.h"

namespace {

// What an ASCII byte needs inside a literal.
enum ascii_class : unsigned char {
    ASCII_RAW = 0,
    ASCII_ESCAPE = 1,  // control characters, quotation mark, reverse solidus
    ASCII_SLASH = 2,   // the solidus, escaped only on request
};

constexpr unsigned char ascii_class_of(unsigned c)
{
    if (c < 0x20 || c == '"' || c == '\\')
        return ASCII_ESCAPE;
    if (c == '/')
        return ASCII_SLASH;
    return ASCII_RAW;
}

struct ascii_table {
    unsigned char cls[128];
    char letter[128];  // the second character of a two-character escape, else 0
};

constexpr ascii_table make_ascii_table()
{
    ascii_table t{};
    for (unsigned c = 0; c < 128; c++)
        t.cls[c] = ascii_class_of(c);
    t.letter['\b'] = 'b';
    t.letter['\t'] = 't';
    t.letter['\n'] = 'n';
    t.letter['\f'] = 'f';
    t.letter['\r'] = 'r';
    t.letter['"'] = '"';
    t.letter['/'] = '/';
    t.letter['\\'] = '\\';
    return t;
}

constexpr ascii_table ascii = make_ascii_table();

// "\u" and four upper-case hex digits of unit, at out; the same text as
// "\u%04X" gives, without going through the formatter for every control byte.
void put_unit(char *out, uint32_t unit)
{
    static const char hex[] = "0123456789ABCDEF";
    out[0] = '\\';
    out[1] = 'u';
    out[2] = hex[(unit >> 12) & 0xF];
    out[3] = hex[(unit >> 8) & 0xF];
    out[4] = hex[(unit >> 4) & 0xF];
    out[5] = hex[unit & 0xF];
}

// Writes the escape of code point c into out (room for 12 characters and a
// NUL) and returns its length: 2, 6, or 12 for a surrogate pair.
size_t write_escape(int32_t c, char *out)
{
    uint32_t cp = static_cast<uint32_t>(c);
    if (cp < 0x80 && ascii.letter[cp] != 0) {
        out[0] = '\\';
        out[1] = ascii.letter[cp];
        out[2] = '\0';
        return 2;
    }
    if (cp < 0x10000) {
        put_unit(out, cp);
        out[6] = '\0';
        return 6;
    }
    // Above the BMP: the UTF-16 pair, high surrogate first.
    uint32_t v = cp - 0x10000;
    put_unit(out, 0xD800 + (v >> 10));
    put_unit(out + 6, 0xDC00 + (v & 0x3FF));
    out[12] = '\0';
    return 12;
}

}  // namespace

int encode_string(const char *text, size_t length, encode_sink sink, void *data, uint32_t flags)
{
    if (sink("\"", 1, data) != 0)
        return -1;
    const bool ascii_only = (flags & JSON_FMT_ASCII) != 0;
    const bool escape_slash = (flags & JSON_FMT_ESCAPE_SLASH) != 0;
    char escape[13];
    const char *run = text;  // start of the stretch not yet written
    const char *p = text;
    const char *end = text + length;
    while (p != end) {
        unsigned char byte = static_cast<unsigned char>(*p);
        const char *next;
        int32_t c;
        if (byte < 0x80) {
            // One-byte characters are decoded here rather than through
            // utf8_next: same result, and the common case stays a table load.
            unsigned char cls = ascii.cls[byte];
            if (cls == ASCII_RAW || (cls == ASCII_SLASH && !escape_slash)) {
                p++;
                continue;
            }
            c = byte;
            next = p + 1;
        } else {
            next = utf8_next(p, static_cast<size_t>(end - p), &c);
            if (!next)
                return -1;
            if (!ascii_only) {
                p = next;
                continue;
            }
        }
        if (p != run && sink(run, static_cast<size_t>(p - run), data) != 0)
            return -1;
        size_t n = write_escape(c, escape);
        if (sink(escape, n, data) != 0)
            return -1;
        run = p = next;
    }
    if (p != run && sink(run, static_cast<size_t>(p - run), data) != 0)
        return -1;
    return sink("\"", 1, data);
}
