#include "main/refresh.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using smashrequest::Match;
using smashrequest::VuvadQueue;

std::vector<VuvadQueue> queues(const std::vector<std::string>& names) {
    std::vector<VuvadQueue> list;
    for (const auto& name : names) {
        list.push_back({name, {Match{name + "-1", name + "-2", "LOL", -2, "Losers Round 2"}}});
    }
    return list;
}

std::vector<std::string> names_of(const std::vector<VuvadQueue>& list) {
    std::vector<std::string> names;
    for (const auto& queue : list) names.push_back(queue.stream_name);
    return names;
}

TEST(StoreQueues, LeavesExactlyTheFreshElements) {
    const std::vector<std::vector<std::string>> fresh_lists = {
        {"x"}, {"a", "b", "c", "d", "e"}, {}, {"only"}};
    SharedQueue shared;
    shared.queues = queues({"p", "q", "r"});
    for (const auto& names : fresh_lists) {
        store_queues(shared, queues(names));
        EXPECT_EQ(names_of(shared.queues), names);
        for (const auto& queue : shared.queues) {
            ASSERT_EQ(queue.matches.size(), 1u);
            EXPECT_EQ(queue.matches[0].entrant1, queue.stream_name + "-1");
            EXPECT_EQ(queue.matches[0].round_number, -2);
        }
    }
}

TEST(IntervalMs, UpdateSecondsOrTenSeconds) {
    EXPECT_EQ(interval_ms(std::nullopt), 10'000u);
    EXPECT_EQ(interval_ms(0u), 0u);
    EXPECT_EQ(interval_ms(1u), 1'000u);
    EXPECT_EQ(interval_ms(4'294'967u), 4'294'967'000u);
}

}  // namespace
