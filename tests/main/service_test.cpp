// The board as a service manager and a crew meet it: the arguments, the
// check before an event, the messages to a notify socket, journal
// priorities on standard error, and a reload on SIGHUP.

#include "services.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using testsupport::ConfigKeys;
using testsupport::EnvList;
using testsupport::lines_of;
using testsupport::Process;
using testsupport::TempDir;
using testsupport::toml_string;

namespace {

using Clock = std::chrono::steady_clock;

const std::string exe = DEPARTURE_BOARD_EXE;
const std::string font_path = testsupport::test_font_path;
const std::string bold_font_path = testsupport::test_bold_font_path;
constexpr const char* secret = "SECRET-KEY-5c2e";

std::string config(const ConfigKeys& changes = {}) {
    return testsupport::config_text(changes, "", testsupport::board_config_keys(secret));
}

std::string stream_entry(const std::string& name, const std::string& a, const std::string& b) {
    return R"({"id":"s","stream":{"streamName":")" + name +
           R"("},"sets":[{"id":1,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":")" +
           a + R"("}},{"entrant":{"id":2,"name":")" + b + R"("}}]}]})";
}

std::string body_of(std::initializer_list<std::string> entries) {
    std::string text = R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[)";
    for (const auto& entry : entries) {
        if (text.back() == '}') text += ',';
        text += entry;
    }
    return text + "]}}}";
}

const std::string one_stream = body_of({stream_entry("Main Stage", "Ada", "Bo")});
const std::string two_streams =
    body_of({stream_entry("Main Stage", "Ada", "Bo"), stream_entry("Side", "Cy", "Di")});

// One answer of a fake-service script.
std::string answer(const std::string& body, const std::string& extra = "") {
    std::string text = "{\"body\":\"";
    for (char c : body) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + '"' + extra + '}';
}

const std::string bad_gateway = R"({"status":502,"body":"<html>Bad gateway</html>"})";

std::string script(std::initializer_list<std::string> answers) {
    std::string text = "[";
    for (const auto& a : answers) {
        if (text.size() > 1) text += ',';
        text += a;
    }
    return text + ']';
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count_of(const std::string& text, const std::string& line) {
    int count = 0;
    for (const auto& l : lines_of(text)) count += l == line ? 1 : 0;
    return count;
}

// A board against fake-service in a folder of its own.
class Served : public ::testing::Test {
protected:
    void serve(const std::string& script) {
        service_ = std::make_unique<smashrequest_test::FakeService>(certificates_, script);
    }
    std::string served_config(const ConfigKeys& changes = {}) const {
        ConfigKeys keys = {{"api_host", toml_string(service_->host())},
                           {"ca_file", toml_string(certificates_.ca())}};
        keys.insert(keys.end(), changes.begin(), changes.end());
        return config(keys);
    }
    void write_config(const ConfigKeys& changes = {}) {
        dir_.write("config.toml", served_config(changes));
    }
    std::unique_ptr<Process> start(const ConfigKeys& changes = {}, const EnvList& env = {},
                                   const std::vector<std::string>& args = {}) {
        write_config(changes);
        return std::make_unique<Process>(exe, dir_.path(), env, args);
    }
    std::size_t requests() const { return service_->requests().size(); }

    smashrequest_test::Certificates certificates_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
    TempDir dir_;
};

// --- Arguments -------------------------------------------------------------

struct ArgumentCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_parts;
    std::vector<std::string> err_parts;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// Run in a folder without config.toml: none of these reads it.
TEST_P(Arguments, PrintOrRefuseBeforeTheConfig) {
    const ArgumentCase& c = GetParam();
    TempDir dir;
    Process board(exe, dir.path(), {{"SDL_VIDEODRIVER", "none-such"}}, c.args);
    auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, c.status) << outcome->err;
    for (const auto& part : c.out_parts) EXPECT_TRUE(has(outcome->out, part)) << outcome->out;
    for (const auto& part : c.err_parts) EXPECT_TRUE(has(outcome->err, part)) << outcome->err;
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
        ArgumentCase{"control_bytes_are_not_written", {"--x\x1b[2J"}, 101, {}, {"\"--x\\x1b[2J\""}},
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
    std::size_t requests;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Check : public Served, public ::testing::WithParamInterface<CheckCase> {};

// No window: a video driver that does not exist would fail any.
TEST_P(Check, ReportsAndEnds) {
    const CheckCase& c = GetParam();
    serve(script({answer(c.body.empty() ? one_stream : c.body)}));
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
    if (c.status == 0) {
        EXPECT_EQ(outcome->err, "");
    } else {
        EXPECT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    }
    EXPECT_FALSE(has(outcome->out + outcome->err, secret));
    EXPECT_FALSE(has(outcome->out, "Start Rendering"));
    if (!c.body.empty()) {
        EXPECT_EQ(requests(), c.requests);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(
        CheckCase{"good",
                  two_streams,
                  {},
                  0,
                  {"config.toml: valid\n", "font: " + font_path + " at 20 opens and draws\n",
                   "font_departure: " + bold_font_path + " at 24 opens and draws\n",
                   "Tournament spring-open: Showing 2 matches on 2 streams\n",
                   "  Main Stage: 1 match\n", "  Side: 1 match\n", "All is well\n"},
                  {},
                  1},
        CheckCase{"streams_of_a_station",
                  two_streams,
                  {{"streams", "[\"Side\", \"Back Room\"]"}},
                  0,
                  {"Streams shown: 1 of 2 (not in the answer: \"Back Room\")\n",
                   "Showing 1 match on 1 stream\n", "All is well\n"},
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
                  body_of({stream_entry("Main Stage", "\u6771\u4eac \u0915\u093f", "Bo")}),
                  {},
                  0,
                  {"  Main Stage: 1 match\n", "All is well\n"},
                  {},
                  1},
        CheckCase{"letters_no_font_has",
                  body_of({stream_entry("Main Stage", "\ue000\ue001", "Bo")}),
                  {},
                  101,
                  {"  Main Stage: 1 match\n"},
                  {"2 letters", "U+E000", "U+E001", "font"},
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

// --- The notify socket -----------------------------------------------------

// A Unix datagram socket in a folder of the test's own, as the service
// manager's NOTIFY_SOCKET; every message is kept with when it came.
class NotifySocket {
public:
    NotifySocket() : path_(dir_.file("notify")) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot bind " << path_ << ": " << std::strerror(errno);
        }
    }
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return path_; }

    struct Message {
        std::string text;
        Clock::time_point at;
    };

    // Reads messages until one holds `text`; false when the limit passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (std::size_t i = seen_; i < messages_.size(); ++i) {
                if (has(messages_[i].text, text)) {
                    seen_ = i + 1;
                    return true;
                }
            }
            seen_ = messages_.size();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            read_one(left);
        }
    }
    // Reads one message, waiting at most `limit` for it.
    void read_one(std::chrono::milliseconds limit) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(std::max<long>(0, limit.count()))) != 1) return;
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got > 0)
            messages_.push_back({std::string(buffer, static_cast<std::size_t>(got)), Clock::now()});
    }
    // Reads what comes for `span`.
    void read_for(std::chrono::milliseconds span) {
        const auto deadline = Clock::now() + span;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count()))) != 1) return;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0)
                messages_.push_back(
                    {std::string(buffer, static_cast<std::size_t>(got)), Clock::now()});
        }
    }
    const std::vector<Message>& messages() const { return messages_; }
    std::vector<std::string> texts() const {
        std::vector<std::string> list;
        for (const auto& m : messages_) list.push_back(m.text);
        return list;
    }

private:
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<Message> messages_;
    std::size_t seen_ = 0;
};

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& t : texts) all += t + " | ";
    return all;
}

// READY=1 comes after "Start Rendering" with the first list's status, and
// STOPPING=1 at the end.
TEST_F(Served, ReadyAfterTheFirstFrameAndStoppingAtTheEnd) {
    serve(script({answer(two_streams)}));
    NotifySocket notify;
    auto board = start({}, {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_TRUE(notify.wait_for("READY=1", 30s)) << joined(notify.texts()) << board->err();
    // The line was written before the message was sent.
    EXPECT_TRUE(board->wait_for_output("Start Rendering\n", 5s)) << board->out();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    notify.read_for(200ms);
    const auto texts = notify.texts();
    const auto ready = std::find(texts.begin(), texts.end(), "READY=1");
    const auto showing =
        std::find(texts.begin(), texts.end(), "STATUS=Showing 2 matches on 2 streams");
    ASSERT_NE(showing, texts.end()) << joined(texts);
    EXPECT_LT(showing, ready);
    EXPECT_EQ(texts.back(), "STOPPING=1") << joined(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "READY=1"), 1);
    // Without a watchdog asked for, no pings.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "WATCHDOG=1"), 0);
}

// In keep mode the status says how old the board is while the service
// fails, and what it shows once it answers again.
TEST_F(Served, StatusThroughAnOutageAndAfterIt) {
    serve(script({answer(one_stream), bad_gateway + "", answer(two_streams)}));
    NotifySocket notify;
    auto board = start({{"update", "1"}, {"on_refresh_failure", "\"keep\""}},
                       {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_TRUE(notify.wait_for("STATUS=Showing 1 match on 1 stream", 30s))
        << joined(notify.texts());
    ASSERT_TRUE(notify.wait_for("STATUS=Not updated for ", 30s))
        << joined(notify.texts()) << board->err();
    ASSERT_TRUE(notify.wait_for("STATUS=Showing 2 matches on 2 streams", 30s))
        << joined(notify.texts());
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    for (const auto& text : notify.texts()) {
        EXPECT_FALSE(has(text, secret));
        EXPECT_FALSE(has(text, "\n")) << text;
    }
}

// WATCHDOG=1 at least twice per period while the loop runs, and none while
// the test hook holds the loop.
TEST_F(Served, WatchdogPingsComeFromTheMainLoop) {
    serve(script({answer(one_stream)}));
    NotifySocket notify;
    constexpr auto period = 1000ms;
    constexpr auto stall = 2000ms;
    auto board =
        start({}, {{"NOTIFY_SOCKET", notify.path()},
                   {"WATCHDOG_USEC", std::to_string(std::chrono::microseconds(period).count())},
                   {"DEPARTURE_BOARD_TEST_STALL_MS", std::to_string(stall.count())}});
    ASSERT_TRUE(notify.wait_for("READY=1", 30s)) << joined(notify.texts()) << board->err();
    notify.read_for(stall * 2 + period * 2);
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;

    std::vector<Clock::time_point> pings;
    for (const auto& m : notify.messages())
        if (m.text == "WATCHDOG=1") pings.push_back(m.at);
    ASSERT_GE(pings.size(), 4u) << joined(notify.texts());
    // The one long gap is the stall; every other gap keeps to half a period.
    std::size_t long_gaps = 0;
    std::size_t before_stall = 0;
    for (std::size_t i = 1; i < pings.size(); ++i) {
        const auto gap = pings[i] - pings[i - 1];
        if (gap >= stall * 8 / 10) {
            ++long_gaps;
            before_stall = i;
        }
    }
    EXPECT_EQ(long_gaps, 1u) << "the pings did not stop while the loop was held";
    // Pings before the stall (which begins `stall` after readiness) and after it.
    EXPECT_GE(before_stall, 3u);
    EXPECT_GE(pings.size() - before_stall, 3u);
}

// A slow first answer does not starve the watchdog: the main thread pings
// while it waits for the start-up refresh, before it is ready.
TEST_F(Served, WatchdogPingsWhileTheFirstAnswerIsAwaited) {
    serve(script({answer(one_stream, ",\"head_delay_ms\":3000")}));
    NotifySocket notify;
    auto board = start({}, {{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "1000000"}});
    ASSERT_TRUE(notify.wait_for("READY=1", 30s)) << joined(notify.texts()) << board->err();
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto texts = notify.texts();
    const auto ready = std::find(texts.begin(), texts.end(), "READY=1");
    EXPECT_GE(std::count(texts.begin(), ready, "WATCHDOG=1"), 4) << joined(texts);
}

// --- Journal priorities ----------------------------------------------------

// The board with standard error on a stream socket, as the journal hands
// one; `journal` says whether JOURNAL_STREAM names it.
class JournalRun {
public:
    JournalRun(const std::string& dir, const EnvList& env, const std::vector<std::string>& args,
               bool journal) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        struct stat info {};
        fstat(pair[1], &info);
        // A stream other than the child's: the device matches, the inode does not.
        const std::string stream = std::to_string(info.st_dev) + ":" +
                                   std::to_string(journal ? info.st_ino : info.st_ino + 1000000);
        std::vector<std::string> env_strings;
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
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> arg_strings{exe};
        arg_strings.insert(arg_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : arg_strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pair[1], STDERR_FILENO);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(pair[1]);
        fd_ = pair[0];
    }
    ~JournalRun() {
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
        while (!has(err_, text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || fd_ < 0) return false;
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) != 1) continue;
            char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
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
        wait_for("\x01never", 20s);
        int status = 0;
        if (!reaped_ && waitpid(pid_, &status, 0) == pid_) reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& err() const { return err_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    std::string err_;
};

// A failed refresh is a warning, the recovery a notice; without the
// journal the same lines carry no prefix.
TEST_F(Served, JournalPrioritiesOfAnOutage) {
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "another stream");
        serve(script({answer(one_stream), bad_gateway, answer(one_stream)}));
        write_config({{"update", "1"}, {"on_refresh_failure", "\"keep\""}, {"fullScreen", "true"}});
        JournalRun board(dir_.path(), {}, {}, journal);
        ASSERT_TRUE(board.wait_for("Refreshed again after", 30s)) << board.err();
        EXPECT_EQ(board.finish(), 0) << board.err();
        const std::string p4 = journal ? "<4>" : "";
        const std::string p6 = journal ? "<6>" : "";
        const auto lines = lines_of(board.err());
        ASSERT_EQ(lines.size(), 3u) << board.err();
        EXPECT_EQ(lines[0].rfind(p4, 0), 0u) << lines[0];
        EXPECT_TRUE(has(lines[0], "\"fullScreen\" is not one the board knows")) << lines[0];
        EXPECT_EQ(lines[1].rfind(p4 + "Could not refresh the board", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind(p6 + "Refreshed again after", 0), 0u) << lines[2];
        if (!journal) {
            for (const auto& line : lines) EXPECT_NE(line.front(), '<') << line;
        }
    }
}

TEST(Journal, FatalIsAnError) {
    TempDir dir;
    JournalRun board(dir.path(), {}, {}, true);
    EXPECT_EQ(board.finish(false), 101);
    EXPECT_EQ(board.err().rfind("<3>Error No config file!", 0), 0u) << board.err();
    EXPECT_EQ(lines_of(board.err()).size(), 1u) << board.err();
}

// --check and the board name the same letters as boxes, found by the same
// layout. With fontconfig knowing DejaVu alone, the Arabic letter mark and
// the Mongolian vowel separator draw nothing, and the Devanagari letter and
// U+E000, which no font has, are boxes.
TEST_F(Served, CheckAndBoardNameTheSameBoxes) {
    const std::string body =
        body_of({stream_entry("Main Stage", "Ann\u061c\u180e \u0915", "Bo \ue000")});
    serve(script({answer(body)}));
    dir_.write("fonts.conf",
               "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
               "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                   dir_.file("font-cache") + "</cachedir></fontconfig>\n");
    const EnvList only_dejavu{{"FONTCONFIG_FILE", dir_.file("fonts.conf")}};

    EnvList check_env = only_dejavu;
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
    EXPECT_EQ(outcome->err,
              "Letters that no installed font has: U+0915 U+E000 (stream \"Main Stage\")\n");
}

// --- Reload on SIGHUP ------------------------------------------------------

// A new `streams` shows without a restart: the same process reads the file
// again and the next refresh selects the new stream.
TEST_F(Served, HangupWithANewStreamsShowsIt) {
    serve(script({answer(two_streams)}));
    NotifySocket notify;
    auto board = start({{"update", "1"}}, {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_TRUE(notify.wait_for("STATUS=Showing 2 matches on 2 streams", 30s)) << board->err();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    write_config({{"update", "1"}, {"streams", "[\"Side\"]"}});
    board->signal(SIGHUP);
    ASSERT_TRUE(board->wait_for_output("Streams shown: 1 of 2\n", 30s))
        << board->out() << board->err();
    ASSERT_TRUE(notify.wait_for("STATUS=Showing 1 match on 1 stream", 30s))
        << joined(notify.texts());
    EXPECT_TRUE(board->running());
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
    EXPECT_EQ(count_of(outcome->out, "Read config"), 2) << outcome->out;
    EXPECT_EQ(count_of(outcome->out, "Start Rendering"), 1) << outcome->out;
}

// An invalid file keeps the running board: its message as at start-up, one
// line that the old config stays, and the refreshes go on.
struct BadReloadCase {
    std::string name;
    std::string config;  // empty: config.toml removed
    std::string message_part;
};

void PrintTo(const BadReloadCase& c, std::ostream* os) { *os << c.name; }

class BadReload : public Served, public ::testing::WithParamInterface<BadReloadCase> {};

TEST_P(BadReload, KeepsTheRunningConfig) {
    const BadReloadCase& c = GetParam();
    serve(script({answer(one_stream)}));
    auto board = start({{"update", "1"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    if (c.config.empty()) std::filesystem::remove(dir_.file("config.toml"));
    else dir_.write("config.toml", c.config);
    board->signal(SIGHUP);
    ASSERT_TRUE(board->wait_for_error("was not reloaded", 30s)) << board->err();
    const std::size_t before = requests();
    // The board goes on refreshing with the config it has.
    for (int i = 0; i < 100 && requests() < before + 2; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_GE(requests(), before + 2);
    // A second SIGHUP is taken as well.
    board->signal(SIGHUP);
    for (int i = 0; i < 300 && lines_of(board->err()).size() < 4; ++i)
        board->wait_for_error("\x01", 100ms);
    board->terminate();
    auto outcome = board->wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto lines = lines_of(outcome->err);
    ASSERT_EQ(lines.size(), 4u) << outcome->err;
    EXPECT_TRUE(has(lines[0], c.message_part)) << lines[0];
    EXPECT_EQ(lines[1], "config.toml was not reloaded: the board goes on with the config it has");
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_FALSE(has(outcome->err, secret));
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
    serve(script({answer(one_stream)}));
    auto board = start();
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    dir_.write("config.toml", config({{"tournament", "\"\""}}));
    board->signal(SIGHUP);
    auto outcome = board->wait(30s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_TRUE(has(outcome->out, "Start Rendering\n")) << outcome->out;
    EXPECT_TRUE(has(outcome->out, "Read config\n\nEmpty Tournament , Exiting.\n")) << outcome->out;
}

// A new `w` opens a new window of that size, in the same process.
TEST_F(Served, HangupWithANewWidthOpensANewWindow) {
    if (!testsupport::on_path("Xvfb") || !testsupport::on_path("xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool";
    TempDir x_dir;
    testsupport::XServer x_server(x_dir.path(), "800x600x24");
    ASSERT_FALSE(x_server.display().empty()) << x_server.failure();
    const char* asan = std::getenv("ASAN_OPTIONS");
    const EnvList x11{{"DISPLAY", x_server.display()},
                      {"SDL_VIDEODRIVER", "x11"},
                      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
    // The board's window as "<id> <width>x<height>", or empty.
    const auto window = [&]() -> std::string {
        Process shell(
            "/bin/sh", x_dir.path(), x11,
            {"-c",
             "id=$(xdotool search --name Brivel-OKTR | head -n 1) && [ -n \"$id\" ] && "
             "eval $(xdotool getwindowgeometry --shell \"$id\") && echo \"$id ${WIDTH}x$HEIGHT\""});
        auto outcome = shell.wait(20s);
        return outcome && outcome->status == 0 ? outcome->out : "";
    };
    serve(script({answer(one_stream)}));
    auto board = start({}, x11);
    ASSERT_TRUE(board->wait_for_output("Start Rendering\n", 30s)) << board->err();
    std::string before;
    for (int i = 0; i < 50 && !has(before, " 640x360"); ++i) {
        before = window();
        if (!has(before, " 640x360")) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(has(before, " 640x360")) << before;

    dir_.write("config.toml", served_config({{"w", "500"}}));
    board->signal(SIGHUP);
    ASSERT_TRUE(
        board->wait_for([](const std::string& out) { return count_of(out, "Done") == 2; }, 30s))
        << board->err();
    std::string after;
    for (int i = 0; i < 100 && !has(after, " 500x360"); ++i) {
        after = window();
        if (!has(after, " 500x360")) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(has(after, " 500x360")) << after;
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
    serve(script({answer(one_stream)}));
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
    EXPECT_EQ(requests(), 0u);
}

// display = 0 is the first screen: the board runs as without the key.
TEST_F(Served, DisplayZeroIsTheFirstScreen) {
    serve(script({answer(one_stream)}));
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
    serve(script({answer(one_stream)}));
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
    ASSERT_EQ(lines.size(), 2u) << outcome->err;
    EXPECT_TRUE(has(lines[0], "Could not open the window on display 3")) << lines[0];
}

// The untouched example's key is refused by --check before any request,
// and by a reload, which keeps the running board.
TEST_F(Served, PlaceholderKeyIsRefusedByTheCheckAndByAReload) {
    serve(script({answer(one_stream)}));
    const std::string text = served_config({{"vuvad_key", "\"Bearer <your token>\""}});
    dir_.write("config.toml", text);
    Process check(exe, dir_.path(), {{"SDL_VIDEODRIVER", "none-such"}}, {"--check"});
    auto checked = check.wait(30s);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, 101);
    EXPECT_EQ(lines_of(checked->err).size(), 1u) << checked->err;
    EXPECT_TRUE(has(checked->err, "example")) << checked->err;
    EXPECT_FALSE(has(checked->err, "your token"));
    EXPECT_EQ(requests(), 0u);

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
