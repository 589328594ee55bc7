// --identify: every screen shows its number, name, size and position, on
// the offscreen driver and on Xvfb.

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using testsupport::EnvList;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;

// In a folder without config.toml: --identify reads none. It lists the
// screen and ends by itself with 0 after its ten seconds, or at once with
// 0 on SIGTERM.
TEST(Identify, ListsTheScreenAndEndsWith0) {
    TempDir dir;
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "to the end");
        const auto started = std::chrono::steady_clock::now();
        // Offscreen, or the headless driver the environment names (dummy under the sanitizers).
        Process board(exe, dir.path(), {}, {"--identify"});
        ASSERT_TRUE(board.wait_for_output("\n", 30s)) << board.err();
        if (stopped) board.terminate();
        const auto outcome = board.wait(60s);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->exited);
        EXPECT_EQ(outcome->status, 0) << outcome->err;
        EXPECT_EQ(outcome->err, "");
        EXPECT_EQ(outcome->out, "Screen 0: \"0\", 1024 x 768 at 0,0\n");
        if (!stopped) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
        }
    }
}

// On X the screen fills with the board's blue and large white letters, and
// Escape ends the show with 0.
TEST(Identify, OnXvfbTheScreenShowsItAndEscapeEnds) {
    TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool", "import"}));
    testsupport::XDisplay x("1280x720x24");
    ASSERT_FALSE(x.display().empty()) << x.failure();
    TempDir dir;
    const EnvList env = testsupport::x11_env(x.display());
    Process board(exe, dir.path(), env, {"--identify"});
    ASSERT_TRUE(board.wait_for_output("\n", 30s)) << board.err();
    EXPECT_EQ(board.out().find("Screen 0: "), 0u) << board.out();
    EXPECT_NE(board.out().find(", 1280 x 720 at 0,0\n"), std::string::npos) << board.out();
    // The first frame may come a while after the window: look until it shows.
    const testsupport::Rgb background{0, 136, 206};
    const auto white_of = [](const testsupport::Picture& p) {
        int white = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) white += p.at(x, y)[0] > 200 ? 1 : 0;
        return white;
    };
    const auto picture = testsupport::picture_until(
        [&]() -> std::optional<testsupport::Picture> {
            if (x.run(std::string(testsupport::find_board_window) + "true") != 0) return {};
            return x.screen();
        },
        [&](const testsupport::Picture& p) {
            return p.at(0, 0) == background && white_of(p) > 5000;
        },
        30s);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->at(0, 0), background);
    EXPECT_EQ(picture->at(1279, 719), background);
    EXPECT_GT(white_of(*picture), 5000) << "no large letters";

    EXPECT_EQ(
        x.run(std::string(testsupport::find_board_window) + "xdotool key --window \"$id\" Escape"),
        0);
    const auto outcome = board.wait(30s);
    ASSERT_TRUE(outcome) << "Escape did not end it";
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

}  // namespace
