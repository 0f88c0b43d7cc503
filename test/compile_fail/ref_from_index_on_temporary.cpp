// The same through an index.
#include "orderly.hpp"

int main()
{
#ifdef ORDERLY_DANGLING
    orderly::ref first = orderly::parse("[80, 443]")[0];
#else
    orderly::value first = orderly::parse("[80, 443]")[0];
#endif
    return first.as_int() == 80 ? 0 : 1;
}
