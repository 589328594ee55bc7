/*
 * Tests how a board's shared list changes as fetches succeed, fail or are overtaken by a new
 * config, and how that list outlives the process in a file. A fetched list enters through
 * store_queues, a failure adds a stale mark beside it, and RefreshHistory carries the last answer
 * and the time of the next request from one attempt to the next. Separate tests pin the arithmetic
 * that turns seconds, fetch times and Retry-After into waits. The last group writes a kept list to
 * a temporary folder, reads it back, and feeds the reader files it must refuse.
 */
#include "main/refresh.hpp"

#include "main/kept_list.hpp"
#include "main/service/reload.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

using smashrequest::Match;
using smashrequest::VuvadQueue;

// Builds one match per stream and derives the entrants from the name, so "a" plays "a-1" against
// "a-2". Two calls with the same names give equal lists, and a match that ended up under the wrong
// stream can be recognised.
std::vector<VuvadQueue> queues(const std::vector<std::string>& names) {
    std::vector<VuvadQueue> list;
    for (const auto& name : names) {
        list.push_back({name, {Match{name + "-1", name + "-2", "LOL", -2, "Losers Round 2"}}});
    }
    return list;
}

// Compares streams and their order while leaving the matches out, for tests where the choice of
// streams is what matters.
std::vector<std::string> names_of(const std::vector<VuvadQueue>& list) {
    std::vector<std::string> names;
    for (const auto& queue : list) names.push_back(queue.stream_name);
    return names;
}

// Each stream's name, then each match's round.
std::vector<std::string> described(const std::vector<VuvadQueue>& list) {
    // The flat form shows a changed round as well as an added match: one stream "a" with two
    // matches becomes three strings. Entrants are not part of it.
    std::vector<std::string> text;
    for (const auto& queue : list) {
        text.push_back(queue.stream_name);
        for (const auto& match : queue.matches) text.push_back(match.round_text);
    }
    return text;
}

// The stored list, by whose pointer the board knows to lay out again, is
// replaced only when the fresh list differs from it, in any field; the same
// list again keeps it, and clears the stale mark all the same.
TEST(StoreQueues, ListIsReplacedOnlyByADifferentList) {
    SharedQueue shared;
    // Storing an empty list first gives the pointer something to point at, so the first step
    // compares empty with empty instead of with a null pointer.
    store_queues(shared, {});
    ASSERT_TRUE(shared.queues);
    struct Step {
        std::vector<VuvadQueue> list;
        bool replaces;
    };
    // The stream name, the entrants and the number of matches stay equal; a comparison that
    // stopped at any of these would miss the new round text.
    std::vector<VuvadQueue> other_round = queues({"a"});
    other_round[0].matches[0].round_text = "Losers Round 3";
    std::vector<VuvadQueue> more = queues({"a"});
    // The standard lets push_back take a reference to an element of the same vector, even when the
    // vector has to grow.
    more[0].matches.push_back(more[0].matches[0]);
    // The order of the steps matters, because each list is compared with the one the step before
    // it left. The second {"a"} keeps the pointer because {"a"} is already stored, and the last
    // empty list replaces {"a", "b"}.
    const Step steps[] = {
        {{}, false},
        {queues({"a"}), true},
        {queues({"a"}), false},
        {other_round, true},
        {other_round, false},
        {more, true},
        {queues({"a", "b"}), true},
        {{}, true},
    };
    for (const Step& step : steps) {
        // The pointer is compared, not what it points at: a new list with equal contents would
        // still count as replaced and make the board lay out again.
        const QueueListPtr before = shared.queues;
        // The mark is set anew before every step, so that finding it gone proves this call cleared
        // it, also in the steps that keep the list.
        shared.stale = Staleness{};
        store_queues(shared, step.list);
        EXPECT_EQ(shared.queues != before, step.replaces);
        EXPECT_EQ(described(*shared.queues), described(step.list));
        EXPECT_FALSE(shared.stale);
    }
}

TEST(StoreQueues, LeavesExactlyTheFreshElements) {
    // Starting from three streams, the sizes go to 1, 5, 0 and 1. That covers shrinking, growing,
    // emptying and filling again, where an element left over from the longer list would show.
    const std::vector<std::vector<std::string>> fresh_lists = {
        {"x"}, {"a", "b", "c", "d", "e"}, {}, {"only"}};
    SharedQueue shared;
    store_queues(shared, queues({"p", "q", "r"}));
    for (const auto& names : fresh_lists) {
        store_queues(shared, queues(names));
        EXPECT_EQ(names_of(*shared.queues), names);
        for (const auto& queue : *shared.queues) {
            // An ASSERT rather than an EXPECT, since the lines below index the first match.
            ASSERT_EQ(queue.matches.size(), 1u);
            EXPECT_EQ(queue.matches[0].entrant1, queue.stream_name + "-1");
            EXPECT_EQ(queue.matches[0].round_number, -2);
        }
    }
}

TEST(IntervalMs, UpdateSecondsOrTenSeconds) {
    EXPECT_EQ(interval_ms(std::nullopt), 10'000u);
    // Zero passes through as zero here. The ten seconds a board in keep mode waits at update = 0
    // are settled elsewhere, as the KeepAfter cases show.
    EXPECT_EQ(interval_ms(0u), 0u);
    EXPECT_EQ(interval_ms(1u), 1'000u);
    // The largest whole number of seconds whose milliseconds fit 32 bits: one second more would
    // give 4,294,968,000, above the limit of 4,294,967,295.
    EXPECT_EQ(interval_ms(4'294'967u), 4'294'967'000u);
}

// A fresh list takes the stale mark away in the same step; a stale mark
// leaves the list alone.
TEST(StoreQueues, FreshListClearsTheStaleMarkAndStaleKeepsTheList) {
    SharedQueue shared;
    store_queues(shared, queues({"old"}));
    const auto since = std::chrono::steady_clock::now();
    mark_stale(shared, Staleness{since, "no answer from the tournament service"});
    EXPECT_EQ(names_of(*shared.queues), std::vector<std::string>{"old"});
    ASSERT_TRUE(shared.stale);
    // The mark keeps the time it was given, not the time of the call, since the age shown on the
    // board counts from it.
    EXPECT_EQ(shared.stale->since, since);
    store_queues(shared, queues({"new"}));
    EXPECT_EQ(names_of(*shared.queues), std::vector<std::string>{"new"});
    EXPECT_FALSE(shared.stale);
}

// SDL counts a timer's next call from the start of the last one: a fetch
// that took longer than the wait adds its time, so that the next starts
// the wait after it ended.
TEST(DelayAfter, WaitsFromTheEndOfAFetchLongerThanTheWait) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds took;
        milliseconds wait;
        std::uint32_t delay;
    };
    // A fetch shorter than the wait leaves the delay at the wait; from equality on, both are
    // added, so 1000 and 1000 give 2000, and 3000 and 1000 give 4000. In the last case the sum is
    // 2,148,000,000, which is held at 2,147,483,647, the largest signed 32-bit value.
    const Case cases[] = {
        {"quick fetch: the interval as before", milliseconds(30), milliseconds(1000), 1000},
        {"as long as the interval", milliseconds(1000), milliseconds(1000), 2000},
        {"slow fetch", milliseconds(3000), milliseconds(1000), 4000},
        {"a minute-long fetch at ten seconds", milliseconds(60'000), milliseconds(10'000), 70'000},
        {"never past what SDL's timer can wait", milliseconds(2'147'000'000),
         milliseconds(1'000'000), 2'147'483'647},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(delay_after(start, start + c.took, c.wait), c.delay);
    }
}

TEST(DurationText, SecondsMinutesHours) {
    using namespace std::chrono_literals;
    EXPECT_EQ(duration_text(0s), "0 s");
    // Parts of a second are cut off, not rounded, and from an hour on the seconds are dropped too,
    // so 2 h 5 min 59 s reads as "2 h 5 min".
    EXPECT_EQ(duration_text(59s + 999ms), "59 s");
    EXPECT_EQ(duration_text(3min + 10s), "3 min 10 s");
    EXPECT_EQ(duration_text(2h + 5min + 59s), "2 h 5 min");
    // Both time points are passed in, so an age of 190 s, 3 times 60 plus 10, needs no waiting.
    EXPECT_EQ(stale_text(Staleness{std::chrono::steady_clock::time_point{},
                                   "no answer from the tournament service"},
                         std::chrono::steady_clock::time_point{} + 190s),
              "Not updated for 3 min 10 s: no answer from the tournament service");
}

// What a failed refresh leaves in keep mode: the board marked stale with
// the reason, and the first timer call after the usual wait, or after the
// service's Retry-After up to ten minutes, counted from the failure. In
// exit mode nothing changes.
TEST(KeepAfter, MarksTheBoardAndWaitsBeforeTheNextTry) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        OnRefreshFailure mode;
        std::optional<std::uint32_t> update;
        std::optional<std::chrono::seconds> retry_after;
        bool kept;
        // In milliseconds. For a kept board it is the distance from the failure to
        // history.next_request; in exit mode it is what first_delay() returns.
        std::uint32_t first_delay;
    };
    // The longer of the interval and the Retry-After wins, after the latter is capped: 1 s against
    // 4 s gives 4000, 30 s against 4 s gives 30,000, and 3600 s is cut to 600 s, giving 600,000.
    // An update of zero counts as ten seconds here, so a failing service is not asked without a
    // pause.
    const Case cases[] = {
        {"exit mode", OnRefreshFailure::exit, 1, std::nullopt, false, 1},
        {"keep at update = 1", OnRefreshFailure::keep, 1, std::nullopt, true, 1000},
        {"keep with update absent", OnRefreshFailure::keep, std::nullopt, std::nullopt, true,
         10'000},
        {"keep at update = 0 tries every 10 s", OnRefreshFailure::keep, 0, std::nullopt, true,
         10'000},
        {"Retry-After longer than the interval", OnRefreshFailure::keep, 1, 4s, true, 4000},
        {"Retry-After shorter than the interval", OnRefreshFailure::keep, 30, 4s, true, 30'000},
        {"Retry-After of an hour waits ten minutes", OnRefreshFailure::keep, 1, 3600s, true,
         600'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.on_refresh_failure = c.mode;
        config.update = c.update;
        const auto shared = std::make_shared<SharedQueue>();
        store_queues(*shared, queues({"kept"}));
        RefreshHistory history;
        Refresh refresh(config, shared, interval_ms(c.update), history);
        smashrequest::FetchFailure failure;
        failure.message = "Could not refresh the board: the service answered 503";
        failure.reason = "the tournament service answered 503";
        failure.retry_after = c.retry_after;
        // keep_after reads the clock itself, so the exact moment is unknown. Readings on both
        // sides of the call bound it: the next request must lie between before + wait and after +
        // wait.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(refresh.keep_after(failure), c.kept);
        const auto after = std::chrono::steady_clock::now();
        if (c.kept) {
            ASSERT_TRUE(history.next_request);
            const std::chrono::milliseconds wait(c.first_delay);
            EXPECT_GE(*history.next_request, before + wait);
            EXPECT_LE(*history.next_request, after + wait);
        } else {
            EXPECT_EQ(refresh.first_delay(), c.first_delay);
        }
        EXPECT_EQ(names_of(*shared->queues), std::vector<std::string>{"kept"});
        ASSERT_EQ(shared->stale.has_value(), c.kept);
        if (c.kept) {
            // The mark carries the short reason, not the longer message that is set beside it
            // above.
            EXPECT_EQ(shared->stale->reason, failure.reason);
        }
    }
}

// A reload with the timer stopped: another source drops the held list and
// waits, keeping the service's pause for the same host and key; other
// streams only choose again from the held answer, keeping its age and mark.
TEST(ApplyReload, DropsOrChoosesAgainFromTheHeldList) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        // Edits a copy of the running config, so a case differs from it in that one key alone.
        // Lambdas without captures convert to this plain function pointer.
        void (*change)(Config&);
        std::vector<std::string> shown;
        bool waiting;
        bool pause_kept;
    };
    // The pause belongs to a host and key together: another tournament still has to wait it out,
    // while a new key or host may ask at once. The last case changes neither the source nor the
    // streams, and must leave both the list and the pause as they were.
    const Case cases[] = {
        {"another tournament", [](Config& c) { c.tournament = "another-cup"; }, {}, true, true},
        {"another key", [](Config& c) { c.vuvad_key = "Bearer other"; }, {}, true, false},
        {"another host", [](Config& c) { c.api_host = "cache.venue.lan:8443"; }, {}, true, false},
        {"other streams",
         [](Config& c) { c.streams = std::vector<std::string>{"b"}; },
         {"b"},
         false,
         true},
        {"streams removed", [](Config& c) { c.streams.reset(); }, {"a", "b", "c"}, false, true},
        {"only the update", [](Config& c) { c.update = 30; }, {"a", "c"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config running;
        running.tournament = "first-cup";
        running.vuvad_key = "Bearer key";
        running.streams = std::vector<std::string>{"a", "c"};
        Config next = running;
        c.change(next);
        // Both times lie minutes away from now, so a value that apply_reload set from the clock
        // could not be mistaken for one it kept.
        const auto answered = std::chrono::steady_clock::now() - 240s;
        const auto pause_until = std::chrono::steady_clock::now() + 600s;
        RefreshHistory history;
        // The full answer holds "b", which the shown list below lacks. The cases that expect "b"
        // therefore pass only if the streams are chosen from this answer and not from what the
        // board was showing.
        history.answer = queues({"a", "b", "c"});
        history.answered = answered;
        history.next_request = pause_until;
        SharedQueue shared;
        store_queues(shared, queues({"a", "c"}), Staleness{answered, "no answer"});
        const auto before = std::chrono::steady_clock::now();
        apply_reload(running, next, shared, history);
        ASSERT_TRUE(shared.queues);
        EXPECT_EQ(names_of(*shared.queues), c.shown);
        ASSERT_TRUE(shared.stale);
        EXPECT_EQ(shared.stale->waiting, c.waiting);
        if (!c.waiting) {
            EXPECT_EQ(shared.stale->since, answered);
            EXPECT_EQ(shared.stale->reason, "no answer");
            EXPECT_EQ(history.answered, answered);
        }
        ASSERT_TRUE(history.next_request);
        if (c.pause_kept) {
            EXPECT_EQ(*history.next_request, pause_until);
        } else {
            // Without the pause the next request is due at the moment of the reload, so it falls
            // between the reading taken before the call and now.
            EXPECT_GE(*history.next_request, before);
            EXPECT_LE(*history.next_request, std::chrono::steady_clock::now());
        }
    }
}

// The values are picked to be lost by a careless round trip: quotes that JSON must escape, a
// letter outside ASCII, a time with 123 ms beyond the full second, and a negative round number.
KeptList a_kept_list() {
    KeptList list;
    list.tournament = "cup";
    list.streams = std::vector<std::string>{"Main \"Stage\"", "Side"};
    list.answered =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'767'400'000'123));
    list.answer = queues({"Main \"Stage\"", "S\u00E9ance"});
    list.answer[1].matches[0].round_number = -7;
    return list;
}

// What is written is read back whole, and the file is replaced, not added to.
TEST(KeptListFile, ReadsBackWhatWasWritten) {
    testsupport::TempDir dir;
    const std::string path = dir.file("state/departure-board/kept-list.json");
    // A path with no file yet gives NothingKept, a result apart from the text that reports an
    // unusable file, so a first start has nothing to complain about.
    EXPECT_TRUE(std::holds_alternative<NothingKept>(read_kept_list(path)));
    KeptList older = a_kept_list();
    older.streams.reset();
    ASSERT_EQ(write_kept_list(path, older), std::nullopt);
    const KeptList list = a_kept_list();
    ASSERT_EQ(write_kept_list(path, list), std::nullopt);
    auto read = read_kept_list(path);
    // The text after << is evaluated only when the assertion fails, so std::get for the string
    // does not run, and throw, while a KeptList is held.
    ASSERT_TRUE(std::holds_alternative<KeptList>(read)) << std::get<std::string>(read);
    const KeptList& back = std::get<KeptList>(read);
    EXPECT_EQ(back.tournament, list.tournament);
    EXPECT_EQ(back.streams, list.streams);
    EXPECT_EQ(back.answered, list.answered);
    EXPECT_EQ(names_of(back.answer), names_of(list.answer));
    ASSERT_EQ(back.answer.size(), 2u);
    EXPECT_EQ(back.answer[1].matches[0].round_number, -7);
    EXPECT_EQ(back.answer[1].matches[0].round_text, "Losers Round 2");
    // A default-constructed directory_iterator marks the end, so the distance counts the folder's
    // entries. One means the kept list alone: a temporary file left by either write would make it
    // two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("state/departure-board")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(KeptListFile, ADamagedOrForeignFileIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* said;
    };
    // Text that is no valid JSON or UTF-8, or that has the right header but unusable contents,
    // counts as damaged; JSON without "kept_list":1 counts as foreign. The byte 0xFF never occurs
    // in UTF-8. The last time is the largest signed 64-bit number, which as milliseconds would
    // overflow in a clock with finer ticks.
    const Case cases[] = {
        {"cut short", R"({"kept_list":1,"tournament":"cup","str)", "it is damaged"},
        {"not UTF-8", "{\"kept_list\":1,\"tournament\":\"c\xFFp\"}", "it is damaged"},
        {"another file", R"({"players":[]})", "it is not a kept list of this board"},
        {"another format", R"({"kept_list":2})", "it is not a kept list of this board"},
        {"a match without its names",
         R"({"kept_list":1,"tournament":"cup","streams":null,"answered_ms":1,)"
         R"("queues":[{"stream_name":"a","matches":[{"label":"x"}]}]})",
         "it is damaged"},
        {"a time beyond the clock",
         R"({"kept_list":1,"tournament":"cup","streams":null,"answered_ms":9223372036854775807,)"
         R"("queues":[]})",
         "it is damaged"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_kept_list(dir.write("kept-list.json", c.bytes));
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        // Only the beginning is fixed, which leaves room for details after it.
        EXPECT_TRUE(std::get<std::string>(read).starts_with(c.said)) << std::get<std::string>(read);
    }
}

// A folder that cannot be made is said, with the system's words.
TEST(KeptListFile, AFolderInTheWayIsReported) {
    testsupport::TempDir dir;
    // A plain file takes the name that the path needs for a folder, so the folder cannot be
    // created.
    dir.write("state", "a file where the folder should be");
    const auto problem = write_kept_list(dir.file("state/kept-list.json"), a_kept_list());
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->starts_with("making the folder ")) << *problem;
}

}  // namespace
