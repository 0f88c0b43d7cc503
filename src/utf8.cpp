// UTF-8 validation and decoding.  Every routine reads at most `length` bytes,
// also when a sequence is cut short by the end of the input.
#include "utf8.h"

namespace orderly::internal {

int utf8_sequence_length(unsigned char lead) { return utf8_lead_of(lead).length; }

int utf8_decode_sequence(const char *bytes, size_t length, int32_t *code_point_out)
{
    // Decided on the code point rather than by the lead's second-byte range,
    // because the lead is not checked here: the payload bits of any lead
    // count, as the caller classed it.
    static const int32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (length < 2 || length > 4)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    int32_t cp = p[0] & (0x7F >> length);  // low 5, 4 or 3 payload bits
    for (size_t i = 1; i < length; i++) {
        if (!utf8_is_continuation(p[i]))
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < least[length])
        return 0;
    if (code_point_out)
        *code_point_out = cp;
    return 1;
}

int utf8_validate(const char *bytes, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < length) {
        // ASCII dominates real text: skip it eight bytes at a time.
        while (length - i >= 8) {
            if (load8(bytes + i) & byte_highs)
                break;
            i += 8;
        }
        if (i >= length)
            break;
        if (p[i] < 0x80) {
            i++;
            continue;
        }
        size_t n = static_cast<size_t>(utf8_sequence_length(p[i]));
        if (n == 0 || length - i < n || !utf8_decode_sequence(bytes + i, n, nullptr))
            return 0;
        i += n;
    }
    return 1;
}

const char *utf8_next(const char *bytes, size_t length, int32_t *code_point_out)
{
    if (length == 0)
        return bytes;
    unsigned char lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        if (code_point_out)
            *code_point_out = lead;
        return bytes + 1;
    }
    size_t n = static_cast<size_t>(utf8_sequence_length(lead));
    if (n == 0 || n > length || !utf8_decode_sequence(bytes, n, code_point_out))
        return nullptr;
    return bytes + n;
}

}  // namespace orderly::internal
