// Exact numbers: numbers kept as their decimal text, validated against the
// JSON number grammar and never rewritten.  Everything here reads that text
// in place, so what a caller gave comes back byte for byte; comparison and
// the conversions decide on the digits exactly, whatever the exponent's
// size, in time linear in the text and without allocating.
#include <bit>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__i386__) && !defined(__SSE2_MATH__)
#  include <fpu_control.h>
#endif

#include "exact_number.h"
#include "tree_block.h"
#include "value.h"

using namespace orderly::internal;

namespace orderly::internal {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A valid number text taken apart.  Its value is
//   (negative ? -1 : 1) x 0.d1 d2 ... dn x 10^(offset + exponent)
// where d1 ... dn are the significant digits (d1 and dn not zero) from
// `first` up to `last`, the decimal point skipped.  A zero has no digits.
struct number_parts {
    bool negative;
    bool zero;
    const char *first;
    const char *last;
    const char *point;  // the decimal point, or null
    size_t digits;      // n
    int64_t offset;     // below 2^58 in size: texts are shorter than that
    bool exponent_negative;
    const char *exponent;    // its digits without leading zeros
    size_t exponent_length;  // 0 for a zero or absent exponent
};

number_parts parts_of(const char *text, size_t length)
{
    number_parts n{};
    const char *p = text, *end = text + length;
    n.negative = *p == '-';
    if (n.negative)
        p++;
    const char *int_start = p;
    while (p < end && is_digit(*p))
        p++;
    const char *int_end = p;
    const char *frac_start = int_end, *frac_end = int_end;
    if (p < end && *p == '.') {
        n.point = p;
        frac_start = ++p;
        while (p < end && is_digit(*p))
            p++;
        frac_end = p;
    }
    if (p < end) {  // 'e' or 'E'
        p++;
        if (*p == '-' || *p == '+')
            n.exponent_negative = *p++ == '-';
        while (p < end && *p == '0')
            p++;
        n.exponent = p;
        n.exponent_length = static_cast<size_t>(end - p);
    }
    const char *f = int_start;
    while (f < int_end && *f == '0')
        f++;
    if (f < int_end) {
        n.offset = static_cast<int64_t>(int_end - f);
    } else {
        f = frac_start;
        while (f < frac_end && *f == '0')
            f++;
        if (f == frac_end) {
            n.zero = true;
            return n;
        }
        n.offset = -static_cast<int64_t>(f - frac_start);
    }
    n.first = f;
    const char *l = frac_end;  // the mantissa ends at frac_end (int_end without a fraction)
    while (*(l - 1) == '0' || *(l - 1) == '.')
        l--;
    n.last = l;
    n.digits = static_cast<size_t>(l - f);
    if (n.point && f < n.point && l > n.point)
        n.digits--;
    return n;
}

// The exponent part as an int64 when it has at most 18 digits (below 10^18).
bool small_exponent_part(const number_parts &n, int64_t &value)
{
    if (n.exponent_length > 18)
        return false;
    int64_t v = 0;
    for (size_t i = 0; i < n.exponent_length; i++)
        v = v * 10 + (n.exponent[i] - '0');
    value = n.exponent_negative ? -v : v;
    return true;
}

// offset + exponent, the decimal exponent of the value's leading digit plus
// one, when the exponent part is small; then it is below 1.3 x 10^18 in
// size.  Otherwise the exponent part alone, at least 10^18, decides its
// sign and it is at least 10^18 - 2^58 in size.
bool small_exponent(const number_parts &n, int64_t &e)
{
    int64_t x;
    if (!small_exponent_part(n, x))
        return false;
    e = n.offset + x;
    return true;
}

// a - b for two exponent parts, when it is below 10^18 in size: true and
// the difference, else false.  Digits are subtracted from the right, so a
// thousand-digit exponent costs a thousand steps and no memory.
bool exponent_difference(const number_parts &a, const number_parts &b, int64_t &difference)
{
    int64_t x, y;
    if (small_exponent_part(a, x) && small_exponent_part(b, y)) {
        difference = x - y;  // both below 10^18: no overflow
        return true;
    }
    // One of them is at least 10^18.  Of opposite signs (or against a zero)
    // the difference is larger still.
    const bool a_zero = a.exponent_length == 0, b_zero = b.exponent_length == 0;
    if (a_zero || b_zero || a.exponent_negative != b.exponent_negative)
        return false;
    // The same sign: subtract the smaller magnitude from the larger.
    int order = a.exponent_length < b.exponent_length ? -1
                : a.exponent_length > b.exponent_length
                    ? 1
                    : memcmp(a.exponent, b.exponent, a.exponent_length);
    if (order == 0) {
        difference = 0;
        return true;
    }
    const number_parts &big = order > 0 ? a : b, &small = order > 0 ? b : a;
    uint64_t magnitude = 0, scale = 1;
    int borrow = 0;
    for (size_t i = 0; i < big.exponent_length; i++) {
        int d = big.exponent[big.exponent_length - 1 - i] - '0' - borrow;
        if (i < small.exponent_length)
            d -= small.exponent[small.exponent_length - 1 - i] - '0';
        borrow = d < 0;
        if (d < 0)
            d += 10;
        if (i < 18)
            magnitude += static_cast<uint64_t>(d) * scale;
        else if (d != 0)
            return false;
        scale *= 10;
    }
    const int64_t m = static_cast<int64_t>(magnitude);
    // a - b has the sign of a's exponent when a's magnitude is the larger.
    difference = (order > 0) != a.exponent_negative ? m : -m;
    return true;
}

// The significant digits of n, one at a time, the decimal point skipped.
struct digit_cursor {
    const char *p;
    const char *point;
    char next()
    {
        if (p == point)
            p++;
        return *p++;
    }
};

// Rounds the x87 unit's results to 53 bits while a conversion runs, where
// the build uses that unit for doubles: the reader's exact-product shortcut
// would otherwise round twice (to 64 bits, then to 53) and could miss the
// nearest double.  Elsewhere it does nothing.
struct double_rounding {
#if defined(__i386__) && !defined(__SSE2_MATH__)
    fpu_control_t saved;
    double_rounding()
    {
        _FPU_GETCW(saved);
        const fpu_control_t dbl =
            static_cast<fpu_control_t>((saved & ~_FPU_EXTENDED) | _FPU_DOUBLE);
        _FPU_SETCW(dbl);
    }
    ~double_rounding() { _FPU_SETCW(saved); }
#endif
};

}  // namespace

bool number_text_valid(const char *text, size_t length)
{
    if (!text || length == 0 || length >= number_text_limit)
        return false;
    const char *p = text, *end = text + length;
    if (*p == '-' && ++p == end)
        return false;
    if (*p == '0') {
        p++;
    } else if (*p >= '1' && *p <= '9') {
        while (p < end && is_digit(*p))
            p++;
    } else {
        return false;
    }
    if (p < end && *p == '.') {
        const char *digits = ++p;
        while (p < end && is_digit(*p))
            p++;
        if (p == digits)
            return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        if (++p < end && (*p == '+' || *p == '-'))
            p++;
        const char *digits = p;
        while (p < end && is_digit(*p))
            p++;
        if (p == digits)
            return false;
    }
    return p == end;
}

json_value *exact_number_new(const char *text, size_t length)
{
    if (length >= number_text_limit || length > SIZE_MAX - sizeof(json_number_record) - 1)
        return nullptr;
    json_number_record *r =
        static_cast<json_number_record *>(json_mem_alloc(sizeof *r + length + 1));
    if (!r)
        return nullptr;
    r->header.type = JSON_NUMBER;
    record_set_block_word(&r->header, 0);  // a block of its own
    r->header.refcount = 1;
    r->length = length;
    char *to = number_record_text(r);
    memcpy(to, text, length);
    to[length] = '\0';
    return &r->header;
}

namespace {

// The nearest double to a valid text: true and the value, or false when it
// is out of range (the value then untouched).
bool read_nearest(const char *text, size_t length, double &value)
{
    // The reader rounds in the current direction; a number's value is the
    // nearest double, so the direction is nearest while it reads.
    const int saved = fegetround();
    if (saved != FE_TONEAREST)
        fesetround(FE_TONEAREST);
    std::from_chars_result r;
    {
        // Inside, so that the unit's word it restores is the nearest
        // direction's, which fesetround then changes back.
        [[maybe_unused]] double_rounding rounding;
        r = std::from_chars(text, text + length, value);
    }
    if (saved != FE_TONEAREST)
        fesetround(saved);
    return r.ec == std::errc();
}

}  // namespace

double integer_double(int64_t i)
{
    const bool negative = i < 0;
    uint64_t m = negative ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    constexpr int kept = 53;
    const int width = 64 - std::countl_zero(m);
    if (width > kept) {
        // Rounded here to 53 bits, the conversion below is exact.  m is at
        // most 2^63, and rounding up stays within 2^63.
        const int drop = width - kept;
        const uint64_t unit = uint64_t{1} << drop;
        const uint64_t rest = m & (unit - 1);
        m -= rest;
        if (rest > unit / 2 || (rest == unit / 2 && (m & unit)))
            m += unit;
    }
    const double d = static_cast<double>(m);
    return negative ? -d : d;
}

double number_text_double(const char *text, size_t length)
{
    double value = 0.0;
    if (read_nearest(text, length, value))
        return value;
    // Out of range: beyond the largest double when the leading digit's
    // exponent is positive, else below half the smallest subnormal.
    const number_parts n = parts_of(text, length);
    int64_t e;
    const bool over = small_exponent(n, e) ? e > 0 : !n.exponent_negative;
    if (over)
        return n.negative ? -HUGE_VAL : HUGE_VAL;
    return n.negative ? -0.0 : 0.0;
}

bool number_texts_equal(const char *a, size_t a_length, const char *b, size_t b_length)
{
    const number_parts x = parts_of(a, a_length), y = parts_of(b, b_length);
    if (x.zero || y.zero)
        return x.zero && y.zero;  // -0, 0.000 and 0e7 are all zero
    if (x.negative != y.negative || x.digits != y.digits)
        return false;
    digit_cursor i{x.first, x.point}, j{y.first, y.point};
    for (size_t k = 0; k < x.digits; k++)
        if (i.next() != j.next())
            return false;
    // offset_x + exponent_x == offset_y + exponent_y, with both offsets
    // below 2^58 in size, so that their difference is below 10^18.
    int64_t d;
    return exponent_difference(x, y, d) && d == y.offset - x.offset;
}

namespace {

// The sign of a - b for two exponent parts whose difference exceeds 10^18 in
// size: the larger signed decimal integer, told by sign, then digit count,
// then digits.
int exponent_order(const number_parts &a, const number_parts &b)
{
    const int sa = a.exponent_length == 0 ? 0 : a.exponent_negative ? -1 : 1;
    const int sb = b.exponent_length == 0 ? 0 : b.exponent_negative ? -1 : 1;
    if (sa != sb)
        return sa < sb ? -1 : 1;
    int m = a.exponent_length < b.exponent_length ? -1
            : a.exponent_length > b.exponent_length
                ? 1
                : memcmp(a.exponent, b.exponent, a.exponent_length);
    m = m < 0 ? -1 : m > 0;
    return sa < 0 ? -m : m;
}

}  // namespace

int number_texts_compare(const char *a, size_t a_length, const char *b, size_t b_length)
{
    const number_parts x = parts_of(a, a_length), y = parts_of(b, b_length);
    const int sx = x.zero ? 0 : x.negative ? -1 : 1, sy = y.zero ? 0 : y.negative ? -1 : 1;
    if (sx != sy || sx == 0)
        return sx < sy ? -1 : sx > sy;
    // Same sign, neither zero: the magnitudes, first by the leading digit's
    // decimal exponent offset + exponent, then digit by digit.
    int magnitude;
    int64_t d;
    if (!exponent_difference(x, y, d)) {
        magnitude = exponent_order(x, y);
    } else if (d != y.offset - x.offset) {
        // Offsets are below 2^58 in size and d below 10^18: no overflow.
        magnitude = d + x.offset > y.offset ? 1 : -1;
    } else {
        magnitude = 0;
        digit_cursor i{x.first, x.point}, j{y.first, y.point};
        const size_t common = x.digits < y.digits ? x.digits : y.digits;
        for (size_t k = 0; k < common && magnitude == 0; k++) {
            const char p = i.next(), q = j.next();
            magnitude = p < q ? -1 : p > q;
        }
        // The last significant digit is never zero: more digits, more value.
        if (magnitude == 0)
            magnitude = x.digits < y.digits ? -1 : x.digits > y.digits;
    }
    return sx < 0 ? -magnitude : magnitude;
}

int number_text_uint64(const char *text, size_t length, uint64_t *out)
{
    const number_parts n = parts_of(text, length);
    if (n.zero) {
        *out = 0;  // -0 is 0
        return 0;
    }
    int64_t e;
    // A value below 2^64 has at most 20 digits before the point; one with
    // more digits than that count has a fraction.
    if (n.negative || !small_exponent(n, e) || e > 20 ||
        n.digits > static_cast<uint64_t>(e < 0 ? 0 : e))
        return -1;
    uint64_t v = 0;
    digit_cursor c{n.first, n.point};
    for (size_t k = 0; k < n.digits; k++) {
        if (__builtin_mul_overflow(v, 10u, &v) ||
            __builtin_add_overflow(v, static_cast<unsigned>(c.next() - '0'), &v))
            return -1;
    }
    for (int64_t k = static_cast<int64_t>(n.digits); k < e; k++)
        if (__builtin_mul_overflow(v, 10u, &v))
            return -1;
    *out = v;
    return 0;
}

const char *parse_flags_conflict(uint32_t flags)
{
    if ((flags & parse_exact_flags) && (flags & JSON_PARSE_BIG_INTEGERS_AS_REALS))
        return "exact numbers and JSON_PARSE_BIG_INTEGERS_AS_REALS exclude each other";
    return nullptr;
}

bool parse_keeps_exact(uint32_t flags, bool real, const char *text, size_t length)
{
    if ((flags & JSON_PARSE_NUMBERS_EXACT) || !real)
        return true;
    double ignored;
    return !read_nearest(text, length, ignored);
}

}  // namespace orderly::internal

json_value *json_number_create(const char *text, size_t length)
{
    if (!number_text_valid(text, length))
        return nullptr;
    return exact_number_new(text, length);
}

json_value *json_uint64_create(uint64_t value)
{
    if (value <= static_cast<uint64_t>(INT64_MAX))
        return json_integer_create(static_cast<int64_t>(value));
    char digits[20];
    char *p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return exact_number_new(p, static_cast<size_t>(digits + sizeof digits - p));
}

const char *json_number_text(const json_value *value)
{
    if (!value || value->type != JSON_NUMBER)
        return nullptr;
    return number_record_text(reinterpret_cast<const json_number_record *>(value));
}

size_t json_number_length(const json_value *value)
{
    if (!value || value->type != JSON_NUMBER)
        return 0;
    return reinterpret_cast<const json_number_record *>(value)->length;
}

int json_uint64_get(const json_value *value, uint64_t *out)
{
    if (!value || !out)
        return -1;
    if (value->type == JSON_INTEGER) {
        const int64_t v = json_integer_get(value);
        if (v < 0)
            return -1;
        *out = static_cast<uint64_t>(v);
        return 0;
    }
    if (value->type != JSON_NUMBER)
        return -1;
    uint64_t v;
    if (number_text_uint64(json_number_text(value), json_number_length(value), &v) != 0)
        return -1;
    *out = v;
    return 0;
}
