// Newline-delimited JSON: the time each user spent, summed over a log of
// events, lines that are not events counted and passed over; the totals
// printed as one JSON object.  Run with the path of a log
// (examples/data/events.ndjson), or give it on standard input.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "orderly.hpp"

int main(int argc, char **argv)
{
    std::FILE *in = argc > 1 ? std::fopen(argv[1], "rb") : stdin;
    if (!in)
        return 1;
    std::map<std::string, int64_t> totals;
    size_t not_events = 0;
    orderly::line_reader lines = orderly::read_lines(in, orderly::on_error::skip);
    for (orderly::value event : lines) {
        if (event.is_object())
            totals[event["user"].value_or("?")] += event["ms"].value_or(int64_t{0});
        else
            not_events++;
    }
    std::printf("%s\n", orderly::value(totals).dump(orderly::format::indent(2)).c_str());
    std::printf("%zu not JSON (first on line %zu), %zu not events\n", lines.skipped(),
                lines.error().line, not_events);
    return 0;
}
