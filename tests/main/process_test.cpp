#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testsupport::EnvList;
using testsupport::lines_of;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;
const std::string font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string bold_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* secret = "SECRET-KEY-5c2e";

std::string config(const std::string& tournament = "spring-open", const std::string& extra = "") {
    return "tournament = \"" + tournament + "\"\nw = 640\nh = 360\nvuvad_key = \"" + secret +
           "\"\nfont = \"" + font_path + "\"\nfont_departure = \"" + bold_font_path +
           "\"\nfont_size = 20\nfont_size_departure = 24\nmargin = 8\n" + extra;
}

const std::vector<std::string> startup_lines = {"Read config", "spring-open", "Fullscreen : false",
                                                "Done", "Start Rendering"};

TEST(Startup, EmptyTournamentEndsBeforeSdl) {
    TempDir dir;
    dir.write("config.toml", config(""));
    // A video driver that does not exist would make any SDL start-up fail.
    auto outcome = testsupport::run_to_end(exe, dir.path(), 20s, {{"SDL_VIDEODRIVER", "none-such"}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(outcome->out, "Read config\n\nEmpty Tournament , Exiting.\n");
    EXPECT_EQ(outcome->err, "");
}

struct FatalCase {
    std::string name;
    std::string config_text;  // empty: no config.toml at all
    EnvList env;
    std::vector<std::string> err_parts;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalStartup : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalStartup, OneMessageAndStatus101) {
    const FatalCase& c = GetParam();
    TempDir dir;
    if (!c.config_text.empty()) dir.write("config.toml", c.config_text);
    auto outcome = testsupport::run_to_end(exe, dir.path(), 30s, c.env);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    EXPECT_EQ(outcome->out.find("Start Rendering"), std::string::npos);
    const auto err_lines = lines_of(outcome->err);
    ASSERT_EQ(err_lines.size(), 1u) << outcome->err;
    for (const auto& part : c.err_parts) EXPECT_NE(outcome->err.find(part), std::string::npos) << outcome->err;
    EXPECT_EQ(outcome->err.find(secret), std::string::npos);
    EXPECT_EQ(outcome->out.find(secret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalStartup,
    ::testing::Values(
        FatalCase{"no_config_file", "", {}, {"Error No config file!"}},
        FatalCase{"syntax_error_on_key_line",
                  "tournament = \"t\"\nvuvad_key = \"" + std::string(secret) + "\"Z\n",
                  {},
                  {"syntax", "line 2"}},
        FatalCase{"missing_header_font",
                  config("spring-open", "").replace(config().find(bold_font_path),
                                                    bold_font_path.size(), "no-such-font.ttf"),
                  {},
                  {"font_departure", "Couldn't open"}},
        FatalCase{"window_too_wide", config("spring-open", "").replace(
                                         config().find("w = 640"), 7, "w = 2147483648"),
                  {},
                  {"window"}},
        FatalCase{"video_driver_unavailable", config(), {{"SDL_VIDEODRIVER", "none-such"}},
                  {"SDL video", "none-such"}}),
    [](const auto& info) { return info.param.name; });

TEST(Startup, EmptyConfigStdoutIsReadConfigOnly) {
    TempDir dir;
    auto outcome = testsupport::run_to_end(exe, dir.path(), 20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->out, "Read config\n");
    EXPECT_EQ(outcome->err, "Error No config file!\n");
}

// A normal run writes its progress lines as they happen (the test reads them
// through a pipe while the program runs) and ends cleanly on SIGTERM.
TEST(Run, ProgressLinesInOrderThenSigtermEndsWithZero) {
    TempDir dir;
    dir.write("config.toml", config());
    Process board(exe, dir.path());
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.out() << board.err();
    std::this_thread::sleep_for(300ms);
    board.terminate();
    auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome) << "still running after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(lines_of(outcome->out), startup_lines);
    EXPECT_EQ(outcome->err, "");
}

TEST(Run, FullscreenLineFollowsConfig) {
    TempDir dir;
    dir.write("config.toml", config("spring-open", "fullscreen = true\n"));
    Process board(exe, dir.path());
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.out() << board.err();
    board.terminate();
    auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_NE(outcome->out.find("\nFullscreen : true\n"), std::string::npos);
}

bool on_path(const std::string& program) {
    return system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Escape pressed in the real window, under a private X server.
TEST(Run, EscapeInTheWindowEndsWithZero) {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    TempDir dir;
    const std::string display = ":" + std::to_string(100 + getpid() % 800);
    Process xvfb("/usr/bin/Xvfb", dir.path(), {},
                 {display, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    struct stat info {};
    for (int i = 0; i < 200 && stat(socket.c_str(), &info) != 0; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(stat(socket.c_str(), &info), 0) << "Xvfb did not start";

    dir.write("config.toml", config());
    // SDL unloads the X11 and GL libraries it opened before the process ends,
    // so the leak checker cannot attribute what they keep; leaks of our own
    // code are checked by the headless runs.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const EnvList x11 = {{"DISPLAY", display},
                         {"SDL_VIDEODRIVER", "x11"},
                         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
    Process board(exe, dir.path(), x11);
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.out() << board.err();

    Process press("/bin/sh", dir.path(), x11,
                  {"-c", "id=$(xdotool search --sync --name Brivel-OKTR | head -n 1) && "
                         "xdotool windowfocus --sync \"$id\" && xdotool key --clearmodifiers Escape"});
    auto pressed = press.wait(20s);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->status, 0) << pressed->err;

    auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome) << "Escape did not end the run";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(lines_of(outcome->out), startup_lines);
    xvfb.terminate();
    xvfb.wait(10s);
}

}  // namespace
