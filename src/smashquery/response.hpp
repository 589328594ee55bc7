/*
 * Holds the decoded answer to the stream-queue query as plain value types, nested from the
 * tournament down to the entrants of a set. The records repeat the names and order of the tables
 * in selection.hpp, so a field changed here must change there too. Optional members let a missing
 * value stay distinct from zero or empty text.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace smashquery {

struct Entrant {
    std::optional<std::uint32_t> id;
    std::optional<std::string> name;
};

struct SetSlot {
    std::optional<Entrant> entrant;
};

struct Set {
    std::optional<std::uint32_t> id;
    std::optional<std::string> fullRoundText;
    std::optional<std::int32_t> round;
    std::optional<std::int32_t> state;
    std::optional<std::int32_t> totalGames;
    // Three levels can be empty: the list, one slot in it, and that slot's entrant; test each
    // before reading a name.
    std::optional<std::vector<std::optional<SetSlot>>> slots;
};

struct Streams {
    std::optional<std::string> streamName;
};

struct StreamQueue {
    std::optional<std::vector<std::optional<Set>>> sets;
    // Text, unlike the numeric ids of the other records.
    std::optional<std::string> id;
    std::optional<Streams> stream;
};

struct Tournament {
    std::optional<std::uint32_t> id;
    std::optional<std::string> name;
    std::optional<std::vector<std::optional<StreamQueue>>> streamQueue;
};

struct MyQuery {
    std::optional<Tournament> tournament;
};

struct ErrorLocation {
    std::int32_t line = 0;
    std::int32_t column = 0;
};

using ErrorPathSegment = std::variant<std::string, std::int32_t>;

struct ResponseError {
    std::string message;
    std::optional<std::vector<ErrorLocation>> locations;
    std::optional<std::vector<ErrorPathSegment>> path;
};

struct MyQueryResponse {
    std::optional<MyQuery> data;
    // Independent of data: both can be set at once, so a filled data does not rule out errors.
    std::optional<std::vector<ResponseError>> errors;
};

struct DecodeError {
    std::string message;
    // 1-based position in the body where the fault was found; absent for
    // faults of the whole document (neither data nor errors).
    std::optional<std::size_t> line;
    std::optional<std::size_t> column;
};

// Either the decoded answer or the reason it was rejected.
using DecodeResult = std::variant<MyQueryResponse, DecodeError>;

// The result owns its strings, so body need not outlive the call.
DecodeResult decode_response(std::string_view body);

}  // namespace smashquery
