#include "support/process.hpp"
#include "services.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/notify_socket.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::config_text;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::lines_of;
using testsupport::on_path;
using testsupport::Picture;
using testsupport::Process;
using testsupport::read_ppm;
using testsupport::TempDir;
using testsupport::toml_string;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;
constexpr const char* secret = "SECRET-KEY-5c2e";

std::string config(const ConfigKeys& changes = {}) {
    return config_text(changes, "", testsupport::board_config_keys(secret));
}

// An answer of the service with one stream and one match.
const std::string good_body =
    R"({"data":{"tournament":{"id":7,"name":"Spring Open","streamQueue":[{"sets":[{"id":1,)"
    R"("fullRoundText":"Winners Final","round":3,"state":2,"totalGames":5,"slots":[)"
    R"({"entrant":{"id":11,"name":"Ada"}},{"entrant":{"id":12,"name":"Bo"}}]}],"id":"s1",)"
    R"("stream":{"streamName":"Main Stage"}}]}}})";

// A script answer with this body and, after it, more members of the answer.
std::string answer_with(const std::string& body, const std::string& extra = "") {
    std::string text = "{\"body\":\"";
    for (char c : body) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += '"';
    text += extra;
    text += '}';
    return text;
}

std::string answer(const std::string& extra = "") { return answer_with(good_body, extra); }

// A script of answers for fake-service: a JSON array of them. Built by
// appending, which keeps GCC's -O3 free of a false -Wrestrict warning.
std::string script(std::initializer_list<std::string> answers) {
    std::string text = "[";
    for (const auto& a : answers) {
        if (text.size() > 1) text += ',';
        text += a;
    }
    text += ']';
    return text;
}

int count_of(const std::string& text, const std::string& line) {
    int count = 0;
    for (const auto& l : lines_of(text)) count += l == line ? 1 : 0;
    return count;
}

// A run of the board against fake-service over real TLS.
class ServedRun : public testsupport::ServedBoard {
protected:
    ServedRun() : ServedBoard(exe, secret) {}
};

// The start-up lines; the first timer refresh may come before or after
// "Start Rendering".
void expect_startup_lines(const std::string& out) {
    auto lines = lines_of(out);
    ASSERT_GE(lines.size(), 7u) << out;
    const std::vector<std::string> head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"Read config", "spring-open", "Fullscreen : false",
                                              "Done", "Vuvad!"}));
    const std::vector<std::string> next(lines.begin() + 5, lines.begin() + 7);
    EXPECT_TRUE(next == (std::vector<std::string>{"Vuvad!", "Start Rendering"}) ||
                next == (std::vector<std::string>{"Start Rendering", "Vuvad!"}))
        << out;
    EXPECT_EQ(count_of(out, "Start Rendering"), 1);
}

TEST(Startup, EmptyTournamentEndsBeforeSdl) {
    TempDir dir;
    dir.write("config.toml", config({{"tournament", "\"\""}}));
    // A video driver that does not exist would make any SDL start-up fail.
    auto outcome =
        testsupport::run_to_end(exe, dir.path(), 20s, {{"SDL_VIDEODRIVER", "none-such"}});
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
    // Texts the message must not show.
    std::vector<std::string> hidden = {};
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
    for (const auto& part : c.err_parts)
        EXPECT_NE(outcome->err.find(part), std::string::npos) << outcome->err;
    EXPECT_EQ(outcome->err.find(secret), std::string::npos);
    EXPECT_EQ(outcome->out.find(secret), std::string::npos);
    for (const auto& text : c.hidden) EXPECT_EQ(outcome->err.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalStartup,
    ::testing::Values(
        FatalCase{"no_config_file",
                  "",
                  {},
                  {"Error No config file! there is no config.toml in the working directory /"}},
        FatalCase{"syntax_error_on_key_line",
                  config_text({{"tournament", "\"t\""}, {"vuvad_key", toml_string(secret) + "Z"}},
                              "", {}),
                  {},
                  {"syntax", "line 2"}},
        FatalCase{"missing_header_font",
                  config({{"font_departure", "\"no-such-font.ttf\""}}),
                  {},
                  {"font_departure", "Couldn't open no-such-font.ttf"},
                  {"<"}},
        FatalCase{"service_unreachable",
                  config({{"api_host", "\"localhost:1\""}, {"ca_file", "\"/no/such/ca.pem\""}}),
                  {},
                  {"https://localhost:1/gql/alpha", "localhost port 1"},
                  {"<"}},
        // The example's key, never filled in: refused before any request.
        FatalCase{"example_key_not_filled_in",
                  config({{"vuvad_key", "\"Bearer <your token>\""}}),
                  {},
                  {"key \"vuvad_key\"", "the example's key was not filled in"},
                  {"your token"}},
        FatalCase{"window_past_256_mib",
                  config({{"w", "16384"}, {"h", "16384"}}),
                  {},
                  {"Error in config.toml: the keys \"w\" and \"h\" ask for a window of more than"}},
        // Full screen: a window that large is otherwise refused with the file.
        FatalCase{"window_too_wide",
                  config({{"w", "2147483648"}, {"fullscreen", "true"}}),
                  {},
                  {"window", "w is 2147483648"}},
        FatalCase{"api_host_as_url",
                  config({{"api_host", "\"https://api.venue.test/gql\""}}),
                  {},
                  {"key \"api_host\" must be a host name or address", "got a URL"},
                  {"venue"}},
        // SDL makes no window side longer than 16384.
        FatalCase{"window_too_tall_for_sdl",
                  config({{"h", "16385"}}),
                  {},
                  {"Could not create the window: h is 16385, and SDL makes windows of at most "
                   "16384 pixels a side"}},
        FatalCase{"video_driver_unavailable",
                  config(),
                  {{"SDL_VIDEODRIVER", "none-such"}},
                  {"SDL video", "none-such"}},
        // Found at start-up, not in the middle of the first frame.
        FatalCase{
            "font_too_large_to_draw", config({{"font_size", "65535"}}), {}, {"font_size", "px"}},
        // SDL's timer takes 2^31 ms or more as already due.
        FatalCase{"update_past_the_timers_reach",
                  config({{"update", "2147484"}}),
                  {},
                  {"\"update\"", "2147483"}}),
    [](const auto& info) { return info.param.name; });

TEST(Startup, EmptyConfigStdoutIsReadConfigOnly) {
    TempDir dir;
    auto outcome = testsupport::run_to_end(exe, dir.path(), 20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->out, "Read config\n");
    // The Part's words first, then why, with the folder that was looked in.
    EXPECT_EQ(outcome->err,
              "Error No config file! there is no config.toml in the working directory " +
                  std::filesystem::canonical(dir.path()).string() + "\n");
}

// A normal run writes its progress lines as they happen (the test reads them
// through a pipe while the program runs) and ends cleanly on SIGTERM.
TEST_F(ServedRun, ProgressLinesInOrderThenSigtermEndsWithZero) {
    serve(script({answer()}));
    auto board = start();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->out() << board->err();
    ASSERT_TRUE(
        board->wait_for([](const std::string& out) { return count_of(out, "Vuvad!") >= 2; }, 10s))
        << board->out();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome) << "still running after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    expect_startup_lines(outcome->out);
    EXPECT_EQ(outcome->err, "");
    EXPECT_EQ(outcome->out.find(secret), std::string::npos);
}

TEST_F(ServedRun, FullscreenLineFollowsConfig) {
    serve(script({answer()}));
    auto board = start({{"fullscreen", "true"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->out() << board->err();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_NE(outcome->out.find("\nFullscreen : true\n"), std::string::npos);
}

TEST_F(ServedRun, EverySecondOneRefreshAndOneRequest) {
    serve(script({answer()}));
    auto board = start({{"update", "1"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    const auto started = std::chrono::steady_clock::now();
    // The start-up refresh, the first timer refresh 1 ms later, then one a
    // second: six of them take four seconds at least.
    ASSERT_TRUE(
        board->wait_for([](const std::string& out) { return count_of(out, "Vuvad!") >= 6; }, 60s))
        << board->out();
    const auto span = std::chrono::steady_clock::now() - started;
    // The sixth refresh's request on its way.
    testsupport::wait_until([&] { return requests() >= 6; }, 10s);
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const int refreshes = count_of(outcome->out, "Vuvad!");
    EXPECT_GE(span, 3500ms) << "six refreshes came too soon";
    // No more than one a second after the first two, and the one SIGTERM cut short.
    EXPECT_LE(refreshes, 3 + static_cast<int>(span / 1s));
    EXPECT_EQ(static_cast<std::size_t>(refreshes), requests());
}

// An update that keeps the board (0) or waits longer than the test (the
// largest accepted, at the timer's reach): the start-up refresh and the
// first timer refresh 1 ms later, and no more.
struct TwoRefreshCase {
    const char* name;
    const char* update;
};

class TwoRefreshesOnly : public ServedRun, public ::testing::WithParamInterface<TwoRefreshCase> {};

TEST_P(TwoRefreshesOnly, AndKeepsRunning) {
    serve(script({answer()}));
    auto board = start({{"update", GetParam().update}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    EXPECT_FALSE(board->wait(4s)) << "the board ended";
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(count_of(board->out(), "Vuvad!"), 2);
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoRefreshesOnly,
                         ::testing::Values(TwoRefreshCase{"update_zero", "0"},
                                           TwoRefreshCase{"update_at_the_timers_reach", "2147483"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ServedRun, FailedTimerRefreshEndsInOrderWith101) {
    serve(script({answer(",\"repeat\":2"), R"({"status":502,"body":"<html>Bad gateway</html>"})"}));
    auto board = start({{"update", "1"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    // The third refresh gets the bad answer about a second after start-up.
    auto outcome = board->wait(5s);
    ASSERT_TRUE(outcome) << "still running after the failed refresh";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    EXPECT_EQ(count_of(outcome->out, "Vuvad!"), 3);
    EXPECT_EQ(requests(), 3u);
    const auto err_lines = lines_of(outcome->err);
    ASSERT_EQ(err_lines.size(), 1u) << outcome->err;
    EXPECT_NE(err_lines[0].find("line 1, column"), std::string::npos) << err_lines[0];
    EXPECT_EQ(outcome->err.find(secret), std::string::npos);
}

TEST_F(ServedRun, FailedStartupRefreshIsFatalBeforeRendering) {
    serve(R"([{"body":"{\"errors\":[{\"message\":\"Invalid authentication token\"}]}"}])");
    auto board = start();
    auto outcome = board->wait(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 101);
    EXPECT_EQ(outcome->out.find("Start Rendering"), std::string::npos);
    EXPECT_EQ(count_of(outcome->out, "Vuvad!"), 1);
    EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    EXPECT_EQ(outcome->err.find(secret), std::string::npos);
}

// A misspelt key is skipped with one line that names the key meant, and
// the board runs on.
TEST_F(ServedRun, MisspeltKeyIsNamedAndTheRunGoesOn) {
    serve(script({answer(), answer()}));
    auto board = start({{"fullScreen", "true"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    ASSERT_TRUE(
        board->wait_for([](const std::string& out) { return count_of(out, "Vuvad!") >= 2; }, 30s));
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto err = lines_of(outcome->err);
    ASSERT_EQ(err.size(), 1u) << outcome->err;
    EXPECT_NE(err[0].find(
                  "the key \"fullScreen\" is not one the board knows, and is skipped; did you mean "
                  "\"fullscreen\"?"),
              std::string::npos)
        << err[0];
    expect_startup_lines(outcome->out);
}

// Quitting while a timer refresh waits on a stalled service does not wait
// for the service.
TEST_F(ServedRun, SigtermDuringStalledRefreshEndsPromptly) {
    serve(script({answer(), answer(",\"stall\":true")}));
    auto board = start({{"update", "1"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    testsupport::wait_until([&] { return requests() >= 2; }, 5s);
    ASSERT_EQ(requests(), 2u);
    // Well into the stalled fetch: it lasts until the board ends it.
    std::this_thread::sleep_for(300ms);
    board->terminate();
    auto outcome = board->wait(2s);
    ASSERT_TRUE(outcome) << "shutdown waited on the stalled fetch";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
}

// The board in a real X11 window, on a private X server.
class WindowRun : public ServedRun {
protected:
    void SetUp() override { start_x(); }
    void start_x() {
        TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool", "import"}));
        x_ = std::make_unique<testsupport::XDisplay>("800x600x24");
        ASSERT_FALSE(x_->display().empty()) << x_->failure();
    }
    EnvList x11() const { return testsupport::x11_env(x_->display()); }
    // The same, with the notify socket: the board says READY=1 there once
    // its first frame is shown.
    EnvList x11_notified() const {
        EnvList env = x11();
        env.emplace_back("NOTIFY_SOCKET", notify_.path());
        return env;
    }
    // Runs a shell command against the X server; its exit status.
    int x_command(const std::string& command) { return x_->run(command); }
    static constexpr const char* find_window = testsupport::find_board_window;

    std::unique_ptr<testsupport::XDisplay> x_;
    testsupport::NotifySocket notify_;
};

TEST_F(WindowRun, EscapeInTheWindowEndsWithZero) {
    serve(script({answer()}));
    auto board = start({}, x11());
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->out() << board->err();
    ASSERT_EQ(
        x_command(std::string(find_window) +
                  "xdotool windowfocus --sync \"$id\" && xdotool key --clearmodifiers Escape"),
        0);
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome) << "Escape did not end the run";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    expect_startup_lines(outcome->out);
}

// One stream with two matches: the board's second row lies on a band.
const std::string two_match_body =
    R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[{"id":"s1","stream":{"streamName":"Main"},"sets":[)"
    R"({"id":1,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":"Ada"}},{"entrant":{"id":2,"name":"Bo"}}]},)"
    R"({"id":2,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":3,"name":"Cy"}},{"entrant":{"id":4,"name":"Di"}}]}]}]}}})";

// The real window shows a frame drawn from the service's data: the band
// across the window's width and the header in the bottom-right corner.
TEST_F(WindowRun, ScreenshotShowsBandAndHeader) {
    serve(script({answer_with(two_match_body)}));
    auto board = start({}, x11_notified());
    ASSERT_NE(notify_.wait_for("READY=1", 30s), "") << board->out() << board->err();
    const std::string shot = x_->dir().file("board.ppm");
    ASSERT_EQ(x_command(std::string(find_window) + "import -window \"$id\" -depth 8 " + shot), 0);
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;

    const auto picture = read_ppm(shot);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 640);
    ASSERT_EQ(picture->height, 360);
    const std::array<int, 3> band{0, 30, 66};
    const std::array<int, 3> background{0, 136, 206};

    // Exactly one run of band rows, across the whole width (clear of the
    // short texts at the left and of the header at the right).
    std::vector<int> band_rows;
    for (int y = 0; y < picture->height; ++y) {
        if (picture->at(320, y) == band) band_rows.push_back(y);
    }
    ASSERT_FALSE(band_rows.empty());
    EXPECT_EQ(band_rows.back() - band_rows.front() + 1, static_cast<int>(band_rows.size()));
    for (int y : band_rows) {
        EXPECT_EQ(picture->at(0, y), band) << y;
        EXPECT_EQ(picture->at(picture->width - 1, y), band) << y;
    }
    EXPECT_GT(band_rows.front(), 40);  // below the title and the first row

    // The header: light ink near the bottom-right corner, 10 pixels in.
    int header_ink = 0;
    for (int y = picture->height / 2; y < picture->height - 10; ++y) {
        for (int x = picture->width - 80; x < picture->width - 10; ++x) {
            const auto p = picture->at(x, y);
            header_ink += (p[0] > 100 && p[1] > 180) ? 1 : 0;
        }
    }
    EXPECT_GT(header_ink, 200);
    for (int y = picture->height - 10; y < picture->height; ++y) {
        for (int x = 0; x < picture->width; ++x)
            ASSERT_EQ(picture->at(x, y), background) << x << "," << y;
    }
    for (int y = 0; y < picture->height; ++y) {
        if (picture->at(picture->width - 1, y) == band) continue;
        for (int x = picture->width - 10; x < picture->width; ++x) {
            ASSERT_EQ(picture->at(x, y), background) << x << "," << y;
        }
    }
}

// A stop while the start-up refresh waits on a silent service ends the run
// at once and in order: no frame, no failure.
enum class Stop { sigterm, sigint, escape, window_close };

struct StopCase {
    std::string name;
    Stop stop;
    bool needs_window;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopDuringStartupRefresh : public WindowRun, public ::testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override {
        if (GetParam().needs_window) start_x();
    }
};

TEST_P(StopDuringStartupRefresh, EndsWithZeroWithinTwoSeconds) {
    const StopCase& c = GetParam();
    serve(R"([{"head_delay_ms":100000,"body":"{}"}])");
    auto board = c.needs_window ? start({}, x11()) : start();
    ASSERT_TRUE(board->wait_for_output("Vuvad!\n", 30s)) << board->out() << board->err();
    testsupport::wait_until([&] { return requests() >= 1; }, 5s, 25ms);
    ASSERT_EQ(requests(), 1u);
    switch (c.stop) {
        case Stop::sigterm: board->signal(SIGTERM); break;
        case Stop::sigint: board->signal(SIGINT); break;
        case Stop::escape:
            ASSERT_EQ(
                x_command(
                    std::string(find_window) +
                    "xdotool windowfocus --sync \"$id\" && xdotool key --clearmodifiers Escape"),
                0);
            break;
        case Stop::window_close:
            ASSERT_EQ(x_command(std::string(find_window) + X_PROBE_EXE + " close \"$id\""), 0);
            break;
    }
    auto outcome = board->wait(2s);
    ASSERT_TRUE(outcome) << "still running 2 s after the stop";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
    EXPECT_EQ(outcome->out.find("Start Rendering"), std::string::npos);
    EXPECT_EQ(requests(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringStartupRefresh,
                         ::testing::Values(StopCase{"sigterm", Stop::sigterm, false},
                                           StopCase{"sigint", Stop::sigint, false},
                                           StopCase{"escape", Stop::escape, true},
                                           StopCase{"window_close", Stop::window_close, true}),
                         [](const auto& info) { return info.param.name; });

// A stop that arrives with a timer refresh's failure never turns it into
// success: the message was written, so the status is 101.
TEST_F(ServedRun, FailureWithASigtermAtOnceStillEndsWith101) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        serve(script({answer(), R"({"status":502,"body":"<html>Bad gateway</html>"})"}));
        auto board = start();
        ASSERT_TRUE(board->wait_for_error("Could not refresh the board", 30s)) << board->err();
        board->terminate();
        auto outcome = board->wait(20s);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->exited);
        EXPECT_EQ(outcome->status, 101) << outcome->err;
        EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    }
}

// An answer without end is cut off at the exchange's limit, not by memory.
TEST_F(ServedRun, EndlessAnswerStopsAtTheLimit) {
    serve(R"([{"endless":true}])");
    // The dummy driver keeps the GL stack of the offscreen one (about 90 MiB)
    // out of the peak, so the peak shows what the answer costs.
    auto board = start({}, {{"SDL_VIDEODRIVER", "dummy"}});
    auto outcome = board->wait(60s);
    ASSERT_TRUE(outcome) << "still running";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    EXPECT_NE(outcome->err.find("64 MiB"), std::string::npos) << outcome->err;
    EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    // A sanitizer's shadow memory and quarantine would be counted too.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(outcome->max_rss_kib, 256 * 1024);
#endif
    RecordProperty("peak_rss_kib", std::to_string(outcome->max_rss_kib));
    EXPECT_EQ(outcome->out.find("Start Rendering"), std::string::npos);
}

// Without a display SDL would pick a driver that shows nothing: the board
// says so before it asks the service anything.
// A WAYLAND_DISPLAY whose compositor has gone is no display either.
TEST_F(ServedRun, NoDisplayIsFatalBeforeAnyRefresh) {
    for (const std::string wayland : {"", "/nonexistent/wayland-9"}) {
        SCOPED_TRACE(wayland);
        serve(script({answer()}));
        TempDir runtime;  // keeps the Wayland client from complaining about its absence
        auto board = start({}, {{"SDL_VIDEODRIVER", ""},
                                {"DISPLAY", ""},
                                {"WAYLAND_DISPLAY", wayland},
                                {"XDG_RUNTIME_DIR", runtime.path()}});
        auto outcome = board->wait(30s);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->exited);
        EXPECT_EQ(outcome->status, 101);
        ASSERT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
        EXPECT_NE(outcome->err.find("Could not find a display"), std::string::npos) << outcome->err;
        EXPECT_NE(outcome->err.find("SDL_VIDEODRIVER"), std::string::npos) << outcome->err;
        EXPECT_NE(outcome->err.find("import-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY"),
                  std::string::npos)
            << outcome->err;
        EXPECT_EQ(outcome->out.find("Vuvad!"), std::string::npos);
        EXPECT_EQ(requests(), 0u);
    }
}

// Paths in the configuration that name something other than a regular file
// end start-up at once instead of blocking on it or reading without end.
struct NotAFileCase {
    std::string name;
    std::function<void(TempDir&)> prepare;  // writes config.toml and what it names
    std::vector<std::string> err_parts;
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotAFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(NotAFile, EndsWith101WithinTwoSeconds) {
    TempDir dir;
    GetParam().prepare(dir);
    auto outcome = testsupport::run_to_end(exe, dir.path(), 2s);
    ASSERT_TRUE(outcome) << "still running after 2 s";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    ASSERT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    for (const auto& part : GetParam().err_parts)
        EXPECT_NE(outcome->err.find(part), std::string::npos) << outcome->err;
    EXPECT_EQ(outcome->err.find(secret), std::string::npos);
}

void make_fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAFile,
    ::testing::Values(NotAFileCase{"config_is_a_fifo",
                                   [](TempDir& d) { make_fifo(d.file("config.toml")); },
                                   {"Error No config file!"}},
                      NotAFileCase{"config_is_dev_zero",
                                   [](TempDir& d) {
                                       ASSERT_EQ(
                                           symlink("/dev/zero", d.file("config.toml").c_str()), 0);
                                   },
                                   {"Error No config file!"}},
                      NotAFileCase{"row_font_is_a_fifo",
                                   [](TempDir& d) {
                                       make_fifo(d.file("row.ttf"));
                                       d.write("config.toml", config({{"font", "\"row.ttf\""}}));
                                   },
                                   {"font", "not a regular file"}},
                      NotAFileCase{
                          "header_font_is_a_directory",
                          [](TempDir& d) {
                              d.write("config.toml", config({{"font_departure", "\".\""}}));
                          },
                          {"font_departure", "not a regular file"}}),
    [](const auto& info) { return info.param.name; });

// Nobody reads standard output: the board goes on drawing and refreshing,
// and a SIGTERM still ends it with 0.
class OutputNobodyReads : public ServedRun,
                          public ::testing::WithParamInterface<testsupport::StdoutMode> {};

TEST_P(OutputNobodyReads, BoardKeepsRunning) {
    serve(script({answer()}));
    dir_.write("config.toml", served_config({{"update", "1"}}));
    Process board(exe, dir_.path(), {}, {}, GetParam());
    // The start-up refresh, then one a second.
    EXPECT_TRUE(testsupport::wait_until([&] { return requests() >= 3; }, 30s)) << requests();
    ASSERT_TRUE(board.running()) << board.err();
    board.terminate();
    auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputNobodyReads,
                         ::testing::Values(testsupport::StdoutMode::reader_gone,
                                           testsupport::StdoutMode::closed),
                         [](const auto& info) {
                             return info.param == testsupport::StdoutMode::closed ? "closed"
                                                                                  : "reader_gone";
                         });

// No mouse pointer over a board on a wall.
TEST_F(WindowRun, NoPointerOverTheWindow) {
    serve(script({answer()}));
    auto board = start({}, x11_notified());
    ASSERT_NE(notify_.wait_for("READY=1", 30s), "") << board->out() << board->err();
    const std::string ink_file = x_->dir().file("ink.txt");
    ASSERT_EQ(x_command(std::string(find_window) +
                        "xdotool mousemove --sync --window \"$id\" 200 150 && " + X_PROBE_EXE +
                        " cursor-ink > " + ink_file),
              0);
    std::ifstream in(ink_file);
    long ink = -1;
    in >> ink;
    EXPECT_EQ(ink, 0) << "visible pointer pixels";
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

// A board whose fonts are a CJK collection (.ttc) opens them and draws names
// in Japanese, Korean and Chinese.
TEST_F(ServedRun, CjkCollectionFontsOpenAndDraw) {
    const std::string regular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    const std::string bold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
    TEST_NEEDS(testsupport::missing_file(regular, "fonts-noto-cjk") +
               testsupport::missing_file(bold, "fonts-noto-cjk"));
    std::string body = good_body;
    body.replace(body.find("Ada"), 3, "\u6771\u4eac\u592a\u90ce");
    body.replace(body.find("Bo"), 2, "\uc11c\uc6b8 \u5317\u4eac");
    serve(script({answer_with(body)}));
    dir_.write("config.toml", served_config({{"font", toml_string(regular)},
                                             {"font_departure", toml_string(bold)}}));
    // The board says READY=1 on the notify socket once its first frame is shown.
    testsupport::NotifySocket notify;
    Process board(exe, dir_.path(), {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_NE(notify.wait_for("READY=1", 30s), "") << board.out() << board.err();
    ASSERT_TRUE(board.running()) << board.err();
    board.terminate();
    auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
}

// A station's board: with `streams` naming one of the answer's three streams
// (and a name the answer lacks), the window shows exactly the board of an
// answer that holds only that stream, and standard output names the
// missing stream.
std::string stream_entry(const std::string& name, const std::string& a, const std::string& b) {
    std::string text = R"({"id":"s","stream":{"streamName":")";
    text += name;
    text +=
        R"("},"sets":[{"id":1,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":")";
    text += a;
    text += R"("}},{"entrant":{"id":2,"name":")";
    text += b;
    text += R"("}}]}]})";
    return text;
}

std::string queues_body(std::initializer_list<std::string> entries) {
    std::string text = R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[)";
    for (const auto& entry : entries) {
        if (text.back() == '}') text += ',';
        text += entry;
    }
    text += "]}}}";
    return text;
}

TEST_F(WindowRun, StationBoardShowsOnlyItsStream) {
    const std::string main = stream_entry("Main Stage", "Ada", "Bo");
    const std::string side = stream_entry("Side Stream", "Cy", "Di");
    const std::string third = stream_entry("Third", "Eve", "Fay");
    const auto shot_of = [this](const std::string& body, const ConfigKeys& changes,
                                const std::string& name,
                                std::string& out) -> std::optional<Picture> {
        serve(script({answer_with(body)}));
        auto board = start(changes, x11_notified());
        if (notify_.wait_for("READY=1", 30s).empty()) {
            ADD_FAILURE() << board->out() << board->err();
            return std::nullopt;
        }
        const std::string shot = x_->dir().file(name);
        EXPECT_EQ(x_command(std::string(find_window) + "import -window \"$id\" -depth 8 " + shot),
                  0);
        board->terminate();
        auto outcome = board->wait(20s);
        if (!outcome) {
            ADD_FAILURE() << "still running after SIGTERM";
            return std::nullopt;
        }
        EXPECT_EQ(outcome->status, 0) << outcome->err;
        EXPECT_EQ(outcome->err, "");
        out = outcome->out;
        return read_ppm(shot);
    };

    std::string station_out;
    const auto station =
        shot_of(queues_body({main, side, third}), {{"streams", "[\"Side Stream\", \"Back Room\"]"}},
                "station.ppm", station_out);
    std::string alone_out;
    const auto alone = shot_of(queues_body({side}), {}, "alone.ppm", alone_out);
    ASSERT_TRUE(station && alone);
    EXPECT_EQ(station->width, alone->width);
    EXPECT_EQ(station->height, alone->height);
    EXPECT_TRUE(station->rgb == alone->rgb)
        << "the station's board differs from the board of its stream alone";

    // One line per change: the answer is the same at every refresh.
    EXPECT_EQ(count_of(station_out, "Streams shown: 1 of 3 (not in the answer: \"Back Room\")"), 1)
        << station_out;
    EXPECT_EQ(station_out.find("Streams shown"), station_out.find("Vuvad!") + 7) << station_out;
    EXPECT_EQ(alone_out.find("Streams shown"), std::string::npos);
    EXPECT_EQ(station_out.find(secret), std::string::npos);
}

}  // namespace
