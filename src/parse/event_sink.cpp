// The event reader: the consumer of the grammar (grammar.h) that hands
// each value to the caller's callbacks instead of making it, and its entry
// points.  Nothing of the text is kept but the open frames (and, with
// repeats refused, the open objects' keys).
#include <cstddef>

#include "exact_number.h"
#include "parse/grammar.h"
#include "value.h"

using namespace orderly::internal;

namespace orderly::internal {

namespace {

// ---- the event consumer ------------------------------------------------------------

constexpr json_events no_events = {};

// The consumer of the grammar that hands out events.  With repeats refused,
// each open object keeps its keys in an object of its own (members without
// values), held by its frame.
struct event_sink {
    const json_events *ev;
    void *ctx;

    static bool cancel(parser &ps, const char *at)
    {
        return fail(ps, at, JSON_PARSE_CANCELLED, "stopped by an event callback");
    }

    bool open(parser &ps, parse_frame *, parse_frame &f, bool is_object, const char *at)
    {
        f = parse_frame{nullptr, nullptr, 0, 0, 0, is_object};
        int (*event)(void *) = is_object ? ev->on_start_object : ev->on_start_array;
        if (event && event(ctx))
            return cancel(ps, at);
        if (is_object && (ps.flags & JSON_PARSE_REJECT_DUPLICATES)) {
            f.container = json_object_create();
            if (!f.container)
                return fail_memory(ps, at);
        }
        return true;
    }

    bool close(parser &ps, parse_frame &f, const char *at)
    {
        json_release(f.container);
        f.container = nullptr;
        int (*event)(void *) = f.is_object ? ev->on_end_object : ev->on_end_array;
        if (event && event(ctx))
            return cancel(ps, at);
        return true;
    }

    bool close_empty(parser &ps, parse_frame &f, const char *at) { return close(ps, f, at); }

    bool key(parser &ps, parse_frame &f, const char *q, const string_span &key)
    {
        if (f.container) {
            json_object_record *keys = reinterpret_cast<json_object_record *>(f.container);
            bool added;
            if (!hash_table_slot(&keys->table, key.bytes, key.length, &added))
                return fail_memory(ps, q);
            if (!added)
                return fail(ps, q, JSON_PARSE_DUPLICATE_KEY, "duplicate key in an object");
        }
        if (ev->on_key && ev->on_key(ctx, key.bytes, key.length))
            return cancel(ps, q);
        return true;
    }

    bool string(parser &ps, parse_frame *, const char *q, const char *, const string_span &text)
    {
        if (ev->on_string && ev->on_string(ctx, text.bytes, text.length))
            return cancel(ps, q);
        return true;
    }

    bool number(parser &ps, parse_frame *, const number_token &t)
    {
        int64_t integer;
        double real;
        const number_kind kind = number_value(ps, t, integer, real);
        if (kind == number_kind::none)
            return false;
        if (kind == number_kind::integer) {
            if (ev->on_integer && ev->on_integer(ctx, integer))
                return cancel(ps, t.text);
        } else if (kind == number_kind::exact) {
            const size_t length = span(t.text, t.end);
            if (ev->on_number) {
                if (ev->on_number(ctx, t.text, length))
                    return cancel(ps, t.text);
            } else if (ev->on_real && ev->on_real(ctx, number_text_double(t.text, length))) {
                return cancel(ps, t.text);
            }
        } else if (ev->on_real && ev->on_real(ctx, real)) {
            return cancel(ps, t.text);
        }
        return true;
    }

    bool literal(parser &ps, parse_frame *, unsigned char c, const char *at, const char *)
    {
        const int refused = c == 'n' ? ev->on_null && ev->on_null(ctx)
                                     : ev->on_boolean && ev->on_boolean(ctx, c == 't');
        if (refused)
            return cancel(ps, at);
        return true;
    }

    void unwind(parser &ps, size_t depth)
    {
        for (size_t i = 0; i < depth; i++)
            json_release(ps.frames[i].container);
    }
};
static_assert(parse_consumer<event_sink>, "the event sink is what parse_core consumes");

}  // namespace

int parse_run_events(parser &ps, parse_end mode, const json_events *events, void *ctx,
                     json_parse_error *error)
{
    event_sink sink{events ? events : &no_events, ctx};
    return ps.count_positions ? parse_core<true>(ps, mode, sink, error, true)
                              : parse_core<false>(ps, mode, sink, error, true);
}

}  // namespace orderly::internal

int json_parse_events(const char *text, size_t length, uint32_t flags, const json_events *events,
                      void *ctx, json_parse_error *error)
{
    parser ps;
    int result = -1;
    if (parser_start(ps, {text, length, nullptr, nullptr}, flags, parse_flags_all, error))
        result = parse_run_events(ps,
                                  (flags & JSON_PARSE_STOP_AFTER_VALUE)
                                      ? parse_end::stop_after_value
                                      : parse_end::whole_input,
                                  events, ctx, error);
    parser_free(ps);
    return result < 0 ? -1 : 0;
}
