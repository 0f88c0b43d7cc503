// The wrapper's ranges under <algorithm> and C++20's std::ranges: members are
// forward ranges of (key, value), elements random-access ranges of refs.
// Built as C++20.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <ranges>

#include "orderly.hpp"

int main()
{
    orderly::value doc = orderly::parse(
        R"({"build": 41, "tests": [12, 7, 30, 7, 2], "owner": "ops", "stable": true})");
    if (!doc)
        return 1;

    orderly::element_range tests = doc["tests"].elements();
    auto by_value = [](orderly::ref a, orderly::ref b) { return a.as_int() < b.as_int(); };
    auto slowest = std::max_element(tests.begin(), tests.end(), by_value);
    std::printf("%zu tests, slowest #%td (%lld s), total %lld s\n", tests.size(),
                slowest - tests.begin(), static_cast<long long>(slowest->as_int()),
                static_cast<long long>(
                    std::accumulate(tests.begin(), tests.end(), int64_t{0},
                                    [](int64_t sum, orderly::ref t) { return sum + t.as_int(); })));
    std::printf("sevens: %td\n", std::ranges::count(tests, int64_t{7}, &orderly::ref::as_int));

    // Members in insertion order; find by key, or by a test on the value.
    auto owner = std::ranges::find_if(doc.members(),
                                      [](const orderly::member &m) { return m.value.is_string(); });
    std::printf("first string member: %.*s\n", static_cast<int>(owner->key.size()),
                owner->key.data());
    std::printf("integers: %td of %zu members\n",
                std::ranges::count_if(
                    doc.members(), [](const orderly::member &m) { return m.value.is_integer(); }),
                doc.size());
    std::printf("has owner: %s, has team: %s, build == 41: %s\n",
                doc.contains("owner") ? "yes" : "no", doc.contains("team") ? "yes" : "no",
                doc["build"] == 41 ? "yes" : "no");

    // The body may erase the member it is on.
    for (auto [key, value] : doc.members())
        if (value.is_boolean())
            doc.erase(key);
    std::printf("%s\n", doc.dump(orderly::format::compact).c_str());
    return 0;
}
