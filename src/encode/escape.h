// String escaping, as a template over the output so that the buffer encoder
// can inline its writes; write_string (encode_layout.h) writes a whole
// literal with it, encode_string (encoder.h) is the callback form.
// Each call writes one JSON string literal.  Stretches that need no escape go
// to the output whole, straight from the caller's bytes; only an escape itself
// is formatted, in a small buffer in the frame.
#ifndef ORDERLY_ESCAPE_H
#define ORDERLY_ESCAPE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "orderly.h"
#include "utf8.h"
#include "word.h"

namespace orderly::internal {

// Copies n bytes, writing none past them; short pieces (keys, numbers,
// separators) take a few overlapping word moves instead of a call.
[[gnu::always_inline]] inline void copy_piece(char *to, const char *from, size_t n)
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

// ---- finding the next byte that needs a look ------------------------------
//
// A literal's bytes go out as they are up to the first one that needs a
// look: a quotation mark, a reverse solidus, a control character, the
// solidus when it is escaped, and, when the text must be decoded (it was not
// checked as UTF-8, or the output is ASCII), every byte from 0x80 up.  The
// scans below find that byte exactly, a word or a vector at a time, and never
// read a byte outside the text: the last word or vector overlaps the one
// before it (whose bytes are known to need nothing), and a text shorter than
// a word is gathered into one.

// What stops a scan besides the quotation mark, the reverse solidus and the
// control characters, in every lane: the solidus, or a quotation mark again
// when the solidus goes as it is; and the high bit, or nothing.
struct stop_set {
    uint64_t slash;
    uint64_t high;
};

constexpr stop_set stops_for(bool escape_slash, bool decode)
{
    return stop_set{(escape_slash ? '/' : '"') * byte_ones, decode ? byte_highs : 0};
}

// The high bit of every lane of w (as load8 gives it) that stops a scan,
// exact for the lowest such lane: a borrow leaves a lane only from one that
// stops.
inline uint64_t stop_lanes(uint64_t w, stop_set s)
{
    const uint64_t controls = (w - 0x20 * byte_ones) & ~w & byte_highs;
    return zero_lanes(w ^ ('"' * byte_ones)) | zero_lanes(w ^ ('\\' * byte_ones)) |
           zero_lanes(w ^ s.slash) | controls | (w & s.high);
}

inline size_t lowest_lane(uint64_t lanes) { return static_cast<size_t>(std::countr_zero(lanes)) / 8; }

// 1 to 7 bytes in one word, padded with spaces, which never stop: from 4
// bytes up the first four and the last four (overlapping), else the first,
// the middle and the last byte.  A lane's byte is at short_offset(lane, n).
inline uint64_t gather_short(const char *p, size_t n)
{
    if (n >= 4) {
        uint32_t first;
        uint32_t last;
        memcpy(&first, p, 4);
        memcpy(&last, p + n - 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            first = __builtin_bswap32(first);
            last = __builtin_bswap32(last);
        }
        return first | uint64_t{last} << 32;
    }
    const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    return 0x2020202020000000u | byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

inline size_t short_offset(size_t lane, size_t n)
{
    if (n >= 4)
        return lane < 4 ? lane : lane + n - 8;
    return lane < n - 1 ? lane : n - 1;
}

// The offset of the first byte of text[0, n) that stops a scan, or n; a word
// at a time.
inline size_t find_stop_words(const char *text, size_t n, stop_set s)
{
    if (n < 8) {
        if (n == 0)
            return 0;
        const uint64_t lanes = stop_lanes(gather_short(text, n), s);
        return lanes != 0 ? short_offset(lowest_lane(lanes), n) : n;
    }
    for (size_t i = 0; i + 8 < n; i += 8)
        if (const uint64_t lanes = stop_lanes(load8(text + i), s))
            return i + lowest_lane(lanes);
    const uint64_t lanes = stop_lanes(load8(text + n - 8), s);
    return lanes != 0 ? n - 8 + lowest_lane(lanes) : n;
}

#if defined(__SSE2__)
// The bit of every byte of v that stops a scan.
inline unsigned stop_bits(__m128i v, __m128i slash, __m128i high)
{
    const __m128i controls = _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, slash));
    m = _mm_or_si128(m, _mm_or_si128(controls, _mm_and_si128(v, high)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// find_stop_words' result, sixteen bytes at a time; from 8 to 15 bytes as
// two overlapping words in one vector.
inline size_t find_stop_vectors(const char *text, size_t n, stop_set s)
{
    const __m128i slash = _mm_set1_epi8(static_cast<char>(s.slash & 0xFF));
    const __m128i high = _mm_set1_epi8(static_cast<char>(s.high & 0xFF));
    const auto at = [text](size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    };
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16)
            if (const unsigned bits = stop_bits(at(i), slash, high))
                return i + static_cast<size_t>(std::countr_zero(bits));
        const unsigned bits = stop_bits(at(n - 16), slash, high);
        return bits != 0 ? n - 16 + static_cast<size_t>(std::countr_zero(bits)) : n;
    }
    if (n >= 8) {
        const __m128i v =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(text)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + n - 8)));
        const unsigned bits = stop_bits(v, slash, high);
        if (bits == 0)
            return n;
        const size_t lane = static_cast<size_t>(std::countr_zero(bits));
        return lane < 8 ? lane : lane + n - 16;
    }
    return find_stop_words(text, n, s);
}
#endif

// Test-only: true sends every scan the word way on a machine with vectors,
// so that tests see both ways on every machine.  The library never sets it.
extern bool escape_scan_words_only;

// The offset of the first byte of text[0, n) that stops a scan, or n.
inline size_t find_stop(const char *text, size_t n, stop_set s)
{
#if defined(__SSE2__)
    if (!escape_scan_words_only) [[likely]]
        return find_stop_vectors(text, n, s);
#endif
    return find_stop_words(text, n, s);
}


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

// The literal from its first byte that needs a look (p, as find_stop gives
// it for `stops`), or from a plain text that the output had no room for in
// one move: every piece from the opening quotation mark on.
template <class Out>
[[gnu::noinline]] int encode_string_rest(const char *text, size_t length, const char *p, Out &out,
                                         uint32_t flags, stop_set stops)
{
    const bool ascii_only = (flags & JSON_FMT_ASCII) != 0;
    char escape[13];
    const char *run = text;  // start of the stretch not yet written
    const char *end = text + length;
    if (out.put("\"", 1) != 0)
        return -1;
    while (p != end) {
        unsigned char byte = static_cast<unsigned char>(*p);
        const char *next;
        uint32_t c;
        if (byte < 0x80) {
            c = byte;
            next = p + 1;
        } else {
            // Only where the stops hold the bytes from 0x80 up: the text is
            // checked here, or written as ASCII.
            next = next_code_point(p, end, &c);
            if (!next)
                return -1;
            if (!ascii_only) {
                // Text in a script beyond ASCII runs on in characters of
                // several bytes: the next one is decoded at once, without a
                // scan that would stop at its first byte.
                p = next;
                if (p != end && static_cast<unsigned char>(*p) >= 0x80)
                    continue;
                p += find_stop(p, static_cast<size_t>(end - p), stops);
                continue;
            }
        }
        if (p != run && out.put(run, static_cast<size_t>(p - run)) != 0)
            return -1;
        size_t n = write_escape(c, escape);
        if (out.put(escape, n) != 0)
            return -1;
        run = next;
        p = next + find_stop(next, static_cast<size_t>(end - next), stops);
    }
    if (p != run && out.put(run, static_cast<size_t>(p - run)) != 0)
        return -1;
    return out.put("\"", 1);
}

}  // namespace escape_detail

}  // namespace orderly::internal

#endif
