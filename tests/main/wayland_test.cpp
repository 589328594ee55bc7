// The executable as a Wayland client of a private headless compositor
// (sway), beside the same config on Xvfb.

#include "support/wayland.hpp"
#include "services.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::on_path;
using testsupport::Picture;
using testsupport::Process;
using testsupport::TempDir;
using testsupport::WaylandCompositor;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;

// One stream of matches between `a` and `b`, as a scripted answer's body.
std::string answer(const std::string& a, const std::string& b, int rows = 2) {
    std::string sets;
    for (int i = 1; i <= rows; ++i) {
        if (i > 1) sets += ",";
        sets += R"({\"id\":)" + std::to_string(i) +
                R"(,\"fullRoundText\":\"R1\",\"round\":1,\"state\":1,\"totalGames\":3,)"
                R"(\"slots\":[{\"entrant\":{\"id\":1,\"name\":\")" +
                a + std::to_string(i) + R"(\"}},{\"entrant\":{\"id\":2,\"name\":\")" + b +
                R"(\"}}]})";
    }
    return R"({"body":"{\"data\":{\"tournament\":{\"id\":7,\"name\":\"T\",\"streamQueue\":[)"
           R"({\"id\":\"s1\",\"stream\":{\"streamName\":\"Main Stage\"},\"sets\":[)" +
           sets + R"(]}]}}}"})";
}

bool same(const std::optional<Picture>& a, const std::optional<Picture>& b) {
    return a && b && a->width == b->width && a->height == b->height && a->rgb == b->rgb;
}

// Where two pictures differ, for a failure's message.
std::string differences(const std::optional<Picture>& a, const std::optional<Picture>& b) {
    if (!a || !b) return "no picture";
    if (a->width != b->width || a->height != b->height)
        return std::to_string(a->width) + "x" + std::to_string(a->height) + " against " +
               std::to_string(b->width) + "x" + std::to_string(b->height);
    int count = 0;
    std::string first;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if (a->at(x, y) != b->at(x, y) && count++ == 0) {
                const auto p = a->at(x, y);
                const auto q = b->at(x, y);
                first = " first at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                        std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                        std::to_string(p[2]) + " against " + std::to_string(q[0]) + " " +
                        std::to_string(q[1]) + " " + std::to_string(q[2]);
            }
    return std::to_string(count) + " pixels differ;" + first;
}

class Wayland : public ::testing::Test {
protected:
    void SetUp() override { TEST_NEEDS(WaylandCompositor::missing().value_or("")); }
    // config.toml for a board against a service that gives `script`.
    void serve(TempDir& dir, std::unique_ptr<smashrequest_test::FakeService>& service,
               const std::string& script, const ConfigKeys& changes = {}) {
        service = std::make_unique<smashrequest_test::FakeService>(certificates_, script);
        dir.write("config.toml",
                  testsupport::served_config(*service, certificates_, "Bearer k", changes));
    }
    // A board on `compositor` against a service that gives `script`, in the
    // test's folder; `renderer` as SDL_RENDER_DRIVER takes it.
    std::unique_ptr<Process> start_on(const WaylandCompositor& compositor,
                                      const std::string& script, const ConfigKeys& changes = {},
                                      const std::string& renderer = "") {
        serve(dir_, service_, script, changes);
        return std::make_unique<Process>(exe, dir_.path(), on_wayland(compositor, renderer));
    }
    // `renderer` as SDL_RENDER_DRIVER takes it; SDL's choice when empty.
    static EnvList on_wayland(const WaylandCompositor& compositor,
                              const std::string& renderer = "") {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {{"WAYLAND_DISPLAY", compositor.socket()},
                {"SDL_VIDEODRIVER", "wayland"},
                {"SDL_RENDER_DRIVER", renderer},
                // SDL unloads the Wayland and GL libraries before the end, so
                // the leak checker cannot attribute what they keep.
                {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"},
                {"DISPLAY", ""},
                {"XDG_RUNTIME_DIR", ""}};
    }
    // SIGTERM ends the board with 0.
    static void stop(Process& board) {
        board.terminate();
        const auto outcome = board.wait(10s);
        ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
        EXPECT_EQ(outcome->status, 0) << outcome->err;
    }
    // The board of `dir`'s config in an Xvfb window of its size, as
    // ImageMagick takes it once the board has shown its first frame.
    std::optional<Picture> xvfb_picture(const TempDir& dir) {
        if (!on_path("Xvfb") || !on_path("import") || !on_path("xdotool")) return std::nullopt;
        testsupport::XDisplay x("1920x1080x24");
        if (x.display().empty()) return std::nullopt;
        testsupport::NotifySocket notify;
        EnvList env = x.board_env("software");
        env.emplace_back("NOTIFY_SOCKET", notify.path());
        Process board(exe, dir.path(), env);
        if (notify.wait_for("READY=1", 60s).empty()) return std::nullopt;
        auto picture = x.board_window();
        stop(board);
        return picture;
    }

    smashrequest_test::Certificates certificates_;
    TempDir dir_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
};

// The board's picture on sway is Xvfb's, pixel for pixel, for a window the
// size of the output; a new list shows there as it does on X.
TEST_F(Wayland, PictureAndNewListEqualXvfbs) {
    TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool", "import"}));
    TempDir first_dir, second_dir;
    std::unique_ptr<smashrequest_test::FakeService> first_service, second_service;
    serve(first_dir, first_service, "[" + answer("Ada", "Bo") + "]");
    serve(second_dir, second_service, "[" + answer("Cy", "Di", 5) + "]");
    const auto first = xvfb_picture(first_dir);
    const auto second = xvfb_picture(second_dir);
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(same(first, second));

    WaylandCompositor compositor({"640x360"});
    ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
    // The first list for 2.5 s of refreshes, then the second.
    // The same renderer as on Xvfb: GL's blending of glyph edges differs by a step or two.
    auto started = start_on(
        compositor,
        "[" + answer("Ada", "Bo").insert(1, R"("repeat":3,)") + "," + answer("Cy", "Di", 5) + "]",
        {{"update", "1"}}, "software");
    Process& board = *started;
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    const auto shot = [&] { return compositor.screenshot("board"); };
    const auto shown_first = testsupport::picture_until(
        shot, [&](const Picture& p) { return same(p, first); }, 20s);
    EXPECT_TRUE(same(shown_first, first))
        << "the first list never showed as on Xvfb: " << differences(shown_first, first);
    const auto shown_second = testsupport::picture_until(
        shot, [&](const Picture& p) { return same(p, second); }, 20s);
    EXPECT_TRUE(same(shown_second, second)) << "the new list never showed as on Xvfb";
    stop(board);
}

// Full screen fills the output: its corners show the board's background,
// the first title its top-left corner.
TEST_F(Wayland, FullScreenFillsTheOutput) {
    WaylandCompositor compositor({"1024x768"});
    ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
    auto started = start_on(compositor, "[" + answer("Ada", "Bo") + "]",
                            {{"w", "1024"}, {"h", "768"}, {"fullscreen", "true"}});
    Process& board = *started;
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    const testsupport::Rgb background{0, 136, 206};
    const auto picture = testsupport::picture_until([&] { return compositor.screenshot("full"); },
                                                    [&](const Picture& p) {
                                                        return p.at(0, 767) == background &&
                                                               p.at(1023, 0) == background &&
                                                               p.at(1023, 767) == background;
                                                    },
                                                    20s);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1024);
    ASSERT_EQ(picture->height, 768);
    for (const auto& [x, y] : {std::pair{0, 767}, std::pair{1023, 0}, std::pair{1023, 767}})
        EXPECT_EQ(picture->at(x, y), background) << x << "," << y;
    int title_ink = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) title_ink += picture->at(x, y) != background ? 1 : 0;
    EXPECT_GT(title_ink, 30);
    stop(board);
}

// A list taller than the window turns its pages on Wayland too: two
// different pictures show, and the first comes back.
TEST_F(Wayland, PagesTurn) {
    WaylandCompositor compositor({"640x360"});
    ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
    auto started =
        start_on(compositor, "[" + answer("Ada", "Bo", 20) + "]", {{"page_seconds", "1"}});
    Process& board = *started;
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    const auto shot = [&] { return compositor.screenshot("page"); };
    const testsupport::Rgb background{0, 136, 206};
    const auto first = testsupport::picture_until(
        shot, [&](const Picture& p) { return p.at(0, 0) == background; }, 20s);
    ASSERT_TRUE(first);
    const auto other = testsupport::picture_until(
        shot, [&](const Picture& p) { return p.rgb != first->rgb; }, 20s);
    EXPECT_TRUE(other && other->rgb != first->rgb) << "the page never turned";
    const auto again = testsupport::picture_until(
        shot, [&](const Picture& p) { return p.rgb == first->rgb; }, 20s);
    EXPECT_TRUE(same(again, first)) << "the first page never came back";
    stop(board);
}

// The compositor ended under the board, gently or not: the board's own
// message naming the socket and status 101. A window the compositor
// closes is still a quit with status 0.
class LostCompositor : public Wayland, public ::testing::WithParamInterface<int> {};

TEST_P(LostCompositor, EndsWithTheBoardsMessageAnd101) {
    auto compositor = std::make_unique<WaylandCompositor>(std::vector<std::string>{"640x360"});
    ASSERT_FALSE(compositor->socket().empty()) << compositor->failure();
    auto started = start_on(*compositor, "[" + answer("Ada", "Bo") + "]");
    Process& board = *started;
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    const std::string socket = compositor->socket();
    ASSERT_EQ(::kill(compositor->pid(), GetParam()), 0);
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome) << "still running 20 s after the compositor went";
    EXPECT_TRUE(outcome->exited) << "signal " << outcome->status << ": " << outcome->err;
    EXPECT_EQ(outcome->status, 101) << outcome->err;
    const auto lines = testsupport::lines_of(outcome->err);
    ASSERT_EQ(lines.size(), 1u) << outcome->err;
    // The reason is the system's: a reset or a broken pipe, as the socket ended.
    EXPECT_TRUE(
        lines[0].starts_with("Could not go on showing the board: the display went away: "
                             "Wayland connection to \"" +
                             socket + "\" broken ("))
        << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Signals, LostCompositor, ::testing::Values(SIGTERM, SIGKILL));

TEST_F(Wayland, AWindowTheCompositorClosesIsAQuit) {
    TEST_NEEDS(testsupport::missing_programs({"swaymsg"}));
    WaylandCompositor compositor({"640x360"});
    ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
    auto started = start_on(compositor, "[" + answer("Ada", "Bo") + "]");
    Process& board = *started;
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    Process close("/usr/bin/swaymsg", dir_.path(), {{"SWAYSOCK", compositor.ipc_socket()}},
                  {"[title=Brivel-OKTR] kill"});
    const auto closed = close.wait(20s);
    ASSERT_TRUE(closed && closed->status == 0) << (closed ? closed->err : "swaymsg hung");
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome) << "still running 20 s after its window was closed";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
}

}  // namespace

namespace {

// --identify on two outputs: each shows its own number, and both list.
TEST_F(Wayland, IdentifyShowsEachOutputItsNumber) {
    WaylandCompositor compositor({"800x600", "640x480"});
    ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
    TempDir dir;
    Process board(exe, dir.path(), on_wayland(compositor), {"--identify"});
    ASSERT_TRUE(board.wait_for_output("Screen 1: ", 60s)) << board.err();
    const testsupport::Rgb background{0, 136, 206};
    for (const char* output : {"HEADLESS-1", "HEADLESS-2"}) {
        SCOPED_TRACE(output);
        const auto picture = testsupport::picture_until(
            [&] { return compositor.screenshot(output, output); },
            [&](const Picture& p) { return p.at(0, 0) == background; }, 20s);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->at(0, 0), background);
        int ink = 0;
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x) ink += picture->at(x, y)[0] > 200 ? 1 : 0;
        EXPECT_GT(ink, 1000) << "no large letters";
    }
    board.terminate();
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_TRUE(outcome->out.find("Screen 0: ") != std::string::npos) << outcome->out;
}

}  // namespace

namespace {

// With both an X display and a Wayland one and no SDL_VIDEODRIVER, the
// board is a Wayland client; naming x11 still takes X.
TEST_F(Wayland, AWaylandSessionIsPreferredToX) {
    TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool"}));
    WaylandCompositor compositor({"640x360"});
    ASSERT_FALSE(compositor.socket().empty()) << compositor.failure();
    TempDir x_dir;
    testsupport::XServer x_server(x_dir.path(), "640x360x24");
    ASSERT_FALSE(x_server.display().empty()) << x_server.failure();
    TempDir dir;
    std::unique_ptr<smashrequest_test::FakeService> service;
    serve(dir, service, "[" + answer("Ada", "Bo") + "]");
    const testsupport::Rgb background{0, 136, 206};
    for (const std::string driver : {"", "x11"}) {
        SCOPED_TRACE(driver.empty() ? "unset" : driver);
        EnvList env = on_wayland(compositor);
        env.push_back({"SDL_VIDEODRIVER", driver});
        env.push_back({"DISPLAY", x_server.display()});
        env.push_back({"XDG_RUNTIME_DIR", ""});
        Process board(exe, dir.path(), env);
        ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
        Process on_x("/bin/sh", x_dir.path(), {{"DISPLAY", x_server.display()}},
                     {"-c", "xdotool search --name Brivel-OKTR"});
        const auto found = on_x.wait(20s);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status == 0, !driver.empty()) << found->out;
        if (driver.empty()) {
            const auto picture = testsupport::picture_until(
                [&] { return compositor.screenshot("preferred"); },
                [&](const Picture& p) { return p.at(0, 0) == background; }, 20s);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->at(0, 0), background) << "the board is not on Wayland";
        }
        board.terminate();
        const auto outcome = board.wait(10s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, 0) << outcome->err;
    }
}

}  // namespace
