// The executable's signals: a stop or a burst of reloads during a long
// rest, and SIGUSR1's picture of the board, which leaves the board running.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/files.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/x_display.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::on_path;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;

const std::string written_line = "Picture of the board written to ";

// The state letter of the thread `tid` of `pid` ('S' while it sleeps), from
// /proc; 0 when it cannot be read.
char thread_state(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// A board on `driver` (Xvfb for x11) against fake-service, refreshed
// once an hour: after the first frames nothing happens for that long
// unless a signal comes.
class SignalRun {
public:
    explicit SignalRun(const std::string& driver, const ConfigKeys& changes = {}) {
        EnvList env{{"SDL_VIDEODRIVER", driver}};
        if (driver == "x11") {
            x_ = std::make_unique<testsupport::XDisplay>("640x360x24");
            if (x_->display().empty()) return;
            env = testsupport::x11_env(x_->display());
        }
        env.emplace_back("NOTIFY_SOCKET", notify_.path());
        service_ = std::make_unique<smashrequest_test::FakeService>(
            certificates_, testsupport::two_matches_script("Main"));
        ConfigKeys keys = {{"update", "3600"}};
        keys.insert(keys.end(), changes.begin(), changes.end());
        dir_.write("config.toml",
                   testsupport::served_config(*service_, certificates_, "SECRET-KEY-11d0", keys));
        board_ = std::make_unique<Process>(exe, dir_.path(), env);
    }

    bool started() const { return board_ != nullptr; }
    std::string failure() const { return x_ ? x_->failure() : ""; }
    Process& board() { return *board_; }
    const TempDir& dir() const { return dir_; }
    const testsupport::XDisplay& x() const { return *x_; }

    // Waits until the board has started, shown its first frame (READY=1)
    // and its main thread sleeps: the rest of an hour has begun.
    bool resting() {
        if (!board_->wait_for_output("Start Rendering\n", 30s)) return false;
        if (notify_.wait_for("READY=1", 30s).empty()) return false;
        return testsupport::wait_until(
            [&] { return thread_state(board_->pid(), board_->pid()) == 'S'; }, 20s, 10ms);
    }

private:
    TempDir dir_;
    std::unique_ptr<testsupport::XDisplay> x_;
    testsupport::NotifySocket notify_;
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

// The case's board, started and into its rest of an hour.
class Resting : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        if (std::string(GetParam().driver) == "x11" && !on_path("Xvfb"))
            GTEST_SKIP() << "needs Xvfb";
        run_.emplace(GetParam().driver);
        ASSERT_TRUE(run_->started()) << run_->failure();
        ASSERT_TRUE(run_->resting()) << run_->board().out() << run_->board().err();
    }
    Process& board() { return run_->board(); }

    std::optional<SignalRun> run_;
};

class StopDuringRest : public Resting {};

// The board sleeps until something happens; a stop signal is something.
// The next refresh is an hour away, so a board that only looked at its
// signals when it next woke would outlast the wait below by far.
TEST_P(StopDuringRest, EndsWithZero) {
    const StopCase& c = GetParam();
    Process& board = this->board();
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

class ReloadDuringRest : public Resting {};

// A burst of SIGHUPs during a rest of an hour is one reload, once the
// burst has been quiet for half a second: the board wakes for it by
// itself, with nothing else due for an hour.
TEST_P(ReloadDuringRest, ABurstIsOneReloadAfterItSettles) {
    const StopCase& c = GetParam();
    Process& board = this->board();
    const std::string read_line = "Read config\n";
    ASSERT_EQ(times_in(board.out(), read_line), 1) << board.out();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(150ms);  // the burst's pace
        board.signal(c.signal);
    }
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        board.wait_for([&](const std::string& out) { return times_in(out, read_line) >= 2; }, 20s))
        << "no reload 20 s after the SIGHUPs, in a rest of an hour\n"
        << board.out() << board.err();
    EXPECT_GE(std::chrono::steady_clock::now() - last, 450ms)
        << "reloaded before the burst settled";
    // No second reload: nothing must come for a while, so this one waits out its span.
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
    ASSERT_TRUE(run.resting()) << board.out() << board.err();

    const std::string png = run.dir().file("board.png");
    const std::string line = written_line + "\"" + png + "\"";
    board.signal(SIGUSR1);
    ASSERT_TRUE(board.wait_for_output(line + "\n", 20s)) << board.out() << board.err();
    const auto written = read_png(png);
    ASSERT_TRUE(written) << IMG_GetError();
    EXPECT_EQ(written->width, 640);
    EXPECT_EQ(written->height, 360);

    const auto screen = run.x().screen();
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
        EXPECT_TRUE(name == "config.toml" || name == "board.png" || entry.is_directory()) << name;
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
