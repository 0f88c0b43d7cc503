// Memory held by the tree of each corpus (canada, citm_catalog, twitter):
// orderly's values built through the public constructors and by its decoder
// (json_parse), next to the trees of nlohmann/json (ordered_json and the
// std::map json), RapidJSON's pool DOM, cJSON and json-c.  The figures are
// counters, not times:
//
//   bytes       bytes requested by the blocks the tree holds
//   blocks      number of those blocks
//   heap_bytes  what glibc's malloc spends on them, header and rounding included
//
// orderly is counted through its allocation hooks, nlohmann/json through a
// counting global operator new (this executable only), RapidJSON through the
// base allocator of its pool and cJSON through its hooks.  json-c has no
// hooks: its row is the change in glibc's own count of bytes in use
// (mallinfo2), which holds heap_bytes only.  Every count is the difference
// between just before and just after the tree is built, so the input text,
// the loaders' scratch space and the benchmark library stay out of it.
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "jsonc_peer.h"
#include "orderly.h"

#ifndef ORDERLY_BENCH_DATA_DIR
#  define ORDERLY_BENCH_DATA_DIR "../shared/bench-data"
#endif

namespace {

// ---- counting blocks -------------------------------------------------------

// Live blocks and bytes of one family of allocations.  A block carries its
// requested size in a header in front of it, so frees can be counted exactly
// without asking the allocator.
struct tally {
    int64_t bytes = 0;
    int64_t blocks = 0;
    int64_t heap_bytes = 0;
};

constexpr size_t header = 16;  // keeps the block's alignment at malloc's 16

// glibc's chunk for a request of n bytes on a 64-bit target: n plus the
// 8-byte size field, rounded up to 16, at least 32.
int64_t chunk_bytes(size_t n)
{
    size_t chunk = (n + 8 + 15) & ~static_cast<size_t>(15);
    return static_cast<int64_t>(chunk < 32 ? 32 : chunk);
}

void *counted_alloc(tally &t, size_t n)
{
    if (n > SIZE_MAX - header)
        return nullptr;
    char *block = static_cast<char *>(std::malloc(n + header));
    if (!block)
        return nullptr;
    std::memcpy(block, &n, sizeof n);
    t.bytes += static_cast<int64_t>(n);
    t.blocks++;
    t.heap_bytes += chunk_bytes(n);
    return block + header;
}

void counted_free(tally &t, void *p)
{
    if (!p)
        return;
    char *block = static_cast<char *>(p) - header;
    size_t n;
    std::memcpy(&n, block, sizeof n);
    t.bytes -= static_cast<int64_t>(n);
    t.blocks--;
    t.heap_bytes -= chunk_bytes(n);
    std::free(block);
}

tally orderly_tally, new_tally, rapidjson_tally, cjson_tally;

void *orderly_alloc(size_t n) { return counted_alloc(orderly_tally, n); }
void orderly_free(void *p) { counted_free(orderly_tally, p); }
void *cjson_alloc(size_t n) { return counted_alloc(cjson_tally, n); }
void cjson_free(void *p) { counted_free(cjson_tally, p); }

// The base allocator under RapidJSON's pool: the pool's chunks and the
// parser's stack come from here.
struct rapidjson_counting_allocator {
    static const bool kNeedFree = true;
    void *Malloc(size_t n) { return n ? counted_alloc(rapidjson_tally, n) : nullptr; }
    void *Realloc(void *p, size_t old_size, size_t new_size)
    {
        if (new_size == 0) {
            counted_free(rapidjson_tally, p);
            return nullptr;
        }
        void *fresh = counted_alloc(rapidjson_tally, new_size);
        if (fresh && p)
            std::memcpy(fresh, p, old_size < new_size ? old_size : new_size);
        counted_free(rapidjson_tally, p);
        return fresh;
    }
    static void Free(void *p) { counted_free(rapidjson_tally, p); }
};

using rapidjson_document =
    rapidjson::GenericDocument<rapidjson::UTF8<>,
                               rapidjson::MemoryPoolAllocator<rapidjson_counting_allocator>,
                               rapidjson_counting_allocator>;

}  // namespace

// nlohmann/json allocates through std::allocator, that is through these.
// Over-aligned forms are left to the library: nothing here uses them.  Kept
// out of line: inlined into a caller, g++ pairs the header arithmetic with the
// caller's allocation and warns about bounds that are in fact fine.
[[gnu::noinline]] void *operator new(size_t n)
{
    if (void *p = counted_alloc(new_tally, n))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void *operator new[](size_t n) { return operator new(n); }
[[gnu::noinline]] void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    return counted_alloc(new_tally, n);
}
[[gnu::noinline]] void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return counted_alloc(new_tally, n);
}
[[gnu::noinline]] void operator delete(void *p) noexcept { counted_free(new_tally, p); }
[[gnu::noinline]] void operator delete[](void *p) noexcept { counted_free(new_tally, p); }
[[gnu::noinline]] void operator delete(void *p, size_t) noexcept { counted_free(new_tally, p); }
[[gnu::noinline]] void operator delete[](void *p, size_t) noexcept { counted_free(new_tally, p); }
[[gnu::noinline]] void operator delete(void *p, const std::nothrow_t &) noexcept
{
    counted_free(new_tally, p);
}
[[gnu::noinline]] void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    counted_free(new_tally, p);
}

namespace {

std::string read_corpus(const std::string &file)
{
    const char *dir = std::getenv("ORDERLY_BENCH_DATA");
    std::ifstream in(std::string(dir && *dir ? dir : ORDERLY_BENCH_DATA_DIR) + "/" + file,
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- orderly values from RapidJSON's DOM -----------------------------------

// The scratch DOM lives in RapidJSON's default allocator, outside every tally.
json_value *orderly_from(const rapidjson::Value &v)
{
    switch (v.GetType()) {
    case rapidjson::kNullType: return json_null_value();
    case rapidjson::kFalseType: return json_false_value();
    case rapidjson::kTrueType: return json_true_value();
    case rapidjson::kStringType: return json_stringn_create(v.GetString(), v.GetStringLength());
    case rapidjson::kNumberType:
        if (v.IsInt64())
            return json_integer_create(v.GetInt64());
        // Beyond int64 there is no integer value; the corpora have none.
        return json_real_create(v.GetDouble());
    case rapidjson::kArrayType: {
        json_value *array = json_array_create();
        for (const rapidjson::Value &element : v.GetArray()) {
            if (json_array_append_new(array, orderly_from(element)) != 0) {
                json_release(array);
                return nullptr;
            }
        }
        return array;
    }
    case rapidjson::kObjectType: {
        json_value *object = json_object_create();
        for (const auto &member : v.GetObject()) {
            if (json_object_setn_new(object, member.name.GetString(), member.name.GetStringLength(),
                                     orderly_from(member.value)) != 0) {
                json_release(object);
                return nullptr;
            }
        }
        return object;
    }
    }
    return nullptr;
}

// ---- the benchmarks --------------------------------------------------------

int64_t glibc_in_use()
{
    struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

bool operator==(const tally &a, const tally &b)
{
    return a.bytes == b.bytes && a.blocks == b.blocks && a.heap_bytes == b.heap_bytes;
}

// Counters are set only after the tree is gone: they allocate.  Releasing a
// tree must give back exactly what building it took; anything else means the
// counting (or the release) is wrong and the figures with it.
void report(benchmark::State &state, const tally &before, const tally &after, const tally &released)
{
    if (!(released == before)) {
        state.SkipWithError("the release did not give back what the build took");
        return;
    }
    state.counters["bytes"] = static_cast<double>(after.bytes - before.bytes);
    state.counters["blocks"] = static_cast<double>(after.blocks - before.blocks);
    state.counters["heap_bytes"] = static_cast<double>(after.heap_bytes - before.heap_bytes);
}

constexpr unsigned rapidjson_flags = rapidjson::kParseFullPrecisionFlag;

// Each benchmark builds the tree once per iteration and counts what it holds
// before releasing it; the counts do not depend on the iteration.
void bench_orderly(benchmark::State &state, const std::string &file)
{
    const std::string text = read_corpus(file);
    rapidjson::Document dom;
    if (dom.Parse<rapidjson_flags>(text.c_str(), text.size()).HasParseError()) {
        state.SkipWithError("cannot parse the corpus (set ORDERLY_BENCH_DATA)");
        return;
    }
    for (auto _ : state) {
        tally before = orderly_tally;
        json_value *tree = orderly_from(dom);
        tally after = orderly_tally;
        if (!tree) {
            state.SkipWithError("building orderly values failed");
            return;
        }
        json_release(tree);
        report(state, before, after, orderly_tally);
    }
}

// The same tree from orderly's own decoder.
void bench_orderly_parse(benchmark::State &state, const std::string &file)
{
    const std::string text = read_corpus(file);
    for (auto _ : state) {
        tally before = orderly_tally;
        json_parse_error error;
        json_value *tree = json_parse(text.data(), text.size(), 0, &error);
        tally after = orderly_tally;
        if (!tree) {
            state.SkipWithError(text.empty() ? "cannot read the corpus (set ORDERLY_BENCH_DATA)"
                                             : error.message);
            return;
        }
        json_release(tree);
        report(state, before, after, orderly_tally);
    }
}

// A document of many small objects, as services exchange them: 100,000 of
// {"id":N,"name":"item N","tags":["a","b","c"],"v":0.x,"nested":{"x":N,"y":[1,2,3]}}
// in an array.  text_ratio is the tree's heap_bytes over the text's length.
std::string small_objects_text()
{
    std::string t = "[";
    for (int i = 0; i < 100000; i++) {
        const std::string n = std::to_string(i);
        t += (i ? ",{\"id\":" : "{\"id\":") + n + ",\"name\":\"item " + n +
             "\",\"tags\":[\"a\",\"b\",\"c\"],\"v\":0." + std::to_string(i % 10) +
             ",\"nested\":{\"x\":" + n + ",\"y\":[1,2,3]}}";
    }
    return t + "]";
}

void bench_orderly_parse_small_objects(benchmark::State &state)
{
    const std::string text = small_objects_text();
    for (auto _ : state) {
        tally before = orderly_tally;
        json_value *tree = json_parse(text.data(), text.size(), 0, nullptr);
        tally after = orderly_tally;
        if (!tree) {
            state.SkipWithError("cannot parse the document of small objects");
            return;
        }
        json_release(tree);
        report(state, before, after, orderly_tally);
        state.counters["text_bytes"] = static_cast<double>(text.size());
        state.counters["text_ratio"] =
            static_cast<double>(after.heap_bytes - before.heap_bytes) / static_cast<double>(text.size());
    }
}

template <typename Json>
void bench_nlohmann(benchmark::State &state, const std::string &file)
{
    const std::string text = read_corpus(file);
    for (auto _ : state) {
        tally before = new_tally;
        Json *tree = new Json(Json::parse(text, nullptr, false));
        tally after = new_tally;
        if (tree->is_discarded()) {
            delete tree;
            state.SkipWithError("cannot parse the corpus (set ORDERLY_BENCH_DATA)");
            return;
        }
        delete tree;
        report(state, before, after, new_tally);
    }
}

void bench_rapidjson(benchmark::State &state, const std::string &file)
{
    const std::string text = read_corpus(file);
    for (auto _ : state) {
        tally before = rapidjson_tally;
        auto *tree = new rapidjson_document;
        bool failed = tree->Parse<rapidjson_flags>(text.c_str(), text.size()).HasParseError();
        tally after = rapidjson_tally;
        delete tree;
        if (failed) {
            state.SkipWithError("cannot parse the corpus (set ORDERLY_BENCH_DATA)");
            return;
        }
        report(state, before, after, rapidjson_tally);
    }
}

void bench_cjson(benchmark::State &state, const std::string &file)
{
    const std::string text = read_corpus(file);
    for (auto _ : state) {
        tally before = cjson_tally;
        cJSON *tree = cJSON_ParseWithLength(text.c_str(), text.size());
        tally after = cjson_tally;
        if (!tree) {
            state.SkipWithError("cannot parse the corpus (set ORDERLY_BENCH_DATA)");
            return;
        }
        cJSON_Delete(tree);
        report(state, before, after, cjson_tally);
    }
}

void bench_jsonc(benchmark::State &state, const std::string &file)
{
    const std::string text = read_corpus(file);
    for (auto _ : state) {
        int64_t before = glibc_in_use();
        jsonc_document *tree = jsonc_load(text.data(), text.size());
        int64_t after = glibc_in_use();
        if (!tree) {
            state.SkipWithError("cannot parse the corpus (set ORDERLY_BENCH_DATA)");
            return;
        }
        state.counters["heap_bytes"] = static_cast<double>(after - before);
        jsonc_free(tree);
    }
}

void register_all()
{
    const char *files[] = {"canada.json", "citm_catalog.json", "twitter.json"};
    for (const char *f : files) {
        std::string file = f;
        std::string prefix = "memory/" + file.substr(0, file.find('.')) + "/";
        auto add = [&](const char *impl, auto &&fn) {
            // The counts are exact and the same every time: one iteration is enough.
            benchmark::RegisterBenchmark((prefix + impl).c_str(), fn, file)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        };
        add("orderly", bench_orderly);
        add("orderly_parse", bench_orderly_parse);
        add("nlohmann_ordered_json", bench_nlohmann<nlohmann::ordered_json>);
        add("nlohmann_json", bench_nlohmann<nlohmann::json>);
        add("rapidjson_Document", bench_rapidjson);
        add("cJSON", bench_cjson);
        add("json-c", bench_jsonc);
    }
    benchmark::RegisterBenchmark("memory/small_objects/orderly_parse",
                                 bench_orderly_parse_small_objects)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv)
{
    // Before the first library call, as the hooks require.
    json_alloc_hook = orderly_alloc;
    json_free_hook = orderly_free;
    cJSON_Hooks hooks = {cjson_alloc, cjson_free};
    cJSON_InitHooks(&hooks);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
