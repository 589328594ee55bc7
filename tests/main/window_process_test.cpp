// The executable in a real X11 window on its own X server, against what a
// window system can do to it: resize it a thousand times or past what the
// renderer can draw.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::config_text;
using testsupport::ConfigKeys;
using testsupport::Picture;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;

const testsupport::Rgb background{0, 136, 206};

bool header_ink(const testsupport::Rgb& p) { return p[0] > 100 && p[1] > 180 && p[2] > 230; }

// A sanitizer's allocator holds freed memory back, so resident memory says
// nothing about leaks there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Resident memory of a process in KiB, from /proc.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

class WindowSystem : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool"}));
        x_ = std::make_unique<testsupport::XDisplay>("1920x1080x24");
        ASSERT_FALSE(x_->display().empty()) << x_->failure();
        serve(testsupport::two_matches_script());
    }
    void serve(const std::string& script, const ConfigKeys& changes = {}) {
        service_.reset();
        service_ = std::make_unique<smashrequest_test::FakeService>(certificates_, script);
        dir_.write("config.toml",
                   testsupport::served_config(*service_, certificates_, "Bearer k", changes));
    }
    std::unique_ptr<Process> start() {
        return std::make_unique<Process>(exe, dir_.path(), x_->board_env(GetParam()));
    }
    int x_command(const std::string& command) {
        return x_->run(testsupport::find_board_window + command);
    }
    // The board's window once `done` holds for it, or the last picture
    // taken when 30 s have passed first.
    std::optional<Picture> window_when(const std::function<bool(const Picture&)>& done) {
        return x_->board_window_when(done, 30s);
    }
    // The board's window once the board has drawn it laid out for w x h:
    // the window's size, the background in its bottom-right corner and the
    // header's ink just inside it. (A frame of the layout before may show
    // first, the old layout in the new window.)
    std::optional<Picture> drawn_at(int w, int h) {
        return window_when([&](const Picture& p) {
            if (p.width != w || p.height != h || p.at(w - 1, h - 1) != background) return false;
            for (int y = h - 40; y < h - 10; ++y)
                for (int x = w - 30; x < w - 10; ++x)
                    if (header_ink(p.at(x, y))) return true;
            return false;
        });
    }

    smashrequest_test::Certificates certificates_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
    TempDir dir_;
    std::unique_ptr<testsupport::XDisplay> x_;
};

// 300 resizes from outside, as a window manager makes them, leave resident
// memory where it was give or take a little; a resize to 32767 x 32767,
// far past any renderer's largest texture, does not end the board.
TEST_P(WindowSystem, ResizesNeitherGrowMemoryNorEndTheBoard) {
    auto board = start();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 60s)) << board->err();
    ASSERT_EQ(x_command("xdotool windowsize \"$id\" 800 600"), 0);
    const auto first = drawn_at(800, 600);
    ASSERT_TRUE(first && first->width == 800 && first->height == 600) << board->err();
    const auto drawn_as_first = [&] {
        return window_when([&](const Picture& p) { return p.rgb == first->rgb; });
    };
    const long before = resident_kib(board->pid());
    ASSERT_EQ(
        x_command("i=0; while [ $i -lt 300 ]; do i=$((i + 1)); "
                  "xdotool windowsize \"$id\" $((640 + i * 37 % 1200)) $((360 + i * 23 % 700)); "
                  "sleep 0.02; done; xdotool windowsize \"$id\" 800 600"),
        0);
    // Back at 800 x 600 and drawn as before: the board is through the resizes.
    const auto again = drawn_as_first();
    ASSERT_TRUE(again && again->rgb == first->rgb) << board->err();
    ASSERT_TRUE(board->running()) << board->err();
    const long after = resident_kib(board->pid());
    // Before, each size kept its own render target on the GL renderers:
    // hundreds of MiB over these resizes.
    if (!sanitized) {
        EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
    }

    // Past the largest texture: the screen's far corner shows the board's
    // background once the board has drawn at that size, if it can. Then
    // back, where it must draw as before.
    ASSERT_EQ(x_command("xdotool windowsize \"$id\" 32767 32767"), 0);
    testsupport::picture_until([&] { return x_->screen(); },
                               [](const Picture& p) { return p.at(1919, 1079) == background; },
                               30s);
    ASSERT_TRUE(board->running()) << board->err();
    ASSERT_EQ(x_command("xdotool windowsize \"$id\" 800 600"), 0);
    const auto back = drawn_as_first();
    EXPECT_TRUE(back && back->rgb == first->rgb) << board->err();
    ASSERT_TRUE(board->running()) << board->err();
    board->terminate();
    const auto outcome = board->wait(10s);
    ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

// The X server killed under the board: its own message and status 101, not
// Xlib's text and status 1.
TEST_P(WindowSystem, ALostDisplayEndsWithTheBoardsMessageAnd101) {
    auto board = start();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 60s)) << board->err();
    ASSERT_TRUE(drawn_at(640, 360)) << board->err();
    ASSERT_GT(x_->pid(), 0);
    ASSERT_EQ(::kill(x_->pid(), SIGKILL), 0);
    const auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome) << "still running 20 s after its display went away";
    EXPECT_TRUE(outcome->exited) << "signal " << outcome->status << ": " << outcome->err;
    EXPECT_EQ(outcome->status, 101) << outcome->err;
    const auto lines = testsupport::lines_of(outcome->err);
    ASSERT_EQ(lines.size(), 1u) << outcome->err;
    EXPECT_TRUE(lines[0].starts_with(
        "Could not go on showing the board: the display went away: X connection to " +
        x_->display() + " broken"))
        << lines[0];
}

// In keep mode a board that starts while the service is silent shows the
// empty board with the waiting line at once, and the data when they come.
TEST_P(WindowSystem, KeepModeShowsTheEmptyBoardWhileTheFirstAnswerIsAwaited) {
    TEST_NEEDS(testsupport::missing_programs({"import"}));
    std::string delayed = testsupport::two_matches_script();
    delayed.insert(delayed.find('{') + 1, R"("head_delay_ms":4000,)");
    serve(delayed, {{"on_refresh_failure", "\"keep\""}});
    auto board = start();
    const std::array<int, 3> notice_box{128, 0, 0};
    const auto title_ink = [](const Picture& p) {
        int ink = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x) ink += p.at(x, y) != background ? 1 : 0;
        return ink;
    };
    ASSERT_TRUE(board->wait_for(
        [](const std::string& out) { return out.find("Vuvad!\n") != std::string::npos; }, 60s))
        << board->err();
    const auto waiting = window_when([&](const Picture& p) {
        return p.width == 640 && p.height == 360 && p.at(0, 359) == notice_box;
    });
    EXPECT_EQ(board->out().find("Start Rendering"), std::string::npos)
        << "the answer came too early for this test";
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    const auto drawn = window_when([&](const Picture& p) {
        return p.width == 640 && p.height == 360 && title_ink(p) > 100 &&
               p.at(0, 359) != notice_box;
    });
    board->terminate();
    const auto outcome = board->wait(10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    ASSERT_TRUE(waiting && drawn);
    ASSERT_EQ(waiting->width, 640);
    ASSERT_EQ(waiting->height, 360);
    ASSERT_EQ(drawn->width, 640);
    ASSERT_EQ(drawn->height, 360);
    // The notice's box in the bottom-left corner, the board's background
    // above it and no stream title at the top.
    EXPECT_EQ(waiting->at(0, 359), notice_box);
    EXPECT_EQ(waiting->at(0, 0), background);
    EXPECT_EQ(waiting->at(320, 180), background);
    EXPECT_EQ(title_ink(*waiting), 0);
    EXPECT_GT(title_ink(*drawn), 100) << "no stream title once the answer came";
    EXPECT_NE(drawn->at(0, 359), notice_box) << "the waiting line stayed";
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowSystem,
                         ::testing::Values("opengl", "opengles2", "software"));

}  // namespace

namespace {

// A board with no display at all and a standard error nobody reads, already
// full: the Wayland library's own complaint about XDG_RUNTIME_DIR must not
// hold SDL's start, so the board ends with 101 as without a display.
TEST(NoDisplay, AFullStandardErrorDoesNotHoldTheStart) {
    TempDir dir;
    dir.write("config.toml", config_text({{"api_host", "\"127.0.0.1:9\""}}, "",
                                         testsupport::board_config_keys("Bearer k")));
    Process board(exe, dir.path(),
                  {{"SDL_VIDEODRIVER", ""},
                   {"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", ""},
                   {"XDG_RUNTIME_DIR", ""}},
                  {}, testsupport::StdoutMode::collected, testsupport::StderrMode::full);
    const auto outcome = board.wait(30s);
    ASSERT_TRUE(outcome) << "still running 30 s after the start, on " << board.out();
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
}

}  // namespace
