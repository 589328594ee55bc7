#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smashrequest {

// One upcoming set on a stream.
struct Match {
    std::string entrant1;
    std::string entrant2;
    std::string label;
    std::int32_t round_number = 0;
    std::string round_text;
};

// One stream's queue of matches, in the service's order.
struct VuvadQueue {
    std::string stream_name;
    std::vector<Match> matches;
};

}  // namespace smashrequest
