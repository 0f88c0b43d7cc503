// Fuzzes the digit generator and the real text layout.  The input is a
// double's 8 bytes, a precision byte, a byte that picks the digit path
// (double_to_digits' test-only routing) and a buffer size, and an optional
// byte that widens the choice of paths.  Digits and the
// decimal point must equal std::to_chars (shortest) and, with a digit count,
// both std::to_chars and glibc's "%.*e"; format_real must lay them out as the
// layout rules say, read back to the same double, and never write past its
// buffer or into it when it refuses.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "number/number_format.h"
#include "../test/support/oracles.h"
#include "orderly.h"

using namespace orderly::internal;

namespace {

double the_value;
int the_precision;
int the_path;

[[noreturn]] void fail_check(const char *what, const std::string &got, const std::string &want)
{
    uint64_t bits;
    std::memcpy(&bits, &the_value, sizeof bits);
    std::fprintf(stderr,
                 "fuzz_reals: %s for %.17g (bits %016llX), precision %d, path %d: got \"%s\", "
                 "want \"%s\"\n",
                 what, the_value, static_cast<unsigned long long>(bits), the_precision, the_path,
                 got.c_str(), want.c_str());
    std::abort();
}

// The digits of |v| (count 0: shortest) from std::to_chars, cross-checked
// with glibc when a count is given.
void oracle_digits(double v, int count, std::string &digits, int &point)
{
    oracle::real_digits(v, count, digits, point);
    if (count == 0)
        return;
    char libc[128];
    int n = std::snprintf(libc, sizeof libc, "%.*e", count - 1, v);
    std::string d2;
    int p2;
    oracle::split_scientific(libc, static_cast<size_t>(n), d2, p2);
    if (d2 != digits || p2 != point)
        fail_check("the oracles disagree", d2 + " D=" + std::to_string(p2),
                   digits + " D=" + std::to_string(point));
}

std::string show(const char *digits, int point)
{
    return std::string(digits ? digits : "(null)") + " D=" + std::to_string(point);
}

// One call of double_to_digits into a buffer of exactly `size` heap bytes
// (or a generator block when size is 0), checked against the oracle.
void check_digits(double v, int mode, int count, size_t size, bool use_block)
{
    const bool finite = std::isfinite(v);
    const bool zero = v == 0.0;
    // The room rule: the characters the generator may need, plus a NUL.
    size_t need = !finite     ? (std::isnan(v) ? 3 : 8)
                  : zero      ? 1
                  : mode == 0 ? 18
                              : static_cast<size_t>(count < 1 ? 1 : count);
    char *buffer = use_block ? nullptr : static_cast<char *>(std::malloc(size ? size : 1));
    int point = -77, sign = -1;
    char *end = nullptr;
    char *r = double_to_digits(v, mode, count, &point, &sign, &end, buffer, size);
    if (sign != (std::signbit(v) ? 1 : 0))
        fail_check("sign", std::to_string(sign), std::signbit(v) ? "1" : "0");
    const bool should_fit = use_block || size > need;
    if (!should_fit) {
        if (r)
            fail_check("digits in a buffer below the room rule", r, std::to_string(size));
        std::free(buffer);
        return;
    }
    if (!r)
        fail_check("no digits", "(null)", std::to_string(size));
    if (!use_block && r != buffer)
        fail_check("result is not the caller's buffer", r, "");
    if (!end || *end != '\0' || end != r + std::strlen(r))
        fail_check("end pointer", r, "");

    std::string want;
    int want_point;
    if (!finite) {
        want = std::isnan(v) ? "NaN" : "Infinity";
        want_point = 9999;
    } else {
        oracle_digits(std::fabs(v), mode == 0 ? 0 : (count < 1 ? 1 : count), want, want_point);
    }
    if (want != r || want_point != point)
        fail_check(mode == 0 ? "shortest digits" : "fixed-count digits", show(r, point),
                   show(want.c_str(), want_point));
    if (use_block)
        digit_string_free(r);
    else
        std::free(buffer);
}

void check_format(double v, int precision, size_t size)
{
    // The buffer is exactly size bytes, filled with a pattern that must
    // survive a refusal.
    char *buffer = static_cast<char *>(std::malloc(size ? size : 1));
    std::memset(buffer, 0x5A, size ? size : 1);
    int r = format_real(buffer, size, precision, v);

    if (!std::isfinite(v)) {
        if (r != -1)
            fail_check("text for a non-finite value", std::string(buffer, size), "-1");
        std::free(buffer);
        return;
    }
    std::string digits;
    int point;
    if (v == 0.0) {
        digits = "0";
        point = 1;
    } else {
        oracle_digits(std::fabs(v), precision, digits, point);
    }
    int room = 0;
    const std::string want = oracle::real_layout(std::signbit(v), digits, point, &room);
    if (static_cast<size_t>(room) > real_text_size)
        fail_check("room beyond real_text_size", want, std::to_string(room));
    if (static_cast<size_t>(room) > size) {
        if (r != -1)
            fail_check("format_real should refuse", std::string(buffer, size), "-1");
        for (size_t i = 0; i < size; i++)
            if (buffer[i] != 0x5A)
                fail_check("format_real wrote into the buffer it refused", "", "");
        std::free(buffer);
        return;
    }
    if (r < 0 || static_cast<size_t>(r) >= size || buffer[r] != '\0' ||
        std::string(buffer, static_cast<size_t>(r)) != want)
        fail_check("format_real text", r < 0 ? "-1" : std::string(buffer, static_cast<size_t>(r)),
                   want);
    if (precision == 0) {
        // The shortest text must read back exactly (strtod is locale-bound,
        // but the process locale is "C" here).
        double back = std::strtod(buffer, nullptr);
        if (std::memcmp(&back, &v, sizeof v) != 0)
            fail_check("shortest text does not read back", buffer, "");
    }
    std::free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t bytes[11] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    double v;
    std::memcpy(&v, bytes, sizeof v);
    the_value = v;
    the_precision = bytes[8] % 32;
    // Routes 0-3, and with the eleventh byte's low bit 8 (normal routing
    // without the shortest front path) in place of 1 and 2; an input of ten
    // bytes keeps the route it always had.
    static const int paths[8] = {0, 1, 2, 3, 0, 8, 8, 3};
    the_path = paths[(bytes[9] & 3) | (bytes[10] & 1) << 2];
    const size_t text_size = static_cast<size_t>(bytes[9] >> 2) % 42;  // 0..41
    const int count = static_cast<int>(bytes[8] % 44) - 3;             // -3..40

    // Every routing of the generator must give the same digits.
    digits_force_path = static_cast<digit_route>(the_path);

    // Shortest digits: the room boundary (18 characters and a NUL), a
    // generous buffer, and a generator block.
    check_digits(v, 0, 0, 18, false);
    check_digits(v, 0, 0, 19, false);
    check_digits(v, 0, 0, 64, false);
    check_digits(v, 0, 0, 0, true);

    // A fixed digit count, at its room boundary and beyond.
    const size_t need = static_cast<size_t>(count < 1 ? 1 : count);
    check_digits(v, 2, count, need, false);
    check_digits(v, 2, count, need + 1, false);
    check_digits(v, 2, count, 25, false);
    check_digits(v, 2, count, 0, true);

    // The layout with the encoder's buffer, a 25-byte one and a fuzzed size.
    check_format(v, the_precision, real_text_size);
    check_format(v, the_precision, 25);
    check_format(v, 0, 25);
    check_format(v, the_precision, text_size);

    digits_force_path = digit_route::normal;
    return 0;
}
