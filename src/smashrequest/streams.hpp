#pragma once

#include "smashrequest/queue.hpp"

#include <string>
#include <vector>

namespace smashrequest {

// The queues a station's board shows, and the line that tells a crew so.
struct StreamSelection {
    std::vector<VuvadQueue> queues;
    // "Streams shown: S of A", with the names of `names` that no queue has
    // (the first 20, then how many more), each quoted by quoted_text.
    std::string summary;
};

// The queues whose title (the stream name up to its first NUL, as the board
// draws it) is one of `names`, in the order of `names`; queues that share a
// title keep the service's order. `names` holds each name once.
StreamSelection select_streams(std::vector<VuvadQueue> queues,
                               const std::vector<std::string>& names);

}  // namespace smashrequest
