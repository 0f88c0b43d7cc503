// Encoding the classic corpora (canada, citm_catalog, twitter) to a buffer,
// compact and with an indent of 4, in insertion and in sorted key order,
// next to RapidJSON, nlohmann/json, cJSON and json-c serialising the same
// documents.  Figures are MB/s of each library's own output.  Without a
// tree: each document's events (as RapidJSON's reader reports them, recorded
// beforehand) replayed through orderly's streaming writer and through
// RapidJSON's Writer.
//
// Everything is loaded before timing starts: orderly values are built from
// RapidJSON's SAX reader, each peer parses the text into its own tree.  Before
// a corpus is timed, every orderly output is read back with nlohmann/json and
// compared with the original document (values, and member order: insertion
// order, or byte order of the keys), so the figures are those of correct text.
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "jsonc_peer.h"
#include "orderly.h"

#ifndef ORDERLY_BENCH_DATA_DIR
#  define ORDERLY_BENCH_DATA_DIR "../shared/bench-data"
#endif

namespace {

constexpr unsigned rapidjson_parse_flags = rapidjson::kParseFullPrecisionFlag;

std::string data_path(const std::string &file)
{
    const char *dir = std::getenv("ORDERLY_BENCH_DATA");
    return std::string(dir && *dir ? dir : ORDERLY_BENCH_DATA_DIR) + "/" + file;
}

bool read_file(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// ---- loading orderly values through RapidJSON's SAX reader -----------------

// Each open container is on the stack as a borrowed pointer (its parent, or
// root, holds the reference) with the key of the member that comes next.
struct orderly_builder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, orderly_builder> {
    struct frame {
        json_value *container;
        std::string key;
    };
    std::vector<frame> stack;
    json_value *root = nullptr;

    ~orderly_builder() { json_release(root); }

    json_value *take_root()
    {
        json_value *r = root;
        root = nullptr;
        return r;
    }

    bool add(json_value *value)
    {
        if (!value)
            return false;
        if (stack.empty()) {
            if (root) {
                json_release(value);
                return false;
            }
            root = value;
            return true;
        }
        frame &top = stack.back();
        if (top.container->type == JSON_ARRAY)
            return json_array_append_new(top.container, value) == 0;
        return json_object_setn_new_nocheck(top.container, top.key.data(), top.key.size(), value) ==
               0;
    }

    bool Null() { return add(json_null_value()); }
    bool Bool(bool b) { return add(b ? json_true_value() : json_false_value()); }
    bool Int(int i) { return add(json_integer_create(i)); }
    bool Uint(unsigned u) { return add(json_integer_create(u)); }
    bool Int64(int64_t i) { return add(json_integer_create(i)); }
    bool Uint64(uint64_t u)
    {
        // Beyond int64 there is no integer value; the corpora have none.
        if (u > static_cast<uint64_t>(INT64_MAX))
            return add(json_real_create(static_cast<double>(u)));
        return add(json_integer_create(static_cast<int64_t>(u)));
    }
    bool Double(double d) { return add(json_real_create(d)); }
    bool String(const char *text, rapidjson::SizeType length, bool)
    {
        return add(json_stringn_create(text, length));
    }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        stack.back().key.assign(text, length);
        return true;
    }
    bool StartObject() { return open(json_object_create()); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(json_array_create()); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool open(json_value *container)
    {
        if (!add(container))
            return false;
        stack.push_back(frame{container, std::string()});
        return true;
    }
    bool close()
    {
        stack.pop_back();
        return true;
    }
};

json_value *load_orderly(const std::string &text)
{
    orderly_builder builder;
    rapidjson::Reader reader;
    rapidjson::StringStream in(text.c_str());
    if (!reader.Parse<rapidjson_parse_flags>(in, builder))
        return nullptr;
    return builder.take_root();
}

// ---- corpora ---------------------------------------------------------------

struct corpus {
    std::string error;  // empty when everything below is loaded and checked
    std::string text;
    json_value *orderly = nullptr;
    rapidjson::Document rapidjson;
    nlohmann::ordered_json nlohmann_ordered;
    nlohmann::json nlohmann_sorted;  // std::map members: byte order of the keys
    cJSON *cjson = nullptr;
    jsonc_document *jsonc = nullptr;

    corpus() = default;
    corpus(const corpus &) = delete;
    corpus &operator=(const corpus &) = delete;
    ~corpus()
    {
        json_release(orderly);
        cJSON_Delete(cjson);
        jsonc_free(jsonc);
    }
};

// The style of one benchmark: compact, or an indent of 4 (json-c can only
// indent by 2, cJSON only with tabs).
enum class style { compact, indent4 };

uint32_t orderly_flags(style s, bool sorted)
{
    uint32_t flags = s == style::compact ? JSON_FMT_COMPACT : JSON_FMT_INDENT(4);
    return sorted ? flags | JSON_FMT_SORT_KEYS : flags;
}

std::string orderly_encode(const json_value *value, uint32_t flags)
{
    char probe;
    size_t length = json_encode_to_buffer(value, &probe, 0, flags);
    std::string out(length, '\0');
    if (length == 0 || json_encode_to_buffer(value, out.data(), out.size(), flags) != length)
        return std::string();
    return out;
}

// The first place where two texts differ, with some context, for the report.
std::string first_difference(const std::string &got, const std::string &want)
{
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    size_t from = at > 40 ? at - 40 : 0;
    return "at byte " + std::to_string(at) + ": got ..." + got.substr(from, 80) + "... want ..." +
           want.substr(from, 80) + "...";
}

// Reads each orderly output back and compares it, values and member order,
// with the original: a wrong text would make its speed meaningless.
std::string check_orderly(const corpus &c)
{
    const std::string in_order = c.nlohmann_ordered.dump();
    const std::string by_key = c.nlohmann_sorted.dump();
    for (style s : {style::compact, style::indent4}) {
        for (bool sorted : {false, true}) {
            std::string text = orderly_encode(c.orderly, orderly_flags(s, sorted));
            if (text.empty())
                return "json_encode_to_buffer failed (flags " +
                       std::to_string(orderly_flags(s, sorted)) + ")";
            nlohmann::ordered_json back = nlohmann::ordered_json::parse(text, nullptr, false);
            if (back.is_discarded())
                return "encoder output does not parse (flags " +
                       std::to_string(orderly_flags(s, sorted)) + ")";
            std::string got = back.dump();
            const std::string &want = sorted ? by_key : in_order;
            if (got != want)
                return "encoder output differs from the document (flags " +
                       std::to_string(orderly_flags(s, sorted)) + ") " +
                       first_difference(got, want);
        }
    }
    return std::string();
}

void load(corpus &c, const std::string &file)
{
    std::string path = data_path(file);
    if (!read_file(path, c.text)) {
        c.error = "cannot read " + path + " (set ORDERLY_BENCH_DATA)";
        return;
    }
    c.orderly = load_orderly(c.text);
    if (!c.orderly) {
        c.error = "building orderly values failed";
        return;
    }
    c.rapidjson.Parse<rapidjson_parse_flags>(c.text.c_str(), c.text.size());
    c.nlohmann_ordered = nlohmann::ordered_json::parse(c.text, nullptr, false);
    c.nlohmann_sorted = nlohmann::json::parse(c.text, nullptr, false);
    c.cjson = cJSON_ParseWithLength(c.text.c_str(), c.text.size());
    c.jsonc = jsonc_load(c.text.data(), c.text.size());
    if (c.rapidjson.HasParseError() || c.nlohmann_ordered.is_discarded() ||
        c.nlohmann_sorted.is_discarded() || !c.cjson || !c.jsonc) {
        c.error = "a peer failed to parse " + path;
        return;
    }
    c.error = check_orderly(c);
}

// Corpora load on first use and stay for the process, so that a filter that
// selects one corpus loads only that one.
const corpus &corpus_for(const std::string &file)
{
    static std::map<std::string, std::unique_ptr<corpus>> cache;
    std::unique_ptr<corpus> &slot = cache[file];
    if (!slot) {
        slot = std::make_unique<corpus>();
        load(*slot, file);
        if (!slot->error.empty())
            std::fprintf(stderr, "%s: %s\n", file.c_str(), slot->error.c_str());
    }
    return *slot;
}

void report(benchmark::State &state, size_t output_bytes)
{
    int64_t bytes = state.iterations() * static_cast<int64_t>(output_bytes);
    state.SetBytesProcessed(bytes);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(bytes) * 1e-6, benchmark::Counter::kIsRate);
    state.counters["out_bytes"] = static_cast<double>(output_bytes);
}

// ---- the benchmarks --------------------------------------------------------

// The timed call, kept out of line so that a profiler can collect exactly it:
//   valgrind --tool=callgrind --toggle-collect='*orderly_timed_encode*' ...
[[gnu::noinline]] size_t orderly_timed_encode(const json_value *value, char *buffer, size_t size,
                                              uint32_t flags)
{
    return json_encode_to_buffer(value, buffer, size, flags);
}

void bench_orderly(benchmark::State &state, const std::string &file, style s, bool sorted)
{
    const corpus &c = corpus_for(file);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const uint32_t flags = orderly_flags(s, sorted);
    const std::string expected = orderly_encode(c.orderly, flags);
    std::vector<char> buffer(expected.size());
    bool wrong_length = false;
    for (auto _ : state) {
        size_t length = orderly_timed_encode(c.orderly, buffer.data(), buffer.size(), flags);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        wrong_length |= length != expected.size();
    }
    if (wrong_length)
        state.SkipWithError("the text length changed between runs");
    report(state, expected.size());
}

// json_encode_to_string: the block grows as the text is written, and each
// round frees it.
void bench_orderly_string(benchmark::State &state, const std::string &file, style s, bool sorted)
{
    const corpus &c = corpus_for(file);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const uint32_t flags = orderly_flags(s, sorted);
    const std::string expected = orderly_encode(c.orderly, flags);
    bool wrong = false;
    for (auto _ : state) {
        char *text = json_encode_to_string(c.orderly, flags);
        benchmark::DoNotOptimize(text);
        wrong |= !text;
        json_mem_free(text);
    }
    char *text = json_encode_to_string(c.orderly, flags);
    if (wrong || !text || expected != text)
        state.SkipWithError("json_encode_to_string gave another text");
    json_mem_free(text);
    report(state, expected.size());
}

// json_encode into a callback sink, beside json_encode_to_string: a sink
// that only counts what it is handed (the encoder's own cost), and one that
// appends to a string whose block is kept between runs (a sink that does
// something with the text).
int counting_sink(const char *, size_t length, void *data)
{
    *static_cast<size_t *>(data) += length;
    return 0;
}

int appending_sink(const char *text, size_t length, void *data)
{
    static_cast<std::string *>(data)->append(text, length);
    return 0;
}

void bench_orderly_sink(benchmark::State &state, const std::string &file, style s, bool append)
{
    const corpus &c = corpus_for(file);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const uint32_t flags = orderly_flags(s, false);
    const std::string expected = orderly_encode(c.orderly, flags);
    std::string out;
    out.reserve(expected.size());
    bool wrong = false;
    for (auto _ : state) {
        if (append) {
            out.clear();
            wrong |= json_encode(c.orderly, appending_sink, &out, flags) != 0;
            benchmark::DoNotOptimize(out.data());
        } else {
            size_t total = 0;
            wrong |= json_encode(c.orderly, counting_sink, &total, flags) != 0;
            wrong |= total != expected.size();
            benchmark::DoNotOptimize(total);
        }
    }
    if (wrong || (append && out != expected))
        state.SkipWithError("json_encode gave another text");
    report(state, expected.size());
}

void bench_rapidjson(benchmark::State &state, const std::string &file, style s)
{
    const corpus &c = corpus_for(file);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    rapidjson::StringBuffer out;
    size_t length = 0;
    if (s == style::compact) {
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        for (auto _ : state) {
            out.Clear();
            writer.Reset(out);
            c.rapidjson.Accept(writer);
            benchmark::DoNotOptimize(out.GetString());
        }
    } else {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
        writer.SetIndent(' ', 4);
        for (auto _ : state) {
            out.Clear();
            writer.Reset(out);
            c.rapidjson.Accept(writer);
            benchmark::DoNotOptimize(out.GetString());
        }
    }
    length = out.GetSize();
    report(state, length);
}

template <typename Json>
void bench_nlohmann(benchmark::State &state, const std::string &file, style s)
{
    const corpus &c = corpus_for(file);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const Json *doc;
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>)
        doc = &c.nlohmann_ordered;
    else
        doc = &c.nlohmann_sorted;
    const int indent = s == style::compact ? -1 : 4;
    size_t length = 0;
    for (auto _ : state) {
        std::string text = doc->dump(indent);
        length = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    report(state, length);
}

void bench_cjson(benchmark::State &state, const std::string &file, style s)
{
    const corpus &c = corpus_for(file);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    size_t length = 0;
    for (auto _ : state) {
        char *text = s == style::compact ? cJSON_PrintUnformatted(c.cjson) : cJSON_Print(c.cjson);
        if (!text) {
            state.SkipWithError("cJSON could not print");
            break;
        }
        length = std::char_traits<char>::length(text);
        benchmark::DoNotOptimize(text);
        cJSON_free(text);
    }
    report(state, length);
}

void bench_jsonc(benchmark::State &state, const std::string &file, style s)
{
    const corpus &c = corpus_for(file);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    size_t length = 0;
    for (auto _ : state) {
        const char *text = jsonc_print(c.jsonc, s == style::indent4, &length);
        benchmark::DoNotOptimize(text);
    }
    report(state, length);
}

// ---- events, without a tree -------------------------------------------------

// One SAX event of a document, its text (keys, strings) in a shared arena.
struct event {
    enum kind_t : unsigned char {
        null,
        boolean,
        integer,
        uinteger,
        real,
        string,
        key,
        start_object,
        end_object,
        start_array,
        end_array
    } kind;
    bool truth;
    size_t offset;  // string, key: into the arena
    size_t length;
    union {
        int64_t i;
        uint64_t u;
        double d;
    };
};

struct event_list {
    std::vector<event> events;
    std::string arena;
};

struct event_recorder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, event_recorder> {
    event_list &out;
    explicit event_recorder(event_list &o) : out(o) {}
    bool add(event::kind_t k)
    {
        event e{};
        e.kind = k;
        out.events.push_back(e);
        return true;
    }
    bool Null() { return add(event::null); }
    bool Bool(bool b)
    {
        add(event::boolean);
        out.events.back().truth = b;
        return true;
    }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Int64(u); }
    bool Int64(int64_t i)
    {
        add(event::integer);
        out.events.back().i = i;
        return true;
    }
    bool Uint64(uint64_t u)
    {
        if (u <= static_cast<uint64_t>(INT64_MAX))
            return Int64(static_cast<int64_t>(u));
        add(event::uinteger);
        out.events.back().u = u;
        return true;
    }
    bool Double(double d)
    {
        add(event::real);
        out.events.back().d = d;
        return true;
    }
    bool text(event::kind_t k, const char *t, rapidjson::SizeType n)
    {
        add(k);
        out.events.back().offset = out.arena.size();
        out.events.back().length = n;
        out.arena.append(t, n);
        return true;
    }
    bool String(const char *t, rapidjson::SizeType n, bool) { return text(event::string, t, n); }
    bool Key(const char *t, rapidjson::SizeType n, bool) { return text(event::key, t, n); }
    bool StartObject() { return add(event::start_object); }
    bool EndObject(rapidjson::SizeType) { return add(event::end_object); }
    bool StartArray() { return add(event::start_array); }
    bool EndArray(rapidjson::SizeType) { return add(event::end_array); }
};

// The events of a corpus, recorded on first use; empty when it cannot be read.
const event_list &events_for(const std::string &file)
{
    static std::map<std::string, std::unique_ptr<event_list>> cache;
    std::unique_ptr<event_list> &slot = cache[file];
    if (!slot) {
        slot = std::make_unique<event_list>();
        const corpus &c = corpus_for(file);
        if (c.error.empty()) {
            event_recorder r(*slot);
            rapidjson::Reader reader;
            rapidjson::StringStream in(c.text.c_str());
            if (!reader.Parse<rapidjson_parse_flags>(in, r))
                slot->events.clear();
        }
    }
    return *slot;
}

// The writer's sink: appends to a string whose block is kept between runs.
int append_sink(const char *text, size_t length, void *data)
{
    static_cast<std::string *>(data)->append(text, length);
    return 0;
}

// The timed replay, kept out of line so that a profiler can collect exactly
// it (valgrind --tool=callgrind --toggle-collect='*orderly_timed_write*').
[[gnu::noinline]] int orderly_timed_write(const event_list &list, std::string &out, uint32_t flags)
{
    json_writer *w = json_writer_create(append_sink, &out, flags);
    int failed = 0;
    const char *arena = list.arena.data();
    for (const event &e : list.events) {
        switch (e.kind) {
        case event::null: failed |= json_writer_null(w); break;
        case event::boolean: failed |= json_writer_boolean(w, e.truth); break;
        case event::integer: failed |= json_writer_integer(w, e.i); break;
        case event::uinteger: failed |= json_writer_real(w, static_cast<double>(e.u)); break;
        case event::real: failed |= json_writer_real(w, e.d); break;
        case event::string: failed |= json_writer_string(w, arena + e.offset, e.length); break;
        case event::key: failed |= json_writer_key(w, arena + e.offset, e.length); break;
        case event::start_object: failed |= json_writer_start_object(w); break;
        case event::end_object: failed |= json_writer_end_object(w); break;
        case event::start_array: failed |= json_writer_start_array(w); break;
        case event::end_array: failed |= json_writer_end_array(w); break;
        }
    }
    failed |= json_writer_finish(w, nullptr);
    json_writer_destroy(w);
    return failed;
}

void bench_orderly_writer(benchmark::State &state, const std::string &file, style s)
{
    const corpus &c = corpus_for(file);
    const event_list &list = events_for(file);
    if (!c.error.empty() || list.events.empty()) {
        state.SkipWithError(c.error.empty() ? "no events" : c.error.c_str());
        return;
    }
    const uint32_t flags = orderly_flags(s, false);
    // The events describe the tree the corpus was loaded as: the text must
    // be json_encode's for it.
    const std::string expected = orderly_encode(c.orderly, flags);
    std::string out;
    out.reserve(expected.size());
    if (orderly_timed_write(list, out, flags) != 0 || out != expected) {
        state.SkipWithError("the writer's text is not json_encode's");
        return;
    }
    for (auto _ : state) {
        out.clear();
        orderly_timed_write(list, out, flags);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out.size());
}

// Out of line, as orderly_timed_write is.
template <class Writer>
[[gnu::noinline]] void replay_rapidjson(const event_list &list, Writer &w)
{
    const char *arena = list.arena.data();
    for (const event &e : list.events) {
        const auto n = static_cast<rapidjson::SizeType>(e.length);
        switch (e.kind) {
        case event::null: w.Null(); break;
        case event::boolean: w.Bool(e.truth); break;
        case event::integer: w.Int64(e.i); break;
        case event::uinteger: w.Uint64(e.u); break;
        case event::real: w.Double(e.d); break;
        case event::string: w.String(arena + e.offset, n); break;
        case event::key: w.Key(arena + e.offset, n); break;
        case event::start_object: w.StartObject(); break;
        case event::end_object: w.EndObject(); break;
        case event::start_array: w.StartArray(); break;
        case event::end_array: w.EndArray(); break;
        }
    }
}

// RapidJSON's writers check nothing by default: neither the order of the
// calls (asserts only) nor the UTF-8 of strings, which orderly's writer
// checks as it scans for escapes.  The validating rows ask RapidJSON for
// the UTF-8 check too (kWriteValidateEncodingFlag), the nearest it comes to
// the same work; the plain rows are its default and fastest.  Only the
// compact Writer takes the flag here: RapidJSON's PrettyWriter does not
// build with it (a protected member of its base), so the indented rows are
// its default.
template <unsigned write_flags>
void bench_rapidjson_events(benchmark::State &state, const std::string &file, style s)
{
    using rapidjson::CrtAllocator;
    using rapidjson::StringBuffer;
    using rapidjson::UTF8;
    const event_list &list = events_for(file);
    if (list.events.empty()) {
        state.SkipWithError("no events");
        return;
    }
    StringBuffer out;
    if (s == style::compact) {
        rapidjson::Writer<StringBuffer, UTF8<>, UTF8<>, CrtAllocator, write_flags> writer(out);
        for (auto _ : state) {
            out.Clear();
            writer.Reset(out);
            replay_rapidjson(list, writer);
            benchmark::DoNotOptimize(out.GetString());
        }
    } else {
        rapidjson::PrettyWriter<StringBuffer> writer(out);
        writer.SetIndent(' ', 4);
        for (auto _ : state) {
            out.Clear();
            writer.Reset(out);
            replay_rapidjson(list, writer);
            benchmark::DoNotOptimize(out.GetString());
        }
    }
    report(state, out.GetSize());
}

void register_all()
{
    const char *files[] = {"canada.json", "citm_catalog.json", "twitter.json"};
    for (const char *f : files) {
        std::string file = f;
        std::string stem = file.substr(0, file.find('.'));
        for (style s : {style::compact, style::indent4}) {
            std::string prefix =
                "encode/" + stem + "/" + (s == style::compact ? "compact" : "indent4") + "/";
            auto add = [&](const char *impl, auto &&fn, auto... args) {
                benchmark::RegisterBenchmark((prefix + impl).c_str(), fn, file, s, args...)
                    ->Unit(benchmark::kMillisecond);
            };
            add("orderly", bench_orderly, false);
            add("orderly_sorted", bench_orderly, true);
            add("orderly_string", bench_orderly_string, false);
            add("orderly_sink_count", bench_orderly_sink, false);
            add("orderly_sink_append", bench_orderly_sink, true);
            add(s == style::compact ? "rapidjson_Writer" : "rapidjson_PrettyWriter",
                bench_rapidjson);
            add("nlohmann_ordered_json", bench_nlohmann<nlohmann::ordered_json>);
            add("nlohmann_json_sorted", bench_nlohmann<nlohmann::json>);
            add(s == style::compact ? "cJSON_PrintUnformatted" : "cJSON_Print_tabs", bench_cjson);
            add(s == style::compact ? "json-c_PLAIN" : "json-c_PRETTY_2sp", bench_jsonc);
            std::string events =
                "write/" + stem + "/" + (s == style::compact ? "compact" : "indent4") + "/";
            benchmark::RegisterBenchmark((events + "orderly_writer").c_str(), bench_orderly_writer,
                                         file, s)
                ->Unit(benchmark::kMillisecond);
            const std::string rj = s == style::compact ? "rapidjson_Writer" : "rapidjson_PrettyWriter";
            benchmark::RegisterBenchmark((events + rj).c_str(),
                                         bench_rapidjson_events<rapidjson::kWriteNoFlags>, file, s)
                ->Unit(benchmark::kMillisecond);
            if (s == style::compact)
                benchmark::RegisterBenchmark(
                    (events + rj + "_validating").c_str(),
                    bench_rapidjson_events<rapidjson::kWriteValidateEncodingFlag>, file, s)
                    ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
