// Real number text: format_real (shortest, and with a precision) against
// std::to_chars, {fmt}, double-conversion and glibc's snprintf, over the
// 111,080 reals of canada.json (coordinates with up to 17 significant digits),
// random bit patterns and six more input sets of typical shapes.  And the
// other way (read/...): the decoder's real reader against std::from_chars,
// double-conversion and strtod over the same values' texts (canada's as the
// file has them, the others' shortest).
#include <benchmark/benchmark.h>
#include <double-conversion/double-conversion.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "number/number_format.h"

using namespace orderly::internal;

#ifndef ORDERLY_BENCH_DATA_DIR
// Fallback directory, resolved against the working directory. It is used when ORDERLY_BENCH_DATA
// is unset or set to an empty string.
#  define ORDERLY_BENCH_DATA_DIR "../shared/bench-data"
#endif

namespace {

// The number tokens of a JSON text that have a fraction or an exponent.
std::vector<double> reals_of(const std::string &file)
{
    const char *dir = std::getenv("ORDERLY_BENCH_DATA");
    // A file that cannot be opened ends as an empty text and so an empty vector, which run()
    // reports as a skipped benchmark instead of timing nothing.
    std::ifstream in(std::string(dir && *dir ? dir : ORDERLY_BENCH_DATA_DIR) + "/" + file);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<double> out;
    // The header has no increment: each branch below must move i forward itself, or the scan would
    // not end.
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
            size_t end = i;
            bool real = false;
            // Takes the longest run of characters that can occur in a number, without checking the
            // grammar. For "-65.61," it stops at the comma, with end - i equal to 6.
            while (end < text.size() && std::strchr("+-0123456789.eE", text[end])) {
                real |= text[end] == '.' || text[end] == 'e' || text[end] == 'E';
                end++;
            }
            // The substr copy ends where the token ends, so strtod cannot read past it. Integers
            // such as "12" are dropped, because only the formatting of reals is measured.
            if (real)
                out.push_back(std::strtod(text.substr(i, end - i).c_str(), nullptr));
            i = end;
        } else if (text[i] == '"') {
            // Strings are stepped over whole so that digits inside them are not taken for numbers.
            // An unterminated string ends the scan.
            i = text.find('"', i + 1);  // the corpus has no escaped quotes in strings
            i = i == std::string::npos ? text.size() : i + 1;
        } else {
            i++;
        }
    }
    return out;
}

const std::vector<double> &canada()
{
    // Loaded on the first call and kept. Registration only passes the function's address around,
    // so the file is read when a benchmark first needs it.
    static const std::vector<double> values = reals_of("canada.json");
    return values;
}

const std::vector<double> &random_bits()
{
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(42);
        std::vector<double> v;
        while (v.size() < 100000) {
            uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            // NaN fails d == d, and an infinity fails the second test because inf - inf is NaN.
            // Both have exponent field 2047, so about one draw in 2048 is thrown away and drawn
            // again.
            if (d == d && d - d == 0)  // finite
                v.push_back(d);
        }
        return v;
    }();
    return values;
}

double from_bits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// 100,000 values from make(rng), with a fixed seed per set.
template <class Make>
std::vector<double> input_set(uint64_t seed, Make make)
{
    // The standard fixes the output of mt19937_64 for a given seed, so the raw draws repeat from
    // run to run. A different seed per set keeps the sets from sharing one stream.
    std::mt19937_64 rng(seed);
    std::vector<double> v;
    while (v.size() < 100000)
        v.push_back(make(rng));
    return v;
}

const std::vector<double> &huge()
{
    // |d| > 1e100: exponent fields 1356 (2^333 > 1e100) and up, random sign.
    static const std::vector<double> values = input_set(43, [](std::mt19937_64 &rng) {
        // The exponent bias is 1023, so field 1356 means 2^333, about 1.7e100. The top value,
        // 2046, is the largest finite exponent; 2047 would give infinities and NaNs.
        const uint64_t e = 1356 + rng() % (2046 - 1356 + 1);
        // The mask keeps the sign bit and the 52 fraction bits and clears the 11 exponent bits,
        // which e then fills.
        return from_bits((rng() & 0x800FFFFFFFFFFFFFull) | (e << 52));
    });
    return values;
}

const std::vector<double> &subnormals()
{
    // With the exponent field cleared, the value is subnormal or zero. Setting the lowest fraction
    // bit rules out both zeros.
    static const std::vector<double> values = input_set(
        44, [](std::mt19937_64 &rng) { return from_bits((rng() & 0x800FFFFFFFFFFFFFull) | 1); });
    return values;
}

const std::vector<double> &integers()
{
    // Integers below 2^53 with bit lengths spread evenly from 1 to 53.
    static const std::vector<double> values = input_set(45, [](std::mt19937_64 &rng) {
        const int width = 1 + static_cast<int>(rng() % 53);
        // The shift leaves width random bits and the OR sets the highest of them, so the result
        // has exactly that bit length. Width 3 gives 4 to 7. With at most 53 bits the conversion
        // to double is exact.
        return static_cast<double>((rng() >> (64 - width)) | (uint64_t(1) << (width - 1)));
    });
    return values;
}

const std::vector<double> &coordinates()
{
    // Longitudes and latitudes with six decimals, as GPS and map data carry.
    static const std::vector<double> values = input_set(46, [](std::mt19937_64 &rng) {
        const double range = (rng() & 1) ? 360.0 : 180.0;
        // Counts in millionths of a degree. For range 360, micro runs from 0 to 359,999,999;
        // subtracting 180,000,000 and dividing gives -180.000000 to 179.999999. Range 180 gives
        // -90.000000 to 89.999999.
        const int64_t micro = static_cast<int64_t>(rng() % static_cast<uint64_t>(range * 1e6));
        return static_cast<double>(micro - static_cast<int64_t>(range * 5e5)) / 1e6;
    });
    return values;
}

const std::vector<double> &hundredths()
{
    // Whole hundredths from 0.00 to 99999.99. One division gives the double nearest to the
    // decimal, so its shortest text has at most two decimals.
    static const std::vector<double> values = input_set(
        47, [](std::mt19937_64 &rng) { return static_cast<double>(rng() % 10000000) / 100.0; });
    return values;
}

const std::vector<double> &thousandths()
{
    static const std::vector<double> values = input_set(
        48, [](std::mt19937_64 &rng) { return static_cast<double>(rng() % 10000000) / 1000.0; });
    return values;
}

template <class Format>
void run(benchmark::State &state, const std::vector<double> &values, Format format)
{
    if (values.empty()) {
        state.SkipWithError("no values (set ORDERLY_BENCH_DATA)");
        return;
    }
    // Several formatters below pass a fixed bound of 32 instead of this size, so real_text_size
    // must not drop below 32.
    char buffer[real_text_size];  // the encoder's number buffer
    size_t bytes = 0;
    for (auto _ : state) {
        for (double v : values) {
            int n = format(buffer, v);
            // Makes the compiler assume the text is read, so the writes into the buffer cannot be
            // removed as dead stores.
            benchmark::DoNotOptimize(buffer);
            bytes += static_cast<size_t>(n);
        }
    }
    // The item count has to be multiplied by the iterations here, while bytes has already been
    // summed over all of them.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

int orderly_shortest(char *b, double v) { return format_real(b, real_text_size, 0, v); }
int orderly_precision15(char *b, double v) { return format_real(b, real_text_size, 15, v); }
int orderly_precision17(char *b, double v) { return format_real(b, real_text_size, 17, v); }
int to_chars_general17(char *b, double v)
{
    // to_chars writes no terminator. The length is the distance from the start of the buffer to
    // the returned end pointer.
    return static_cast<int>(
        std::to_chars(b, b + real_text_size, v, std::chars_format::general, 17).ptr - b);
}
int to_chars_shortest(char *b, double v)
{
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so 32
    // is enough and the error code needs no check.
    return static_cast<int>(std::to_chars(b, b + 32, v).ptr - b);
}
int fmt_shortest(char *b, double v) { return static_cast<int>(fmt::format_to(b, "{}", v) - b); }
int double_conversion_shortest(char *b, double v)
{
    static const double_conversion::DoubleToStringConverter &converter =
        double_conversion::DoubleToStringConverter::EcmaScriptConverter();
    double_conversion::StringBuilder builder(b, 32);
    converter.ToShortest(v, &builder);
    // The position must be read before Finalize, which writes the terminator and closes the
    // builder for further use.
    const int n = builder.position();
    builder.Finalize();
    return n;
}
int snprintf_17g(char *b, double v) { return std::snprintf(b, 32, "%.17g", v); }
int snprintf_15g(char *b, double v) { return std::snprintf(b, 32, "%.15g", v); }

// Plain function pointers give run() a single instantiation, so all formatters pay the same
// indirect call.
struct case_def {
    const char *name;
    int (*format)(char *, double);
};

const case_def cases[] = {
    {"format_real_shortest", orderly_shortest},
    {"format_real_precision15", orderly_precision15},
    {"format_real_precision17", orderly_precision17},
    {"to_chars_general17", to_chars_general17},
    {"to_chars_shortest", to_chars_shortest},
    {"fmt_shortest", fmt_shortest},
    {"double_conversion_shortest", double_conversion_shortest},
    {"snprintf_%.17g", snprintf_17g},
    {"snprintf_%.15g", snprintf_15g},
};

struct set_def {
    const char *name;
    // A function and not a vector, so that a set is built only when used. Its address also
    // identifies the set: texts_of and register_all compare it with canada, subnormals and huge.
    const std::vector<double> &(*values)();
};

const set_def sets[] = {
    {"canada", canada},         {"random_bits", random_bits}, {"large", huge},
    {"subnormals", subnormals}, {"integers", integers},       {"coordinates", coordinates},
    {"k_100", hundredths},      {"k_1000", thousandths},
};

// The texts to read back: canada's as they stand in the file, the other
// sets' values in shortest form.
std::vector<std::string> texts_of(const set_def &set)
{
    std::vector<std::string> out;
    // The doubles from canada() no longer hold the spelling of the file, so the file is scanned
    // again with the same token rules, this time keeping the text.
    if (set.values == canada) {
        const char *dir = std::getenv("ORDERLY_BENCH_DATA");
        std::ifstream in(std::string(dir && *dir ? dir : ORDERLY_BENCH_DATA_DIR) + "/canada.json");
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        for (size_t i = 0; i < text.size();) {
            if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
                size_t end = i;
                while (end < text.size() && std::strchr("+-0123456789.eE", text[end]))
                    end++;
                const std::string token = text.substr(i, end - i);
                if (token.find_first_of(".eE") != std::string::npos)
                    out.push_back(token);
                i = end;
            } else if (text[i] == '"') {
                i = text.find('"', i + 1);
                i = i == std::string::npos ? text.size() : i + 1;
            } else {
                i++;
            }
        }
        return out;
    }
    char b[64];
    // Each string is built from the range between b and the returned end pointer, since to_chars
    // leaves the text unterminated.
    for (double v : set.values())
        out.emplace_back(b, std::to_chars(b, b + sizeof b, v).ptr);
    return out;
}

// A text and its digit runs, as the decoder's grammar hands them over
// after its own scan.
struct real_token {
    std::string text;
    size_t int_offset, int_digits, frac_digits;
};

real_token token_of(const std::string &t)
{
    // For "-65.613" the result is int_offset 1, int_digits 2 and frac_digits 3. An exponent is not
    // recorded: "1e+22" gives int_digits 1 and frac_digits 0, and only the text itself shows the
    // rest.
    real_token r{t, 0, 0, 0};
    size_t i = t[0] == '-' ? 1 : 0;
    r.int_offset = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        i++;
    r.int_digits = i - r.int_offset;
    if (i < t.size() && t[i] == '.') {
        const size_t f = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            i++;
        r.frac_digits = i - f;
    }
    return r;
}

// The decoder's way: the common case on the runs its grammar found, then
// std::from_chars for what that declines.
double orderly_read(const real_token &t)
{
    const char *s = t.text.data(), *e = s + t.text.size();
    double v;
    if (!read_real_common(s, e, t.int_offset, t.int_digits, t.frac_digits, v))
        std::from_chars(s, e, v);
    return v;
}
double from_chars_read(const real_token &t)
{
    double v;
    std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
    return v;
}
double double_conversion_read(const real_token &t)
{
    // Flags 0 allow no surrounding spaces or trailing junk; the two 0.0 values are the results for
    // empty and for malformed input. Being static, the converter is set up once, not per number.
    static const double_conversion::StringToDoubleConverter converter(0, 0.0, 0.0, nullptr,
                                                                      nullptr);
    int used;
    return converter.StringToDouble(t.text.data(), static_cast<int>(t.text.size()), &used);
}
double strtod_read(const real_token &t) { return std::strtod(t.text.c_str(), nullptr); }

struct read_def {
    const char *name;
    double (*read)(const real_token &);
};

const read_def readers[] = {
    {"orderly", orderly_read},
    {"from_chars", from_chars_read},
    {"double_conversion", double_conversion_read},
    {"strtod", strtod_read},
};

int register_all()
{
    for (const set_def &set : sets) {
        if (set.values == subnormals || set.values == huge)
            continue;  // the general reader's ground, no case worth a row
        for (const read_def &r : readers) {
            auto read = r.read;
            // The benchmark runs long after this loop has ended, so the lambda captures copies:
            // the reader's pointer, and the address of an element of sets, which lives as long as
            // the program.
            const set_def *which = &set;
            benchmark::RegisterBenchmark(
                (std::string("read/") + set.name + "/" + r.name).c_str(),
                [read, which](benchmark::State &s) {
                    // One lambda expression means one pair of statics, shared by all read
                    // benchmarks. Only one set is held at a time; the readers of a set are
                    // registered in a row, so they reuse it, as do repeated calls by the library.
                    static std::vector<real_token> texts;
                    static const set_def *loaded = nullptr;
                    if (loaded != which) {
                        texts.clear();
                        for (const std::string &t : texts_of(*which))
                            texts.push_back(token_of(t));
                        loaded = which;
                    }
                    if (texts.empty()) {
                        s.SkipWithError("no values (set ORDERLY_BENCH_DATA)");
                        return;
                    }
                    // Loading and token_of's digit scan are finished by now, so only the
                    // conversions are timed.
                    for (auto _ : s)
                        for (const real_token &t : texts)
                            benchmark::DoNotOptimize(read(t));
                    s.SetItemsProcessed(static_cast<int64_t>(s.iterations() * texts.size()));
                });
        }
    }
    for (const set_def &set : sets) {
        for (const case_def &c : cases) {
            auto format = c.format;
            auto values = set.values;
            // The call to values() is an argument of run(), so a set built on first use is
            // complete before the timed loop starts.
            benchmark::RegisterBenchmark(
                (std::string("reals/") + set.name + "/" + c.name).c_str(),
                [format, values](benchmark::State &s) { run(s, values(), format); });
        }
    }
    return 0;
}

// This initialiser runs before main, so the benchmarks are already registered when BENCHMARK_MAIN
// runs them. It stands below the three tables that register_all reads.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
