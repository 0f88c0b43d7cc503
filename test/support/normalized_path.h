// A Normalized Path (RFC 9535) turned into the JSON Pointer (RFC 6901) of
// the same node, written from the path grammar, independently of the
// library's writer: for the tests and the fuzzer.
#ifndef ORDERLY_TEST_NORMALIZED_PATH_H
#define ORDERLY_TEST_NORMALIZED_PATH_H

#include <string>

namespace normalized_path {

// The JSON Pointer that a Normalized Path names; "!" for a text that is not
// one.
inline std::string pointer_of(const std::string &path)
{
    if (path.empty() || path[0] != '$')
        return "!";
    std::string out;
    size_t i = 1;
    auto token = [&](const std::string &t) {
        out += '/';
        for (char c : t) {
            if (c == '~')
                out += "~0";
            else if (c == '/')
                out += "~1";
            else
                out += c;
        }
    };
    while (i < path.size()) {
        if (path[i] != '[' || i + 1 >= path.size())
            return "!";
        i++;
        std::string t;
        if (path[i] == '\'') {
            i++;
            while (i < path.size() && path[i] != '\'') {
                char c = path[i++];
                if (c == '\\') {
                    if (i >= path.size())
                        return "!";
                    char e = path[i++];
                    switch (e) {
                    case 'b': t += '\b'; break;
                    case 'f': t += '\f'; break;
                    case 'n': t += '\n'; break;
                    case 'r': t += '\r'; break;
                    case 't': t += '\t'; break;
                    case '\'': t += '\''; break;
                    case '\\': t += '\\'; break;
                    case 'u': {
                        // Normalized Paths escape only U+0000..U+001F this way.
                        if (i + 4 > path.size() || path.compare(i, 2, "00") != 0)
                            return "!";
                        int v = 0;
                        for (size_t k = i + 2; k < i + 4; k++) {
                            const char h = path[k];
                            const int d = h >= '0' && h <= '9'   ? h - '0'
                                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                                 : -1;
                            if (d < 0)
                                return "!";
                            v = v * 16 + d;
                        }
                        t += static_cast<char>(v);
                        i += 4;
                        break;
                    }
                    default: return "!";
                    }
                } else {
                    t += c;
                }
            }
            if (i >= path.size())
                return "!";
            i++;
        } else {
            while (i < path.size() && path[i] >= '0' && path[i] <= '9')
                t += path[i++];
            if (t.empty())
                return "!";
        }
        if (i >= path.size() || path[i] != ']')
            return "!";
        i++;
        token(t);
    }
    return out;
}

}  // namespace normalized_path

#endif
