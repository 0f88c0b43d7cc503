// The event reader checked against the tree parser: a consumer of the events
// that rebuilds the tree through the public editors and logs every event, and
// one call that runs both on a text and compares verdict, code, position,
// message and the rebuilt tree.
#ifndef ORDERLY_TEST_EVENT_ORACLE_H
#define ORDERLY_TEST_EVENT_ORACLE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orderly.h"
#include "text_of.h"

namespace event_oracle {

// Rebuilds the tree the events describe, and logs them one per entry.
// refuse_at: the 0-based event that is refused (returns 1); -1 for none.
struct rebuild {
    std::vector<json_value *> open;  // the containers being filled
    std::string key;
    json_value *root = nullptr;
    std::vector<std::string> log;
    long refuse_at = -1;
    bool broken = false;  // an event out of place (a value in an object without a key, ...)
    bool have_key = false;

    // Each open container holds one reference of its own; the root another.
    ~rebuild()
    {
        for (json_value *v : open)
            json_release(v);
        json_release(root);
    }

    int note(const std::string &event)
    {
        log.push_back(event);
        return static_cast<long>(log.size()) - 1 == refuse_at;
    }

    void place(json_value *v)
    {
        if (open.empty()) {
            if (root || broken)
                broken = true;
            root = v;
            return;
        }
        json_value *top = open.back();
        if (json_is_object(top)) {
            if (!have_key)
                broken = true;
            json_object_setn_new_nocheck(top, key.data(), key.size(), v);
            have_key = false;
        } else {
            json_array_append_new(top, v);
        }
    }

    static rebuild &of(void *ctx) { return *static_cast<rebuild *>(ctx); }
    static int on_null(void *ctx)
    {
        of(ctx).place(json_null_value());
        return of(ctx).note("null");
    }
    static int on_boolean(void *ctx, int value)
    {
        of(ctx).place(json_boolean(value));
        return of(ctx).note(value ? "true" : "false");
    }
    static int on_integer(void *ctx, int64_t value)
    {
        of(ctx).place(json_integer_create(value));
        return of(ctx).note("i" + std::to_string(value));
    }
    static int on_real(void *ctx, double value)
    {
        of(ctx).place(json_real_create(value));
        char text[40];
        std::snprintf(text, sizeof text, "r%a", value);
        return of(ctx).note(text);
    }
    static int on_string(void *ctx, const char *bytes, size_t length)
    {
        of(ctx).place(json_stringn_create(bytes, length));
        return of(ctx).note("s" + std::string(bytes, length));
    }
    static int on_key(void *ctx, const char *bytes, size_t length)
    {
        rebuild &r = of(ctx);
        if (r.open.empty() || !json_is_object(r.open.back()) || r.have_key)
            r.broken = true;
        r.key.assign(bytes, length);
        r.have_key = true;
        return r.note("k" + r.key);
    }
    static int start(void *ctx, json_value *container, const char *event)
    {
        rebuild &r = of(ctx);
        json_retain(container);
        r.place(container);
        r.open.push_back(container);
        return r.note(event);
    }
    static int end(void *ctx, bool object, const char *event)
    {
        rebuild &r = of(ctx);
        if (r.open.empty() || json_is_object(r.open.back()) != object || r.have_key)
            r.broken = true;
        if (!r.open.empty()) {
            json_release(r.open.back());
            r.open.pop_back();
        }
        return r.note(event);
    }
    static int on_start_object(void *ctx) { return start(ctx, json_object_create(), "{"); }
    static int on_end_object(void *ctx) { return end(ctx, true, "}"); }
    static int on_start_array(void *ctx) { return start(ctx, json_array_create(), "["); }
    static int on_end_array(void *ctx) { return end(ctx, false, "]"); }
    static int on_number(void *ctx, const char *text, size_t length)
    {
        of(ctx).place(json_number_create(text, length));
        return of(ctx).note("n" + std::string(text, length));
    }
};

inline const json_events &all_events()
{
    static const json_events events = {
        rebuild::on_null,         rebuild::on_boolean,    rebuild::on_integer,
        rebuild::on_real,         rebuild::on_string,     rebuild::on_key,
        rebuild::on_start_object, rebuild::on_end_object, rebuild::on_start_array,
        rebuild::on_end_array,    rebuild::on_number,
    };
    return events;
}

inline void expect_same_error(const json_parse_error &got, const json_parse_error &want,
                              const std::string &text)
{
    EXPECT_EQ(got.code, want.code) << shown(text);
    EXPECT_EQ(got.offset, want.offset) << shown(text);
    EXPECT_EQ(got.line, want.line) << shown(text);
    EXPECT_EQ(got.column, want.column) << shown(text);
    EXPECT_STREQ(got.message, want.message) << shown(text);
}

// json_parse_events against the tree json_parse gave (tree may be null, with
// want its error): same verdict and error record; on success the events
// rebuild the same tree, member order included; with every callback null,
// and with no events at all, the same verdict again.  Failures of memory
// are the tree's own and are not compared.
inline void expect_events_agree(const std::string &text, uint32_t flags, const json_value *tree,
                                const json_parse_error &want)
{
    if (want.code == JSON_PARSE_NO_MEMORY || want.code == JSON_PARSE_BAD_ARGUMENT)
        return;
    // The comparison's own blocks come and go within it: they bypass any
    // counting or failing hooks the caller has installed.
    struct plain_hooks {
        json_alloc_fn alloc = json_alloc_hook;
        json_free_fn release = json_free_hook;
        plain_hooks()
        {
            json_alloc_hook = std::malloc;
            json_free_hook = std::free;
        }
        ~plain_hooks()
        {
            json_alloc_hook = alloc;
            json_free_hook = release;
        }
    } hooks;
    json_parse_error got;
    rebuild r;
    const int rc = json_parse_events(text.data(), text.size(), flags, &all_events(), &r, &got);
    EXPECT_EQ(rc, tree ? 0 : -1) << shown(text);
    expect_same_error(got, want, text);
    EXPECT_FALSE(r.broken) << shown(text);
    if (tree && rc == 0) {
        EXPECT_TRUE(r.open.empty()) << shown(text);
        EXPECT_EQ(encoded(r.root), encoded(tree)) << shown(text);
    }
    const json_events none = {};
    for (const json_events *events : {&none, static_cast<const json_events *>(nullptr)}) {
        json_parse_error checked;
        EXPECT_EQ(json_parse_events(text.data(), text.size(), flags, events, nullptr, &checked),
                  tree ? 0 : -1)
            << shown(text);
        expect_same_error(checked, want, text);
    }
}

}  // namespace event_oracle

#endif
