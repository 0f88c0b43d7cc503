// orderly check and orderly get: streamed, without a tree (get builds only
// the value it prints).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "help.h"
#include "io.h"
#include "options.h"
#include "orderly.h"
#include "stream_fmt.h"

namespace orderly_cli {

// ---- streamed check and get -------------------------------------------------------

// The value at a JSON Pointer, found in the reader's events: only that value
// is built, and the tree's answer is given, a repeated key's last value
// included.  The pointer's tokens are matched against the path of the open
// containers; a depth is "on the path" while every container above it was
// entered through the pointer's token for it.
struct pointer_search {
    std::vector<std::string> tokens;
    bool valid = true;  // a pointer that can name something at all

    // The open containers: whether each is on the path, and its kind and
    // place (the next element's index, or whether the last key matched).
    struct level {
        bool on_path;
        bool is_object;
        size_t index;
        bool key_matched;
        bool key_seen;  // the matching key came before: a repeat replaces it
    };
    std::vector<level> levels;
    size_t building_from = SIZE_MAX;  // the depth at which the target opened

    // The target being built: its open containers, and the key waiting for
    // its value in the innermost object.
    json_value *found = nullptr;
    struct open_container {
        json_value *value;
        std::string key;  // its key in the object that holds it
    };
    std::vector<open_container> open;
    std::string key;
    bool failed = false;  // out of memory

    explicit pointer_search(const std::string &pointer)
    {
        if (pointer.empty())
            return;
        if (pointer[0] != '/') {
            valid = false;
            return;
        }
        std::string token;
        for (size_t i = 1; i <= pointer.size(); i++) {
            if (i == pointer.size() || pointer[i] == '/') {
                tokens.push_back(token);
                token.clear();
            } else if (pointer[i] == '~') {
                if (i + 1 < pointer.size() && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
                    token += pointer[i + 1] == '0' ? '~' : '/';
                    i++;
                } else {
                    valid = false;
                }
            } else {
                token += pointer[i];
            }
        }
    }
    ~pointer_search()
    {
        json_release(found);
        for (open_container &c : open)
            json_release(c.value);
    }

    static bool array_index(const std::string &token, size_t index)
    {
        if (token.empty() || token.size() > 20 || (token.size() > 1 && token[0] == '0'))
            return false;
        size_t n = 0;
        for (char c : token) {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + static_cast<size_t>(c - '0');
        }
        return n == index;
    }

    // Whether the value starting now is the target: at the pointer's depth,
    // below containers on its path, through its last token.
    bool value_is_target()
    {
        const size_t depth = levels.size();
        if (!valid || depth != tokens.size())
            return false;
        if (depth == 0)
            return true;
        const level &l = levels.back();
        if (!l.on_path)
            return false;
        return l.is_object ? l.key_matched : array_index(tokens[depth - 1], l.index);
    }
    // Whether a container starting now lies on the path.
    bool child_on_path()
    {
        const size_t depth = levels.size();
        if (!valid || depth >= tokens.size())
            return false;
        if (depth == 0)
            return true;
        const level &l = levels.back();
        if (!l.on_path)
            return false;
        return l.is_object ? l.key_matched : array_index(tokens[depth - 1], l.index);
    }
    void after_value()
    {
        if (!levels.empty() && !levels.back().is_object)
            levels.back().index++;
    }

    // A value made while building: into the open container, or the target.
    bool attach(json_value *v)
    {
        if (!v) {
            failed = true;
            return false;
        }
        if (open.empty()) {
            json_release(found);
            found = v;
            return true;
        }
        json_value *c = open.back().value;
        const int r = json_is_object(c) ? json_object_setn_new_nocheck(c, key.data(), key.size(), v)
                                        : json_array_append_new(c, v);
        if (r != 0)
            failed = true;
        return r == 0;
    }
    bool building() const { return building_from != SIZE_MAX; }

    // A scalar value: built when inside the target or the target itself.
    int scalar(json_value *(*make)(void *), void *arg)
    {
        if (building() || value_is_target()) {
            if (!attach(make(arg)))
                return 1;
        } else {
            (void)arg;
        }
        after_value();
        return 0;
    }
    int start(bool is_object)
    {
        if (!building() && value_is_target())
            building_from = levels.size();
        if (building()) {
            json_value *c = is_object ? json_object_create() : json_array_create();
            if (!c) {
                failed = true;
                return 1;
            }
            open.push_back(open_container{c, key});
        }
        levels.push_back(level{child_on_path(), is_object, 0, false, false});
        return 0;
    }
    int end()
    {
        levels.pop_back();
        if (building()) {
            json_value *c = open.back().value;
            key = std::move(open.back().key);
            open.pop_back();
            if (!attach(c))
                return 1;
            if (levels.size() == building_from)
                building_from = SIZE_MAX;
        }
        after_value();
        return 0;
    }
    int on_key(const char *bytes, size_t length)
    {
        if (building()) {
            key.assign(bytes, length);
            return 0;
        }
        level &l = levels.back();
        const size_t depth = levels.size();
        l.key_matched = l.on_path && depth <= tokens.size() &&
                        tokens[depth - 1] == std::string_view(bytes, length);
        if (l.key_matched) {
            // A repeat of the key on the path: its last value stands, so
            // whatever the earlier one gave is gone.
            if (l.key_seen) {
                json_release(found);
                found = nullptr;
            }
            l.key_seen = true;
        }
        return 0;
    }
};

namespace search_events {

pointer_search &of(void *ctx) { return *static_cast<pointer_search *>(ctx); }

struct scalar_arg {
    const char *bytes;
    size_t length;
    int64_t integer;
    double real;
    bool truth;
};

int on_null(void *ctx)
{
    return of(ctx).scalar([](void *) { return json_null_value(); }, nullptr);
}
json_value *make_true(void *) { return json_true_value(); }
json_value *make_false(void *) { return json_false_value(); }
int on_boolean(void *ctx, int value)
{
    return of(ctx).scalar(value ? make_true : make_false, nullptr);
}
int on_integer(void *ctx, int64_t value)
{
    return of(ctx).scalar([](void *a) { return json_integer_create(*static_cast<int64_t *>(a)); },
                          &value);
}
int on_real(void *ctx, double value)
{
    return of(ctx).scalar([](void *a) { return json_real_create(*static_cast<double *>(a)); },
                          &value);
}
int on_string(void *ctx, const char *bytes, size_t length)
{
    scalar_arg a{bytes, length, 0, 0, false};
    return of(ctx).scalar(
        [](void *p) {
            scalar_arg *s = static_cast<scalar_arg *>(p);
            return json_stringn_create(s->bytes, s->length);
        },
        &a);
}
int on_number(void *ctx, const char *text, size_t length)
{
    scalar_arg a{text, length, 0, 0, false};
    return of(ctx).scalar(
        [](void *p) {
            scalar_arg *s = static_cast<scalar_arg *>(p);
            return json_number_create(s->bytes, s->length);
        },
        &a);
}
int on_key(void *ctx, const char *bytes, size_t length) { return of(ctx).on_key(bytes, length); }
int on_start_object(void *ctx) { return of(ctx).start(true); }
int on_end_object(void *ctx) { return of(ctx).end(); }
int on_start_array(void *ctx) { return of(ctx).start(false); }
int on_end_array(void *ctx) { return of(ctx).end(); }

constexpr json_events events = {on_null,        on_boolean,   on_integer,      on_real,
                                on_string,      on_key,       on_start_object, on_end_object,
                                on_start_array, on_end_array, on_number};

}  // namespace search_events

// get of one whole document: the reader's events, building only the value
// the pointer names, which is written once the whole text has parsed.
int stream_get(input &in, FILE *out, const options &o, const std::string &pointer, bool *io_error)
{
    *io_error = false;
    pointer_search search(pointer);
    json_parse_error err;
    const int parsed = json_parse_events_stream(read_input, &in, o.parse_flags,
                                                &search_events::events, &search, &err);
    in.shown.end();
    if (search.failed) {
        std::fprintf(stderr, "orderly: out of memory\n");
        return exit_failed;
    }
    if (parsed != 0) {
        report_parse_error(in, err);
        return exit_failed;
    }
    if (!search.found) {
        std::fprintf(stderr, "%s: '%s' names nothing\n", in.name.c_str(), pointer.c_str());
        return exit_failed;
    }
    return write_value(out, search.found, output_flags(o), o.raw, in.name, io_error) ? exit_ok
                                                                                     : exit_failed;
}

int check_input(input &in, const options &o)
{
    if (o.lines) {
        bool io_error;
        return process(in, nullptr, o, nullptr, false, &io_error);
    }
    json_parse_error err;
    const int parsed =
        json_parse_events_stream(read_input, &in, o.parse_flags, nullptr, nullptr, &err);
    in.shown.end();
    if (parsed != 0) {
        report_parse_error(in, err);
        return exit_failed;
    }
    return exit_ok;
}

int run_check(const options &o)
{
    int status = exit_ok;
    for (const std::string &path : files_or_stdin(o.operands, 0)) {
        input in;
        if (!open_input(path, in) || check_input(in, o) != exit_ok)
            status = exit_failed;
    }
    return status;
}

int run_get(const options &o)
{
    const std::string pointer = o.operands[0];
    const transform step = [&](json_value *doc, const std::string &where) -> json_value * {
        json_value *found = json_pointer_get(doc, pointer.data(), pointer.size());
        if (!found) {
            std::fprintf(stderr, "%s: '%s' names nothing\n", where.c_str(), pointer.c_str());
            json_release(doc);
            return nullptr;
        }
        json_retain(found);
        json_release(doc);
        return found;
    };
    return each_file(o, files_or_stdin(o.operands, 1), [&](input &in, FILE *out, bool *io_error) {
        if (!o.lines)
            return stream_get(in, out, o, pointer, io_error);
        return process(in, out, o, step, true, io_error);
    });
}

}  // namespace orderly_cli
