// The decoder, the encoder and the release, once each per file, for
// callgrind's instruction counts of json_parse, json_encode_to_string and
// json_destroy (bench/RESULTS.md gives the commands).  Reads each file
// whole before the parse, so that the counts are the library's alone.
#include <cstdio>
#include <vector>

#include "orderly.h"

int main(int argc, char **argv)
{
    size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::FILE *f = std::fopen(argv[i], "rb");
        if (!f)
            return 2;
        std::vector<char> text;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.insert(text.end(), buf, buf + n);
        std::fclose(f);
        json_parse_error error;
        json_value *v = json_parse(text.data(), text.size(), 0, &error);
        if (!v)
            return 3;
        char *out = json_encode_to_string(v, 0);
        if (!out)
            return 4;
        for (const char *p = out; *p; ++p)
            total++;
        json_mem_free(out);
        json_release(v);
    }
    std::printf("%zu\n", total);
    return 0;
}
