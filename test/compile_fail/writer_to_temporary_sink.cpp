// A writer keeps a pointer to its callable sink: a temporary lambda would be
// gone before the first piece reached it.  A lambda in a variable is the safe
// form.
#include <cstddef>
#include <string_view>

#include "orderly.hpp"

int main()
{
    size_t bytes = 0;
#ifdef ORDERLY_DANGLING
    orderly::writer w([&bytes](std::string_view piece) { bytes += piece.size(); });
#else
    auto count = [&bytes](std::string_view piece) { bytes += piece.size(); };
    orderly::writer w(count);
#endif
    return w.start_array() && w.end_array() && w.finish() && bytes == 2 ? 0 : 1;
}
