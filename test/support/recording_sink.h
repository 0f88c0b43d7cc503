// An encode_sink for tests that keeps every piece it is handed (and where
// each came from), and can refuse one chosen piece with a chosen result.
#ifndef ORDERLY_TEST_RECORDING_SINK_H
#define ORDERLY_TEST_RECORDING_SINK_H

#include <cstddef>
#include <string>
#include <vector>

struct recorder {
    std::vector<std::string> pieces;
    std::vector<const char *> starts;
    size_t fail_at = 0;  // 1-based piece to refuse, 0 for none
    int fail_result = 7;
    bool empty_piece = false;
};

inline int record_sink(const char *text, size_t length, void *data)
{
    recorder *r = static_cast<recorder *>(data);
    if (length == 0)
        r->empty_piece = true;
    if (r->fail_at != 0 && r->pieces.size() + 1 == r->fail_at)
        return r->fail_result;
    r->pieces.emplace_back(text, length);
    r->starts.push_back(text);
    return 0;
}

inline std::string joined(const std::vector<std::string> &pieces)
{
    std::string s;
    for (const std::string &p : pieces)
        s += p;
    return s;
}

#endif
