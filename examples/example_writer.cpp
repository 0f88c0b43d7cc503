// Writing without a tree and reading without one: orderly::writer over a
// string, a FILE* and a callable, structs streamed by orderly::dump, read
// back by orderly::parse_as, and unsigned 64-bit integers kept exactly.  Built as
// C++17.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orderly.hpp"

namespace shop {

struct order {
    uint64_t id = 0;
    std::string customer;
    std::vector<int> items;
    std::optional<double> discount;
};
ORDERLY_STRUCT(order, id, customer, items, discount)

}  // namespace shop

int main()
{
    const std::vector<shop::order> orders = {
        {7, "Ana", {1, 2}, std::nullopt},
        {9000000000, "Bo", {}, 0.25},
    };

    // A struct's text straight through the writer, and back through the
    // event reader: no tree either way.
    std::string text = orderly::dump(orders, orderly::format::compact);
    std::printf("%s\n", text.c_str());
    std::optional<std::vector<shop::order>> back =
        orderly::parse_as<std::vector<shop::order>>(text);
    std::printf("read back: %s, last id %llu\n", back && back->size() == 2 ? "2 orders" : "failed",
                back ? static_cast<unsigned long long>(back->back().id) : 0ull);

    // Call by call, to a string: keys are string_views, values anything
    // orderly::value takes.
    std::string report;
    orderly::writer w(report, orderly::format::indent(2));
    w.start_object();
    w.member("count", orders.size());
    w.key("first");
    w.value(orders.front());
    w.member("customers", std::vector<std::string_view>{"Ana", "Bo"});
    w.end_object();
    if (!w.finish())
        return 1;
    std::printf("%s\n", report.c_str());

    // One record per line to a FILE*.
    {
        orderly::writer lines(stdout, orderly::format::sequence | orderly::format::compact);
        for (const shop::order &o : orders)
            lines.value(o);
        if (!lines.finish())
            return 1;
    }

    // Beyond INT64_MAX an unsigned id is written as an exact number.
    std::printf("%s\n",
                orderly::dump(std::vector<uint64_t>{9223372036854775808u, UINT64_MAX}).c_str());
    std::optional<uint64_t> top = orderly::number("18446744073709551615").get<uint64_t>();
    std::printf("read: %llu\n", static_cast<unsigned long long>(top.value_or(0)));

    // Misuse fails, and finish says why.
    size_t bytes = 0;
    auto count = [&bytes](std::string_view piece) { bytes += piece.size(); };
    orderly::writer bad(count);
    bad.start_array();
    bad.key("no keys in an array");
    orderly::encode_status status;
    bool finished = bad.finish(&status);
    std::printf("finish: %s, %s, %zu bytes out\n", finished ? "ok" : "failed",
                status.code == JSON_ENCODE_BAD_CALL ? "a call out of order" : "another reason",
                bytes);
    return 0;
}
