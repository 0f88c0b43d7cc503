// ORDERLY_STRUCT and ORDERLY_ENUM where their functions would not be found:
// inside a class body, and outside the type's namespace.  Each says where the
// macro belongs; ORDERLY_STRUCT_INTRUSIVE is the form for a class body.
#include "orderly.hpp"

namespace shapes {
enum class kind { round, square };
struct point {
    int x = 0;
};
}  // namespace shapes

#ifdef ORDERLY_DANGLING
struct in_body {
    int x = 0;
    ORDERLY_STRUCT(in_body, x)  // fails: belongs at namespace scope
};
ORDERLY_STRUCT(shapes::point, x)  // fails: belongs at namespace scope
ORDERLY_ENUM(shapes::kind, {shapes::kind::round, "round"})  // fails: belongs at namespace scope
#else
struct in_body {
    ORDERLY_STRUCT_INTRUSIVE(in_body, x)

private:
    int x = 0;
};
namespace shapes {
ORDERLY_STRUCT(point, x)
ORDERLY_ENUM(kind, {kind::round, "round"}, {kind::square, "square"})
}  // namespace shapes
#endif

int main()
{
#ifdef ORDERLY_DANGLING
    return 0;
#else
    return orderly::value(in_body{}) && orderly::value(shapes::point{}) &&
                   orderly::value(shapes::kind::square) == "square"
               ? 0
               : 1;
#endif
}
