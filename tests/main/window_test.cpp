// The board's window on an X server (Xvfb) while the board rests between
// changes: a window over it and taken away, lists that change every second,
// and the stale line's time during an outage.

#include "services.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::Picture;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;
const std::string x_probe = X_PROBE_EXE;

// A scripted answer: `streams` streams of `rows` matches each, the
// answer's members then `extra`.
std::string answer(int rows, const std::string& extra = "", int streams = 1) {
    std::string queues;
    for (int s = 1; s <= streams; ++s) {
        std::string sets;
        for (int i = 1; i <= rows; ++i) {
            if (!sets.empty()) sets += ',';
            sets +=
                R"({\"id\":)" + std::to_string(100 * s + i) +
                R"(,\"fullRoundText\":\"R1\",\"round\":1,\"state\":1,\"totalGames\":3,\"slots\":[)"
                R"({\"entrant\":{\"id\":1,\"name\":\"Ada\"}},{\"entrant\":{\"id\":2,\"name\":\"Bo\"}}]})";
        }
        if (!queues.empty()) queues += ',';
        queues += R"({\"id\":\"s)" + std::to_string(s) +
                  R"(\",\"stream\":{\"streamName\":\"Stream )" + std::to_string(s) +
                  R"(\"},\"sets\":[)" + sets + "]}";
    }
    return R"({"body":"{\"data\":{\"tournament\":{\"id\":7,\"name\":\"T\",\"streamQueue\":[)" +
           queues + R"(]}}}")" + extra + "}";
}

bool white(const testsupport::Rgb& p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

bool yellow(const testsupport::Rgb& p) { return p[0] > 200 && p[1] > 200 && p[2] < 100; }

// How many row texts show: the runs of lines with white ink at the left.
int rows_shown(const Picture& picture) {
    int runs = 0;
    bool in_run = false;
    for (int y = 0; y < picture.height; ++y) {
        bool ink = false;
        for (int x = 10; x < 300 && !ink; ++x) ink = white(picture.at(x, y));
        if (ink && !in_run) ++runs;
        in_run = ink;
    }
    return runs;
}

// The lowest line of white row ink at the left: tells how many rows show.
int lowest_row_ink(const Picture& picture) {
    int lowest = -1;
    for (int y = 0; y < picture.height - 40; ++y)
        for (int x = 10; x < 200; ++x)
            if (white(picture.at(x, y))) lowest = y;
    return lowest;
}

class RestingWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool", "import"}));
        x_ = std::make_unique<testsupport::XDisplay>("800x600x24");
        ASSERT_FALSE(x_->display().empty()) << x_->failure();
    }
    EnvList x11() const { return testsupport::x11_env(x_->display()); }
    std::unique_ptr<Process> start(const std::string& script, const ConfigKeys& changes,
                                   int w = 640, int h = 360) {
        service_ = std::make_unique<smashrequest_test::FakeService>(certificates_, script);
        ConfigKeys keys = {{"w", std::to_string(w)}, {"h", std::to_string(h)}};
        keys.insert(keys.end(), changes.begin(), changes.end());
        dir_.write("config.toml", testsupport::served_config(*service_, certificates_, "k", keys));
        return std::make_unique<Process>(exe, dir_.path(), x11());
    }
    std::optional<Picture> screenshot(const std::string& name) { return x_->board_window(name); }
    // Takes a screenshot every 100 ms and hands it to `look` until `look`
    // has seen what it waits for (returns true), a shot fails or `limit` passes.
    void watch(const std::string& name, std::chrono::milliseconds limit,
               const std::function<bool(const Picture&)>& look) {
        testsupport::wait_until(
            [&] {
                const auto shot = screenshot(name);
                return !shot || look(*shot);
            },
            limit, 100ms);
    }
    static void stop(Process& board) {
        board.terminate();
        const auto outcome = board.wait(5s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, 0) << outcome->err;
    }

    std::unique_ptr<testsupport::XDisplay> x_;
    smashrequest_test::Certificates certificates_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
    TempDir dir_;
};

// A window over the whole screen, and then gone: the board is drawn again
// as it was, though its list has not changed.
TEST_F(RestingWindow, ABoardUncoveredIsDrawnAsBefore) {
    auto board = start("[" + answer(3) + "]", {{"update", "1000"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    const auto before = x_->board_window_when([](const Picture& p) { return rows_shown(p) == 3; });
    ASSERT_TRUE(before && rows_shown(*before) == 3);

    Process cover(x_probe, x_->dir().path(), x11(), {"cover", "0", "0", "800", "600", "1500"});
    ASSERT_TRUE(cover.wait_for_output("mapped\n", 10s)) << cover.err();
    const auto covered = screenshot("covered");
    const auto ended = cover.wait(10s);
    ASSERT_TRUE(ended && ended->status == 0);
    const auto after =
        x_->board_window_when([&](const Picture& p) { return p.rgb == before->rgb; });
    stop(*board);

    ASSERT_TRUE(before && covered && after);
    EXPECT_TRUE(covered->rgb != before->rgb) << "the cover did not show";
    EXPECT_TRUE(after->rgb == before->rgb) << "the board was not drawn again";
}

// Lists that change every second: each shows on the screen in its turn.
TEST_F(RestingWindow, ListsThatChangeEverySecondShowEverySecond) {
    std::string script = "[";
    for (int rows = 1; rows <= 6; ++rows) script += answer(rows, R"(,"for_ms":1000)") + ",";
    script += answer(7) + "]";
    auto board = start(script, {{"update", "1"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    // The lowest row ink of each picture seen, in the order seen, until the
    // last list (seven rows) shows.
    std::vector<int> seen;
    int last_list = -1;
    watch("list", 12s, [&](const Picture& shot) {
        const int lowest = lowest_row_ink(shot);
        if (seen.empty() || seen.back() != lowest) seen.push_back(lowest);
        if (rows_shown(shot) == 7) last_list = lowest;
        return last_list >= 0;
    });
    stop(*board);
    // One list after another, in order, none left out for long.
    const std::set<int> distinct(seen.begin(), seen.end());
    EXPECT_GE(distinct.size(), 5u);
    EXPECT_GE(last_list, 0) << "the last list never showed";
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
}

// In keep mode the stale line's time goes on counting through an outage,
// and nothing else on the board changes.
TEST_F(RestingWindow, StaleLineKeepsCounting) {
    const std::string bad =
        R"({"status":502,"content_type":"text/html","body":"<html>Bad gateway</html>"})";
    auto board = start("[" + answer(2, R"(,"for_ms":1000)") + "," + bad + "]",
                       {{"update", "1"}, {"on_refresh_failure", "\"keep\""}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    ASSERT_TRUE(board->wait_for_error("Could not refresh the board", 20s)) << board->err();
    const std::array<int, 3> box{128, 0, 0};
    // The first picture with the stale line, then each next one that
    // differs from the one before: a time that stands still gives none.
    std::vector<Picture> shots;
    if (auto shot =
            x_->board_window_when([&](const Picture& p) { return p.at(0, p.height - 1) == box; }))
        shots.push_back(*shot);
    while (!shots.empty() && shots.size() < 3) {
        const std::string last = shots.back().rgb;
        auto shot = x_->board_window_when([&](const Picture& p) { return p.rgb != last; }, 5s);
        if (!shot) break;
        shots.push_back(*shot);
    }
    stop(*board);
    ASSERT_EQ(shots.size(), 3u);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        EXPECT_EQ(shots[i].at(0, shots[i].height - 1), box) << i;
        if (i == 0) continue;
        // A change in the bottom band only: the line's text.
        int top_change = shots[i].height;
        for (int y = 0; y < shots[i].height; ++y)
            for (int x = 0; x < shots[i].width; ++x)
                if (shots[i].at(x, y) != shots[i - 1].at(x, y))
                    top_change = std::min(top_change, y);
        EXPECT_LT(top_change, shots[i].height) << "the line's time stood still at shot " << i;
        EXPECT_GT(top_change, shots[i].height - 60) << i;
    }
}

// 3 streams of 12 rows at 800x600 with pages of 2 s: within one cycle
// every row shows on some page, and each page carries its number.
TEST_F(RestingWindow, PagesShowEveryRowWithinACycle) {
    auto board =
        start("[" + answer(12, "", 3) + "]", {{"update", "1000"}, {"page_seconds", "2"}}, 800, 600);
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    ASSERT_EQ(board->err().find("page_seconds"), std::string::npos) << board->err();
    // The rows of each picture seen, by its pixels.
    std::vector<std::pair<std::string, int>> pages;
    int numbered = 0;
    int rows = 0;
    // Two pages' time past the cycle's six seconds, and at least as long
    // again after the last frame the board draws before its first page.
    watch("page", 16s, [&](const Picture& shot) {
        for (const auto& page : pages)
            if (page.first == shot.rgb) return false;
        // The first frame before the board (no rows yet) is no page.
        const int shown = rows_shown(shot);
        if (shown == 0) return false;
        pages.emplace_back(shot.rgb, shown);
        rows += shown;
        int number_ink = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = shot.width - 250; x < shot.width - 40; ++x)
                number_ink += yellow(shot.at(x, y)) ? 1 : 0;
        numbered += number_ink > 20 ? 1 : 0;
        return pages.size() >= 3 && rows >= 36;
    });
    stop(*board);
    EXPECT_GE(pages.size(), 3u);
    EXPECT_EQ(rows, 36) << pages.size() << " pages";
    EXPECT_EQ(numbered, static_cast<int>(pages.size()));
}

// With show_round every row carries its round ("R1") in light blue at the
// right, short of the header's column: the executable's whole road, from
// the config key to the window.
TEST_F(RestingWindow, ShowRoundDrawsEachRowsRound) {
    auto board = start("[" + answer(3) + "]", {{"update", "1000"}, {"show_round", "true"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    std::optional<Picture> shot;
    watch("rounds", 20s, [&](const Picture& seen) {
        shot = seen;
        return rows_shown(seen) == 3;
    });
    stop(*board);
    ASSERT_TRUE(shot);
    ASSERT_EQ(rows_shown(*shot), 3);
    const auto light_blue = [](const testsupport::Rgb& p) {
        return p[0] > 100 && p[0] < 160 && p[1] > 190 && p[2] > 230;
    };
    // The header's column begins at about 640 - 10 - 28.
    int runs = 0;
    bool in_run = false;
    for (int y = 0; y < shot->height; ++y) {
        bool ink = false;
        for (int x = 480; x < 598 && !ink; ++x) ink = light_blue(shot->at(x, y));
        if (ink && !in_run) ++runs;
        in_run = ink;
    }
    EXPECT_EQ(runs, 3);
}

}  // namespace
