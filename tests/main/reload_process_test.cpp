// The list a board in keep mode holds through the crew's day: reloads of
// config.toml during an outage, a storm of SIGHUPs while the service asks
// to be left alone, and a restart during an outage.

#include "main/kept_list.hpp"
#include "services.hpp"
#include "support/answers.hpp"
#include "support/config_text.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::answer_body;
using testsupport::ConfigKeys;
using testsupport::lines_of;
using testsupport::NotifySocket;
using testsupport::Process;
using testsupport::scripted;
using testsupport::stream_entry;

namespace {

using Clock = std::chrono::steady_clock;

const std::string exe = DEPARTURE_BOARD_EXE;
constexpr const char* secret = "SECRET-KEY-31d7";

const std::string two_streams =
    answer_body({stream_entry("Main Stage", "Ada", "Bo"), stream_entry("Side", "Cy", "Di")});
const std::string& bad_gateway = testsupport::bad_gateway_open;

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The seconds of "Not updated for 3 min 10 s: ..." or "Refreshed again after
// 12 s (...", after `head`; -1 when the text does not hold it.
long seconds_after(const std::string& text, const std::string& head) {
    const auto at = text.find(head);
    if (at == std::string::npos) return -1;
    std::size_t pos = at + head.size();
    long total = 0;
    for (;;) {
        std::size_t used = 0;
        long value = 0;
        try {
            value = std::stol(text.substr(pos), &used);
        } catch (...) {
            return total;
        }
        pos += used;
        if (text.compare(pos, 5, " min ") == 0) {
            total += 60 * value;
            pos += 5;
        } else if (text.compare(pos, 2, " s") == 0) {
            return total + value;
        } else {
            return -1;
        }
    }
}

// A board in keep mode against fake-service, in a folder of its own.
class HeldList : public testsupport::ServedBoard {
protected:
    HeldList() : ServedBoard(exe, std::string("Bearer ") + secret) {}

    void write_config(const ConfigKeys& changes) { ServedBoard::write_config(kept(changes)); }
    std::unique_ptr<Process> start(const ConfigKeys& changes, const NotifySocket& notify) {
        return ServedBoard::start(kept(changes), {{"NOTIFY_SOCKET", notify.path()}});
    }
    std::string kept_file() const { return dir_.file("state/departure-board/kept-list.json"); }

    static void stop(Process& board) {
        board.terminate();
        const auto outcome = board.wait(10s);
        ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
        EXPECT_EQ(outcome->status, 0) << outcome->err;
    }

private:
    static ConfigKeys kept(const ConfigKeys& changes) {
        ConfigKeys keys = {{"on_refresh_failure", "\"keep\""}};
        keys.insert(keys.end(), changes.begin(), changes.end());
        return keys;
    }
};

// During an outage, a reload to another tournament drops the old one's
// list and waits for the new one, as a start does; the request that
// follows asks for the new tournament.
TEST_F(HeldList, AReloadToAnotherTournamentWaitsForItsList) {
    serve("[" + scripted(two_streams, R"(,"repeat":2)") + "," + bad_gateway + "}]");
    NotifySocket notify;
    auto board = start({{"update", "1"}}, notify);
    ASSERT_NE(notify.wait_for("STATUS=Showing 2 matches on 2 streams", 30s), "") << notify.all();
    ASSERT_NE(notify.wait_for("STATUS=Not updated for ", 30s), "") << notify.all();
    write_config({{"update", "1"}, {"tournament", "\"another-cup\""}});
    board->signal(SIGHUP);
    ASSERT_NE(notify.wait_for("STATUS=Waiting for the tournament service", 30s), "")
        << notify.all();
    const std::string failed = notify.wait_for("STATUS=Not updated for ", 30s);
    ASSERT_NE(failed, "") << notify.all();
    EXPECT_NE(failed.find("the tournament service answered 502"), std::string::npos) << failed;
    const auto asked = service_->requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.back().find("another-cup"), std::string::npos);
    stop(*board);
}

// A reload that changes only `streams` during an outage shows the new
// choice at once, with the list's true age; the outage's lines are neither
// written again nor left without their end, and the end counts from the
// last good answer.
TEST_F(HeldList, AReloadDuringAnOutageKeepsTheListsAgeAndItsLines) {
    serve("[" + scripted(two_streams, R"(,"for_ms":1500)") + "," + bad_gateway +
          R"(,"for_ms":7000},)" + scripted(two_streams) + "]");
    NotifySocket notify;
    const auto started = Clock::now();
    auto board = start({{"update", "1"}}, notify);
    ASSERT_TRUE(board->wait_for_error("Could not refresh the board", 30s)) << board->err();
    const auto failing = Clock::now();
    // The outage ages by a span of its own, for the age checked below.
    std::this_thread::sleep_for(3s);
    write_config({{"update", "1"}, {"streams", "[\"Side\"]"}});
    notify.skip();
    board->signal(SIGHUP);
    ASSERT_TRUE(board->wait_for_output("Streams shown: 1 of 2\n", 30s)) << board->out();
    EXPECT_EQ(board->err().find("Refreshed again"), std::string::npos)
        << "the new streams waited for the service";
    const std::string after = notify.wait_for("STATUS=Not updated for ", 30s);
    ASSERT_NE(after, "") << notify.all();
    const long age = seconds_after(after, "STATUS=Not updated for ");
    EXPECT_GE(age,
              std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - failing).count() - 1)
        << after;
    EXPECT_LE(age,
              std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() + 1)
        << after;
    ASSERT_TRUE(board->wait_for_error("Refreshed again after ", 40s)) << board->err();
    EXPECT_NE(notify.wait_for("STATUS=Showing 1 match on 1 stream", 30s), "") << notify.all();
    stop(*board);
    const auto lines = lines_of(board->err());
    ASSERT_EQ(lines.size(), 2u) << board->err();
    EXPECT_NE(lines[0].find("502"), std::string::npos) << lines[0];
    // The outage lasted 7 s of 502s after 1.5 s of good answers.
    EXPECT_GE(seconds_after(lines[1], "Refreshed again after "), 6) << lines[1];
}

// A storm of SIGHUPs is one reload, after the last. While a 429's
// Retry-After holds it asks nothing of the service; during an outage it
// asks no more often than the refresh does, and the journal gets no more.
TEST_F(HeldList, ASighupStormIsOneReloadWithinTheServicesPace) {
    struct Case {
        const char* name;
        std::string failing;
        int update;
        bool silent;  // no request at all during the storm
    };
    const Case cases[] = {
        {"a Retry-After of ten minutes", R"({"status":429,"retry_after":"600","body":"{}"})", 1,
         true},
        {"an outage", bad_gateway + "}", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve("[" + scripted(two_streams, R"(,"repeat":2)") + "," + c.failing + "]");
        NotifySocket notify;
        auto board = start({{"update", std::to_string(c.update)}}, notify);
        ASSERT_TRUE(board->wait_for_error("Could not refresh the board", 30s)) << board->err();
        const std::size_t before = requests();
        const auto storm_began = Clock::now();
        for (int i = 0; i < 400; ++i) {
            board->signal(SIGHUP);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(board->wait_for(
            [](const std::string& out) { return count_of(out, "Read config\n") >= 2; }, 30s))
            << board->out();
        // No more reloads and no more requests than the pace allows: nothing
        // more must happen, so this waits out a span.
        std::this_thread::sleep_for(2s);
        const auto span = Clock::now() - storm_began;
        const std::size_t asked = requests() - before;
        if (c.silent) {
            EXPECT_EQ(asked, 0u);
        } else {
            EXPECT_LE(asked, static_cast<std::size_t>(span / std::chrono::seconds(c.update)) + 1);
        }
        stop(*board);
        EXPECT_EQ(count_of(board->out(), "Read config\n"), 2) << board->out();
        EXPECT_EQ(lines_of(board->err()).size(), 1u) << board->err();
    }
}

// A board killed during an outage and started again shows the list it
// kept at once, with its true age, and asks the service as before; the
// streams chosen by a reload during the outage are kept with it.
TEST_F(HeldList, ARestartDuringAnOutageShowsTheKeptListWithItsAge) {
    serve("[" + scripted(two_streams, R"(,"for_ms":1500)") + "," + bad_gateway + "}]");
    const auto started = Clock::now();
    std::optional<Clock::time_point> failing;
    const ConfigKeys side = {{"update", "1"}, {"streams", "[\"Side\"]"}};
    {
        NotifySocket notify;
        auto board = start({{"update", "1"}, {"streams", "[\"Side\", \"Main Stage\"]"}}, notify);
        ASSERT_TRUE(board->wait_for_error("Could not refresh the board", 30s)) << board->err();
        failing = Clock::now();
        write_config(side);
        board->signal(SIGHUP);
        ASSERT_TRUE(board->wait_for_output("Streams shown: 1 of 2\n", 30s)) << board->out();
        // The kept list follows the new streams.
        testsupport::wait_until(
            [&] {
                return smashrequest_test::read_all(kept_file()).find(R"("streams":["Side"])") !=
                       std::string::npos;
            },
            10s, 20ms);
        board->signal(SIGKILL);
        ASSERT_TRUE(board->wait(10s));
    }
    ASSERT_TRUE(std::filesystem::exists(kept_file()));
    EXPECT_EQ(smashrequest_test::read_all(kept_file()).find(secret), std::string::npos);
    // The kept list ages while no board runs.
    std::this_thread::sleep_for(2s);
    NotifySocket notify;
    auto board = start(side, notify);
    const std::string kept = notify.wait_for("STATUS=", 30s);
    const auto seen = Clock::now();
    EXPECT_TRUE(kept.ends_with(": the list from before the board started")) << notify.all();
    const long age = seconds_after(kept, "STATUS=Not updated for ");
    EXPECT_GE(age, std::chrono::duration_cast<std::chrono::seconds>(seen - *failing).count() - 1)
        << kept;
    EXPECT_LE(age, std::chrono::duration_cast<std::chrono::seconds>(seen - started).count() + 1)
        << kept;
    // The first try fails as well: the age goes on from the kept answer.
    const std::string failed = notify.wait_for("STATUS=Not updated for ", 30s);
    EXPECT_GE(seconds_after(failed, "STATUS=Not updated for "), age) << failed;
    EXPECT_NE(failed.find("answered 502"), std::string::npos) << failed;
    // READY=1 may come before or after that failure.
    const auto texts = notify.texts();
    if (std::find(texts.begin(), texts.end(), "READY=1") == texts.end()) {
        EXPECT_NE(notify.wait_for("READY=1", 30s), "") << notify.all();
    }
    stop(*board);
    EXPECT_NE(board->out().find("Streams shown: 1 of 2\n"), std::string::npos) << board->out();
}

// A kept list that cannot be used is said once and left; one of another
// tournament or other streams is not shown; in exit mode nothing is kept.
TEST_F(HeldList, OnlyAKeptListOfTheSameQuestionIsShown) {
    KeptList other;
    other.tournament = "another-cup";
    other.answered = std::chrono::system_clock::now();
    other.answer = {{"Old Stage", {{"Old", "Names", "", 1, "R1"}}}};
    KeptList other_streams = other;
    other_streams.tournament = "spring-open";
    other_streams.streams = std::vector<std::string>{"Old Stage"};
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nothing: a kept list of `kept`
        std::optional<KeptList> kept;
        const char* mode;
        const char* line;  // the one line on standard error, or none
    };
    const Case cases[] = {
        {"damaged", std::string(R"({"kept_list":1,"tourn)"), std::nullopt, "keep",
         "is not used: it is damaged"},
        {"foreign", std::string(R"({"players":[]})"), std::nullopt, "keep",
         "is not used: it is not a kept list of this board"},
        {"another tournament's", std::nullopt, other, "keep", nullptr},
        {"other streams'", std::nullopt, other_streams, "keep", nullptr},
        {"exit mode", std::nullopt, std::nullopt, "exit", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.file("state"));
        if (c.bytes) {
            std::filesystem::create_directories(dir_.file("state/departure-board"));
            dir_.write("state/departure-board/kept-list.json", *c.bytes);
        } else if (c.kept) {
            ASSERT_EQ(write_kept_list(kept_file(), *c.kept), std::nullopt);
        }
        serve("[" + scripted(two_streams) + "]");
        NotifySocket notify;
        auto board = start({{"on_refresh_failure", std::string("\"") + c.mode + "\""}}, notify);
        ASSERT_NE(notify.wait_for("STATUS=Showing 2 matches on 2 streams", 30s), "")
            << notify.all();
        stop(*board);
        EXPECT_EQ(notify.all().find("the list from before"), std::string::npos) << notify.all();
        const auto lines = lines_of(board->err());
        if (c.line != nullptr) {
            ASSERT_EQ(lines.size(), 1u) << board->err();
            EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << board->err();
        }
        if (std::string(c.mode) == "exit") {
            EXPECT_FALSE(std::filesystem::exists(dir_.file("state")));
        }
    }
}

}  // namespace
