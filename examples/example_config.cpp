// A configuration file read into plain structs and written back: parse_file
// with the error's line and column, get<T>() with the JSON Pointer of what
// did not convert, an edit, and dump to a FILE*.  Run with the path of a
// configuration (examples/data/config.json).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "orderly.hpp"

struct server {
    std::string host;
    uint16_t port = 0;
    std::optional<bool> tls;  // may be left out
};
ORDERLY_STRUCT(server, host, port, tls)

struct config {
    std::string name;
    std::vector<server> servers;
    double timeout = 0;
};
ORDERLY_STRUCT(config, name, servers, timeout)

int main(int argc, char **argv)
{
    orderly::parse_error error;
    orderly::value doc = orderly::parse_file(argc > 1 ? argv[1] : "config.json", {}, &error);
    if (!doc) {
        std::printf("line %zu, column %zu: %s\n", error.line, error.column, error.message);
        return 1;
    }
    orderly::conversion_error wrong;
    std::optional<config> c = doc.get<config>(wrong);
    if (!c) {
        std::printf("%s\n", wrong.message().c_str());
        return 1;
    }
    for (const server &s : c->servers)
        std::printf("%s:%u tls=%s\n", s.host.c_str(), unsigned{s.port},
                    s.tls.value_or(true) ? "on" : "off");
    c->servers.push_back({"gamma.example", 9443, std::nullopt});
    c->timeout *= 2;
    bool written = orderly::value(*c).dump(stdout, orderly::format::indent(2));
    std::puts("");
    return written ? 0 : 1;
}
