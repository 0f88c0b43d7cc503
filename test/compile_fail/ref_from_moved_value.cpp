// std::move(v) hands the value over: a ref cannot take it.
#include <utility>

#include "orderly.hpp"

int main()
{
    orderly::value doc = orderly::object();
#ifdef ORDERLY_DANGLING
    orderly::ref moved = std::move(doc);
#else
    orderly::value moved = std::move(doc);
#endif
    return moved.is_object() ? 0 : 1;
}
