// A writer into a temporary string would write into a string gone at the end
// of the line.  A string in a variable is the safe form.
#include <string>

#include "orderly.hpp"

int main()
{
#ifdef ORDERLY_DANGLING
    orderly::writer w(std::string{});
#else
    std::string text;
    orderly::writer w(text);
#endif
    return w.start_array() && w.end_array() && w.finish() ? 0 : 1;
}
