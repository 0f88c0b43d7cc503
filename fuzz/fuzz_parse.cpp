// Fuzzes the decoder.  The first input byte picks the flags, the read sizes
// and an allocation to fail; the rest is the text.  Oracles: simdjson's DOM
// parser (accept or refuse alike, the same value when both accept, outside
// its own limits: depth 1024, integers beyond 64 bits); the encoder (the
// value's text parses back to an equal value and encodes to the same text);
// json_parse_stream over the fuzzed read sizes (exactly json_parse's result
// and position); a reader against json_parse with JSON_PARSE_STOP_AFTER_VALUE
// over the same bytes; the event reader, in memory and as a stream (the same
// result and position, and events that rebuild the same tree); the lenient
// flags (a strict text reads the same with them all); and under a failed
// allocation, either the same result or JSON_PARSE_NO_MEMORY, with
// LeakSanitizer watching every path.  Every line and column reported, in
// memory, lenient or from the reader, is that of a byte-by-byte count.
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../test/support/position_reference.h"
#include "../test/support/simdjson_tree.h"
#include "fuzz_input.h"
#include "orderly.h"

namespace {

[[noreturn]] void fail_check(const char *what, const std::string &text)
{
    std::fprintf(stderr, "fuzz_parse: %s for %zu bytes:", what, text.size());
    for (size_t i = 0; i < text.size() && i < 96; i++)
        std::fprintf(stderr, " %02X", static_cast<unsigned char>(text[i]));
    std::fprintf(stderr, "\n");
    std::abort();
}

// A reported position must be the line and column of its offset, counted
// byte by byte from the start of the text.
void check_position(const json_parse_error &e, const std::string &text, const char *what)
{
    if (e.code == JSON_PARSE_NO_MEMORY || e.code == JSON_PARSE_BAD_ARGUMENT)
        return;
    if (e.offset > text.size())
        fail_check(what, text);
    const position_reference::position want = position_reference::at(text, e.offset);
    if (e.line != want.line || e.column != want.column)
        fail_check(what, text);
}

std::string encoded(const json_value *v)
{
    char *s = json_encode_to_string(v, JSON_FMT_ANY | JSON_FMT_COMPACT);
    std::string out = s ? s : "";
    json_mem_free(s);
    return out;
}

struct chunked {
    const std::string *text;
    size_t pos;
    unsigned sizes;  // read sizes: 1 + the next two bits, times a scale
    unsigned scale;
    unsigned step;

    static size_t read(char *buffer, size_t size, void *data)
    {
        chunked *c = static_cast<chunked *>(data);
        size_t n = (1 + ((c->sizes >> (2 * (c->step++ % 4))) & 3)) * c->scale;
        n = std::min({n, size, c->text->size() - c->pos});
        std::memcpy(buffer, c->text->data() + c->pos, n);
        c->pos += n;
        return n;
    }
};

bool same_error(const json_parse_error &a, const json_parse_error &b)
{
    return a.code == b.code && a.offset == b.offset && a.line == b.line && a.column == b.column &&
           std::strcmp(a.message, b.message) == 0;
}

// Rebuilds a tree from the events, through the public editors.
struct rebuild {
    std::vector<json_value *> open;
    std::string key;
    json_value *root = nullptr;
    bool broken = false;

    ~rebuild()
    {
        for (json_value *v : open)
            json_release(v);
        json_release(root);
    }
    static rebuild &of(void *ctx) { return *static_cast<rebuild *>(ctx); }
    int place(json_value *v)
    {
        if (open.empty()) {
            if (root)
                broken = true;
            json_release(root);
            root = v;
        } else if (json_is_object(open.back())) {
            json_object_setn_new_nocheck(open.back(), key.data(), key.size(), v);
        } else {
            json_array_append_new(open.back(), v);
        }
        return 0;
    }
    static int on_null(void *c) { return of(c).place(json_null_value()); }
    static int on_boolean(void *c, int b) { return of(c).place(json_boolean(b)); }
    static int on_integer(void *c, int64_t i) { return of(c).place(json_integer_create(i)); }
    static int on_real(void *c, double d) { return of(c).place(json_real_create(d)); }
    static int on_string(void *c, const char *b, size_t n)
    {
        return of(c).place(json_stringn_create(b, n));
    }
    static int on_key(void *c, const char *b, size_t n)
    {
        of(c).key.assign(b, n);
        return 0;
    }
    static int start(void *c, json_value *container)
    {
        of(c).place(json_retain(container));
        of(c).open.push_back(container);
        return 0;
    }
    static int end(void *c)
    {
        rebuild &r = of(c);
        if (r.open.empty()) {
            r.broken = true;
            return 1;
        }
        json_release(r.open.back());
        r.open.pop_back();
        return 0;
    }
    static int on_start_object(void *c) { return start(c, json_object_create()); }
    static int on_start_array(void *c) { return start(c, json_array_create()); }
    static int on_number(void *c, const char *text, size_t n)
    {
        return of(c).place(json_number_create(text, n));
    }
};

const json_events rebuild_events = {
    rebuild::on_null,        rebuild::on_boolean, rebuild::on_integer,      rebuild::on_real,
    rebuild::on_string,      rebuild::on_key,     rebuild::on_start_object, rebuild::end,
    rebuild::on_start_array, rebuild::end,        rebuild::on_number,
};

simdjson::dom::parser &peer()
{
    static simdjson::dom::parser p;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const uint32_t flags = choice & 3u;  // duplicates refused, big integers as reals

    json_parse_error e;
    json_value *v = json_parse(text.data(), text.size(), flags, &e);
    if (!v && e.code == JSON_PARSE_OK)
        fail_check("a failure without a code", text);
    if (v && e.offset != text.size())
        fail_check("success that did not consume the text", text);
    check_position(e, text, "a line or column unlike a full count");

    // The peer: both accept or both refuse; the same value when both accept.
    if (!(flags & JSON_PARSE_REJECT_DUPLICATES)) {
        simdjson::padded_string padded(text);
        simdjson::dom::element doc;
        const simdjson::error_code pe = peer().parse(padded).get(doc);
        const bool peer_ok = pe == simdjson::SUCCESS;
        bool peer_limit = pe == simdjson::DEPTH_ERROR;
        if (v && pe == simdjson::NUMBER_ERROR && (flags & JSON_PARSE_BIG_INTEGERS_AS_REALS)) {
            // An integer beyond 64 bits, which the peer does not read?
            json_parse_error strict;
            json_value *x = json_parse(text.data(), text.size(),
                                       flags & ~JSON_PARSE_BIG_INTEGERS_AS_REALS, &strict);
            peer_limit = !x && strict.code == JSON_PARSE_NUMBER_RANGE;
            json_release(x);
        }
        if (!peer_limit && peer_ok != (v != nullptr))
            fail_check(v ? "accepted what simdjson refuses" : "refused what simdjson accepts",
                       text);
        if (v && pe == simdjson::SUCCESS) {
            json_value *theirs = from_peer(doc, (flags & JSON_PARSE_BIG_INTEGERS_AS_REALS) != 0);
            if (encoded(theirs) != encoded(v))
                fail_check("a value unlike simdjson's", text);
            json_release(theirs);
        }
    }

    // The encoder's text of the value reads back as the same value.
    if (v) {
        const std::string t = encoded(v);
        json_value *back =
            json_parse(t.data(), t.size(), flags & ~JSON_PARSE_REJECT_DUPLICATES, nullptr);
        if (!back || !json_equal(back, v) || encoded(back) != t)
            fail_check("the encoded value does not read back", text);
        json_value *copy = json_deep_copy(v);
        if (!copy || !json_equal(copy, v))
            fail_check("a deep copy that is not equal", text);
        json_release(copy);
        json_release(back);
    }

    // Exact numbers: whatever reads plainly reads with them too, and their
    // encoding reads back as the same tree, text for text.
    {
        const uint32_t exact =
            (flags & JSON_PARSE_REJECT_DUPLICATES) |
            ((choice & 0x20u) ? JSON_PARSE_NUMBERS_EXACT : JSON_PARSE_BIG_NUMBERS_EXACT);
        json_value *x = json_parse(text.data(), text.size(), exact, nullptr);
        if (v && !x)
            fail_check("refused with exact numbers", text);
        if (x) {
            const std::string t = encoded(x);
            json_value *back =
                json_parse(t.data(), t.size(), exact & ~JSON_PARSE_REJECT_DUPLICATES, nullptr);
            json_value *copy = json_deep_copy(x);
            if (!back || !json_equal(back, x) || encoded(back) != t || !copy ||
                !json_equal(copy, x))
                fail_check("exact numbers that do not read back", text);
            json_release(copy);
            json_release(back);
        }
        json_release(x);
    }

    // Streams: exactly json_parse's result, whatever the read sizes.
    chunked c{&text, 0, static_cast<unsigned>(choice >> 2), (choice & 0x80u) ? 1u : 7u, 0};
    json_parse_error se;
    json_value *s = json_parse_stream(chunked::read, &c, flags, &se);
    if ((s != nullptr) != (v != nullptr) || !same_error(se, e) || (s && encoded(s) != encoded(v)))
        fail_check("json_parse_stream differs from json_parse", text);
    json_release(s);

    // A reader over the same bytes hands out what json_parse finds value by
    // value with JSON_PARSE_STOP_AFTER_VALUE.
    {
        chunked rc{&text, 0, static_cast<unsigned>(choice >> 3), 3u, 0};
        json_reader *r = json_reader_create(chunked::read, &rc, flags);
        if (!r)
            fail_check("no reader", text);
        size_t at = 0;
        for (int k = 0; k < 64; k++) {
            json_value *rv;
            json_parse_error re;
            const int got = json_reader_next(r, &rv, &re);
            if (got != 0)
                check_position(re, text, "reader: a line or column unlike a full count");
            // Whitespace alone ends the sequence cleanly.
            size_t ws = at;
            while (ws < text.size() && std::strchr(" \t\r\n", text[ws]) && text[ws] != '\0')
                ws++;
            if (ws == text.size()) {
                if (got != 0)
                    fail_check("reader: no clean end after whitespace", text);
                break;
            }
            json_parse_error pe2;
            json_value *pv = json_parse(text.data() + at, text.size() - at,
                                        flags | JSON_PARSE_STOP_AFTER_VALUE, &pe2);
            if ((got == 1) != (pv != nullptr) || (pv && encoded(pv) != encoded(rv)))
                fail_check("reader and json_parse disagree", text);
            if (got != 1) {
                if (re.code != pe2.code || re.offset != at + pe2.offset)
                    fail_check("reader error differs", text);
                json_release(pv);
                break;
            }
            // A value that ends the text with a number may hold whitespace the
            // reader has not read yet; the offsets agree otherwise.
            if (re.offset > at + pe2.offset)
                fail_check("reader past the value", text);
            at = re.offset;
            json_release(pv);
            json_release(rv);
        }
        json_reader_destroy(r);
    }

    // The event reader: json_parse's verdict and position, and events that
    // rebuild its tree; the same through the stream form.
    {
        json_parse_error ee;
        rebuild r;
        const int got =
            json_parse_events(text.data(), text.size(), flags, &rebuild_events, &r, &ee);
        if ((got == 0) != (v != nullptr) || !same_error(ee, e) || r.broken ||
            (v && (!r.open.empty() || encoded(r.root) != encoded(v))))
            fail_check("the event reader differs from json_parse", text);
        chunked ec{&text, 0, static_cast<unsigned>(choice >> 1), 5u, 0};
        json_parse_error es;
        if ((json_parse_events_stream(chunked::read, &ec, flags, nullptr, nullptr, &es) == 0) !=
                (v != nullptr) ||
            !same_error(es, e))
            fail_check("the event stream differs from json_parse", text);
    }

    // Lenient reading takes every strict text as it is; with the flags the
    // tree and the events agree as well.
    {
        const uint32_t lenient = flags | JSON_PARSE_ALLOW_COMMENTS |
                                 JSON_PARSE_ALLOW_TRAILING_COMMAS | JSON_PARSE_ALLOW_BOM;
        json_parse_error le;
        json_value *l = json_parse(text.data(), text.size(), lenient, &le);
        check_position(le, text, "lenient: a line or column unlike a full count");
        if (v && (!l || encoded(l) != encoded(v) || le.offset != e.offset))
            fail_check("a strict text that reads otherwise with the lenient flags", text);
        json_parse_error lee;
        rebuild r;
        const int got =
            json_parse_events(text.data(), text.size(), lenient, &rebuild_events, &r, &lee);
        if ((got == 0) != (l != nullptr) || !same_error(lee, le) ||
            (l && encoded(r.root) != encoded(l)))
            fail_check("lenient events differ from the lenient tree", text);
        chunked lc{&text, 0, static_cast<unsigned>(choice >> 2), 1u, 0};
        json_parse_error ls;
        json_value *lv = json_parse_stream(chunked::read, &lc, lenient, &ls);
        if ((lv != nullptr) != (l != nullptr) || !same_error(ls, le) ||
            (lv && encoded(lv) != encoded(l)))
            fail_check("a lenient stream differs from the lenient text", text);
        json_release(lv);
        json_release(l);
    }

    // One allocation fails: the same result, or no memory, and no leak.
    if (choice & 0x40u) {
        fail_countdown = static_cast<long>(choice & 0x3Fu);
        json_parse_error fe;
        json_value *f = json_parse(text.data(), text.size(), flags, &fe);
        const bool failed = fail_countdown < 0;
        fail_countdown = -1;
        if (failed && v && (f || fe.code != JSON_PARSE_NO_MEMORY))
            fail_check("a failed allocation that is not reported", text);
        if (f && (!v || encoded(f) != encoded(v)))
            fail_check("a different value with a failed allocation", text);
        if (!f && !v && fe.code != e.code && fe.code != JSON_PARSE_NO_MEMORY)
            fail_check("a failed allocation that changes the error", text);
        json_release(f);
    }
    json_release(v);
    return 0;
}
