// Checked from C++20 on: g++ in C++17 mode falls back to copying the local
// as an lvalue, which a ref may borrow.  Returning a ref to a local value:
// the value dies with the function.
#include "orderly.hpp"

#ifdef ORDERLY_DANGLING
static orderly::ref make()
#else
static orderly::value make()
#endif
{
    orderly::value local = orderly::object();
    return local;
}

int main() { return make().is_object() ? 0 : 1; }
