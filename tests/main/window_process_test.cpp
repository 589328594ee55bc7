// The executable in a real X11 window on its own X server, against what a
// window system can do to it: resize it a thousand times or past what the
// renderer can draw.

#include "services.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::config_text;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::on_path;
using testsupport::Process;
using testsupport::TempDir;
using testsupport::toml_string;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;

// One stream with two matches, as a scripted answer.
const std::string good_script =
    R"([{"body":"{\"data\":{\"tournament\":{\"id\":7,\"name\":\"T\",\"streamQueue\":[{\"id\":\"s1\",\"stream\":)"
    R"({\"streamName\":\"Main Stage\"},\"sets\":[{\"id\":1,\"fullRoundText\":\"R1\",\"round\":1,\"state\":1,)"
    R"(\"totalGames\":3,\"slots\":[{\"entrant\":{\"id\":1,\"name\":\"Ada\"}},{\"entrant\":{\"id\":2,)"
    R"(\"name\":\"Bo\"}}]},{\"id\":2,\"fullRoundText\":\"R1\",\"round\":1,\"state\":1,\"totalGames\":3,)"
    R"(\"slots\":[{\"entrant\":{\"id\":3,\"name\":\"Cy\"}},{\"entrant\":{\"id\":4,\"name\":\"Di\"}}]}]}]}}}"}])";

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
        x_server_ = std::make_unique<testsupport::XServer>(x_dir_.path(), "1920x1080x24");
        ASSERT_FALSE(x_server_->display().empty()) << x_server_->failure();
        serve(good_script);
    }
    void serve(const std::string& script, const ConfigKeys& changes = {}) {
        service_.reset();
        service_ = std::make_unique<smashrequest_test::FakeService>(certificates_, script);
        dir_.write("config.toml",
                   testsupport::served_config(*service_, certificates_, "Bearer k", changes));
    }
    EnvList x11(const std::string& renderer) const {
        EnvList env = testsupport::x11_env(x_server_->display());
        env.emplace_back("SDL_RENDER_DRIVER", renderer);
        return env;
    }
    int x_command(const std::string& command) {
        Process shell("/bin/sh", x_dir_.path(), x11(""), {"-c", command});
        auto outcome = shell.wait(120s);
        if (!outcome) return -1;
        if (outcome->status != 0) ADD_FAILURE() << command << ": " << outcome->err;
        return outcome->status;
    }
    static constexpr const char* find_window =
        "id=$(xdotool search --sync --name Brivel-OKTR | head -n 1) && ";

    smashrequest_test::Certificates certificates_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
    TempDir dir_;
    TempDir x_dir_;
    std::unique_ptr<testsupport::XServer> x_server_;
};

// 300 resizes from outside, as a window manager makes them, leave resident
// memory where it was give or take a little; a resize to 32767 x 32767,
// far past any renderer's largest texture, does not end the board.
TEST_P(WindowSystem, ResizesNeitherGrowMemoryNorEndTheBoard) {
    Process board(exe, dir_.path(), x11(GetParam()));
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    ASSERT_EQ(x_command(std::string(find_window) + "xdotool windowsize \"$id\" 800 600"), 0);
    std::this_thread::sleep_for(500ms);
    const long before = resident_kib(board.pid());
    ASSERT_EQ(
        x_command(std::string(find_window) +
                  "i=0; while [ $i -lt 300 ]; do i=$((i + 1)); "
                  "xdotool windowsize \"$id\" $((640 + i * 37 % 1200)) $((360 + i * 23 % 700)); "
                  "sleep 0.02; done"),
        0);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(board.running()) << board.err();
    const long after = resident_kib(board.pid());
    // Before, each size kept its own render target on the GL renderers:
    // hundreds of MiB over these resizes.
    if (!sanitized) {
        EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
    }

    ASSERT_EQ(x_command(std::string(find_window) + "xdotool windowsize \"$id\" 32767 32767"), 0);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(board.running()) << board.err();
    board.terminate();
    const auto outcome = board.wait(10s);
    ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

// The X server killed under the board: its own message and status 101, not
// Xlib's text and status 1.
TEST_P(WindowSystem, ALostDisplayEndsWithTheBoardsMessageAnd101) {
    Process board(exe, dir_.path(), x11(GetParam()));
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    std::this_thread::sleep_for(300ms);
    ASSERT_GT(x_server_->pid(), 0);
    ASSERT_EQ(::kill(x_server_->pid(), SIGKILL), 0);
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome) << "still running 20 s after its display went away";
    EXPECT_TRUE(outcome->exited) << "signal " << outcome->status << ": " << outcome->err;
    EXPECT_EQ(outcome->status, 101) << outcome->err;
    const auto lines = testsupport::lines_of(outcome->err);
    ASSERT_EQ(lines.size(), 1u) << outcome->err;
    EXPECT_TRUE(lines[0].starts_with(
        "Could not go on showing the board: the display went away: X connection to " +
        x_server_->display() + " broken"))
        << lines[0];
}

// In keep mode a board that starts while the service is silent shows the
// empty board with the waiting line at once, and the data when they come.
TEST_P(WindowSystem, KeepModeShowsTheEmptyBoardWhileTheFirstAnswerIsAwaited) {
    TEST_NEEDS(testsupport::missing_programs({"import"}));
    std::string delayed = good_script;
    delayed.insert(delayed.find('{') + 1, R"("head_delay_ms":4000,)");
    serve(delayed, {{"on_refresh_failure", "\"keep\""}});
    Process board(exe, dir_.path(), x11(GetParam()));
    const auto shot = [&](const std::string& name) -> std::optional<testsupport::Picture> {
        const std::string file = x_dir_.file(name + ".ppm");
        if (x_command(std::string(find_window) + "import -window \"$id\" -depth 8 " + file) != 0)
            return std::nullopt;
        return testsupport::read_ppm(file);
    };
    ASSERT_TRUE(board.wait_for(
        [](const std::string& out) { return out.find("Vuvad!\n") != std::string::npos; }, 60s))
        << board.err();
    std::this_thread::sleep_for(1s);
    const auto waiting = shot("waiting");
    EXPECT_EQ(board.out().find("Start Rendering"), std::string::npos)
        << "the answer came too early for this test";
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.err();
    std::this_thread::sleep_for(1s);
    const auto drawn = shot("drawn");
    board.terminate();
    const auto outcome = board.wait(10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    ASSERT_TRUE(waiting && drawn);
    ASSERT_EQ(waiting->width, 640);
    ASSERT_EQ(waiting->height, 360);
    const std::array<int, 3> background{0, 136, 206};
    const std::array<int, 3> notice_box{128, 0, 0};
    // The notice's box in the bottom-left corner, the board's background
    // above it and no stream title at the top.
    EXPECT_EQ(waiting->at(0, 359), notice_box);
    EXPECT_EQ(waiting->at(0, 0), background);
    EXPECT_EQ(waiting->at(320, 180), background);
    int waiting_title_ink = 0, drawn_title_ink = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x) {
            waiting_title_ink += waiting->at(x, y) != background ? 1 : 0;
            drawn_title_ink += drawn->at(x, y) != background ? 1 : 0;
        }
    EXPECT_EQ(waiting_title_ink, 0);
    EXPECT_GT(drawn_title_ink, 100) << "no stream title once the answer came";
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
