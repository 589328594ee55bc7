#pragma once

// The fields that the stream-queue query selects, record by record, in the
// order they are written in the document and expected in the answer. Both the
// document renderer and the response decoder read these tables, so the two
// cannot drift apart.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <variant>

namespace smashquery::selection {

struct Variable {
    std::string_view name;
};

struct Argument {
    std::string_view name;
    std::variant<Variable, bool> value;
};

struct Field {
    std::string_view name;
    std::span<const Argument> arguments = {};
    std::span<const Field> selection = {};
};

struct VariableDefinition {
    std::string_view name;
    std::string_view type;
    bool required = false;
};

inline constexpr std::array<Field, 2> kEntrant{{{"id"}, {"name"}}};

inline constexpr std::array<Field, 1> kSetSlot{{{"entrant", {}, kEntrant}}};

inline constexpr std::array<Argument, 1> kSlotsArguments{{{"includeByes", false}}};

inline constexpr std::array<Field, 6> kSet{{
    {"id"},
    {"fullRoundText"},
    {"round"},
    {"state"},
    {"totalGames"},
    {"slots", kSlotsArguments, kSetSlot},
}};

inline constexpr std::array<Field, 1> kStreams{{{"streamName"}}};

inline constexpr std::array<Field, 3> kStreamQueue{{
    {"sets", {}, kSet},
    {"id"},
    {"stream", {}, kStreams},
}};

inline constexpr std::array<Field, 3> kTournament{{
    {"id"},
    {"name"},
    {"streamQueue", {}, kStreamQueue},
}};

inline constexpr std::array<Argument, 1> kTournamentArguments{{{"slug", Variable{"slug"}}}};

inline constexpr std::array<Field, 1> kMyQuery{{{"tournament", kTournamentArguments, kTournament}}};

inline constexpr std::array<VariableDefinition, 1> kMyQueryVariables{{{"slug", "String", false}}};

inline constexpr std::string_view kOperationName = "MyQuery";

// The member names of a record, in declared order.
template <std::size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<Field, N>& fields) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) {
        names[i] = fields[i].name;
    }
    return names;
}

}  // namespace smashquery::selection
