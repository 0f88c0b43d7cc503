// examples/example_config.cpp written with nlohmann/json, as its
// documentation shows, for comparing the two programs' length (the README of
// bench/ gives the counts).  Built by the benchmarks' build; not run.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct server {
    std::string host;
    uint16_t port = 0;
    std::optional<bool> tls;  // may be left out
};
void to_json(nlohmann::json &j, const server &s)
{
    j = nlohmann::json{
        {"host", s.host}, {"port", s.port}, {"tls", s.tls ? nlohmann::json(*s.tls) : nullptr}};
}
void from_json(const nlohmann::json &j, server &s)
{
    j.at("host").get_to(s.host);
    j.at("port").get_to(s.port);
    s.tls = j.contains("tls") && !j["tls"].is_null() ? std::optional<bool>(j["tls"].get<bool>())
                                                     : std::nullopt;
}

struct config {
    std::string name;
    std::vector<server> servers;
    double timeout = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(config, name, servers, timeout)

int main(int argc, char **argv)
{
    std::ifstream in(argc > 1 ? argv[1] : "config.json");
    if (!in) {
        std::printf("cannot open the file\n");
        return 1;
    }
    config c;
    try {
        c = nlohmann::json::parse(in).get<config>();
    } catch (const nlohmann::json::exception &e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    for (const server &s : c.servers)
        std::printf("%s:%u tls=%s\n", s.host.c_str(), unsigned{s.port},
                    s.tls.value_or(true) ? "on" : "off");
    c.servers.push_back({"gamma.example", 9443, std::nullopt});
    c.timeout *= 2;
    std::printf("%s\n", nlohmann::json(c).dump(2).c_str());
    return 0;
}
