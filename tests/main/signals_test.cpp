// The executable's signals: a stop or a burst of reloads during a long
// rest, and SIGUSR1's picture of the board, which leaves the board running.

#include "services.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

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

// One stream with two matches.
const std::string answer_script =
    R"([{"body":"{\"data\":{\"tournament\":{\"id\":7,\"name\":\"T\",\"streamQueue\":[{\"id\":\"s1\",)"
    R"(\"stream\":{\"streamName\":\"Main\"},\"sets\":[)"
    R"({\"id\":1,\"fullRoundText\":\"R1\",\"round\":1,\"state\":1,\"totalGames\":3,\"slots\":[)"
    R"({\"entrant\":{\"id\":1,\"name\":\"Ada\"}},{\"entrant\":{\"id\":2,\"name\":\"Bo\"}}]},)"
    R"({\"id\":2,\"fullRoundText\":\"R1\",\"round\":1,\"state\":1,\"totalGames\":3,\"slots\":[)"
    R"({\"entrant\":{\"id\":3,\"name\":\"Cy\"}},{\"entrant\":{\"id\":4,\"name\":\"Di\"}}]}]}]}}}"}])";

const std::string written_line = "Picture of the board written to ";

// A board on `driver` (Xvfb for x11) against fake-service, refreshed
// once an hour: after the first frames nothing happens for that long
// unless a signal comes.
class SignalRun {
public:
    explicit SignalRun(const std::string& driver, const ConfigKeys& changes = {}) {
        EnvList env{{"SDL_VIDEODRIVER", driver}};
        if (driver == "x11") {
            // SDL unloads the X11 libraries before the end, so their leaks
            // cannot be attributed; the headless runs check our own.
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
            x_server_ = std::make_unique<testsupport::XServer>(dir_.path(), "640x360x24");
            display_ = x_server_->display();
            env.emplace_back("DISPLAY", display_);
        }
        if (driver == "x11" && display_.empty()) return;
        service_ = std::make_unique<smashrequest_test::FakeService>(certificates_, answer_script);
        ConfigKeys keys = {{"update", "3600"},
                           {"api_host", toml_string(service_->host())},
                           {"ca_file", toml_string(certificates_.ca())}};
        keys.insert(keys.end(), changes.begin(), changes.end());
        dir_.write("config.toml",
                   config_text(keys, "", testsupport::board_config_keys("SECRET-KEY-11d0")));
        board_ = std::make_unique<Process>(exe, dir_.path(), env);
    }

    bool started() const { return board_ != nullptr; }
    std::string failure() const { return x_server_ ? x_server_->failure() : ""; }
    Process& board() { return *board_; }
    const TempDir& dir() const { return dir_; }
    const std::string& display() const { return display_; }

private:
    TempDir dir_;
    std::unique_ptr<testsupport::XServer> x_server_;
    std::string display_;
    smashrequest_test::Certificates certificates_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
    std::unique_ptr<Process> board_;
};

struct StopCase {
    const char* name;
    const char* driver;
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopDuringRest : public ::testing::TestWithParam<StopCase> {};

// The board sleeps until something happens; a stop signal is something.
// The next refresh is an hour away, so a board that only looked at its
// signals when it next woke would outlast the wait below by far.
TEST_P(StopDuringRest, EndsWithZero) {
    const StopCase& c = GetParam();
    if (std::string(c.driver) == "x11" && !on_path("Xvfb")) GTEST_SKIP() << "needs Xvfb";
    SignalRun run(c.driver);
    ASSERT_TRUE(run.started()) << run.failure();
    Process& board = run.board();
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.out() << board.err();
    // Past the first frames, into the rest.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(board.running()) << board.err();
    board.signal(c.signal);
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome) << "still running 20 s after the signal, in a rest of an hour";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringRest,
                         ::testing::Values(StopCase{"sigterm_headless", "dummy", SIGTERM},
                                           StopCase{"sigint_headless", "dummy", SIGINT},
                                           StopCase{"sigterm_x11", "x11", SIGTERM},
                                           StopCase{"sigint_x11", "x11", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// An 8-bit RGB picture of a PNG file, through SDL_image.
std::optional<testsupport::Picture> read_png(const std::string& path) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) return std::nullopt;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(loaded);
    if (rgb == nullptr) return std::nullopt;
    testsupport::Picture picture;
    picture.width = rgb->w;
    picture.height = rgb->h;
    const auto* pixels = static_cast<const char*>(rgb->pixels);
    for (int y = 0; y < rgb->h; ++y) picture.rgb.append(pixels + y * rgb->pitch, rgb->w * 3);
    SDL_FreeSurface(rgb);
    return picture;
}

int lines_with(const std::string& text, const std::string& start) {
    int count = 0;
    for (const auto& line : testsupport::lines_of(text)) count += line.rfind(start, 0) == 0;
    return count;
}

int times_in(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class ReloadDuringRest : public ::testing::TestWithParam<StopCase> {};

// A burst of SIGHUPs during a rest of an hour is one reload, once the
// burst has been quiet for half a second: the board wakes for it by
// itself, with nothing else due for an hour.
TEST_P(ReloadDuringRest, ABurstIsOneReloadAfterItSettles) {
    const StopCase& c = GetParam();
    if (std::string(c.driver) == "x11" && !on_path("Xvfb")) GTEST_SKIP() << "needs Xvfb";
    SignalRun run(c.driver);
    ASSERT_TRUE(run.started()) << run.failure();
    Process& board = run.board();
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.out() << board.err();
    std::this_thread::sleep_for(1500ms);
    const std::string read_line = "Read config\n";
    ASSERT_EQ(times_in(board.out(), read_line), 1) << board.out();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(150ms);
        board.signal(c.signal);
    }
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        board.wait_for([&](const std::string& out) { return times_in(out, read_line) >= 2; }, 20s))
        << "no reload 20 s after the SIGHUPs, in a rest of an hour\n"
        << board.out() << board.err();
    EXPECT_GE(std::chrono::steady_clock::now() - last, 450ms)
        << "reloaded before the burst settled";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(times_in(board.out(), read_line), 2) << board.out();
    ASSERT_TRUE(board.running()) << board.err();
    board.terminate();
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReloadDuringRest,
                         ::testing::Values(StopCase{"headless", "dummy", SIGHUP},
                                           StopCase{"x11", "x11", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGUSR1 writes the picture the board presents as board.png in its
// folder, names it in one line, and the board goes on: a second signal
// writes it again, and SIGTERM still ends the run with 0. On the full
// screen of an X server of the board's size, the file is what the
// screen shows, pixel for pixel.
TEST(BoardPicture, SigusrWritesTheScreenAndTheBoardGoesOn) {
    if (!on_path("Xvfb") || !on_path("import")) GTEST_SKIP() << "needs Xvfb and import";
    SignalRun run("x11", {{"fullscreen", "true"}});
    ASSERT_TRUE(run.started()) << run.failure();
    Process& board = run.board();
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.out() << board.err();
    std::this_thread::sleep_for(700ms);  // the board's first frames

    const std::string png = run.dir().file("board.png");
    const std::string line = written_line + "\"" + png + "\"";
    board.signal(SIGUSR1);
    ASSERT_TRUE(board.wait_for_output(line + "\n", 20s)) << board.out() << board.err();
    const auto written = read_png(png);
    ASSERT_TRUE(written) << IMG_GetError();
    EXPECT_EQ(written->width, 640);
    EXPECT_EQ(written->height, 360);

    const std::string shot = run.dir().file("screen.ppm");
    const EnvList env{{"DISPLAY", run.display()}};
    Process import("/bin/sh", run.dir().path(), env,
                   {"-c", "import -window root -depth 8 " + shot});
    const auto imported = import.wait(20s);
    ASSERT_TRUE(imported && imported->status == 0) << (imported ? imported->err : "import hung");
    const auto screen = testsupport::read_ppm(shot);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->width == written->width && screen->height == written->height &&
                screen->rgb == written->rgb)
        << "board.png differs from the screen";

    std::filesystem::remove(png);
    board.signal(SIGUSR1);
    ASSERT_TRUE(
        board.wait_for([&](const std::string& out) { return lines_with(out, line) == 2; }, 20s))
        << board.out() << board.err();
    EXPECT_TRUE(read_png(png));
    ASSERT_TRUE(board.running());

    board.terminate();
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    // Only the files of the run and the picture: no temporary file is left.
    for (const auto& entry : std::filesystem::directory_iterator(run.dir().path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "config.toml" || name == "board.png" || name == "screen.ppm" ||
                    entry.is_directory())
            << name;
    }
}

// Where nothing shows the window (a headless driver), the picture is
// still the board's: its size, and the background in a corner.
TEST(BoardPicture, SigusrWritesThePictureHeadless) {
    SignalRun run("dummy");
    ASSERT_TRUE(run.started());
    Process& board = run.board();
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 30s)) << board.out() << board.err();
    board.signal(SIGUSR1);
    ASSERT_TRUE(board.wait_for_output(written_line, 20s)) << board.out() << board.err();
    const auto written = read_png(run.dir().file("board.png"));
    ASSERT_TRUE(written) << IMG_GetError();
    EXPECT_EQ(written->width, 640);
    EXPECT_EQ(written->height, 360);
    EXPECT_EQ(written->at(639, 359), (testsupport::Rgb{0, 136, 206}));
    board.terminate();
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

}  // namespace
