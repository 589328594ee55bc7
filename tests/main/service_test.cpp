// The board as a service manager and a crew meet it: the arguments, the
// check before an event, the messages to a notify socket, journal
// priorities on standard error, and a reload on SIGHUP.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Runs the departure board as a child process in a temporary folder and judges it from outside:
// exit status, text on both output streams, requests counted by a local fake service, and messages
// on a notify socket. A typical test loads the service's script, starts the board with a config,
// waits for a line or message that proves the state it needs, acts, then ends the board and
// compares the complete output. That wait matters, because a signal sent too early would meet a
// board still starting up. JournalRun launches the program by hand instead, since it has to
// control which socket the output streams are.
extern char** environ;

using namespace std::chrono_literals;
using testsupport::answer_body;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::lines_of;
using testsupport::Process;
using testsupport::script_of;
using testsupport::scripted;
using testsupport::stream_entry;
using testsupport::TempDir;
using testsupport::toml_string;

namespace {

using Clock = std::chrono::steady_clock;

// Has to be an absolute path: JournalRun's child changes to the test folder before execve, and a
// relative path would then be looked up in that folder.
const std::string exe = DEPARTURE_BOARD_EXE;
const std::string font_path = testsupport::test_font_path;
const std::string bold_font_path = testsupport::test_bold_font_path;
// Goes into the configs as the service key. Tests search output and status messages for this exact
// text, so it has to be a string that could not turn up there by chance.
constexpr const char* secret = "SECRET-KEY-5c2e";

// Returns text and writes nothing; the caller puts it in config.toml. Entries in `changes` are
// TOML source, so a string value brings its own quotes, as in {"update", "\"soon\""}, while a
// number is given bare.
std::string config(const ConfigKeys& changes = {}) {
    return testsupport::config_text(changes, "", testsupport::board_config_keys(secret));
}

const std::string one_stream = answer_body({stream_entry("Main Stage", "Ada", "Bo")});
// One match on each of two streams, which is where "Showing 2 matches on 2 streams" comes from;
// selecting "Side" alone gives 1 match on 1 stream.
const std::string two_streams =
    answer_body({stream_entry("Main Stage", "Ada", "Bo"), stream_entry("Side", "Cy", "Di")});

// A complete script entry with its own status, so it goes to script_of as it is, beside answers
// wrapped by scripted(). Its body is HTML under a 502, and the board has to treat it as a failed
// refresh.
const std::string bad_gateway = R"({"status":502,"body":"<html>Bad gateway</html>"})";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Compares whole lines, unlike has(), which looks for a part. A journal prefix therefore has to be
// in `line`: a line "<7>Vuvad!" is not counted for "Vuvad!".
int count_of(const std::string& text, const std::string& line) {
    int count = 0;
    for (const auto& l : lines_of(text)) count += l == line ? 1 : 0;
    return count;
}

// A board against fake-service in a folder of its own.
class Served : public testsupport::ServedBoard {
protected:
    Served() : ServedBoard(exe, secret) {}
};

// --- Arguments -------------------------------------------------------------

struct ArgumentCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_parts;
    // A refusal is held to one line on standard error, so with a non-zero status these parts all
    // have to stand in the same line.
    std::vector<std::string> err_parts;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of a dump of the struct's bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// Run in a folder without config.toml: none of these reads it.
TEST_P(Arguments, PrintOrRefuseBeforeTheConfig) {
    const ArgumentCase& c = GetParam();
    TempDir dir;
    // The video driver does not exist, so an attempt to start SDL video would fail. Arguments have
    // to be handled before both the window and the config.
    Process board(exe, dir.path(), {{"SDL_VIDEODRIVER", "none-such"}}, c.args);
    auto outcome = board.wait(20s);
    // An empty outcome means the program was still running at the limit. The test has to stop
    // here, because the lines below dereference it.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, c.status) << outcome->err;
    for (const auto& part : c.out_parts) EXPECT_TRUE(has(outcome->out, part)) << outcome->out;
    for (const auto& part : c.err_parts) EXPECT_TRUE(has(outcome->err, part)) << outcome->err;
    // Success leaves standard error empty and a refusal writes exactly one line, so a script can
    // rely on either.
    if (c.status == 0) {
        EXPECT_EQ(outcome->err, "");
    } else {
        EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    }
    EXPECT_FALSE(has(outcome->out + outcome->err, "config.toml!")) << "the config was read";
    EXPECT_FALSE(has(outcome->out, "Read config"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(
        ArgumentCase{"help",
                     {"--help"},
                     0,
                     {"Usage: departure-board", "--check", "--version", "config.toml"},
                     {}},
        ArgumentCase{"version", {"--version"}, 0, {"departure-board 0."}, {}},
        ArgumentCase{"unknown", {"-c"}, 101, {}, {"\"-c\"", "--check", "--help", "--version"}},
        ArgumentCase{"a_file_name", {"config.toml"}, 101, {}, {"\"config.toml\"", "--check"}},
        ArgumentCase{"control_bytes_are_not_written", {"--x\x1b[2J"}, 101, {}, {"\"--x\\x1B[2J\""}},
        ArgumentCase{"bytes_that_are_not_utf8",
                     {"--caf\xe9\xc0\xaf"},
                     101,
                     {},
                     {"\"--caf\\xE9\\xC0\\xAF\""}},
        ArgumentCase{
            "a_name_that_would_turn_the_line", {"--\u202ekcehc"}, 101, {}, {"\"--\\u202Ekcehc\""}},
        ArgumentCase{"a_long_argument_is_cut",
                     {std::string(300, 'x')},
                     101,
                     {},
                     {"\" (cut; 300 bytes in all)"}},
        ArgumentCase{"two_arguments", {"--check", "--help"}, 101, {}, {"\"--help\"", "--version"}}),
    [](const auto& info) { return info.param.name; });

// --- The check -------------------------------------------------------------

struct CheckCase {
    std::string name;
    std::string body;  // the service's one answer; empty: the service is down
    ConfigKeys changes;
    int status;
    std::vector<std::string> out_parts;
    std::vector<std::string> err_parts;
    // Requests the service must have counted by the end: 1 where the check got as far as asking, 0
    // where the config stopped it first. It is not compared when `body` is empty, as the board
    // then talks to another address.
    std::size_t requests;
    std::size_t warnings = 0;  // lines on standard error before any fault's
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// An answer of one stream with `count` matches.
std::string many_matches(int count) {
    std::string sets;
    // The matches differ in their set id alone; 40 of them serve to overflow a 360 pixel high
    // window. The comma goes before each set but the first, which keeps the JSON valid for any
    // count, zero included.
    for (int i = 1; i <= count; ++i) {
        if (i > 1) sets += ',';
        sets +=
            R"({"id":)" + std::to_string(i) +
            R"(,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":"Ada"}},{"entrant":{"id":2,"name":"Bo"}}]})";
    }
    return R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[{"id":"s","stream":{"streamName":"Main Stage"},"sets":[)" +
           sets + "]}]}}}";
}

class Check : public Served, public ::testing::WithParamInterface<CheckCase> {};

// No window: a video driver that does not exist would fail any.
TEST_P(Check, ReportsAndEnds) {
    const CheckCase& c = GetParam();
    // The service is given a script even for the case where it counts as down. That case differs
    // through its config, which points the board elsewhere.
    serve(script_of({scripted(c.body.empty() ? one_stream : c.body)}));
    std::string text = served_config(c.changes);
    if (c.body.empty())
        text =
            config({{"api_host", "\"127.0.0.1:1\""}, {"ca_file", toml_string(certificates_.ca())}});
    dir_.write("config.toml", text);
    Process board(exe, dir_.path(), {{"SDL_VIDEODRIVER", "none-such"}}, {"--check"});
    auto outcome = board.wait(60s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, c.status) << outcome->out << outcome->err;
    for (const auto& part : c.out_parts) EXPECT_TRUE(has(outcome->out, part)) << outcome->out;
    for (const auto& part : c.err_parts) EXPECT_TRUE(has(outcome->err, part)) << outcome->err;
    // A failing check adds one fault line to its warnings. For "streams_that_match_nothing_at_all"
    // that is 1 + 1 = 2 lines, for "rows_that_do_not_fit" 1 + 0 = 1, and for a clean pass 0.
    EXPECT_EQ(lines_of(outcome->err).size(), c.warnings + (c.status == 0 ? 0 : 1)) << outcome->err;
    // "All is well" only when nothing was named.
    EXPECT_EQ(has(outcome->out, "All is well"), c.status == 0 && c.warnings == 0) << outcome->out;
    EXPECT_FALSE(has(outcome->out + outcome->err, secret));
    EXPECT_FALSE(has(outcome->out, "Start Rendering"));
    if (!c.body.empty()) {
        EXPECT_EQ(requests(), c.requests);
    }
}

// The cases mark the border between a warning and a fault. One unknown name in `streams` beside a
// good one warns and exits 0; when no name matches, the wall would be empty and the status is 101.
// Names match by exact case, so "main stage" does not select "Main Stage". Rows that overflow warn
// unless page_seconds is set, which turns the same fact into plain information.
INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(
        CheckCase{"good",
                  two_streams,
                  {},
                  0,
                  {"config.toml: valid\n", "font: \"" + font_path + "\" at 20 opens and draws\n",
                   "font_departure: \"" + bold_font_path + "\" at 24 opens and draws\n",
                   "Screen: not checked, as SDL finds no display: ",
                   "Tournament \"spring-open\": Showing 2 matches on 2 streams\n",
                   "  \"Main Stage\": 1 match\n", "  \"Side\": 1 match\n", "All is well\n"},
                  {},
                  1},
        CheckCase{"streams_of_a_station",
                  two_streams,
                  {{"streams", "[\"Side\"]"}},
                  0,
                  {"Streams shown: 1 of 2\n", "Showing 1 match on 1 stream\n", "All is well\n"},
                  {},
                  1},
        CheckCase{"streams_that_match_nothing_of_several",
                  two_streams,
                  {{"streams", "[\"Side\", \"Back Room\"]"}},
                  0,
                  {"Streams shown: 1 of 2 (not in the answer: \"Back Room\")\n",
                   "Showing 1 match on 1 stream\n",
                   "Checked: look at the 1 warning on standard error before the event\n"},
                  {"Some names in streams match no stream of the answer, which has \"Main "
                   "Stage\", \"Side\"\n"},
                  1,
                  1},
        CheckCase{"streams_that_match_nothing_at_all",
                  two_streams,
                  {{"streams", "[\"main stage\", \"Back Room\"]"}},
                  101,
                  {"Streams shown: 0 of 2", "Showing 0 matches on 0 streams\n"},
                  {"which has \"Main Stage\", \"Side\"\n",
                   "The wall would show no match: the answer has none on the streams shown\n"},
                  1,
                  1},
        CheckCase{"an_answer_without_matches",
                  answer_body({}),
                  {},
                  101,
                  {"Showing 0 matches on 0 streams\n"},
                  {"The wall would show no match: the answer has none\n"},
                  1},
        CheckCase{"rows_that_do_not_fit",
                  many_matches(40),
                  {},
                  0,
                  {"Checked: look at the 1 warning"},
                  {" of 40 match rows do not fit the screen; set page_seconds to show them in "
                   "turn, or take a smaller font_size or margin (640 x 360)\n"},
                  1,
                  1},
        CheckCase{"rows_in_pages",
                  many_matches(40),
                  {{"page_seconds", "10"}},
                  0,
                  {" of 40 match rows do not fit on 640 x 360 at once: they show in pages, 10 s "
                   "each (page_seconds)\n",
                   "All is well\n"},
                  {},
                  1},
        CheckCase{"a_stream_name_is_quoted",
                  answer_body({stream_entry("Main \\u202eegatS\\u0007", "Ada", "Bo")}),
                  {},
                  0,
                  {"  \"Main \\u202EegatS\\x07\": 1 match\n", "All is well\n"},
                  {},
                  1},
        CheckCase{"bad_key", one_stream, {{"update", "\"soon\""}}, 101, {}, {"\"update\""}, 0},
        CheckCase{"font_too_large",
                  one_stream,
                  {{"font_size_departure", "4000"}},
                  101,
                  {"config.toml: valid\n"},
                  {"font_size_departure", "taller than the window is wide (640 px, w)"},
                  0},
        // Letters the row font lacks come from fontconfig's fallback, as on the board.
        CheckCase{"letters_from_another_font",
                  answer_body({stream_entry("Main Stage", "\u6771\u4eac \u0915\u093f", "Bo")}),
                  {},
                  0,
                  {"  \"Main Stage\": 1 match\n", "All is well\n"},
                  {},
                  1},
        CheckCase{"letters_no_font_has",
                  answer_body({stream_entry("Main Stage", "\ue000\ue001", "Bo")}),
                  {},
                  101,
                  {"  \"Main Stage\": 1 match\n"},
                  {"2 letters of the names: U+E000 U+E001; they would show", "font"},
                  1},
        // A round's letters count only where the rows show the round.
        CheckCase{"round_letters_no_font_has",
                  answer_body({stream_entry("Main Stage", "Ada", "Bo", "Final \ue000")}),
                  {{"show_round", "true"}},
                  101,
                  {"  \"Main Stage\": 1 match\n"},
                  {"1 letter of the names and rounds:", "U+E000"},
                  1},
        CheckCase{"round_letters_not_shown",
                  answer_body({stream_entry("Main Stage", "Ada", "Bo", "Final \ue000")}),
                  {},
                  0,
                  {"  \"Main Stage\": 1 match\n", "All is well\n"},
                  {},
                  1},
        CheckCase{"empty_tournament",
                  one_stream,
                  {{"tournament", "\"\""}},
                  101,
                  {"config.toml: valid\n"},
                  {"tournament is empty"},
                  0},
        CheckCase{"service_down",
                  "",
                  {},
                  101,
                  {"config.toml: valid\n", "font: "},
                  {"Could not refresh the board", "127.0.0.1 port 1"},
                  0}),
    [](const auto& info) { return info.param.name; });

// The window against the screen it opens on, under an X server of one
// 1920 x 1080 screen.
TEST_F(Served, CheckNamesAWindowThatDoesNotFitTheScreen) {
    TEST_NEEDS(testsupport::missing_programs({"Xvfb"}));
    // Declared before the server so that it is destroyed after it: the X server's folder has to
    // outlast the process that uses it.
    TempDir x_dir;
    testsupport::XServer x_server(x_dir.path(), "1920x1080x24");
    ASSERT_FALSE(x_server.display().empty()) << x_server.failure();
    struct Row {
        const char* name;
        ConfigKeys changes;
        int status;
        std::string out_part;
        std::string err_part;  // empty: nothing on standard error
    };
    // The screen is 1920 x 1080. One side too long is enough for the warning: 1280 x 1200 fits in
    // width but not in height. With fullscreen, w and h are not held against the screen, and the
    // 3840 x 2160 case passes with a window of 1920 x 1080. Displays count from 0, so "1" asks for
    // a second screen and is a fault, not a warning.
    const Row rows[] = {
        {"larger_than_the_screen",
         {{"w", "3840"}, {"h", "2160"}},
         0,
         "Checked: look at the 1 warning",
         "The window (w = 3840, h = 2160) does not fit screen 0 (1920 x 1080): the wall would "
         "show only its middle, without the header and the start of the names; set fullscreen = "
         "true, or w and h of at most 1920 and 1080\n"},
        {"taller_only", {{"w", "1280"}, {"h", "1200"}}, 0, "Checked:", "(w = 1280, h = 1200)"},
        {"full_screen",
         {{"w", "3840"}, {"h", "2160"}, {"fullscreen", "true"}},
         0,
         "Screen: the window of 1920 x 1080 fills screen 0 (1920 x 1080)\n",
         ""},
        {"fits",
         {{"w", "1280"}, {"h", "720"}},
         0,
         "Screen: the window of 1280 x 720 fits screen 0",
         ""},
        {"no_such_screen",
         {{"display", "1"}},
         101,
         "config.toml: valid",
         "Could not open the window on display 1: SDL sees 1 screen"},
    };
    // One script serves all the rows although it holds one answer: the tests rely on the last
    // answer being given again to later requests.
    serve(script_of({scripted(two_streams)}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_config(row.changes);
        Process board(exe, dir_.path(), testsupport::x11_env(x_server.display()), {"--check"});
        auto outcome = board.wait(60s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, row.status) << outcome->out << outcome->err;
        EXPECT_TRUE(has(outcome->out, row.out_part)) << outcome->out;
        // An empty `err_part` stands for a fully good result, so it demands silence on standard
        // error and "All is well". The other rows, warning or fault, demand one line and no such
        // verdict.
        if (row.err_part.empty()) {
            EXPECT_EQ(outcome->err, "");
            EXPECT_TRUE(has(outcome->out, "All is well\n")) << outcome->out;
        } else {
            EXPECT_TRUE(has(outcome->err, row.err_part)) << outcome->err;
            EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
            EXPECT_FALSE(has(outcome->out, "All is well")) << outcome->out;
        }
    }
}

// --- The notify socket -----------------------------------------------------

using testsupport::NotifySocket;

// For failure messages: the separator shows where one message ends and the next begins, which
// matters when the order is what went wrong.
std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& t : texts) all += t + " | ";
    return all;
}

// READY=1 comes after "Start Rendering" with the first list's status, and
// STOPPING=1 at the end.
TEST_F(Served, ReadyAfterTheFirstFrameAndStoppingAtTheEnd) {
    serve(script_of({scripted(two_streams)}));
    // Bound before the board starts, since its path goes into the board's environment and the
    // first messages are sent during start-up.
    NotifySocket notify;
    auto board = start({}, {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_NE(notify.wait_for("READY=1", 30s), "") << joined(notify.texts()) << board->err();
    // The line was written before the message was sent.
    EXPECT_TRUE(board->wait_for_output("Start Rendering\n", 5s)) << board->out();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    // Datagrams stay queued after their sender has exited. Without this last read STOPPING=1 could
    // still lie in the socket, and the check on the last text would fail.
    notify.read_for(200ms);
    const auto texts = notify.texts();
    const auto ready = std::find(texts.begin(), texts.end(), "READY=1");
    const auto showing =
        std::find(texts.begin(), texts.end(), "STATUS=Showing 2 matches on 2 streams");
    ASSERT_NE(showing, texts.end()) << joined(texts);
    // Positions in arrival order: the status has to come before READY=1, so that a service manager
    // has something to show at the moment the unit counts as started. The earlier wait ensures
    // that `ready` is not the end iterator.
    EXPECT_LT(showing, ready);
    EXPECT_EQ(texts.back(), "STOPPING=1") << joined(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "READY=1"), 1);
    // Without a watchdog asked for, no pings.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "WATCHDOG=1"), 0);
}

// In keep mode the status says how old the board is while the service
// fails, and what it shows once it answers again.
TEST_F(Served, StatusThroughAnOutageAndAfterIt) {
    // The three answers are the three phases: a good board, a failure, a recovery. With `update`
    // at 1 second they follow one another quickly, and the different stream counts tell the status
    // after the outage from the one before it.
    serve(script_of({scripted(one_stream), bad_gateway + "", scripted(two_streams)}));
    NotifySocket notify;
    auto board = start({{"update", "1"}, {"on_refresh_failure", "\"keep\""}},
                       {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_NE(notify.wait_for("STATUS=Showing 1 match on 1 stream", 30s), "")
        << joined(notify.texts());
    ASSERT_NE(notify.wait_for("STATUS=Not updated for ", 30s), "")
        << joined(notify.texts()) << board->err();
    ASSERT_NE(notify.wait_for("STATUS=Showing 2 matches on 2 streams", 30s), "")
        << joined(notify.texts());
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    // In the notify protocol a newline separates assignments, so one inside a status would start a
    // new assignment. The key is searched for here as well, because statuses can be read by other
    // users of the machine.
    for (const auto& text : notify.texts()) {
        EXPECT_FALSE(has(text, secret));
        EXPECT_FALSE(has(text, "\n")) << text;
    }
}

// WATCHDOG=1 at least twice per period while the loop runs, and none while
// the test hook holds the loop.
TEST_F(Served, WatchdogPingsComeFromTheMainLoop) {
    serve(script_of({scripted(one_stream)}));
    NotifySocket notify;
    constexpr auto period = 1000ms;
    constexpr auto stall = 2000ms;
    // A separate build of the board that reads DEPARTURE_BOARD_TEST_STALL_MS. It has to be chosen
    // before start(), which launches whatever program_ names.
    program_ = STALL_HOOK_BOARD_EXE;
    auto board =
        start({}, {{"NOTIFY_SOCKET", notify.path()},
                   {"WATCHDOG_USEC", std::to_string(std::chrono::microseconds(period).count())},
                   {"DEPARTURE_BOARD_TEST_STALL_MS", std::to_string(stall.count())}});
    ASSERT_NE(notify.wait_for("READY=1", 30s), "") << joined(notify.texts()) << board->err();
    // 2 x 2000 + 2 x 1000 = 6000 ms after readiness. The stall begins at about 2000 and ends at
    // about 4000, which leaves some 2000 ms for the pings that have to follow it.
    notify.read_for(stall * 2 + period * 2);
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;

    std::vector<Clock::time_point> pings;
    for (const auto& m : notify.messages())
        if (m.text == "WATCHDOG=1") pings.push_back(m.at);
    // Guards the arithmetic below: the gaps need at least two pings, and fewer than four could not
    // show both a stall and a rhythm.
    ASSERT_GE(pings.size(), 4u) << joined(notify.texts());
    // The one long gap is the stall; every other gap keeps to half a period.
    std::size_t long_gaps = 0;
    std::size_t before_stall = 0;
    for (std::size_t i = 1; i < pings.size(); ++i) {
        const auto gap = pings[i] - pings[i - 1];
        // The limit is 2000 * 8 / 10 = 1600 ms: well above the 500 ms of a normal gap, and below
        // the full stall to allow for timing noise. A second gap this long would raise the count
        // to 2 and fail the test.
        if (gap >= stall * 8 / 10) {
            ++long_gaps;
            // The index of the ping that ends the gap equals the number of pings before it. With
            // pings at 0, 500, 1000, 1500 and 3600 ms, the long gap is found at i = 4: four pings
            // before the stall and 5 - 4 = 1 from its end on.
            before_stall = i;
        }
    }
    EXPECT_EQ(long_gaps, 1u) << "the pings did not stop while the loop was held";
    // Pings before the stall (which begins `stall` after readiness) and after it.
    EXPECT_GE(before_stall, 3u);
    // Pings have to resume after the stall. A board that sent one and then fell silent would leave
    // a difference of 1.
    EXPECT_GE(pings.size() - before_stall, 3u);
}

// A slow first answer does not starve the watchdog: the main thread pings
// while it waits for the start-up refresh, before it is ready.
TEST_F(Served, WatchdogPingsWhileTheFirstAnswerIsAwaited) {
    // The added field makes the service hold back its answer for 3 seconds, three times the
    // watchdog period of 1 second, so a main thread that merely blocked on the answer would be
    // overdue before it was ready.
    serve(script_of({scripted(one_stream, ",\"head_delay_ms\":3000")}));
    NotifySocket notify;
    auto board = start({}, {{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "1000000"}});
    ASSERT_NE(notify.wait_for("READY=1", 30s), "") << joined(notify.texts()) << board->err();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto texts = notify.texts();
    const auto ready = std::find(texts.begin(), texts.end(), "READY=1");
    // Counts only up to READY=1, as later pings prove nothing about the wait. At two pings per
    // second a 3 second wait gives about 6; asking for 4 leaves room for a slow machine.
    EXPECT_GE(std::count(texts.begin(), ready, "WATCHDOG=1"), 4) << joined(texts);
}

// A socket bound as NOTIFY_SOCKET that nobody reads: by a path, or by an
// abstract name ("@name").
class UnreadSocket {
public:
    // Binds and then leaves the socket alone, so messages pile up in its queue until the kernel
    // takes no more. Name and descriptor stay valid for the object's life, which therefore has to
    // span the board's.
    explicit UnreadSocket(bool abstract) {
        // Close-on-exec keeps the descriptor out of the board, so the test process remains the
        // socket's sole holder.
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socklen_t length = sizeof address;
        if (abstract) {
            // The process id keeps test programs that run side by side from claiming the same
            // abstract name, which is shared by the whole network namespace and not bound to a
            // folder.
            name_ = "@departure-board-test-" + std::to_string(getpid());
            std::memcpy(address.sun_path, name_.data(), name_.size());
            // In the kernel's form an abstract name begins with a zero byte; the "@" is just how
            // NOTIFY_SOCKET spells it. name_ keeps the "@" because that is what the board is
            // given.
            address.sun_path[0] = '\0';
            // The length is part of an abstract name: trailing zeros would count as further bytes,
            // and the board's address would not match. For process id 1234 the name has 26 bytes,
            // so with sun_path at offset 2 the length is 28.
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        } else {
            name_ = dir_.file("notify");
            // Copies at most one byte less than the field holds; the address was zeroed above, so
            // the path stays terminated.
            std::strncpy(address.sun_path, name_.c_str(), sizeof address.sun_path - 1);
        }
        // A constructor cannot use the ASSERT macros, which return from the function, so this
        // records a failure and lets the test go on to its own checks.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ADD_FAILURE() << "cannot bind " << name_ << ": " << std::strerror(errno);
        }
    }
    // The descriptor is closed before the members go, so the folder with the socket file is
    // removed after the socket is no longer in use.
    ~UnreadSocket() {
        if (fd_ >= 0) close(fd_);
    }
    // The object owns a descriptor, and a copy would close it a second time.
    UnreadSocket(const UnreadSocket&) = delete;
    UnreadSocket& operator=(const UnreadSocket&) = delete;
    const std::string& name() const { return name_; }

private:
    TempDir dir_;
    std::string name_;
    int fd_ = -1;
};

// A service manager that never reads its socket holds up nothing: the
// refreshes go on, one line says messages are dropped, and SIGTERM ends
// the board at once.
TEST_F(Served, ANotifySocketNobodyReadsHoldsUpNothing) {
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract socket" : "socket by path");
        // Loaded again in each round, so the second kind of socket starts from the same script as
        // the first.
        serve(script_of({scripted(one_stream)}));
        UnreadSocket notify(abstract);
        // A ping every 50 ms fills the socket's queue within a second.
        auto board = start({{"update", "1"}},
                           {{"NOTIFY_SOCKET", notify.name()}, {"WATCHDOG_USEC", "200000"}});
        ASSERT_TRUE(board->wait_for_error("A message to the service manager was dropped", 30s))
            << board->err();
        // Taken after the dropped message was reported, so the requests counted from here on were
        // made while the queue was already full. Two are asked for because one may have been under
        // way already.
        const std::size_t before = requests();
        testsupport::wait_until([&] { return requests() >= before + 2; }, 30s);
        EXPECT_GE(requests(), before + 2) << "the refreshes stopped";
        // The time is measured for the report alone. What fails the test is the 20 second limit of
        // the wait below.
        const auto asked = Clock::now();
        board->terminate();
        auto outcome = board->wait(20s);
        const auto took = std::chrono::duration<double>(Clock::now() - asked).count();
        ASSERT_TRUE(outcome) << "SIGTERM did not end the board";
        // The key differs per round, since recording the same key twice in one test keeps just the
        // later value.
        RecordProperty(abstract ? "sigterm_seconds_abstract" : "sigterm_seconds_path",
                       std::to_string(took));
        std::printf("SIGTERM to exit with an unread notify socket: %.3f s\n", took);
        EXPECT_TRUE(outcome->exited);
        EXPECT_EQ(outcome->status, 0) << outcome->err;
        // With a ping several times a second many messages are dropped by now, yet the drop may be
        // reported once only.
        EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    }
}

// A NOTIFY_SOCKET the board cannot send to is said once; the board runs on.
TEST_F(Served, ANotifySocketOfAnotherKindIsSaidOnce) {
    serve(script_of({scripted(one_stream)}));
    // This address is neither a path nor an abstract name. The watchdog is requested too, so that
    // there would be repeated occasions to complain, and the exact comparison of standard error
    // below shows that the notice came once.
    auto board = start({}, {{"NOTIFY_SOCKET", "vsock:2:9"}, {"WATCHDOG_USEC", "200000"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err,
              "NOTIFY_SOCKET names no Unix socket the board can send to: no messages go to the "
              "service manager\n");
}

// --- Journal priorities ----------------------------------------------------

// The board with standard error on a stream socket, as the journal hands
// one; `journal` says whether JOURNAL_STREAM names it.
class JournalRun {
public:
    // `with_stdout`: standard output goes to the same socket, as the service
    // manager connects both streams to the journal.
    JournalRun(const std::string& dir, const EnvList& env, const std::vector<std::string>& args,
               bool journal, bool with_stdout = false) {
        int pair[2];
        // pair[0] stays with the test and pair[1] becomes the child's output. Both are
        // close-on-exec, so the board keeps just the copies that dup2 makes.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        // JOURNAL_STREAM holds device and inode of the stream as "dev:inode". A program compares
        // them with its own standard error to learn whether it writes straight to the journal; the
        // child's duplicate of pair[1] has the same numbers.
        struct stat info {};
        fstat(pair[1], &info);
        // A stream other than the child's: the device matches, the inode does not.
        const std::string stream = std::to_string(info.st_dev) + ":" +
                                   std::to_string(journal ? info.st_ino : info.st_ino + 1000000);
        std::vector<std::string> env_strings;
        // Passes on the environment without an inherited JOURNAL_STREAM. The tests may themselves
        // run under a service manager, and with two entries of one name the board could read the
        // wrong one.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (text.rfind("JOURNAL_STREAM=", 0) != 0) env_strings.push_back(text);
        }
        env_strings.push_back("JOURNAL_STREAM=" + stream);
        // Headless unless the caller's environment already picked a driver.
        if (std::getenv("SDL_VIDEODRIVER") == nullptr)
            env_strings.push_back("SDL_VIDEODRIVER=offscreen");
        for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
        std::vector<char*> envp;
        // Pointers into the strings are taken only once the list is complete: a later push_back
        // could move the strings and leave them dangling. execve needs the null pointer at the end
        // of both arrays.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> arg_strings{exe};
        arg_strings.insert(arg_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : arg_strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        // Both arrays are built before the fork, so the child has nothing left to do but a few
        // system calls. Allocating memory there could hang if another thread of the test held a
        // lock at the fork.
        pid_ = fork();
        if (pid_ == 0) {
            // dup2 clears close-on-exec on the copy, so the board's standard streams survive
            // execve while the original ends are closed by it.
            dup2(pair[1], STDERR_FILENO);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, STDIN_FILENO);
            dup2(with_stdout ? pair[1] : null_fd, STDOUT_FILENO);
            // _exit leaves without flushing the buffers or running the exit handlers copied from
            // the test process. 126 and 127 stand apart from the board's own 0 and 101, so a
            // failed launch can be told from a board that refused.
            if (chdir(dir.c_str()) != 0) _exit(126);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        // The parent has to give up its copy of the child's end. While it stayed open, read would
        // not report the end of the stream after the board exits, and finish() would sit out its
        // full limit.
        close(pair[1]);
        fd_ = pair[0];
    }
    ~JournalRun() {
        // A failed ASSERT leaves the test with the board still running. It is then killed and
        // collected, so no process is left behind to disturb later tests.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    JournalRun(const JournalRun&) = delete;
    JournalRun& operator=(const JournalRun&) = delete;

    // Reads standard error until it holds `text` or ends; false on the limit.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        // Searches everything read so far, so text that came in an earlier call is found at once.
        // The order of two lines therefore has to be checked on err(), not by two waits.
        while (!has(err_, text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || fd_ < 0) return false;
            pollfd entry{fd_, POLLIN, 0};
            // Zero is a timeout and -1 may be an interrupted call; both go back to the top, where
            // the remaining time is worked out again and ends the loop if it is used up.
            if (poll(&entry, 1, static_cast<int>(left.count())) != 1) continue;
            char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            // End of stream or an error. The loop runs once more, so text that came in the last
            // read still counts before fd_ = -1 makes it return false.
            if (got <= 0) {
                close(fd_);
                fd_ = -1;
            } else {
                err_.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return true;
    }
    // Ends the board (SIGTERM), reads the rest; the exit status or -1.
    int finish(bool stop = true) {
        if (!reaped_ && stop) kill(pid_, SIGTERM);
        // A text the board does not print, so this reads until the stream ends or 20 seconds pass.
        // It comes before waitpid because a board blocked on a full socket could not exit while
        // nobody reads.
        wait_for("\x01never", 20s);
        int status = 0;
        if (!reaped_ && waitpid(pid_, &status, 0) == pid_) reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& err() const { return err_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    // Once the process is collected its id may be given to another one, so neither the destructor
    // nor a second finish() may signal it again.
    bool reaped_ = false;
    std::string err_;
};

// A failed refresh is a warning, the recovery a notice; without the
// journal the same lines carry no prefix.
TEST_F(Served, JournalPrioritiesOfAnOutage) {
    // The second round names a stream that is not the board's own. It is the control: same events,
    // same lines, but no prefix.
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "another stream");
        serve(script_of({scripted(one_stream), bad_gateway, scripted(one_stream)}));
        // "fullScreen" is misspelt on purpose. It yields a warning while the config is read, ahead
        // of the failure and the recovery, which makes three lines in a known order.
        write_config({{"update", "1"}, {"on_refresh_failure", "\"keep\""}, {"fullScreen", "true"}});
        JournalRun board(dir_.path(), {}, {}, journal);
        ASSERT_TRUE(board.wait_for("Refreshed again after", 30s)) << board.err();
        EXPECT_EQ(board.finish(), 0) << board.err();
        const std::string p4 = journal ? "<4>" : "";
        const std::string p6 = journal ? "<6>" : "";
        const auto lines = lines_of(board.err());
        ASSERT_EQ(lines.size(), 3u) << board.err();
        // rfind with position 0 tests whether the line starts with the prefix. An empty prefix
        // matches any line, so without the journal this proves nothing, and the check for '<'
        // further down takes its place.
        EXPECT_EQ(lines[0].rfind(p4, 0), 0u) << lines[0];
        EXPECT_TRUE(has(lines[0], "\"fullScreen\" is not one the board knows")) << lines[0];
        EXPECT_EQ(lines[1].rfind(p4 + "Could not refresh the board", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind(p6 + "Refreshed again after", 0), 0u) << lines[2];
        if (!journal) {
            for (const auto& line : lines) EXPECT_NE(line.front(), '<') << line;
        }
    }
}

// Progress lines on a journal's standard output are debug, so that the
// journal's info level holds only what matters; elsewhere they stay plain.
TEST_F(Served, ProgressLinesAreDebugInTheJournal) {
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "another stream");
        serve(script_of({scripted(one_stream)}));
        write_config({{"update", "1"}});
        // With standard output on the same socket, err() holds the lines of both streams in the
        // order they were written.
        JournalRun board(dir_.path(), {}, {}, journal, true);
        ASSERT_TRUE(board.wait_for("Start Rendering\n", 30s)) << board.err();
        const std::string p7 = journal ? "<7>" : "";
        // Two refreshes of the timer's after the one at start-up.
        const auto deadline = Clock::now() + 30s;
        // Waits for a number of lines, which wait_for cannot express, so it reads in slices of 100
        // ms and counts after each. Three is one refresh at start-up plus two from the timer.
        while (count_of(board.err(), p7 + "Vuvad!") < 3 && Clock::now() < deadline)
            board.wait_for("\x01never", 100ms);
        EXPECT_GE(count_of(board.err(), p7 + "Vuvad!"), 3) << board.err();
        EXPECT_EQ(board.finish(), 0) << board.err();
        const auto lines = lines_of(board.err());
        // At least "Read config", "Start Rendering" and three "Vuvad!" lines. The first line is
        // then known to exist when it is compared.
        ASSERT_GE(lines.size(), 5u) << board.err();
        EXPECT_EQ(lines[0], p7 + "Read config");
        // Covers the lines written while shutting down as well. A single warning would carry
        // another prefix and fail here, so this also shows that the run had none.
        for (const auto& line : lines) EXPECT_EQ(line.rfind(p7, 0), 0u) << line;
        EXPECT_EQ(count_of(board.err(), p7 + "Start Rendering"), 1) << board.err();
        if (!journal) {
            for (const auto& line : lines) EXPECT_NE(line.front(), '<') << line;
        }
    }
}

TEST(Journal, FatalIsAnError) {
    TempDir dir;
    JournalRun board(dir.path(), {}, {}, true);
    // The folder is empty, so the board ends by itself for want of a config. No SIGTERM is sent,
    // as it might arrive first and hide the 101.
    EXPECT_EQ(board.finish(false), 101);
    EXPECT_EQ(board.err().rfind("<3>Error No config file!", 0), 0u) << board.err();
    EXPECT_EQ(lines_of(board.err()).size(), 1u) << board.err();
}

// --check and the board name the same letters as boxes, found by the same
// layout. With fontconfig knowing DejaVu alone, the Arabic letter mark and
// the Mongolian vowel separator draw nothing, and the Devanagari letter and
// U+E000, which no font has, are boxes.
TEST_F(Served, CheckAndBoardNameTheSameBoxes) {
    // Five characters outside ASCII letters are at stake across two names, but two should be
    // reported. Marks that draw nothing must not be mistaken for missing glyphs.
    const std::string body =
        answer_body({stream_entry("Main Stage", "Ann\u061c\u180e \u0915", "Bo \ue000")});
    serve(script_of({scripted(body)}));
    // Limits fontconfig to one font folder, so the result does not depend on what the machine has
    // installed. The cache lives in the test's folder too, leaving the user's own cache untouched.
    dir_.write("fonts.conf",
               "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
               "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                   dir_.file("font-cache") + "</cachedir></fontconfig>\n");
    const EnvList only_dejavu{{"FONTCONFIG_FILE", dir_.file("fonts.conf")}};

    EnvList check_env = only_dejavu;
    // Added for the check alone, which has to lay out text without a window. The board below gets
    // the list without it, since it has to draw.
    check_env.emplace_back("SDL_VIDEODRIVER", "none-such");
    auto check = start({}, check_env, {"--check"});
    auto checked = check->wait(60s);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 101) << checked->out << checked->err;
    EXPECT_TRUE(has(checked->err,
                    "No font of the board has 2 letters of the names: U+0915 "
                    "U+E000; they would show as empty boxes. Install the fonts"))
        << checked->err;

    auto board = start({{"update", "1"}}, only_dejavu);
    ASSERT_TRUE(board->wait_for_error("Letters that no installed font has", 30s)) << board->err();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    // The same two letters in the same order as the check gave, here with the stream they came
    // from. Comparing all of standard error also rules out a second report or some other warning.
    EXPECT_EQ(outcome->err,
              "Letters that no installed font has: U+0915 U+E000 (stream \"Main Stage\")\n");
}

// --- Reload on SIGHUP ------------------------------------------------------

// A new `streams` shows without a restart: the same process reads the file
// again and the next refresh selects the new stream.
TEST_F(Served, HangupWithANewStreamsShowsIt) {
    serve(script_of({scripted(two_streams)}));
    NotifySocket notify;
    auto board = start({{"update", "1"}}, {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_NE(notify.wait_for("STATUS=Showing 2 matches on 2 streams", 30s), "") << board->err();
    // Waits until the board is drawing. By default SIGHUP ends a process, so the signal may not
    // come before the board is ready to take it.
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    // The file has to be complete before the signal, as the board reads it in answer to it.
    write_config({{"update", "1"}, {"streams", "[\"Side\"]"}});
    board->signal(SIGHUP);
    ASSERT_TRUE(board->wait_for_output("Streams shown: 1 of 2\n", 30s))
        << board->out() << board->err();
    ASSERT_NE(notify.wait_for("STATUS=Showing 1 match on 1 stream", 30s), "")
        << joined(notify.texts());
    EXPECT_TRUE(board->running());
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
    // Read twice but rendering started once: together these show a reload inside the running
    // process, not a restart.
    EXPECT_EQ(count_of(outcome->out, "Read config"), 2) << outcome->out;
    EXPECT_EQ(count_of(outcome->out, "Start Rendering"), 1) << outcome->out;
}

// An invalid file keeps the running board: its message as at start-up, one
// line that the old config stays, and the refreshes go on.
struct BadReloadCase {
    std::string name;
    std::string config;  // empty: config.toml removed
    // Looked for in the first line on standard error, the one that gives the reason. The line
    // after it is the same for all cases.
    std::string message_part;
};

void PrintTo(const BadReloadCase& c, std::ostream* os) { *os << c.name; }

class BadReload : public Served, public ::testing::WithParamInterface<BadReloadCase> {};

TEST_P(BadReload, KeepsTheRunningConfig) {
    const BadReloadCase& c = GetParam();
    serve(script_of({scripted(one_stream)}));
    auto board = start({{"update", "1"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    if (c.config.empty()) std::filesystem::remove(dir_.file("config.toml"));
    else dir_.write("config.toml", c.config);
    board->signal(SIGHUP);
    ASSERT_TRUE(board->wait_for_error("was not reloaded", 30s)) << board->err();
    // Counted after the refusal, so two more requests show that the timer survived it. The limit
    // is ample with an `update` of 1 second.
    const std::size_t before = requests();
    // The board goes on refreshing with the config it has.
    testsupport::wait_until([&] { return requests() >= before + 2; }, 10s);
    EXPECT_GE(requests(), before + 2);
    // A second SIGHUP is taken as well.
    board->signal(SIGHUP);
    // Each refused reload writes two lines, the reason and the notice, so four mean that the
    // second signal was dealt with too. The result is not looked at here because the count is
    // asserted after the board has ended.
    board->wait_for_error([](const std::string& err) { return lines_of(err).size() >= 4; }, 30s);
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto lines = lines_of(outcome->err);
    ASSERT_EQ(lines.size(), 4u) << outcome->err;
    EXPECT_TRUE(has(lines[0], c.message_part)) << lines[0];
    EXPECT_EQ(lines[1], "config.toml was not reloaded: the board goes on with the config it has");
    // The second refusal has to give the same reason, so the first left nothing behind that alters
    // how the file is judged.
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_FALSE(has(outcome->err, secret));
    // "Read config" is written for a config that was accepted, so the two refused files add none
    // to the one from start-up.
    EXPECT_EQ(count_of(outcome->out, "Read config"), 1) << outcome->out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadReload,
    ::testing::Values(BadReloadCase{"syntax_error",
                                    testsupport::config_text({{"tournament", "\"t\""},
                                                              {"vuvad_key",
                                                               toml_string(secret) + "Z"}},
                                                             "", {}),
                                    "line 2"},
                      BadReloadCase{"no_file", "", "Error No config file!"},
                      BadReloadCase{"missing_font", config({{"font", "\"no-such-font.ttf\""}}),
                                    "Could not open the font named by font:"},
                      BadReloadCase{"row_taller_than_the_window", config({{"font_size", "4000"}}),
                                    "The font at font_size cannot be drawn"},
                      BadReloadCase{"window_too_wide", config({{"w", "20000"}}), "w is 20000"}),
    [](const auto& info) { return info.param.name; });

// A reload with an empty tournament ends the board as at start-up.
TEST_F(Served, HangupWithAnEmptyTournamentEnds) {
    serve(script_of({scripted(one_stream)}));
    auto board = start();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    dir_.write("config.toml", config({{"tournament", "\"\""}}));
    board->signal(SIGHUP);
    // No SIGTERM is sent: the board has to end by itself. It does so with status 0, whereas
    // --check calls the same empty tournament a fault and exits with 101.
    auto outcome = board->wait(30s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_TRUE(has(outcome->out, "Start Rendering\n")) << outcome->out;
    EXPECT_TRUE(has(outcome->out, "Read config\n\nEmpty Tournament , Exiting.\n")) << outcome->out;
}

// A new `w` opens a new window of that size, in the same process.
TEST_F(Served, HangupWithANewWidthOpensANewWindow) {
    TEST_NEEDS(testsupport::missing_programs({"Xvfb", "xdotool"}));
    TempDir x_dir;
    testsupport::XServer x_server(x_dir.path(), "800x600x24");
    ASSERT_FALSE(x_server.display().empty()) << x_server.failure();
    const EnvList x11 = testsupport::x11_env(x_server.display());
    // The board's window as "<id> <width>x<height>", or empty.
    const auto window = [&]() -> std::string {
        // Takes the first window with the board's title. xdotool prints its geometry as shell
        // assignments, which eval turns into WIDTH and HEIGHT. If no window is found the && chain
        // fails and the result is empty, which the polling below treats as "not yet".
        Process shell(
            "/bin/sh", x_dir.path(), x11,
            {"-c",
             "id=$(xdotool search --name Brivel-OKTR | head -n 1) && [ -n \"$id\" ] && "
             "eval $(xdotool getwindowgeometry --shell \"$id\") && echo \"$id ${WIDTH}x$HEIGHT\""});
        auto outcome = shell.wait(20s);
        return outcome && outcome->status == 0 ? outcome->out : "";
    };
    serve(script_of({scripted(one_stream)}));
    auto board = start({}, x11);
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    std::string before;
    // Polled because the X server may show the window at its final size a little later than the
    // board writes its line.
    testsupport::wait_until(
        [&] {
            before = window();
            return has(before, " 640x360");
        },
        5s, 100ms);
    ASSERT_TRUE(has(before, " 640x360")) << before;

    // Only the width changes, so the height stays at 360 and the new window has to measure
    // 500x360.
    dir_.write("config.toml", served_config({{"w", "500"}}));
    board->signal(SIGHUP);
    // "Done" stands once for start-up and once for the reload, so the second one tells that the
    // new window has been set up.
    ASSERT_TRUE(
        board->wait_for([](const std::string& out) { return count_of(out, "Done") == 2; }, 30s))
        << board->err();
    std::string after;
    testsupport::wait_until(
        [&] {
            after = window();
            return has(after, " 500x360");
        },
        10s, 100ms);
    EXPECT_TRUE(has(after, " 500x360")) << after;
    // Compares the ids, the part before the first space. A window that was merely resized would
    // keep its id and fail here.
    EXPECT_NE(after.substr(0, after.find(' ')), before.substr(0, before.find(' ')))
        << "the same window";
    EXPECT_TRUE(board->running());
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
}

// A screen the machine does not have ends start-up before any request, with
// the screens SDL sees (the offscreen driver has one).
TEST_F(Served, DisplayTheMachineLacksListsTheScreens) {
    serve(script_of({scripted(one_stream)}));
    auto board = start({{"display", "1"}});
    auto outcome = board->wait(30s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    const auto lines = lines_of(outcome->err);
    ASSERT_EQ(lines.size(), 1u) << outcome->err;
    EXPECT_TRUE(has(
        lines[0], "Could not open the window on display 1: SDL sees 1 screen, counted from 0: 0: "))
        << lines[0];
    EXPECT_TRUE(has(lines[0], " x ")) << lines[0];
    EXPECT_FALSE(has(outcome->out, "Vuvad!"));
    // The screen is checked before the service is asked: a board that cannot show anything makes
    // no request.
    EXPECT_EQ(requests(), 0u);
}

// display = 0 is the first screen: the board runs as without the key.
TEST_F(Served, DisplayZeroIsTheFirstScreen) {
    serve(script_of({scripted(one_stream)}));
    auto board = start({{"display", "0"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
}

// A reload to a screen the machine lacks keeps the running board.
TEST_F(Served, HangupToAMissingScreenKeepsTheBoard) {
    serve(script_of({scripted(one_stream)}));
    auto board = start();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    write_config({{"display", "3"}});
    board->signal(SIGHUP);
    ASSERT_TRUE(board->wait_for_error("was not reloaded", 30s)) << board->err();
    EXPECT_TRUE(board->running());
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto lines = lines_of(outcome->err);
    // The reason and the notice that the old config stays. A board that had closed its window
    // before trying the new screen could not go on, so the running check above matters as much as
    // these lines.
    ASSERT_EQ(lines.size(), 2u) << outcome->err;
    EXPECT_TRUE(has(lines[0], "Could not open the window on display 3")) << lines[0];
}

// The untouched example's key is refused by --check before any request,
// and by a reload, which keeps the running board.
TEST_F(Served, PlaceholderKeyIsRefusedByTheCheckAndByAReload) {
    serve(script_of({scripted(one_stream)}));
    // The same text is used for the check and later for the reload, so both judge an identical
    // file.
    const std::string text = served_config({{"vuvad_key", "\"Bearer <your token>\""}});
    dir_.write("config.toml", text);
    Process check(exe, dir_.path(), {{"SDL_VIDEODRIVER", "none-such"}}, {"--check"});
    auto checked = check.wait(30s);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 101);
    EXPECT_EQ(lines_of(checked->err).size(), 1u) << checked->err;
    EXPECT_TRUE(has(checked->err, "example")) << checked->err;
    // The message may say that the key is the example's but may not quote it, as the board cannot
    // know how much of a real key was pasted in.
    EXPECT_FALSE(has(checked->err, "your token"));
    EXPECT_EQ(requests(), 0u);

    // start() writes a config of its own over the one with the placeholder, so this board begins
    // with a usable key and has something to keep when the reload is refused.
    auto board = start();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    dir_.write("config.toml", text);
    board->signal(SIGHUP);
    ASSERT_TRUE(board->wait_for_error("was not reloaded", 30s)) << board->err();
    EXPECT_TRUE(has(board->err(), "example")) << board->err();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
}

}  // namespace

// --- Crashes ---------------------------------------------------------------

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DB_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DB_SANITIZED)
// GCC announces these sanitizers with its own macros and Clang through __has_feature, hence the
// two tests. The value is a constant rather than a skipped test, so SIGABRT and SIGQUIT keep their
// full checks in such builds.
constexpr bool sanitizer_handles_faults = true;
#else
constexpr bool sanitizer_handles_faults = false;
#endif

// Core dumps allowed (as `ulimit -c unlimited` would) and a crashing
// signal: the board holds the key, so the kernel writes no core of it. The
// wait status says whether a core was written, whatever the kernel's
// core_pattern does with it; with the plain pattern the folder shows it too.
TEST_F(Served, ACrashLeavesNoCore) {
    // Limits are inherited through fork and exec, so raising this process's limit lets the board
    // dump core. Without that, the missing core would prove nothing about the board.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    // Raising the hard limit takes a privilege. Without it the soft limit goes up to the hard one,
    // which is enough unless that is 0; then no core could appear in either case and the test is
    // skipped.
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        unlimited.rlim_cur = before.rlim_max;
        if (before.rlim_max == 0 || setrlimit(RLIMIT_CORE, &unlimited) != 0)
            GTEST_SKIP() << "core dumps cannot be allowed here";
    }
    // By default each of these four signals ends a process with a core dump, so a missing core is
    // the board's doing and not the signal's.
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGABRT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        serve(script_of({scripted(one_stream)}));
        auto board = start();
        ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
        board->signal(signal_number);
        auto outcome = board->wait(60s);
        ASSERT_TRUE(outcome);
        // A sanitizer's own handler turns a fault into an exit of its own.
        const bool sanitizer_exit = sanitizer_handles_faults &&
                                    (signal_number == SIGSEGV || signal_number == SIGBUS) &&
                                    outcome->exited;
        if (!sanitizer_exit) {
            // The board still has to die by the signal itself. Catching it and exiting would also
            // avoid a core, but would hide the crash from the service manager.
            EXPECT_FALSE(outcome->exited);
            EXPECT_EQ(outcome->status, signal_number);
        }
        EXPECT_FALSE(outcome->core_dumped);
        // With the plain core_pattern the file is named "core" or "core." and the process id, and
        // lands in the folder the process runs in, so a name that begins with "core" is enough to
        // tell.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
    }
    // Puts the old limit back, because processes started by later tests in this program would
    // inherit the raised one.
    setrlimit(RLIMIT_CORE, &before);
}
