#pragma once

#include <string>
#include <variant>
#include <vector>

#include "smashquery/response.hpp"
#include "smashrequest/queue.hpp"

namespace smashrequest {

// Why a decoded answer could not be turned into queues.
struct ReduceError {
    enum class Kind {
        no_data,        // data absent or null
        no_tournament,  // data.tournament null
        shape,          // a null where a value is needed further in
    };
    Kind kind = Kind::shape;
    std::string message;
};

using ReduceResult = std::variant<std::vector<VuvadQueue>, ReduceError>;

// The stream name used when the service gives none.
inline constexpr const char* unnamed_stream = "Stream Queue Not Named";

// One queue per non-null stream-queue entry, in the service's order, each
// with a Match for every set whose first two kept slots name two entrants.
// Touches nothing but its argument.
ReduceResult reduce_response(const smashquery::MyQueryResponse& response);

}  // namespace smashrequest
