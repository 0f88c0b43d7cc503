// The same through a JSON Pointer.
#include "orderly.hpp"

int main()
{
#ifdef ORDERLY_DANGLING
    orderly::ref host = orderly::parse("{\"a\": [{\"host\": \"h\"}]}").pointer("/a/0/host");
#else
    orderly::value host = orderly::parse("{\"a\": [{\"host\": \"h\"}]}").pointer("/a/0/host");
#endif
    return host.is_string() ? 0 : 1;
}
