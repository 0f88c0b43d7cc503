// Building and editing a document by assignment, then the document
// operations: diff, patch, merge patch, deep copy; literals, enums and
// stream output.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "orderly.hpp"

namespace shop {
enum class status { draft, paid, shipped };
ORDERLY_ENUM(status, {status::draft, "draft"}, {status::paid, "paid"}, {status::shipped, "shipped"})

struct line {
    std::string sku;
    int quantity = 0;
};
ORDERLY_STRUCT(line, sku, quantity)
}  // namespace shop

int main()
{
    using namespace orderly::literals;

    // Assignment: members are set in place, missing objects on the way are
    // made, a replaced member keeps its place.
    orderly::value order = orderly::object();
    order["id"] = 1042;
    order["status"] = shop::status::draft;
    order["customer"]["name"] = "Ada";
    order["customer"]["email"] = nullptr;
    order["lines"] = std::vector<shop::line>{{"tea", 2}, {"cup", 1}};
    order["lines"][1]["quantity"] = 4;
    order["status"] = shop::status::paid;
    std::cout << order.dump(orderly::format::indent(2)) << "\n";

    // An assignment that cannot be done says so and changes nothing.
    if (!(order["id"]["sub"] = 1))
        std::cout << "id is not an object: unchanged\n";

    // Scalars dump by default; a stream takes the same text.
    std::cout << "id " << order["id"] << ", first sku " << order["lines"][0]["sku"].dump() << "\n";

    // diff and patch: the patch turns the old order into the new one.
    orderly::value before = orderly::deep_copy(order);
    order["status"] = shop::status::shipped;
    order["lines"][0] = shop::line{"coffee", 1};
    orderly::value patch = orderly::diff(before, order);
    std::cout << "patch " << patch << "\n";
    orderly::value replay = orderly::deep_copy(before);
    std::cout << "patched equal: " << (orderly::apply_patch(replay, patch) && replay == order)
              << "\n";

    // A patch that fails leaves the document as it was.
    json_patch_error error;
    if (!orderly::apply_patch(replay, R"([{"op": "remove", "path": "/missing"}])"_json, &error))
        std::cout << "patch refused: " << error.message << "\n";

    // A merge patch: null removes, objects merge.
    orderly::apply_merge_patch(replay, R"({"customer": {"email": null, "phone": "555"}})"_json);
    std::cout << "merged " << replay["customer"] << "\n";

    // Back to types: the enum reads back, an unknown name says where.
    std::cout << "status read back: "
              << (order["status"].get<shop::status>() == shop::status::shipped) << "\n";
    order["status"] = "lost";
    orderly::conversion_error why;
    if (!order["status"].get<shop::status>(why))
        std::cout << why.message() << "\n";
    return 0;
}
