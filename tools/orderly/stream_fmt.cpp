// The tree-less formatter: fmt streamed from the event reader into the
// streaming writer, with repeated keys tracked as the tree would have them.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"

namespace orderly_cli {

// ---- streaming fmt --------------------------------------------------------------

// The formatted text of one document on its way out.  A small document's
// text is held until the input has parsed to its end, so that a bad file
// writes nothing, as when the tree is read first.  Past `hold_limit` bytes a
// file that can be read again stops the writing (`outgrown`), to be checked
// whole and then written straight out; the text of a pipe goes out as it
// comes, a bad one then leaving the text before the error.  Either way the
// memory stays bounded whatever the size of the input.
struct stream_sink {
    static constexpr size_t hold_limit = 8u << 20;
    static constexpr size_t huge_page = 2u << 20;
    static constexpr size_t small_hold = 64u << 10;
    struct free_block {
        void operator()(char *p) const { std::free(p); }
    };

    FILE *out;
    bool can_reread;
    bool small_input;
    std::unique_ptr<char, free_block> held;
    size_t capacity = 0;  // of held
    size_t used = 0;
    bool spilling = false;
    bool outgrown = false;
    bool failed = false;
    std::string **recording = nullptr;  // the input's, stopped when the text spills

    // input_size: the input file's size, 0 when unknown (a pipe).
    stream_sink(FILE *file, bool rereadable, uint64_t input_size)
        : out(file), can_reread(rereadable), small_input(input_size < small_hold)
    {}

    // The held text's memory: for a small or unknown input first a small
    // block, enough for the text of most files, then in huge pages where
    // the system gives them on request: the megabytes of a corpus's text
    // then cost a few page faults instead of one per 4 KiB, which took a
    // good part of the run, where a small file's few bytes would pay for
    // zeroing a whole huge page.
    bool make_room(size_t need)
    {
        if (capacity == 0 && small_input && need <= small_hold) {
            void *p = std::malloc(small_hold);
            if (!p)
                return false;
            held.reset(static_cast<char *>(p));
            capacity = small_hold;
            return true;
        }
        void *p = std::aligned_alloc(huge_page, hold_limit);
        if (!p)
            return false;
#ifdef MADV_HUGEPAGE
        madvise(p, hold_limit, MADV_HUGEPAGE);
#endif
        if (used)
            std::memcpy(p, held.get(), used);
        held.reset(static_cast<char *>(p));
        capacity = hold_limit;
        return true;
    }
    void drop_held()
    {
        used = 0;
        capacity = 0;
        held.reset();
    }
    // Sends what is held to the file and stops holding; the input's
    // recording, if any, stops too, since the text can no longer be undone.
    bool spill()
    {
        if (recording && *recording) {
            (*recording)->clear();
            (*recording)->shrink_to_fit();
            *recording = nullptr;
        }
        if (used && !write_bytes(out, held.get(), used))
            failed = true;
        drop_held();
        spilling = true;
        return !failed;
    }
    static int put(const char *text, size_t length, void *data)
    {
        stream_sink *s = static_cast<stream_sink *>(data);
        if (!s->spilling) {
            if (length <= hold_limit - s->used) {
                if (length > s->capacity - s->used && !s->make_room(s->used + length))
                    return -1;
                std::memcpy(s->held.get() + s->used, text, length);
                s->used += length;
                return 0;
            }
            if (s->can_reread) {
                s->outgrown = true;
                s->drop_held();
                return -1;
            }
            if (!s->spill())
                return -1;
        }
        if (!write_bytes(s->out, text, length))
            s->failed = true;
        return s->failed ? -1 : 0;
    }
};

// The keys of each open object, as 64-bit hashes: a streamed document must
// come out as its tree would, where a repeated key's last value stands at
// the first key's place, and that is known only once the repeat is seen.
// A hash that matches is taken for a repeat, which only sends the document
// the slower way, through its tree; so no key's bytes are kept, some 8 to
// 32 bytes a key of the open objects.  Keys only ever join the innermost
// object, whose hashes are the last in the pool: a small object's are a
// list, a larger one's an open-addressing table that grows in place.
class key_tracker {
    static constexpr size_t small_object = 8;
    struct frame {
        size_t start;     // where the object's hashes start in the pool
        size_t capacity;  // of its table (a power of two); 0 while a list
        size_t count;
        uint64_t seen;  // a list's hashes, one bit each: most keys need no scan
    };
    std::vector<uint64_t> pool;  // hashes of the open objects, innermost last
    std::vector<frame> frames;
    std::vector<uint64_t> moving;

    // A quick mix of the key's bytes, eight at a time (the last eight
    // overlapping the ones before, so that every load has a fixed size);
    // never 0, which marks a table's empty slot.
    static uint64_t load(const char *p, size_t n)
    {
        uint64_t w = 0;
        if (n == 8) {
            std::memcpy(&w, p, 8);
        } else {
            uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            w = a | uint64_t{b} << 32;
        }
        return w;
    }
    static uint64_t hash(const char *bytes, size_t length)
    {
        uint64_t h = 0x9E3779B97F4A7C15u ^ length;
        uint64_t w;
        if (length >= 4) {
            for (; length > 8; bytes += 8, length -= 8) {
                h = (h ^ load(bytes, 8)) * 0xBF58476D1CE4E5B9u;
                h ^= h >> 31;
            }
            w = load(bytes, length < 8 ? length : 8);
        } else {
            w = length ? static_cast<unsigned char>(bytes[0]) |
                             uint64_t{static_cast<unsigned char>(bytes[length / 2])} << 8 |
                             uint64_t{static_cast<unsigned char>(bytes[length - 1])} << 16
                       : 0;
        }
        h = (h ^ w) * 0x94D049BB133111EBu;
        return (h ^ (h >> 29)) | 1;
    }
    // Into f's table, which has room; false when h is there already.
    bool insert(const frame &f, uint64_t h)
    {
        uint64_t *table = pool.data() + f.start;
        const size_t mask = f.capacity - 1;
        for (size_t i = static_cast<size_t>(h >> 7) & mask;; i = (i + 1) & mask) {
            if (table[i] == h)
                return false;
            if (table[i] == 0) {
                table[i] = h;
                return true;
            }
        }
    }
    void rebuild(frame &f, size_t capacity)
    {
        moving.assign(pool.begin() + static_cast<std::ptrdiff_t>(f.start), pool.end());
        pool.resize(f.start);
        pool.resize(f.start + capacity, 0);
        f.capacity = capacity;
        for (uint64_t h : moving)
            if (h)
                insert(f, h);
    }

public:
    key_tracker()
    {
        pool.reserve(256);
        frames.reserve(32);
    }

    void open() { frames.push_back(frame{pool.size(), 0, 0, 0}); }
    void close()
    {
        pool.resize(frames.back().start);
        frames.pop_back();
    }
    // False for a key the innermost object has had.
    bool add(const char *bytes, size_t length)
    {
        const uint64_t h = hash(bytes, length);
        frame &f = frames.back();
        if (f.capacity == 0) {
            const uint64_t bit = uint64_t{1} << (h >> 58);
            if (f.seen & bit)
                for (size_t i = f.start; i < pool.size(); i++)
                    if (pool[i] == h)
                        return false;
            f.seen |= bit;
            pool.push_back(h);
            if (++f.count > small_object)
                rebuild(f, 16 * small_object);
            return true;
        }
        if (2 * (f.count + 1) > f.capacity)
            rebuild(f, 2 * f.capacity);
        if (!insert(f, h))
            return false;
        f.count++;
        return true;
    }
};

// Each event of the reader becomes the writer's call of the same name; a
// refusal (the sink's failure, a real the writer cannot write) cancels the
// reading, and the writer's status then says why.  A repeated key cancels
// it too, with `repeated` set.  Without a writer (a check of the text) only
// the keys are tracked.
struct relay_state {
    json_writer *w = nullptr;
    key_tracker keys;
    bool track = true;
    bool repeated = false;
};

namespace relay {

relay_state &state(void *ctx) { return *static_cast<relay_state *>(ctx); }
json_writer *writer(void *ctx) { return state(ctx).w; }

int on_null(void *ctx) { return json_writer_null(writer(ctx)); }
int on_boolean(void *ctx, int value) { return json_writer_boolean(writer(ctx), value); }
int on_integer(void *ctx, int64_t value) { return json_writer_integer(writer(ctx), value); }
int on_real(void *ctx, double value) { return json_writer_real(writer(ctx), value); }
int on_string(void *ctx, const char *bytes, size_t length)
{
    return json_writer_string(writer(ctx), bytes, length);
}
int on_key(void *ctx, const char *bytes, size_t length)
{
    relay_state &r = state(ctx);
    if (r.track && !r.keys.add(bytes, length)) {
        r.repeated = true;
        return 1;
    }
    return r.w ? json_writer_key(r.w, bytes, length) : 0;
}
int on_start_object(void *ctx)
{
    relay_state &r = state(ctx);
    if (r.track)
        r.keys.open();
    return r.w ? json_writer_start_object(r.w) : 0;
}
int on_end_object(void *ctx)
{
    relay_state &r = state(ctx);
    if (r.track)
        r.keys.close();
    return r.w ? json_writer_end_object(r.w) : 0;
}
int on_start_array(void *ctx) { return json_writer_start_array(writer(ctx)); }
int on_end_array(void *ctx) { return json_writer_end_array(writer(ctx)); }
int on_number(void *ctx, const char *text, size_t length)
{
    return json_writer_number(writer(ctx), text, length);
}

constexpr json_events events = {on_null,        on_boolean,   on_integer,      on_real,
                                on_string,      on_key,       on_start_object, on_end_object,
                                on_start_array, on_end_array, on_number};
// Keys and objects only, for a check of the text that looks for repeats.
constexpr json_events key_events = {nullptr, nullptr, nullptr,         nullptr,
                                    nullptr, on_key,  on_start_object, on_end_object,
                                    nullptr, nullptr, nullptr};

}  // namespace relay

// One reading of the input, its events into a new writer over sink.
struct stream_pass {
    int parsed = -1;        // json_parse_events_stream's result
    int finished = -1;      // json_writer_finish's
    bool repeated = false;  // a repeated key stopped it
    json_parse_error err{};
    json_encode_status status{};
};

// The library refuses repeats itself under --reject-duplicates: then there is
// nothing for the command to track.
bool tracks_keys(const options &o) { return !(o.parse_flags & JSON_PARSE_REJECT_DUPLICATES); }

bool relay_pass(input &in, const options &o, stream_sink &sink, stream_pass &r)
{
    relay_state state;
    state.w = json_writer_create(stream_sink::put, &sink, output_flags(o));
    state.track = tracks_keys(o);
    if (!state.w)
        return false;
    r.parsed =
        json_parse_events_stream(read_input, &in, o.parse_flags, &relay::events, &state, &r.err);
    r.repeated = state.repeated;
    // After a cancel, finishing fails and gives the writer's first failure.
    if (r.parsed == 0 || (r.err.code == JSON_PARSE_CANCELLED && !r.repeated))
        r.finished = json_writer_finish(state.w, &r.status);
    json_writer_destroy(state.w);
    return true;
}

bool rewind_input(input &in, long start)
{
    in.shown.done = 0;
    if (std::fseek(in.file, start, SEEK_SET) != 0) {
        std::fprintf(stderr, "orderly: cannot read '%s': %s\n", in.name.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// fmt of one whole document without a tree: the event reader drives the
// streaming writer, which writes what the encoder writes for the same tree,
// so the text is the tree path's byte for byte in memory bounded by the
// nesting, the longest token and the keys of the open objects.  A repeated
// key sends the document through its tree instead, read again from the file
// or from the bytes of a pipe recorded while its text was held.
int stream_document(input &in, FILE *out, const options &o, bool *io_error)
{
    *io_error = false;
    struct stat st;
    const long start =
        fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode) ? std::ftell(in.file) : -1;
    stream_sink sink(out, start >= 0, start >= 0 ? static_cast<uint64_t>(st.st_size) : 0);
    std::string recorded;
    if (start < 0 && tracks_keys(o)) {
        in.recording = &recorded;
        sink.recording = &in.recording;
    }
    stream_pass r;
    if (!relay_pass(in, o, sink, r)) {
        std::fprintf(stderr, "orderly: out of memory\n");
        return exit_failed;
    }
    in.recording = nullptr;
    if (sink.outgrown && !r.repeated) {
        // A check of the whole text first, then a second reading that writes
        // as it goes: a large bad file writes nothing either.
        sink.spilling = true;
        if (!rewind_input(in, start))
            return exit_failed;
        r = stream_pass();
        relay_state keys;
        keys.track = tracks_keys(o);
        r.parsed =
            json_parse_events_stream(read_input, &in, o.parse_flags,
                                     keys.track ? &relay::key_events : nullptr, &keys, &r.err);
        r.repeated = keys.repeated;
        if (r.parsed == 0) {
            if (!rewind_input(in, start))
                return exit_failed;
            if (!relay_pass(in, o, sink, r)) {
                std::fprintf(stderr, "orderly: out of memory\n");
                return exit_failed;
            }
        }
    }
    if (r.repeated) {
        if (sink.spilling && start < 0) {
            in.shown.end();
            std::fprintf(stderr,
                         "%s:%zu:%zu: a repeated key in a document too large to hold from a "
                         "pipe (format it from a file, or with --sort-keys)\n",
                         in.name.c_str(), r.err.line, r.err.column);
            return exit_failed;
        }
        sink.drop_held();
        if (start >= 0) {
            if (!rewind_input(in, start))
                return exit_failed;
        } else {
            in.replay = recorded.data();
            in.replay_left = recorded.size();
        }
        return process(in, out, o, nullptr, true, io_error);
    }
    in.shown.end();
    if (r.parsed != 0 && r.err.code != JSON_PARSE_CANCELLED) {
        report_parse_error(in, r.err);
        return exit_failed;
    }
    if (r.finished != 0) {
        if (r.status.code == JSON_ENCODE_SINK_FAILED || sink.failed)
            *io_error = true;
        else
            std::fprintf(stderr, "%s: cannot write the value (encoder code %d)\n", in.name.c_str(),
                         static_cast<int>(r.status.code));
        return exit_failed;
    }
    if (!sink.spill() || !write_line_end(out)) {
        *io_error = true;
        return exit_failed;
    }
    return exit_ok;
}

// Whether fmt can go from the reader straight to the writer: not when the
// keys are to be sorted (the writer cannot reorder what it has written), and
// not for --lines (each line's tree is small and bounded already).  Exact
// numbers go through as their text (on_number into json_writer_number).
bool streams(const options &o) { return !o.sort_keys && !o.lines; }

// The one place where fmt turns an input into its output.
int format_input(input &in, FILE *out, const options &o, bool *io_error)
{
    if (streams(o))
        return stream_document(in, out, o, io_error);
    return process(in, out, o, nullptr, true, io_error);
}

}  // namespace orderly_cli
