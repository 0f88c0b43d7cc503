// Number formatting: correctly rounded decimal digits of doubles and their
// layout as JSON number text.
#ifndef ORDERLY_NUMBER_FORMAT_H
#define ORDERLY_NUMBER_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orderly::internal {

// Digits of `value`: mode 0 gives the shortest digits that read back to the
// same double, mode 2 gives max(1, digit_count) correctly rounded digits (other
// modes give null for finite non-zero values).  Writes the digits and a NUL
// into buffer (or, with a null buffer, into a block from digit_string_alloc,
// released with digit_string_free) and returns it; null when size is too
// small or a block cannot be allocated.  *sign is always written;
// *decimal_point D means the magnitude is 0.d1d2...dN x 10^D; *end (when end
// is not null) points at the NUL.
char *double_to_digits(double value, int mode, int digit_count, int *decimal_point, int *sign,
                       char **end, char *buffer, size_t size);

// Writes the JSON text of `value` and a NUL into buffer: fixed notation with
// at least one digit after the point for decimal points -3 to 16, else short
// exponential notation.  precision 0: shortest digits; 1-31: at most that many
// significant digits.  The text length, or -1 (buffer untouched) when it does
// not fit, the digits cannot be produced, the precision is outside 0-31 or
// the value is not finite.  A buffer of real_text_size bytes holds every
// finite value at every precision.
int format_real(char *buffer, size_t size, int precision, double value);

// The largest precision format_real takes.
constexpr int real_max_precision = 31;
// The largest room format_real asks for: 31 digits in exponential form, a
// point, "e", four exponent characters, a sign and the NUL make 39; one more
// keeps the size a multiple of 8.
constexpr size_t real_text_size = 40;
// The layout's notations by decimal point D (the value is 0.d1d2... x 10^D):
// fixed with the point among or after the digits for D in 1..16, "0." and
// up to three zeros for D in -3..0, exponential otherwise.
constexpr int fixed_point_max = 16;
constexpr int leading_zeros_point_min = -3;

// Test-only routing of double_to_digits, so tests can check each path of the
// digit generator against the others.  Tests set it; the library never does.
// Four of the routes make a call fail where a path would hand over, so that
// a test sees what that path decides on its own: their names say "or_fail".
enum class digit_route : int {
    normal = 0,
    no_fast_loops = 1,       // what would go to the fast loops goes to the big integers
    big_integers = 2,        // the big-integer path for every finite non-zero value
    skip_loop64 = 3,         // the fast paths start with the 96-bit loop
    loop64_or_fail = 4,      // null wherever the 64-bit loop would hand over
    fast_paths_or_fail = 5,  // null wherever the fast paths would go to the big integers
    loop96_or_fail = 6,      // as skip_loop64, and null wherever the 96-bit loop hands over
    front_path_or_fail = 7,  // mode 0 with a buffer: the shortest front path alone
    no_front_path = 8,       // normal routing without the shortest front path (the
                             // exact integer path included)
};
constexpr int digit_route_count = 9;
// Only normal and front_path_or_fail try the shortest front path; the others
// test the paths behind it.
extern constinit thread_local digit_route digits_force_path;

// "00" to "99": the two digits of every number below 100, for writing
// digits two at a time.
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes n (-324 to 308) in decimal as "%d" would and returns the position
// after it.
inline char *write_exponent(char *p, int n)
{
    unsigned u = static_cast<unsigned>(n);
    if (n < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    if (u >= 100) {
        const unsigned h = u / 100;
        *p++ = static_cast<char>('0' + h);
        u -= 100 * h;
    } else if (u < 10) {
        *p++ = static_cast<char>('0' + u);
        return p;
    }
    std::memcpy(p, digit_pairs + 2 * u, 2);
    return p + 2;
}

// 10^0..10^19, every power of ten a uint64_t holds.
inline constexpr uint64_t powers_of_ten[20] = {1u,
                                               10u,
                                               100u,
                                               1000u,
                                               10000u,
                                               100000u,
                                               1000000u,
                                               10000000u,
                                               100000000u,
                                               1000000000u,
                                               10000000000u,
                                               100000000000u,
                                               1000000000000u,
                                               10000000000000u,
                                               100000000000000u,
                                               1000000000000000u,
                                               10000000000000000u,
                                               100000000000000000u,
                                               1000000000000000000u,
                                               10000000000000000000u};

// The number of decimal digits of 1 <= n < 10^17.
inline int decimal_length(uint64_t n)
{
    const int bits = 64 - __builtin_clzll(n);
    const int t = (bits * 1233) >> 12;  // floor(log10 2^bits), one short at most
    return t + (n >= powers_of_ten[t] ? 1 : 0);
}

// Whether the bits of a double, sign cleared, are those of an integer from 1
// to 2^53 - 1: the values whose digits are their own decimal digits, in
// shortest form and at any count that holds them all.
inline bool small_integer(uint64_t bits)
{
    const int E = static_cast<int>(bits >> 52);
    return E >= 1023 && E <= 1075 && !(bits & ((uint64_t(1) << (1075 - E)) - 1));
}

// The integer value of such bits.
inline uint64_t small_integer_value(uint64_t bits)
{
    const int E = static_cast<int>(bits >> 52);
    return ((bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52)) >> (1075 - E);
}

// Writes the decimal digits of n (below 10^16) so that they end just before
// end, two at a time, and returns where they start.  The last eight digits
// of a long n come from two independent halves, which keeps the chain of
// divisions short.
inline char *write_digits_backwards(char *end, uint64_t n)
{
    char *p = end;
    if (n >= 100000000) {
        const uint64_t high = n / 100000000;
        const uint32_t low = static_cast<uint32_t>(n - high * 100000000);
        const uint32_t a = low / 10000, b = low - a * 10000;
        const uint32_t a1 = a / 100, b1 = b / 100;
        p -= 8;
        std::memcpy(p, digit_pairs + 2 * a1, 2);
        std::memcpy(p + 2, digit_pairs + 2 * (a - 100 * a1), 2);
        std::memcpy(p + 4, digit_pairs + 2 * b1, 2);
        std::memcpy(p + 6, digit_pairs + 2 * (b - 100 * b1), 2);
        n = high;
    }
    uint32_t m = static_cast<uint32_t>(n);  // below 10^8 now
    while (m >= 100) {
        const uint32_t q = m / 100;
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * (m - 100 * q), 2);
        m = q;
    }
    if (m >= 10) {
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * m, 2);
    } else {
        *--p = static_cast<char>('0' + m);
    }
    return p;
}

// ---- tables (src/number/number_tables.cpp, generated by tools/gen_number_tables.py)

// One truncated 96-bit power of ten: 10^p ~= (b0*2^64 + b1*2^32 + b2) *
// 2^(e - 96), the top bit of b0 set, e = floor(log2 10^p) + 1.
struct pow10_entry {
    uint32_t b0, b1, b2;
    int32_t e;
};

// Entry t is 10^(t - pow10_table_offset), t = 0..666; entries 342..383
// (1e0..1e41) are exact.
constexpr int pow10_table_offset = 342;
extern const pow10_entry pow10_table[667];
// Entry x (0..2097) is the pow10_table index of a candidate power for a value
// whose normalised exponent field is x - 51: 342 + floor(log10(2.499 * 2^(x - 1074))).
extern const int16_t pow10_hint[2098];
// Entry i is 5^(i + 1), 5^1..5^27.
extern const uint64_t pow5_table[27];
// Entry i is the bit length of 5^(i + 1), 5^1..5^25.
extern const uint8_t pow5_bits[25];
// The largest decimal exponent for which the division loop is tried before
// the fast paths.
constexpr int division_max_exponent = 2;

// A 128-bit unsigned number: in the front path an integer part and 64
// fraction bits, in the real reader the top of a 192-bit product.
struct u128 {
    uint64_t hi, lo;
};

inline u128 mul_64x64(uint64_t a, uint64_t b)
{
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 wide;  // 64-bit hosts only
    const wide p = static_cast<wide>(a) * b;
    return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
    const uint64_t al = a & 0xFFFFFFFFu, ah = a >> 32;
    const uint64_t bl = b & 0xFFFFFFFFu, bh = b >> 32;
    const uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xFFFFFFFFu)};
#endif
}

// ---- shortest front path (src/number/shortest_front.cpp, src/number/pow10_wide_table.cpp)

// One truncated 128-bit power of ten: 10^p ~= (hi*2^64 + lo) *
// 2^(floor_log2_pow10(p) - 127), the top bit of hi set.
struct pow10_wide_entry {
    uint64_t hi, lo;
};

// Entry t is 10^(t + pow10_wide_min); 10^0..10^55 are exact, and for
// 10^0..10^pow10_wide_exact_max lo is zero and hi even.
constexpr int pow10_wide_min = -292;
constexpr int pow10_wide_exact_max = 27;
extern const pow10_wide_entry pow10_wide_table[617];

// floor(log10 2^e) for -1074 <= e <= 971, and floor(log2 10^p) for
// -292 <= p <= 324, without floating point (the table tool and its test
// check both over their whole ranges).
constexpr int floor_log10_pow2(int e) { return (e * 78913) >> 18; }
constexpr int floor_log2_pow10(int p) { return (p * 108853) >> 15; }

// format_real(buffer, size, 0, value) for size >= real_text_size, from the
// front path straight into the buffer: the length, or -1 with nothing
// written where format_real has to take its own way (zero, non-finite
// values, and whatever the front path hands over).
int format_shortest(char *buffer, double value);

// Whether the test routing lets a finite non-zero magnitude (the bits of
// |value|) try the front path; zero and non-finite values never take it.
inline bool front_path_allowed(uint64_t magnitude)
{
    const digit_route r = digits_force_path;
    return magnitude - 1 < 0x7FEFFFFFFFFFFFFFu &&
           (r == digit_route::normal || r == digit_route::front_path_or_fail);
}

// The shortest digits of a magnitude that front_path_allowed lets try the
// front path: their count (at most 17, written to buffer without a NUL),
// and in *exponent the power of ten of the last one; 0 where it hands over.
// double_to_digits (src/number/digits.cpp) tries it first in mode 0.
int front_path_digits(uint64_t magnitude, char *buffer, int *exponent);

// ---- the real reader's common case (src/number/real_reader.cpp)

// The nearest double to the well-formed JSON number text [text, end) when
// it has at most 19 digits and its value is zero or a normal double far
// enough from a rounding tie for one 192-bit product to decide it: true with
// value set; false (value untouched) for everything else, which the general
// reader then decides.  The text is an optional '-', int_digits digits from
// int_offset, then, when frac_digits is not 0, '.' and that many digits, and
// an optional exponent.
bool read_real_common(const char *text, const char *end, size_t int_offset, size_t int_digits,
                      size_t frac_digits, double &value);
// The same for digits already read: the nearest double to w * 10^q (w below
// 10^19, the sign apart), or false (value untouched) where read_real_common
// would decline.  The decoder's number scanner reads the digits as it finds
// them, and hands them here.
// In line, as the decoder calls it for every real.
inline bool read_real_parts(uint64_t w, int q, bool negative, double &value)
{
    if (w == 0) {
        value = negative ? -0.0 : 0.0;
        return true;
    }
    if (q < pow10_wide_min || q > pow10_wide_min + 616)
        return false;

    const int lz = __builtin_clzll(w);
    const uint64_t W = w << lz;
    const pow10_wide_entry &P = pow10_wide_table[q - pow10_wide_min];
    const u128 a = mul_64x64(W, P.hi);
    // top: whether X reaches 2^127.  The significand and the rounding bit
    // are xh's top 54 bits; below them lie `shift` more bits of xh and xl.
    // W * M's low half adds less than 2^64 to a.lo: at most a carry into
    // a.hi.  While the bits of a.hi below the rounding bit lie in [1, all
    // ones - 1), that carry leaves them in [1, all ones], changing neither
    // the significand, the rounding bit nor the decision: the second
    // product is left out.
    int top = static_cast<int>(a.hi >> 63);
    uint64_t mask = (uint64_t{1} << (9 + top)) - 1;
    uint64_t xh = a.hi;
    if ((a.hi & mask) - 1 >= mask - 2) {
        const uint64_t b = mul_64x64(W, P.lo).hi;
        const uint64_t xl = a.lo + b;
        xh = a.hi + (xl < b ? 1 : 0);
        top = static_cast<int>(xh >> 63);
        mask = (uint64_t{1} << (9 + top)) - 1;
        const uint64_t rest = xh & mask;
        const bool round_bit = ((xh >> (9 + top)) & 1) != 0;
        if (xl + 1 <= 1 &&
            ((xl == 0 && rest == 0 && round_bit) || (xl != 0 && rest == mask && !round_bit)))
            return false;
    }
    const uint64_t with_round = xh >> (9 + top);
    uint64_t m = (with_round + 1) >> 1;
    // 10^q = M * 2^(floor_log2_pow10(q) - 127) and v = W * 2^-lz * 10^q, so
    // the significand's last bit weighs 2^(11 + top + floor_log2_pow10(q) - lz).
    int e2 = 11 + top + floor_log2_pow10(q) - lz;
    if (m >> 53) {
        m >>= 1;  // rounding carried into a new top bit: 2^53 becomes 2^52
        ++e2;
    }
    // The table's smallest power, 10^-292, keeps every result far above the
    // subnormals; above, an infinity is the general reader's to report.
    const int biased = e2 + 1075;
    if (biased >= 2047)
        return false;
    const uint64_t bits =
        (uint64_t{negative} << 63) | (uint64_t(biased) << 52) | (m & ((uint64_t{1} << 52) - 1));
    std::memcpy(&value, &bits, sizeof value);
    return true;
}


// ---- big integers (src/big_int.cpp)
//
// Unsigned integers of up to a few thousand bits, for deciding digits exactly.
// A big_int is one block with room for 2^size_class words.  Blocks of classes
// 0..7 are recycled through per-thread free lists and carved from a small
// per-thread pool; larger ones, and what the pool cannot serve, come from
// json_mem_alloc.  All of this state is thread_local, so threads may format
// numbers at once; a block must be released on the thread that obtained it.
//
// Failure contract.  Every operation that allocates returns null when
// json_mem_alloc fails, and never leaves the caller holding more than before:
//  - "new block" operations (big_alloc, big_copy, big_from_int, big_mul,
//    big_subtract, big_from_double, digit_string_alloc) leave their operands
//    as they were and return null;
//  - "consuming" operations (big_mul_add, big_mul_pow5, big_shift_left) take
//    over their block argument: on success it is either the result or has
//    been released; on failure it has been released and the result is null.
//    They also accept a null block and return null, so a chain such as
//    b = big_mul_pow5(big_shift_left(b, n), e) needs one check at its end.
// Operations that do not allocate have no failure and must not be given null.

struct big_int {
    big_int *next;       // free-list link, or pow5 cache link to the square
    int32_t size_class;  // k: room for 2^k words
    int32_t capacity;    // 2^k
    int32_t sign;        // 0, or 1 from big_subtract when b > a
    int32_t length;      // words in use; zero is one zero word
    uint32_t words[1];   // really `capacity` words, least significant first
};

// A block of class k (0 <= k <= 24) with sign and length 0 and undefined
// words; null when the hook fails or k is out of range.
big_int *big_alloc(int k);
// Puts b on its class's free list (classes 0..7) or gives it to
// json_mem_free; null is ignored.
void big_free(big_int *b);
// A new block of b's class with b's sign, length and words; null on failure.
big_int *big_copy(const big_int *b);
// A class-1 block of length 1 holding v; null on failure.
big_int *big_from_int(uint32_t v);
// b * m + a, in place when it fits, else in a block of the next class (b
// released).  Consumes b; null on failure or when b is null.
big_int *big_mul_add(big_int *b, uint32_t m, uint32_t a);
// A new block a * b; the operands are unchanged.  Null on failure or when
// either operand is null.
big_int *big_mul(const big_int *a, const big_int *b);
// b * 5^e (e >= 0), through the thread's cache of 5^(4 * 2^i), which grows on
// demand and is never released.  Consumes b; null on failure or null b (the
// cache stays valid, only shorter than it would have become).
big_int *big_mul_pow5(big_int *b, int e);
// A new block b * 2^n (n >= 0).  Consumes b; null on failure or null b.
big_int *big_shift_left(big_int *b, int n);
// Negative, zero or positive as a <, =, > b; blocks of different lengths give
// the length difference.
int big_compare(const big_int *a, const big_int *b);
// A new block |a - b| with sign 1 when b > a (equal values give a class-0
// zero with sign 0).  The operands are unchanged; null on failure.
big_int *big_subtract(const big_int *a, const big_int *b);
// Leading zero bits of x, 32 for zero.
int leading_zero_bits(uint32_t x);
// Trailing zero bits of *x, shifting *x right by that count; 32 for zero,
// which is left as it was.
int trailing_zero_bits(uint32_t *x);
// *d (finite, non-zero; its sign bit is cleared in place) as an odd class-1
// block times 2^*e, with *bits the block's bit length.  Null on failure
// (*d still cleared, *e and *bits unwritten).
big_int *big_from_double(double *d, int *e, int *bits);
// The digit floor(b / S), replacing b by the remainder.  Needs S's top word
// below 2^28 and b < 10 * S; b with fewer words than S gives 0 untouched.
int big_quotient_digit(big_int *b, const big_int *S);
// The extra left shift (0..31) that, applied to S together with s2, leaves
// exactly four leading zero bits in S's top word.
int divisor_shift(const big_int *S, int s2);
// A character area of at least n + 1 bytes in a block of the smallest class
// that holds it, for 0 <= n <= 2^20; null on failure or larger n.  Release it
// with digit_string_free on the same thread.
char *digit_string_alloc(int n);
// Returns an area from digit_string_alloc to its block's free list or to
// json_mem_free; null is ignored.
void digit_string_free(char *s);

// For tests that count live allocations: gives every hook-allocated block on
// the calling thread's free lists and in its pow5 cache back to
// json_mem_free, empties them and resets the pool.  No block of this thread
// may be in use when it is called.
void number_format_release_caches(void);

}  // namespace orderly::internal

#endif
