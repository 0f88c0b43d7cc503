// A ref made from a temporary value itself.  A const reference to the value
// keeps the temporary alive, and is the safe form.
#include "orderly.hpp"

int main()
{
#ifdef ORDERLY_DANGLING
    orderly::ref doc(orderly::parse("{}"));
#else
    const orderly::ref &doc = orderly::parse("{}");
#endif
    return doc.is_object() ? 0 : 1;
}
