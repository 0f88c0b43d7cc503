// A ref from the value a conversion makes on the spot.
#include <vector>

#include "orderly.hpp"

int main()
{
    std::vector<int> ports = {80, 443};
#ifdef ORDERLY_DANGLING
    orderly::ref list = orderly::to_value(ports);
#else
    orderly::value list = orderly::to_value(ports);
#endif
    return list.size() == 2 ? 0 : 1;
}
