// Real number text: format_real (shortest, and with a precision) against
// std::to_chars and glibc's snprintf, over the 111,080 reals of canada.json
// (coordinates with up to 17 significant digits) and over random bit patterns.
#include <benchmark/benchmark.h>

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

#include "number_format.h"

using namespace orderly::internal;

#ifndef ORDERLY_BENCH_DATA_DIR
#define ORDERLY_BENCH_DATA_DIR "../shared/bench-data"
#endif

namespace {

// The number tokens of a JSON text that have a fraction or an exponent.
std::vector<double> reals_of(const std::string &file)
{
    const char *dir = std::getenv("ORDERLY_BENCH_DATA");
    std::ifstream in(std::string(dir && *dir ? dir : ORDERLY_BENCH_DATA_DIR) + "/" + file);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<double> out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
            size_t end = i;
            bool real = false;
            while (end < text.size() && std::strchr("+-0123456789.eE", text[end])) {
                real |= text[end] == '.' || text[end] == 'e' || text[end] == 'E';
                end++;
            }
            if (real)
                out.push_back(std::strtod(text.substr(i, end - i).c_str(), nullptr));
            i = end;
        } else if (text[i] == '"') {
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
            if (d == d && d - d == 0)  // finite
                v.push_back(d);
        }
        return v;
    }();
    return values;
}

template <class Format>
void run(benchmark::State &state, const std::vector<double> &values, Format format)
{
    if (values.empty()) {
        state.SkipWithError("no values (set ORDERLY_BENCH_DATA)");
        return;
    }
    char buffer[32];
    size_t bytes = 0;
    for (auto _ : state) {
        for (double v : values) {
            int n = format(buffer, v);
            benchmark::DoNotOptimize(buffer);
            bytes += static_cast<size_t>(n);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

int orderly_shortest(char *b, double v) { return format_real(b, 25, 0, v); }
int orderly_precision15(char *b, double v) { return format_real(b, 25, 15, v); }
int to_chars_shortest(char *b, double v) { return static_cast<int>(std::to_chars(b, b + 32, v).ptr - b); }
int snprintf_17g(char *b, double v) { return std::snprintf(b, 32, "%.17g", v); }
int snprintf_15g(char *b, double v) { return std::snprintf(b, 32, "%.15g", v); }

struct case_def {
    const char *name;
    int (*format)(char *, double);
};

const case_def cases[] = {
    {"format_real_shortest", orderly_shortest},
    {"format_real_precision15", orderly_precision15},
    {"to_chars_shortest", to_chars_shortest},
    {"snprintf_%.17g", snprintf_17g},
    {"snprintf_%.15g", snprintf_15g},
};

int register_all()
{
    for (const case_def &c : cases) {
        auto format = c.format;
        benchmark::RegisterBenchmark((std::string("reals/canada/") + c.name).c_str(),
                                     [format](benchmark::State &s) { run(s, canada(), format); });
        benchmark::RegisterBenchmark((std::string("reals/random_bits/") + c.name).c_str(),
                                     [format](benchmark::State &s) { run(s, random_bits(), format); });
    }
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
