// Conversions without exceptions: standard containers and plain structs to
// JSON values and back, a type of one's own through to_json / from_json,
// and a failure that says where it happened.  Built as C++17.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orderly.hpp"

namespace shop {

// Written by hand: a price as a string of cents, "12.50".
struct price {
    long cents = 0;
};
inline orderly::value to_json(const price &p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%02ld", p.cents / 100, p.cents % 100);
    return orderly::string(text);
}
inline bool from_json(orderly::ref in, price &p)
{
    long whole = 0, part = 0;
    int used = 0;
    std::string text(in.as_string());
    if (!in.is_string() || std::sscanf(text.c_str(), "%ld.%2ld%n", &whole, &part, &used) != 2 ||
        static_cast<size_t>(used) != text.size())
        return false;
    p.cents = whole * 100 + part;
    return true;
}

// Declared by the macro: one member per field, in this order.
struct item {
    std::string name;
    price cost;
    std::vector<std::string> tags;
    std::optional<int> stock;
};
ORDERLY_STRUCT(item, name, cost, tags, stock)

}  // namespace shop

int main()
{
    // Standard types both ways.
    std::map<std::string, std::vector<int>> sizes = {{"boots", {40, 42}}, {"hats", {}}};
    orderly::value v = sizes;
    std::printf("%s\n", v.dump(orderly::format::compact).c_str());
    std::optional<std::map<std::string, std::vector<int>>> back =
        v.get<std::map<std::string, std::vector<int>>>();
    std::printf("round trip: %s\n", back == sizes ? "equal" : "different");
    std::tuple<int, std::string, bool> row = {7, "seven", true};
    std::printf("%s\n", orderly::to_value(row).dump(orderly::format::compact).c_str());

    // Structs.
    std::vector<shop::item> items = {{"boots", {8999}, {"leather"}, 3},
                                     {"hat", {1250}, {}, std::nullopt}};
    std::string text = orderly::value(items).dump(orderly::format::indent(2));
    std::printf("%s\n", text.c_str());
    orderly::value parsed = orderly::parse(text);
    std::vector<shop::item> again = parsed.value_or(std::vector<shop::item>{});
    std::printf("%zu items, the hat costs %ld cents, stock %s\n", again.size(), again[1].cost.cents,
                again[1].stock ? "known" : "unknown");

    // Failures: nothing thrown, the place and the reason given.
    orderly::value wrong =
        orderly::parse(R"([{"name": "boots", "cost": "89.99", "tags": [], "stock": 3},
                                              {"name": "hat", "cost": "12,50", "tags": []}])");
    orderly::conversion_error error;
    if (!wrong.get<std::vector<shop::item>>(error))
        std::printf("%s\n", error.message().c_str());
    if (!orderly::parse(R"({"count": 3.5})").get<std::map<std::string, int>>(error))
        std::printf("%s\n", error.message().c_str());
    std::printf("8080.0 as an int: %d, 2.5 as an int: %s\n", orderly::real(8080.0).value_or(0),
                orderly::real(2.5).get<int>() ? "converted" : "refused");
    return 0;
}
