// The venue cache recipe (examples/venue-cache) as nginx runs it, in front of
// fake-service: eight boards with the venue's key ask through it, and one
// board with another key.

#include "services.hpp"
#include "support/config_text.hpp"
#include "support/files.hpp"
#include "support/notify_socket.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::EnvList;
using testsupport::Process;
using testsupport::TempDir;

namespace {

using smashrequest_test::accepts;
using smashrequest_test::free_port;
using smashrequest_test::read_all;

using Clock = std::chrono::steady_clock;

const std::string board_exe = DEPARTURE_BOARD_EXE;
const std::string recipe = VENUE_CACHE_DIR;

// As the boards send them: the whole Authorization value.
const std::string venue_key = "Bearer VENUE-KEY-5c2e9b";
const std::string other_key = "Bearer OTHER-KEY-81fd07";
// What must never reach a log or the cache folder.
const std::vector<std::string> secrets = {"VENUE-KEY-5c2e9b", "OTHER-KEY-81fd07",
                                          "venue-key-5c2e9b"};

constexpr int update_s = 2;
// The recipe's settings for boards at update = 2.
constexpr int fresh_s = update_s - 1;
constexpr int stale_s = 4;
constexpr int venue_boards = 8;
// How long each list is given out, from its first request.
constexpr auto list_time = 5s;

// A service answer: one stream with the matches of these pairs.
std::string queue_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string sets;
    int id = 1;
    for (const auto& [a, b] : pairs) {
        if (!sets.empty()) sets += ',';
        sets += R"({"id":)" + std::to_string(id) +
                R"(,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,)"
                R"("slots":[{"entrant":{"id":)" +
                std::to_string(2 * id) + R"(,"name":")" + a + R"("}},{"entrant":{"id":)" +
                std::to_string(2 * id + 1) + R"(,"name":")" + b + R"("}}]})";
        ++id;
    }
    return R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[{"id":"s1",)"
           R"("stream":{"streamName":"Main Stage"},"sets":[)" +
           sets + "]}]}}}";
}

std::string scripted(const std::string& body, const std::string& extra) {
    std::string text = "{\"body\":\"";
    for (char c : body) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + '"' + extra + '}';
}

// fake-service that answers only the venue's key from its script, and 401
// to any other; its log tells the two apart.
class Service {
public:
    Service(const smashrequest_test::Certificates& certificates, const std::string& script) {
        dir_.write("script.json", script);
        process_ = std::make_unique<Process>(
            FAKE_SERVICE_EXE, dir_.path(), EnvList{},
            std::vector<std::string>{"--cert", certificates.cert(), "--key", certificates.key(),
                                     "--script", dir_.file("script.json"), "--log",
                                     dir_.file("log"), "--authorization", venue_key});
        if (!process_->wait_for_output("/gql/alpha\n", 10s))
            throw std::runtime_error("fake-service did not start: " + process_->err());
        const std::string& out = process_->out();
        port_ = std::stoi(out.substr(out.rfind(':') + 1));
    }
    ~Service() {
        process_->terminate();
        process_->wait(5s);
    }
    int port() const { return port_; }

    // The requests logged so far that carried `key`.
    std::size_t requests_with(const std::string& key) const {
        std::size_t count = 0;
        const std::string text = read_all(dir_.file("log"));
        const std::string line = "\r\nAuthorization: " + key + "\r\n";
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }

    // The body of the first request logged, as a board sent it.
    std::string first_body() const {
        const std::string text = read_all(dir_.file("log"));
        const auto head = text.find("request 1 ");
        if (head == std::string::npos) return {};
        const auto start = text.find('\n', head) + 1;
        const std::string request = text.substr(start, std::stoul(text.substr(head + 10)));
        return request.substr(request.find("\r\n\r\n") + 4);
    }

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
    int port_ = 0;
};

// The recipe's nginx.conf filled in by envsubst, with make-cert.sh's
// certificate, run by nginx in a prefix of its own.
class Nginx {
public:
    Nginx(const smashrequest_test::Certificates& certificates, int service_port,
          int stale = stale_s)
        : port_(free_port()) {
        // Started as root, nginx runs its workers as nobody: they must be
        // able to reach the folders it makes for them in the prefix.
        // As root, nginx's workers run as nobody and must pass through the
        // prefix and the test process's folder that holds it.
        if (geteuid() == 0) {
            const std::string& prefix = prefix_.path();
            ::chmod(prefix.substr(0, prefix.rfind('/')).c_str(), 0711);
            ::chmod(prefix.c_str(), 0711);
        }
        std::filesystem::create_directory(prefix_.file("logs"));
        std::filesystem::create_directory(prefix_.file("cache"));
        run_script("/bin/sh", {recipe + "/make-cert.sh", prefix_.path(), "127.0.0.1", "localhost"},
                   {});
        const EnvList env = {{"PREFIX", prefix_.path()},
                             {"LISTEN", "127.0.0.1:" + std::to_string(port_)},
                             {"UPSTREAM", "localhost:" + std::to_string(service_port)},
                             {"CERT", cert()},
                             {"CERT_KEY", prefix_.file("cert.key")},
                             {"UPSTREAM_CA", certificates.ca()},
                             {"KEY", venue_key},
                             {"FRESH", std::to_string(fresh_s)},
                             {"STALE", std::to_string(stale)}};
        run_script(
            "/bin/sh",
            {"-c",
             std::string(ENVSUBST_EXE) +
                 " '${PREFIX} ${LISTEN} ${UPSTREAM} ${CERT} ${CERT_KEY} ${UPSTREAM_CA} ${KEY} "
                 "${FRESH} ${STALE}' < \"$0\" > \"$1\"",
             recipe + "/nginx.conf", prefix_.file("nginx.conf")},
            env);
        process_ = std::make_unique<Process>(
            NGINX_EXE, prefix_.path(), EnvList{},
            std::vector<std::string>{"-p", prefix_.path() + "/", "-c", prefix_.file("nginx.conf")});
        testsupport::wait_until(
            [&] {
                if (!process_->running())
                    throw std::runtime_error("nginx ended: " + process_->err());
                return accepts(port_);
            },
            10s, 20ms);
        if (!accepts(port_)) throw std::runtime_error("nginx did not listen: " + process_->err());
    }
    ~Nginx() { stop(); }

    // SIGTERM, and a bounded wait; workers that outlive their master are
    // ended by their pids.
    void stop() {
        if (!process_ || !process_->running()) return;
        const std::vector<pid_t> workers = children();
        process_->terminate();
        if (!process_->wait(10s)) {
            ADD_FAILURE() << "nginx did not end on SIGTERM";
            for (pid_t worker : workers) ::kill(worker, SIGKILL);
        }
    }

    std::string api_host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string cert() const { return prefix_.file("cert.pem"); }
    const std::string& prefix() const { return prefix_.path(); }

private:
    static void run_script(const std::string& program, const std::vector<std::string>& args,
                           const EnvList& env) {
        TempDir dir;
        Process script(program, dir.path(), env, args);
        const auto outcome = script.wait(20s);
        if (!outcome || !outcome->exited || outcome->status != 0)
            throw std::runtime_error(program +
                                     " failed: " + (outcome ? outcome->err : "timed out"));
    }

    std::vector<pid_t> children() const {
        std::vector<pid_t> pids;
        const std::string pid = std::to_string(process_->pid());
        std::istringstream list(read_all("/proc/" + pid + "/task/" + pid + "/children"));
        for (pid_t child = 0; list >> child;) pids.push_back(child);
        return pids;
    }

    TempDir prefix_;
    int port_;
    std::unique_ptr<Process> process_;
};

// A board in a folder of its own. SDL's dummy driver saves every frame
// there as a BMP; only the newest two are kept.
class Board {
public:
    Board(const Nginx& cache, const std::string& key, const std::string& mode = "keep",
          const EnvList& env = {}) {
        dir_.write("config.toml", testsupport::config_text(
                                      {{"w", "320"},
                                       {"h", "180"},
                                       {"font_size", "16"},
                                       {"font_size_departure", "18"},
                                       {"margin", "6"},
                                       {"update", std::to_string(update_s)},
                                       {"on_refresh_failure", "\"" + mode + "\""},
                                       {"api_host", testsupport::toml_string(cache.api_host())},
                                       {"ca_file", testsupport::toml_string(cache.cert())}},
                                      "", testsupport::board_config_keys(key)));
        EnvList vars{{"SDL_VIDEODRIVER", "dummy"}, {"SDL_VIDEO_DUMMY_SAVE_FRAMES", "1"}};
        vars.insert(vars.end(), env.begin(), env.end());
        process_ = std::make_unique<Process>(board_exe, dir_.path(), vars);
    }
    ~Board() {
        process_->terminate();
        process_->wait(5s);
    }

    Process& process() { return *process_; }

    // Removes all frames but the newest and returns the newest that SDL has
    // finished writing: its length is the one its BMP header gives. The
    // board draws only when its picture changes, so the newest frame is
    // the one on the screen. Empty before the first frame.
    std::string last_frame() {
        std::map<long, std::string> frames;
        if (DIR* dir = ::opendir(dir_.path().c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                const auto dash = name.rfind('-');
                if (!name.starts_with("SDL_window") || dash == std::string::npos ||
                    !name.ends_with(".bmp"))
                    continue;
                frames[std::stol(name.substr(dash + 1))] = dir_.file(name);
            }
            ::closedir(dir);
        }
        while (frames.size() > 2) {
            std::remove(frames.begin()->second.c_str());
            frames.erase(frames.begin());
        }
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
            std::string bytes = read_all(frame->second);
            if (bytes.size() < 6) continue;
            const auto byte = [&bytes](std::size_t i) {
                return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
            };
            const std::uint32_t declared = byte(2) | byte(3) << 8 | byte(4) << 16 | byte(5) << 24;
            if (bytes.size() >= declared) return bytes;
        }
        return {};
    }

    // When standard error first told of a failed refresh, if it has.
    std::optional<Clock::time_point> failure_seen() {
        if (!failed_ && process_->wait_for_error("Could not refresh", 2ms)) failed_ = Clock::now();
        return failed_;
    }

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
    std::optional<Clock::time_point> failed_;
};

// curl with the key and a board's question: "<status> <X-Venue-Cache>".
std::string ask(const Nginx& cache, const std::string& key, const std::string& body) {
    TempDir dir;
    Process curl(
        CURL_EXE, dir.path(), EnvList{},
        {"-s", "-o", "/dev/null", "-w", "%{http_code} %header{x-venue-cache}", "--cacert",
         cache.cert(), "-H", "Authorization: " + key, "-H", "Content-Type: application/json",
         "--data-binary", body, "https://" + cache.api_host() + "/gql/alpha"});
    const auto outcome = curl.wait(10s);
    return outcome ? outcome->out : "curl hung";
}

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

bool all_equal(const std::vector<std::string>& frames) {
    return !frames.front().empty() &&
           std::all_of(frames.begin(), frames.end(),
                       [&](const std::string& f) { return f == frames.front(); });
}

// Eight boards at update = 2 through the cache: a list, a change of it,
// then the service failing with 502, for about 20 s in all.
TEST(VenueCache, EightBoardsShareOneAnswerAndOutlastAnOutageForTheStaleTime) {
    std::string missing;
    for (const auto& [exe, name] : {std::pair<std::string, const char*>{NGINX_EXE, "nginx"},
                                    {ENVSUBST_EXE, "envsubst"},
                                    {CURL_EXE, "curl"}}) {
        if (exe.empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    TEST_NEEDS(missing);

    const std::string first = queue_body({{"Ada", "Bo"}, {"Cy", "Di"}});
    const std::string second = queue_body({{"Eve", "Fay"}, {"Gus", "Hal"}, {"Ivy", "Jo"}});
    const std::string list_ms = std::to_string(std::chrono::milliseconds(list_time).count());
    smashrequest_test::Certificates certificates;
    Service service(
        certificates,
        "[" + scripted(first, ",\"for_ms\":" + list_ms) + "," +
            scripted(second, ",\"for_ms\":" + list_ms) +
            R"(,{"status":502,"content_type":"text/html","body":"<html>Bad gateway</html>"}])");
    Nginx cache(certificates, service.port());

    std::vector<std::unique_ptr<Board>> boards;
    for (int i = 0; i < venue_boards; ++i)
        boards.push_back(std::make_unique<Board>(cache, venue_key));
    Board stranger(cache, other_key);

    // Follows the run: the requests that reach the service, the frames and
    // the failures. Every wait is bounded.
    std::vector<Clock::time_point> fetches;
    std::vector<std::string> frames(venue_boards);
    auto watch_until = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            const auto now = Clock::now();
            while (fetches.size() < service.requests_with(venue_key)) fetches.push_back(now);
            for (int i = 0; i < venue_boards; ++i) {
                frames[static_cast<std::size_t>(i)] =
                    boards[static_cast<std::size_t>(i)]->last_frame();
                boards[static_cast<std::size_t>(i)]->failure_seen();
            }
            stranger.last_frame();
            stranger.failure_seen();
            std::this_thread::sleep_for(10ms);
        }
    };
    const auto started = Clock::now();
    testsupport::wait_until(
        [&] {
            watch_until(Clock::now() + 10ms);
            return !fetches.empty();
        },
        10s, 0ms);
    ASSERT_FALSE(fetches.empty()) << "no request reached the service";
    const auto t0 = fetches.front();

    // The first list, the same on every board.
    watch_until(t0 + list_time - 1s);
    ASSERT_TRUE(all_equal(frames)) << "the boards differ while the first list is served";
    const std::string first_frame = frames.front();
    const std::string question = service.first_body();
    ASSERT_FALSE(question.empty());
    EXPECT_EQ(ask(cache, venue_key, question).substr(0, 3), "200");
    EXPECT_EQ(ask(cache, other_key, question), "401 BYPASS");
    // The test of the key compares case for case.
    EXPECT_EQ(ask(cache, "Bearer venue-key-5c2e9b", question), "401 BYPASS");

    // The second list reaches every board within two intervals of the change,
    // with half a second for the boards to draw.
    watch_until(t0 + list_time + 2 * std::chrono::seconds(update_s) + 500ms);
    ASSERT_TRUE(all_equal(frames)) << "the boards differ after the list changed";
    EXPECT_NE(frames.front(), first_frame);
    const std::string second_frame = frames.front();

    // The service's change: its first request for the second list, then
    // 502 from list_time after it. The last good answer is the last request
    // before that.
    const auto found = std::find_if(fetches.begin(), fetches.end(),
                                    [&](Clock::time_point t) { return t >= t0 + list_time; });
    ASSERT_NE(found, fetches.end());
    const Clock::time_point changed = *found;
    const auto failing = changed + list_time;
    watch_until(failing + 100ms);
    Clock::time_point last_good = changed;
    for (const auto t : fetches)
        if (t < failing) last_good = t;

    // Until the stale time has run out, every board draws the second list
    // and no board has seen a failure.
    const auto stale_end = last_good + std::chrono::seconds(fresh_s + stale_s);
    watch_until(stale_end - 300ms);
    EXPECT_TRUE(all_equal(frames) && frames.front() == second_frame)
        << "a board changed during the stale time";
    const std::string during = ask(cache, venue_key, question);
    EXPECT_TRUE(during == "200 STALE" || during == "200 UPDATING") << during;
    // Then each sees the failure: once the answer's last second has passed,
    // at its next refresh.
    const auto all_failed = stale_end + 1s + std::chrono::seconds(update_s) + 1s;
    watch_until(all_failed);
    for (int i = 0; i < venue_boards; ++i) {
        Board& board = *boards[static_cast<std::size_t>(i)];
        const auto failed = board.failure_seen();
        if (!failed) {
            ADD_FAILURE() << "board " << i << " never saw the failure: " << board.process().err();
            continue;
        }
        EXPECT_GE(seconds(*failed - stale_end), -0.05)
            << "board " << i << " saw the failure within the stale time";
        EXPECT_NE(board.process().err().find("502"), std::string::npos) << board.process().err();
    }
    const double run = seconds(Clock::now() - t0);

    // At most one request per fresh time (an answer lives longer than that),
    // where the boards asked eight times as often.
    const std::size_t asked = fetches.size();
    std::size_t refreshes = 0;
    for (auto& board : boards)
        refreshes += static_cast<std::size_t>(
            std::count(board->process().out().begin(), board->process().out().end(), '!'));
    EXPECT_LE(asked, static_cast<std::size_t>(run / fresh_s) + 1)
        << asked << " requests in " << run << " s";
    EXPECT_LT(asked * 4, refreshes) << asked << " requests for " << refreshes << " refreshes";
    std::printf(
        "%zu requests reached the service in %.1f s, for %zu refreshes of %d boards (%.1f s from "
        "start)\n",
        asked, run, refreshes, venue_boards, seconds(Clock::now() - started));

    // The board with another key got the service's own 401, never a list.
    EXPECT_NE(stranger.process().err().find("401"), std::string::npos) << stranger.process().err();
    EXPECT_GE(service.requests_with(other_key), 2u);
    const std::string stranger_frame = stranger.last_frame();
    EXPECT_NE(stranger_frame, first_frame);
    EXPECT_NE(stranger_frame, second_frame);

    boards.clear();
    cache.stop();
    // Nothing of either key in nginx's logs or its cache.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.prefix())) {
        if (!entry.is_regular_file() || entry.path().filename() == "nginx.conf") continue;
        ++files;
        const std::string text = read_all(entry.path().string());
        for (const auto& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds " << secret;
    }
    EXPECT_NE(read_all(cache.prefix() + "/logs/access.log").find(" 401 "), std::string::npos);
    EXPECT_GE(files, 5u);
}

// The seconds of "STATUS=Not updated for 1 min 5 s: ...", or -1.
long status_age(const std::string& status) {
    const std::string head = "STATUS=Not updated for ";
    if (!status.starts_with(head)) return -1;
    std::size_t used = 0;
    long age = std::stol(status.substr(head.size()), &used);
    const std::string rest = status.substr(head.size() + used);
    if (rest.starts_with(" min ")) age = 60 * age + std::stol(rest.substr(5));
    return age;
}

// While the service fails, the cache serves its last answer for the stale
// time: boards in either mode show the stale line with the answer's true
// age, counted from when the cache fetched it, soon after the answer stops
// being fresh. Once the cache gives up, a board in keep mode goes on
// counting from the same answer.
TEST(VenueCache, AnOldAnswerOfTheCacheShowsItsTrueAge) {
    TEST_NEEDS(std::string(NGINX_EXE).empty() || std::string(ENVSUBST_EXE).empty()
                   ? "nginx (nginx-light) and envsubst (gettext-base)"
                   : "");
    constexpr int stale = 8;
    smashrequest_test::Certificates certificates;
    Service service(
        certificates,
        "[" + scripted(queue_body({{"Ada", "Bo"}}), R"(,"for_ms":3000)") +
            R"(,{"status":502,"content_type":"text/html","body":"<html>Bad gateway</html>"}])");
    Nginx cache(certificates, service.port(), stale);
    struct Watched {
        const char* mode;
        testsupport::NotifySocket notify;
        std::unique_ptr<Board> board;
    };
    Watched boards[] = {{"keep", {}, nullptr}, {"exit", {}, nullptr}};
    for (auto& watched : boards)
        watched.board = std::make_unique<Board>(cache, venue_key, watched.mode,
                                                EnvList{{"NOTIFY_SOCKET", watched.notify.path()}});

    // The service's last good answer: the last request before its 502s.
    std::vector<Clock::time_point> fetches;
    auto note_fetches = [&] {
        const auto now = Clock::now();
        while (fetches.size() < service.requests_with(venue_key)) fetches.push_back(now);
    };
    testsupport::wait_until(
        [&] {
            note_fetches();
            return !fetches.empty();
        },
        10s, 10ms);
    ASSERT_FALSE(fetches.empty()) << "no request reached the service";
    const auto failing = fetches.front() + 3s;
    while (Clock::now() < failing + 200ms) {
        note_fetches();
        std::this_thread::sleep_for(10ms);
    }
    Clock::time_point last_good = fetches.front();
    for (const auto t : fetches)
        if (t < failing) last_good = t;
    const auto age_now = [&] { return seconds(Clock::now() - last_good); };
    for (auto& watched : boards) {
        SCOPED_TRACE(watched.mode);
        const auto deadline = Clock::now() + 20s;
        std::string status;
        while (status.find("the venue cache") == std::string::npos && Clock::now() < deadline)
            status = watched.notify.wait_for("STATUS=Not updated for ", 1s);
        watched.board->process().wait_for_error("\x01", 100ms);
        ASSERT_NE(status.find("the venue cache"), std::string::npos)
            << watched.notify.all() << "\nstderr: " << watched.board->process().err();
        // Older than update and its slack, and seen within the refresh after.
        EXPECT_GE(age_now(), update_s + 2.0) << status;
        EXPECT_LE(age_now(), fresh_s + 1 + 2 * update_s + 2 + 1.0) << status;
        EXPECT_TRUE(status.ends_with(": the venue cache is serving its last answer")) << status;
        EXPECT_NEAR(static_cast<double>(status_age(status)), age_now(), 2.5) << status;
        EXPECT_TRUE(watched.board->process().running());
        EXPECT_EQ(watched.board->process().err(), "");
    }
    // After the stale time, the cache's 502: keep mode goes on counting
    // from the cache's answer, exit mode ends.
    const auto deadline = Clock::now() + 30s;
    std::string outage;
    while (outage.find("502") == std::string::npos && Clock::now() < deadline)
        outage = boards[0].notify.wait_for("STATUS=Not updated for ", 1s);
    ASSERT_NE(outage.find("502"), std::string::npos) << boards[0].notify.all();
    EXPECT_NEAR(static_cast<double>(status_age(outage)), age_now(), 2.5) << outage;
    const auto ended = boards[1].board->process().wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 101) << ended->err;
}

}  // namespace
