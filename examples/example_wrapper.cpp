// The C++ wrapper: write a small configuration, read it back by key, index
// and JSON Pointer, walk it with range-for, print it and parse the text
// again.  Built as C++17.
#include <cstdio>
#include <string>

#include "orderly.hpp"

int main()
{
    orderly::value config = orderly::object();
    config.set("name", orderly::string("orderly"));
    config.set("debug", orderly::boolean(false));
    config.set("ratio", orderly::real(0.75));
    config.set("servers", orderly::array());
    for (int port : {8080, 8081}) {
        orderly::value server = orderly::object();
        server.set("host", orderly::string("localhost"));
        server.set("port", orderly::integer(port));
        config["servers"].push_back(server);
    }

    std::string text = config.dump(JSON_FMT_INDENT(2));
    if (text.empty())
        return 1;
    std::printf("%s\n", text.c_str());
    json_parse_error error;
    orderly::value back = orderly::parse(text, 0, &error);
    std::printf("parsed back: %s\n", orderly::equal(back, config) ? "equal" : error.message);
    if (!orderly::parse("{\"port\": 80,}", 0, &error))
        std::printf("refused at line %zu column %zu\n", error.line, error.column);

    // Reading: a missing member gives an empty handle, never a crash.
    std::printf("first port %lld, ratio %g, timeout %lld\n",
                static_cast<long long>(config["servers"][0]["port"].as_int()),
                config["ratio"].as_double(), static_cast<long long>(config["timeout"].as_int()));
    std::printf("second host via pointer: %.*s\n",
                static_cast<int>(config.pointer("/servers/1/host").as_string().size()),
                config.pointer("/servers/1/host").as_string().data());
    for (auto [key, value] : config.members())
        std::printf("%.*s: kind %d\n", static_cast<int>(key.size()), key.data(), value.type());
    for (orderly::ref server : config["servers"].elements())
        server.erase("host");
    std::printf("%s\n", config.dump(JSON_FMT_COMPACT).c_str());
    return 0;
}
