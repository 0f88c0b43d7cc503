// encode_string: the callback form of the string escaper in escape.h.
#include "encoder.h"
#include "escape.h"

namespace orderly::internal {

int encode_string(const char *text, size_t length, encode_sink sink, void *data, uint32_t flags)
{
    callback_output out = {sink, data};
    return encode_string_to(text, length, out, flags);
}

}  // namespace orderly::internal
