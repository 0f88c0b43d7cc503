// A std::vector of 10,000 small structs to JSON text and back: through
// orderly.hpp's ORDERLY_STRUCT and through nlohmann/json's
// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE, the same struct declared to both, each
// side doing what its documentation shows (orderly::dump(vector), which
// streams the structs through the writer; nlohmann's value of the vector,
// dump; orderly::parse_as<vector>(text), which reads the structs through the
// event reader; nlohmann's parse, get).  The orderly_tree rows take orderly's
// tree road (orderly::value(vector).dump(), orderly::parse(text).value_or),
// for comparison.  Both runs are checked to give back the structs they started from,
// outside the timed loops.  Compare the two rows of one operation, in one
// run (pinned with taskset: make bench-report does).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orderly.hpp"

namespace shop {

// The record that both libraries convert. Its members cover an integer, a string, a double, a bool
// and a nested array, so one vector of it exercises each of these conversions.
struct order {
    int64_t id = 0;
    std::string customer;
    double amount = 0;
    bool paid = false;
    std::vector<int> items;
    // The checks before the timed loops rest on this. Amounts are compared exactly, so a library
    // that wrote too few digits to restore the same double would fail its check.
    bool operator==(const order &o) const
    {
        return id == o.id && customer == o.customer && amount == o.amount && paid == o.paid &&
               items == o.items;
    }
};
// Both lists must name the same members as the struct, or the two libraries would do different
// work. They stand in the struct's own namespace because nlohmann/json finds its generated to_json
// and from_json by argument-dependent lookup.
ORDERLY_STRUCT(order, id, customer, amount, paid, items)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(order, id, customer, amount, paid, items)

}  // namespace shop

namespace {

constexpr uint64_t orders_seed = 0x636f6e7665727431u;  // fixed: every run converts the same orders
// Sizes the vector and also scales the item rate in report, so the two cannot drift apart.
constexpr size_t order_count = 10000;

// Builds the orders on the first call and returns the same vector from then on. Each benchmark
// that calls it does so before its timed loop, so generation is never timed.
const std::vector<shop::order> &orders()
{
    static const std::vector<shop::order> all = [] {
        std::mt19937_64 rng(orders_seed);
        std::vector<shop::order> out(order_count);
        for (size_t i = 0; i < out.size(); i++) {
            shop::order &o = out[i];
            // Ids run from 1000000 to 1009999, so each takes seven digits in the text.
            o.id = static_cast<int64_t>(1000000 + i);
            o.customer = "customer-" + std::to_string(rng() % 100000);
            // A remainder of 123456 becomes 1234.56; the range is 0 to 9999.99. The order of the
            // draws is part of the data: adding or moving one changes what follows it, and figures
            // from before and after no longer compare.
            o.amount = static_cast<double>(rng() % 1000000) / 100.0;  // cents
            o.paid = rng() & 1;
            // One to four items, so the array is never empty.
            o.items.resize(1 + rng() % 4);
            for (int &item : o.items)
                item = static_cast<int>(rng() % 5000);
        }
        return out;
    }();
    return all;
}

// Takes the size of one text and multiplies by the iterations, so it belongs after the loop: 50
// iterations count as 500,000 orders.
void report(benchmark::State &state, size_t bytes)
{
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order_count));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// ---- orderly ---------------------------------------------------------------

std::string orderly_text(const std::vector<shop::order> &in) { return orderly::dump(in); }

std::string orderly_tree_text(const std::vector<shop::order> &in)
{
    return orderly::value(in).dump();
}

std::vector<shop::order> orderly_orders(const std::string &text)
{
    // A failed parse becomes an empty vector, which cannot equal the 10,000 orders, so callers
    // notice it by comparing contents or size.
    return orderly::parse_as<std::vector<shop::order>>(text).value_or(std::vector<shop::order>{});
}

std::vector<shop::order> orderly_tree_orders(const std::string &text)
{
    return orderly::parse(text).value_or(std::vector<shop::order>{});
}

void orderly_to_text(benchmark::State &state)
{
    const std::vector<shop::order> &in = orders();
    if (orderly_orders(orderly_text(in)) != in) {
        state.SkipWithError("the text does not read back to the orders");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        // The string is created and destroyed in each pass, so its allocation and release are part
        // of the figure.
        std::string text = orderly_text(in);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    report(state, bytes);
}

void orderly_tree_to_text(benchmark::State &state)
{
    const std::vector<shop::order> &in = orders();
    // Equal texts mean both orderly rows are measured over the same bytes. Reading the text back
    // is left to orderly_to_text.
    if (orderly_tree_text(in) != orderly_text(in)) {
        state.SkipWithError("the tree and the writer write different texts");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = orderly_tree_text(in);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    report(state, bytes);
}

void orderly_from_text(benchmark::State &state)
{
    // Each library reads text it wrote itself. nlohmann::json keeps members sorted by key, so its
    // text starts an order with amount, not id.
    const std::string text = orderly_text(orders());
    if (orderly_orders(text) != orders()) {
        state.SkipWithError("the text does not read back to the orders");
        return;
    }
    for (auto _ : state) {
        std::vector<shop::order> out = orderly_orders(text);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, text.size());
}

void orderly_tree_from_text(benchmark::State &state)
{
    const std::string text = orderly_text(orders());
    if (orderly_tree_orders(text) != orders()) {
        state.SkipWithError("the text does not read back to the orders");
        return;
    }
    for (auto _ : state) {
        std::vector<shop::order> out = orderly_tree_orders(text);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, text.size());
}

void orderly_round_trip(benchmark::State &state)
{
    const std::vector<shop::order> &in = orders();
    size_t bytes = 0;
    bool same = true;
    for (auto _ : state) {
        std::string text = orderly_text(in);
        std::vector<shop::order> out = orderly_orders(text);
        bytes = text.size();
        // Only the count is compared, as this runs inside the timed loop: a failed parse gives 0
        // against 10,000 and clears the flag for good. Contents are compared in orderly_to_text.
        same &= out.size() == in.size();
        benchmark::DoNotOptimize(out.data());
    }
    if (!same)
        state.SkipWithError("a round trip lost orders");
    // The text is counted once per pass although it is both written and read.
    report(state, bytes);
}

// ---- nlohmann/json -----------------------------------------------------------

std::string nlohmann_text(const std::vector<shop::order> &in) { return nlohmann::json(in).dump(); }

// Malformed text or a member of the wrong type throws here, where orderly_orders falls back to an
// empty vector.
std::vector<shop::order> nlohmann_orders(const std::string &text)
{
    return nlohmann::json::parse(text).get<std::vector<shop::order>>();
}

void nlohmann_to_text(benchmark::State &state)
{
    const std::vector<shop::order> &in = orders();
    if (nlohmann_orders(nlohmann_text(in)) != in) {
        state.SkipWithError("the text does not read back to the orders");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = nlohmann_text(in);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    report(state, bytes);
}

void nlohmann_from_text(benchmark::State &state)
{
    const std::string text = nlohmann_text(orders());
    if (nlohmann_orders(text) != orders()) {
        state.SkipWithError("the text does not read back to the orders");
        return;
    }
    for (auto _ : state) {
        std::vector<shop::order> out = nlohmann_orders(text);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, text.size());
}

void nlohmann_round_trip(benchmark::State &state)
{
    const std::vector<shop::order> &in = orders();
    size_t bytes = 0;
    bool same = true;
    for (auto _ : state) {
        std::string text = nlohmann_text(in);
        std::vector<shop::order> out = nlohmann_orders(text);
        bytes = text.size();
        same &= out.size() == in.size();
        benchmark::DoNotOptimize(out.data());
    }
    if (!same)
        state.SkipWithError("a round trip lost orders");
    report(state, bytes);
}

}  // namespace

// Each pair runs back to back, so the two figures share machine state.
BENCHMARK(orderly_to_text)->Name("convert/to_text/orderly")->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_to_text)->Name("convert/to_text/nlohmann")->Unit(benchmark::kMillisecond);
// Registered after the pair it is compared with, so that the pair stays adjacent.
BENCHMARK(orderly_tree_to_text)
    ->Name("convert/to_text/orderly_tree")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(orderly_from_text)->Name("convert/from_text/orderly")->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_from_text)->Name("convert/from_text/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(orderly_tree_from_text)
    ->Name("convert/from_text/orderly_tree")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(orderly_round_trip)->Name("convert/round_trip/orderly")->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_round_trip)->Name("convert/round_trip/nlohmann")->Unit(benchmark::kMillisecond);

// Supplies main, which reads the library's own flags; --benchmark_filter=convert/to_text, for
// example, runs only the three writing rows.
BENCHMARK_MAIN();
