// A fixed run of object operations, for callgrind's instruction counts
// (bench/RESULTS.md gives the commands): objects built by the setters
// (insert, ten lookups of every key, a miss per key, delete every key, at
// 8, 100 and 10,000 members), and decoded objects looked up ten times per
// key (8, 40 and 1,000 members), whose first lookup builds the index.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orderly.h"

[[gnu::noinline]] static long run_set_built(int n, int rounds)
{
    std::vector<std::string> keys, absent;
    for (int i = 0; i < n; i++) {
        keys.push_back("key" + std::to_string(i));
        absent.push_back("nokey" + std::to_string(i));
    }
    long found = 0;
    for (int r = 0; r < rounds; r++) {
        json_value *o = json_object_create();
        for (const std::string &k : keys)
            json_object_setn_new_nocheck(o, k.data(), k.size(), json_integer_create(1));
        for (int t = 0; t < 10; t++)
            for (const std::string &k : keys)
                found += json_object_getn(o, k.data(), k.size()) != nullptr;
        for (const std::string &k : absent)
            found += json_object_getn(o, k.data(), k.size()) != nullptr;
        for (const std::string &k : keys)
            json_object_deln(o, k.data(), k.size());
        json_release(o);
    }
    return found;
}

[[gnu::noinline]] static long run_decoded(int n, int rounds)
{
    std::vector<std::string> keys;
    std::string text = "{";
    for (int i = 0; i < n; i++) {
        keys.push_back("key" + std::to_string(i));
        text += (i ? ",\"" : "\"") + keys.back() + "\":1";
    }
    text += "}";
    long found = 0;
    for (int r = 0; r < rounds; r++) {
        json_value *o = json_parse(text.data(), text.size(), 0, nullptr);
        for (int t = 0; t < 10; t++)
            for (const std::string &k : keys)
                found += json_object_getn(o, k.data(), k.size()) != nullptr;
        json_release(o);
    }
    return found;
}

int main(int argc, char **argv)
{
    const bool decoded = argc > 1 && std::atoi(argv[1]) == 1;
    const long found =
        decoded ? run_decoded(8, 2000) + run_decoded(40, 500) + run_decoded(1000, 10)
                : run_set_built(8, 2000) + run_set_built(100, 200) + run_set_built(10000, 2);
    std::printf("%ld\n", found);
    return 0;
}
