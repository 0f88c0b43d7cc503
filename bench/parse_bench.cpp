// Parsing the classic corpora (canada, citm_catalog, twitter) into a tree,
// next to RapidJSON (Document::Parse, full precision and UTF-8 validation, as
// strict as ours), nlohmann ordered_json, cJSON, json-c and simdjson's DOM
// parser.  Figures are MB/s of input; every iteration builds the whole tree
// and frees it again (simdjson reuses its parser, as it is meant to be used).
//
// The release rows time the freeing of the tree alone, orderly's and
// RapidJSON's.
//
// The events/ rows read the same corpora without a tree: json_parse_events
// with every callback null (a validating scan that still decodes strings and
// numbers) next to RapidJSON's Reader with a handler that does nothing (full
// precision, UTF-8 validated).  The reader/ rows walk a newline-delimited log
// of 200,000 records with json_reader_next, next to splitting it into lines
// and calling json_parse on each.  The ndjson/ rows read twitter's statuses,
// one a line, with json_reader (from memory through a read callback, and from
// a FILE) next to simdjson's parse_many.
//
// The position/ rows parse and release each corpus with and without an
// error record (json_parse, json_parse_events, and json_reader_next over the
// log): their difference is what a success's position costs.
//
// The orderly rows also carry, as counters, the bytes and blocks the tree
// holds (counted through the allocation hooks, once, outside the timing).
//
// With ORDERLY_BENCH_BIG_FILE set to the path of a (generated) file,
// BM_parse_file reads it with json_parse_file and reports its throughput and
// the peak of the bytes live through the hooks (tree, window and stacks).
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>

#include "orderly.h"
#include "orderly.hpp"

#ifndef ORDERLY_BENCH_DATA_DIR
#  define ORDERLY_BENCH_DATA_DIR "../shared/bench-data"
#endif

void *jsonc_parse_tree(const char *text, size_t length);
void jsonc_free_tree(void *tree);

namespace {

std::string data_path(const std::string &file)
{
    const char *dir = std::getenv("ORDERLY_BENCH_DATA");
    return std::string(dir && *dir ? dir : ORDERLY_BENCH_DATA_DIR) + "/" + file;
}

const std::string &corpus(const std::string &name)
{
    static std::string texts[3];
    static const char *names[3] = {"canada", "citm_catalog", "twitter"};
    for (int i = 0; i < 3; i++) {
        if (name != names[i])
            continue;
        if (texts[i].empty()) {
            std::ifstream in(data_path(name + ".json"), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            texts[i] = s.str();
            if (texts[i].empty()) {
                std::fprintf(stderr, "cannot read %s\n", data_path(name + ".json").c_str());
                std::exit(1);
            }
        }
        return texts[i];
    }
    std::abort();
}

// ---- counting hooks: bytes held, with a size header per block ---------------

constexpr size_t header = 16;
int64_t live_bytes = 0, live_blocks = 0, peak_bytes = 0;

void *counting_alloc(size_t n)
{
    char *b = static_cast<char *>(std::malloc(n + header));
    if (!b)
        return nullptr;
    std::memcpy(b, &n, sizeof n);
    live_bytes += static_cast<int64_t>(n);
    live_blocks++;
    if (live_bytes > peak_bytes)
        peak_bytes = live_bytes;
    return b + header;
}

void counting_free(void *p)
{
    char *b = static_cast<char *>(p) - header;
    size_t n;
    std::memcpy(&n, b, sizeof n);
    live_bytes -= static_cast<int64_t>(n);
    live_blocks--;
    std::free(b);
}

// ---- the parsers --------------------------------------------------------------

void BM_orderly(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    // The tree's memory, counted once.
    {
        json_alloc_fn a = json_alloc_hook;
        json_free_fn f = json_free_hook;
        json_alloc_hook = counting_alloc;
        json_free_hook = counting_free;
        const int64_t bytes0 = live_bytes, blocks0 = live_blocks;
        json_value *v = json_parse(text.data(), text.size(), 0, nullptr);
        if (!v) {
            state.SkipWithError("parse failed");
            return;
        }
        state.counters["tree_bytes"] = static_cast<double>(live_bytes - bytes0);
        state.counters["tree_blocks"] = static_cast<double>(live_blocks - blocks0);
        state.counters["input_bytes"] = static_cast<double>(text.size());
        json_release(v);
        json_alloc_hook = a;
        json_free_hook = f;
    }
    for (auto _ : state) {
        json_value *v = json_parse(text.data(), text.size(), 0, nullptr);
        benchmark::DoNotOptimize(v);
        json_release(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_rapidjson(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(
            text.data(), text.size());
        if (d.HasParseError()) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Parse and release with and without an error record, the pair that shows
// what asking for the position costs a success (the record gets the offset,
// line and column where the parse ended).
void BM_orderly_position(benchmark::State &state, const char *name, bool with_error)
{
    const std::string &text = corpus(name);
    json_parse_error error;
    json_parse_error *out = with_error ? &error : nullptr;
    for (auto _ : state) {
        json_value *v = json_parse(text.data(), text.size(), 0, out);
        if (!v) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(v);
        json_release(v);
    }
    if (with_error)
        state.counters["line"] = static_cast<double>(error.line);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The release alone, timed by hand around the call (each iteration's parse
// is outside the timing).
void BM_release_orderly(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    for (auto _ : state) {
        json_value *v = json_parse(text.data(), text.size(), 0, nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        json_release(v);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_release_rapidjson(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    for (auto _ : state) {
        auto *d = new rapidjson::Document;
        d->Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(
            text.data(), text.size());
        const auto t0 = std::chrono::steady_clock::now();
        delete d;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Member lookups in a decoded tree: every key of every object of more than
// eight members (the ones with buckets), each found, then the same key with
// one byte more, missed.  Decoded tables carry more members per bucket than
// built ones, which this row prices.
void collect_keyed(json_value *v, std::vector<std::pair<json_value *, std::string>> &keys)
{
    if (json_typeof(v) == JSON_ARRAY) {
        for (size_t i = 0; i < json_array_size(v); i++)
            collect_keyed(json_array_at(v, i), keys);
        return;
    }
    if (json_typeof(v) != JSON_OBJECT)
        return;
    const bool bucketed = json_object_size(v) > 8;
    for (json_object_entry *e = json_object_first_entry(v); e; e = json_object_next_entry(v, e)) {
        if (bucketed)
            keys.emplace_back(v, std::string(json_object_entry_key(e), json_object_entry_key_len(e)));
        collect_keyed(json_object_entry_value(e), keys);
    }
}

void BM_decoded_lookup(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    json_value *root = json_parse(text.data(), text.size(), 0, nullptr);
    std::vector<std::pair<json_value *, std::string>> keys;
    collect_keyed(root, keys);
    std::vector<std::string> misses;
    for (const auto &k : keys)
        misses.push_back(k.second + "~");
    for (auto _ : state) {
        size_t found = 0;
        for (size_t i = 0; i < keys.size(); i++) {
            found += json_object_getn(keys[i].first, keys[i].second.data(), keys[i].second.size()) != nullptr;
            found += json_object_getn(keys[i].first, misses[i].data(), misses[i].size()) != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["keys"] = static_cast<double>(keys.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size() * 2));
    json_release(root);
}

void BM_nlohmann_ordered(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    for (auto _ : state) {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(text.begin(), text.end());
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_cjson(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    for (auto _ : state) {
        cJSON *j = cJSON_ParseWithLength(text.data(), text.size());
        if (!j) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(j);
        cJSON_Delete(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_jsonc(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    for (auto _ : state) {
        void *t = jsonc_parse_tree(text.data(), text.size());
        if (!t) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(t);
        jsonc_free_tree(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_simdjson_dom(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- without a tree -------------------------------------------------------------

void BM_orderly_events(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    const json_events none = {};
    for (auto _ : state) {
        if (json_parse_events(text.data(), text.size(), 0, &none, nullptr, nullptr) != 0) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same pair through the event reader, every callback null.
void BM_orderly_events_position(benchmark::State &state, const char *name, bool with_error)
{
    const std::string &text = corpus(name);
    const json_events none = {};
    json_parse_error error;
    json_parse_error *out = with_error ? &error : nullptr;
    for (auto _ : state) {
        if (json_parse_events(text.data(), text.size(), 0, &none, nullptr, out) != 0) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

struct null_handler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, null_handler> {
    bool Default() { return true; }
};

void BM_rapidjson_reader(benchmark::State &state, const char *name)
{
    const std::string &text = corpus(name);
    for (auto _ : state) {
        rapidjson::Reader reader;
        null_handler handler;
        rapidjson::StringStream in(text.c_str());
        if (reader
                .Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(
                    in, handler)
                .IsError()) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A log of 200,000 records, one per line, of about 130 bytes each.
const std::string &log_text()
{
    static std::string text;
    if (text.empty()) {
        for (int i = 0; i < 200000; i++)
            text += "{\"ts\":" + std::to_string(1700000000 + i) + ",\"level\":\"" +
                    (i % 7 ? "info" : "warn") + "\",\"msg\":\"request served in " +
                    std::to_string(i % 977) + " ms\",\"path\":\"/api/v1/items/" +
                    std::to_string(i) + "\",\"ok\":" + (i % 13 ? "true" : "false") + "}\n";
    }
    return text;
}

struct memory_source {
    const std::string *text;
    size_t pos;
    static size_t read(char *buffer, size_t size, void *data)
    {
        memory_source *m = static_cast<memory_source *>(data);
        const size_t n = std::min(size, m->text->size() - m->pos);
        std::memcpy(buffer, m->text->data() + m->pos, n);
        m->pos += n;
        return n;
    }
};

// The log through the reader, with an error record for every value when
// `positions` (reader/log/orderly_reader is the row without).
void BM_reader_log(benchmark::State &state, bool positions)
{
    const std::string &text = log_text();
    for (auto _ : state) {
        memory_source src{&text, 0};
        json_reader *r = json_reader_create(memory_source::read, &src, 0);
        json_value *v;
        json_parse_error error;
        size_t n = 0;
        while (json_reader_next(r, &v, positions ? &error : nullptr) == 1) {
            n++;
            json_release(v);
        }
        json_reader_destroy(r);
        if (n != 200000) {
            state.SkipWithError("reader failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same log cut into lines (copied out, as getline does) and parsed one
// by one.
void BM_lines_then_parse(benchmark::State &state)
{
    const std::string &text = log_text();
    for (auto _ : state) {
        size_t n = 0;
        std::string line;
        for (size_t at = 0; at < text.size();) {
            const size_t lf = text.find('\n', at);
            line.assign(text, at, lf - at);
            at = lf + 1;
            json_value *v = json_parse(line.data(), line.size(), 0, nullptr);
            n += v != nullptr;
            json_release(v);
        }
        if (n != 200000) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- newline-delimited JSON: twitter's statuses, one a line ---------------------

// Each status of twitter.json compact on a line of its own, the hundred
// repeated until the text passes 4 MB.
const std::string &ndjson_text()
{
    static std::string text;
    if (text.empty()) {
        const std::string &whole = corpus("twitter");
        json_value *root = json_parse(whole.data(), whole.size(), 0, nullptr);
        json_value *statuses = json_object_get(root, "statuses");
        std::string once;
        const size_t count = json_array_size(statuses);
        for (size_t i = 0; i < count; i++) {
            char *line = json_encode_to_string(json_array_at(statuses, i), JSON_FMT_COMPACT);
            once += line;
            once += '\n';
            json_mem_free(line);
        }
        json_release(root);
        // Every status on one line: the rows' counts of values rest on it.
        if (count == 0 || static_cast<size_t>(std::count(once.begin(), once.end(), '\n')) != count) {
            std::fprintf(stderr, "twitter's statuses are not one a line\n");
            std::exit(1);
        }
        while (text.size() < 4 * 1000 * 1000)
            text += once;
    }
    return text;
}

size_t span_of(const char *from, const char *to) { return static_cast<size_t>(to - from); }

size_t ndjson_lines()
{
    const std::string &text = ndjson_text();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The text in a temporary file, read through json_reader_create_file.
std::FILE *ndjson_file()
{
    static std::FILE *file = nullptr;
    if (!file) {
        const std::string &text = ndjson_text();
        file = std::tmpfile();
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            std::abort();
        std::fflush(file);
    }
    return file;
}

// json_reader over the statuses, from memory through a read callback or from
// a FILE, with the reader's own flags (0, or the line mode) and with or
// without an error record for every value.
void BM_ndjson_orderly(benchmark::State &state, bool from_file, uint32_t flags, bool positions)
{
    const std::string &text = ndjson_text();
    const size_t lines = ndjson_lines();
    for (auto _ : state) {
        memory_source src{&text, 0};
        std::FILE *file = nullptr;
        if (from_file) {
            file = ndjson_file();
            std::rewind(file);
        }
        json_reader *r = from_file ? json_reader_create_file(file, flags)
                                   : json_reader_create(memory_source::read, &src, flags);
        json_value *v;
        json_parse_error error;
        size_t n = 0;
        while (json_reader_next(r, &v, positions ? &error : nullptr) == 1) {
            n++;
            json_release(v);
        }
        json_reader_destroy(r);
        if (n != lines) {
            state.SkipWithError("reader failed");
            return;
        }
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The C++ layer's line reader over the same FILE: json_reader in its line
// mode, with an error record for every value.
void BM_ndjson_cpp_read_lines(benchmark::State &state)
{
    const std::string &text = ndjson_text();
    const size_t lines = ndjson_lines();
    for (auto _ : state) {
        std::FILE *file = ndjson_file();
        std::rewind(file);
        orderly::line_reader reader = orderly::read_lines(file);
        size_t n = 0;
        for (orderly::value v : reader) {
            benchmark::DoNotOptimize(v);
            n++;
        }
        if (reader.failed() || n != lines) {
            state.SkipWithError("read_lines failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// What the reader's own work costs beside the parse: each line handed to
// json_parse where it lies (a parser set up per line), and the statuses as
// one array parsed at once (one set-up in all).
void BM_ndjson_parse_each_line(benchmark::State &state)
{
    const std::string &text = ndjson_text();
    const size_t lines = ndjson_lines();
    for (auto _ : state) {
        size_t n = 0;
        for (const char *at = text.data(), *end = at + text.size(); at < end;) {
            const char *lf = static_cast<const char *>(std::memchr(at, '\n', span_of(at, end)));
            json_value *v = json_parse(at, span_of(at, lf), 0, nullptr);
            n += v != nullptr;
            json_release(v);
            at = lf + 1;
        }
        if (n != lines) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ndjson_parse_as_array(benchmark::State &state)
{
    const std::string &lines = ndjson_text();
    std::string text = "[" + lines + "]";
    for (size_t i = text.find('\n'); i + 2 < text.size(); i = text.find('\n', i))
        text[i] = ',';
    for (auto _ : state) {
        json_value *v = json_parse(text.data(), text.size(), 0, nullptr);
        if (!v) {
            state.SkipWithError("parse failed");
            return;
        }
        json_release(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

// simdjson's reader of a sequence of documents, its parser reused (as
// parse_many is meant to be used), every document walked to by its iterator.
void BM_ndjson_simdjson(benchmark::State &state)
{
    const std::string &text = ndjson_text();
    const size_t lines = ndjson_lines();
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::document_stream docs;
        if (parser.parse_many(padded).get(docs) != simdjson::SUCCESS) {
            state.SkipWithError("parse_many failed");
            return;
        }
        size_t n = 0;
        for (auto doc : docs) {
            simdjson::dom::element e;
            if (doc.get(e) != simdjson::SUCCESS) {
                state.SkipWithError("parse_many failed");
                return;
            }
            benchmark::DoNotOptimize(e);
            n++;
        }
        if (n != lines) {
            state.SkipWithError("parse_many miscounted");
            return;
        }
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

double seconds_between(timeval from, timeval to)
{
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_usec - from.tv_usec) * 1e-6;
}

void BM_parse_file(benchmark::State &state)
{
    const char *path = std::getenv("ORDERLY_BENCH_BIG_FILE");
    json_alloc_fn a = json_alloc_hook;
    json_free_fn f = json_free_hook;
    json_alloc_hook = counting_alloc;
    json_free_hook = counting_free;
    int64_t bytes = 0;
    for (auto _ : state) {
        FILE *file = std::fopen(path, "rb");
        if (!file) {
            state.SkipWithError("cannot open ORDERLY_BENCH_BIG_FILE");
            break;
        }
        peak_bytes = live_bytes;
        json_parse_error e;
        json_value *v = json_parse_file(file, 0, &e);
        std::fclose(file);
        if (!v) {
            state.SkipWithError(e.message);
            break;
        }
        bytes = static_cast<int64_t>(e.offset);
        state.counters["tree_bytes"] = static_cast<double>(live_bytes);
        // Freeing a tree of gigabytes takes seconds of its own: timed apart.
        // The kernel's share is apart too: whether glibc hands the freed
        // heap back to the system (a brk shrink that unmaps every page) is
        // its trim setting's call and the heap's layout, not the walk's.
        state.PauseTiming();
        rusage r0, r1;
        getrusage(RUSAGE_THREAD, &r0);
        const auto t0 = std::chrono::steady_clock::now();
        json_release(v);
        state.counters["release_seconds"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        getrusage(RUSAGE_THREAD, &r1);
        state.counters["release_user_seconds"] = seconds_between(r0.ru_utime, r1.ru_utime);
        state.counters["release_kernel_seconds"] = seconds_between(r0.ru_stime, r1.ru_stime);
        state.ResumeTiming();
    }
    state.counters["peak_hook_bytes"] = static_cast<double>(peak_bytes);
    state.counters["input_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    json_alloc_hook = a;
    json_free_hook = f;
}

}  // namespace

int main(int argc, char **argv)
{
    for (const char *name : {"canada", "citm_catalog", "twitter"}) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("parse/" + n + "/orderly").c_str(), BM_orderly, name);
        benchmark::RegisterBenchmark(("parse/" + n + "/rapidjson").c_str(), BM_rapidjson, name);
        benchmark::RegisterBenchmark(("parse/" + n + "/nlohmann_ordered_json").c_str(),
                                     BM_nlohmann_ordered, name);
        benchmark::RegisterBenchmark(("parse/" + n + "/cJSON").c_str(), BM_cjson, name);
        benchmark::RegisterBenchmark(("parse/" + n + "/json-c").c_str(), BM_jsonc, name);
        benchmark::RegisterBenchmark(("parse/" + n + "/simdjson_dom").c_str(), BM_simdjson_dom,
                                     name);
        // A fixed count: the untimed parses would otherwise make the rows
        // run for minutes to gather their minimum time of releases.
        benchmark::RegisterBenchmark(("release/" + n + "/orderly").c_str(), BM_release_orderly,
                                     name)
            ->UseManualTime()
            ->Iterations(100);
        if (n != "canada")  // no object there has buckets
            benchmark::RegisterBenchmark(("lookup/" + n + "/orderly").c_str(), BM_decoded_lookup,
                                         name);
        benchmark::RegisterBenchmark(("release/" + n + "/rapidjson").c_str(), BM_release_rapidjson,
                                     name)
            ->UseManualTime()
            ->Iterations(100);
    }
    for (const char *name : {"canada", "citm_catalog", "twitter"}) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("position/" + n + "/no_error_record").c_str(),
                                     BM_orderly_position, name, false);
        benchmark::RegisterBenchmark(("position/" + n + "/error_record").c_str(),
                                     BM_orderly_position, name, true);
        benchmark::RegisterBenchmark(("position/" + n + "/events_no_error_record").c_str(),
                                     BM_orderly_events_position, name, false);
        benchmark::RegisterBenchmark(("position/" + n + "/events_error_record").c_str(),
                                     BM_orderly_events_position, name, true);
    }
    benchmark::RegisterBenchmark("position/log/reader_no_error_record", BM_reader_log, false);
    benchmark::RegisterBenchmark("position/log/reader_error_record", BM_reader_log, true);
    for (const char *name : {"canada", "citm_catalog", "twitter"}) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("events/" + n + "/orderly").c_str(), BM_orderly_events, name);
        benchmark::RegisterBenchmark(("events/" + n + "/rapidjson_reader").c_str(),
                                     BM_rapidjson_reader, name);
    }
    benchmark::RegisterBenchmark("reader/log/orderly_reader", BM_reader_log, false);
    benchmark::RegisterBenchmark("reader/log/lines_then_json_parse", BM_lines_then_parse);
    benchmark::RegisterBenchmark("ndjson/twitter/simdjson_parse_many", BM_ndjson_simdjson);
    benchmark::RegisterBenchmark("ndjson/twitter/orderly_reader", BM_ndjson_orderly, false, 0u,
                                 false);
    benchmark::RegisterBenchmark("ndjson/twitter/orderly_reader_lines", BM_ndjson_orderly, false,
                                 JSON_PARSE_LINES, false);
    benchmark::RegisterBenchmark("ndjson/twitter/orderly_reader_lines_error_record",
                                 BM_ndjson_orderly, false, JSON_PARSE_LINES, true);
    benchmark::RegisterBenchmark("ndjson/twitter/orderly_cpp_read_lines", BM_ndjson_cpp_read_lines);
    benchmark::RegisterBenchmark("ndjson/twitter/json_parse_each_line", BM_ndjson_parse_each_line);
    benchmark::RegisterBenchmark("ndjson/twitter/json_parse_as_one_array",
                                 BM_ndjson_parse_as_array);
    benchmark::RegisterBenchmark("ndjson/twitter/orderly_reader_file_lines", BM_ndjson_orderly,
                                 true, JSON_PARSE_LINES, false);
    if (std::getenv("ORDERLY_BENCH_BIG_FILE"))
        benchmark::RegisterBenchmark("parse_file/big", BM_parse_file)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
