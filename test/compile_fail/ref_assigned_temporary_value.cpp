// A temporary value assigned to an existing ref.
#include "orderly.hpp"

int main()
{
    orderly::value kept = orderly::object();
    orderly::ref doc = kept;
#ifdef ORDERLY_DANGLING
    doc = orderly::array();
#else
    kept = orderly::array();
    doc = kept;
#endif
    return doc.is_array() ? 0 : 1;
}
