// The json-c side of encode_bench, behind a header that shows none of
// json-c's names: its json_type and json_object_get collide with ours.
#ifndef ORDERLY_BENCH_JSONC_PEER_H
#define ORDERLY_BENCH_JSONC_PEER_H

#include <cstddef>

struct jsonc_document;

// Parses text and replaces every double by one built from its value, so that
// printing has to format the number instead of echoing the parsed text.  Null
// when the text does not parse.
jsonc_document *jsonc_load(const char *text, size_t length);
// The document's text, compact (PLAIN) or PRETTY; the buffer belongs to the
// document and is overwritten by the next call.  *length gets its byte count.
const char *jsonc_print(jsonc_document *document, bool pretty, size_t *length);
void jsonc_free(jsonc_document *document);

#endif
