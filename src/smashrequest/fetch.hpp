#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "smashrequest/exchange.hpp"
#include "smashrequest/queue.hpp"

namespace smashrequest {

using FetchResult = std::variant<std::vector<VuvadQueue>, FetchFailure>;

// Asks the service for the stream queues of one tournament and reduces the
// answer to one VuvadQueue per stream. All or nothing: on any failure no
// list is returned. Blocks for the whole exchange; safe on any thread.
// `age`, when given, gets the answer's age as a cache on the way tells it
// (Answer::age), or nothing when none does.
FetchResult get_matches(std::string_view tournament, std::string_view vuvad_key,
                        const FetchSettings& settings,
                        std::optional<std::chrono::seconds>* age = nullptr);

}  // namespace smashrequest
