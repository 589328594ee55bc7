// The board against a tournament service whose answers change in the middle
// of the run: keep mode (on_refresh_failure = "keep") holding the last board
// through outages, the pause between refreshes, standard streams that nobody
// reads, and an answer that declares a body over the limit.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::lines_of;
using testsupport::Picture;
using testsupport::Process;
using testsupport::script_of;

namespace {

using Clock = std::chrono::steady_clock;

const std::string exe = DEPARTURE_BOARD_EXE;
constexpr const char* secret = "SECRET-KEY-7a1d";

// A scripted answer of one stream with two matches, and `extra` members after it.
std::string good(const std::string& extra = "") {
    return testsupport::scripted(testsupport::two_matches_body(), extra);
}

// A 502 page, without its closing brace: more members may follow.
const std::string& bad_gateway = testsupport::bad_gateway_open;

int count_of(const std::string& text, const std::string& line) {
    int count = 0;
    for (const auto& l : lines_of(text)) count += l == line ? 1 : 0;
    return count;
}

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

class KeepRun : public testsupport::ServedBoard {
protected:
    KeepRun() : ServedBoard(exe, std::string("Bearer ") + secret) {}

    // Waits until the board has begun `count` refreshes, noting when each
    // "Vuvad!" line was seen; false if the limit passes first.
    bool wait_for_refreshes(Process& board, std::size_t count, std::chrono::milliseconds limit) {
        return board.wait_for(
            [&](const std::string& out) {
                const auto seen = static_cast<std::size_t>(count_of(out, "Vuvad!"));
                while (refresh_times_.size() < seen) refresh_times_.push_back(Clock::now());
                return seen >= count;
            },
            limit);
    }

    // SIGTERM, and the outcome; the limit only shows that it ended at all
    // (an abort takes 100 ms, the fetches it cuts short last far longer).
    static std::optional<testsupport::Outcome> stop(Process& board) {
        board.terminate();
        return board.wait(10s);
    }

    std::vector<Clock::time_point> refresh_times_;
};

const ConfigKeys keep_every_second = {{"update", "1"}, {"on_refresh_failure", "\"keep\""}};

// Six seconds of 502s at update = 1: the board goes on, standard error gets
// the first failure with its status and one line when data come again.
TEST_F(KeepRun, AnOutageWritesItsFirstFailureAndItsEnd) {
    serve(script_of({good(R"(,"for_ms":1500)"), bad_gateway + R"(,"for_ms":6000})", good()}));
    auto board = start(keep_every_second);
    ASSERT_TRUE(board->wait_for_error("Refreshed again after ", 20s)) << board->err();
    ASSERT_TRUE(board->running());
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto lines = lines_of(outcome->err);
    ASSERT_GE(lines.size(), 2u) << outcome->err;
    EXPECT_LE(lines.size(), 3u) << outcome->err;
    EXPECT_NE(lines.front().find("the service answered 502"), std::string::npos) << lines.front();
    EXPECT_TRUE(lines.back().starts_with("Refreshed again after ")) << lines.back();
    EXPECT_NE(lines.back().find(" tries failed)"), std::string::npos) << lines.back();
    EXPECT_GE(count_of(outcome->out, "Vuvad!"), 8);
    EXPECT_EQ(outcome->err.find(secret), std::string::npos);
}

// Tries that fail alike are written once, although libcurl's text of a
// refused connection differs from try to try ("after 0 ms", "after 1 ms").
TEST_F(KeepRun, TriesThatFailAlikeAreWrittenOnce) {
    serve(script_of({good()}));
    service_->stop();  // nothing listens on its port any more
    auto board = start(keep_every_second);
    ASSERT_TRUE(wait_for_refreshes(*board, 6, 20s)) << board->out() << board->err();
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    ASSERT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    EXPECT_NE(outcome->err.find("Couldn't connect to server"), std::string::npos) << outcome->err;
}

// A board that starts while the service answers 503 shows its window and
// draws the data from the first answer after the service is back; it does
// not ask again at once after the failed start-up refresh.
TEST_F(KeepRun, StartsThroughAFailureAndDrawsTheDataWhenTheServiceIsBack) {
    serve(script_of({R"({"status":503,"body":"{}","for_ms":3000})", good()}));
    auto board = start({{"update", "2"}, {"on_refresh_failure", "\"keep\""}});
    ASSERT_TRUE(wait_for_refreshes(*board, 2, 30s)) << board->out() << board->err();
    EXPECT_GE(refresh_times_[1] - refresh_times_[0], 1900ms);
    EXPECT_NE(board->out().find("Start Rendering\n"), std::string::npos) << board->out();
    EXPECT_NE(board->err().find("503"), std::string::npos) << board->err();
    ASSERT_TRUE(board->wait_for_error("Refreshed again after ", 15s)) << board->err();
    // Every request but the last met the 503: the first good answer was taken.
    const std::size_t asked = requests();
    ASSERT_GE(asked, 2u);
    const std::string tries =
        " (" + std::to_string(asked - 1) + (asked == 2 ? " try" : " tries") + " failed)";
    EXPECT_NE(board->err().find(tries), std::string::npos) << board->err();
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_NE(lines_of(outcome->err).front().find("503"), std::string::npos) << outcome->err;
}

// A 429 with Retry-After: 4 at update = 1 holds the next request back 4 s,
// and only that one: the pause after it is the usual one again.
TEST_F(KeepRun, RetryAfterHoldsTheNextRequestBack) {
    serve(script_of(
        {good(R"(,"repeat":2)"), R"({"status":429,"retry_after":"4","body":"{}"})", good()}));
    auto board = start(keep_every_second);
    ASSERT_TRUE(wait_for_refreshes(*board, 4, 30s)) << board->out() << board->err();
    const auto held = refresh_times_[3] - refresh_times_[2];
    EXPECT_GE(held, 4s);
    ASSERT_TRUE(board->wait_for_error("Refreshed again after ", 5s)) << board->err();
    EXPECT_EQ(refresh_times_.size(), 4u);
    ASSERT_TRUE(wait_for_refreshes(*board, 5, 30s)) << board->out() << board->err();
    EXPECT_LT(refresh_times_[4] - refresh_times_[3], held);
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_NE(outcome->err.find("requests per minute are used up"), std::string::npos)
        << outcome->err;
    EXPECT_NE(outcome->err.find("next 4 s (Retry-After)"), std::string::npos) << outcome->err;
}

// A quit while a try of an outage waits on a silent service ends with 0.
TEST_F(KeepRun, QuitDuringAStalledTryOfAnOutageEndsWithZero) {
    serve(script_of({good(R"(,"repeat":2)"), bad_gateway + "}", R"({"head_delay_ms":100000})"}));
    auto board = start(keep_every_second);
    ASSERT_TRUE(board->wait_for_error("Could not refresh the board", 20s)) << board->err();
    testsupport::wait_until([&] { return requests() >= 4; }, 5s);
    ASSERT_EQ(requests(), 4u);
    // Well into the stalled try: it lasts until the board ends it.
    std::this_thread::sleep_for(300ms);
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome) << "shutdown waited on the stalled try";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
}

TEST_F(KeepRun, AnUnknownModeIsRefusedBeforeAnythingIsAsked) {
    serve(script_of({good()}));
    auto board = start({{"on_refresh_failure", "\"retry\""}});
    const auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    ASSERT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    EXPECT_NE(outcome->err.find("on_refresh_failure"), std::string::npos) << outcome->err;
    EXPECT_EQ(outcome->out.find("Vuvad!"), std::string::npos);
    EXPECT_EQ(requests(), 0u);
}

// Answers of 3 s at update = 1: one second between the end of a request
// and the start of the next, not none. (How the pause follows from the
// answer's time is the refresh test's table.)
TEST_F(KeepRun, SlowAnswersAreFollowedByTheInterval) {
    serve(script_of({good(R"(,"head_delay_ms":3000)")}));
    auto board = start({{"update", "1"}});
    ASSERT_TRUE(wait_for_refreshes(*board, 4, 40s)) << board->out() << board->err();
    // The start-up refresh, the first timer call 1 ms after it, then the
    // pause after each 3 s answer.
    for (std::size_t i = 2; i < 4; ++i) {
        const double pause = seconds(refresh_times_[i] - refresh_times_[i - 1]) - 3;
        EXPECT_GT(pause, 0.8) << "refresh " << i;
    }
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

// A head that declares 10^15 bytes ends the run at the head: the message is
// the size's, not the 30 s body limit's.
TEST_F(KeepRun, AHugeDeclaredLengthIsRefusedAtTheHead) {
    serve(R"([{"declared_length":1000000000000000,"body":"{"}])");
    auto board = start({});
    ASSERT_TRUE(wait_for_refreshes(*board, 1, 30s)) << board->err();
    const auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome) << "still running 20 s after the request";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    ASSERT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    EXPECT_NE(outcome->err.find("body larger than 64 MiB (67108864 bytes)"), std::string::npos)
        << outcome->err;
}

// Standard streams that are full and never read: the board starts, keeps
// refreshing (a failure's message included), and SIGTERM ends it with 0.
struct FullPipeCase {
    const char* name;
    testsupport::StdoutMode out;
    testsupport::StderrMode err;
};

void PrintTo(const FullPipeCase& c, std::ostream* os) { *os << c.name; }

class FullPipe : public KeepRun, public ::testing::WithParamInterface<FullPipeCase> {};

TEST_P(FullPipe, BoardRefreshesAndQuits) {
    serve(script_of({good(R"(,"repeat":3)"), bad_gateway + "}", good()}));
    auto board = start(keep_every_second, {}, {}, GetParam().out, GetParam().err);
    testsupport::wait_until([&] { return requests() >= 6; }, 10s);
    EXPECT_GE(requests(), 6u) << "the refreshes stopped";
    ASSERT_TRUE(board->running());
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullPipe,
    ::testing::Values(FullPipeCase{"stdout_full_at_start", testsupport::StdoutMode::full,
                                   testsupport::StderrMode::collected},
                      FullPipeCase{"stdout_filling_up", testsupport::StdoutMode::nearly_full,
                                   testsupport::StderrMode::collected},
                      FullPipeCase{"stderr_full_at_start", testsupport::StdoutMode::collected,
                                   testsupport::StderrMode::full}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines that a full stream dropped are counted once it takes lines again.
TEST_F(KeepRun, DroppedLinesAreCountedWhenWritingWorksAgain) {
    serve(script_of({good()}));
    // Room for the first two lines, not for the third ("Done" is shorter
    // and fits again after it).
    auto board = start({{"update", "1"}}, {}, {}, testsupport::StdoutMode::nearly_full);
    ASSERT_TRUE(board->wait_for_error("could not be written at once and", 20s)) << board->err();
    // Past the start, where SDL takes SIGTERM as a quit.
    testsupport::wait_until([&] { return requests() >= 3; }, 10s);
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_NE(outcome->err.find(" of standard output could not be written at once and "),
              std::string::npos)
        << outcome->err;
}

// The board in a real X11 window on a private X server.
class KeepWindowRun : public KeepRun {
protected:
    void SetUp() override {
        TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool", "import"}));
        x_ = std::make_unique<testsupport::XDisplay>("800x600x24");
        ASSERT_FALSE(x_->display().empty()) << x_->failure();
    }
    EnvList x11() const { return testsupport::x11_env(x_->display()); }

    std::unique_ptr<testsupport::XDisplay> x_;
};

// Through 5 s of 502s the window shows the old board with the stale line
// in its bottom-left corner; the first good answer gives back exactly the
// healthy picture.
TEST_F(KeepWindowRun, AnOutageKeepsTheOldBoardAndTheFirstGoodAnswerRestoresIt) {
    serve(script_of({good(R"(,"for_ms":2500)"), bad_gateway + R"(,"for_ms":5000})", good()}));
    auto board = start(keep_every_second, x11());
    const std::array<int, 3> background{0, 136, 206};
    const std::array<int, 3> notice_box{128, 0, 0};
    const auto title_ink = [&](const Picture& p) {
        int ink = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x) ink += p.at(x, y) != background ? 1 : 0;
        return ink;
    };
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    // The list itself: not the first frame, which is black, nor the
    // waiting board, which has the notice in its bottom-left corner.
    const auto healthy = x_->board_window_when([&](const Picture& p) {
        return p.width == 640 && p.height == 360 && p.at(0, 0) == background &&
               title_ink(p) > 100 && p.at(0, 359) != notice_box;
    });
    ASSERT_TRUE(board->wait_for_error("Could not refresh the board", 20s)) << board->err();
    const auto outage = x_->board_window_when([&](const Picture& p) {
        return p.width == 640 && p.height == 360 && p.at(0, 359) == notice_box;
    });
    ASSERT_TRUE(board->running()) << board->err();
    ASSERT_TRUE(board->wait_for_error("Refreshed again after ", 20s)) << board->err();
    const auto recovered =
        x_->board_window_when([&](const Picture& p) { return healthy && p.rgb == healthy->rgb; });
    const auto outcome = stop(*board);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    ASSERT_TRUE(healthy && outage && recovered);
    ASSERT_EQ(healthy->width, 640);
    ASSERT_EQ(healthy->height, 360);
    ASSERT_EQ(outage->width, 640);
    ASSERT_EQ(outage->height, 360);

    EXPECT_EQ(recovered->rgb, healthy->rgb)
        << "the picture after the outage is not the healthy one";
    ASSERT_NE(outage->rgb, healthy->rgb);
    // Every change lies in one short band at the bottom, which begins at the
    // left edge in the notice's colour: the titles above are the old ones.
    int top_change = healthy->height;
    for (int y = 0; y < healthy->height; ++y)
        for (int x = 0; x < healthy->width; ++x)
            if (outage->at(x, y) != healthy->at(x, y)) top_change = std::min(top_change, y);
    EXPECT_GT(top_change, healthy->height - 60);
    EXPECT_EQ(outage->at(0, healthy->height - 1), notice_box);
    EXPECT_GT(title_ink(*outage), 100) << "no stream title at the top";
}

}  // namespace
