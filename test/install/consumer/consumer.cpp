// A C++ consumer, compiled as the standard it asked for (the library's own
// C++20 must not reach it): prints a sorted, compact document and the
// version.  It has a variable and a function of its own named like internals
// of the library; neither may clash with the library or stand in for its code.
#include <cstdio>

#include <orderly.h>
// The C++ layer is part of the installed interface too, as C++17 and C++20:
// its umbrella and the parts it includes from its folder.
#include <orderly.hpp>

#if CONSUMER_CXX_STANDARD == 17
static_assert(__cplusplus == 201703L, "compiled as C++17");
// A u8 literal is const char8_t[] from C++20 on: this line builds only as C++17.
static const char *const cafe = u8"caf\u00e9";
#else
static_assert(__cplusplus >= 202002L, "compiled as C++20");
static const char *const cafe = reinterpret_cast<const char *>(u8"caf\u00e9");
#endif

unsigned hash_seed = 12345;

// Would accept anything, were the library to call it.
int utf8_validate(const char *, size_t) { return 1; }

int main()
{
    if (json_string_create("\xc3\x28") != nullptr) {
        std::fprintf(stderr, "invalid UTF-8 accepted\n");
        return 1;
    }
    if (hash_seed != 12345 || !utf8_validate("", 0))
        return 1;

    json_value *doc = json_object_create();
    json_object_set_new(doc, "b", json_integer_create(2));
    json_object_set_new(doc, "a", json_real_create(0.5));
    json_object_set_new(doc, "c", json_string_create(cafe));
    // Read back through the C++ layer.
    const orderly::ref view(doc);
    if (view["b"].get<int>() != 2 || view["c"].get<std::string>() != std::string(cafe))
        return 1;
    char *text = json_encode_to_string(doc, JSON_FMT_COMPACT | JSON_FMT_SORT_KEYS);
    bool ok = text != nullptr;
    if (ok)
        std::printf("%s\n%s %d.%d.%d\n", text, ORDERLY_VERSION_STRING, ORDERLY_VERSION_MAJOR,
                    ORDERLY_VERSION_MINOR, ORDERLY_VERSION_PATCH);
    json_mem_free(text);
    json_release(doc);
    return ok ? 0 : 1;
}
