// A temporary file, holding the given text and rewound, closed (and so
// removed) with the object.
#ifndef ORDERLY_TEST_TEMP_FILE_H
#define ORDERLY_TEST_TEMP_FILE_H

#include <cstdio>
#include <string>
#include <string_view>

struct temp_file {
    std::FILE *file = std::tmpfile();
    explicit temp_file(std::string_view text = {})
    {
        if (file && !text.empty())
            std::fwrite(text.data(), 1, text.size(), file);
        if (file)
            std::rewind(file);
    }
    ~temp_file()
    {
        if (file)
            std::fclose(file);
    }
    std::string contents() const
    {
        std::string out;
        std::rewind(file);
        for (int c; (c = std::getc(file)) != EOF;)
            out.push_back(static_cast<char>(c));
        return out;
    }
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
};

#endif
