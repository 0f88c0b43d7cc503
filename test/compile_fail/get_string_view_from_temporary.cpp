// A conversion to string_view (borrowed bytes) of a temporary value, also
// inside a container.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orderly.hpp"

int main()
{
#ifdef ORDERLY_DANGLING
    std::optional<std::vector<std::string_view>> names =
        orderly::parse("[\"a\", \"b\"]").get<std::vector<std::string_view>>();
#else
    std::optional<std::vector<std::string>> names =
        orderly::parse("[\"a\", \"b\"]").get<std::vector<std::string>>();
#endif
    return names && names->size() == 2 ? 0 : 1;
}
