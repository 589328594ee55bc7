#include "smashrequest/reduce.hpp"

#include <optional>
#include <string_view>

namespace smashrequest {
namespace {

using smashquery::Set;
using smashquery::SetSlot;
using smashquery::StreamQueue;

std::string at(std::string_view path, std::size_t index) {
    return std::string(path) + "[" + std::to_string(index) + "]";
}

// Where a set lies in the answer. Its path is only spelled out for a
// fault's message: a large answer has many sets and very few faults.
struct SetPlace {
    std::size_t queue = 0;
    std::size_t set = 0;
    std::string path() const { return at(at("data.tournament.streamQueue", queue) + ".sets", set); }
};

// The text of one kept slot: empty for a missing slot or a null entrant.
// An entrant without a name is a fault; nullopt then, with `error` set.
std::optional<std::string> slot_text(const SetSlot* slot, const SetPlace& place, std::size_t index,
                                     ReduceError& error) {
    if (slot == nullptr || !slot->entrant) return std::string();
    if (!slot->entrant->name) {
        error.message = at(place.path() + ".slots", index) + ".entrant.name is null";
        return std::nullopt;
    }
    return *slot->entrant->name;
}

// Adds the set's Match to `matches` when its first two kept slots name two
// entrants. Returns false with `error` set on a fault.
bool add_match(const Set& set, const SetPlace& place, std::vector<Match>& matches,
               ReduceError& error) {
    if (!set.slots) {
        error.message = place.path() + ".slots is null";
        return false;
    }
    // The first two non-null slots, with their places in the list.
    const SetSlot* kept[2] = {nullptr, nullptr};
    std::size_t kept_index[2] = {0, 0};
    std::size_t count = 0;
    for (std::size_t i = 0; i < set.slots->size() && count < 2; ++i) {
        if (!(*set.slots)[i]) continue;
        kept[count] = &*(*set.slots)[i];
        kept_index[count] = i;
        ++count;
    }

    // The first slot is taken whole before the second is looked at.
    std::optional<std::string> first = slot_text(kept[0], place, kept_index[0], error);
    if (!first) return false;
    std::optional<std::string> second = slot_text(kept[1], place, kept_index[1], error);
    if (!second) return false;
    if (first->empty() || second->empty()) return true;

    if (!set.fullRoundText) {
        error.message = place.path() + ".fullRoundText is null";
        return false;
    }
    if (!set.round) {
        error.message = place.path() + ".round is null";
        return false;
    }
    matches.push_back(
        Match{std::move(*first), std::move(*second), "LOL", *set.round, *set.fullRoundText});
    return true;
}

bool add_queue(const StreamQueue& entry, std::size_t index, std::vector<VuvadQueue>& queues,
               ReduceError& error) {
    if (!entry.stream) {
        error.message = at("data.tournament.streamQueue", index) + ".stream is null";
        return false;
    }
    VuvadQueue queue;
    queue.stream_name = entry.stream->streamName.value_or(unnamed_stream);
    if (entry.sets) {
        queue.matches.reserve(entry.sets->size());
        for (std::size_t i = 0; i < entry.sets->size(); ++i) {
            const auto& set = (*entry.sets)[i];
            if (set && !add_match(*set, SetPlace{index, i}, queue.matches, error)) return false;
        }
    }
    queues.push_back(std::move(queue));
    return true;
}

}  // namespace

ReduceResult reduce_response(const smashquery::MyQueryResponse& response) {
    using Kind = ReduceError::Kind;
    if (!response.data) return ReduceError{Kind::no_data, "the answer holds no data"};
    const auto& tournament = response.data->tournament;
    if (!tournament) return ReduceError{Kind::no_tournament, "data.tournament is null"};
    if (!tournament->streamQueue)
        return ReduceError{Kind::shape, "data.tournament.streamQueue is null"};

    std::vector<VuvadQueue> queues;
    ReduceError error;
    const auto& entries = *tournament->streamQueue;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] && !add_queue(*entries[i], i, queues, error)) return error;
    }
    return queues;
}

}  // namespace smashrequest
