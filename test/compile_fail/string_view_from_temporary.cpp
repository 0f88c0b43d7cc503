// The bytes of a string inside a temporary value.
#include <string>
#include <string_view>

#include "orderly.hpp"

int main()
{
#ifdef ORDERLY_DANGLING
    std::string_view name = orderly::parse("{\"name\": \"orderly\"}")["name"].as_string();
#else
    std::string name = orderly::parse("{\"name\": \"orderly\"}")["name"].value_or("");
#endif
    return name.size() == 7 ? 0 : 1;
}
