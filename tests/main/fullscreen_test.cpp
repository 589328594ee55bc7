// The board in full screen on an X server whose only display mode is
// 1920x1080 and that has no window manager: whatever w and h ask for, the
// board fills the screen it gets, with the first title at the top left and
// the header's corner 10 pixels in from the bottom-right corner.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using testsupport::EnvList;
using testsupport::Picture;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;

using testsupport::Rgb;
constexpr Rgb background{0, 136, 206};
constexpr Rgb band{0, 30, 66};

bool yellow(const Rgb& p) { return p[0] > 200 && p[1] > 200 && p[2] < 100; }
bool header_ink(const Rgb& p) { return p[0] > 100 && p[1] > 180 && p[2] > 230; }

struct FullScreenCase {
    const char* name;
    int w;
    int h;
    const char* render_driver;  // empty: the first SDL offers
};

void PrintTo(const FullScreenCase& c, std::ostream* os) { *os << c.name; }

class FullScreen : public ::testing::TestWithParam<FullScreenCase> {};

TEST_P(FullScreen, BoardFillsTheScreen) {
    TEST_NEEDS(testsupport::missing_programs({"Xvfb", "import"}));
    const FullScreenCase& c = GetParam();
    testsupport::XDisplay xvfb("1920x1080x24");
    ASSERT_FALSE(xvfb.display().empty()) << xvfb.failure();
    smashrequest_test::Certificates certificates;
    // One stream with two matches: the second row lies on a band.
    smashrequest_test::FakeService service(certificates, testsupport::two_matches_script("Main"));

    TempDir dir;
    dir.write("config.toml", testsupport::served_config(service, certificates, "k",
                                                        {{"w", std::to_string(c.w)},
                                                         {"h", std::to_string(c.h)},
                                                         {"fullscreen", "true"}}));
    // The board says READY=1 on the notify socket once its first frame is shown.
    testsupport::NotifySocket notify;
    EnvList env = xvfb.board_env(c.render_driver);
    env.emplace_back("NOTIFY_SOCKET", notify.path());
    Process board(exe, dir.path(), env);
    ASSERT_NE(notify.wait_for("READY=1", 30s), "") << board.out() << board.err();
    const auto picture = xvfb.screen();
    board.terminate();
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;

    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1920);
    ASSERT_EQ(picture->height, 1080);
    const int right = picture->width - 1;
    const int bottom = picture->height - 1;

    // The screen's corners show the board, not a black border.
    for (const auto& [x, y] :
         {std::pair{0, bottom}, std::pair{right, 0}, std::pair{right, bottom}}) {
        EXPECT_EQ(picture->at(x, y), background) << x << "," << y;
    }

    // The first title, "Main", in the top-left corner.
    int title_ink = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 80; ++x) title_ink += yellow(picture->at(x, y)) ? 1 : 0;
    }
    EXPECT_GT(title_ink, 30);

    // The second row's band reaches the screen's right edge.
    int band_rows = 0;
    for (int y = 0; y < 200; ++y) band_rows += picture->at(right, y) == band ? 1 : 0;
    EXPECT_GT(band_rows, 10);

    // The header stands in the bottom-right corner: its ink comes up to the
    // corner 10 pixels in from both edges and stays clear of the last 10.
    int ink = 0;
    int ink_right = 0;
    int ink_bottom = 0;
    for (int y = picture->height / 2; y < picture->height; ++y) {
        for (int x = picture->width - 100; x < picture->width; ++x) {
            if (!header_ink(picture->at(x, y))) continue;
            ++ink;
            ink_right = std::max(ink_right, x);
            ink_bottom = std::max(ink_bottom, y);
        }
    }
    EXPECT_GT(ink, 200);
    EXPECT_LT(ink_right, picture->width - 10);
    EXPECT_GE(ink_right, picture->width - 16);
    EXPECT_LT(ink_bottom, picture->height - 10);
    EXPECT_GE(ink_bottom, picture->height - 24);
}

INSTANTIATE_TEST_SUITE_P(Modes, FullScreen,
                         ::testing::Values(FullScreenCase{"smaller_than_the_screen", 1280, 720, ""},
                                           FullScreenCase{"larger_than_the_screen", 2560, 1440, ""},
                                           FullScreenCase{"smaller_software_renderer", 1280, 720,
                                                          "software"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
