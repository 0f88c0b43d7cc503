// examples/example_ndjson.cpp written with nlohmann/json, as its
// documentation shows, for comparing the two programs' length.  Built by the
// benchmarks' build; not run.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char **argv)
{
    std::ifstream file;
    if (argc > 1)
        file.open(argv[1], std::ios::binary);
    // The reference lets one loop serve both sources; a failed open shows up in the stream test
    // below.
    std::istream &in = argc > 1 ? file : std::cin;
    if (!in)
        return 1;
    std::map<std::string, int64_t> totals;
    size_t not_json = 0, not_events = 0, line_number = 0, first_bad = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines are skipped, so a bad line after one good and one blank line
        // is reported as 3.
        line_number++;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // With exceptions off (false), malformed text comes back as a discarded value.
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded()) {
            if (not_json++ == 0)
                first_bad = line_number;
        } else if (event.is_object()) {
            // A missing user is pooled under "?", a missing ms adds 0, and new totals start at 0.
            totals[event.value("user", "?")] += event.value("ms", int64_t{0});
        } else {
            not_events++;
        }
    }
    std::printf("%s\n", nlohmann::json(totals).dump(2).c_str());
    std::printf("%zu not JSON (first on line %zu), %zu not events\n", not_json, first_bad,
                not_events);
    return 0;
}
