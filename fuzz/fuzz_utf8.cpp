// Fuzzes the UTF-8 routines and the string constructor against the reference
// decoder of oracles.h, written from Unicode's table of well-formed sequences.
// The library's validator, its code-point walk and json_stringn_create must
// all agree with the reference, and none may read past the length it is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../test/support/oracles.h"
#include "orderly.h"
#include "utf8.h"

using namespace orderly::internal;

namespace {

using oracle::append_utf8;

[[noreturn]] void fail_check(const char *what, const unsigned char *p, size_t n, size_t offset)
{
    std::fprintf(stderr, "fuzz_utf8: %s at offset %zu of %zu bytes:", what, offset, n);
    for (size_t i = 0; i < n && i < 64; i++)
        std::fprintf(stderr, " %02X", p[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

constexpr int32_t untouched = -12345;

// utf8_next on exactly `len` bytes copied to the end of a heap block, so that
// AddressSanitizer catches any read past them.
void check_next_cut(const unsigned char *p, size_t len, unsigned char *tail_block,
                    size_t block_size, const unsigned char *whole, size_t whole_n, size_t offset)
{
    unsigned char *q = tail_block + block_size - len;
    std::memcpy(q, p, len);
    int32_t want_cp = untouched;
    int want = oracle::utf8_next(q, len, &want_cp);
    int32_t got_cp = untouched;
    const char *r = utf8_next(reinterpret_cast<const char *>(q), len, &got_cp);
    if (want == 0) {
        if (r != nullptr || got_cp != untouched)
            fail_check("utf8_next accepts a cut or malformed sequence", whole, whole_n, offset);
    } else if (r != reinterpret_cast<const char *>(q) + want || got_cp != want_cp) {
        fail_check("utf8_next disagrees on a cut buffer", whole, whole_n, offset);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);

    // Lead-byte classification against the table.
    for (size_t i = 0; i < size; i++) {
        const oracle::sequence_row *r = oracle::utf8_row(data[i]);
        int want = r ? r->length : 0;
        // C0, C1 and F5..FF are absent from the table of well-formed
        // sequences, exactly the bytes that cannot start one.
        if (utf8_sequence_length(data[i]) != want)
            fail_check("utf8_sequence_length", data, size, i);
    }

    // The validator over the whole input, over suffixes (other alignments of
    // the eight-byte ASCII skip) and over prefixes copied to exact-size blocks.
    const bool valid = oracle::utf8_valid(data, size);
    if ((utf8_validate(text, size) != 0) != valid)
        fail_check("utf8_validate", data, size, 0);
    for (size_t i = 1; i < 8 && i <= size; i++)
        if ((utf8_validate(text + i, size - i) != 0) != oracle::utf8_valid(data + i, size - i))
            fail_check("utf8_validate on a suffix", data, size, i);
    for (size_t cut = 1; cut <= 4 && cut <= size; cut++) {
        std::vector<unsigned char> prefix(data, data + size - cut);
        const char *pt = reinterpret_cast<const char *>(prefix.data());
        const bool want = oracle::utf8_valid(prefix.data(), prefix.size());
        if ((utf8_validate(pt, prefix.size()) != 0) != want)
            fail_check("utf8_validate on a prefix", data, size, size - cut);
    }

    // utf8_next at every offset, with all remaining bytes and with the
    // lengths 1 to 4 that may cut a sequence short.
    unsigned char *tail = static_cast<unsigned char *>(std::malloc(4));
    for (size_t i = 0; i < size; i++) {
        int32_t want_cp = untouched;
        int want = oracle::utf8_next(data + i, size - i, &want_cp);
        int32_t got_cp = untouched;
        const char *r = utf8_next(text + i, size - i, &got_cp);
        if (want == 0 ? (r != nullptr || got_cp != untouched)
                      : (r != text + i + want || got_cp != want_cp))
            fail_check("utf8_next", data, size, i);
        for (size_t len = 1; len <= 4 && len <= size - i; len++)
            check_next_cut(data + i, len, tail, 4, data, size, i);

        // The decoder proper, under its contract: a lead byte of the given
        // length and exactly that many readable bytes.
        int n = utf8_sequence_length(data[i]);
        if (n >= 2 && static_cast<size_t>(n) <= size - i) {
            unsigned char *q = tail + 4 - n;
            std::memcpy(q, data + i, static_cast<size_t>(n));
            int32_t ref_cp = untouched;
            bool ok = oracle::utf8_next(q, static_cast<size_t>(n), &ref_cp) == n;
            int32_t dec_cp = untouched;
            int got = utf8_decode_sequence(reinterpret_cast<const char *>(q),
                                           static_cast<size_t>(n), &dec_cp);
            if (got != (ok ? 1 : 0) || dec_cp != (ok ? ref_cp : untouched))
                fail_check("utf8_decode_sequence", data, size, i);
            if (utf8_decode_sequence(reinterpret_cast<const char *>(q), static_cast<size_t>(n),
                                     nullptr) != got)
                fail_check("utf8_decode_sequence without output", data, size, i);
        }
    }
    // Lengths outside 2..4 are refused whatever the bytes.
    if (size >= 5) {
        for (size_t len : {size_t{0}, size_t{1}, size_t{5}}) {
            int32_t cp = untouched;
            if (utf8_decode_sequence(text, len, &cp) != 0 || cp != untouched)
                fail_check("utf8_decode_sequence with a bad length", data, size, len);
        }
    }
    std::free(tail);

    {
        int32_t cp = untouched;
        if (utf8_next(text, 0, &cp) != text || cp != untouched)
            fail_check("utf8_next with length 0", data, size, 0);
    }

    // The walk: step with utf8_next from the start; over valid input it must
    // reach the end exactly and its code points re-encode to the input.
    {
        std::string reencoded;
        const char *p = text;
        const char *end = text + size;
        bool walked = true;
        while (p != end) {
            int32_t cp = untouched;
            const char *q = utf8_next(p, static_cast<size_t>(end - p), &cp);
            if (!q) {
                walked = false;
                break;
            }
            if (q <= p || q > end || cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                fail_check("utf8_next walk step", data, size, static_cast<size_t>(p - text));
            append_utf8(reencoded, cp);
            p = q;
        }
        if (walked != valid)
            fail_check("walk and validator disagree", data, size, static_cast<size_t>(p - text));
        if (walked && (reencoded.size() != size ||
                       (size != 0 && std::memcmp(reencoded.data(), data, size) != 0)))
            fail_check("walk does not re-encode to the input", data, size, 0);
    }

    // The counted string constructor accepts exactly the valid inputs and
    // copies them whole, NULs included, with a NUL after them.
    json_value *s = json_stringn_create(text, size);
    if ((s != nullptr) != valid)
        fail_check("json_stringn_create", data, size, 0);
    if (s) {
        const char *t = json_string_text(s);
        if (s->type != JSON_STRING || s->refcount != 1 || json_string_length(s) != size ||
            (size != 0 && std::memcmp(t, data, size) != 0) || t[size] != '\0')
            fail_check("json_stringn_create copy", data, size, 0);
        json_release(s);
    }

    // The NUL-terminated constructor sees the bytes before the first NUL.
    {
        size_t n = 0;
        while (n < size && data[n] != 0)
            n++;
        std::vector<char> z(data, data + n);
        z.push_back('\0');
        json_value *zs = json_string_create(z.data());
        if ((zs != nullptr) != oracle::utf8_valid(data, n))
            fail_check("json_string_create", data, size, n);
        if (zs && (json_string_length(zs) != n ||
                   std::memcmp(json_string_text(zs), z.data(), n + 1) != 0))
            fail_check("json_string_create copy", data, size, n);
        json_release(zs);
    }
    return 0;
}
