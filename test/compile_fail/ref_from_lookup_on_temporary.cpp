// A lookup on a temporary value borrows from a value that is gone by the next
// line; `auto` takes an owning value instead.
#include "orderly.hpp"

int main()
{
#ifdef ORDERLY_DANGLING
    orderly::ref port = orderly::parse("{\"port\": 80}")["port"];
#else
    auto port = orderly::parse("{\"port\": 80}")["port"];
#endif
    return port.as_int() == 80 ? 0 : 1;
}
