// json_reader over twitter's statuses, one a line (each status compact, the
// hundred repeated `repeats` times), for callgrind's count of what a line
// costs: run it under --toggle-collect=json_reader_next and divide by the
// lines it prints (bench/RESULTS.md gives the commands).  The text is made
// and held in memory before the first read, so that the counts are the
// reader's alone.  Arguments: twitter.json [repeats [flags [error-record]]]
// [file]: flags 256 is the line mode; a fifth argument reads through a
// temporary FILE instead of a callback.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orderly.h"

namespace {

struct memory_source {
    const std::string *text;
    size_t pos;
    static size_t read(char *buffer, size_t size, void *data)
    {
        memory_source *m = static_cast<memory_source *>(data);
        size_t n = m->text->size() - m->pos;
        if (n > size)
            n = size;
        std::memcpy(buffer, m->text->data() + m->pos, n);
        m->pos += n;
        return n;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 10;
    const uint32_t flags = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 0;
    const bool positions = argc > 4 && std::atoi(argv[4]) != 0;
    const bool from_file = argc > 5;
    std::FILE *f = std::fopen(argv[1], "rb");
    if (!f)
        return 2;
    std::vector<char> whole;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        whole.insert(whole.end(), buf, buf + n);
    std::fclose(f);
    json_value *root = json_parse(whole.data(), whole.size(), 0, nullptr);
    json_value *statuses = json_object_get(root, "statuses");
    if (!statuses)
        return 3;
    std::string once;
    for (size_t i = 0; i < json_array_size(statuses); i++) {
        char *line = json_encode_to_string(json_array_at(statuses, i), JSON_FMT_COMPACT);
        once += line;
        once += '\n';
        json_mem_free(line);
    }
    json_release(root);
    std::string text;
    for (int i = 0; i < repeats; i++)
        text += once;

    memory_source src{&text, 0};
    std::FILE *file = nullptr;
    if (from_file) {
        file = std::tmpfile();
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            return 2;
        std::rewind(file);
    }
    json_reader *r = from_file ? json_reader_create_file(file, flags)
                               : json_reader_create(memory_source::read, &src, flags);
    json_value *v;
    json_parse_error error;
    size_t lines = 0;
    while (json_reader_next(r, &v, positions ? &error : nullptr) == 1) {
        lines++;
        json_release(v);
    }
    json_reader_destroy(r);
    std::printf("%zu lines, %zu bytes\n", lines, text.size());
    return 0;
}
