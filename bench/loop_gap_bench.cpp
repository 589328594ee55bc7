// How long the main loop is kept from its events by a heavy list: the worst
// gap between the watchdog pings that the loop sends each quarter period,
// over a span from the loop's start, and the time from SIGTERM to the exit, with
// and without pages. The board runs against a local service on the dummy
// driver; the same board at rest (a list of one row) is the baseline.
//
//   loop_gap_bench [--board FILE] [--seconds S]
//
// --board measures another build of the board (say, one from before a change).

#include "support/answers.hpp"
#include "support/bench_service.hpp"
#include "support/config_text.hpp"
#include "support/mixed_names.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::EnvList;
using testsupport::Process;
using testsupport::TempDir;

// Pings come every 10 ms from a loop that is not held.
constexpr std::chrono::microseconds watchdog_period{40'000};

using Setup = testsupport::BoardBench;

// The service manager's side of NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const TempDir& dir) : path_(dir.file("notify")) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind " + path_);
        }
    }
    ~NotifySocket() { close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return path_; }

    // The next message, or nothing once `until` passes.
    std::optional<std::string> next(Clock::time_point until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd wait{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) return {};
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) return {};
        return std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    std::string path_;
    int fd_ = -1;
};

struct Gaps {
    double worst_gap_s = -1;
    double sigterm_s = -1;
};

Gaps measure(const Setup& setup, const testsupport::BenchCertificates& certs,
             const std::string& answer, const std::string& page_seconds) {
    TempDir answer_dir;
    answer_dir.write("answer.json", answer);
    // The timer's refresh stalls, so the board keeps the heavy list.
    const testsupport::BenchService service(
        setup.service, certs,
        testsupport::script_of({testsupport::file_answer(answer_dir.file("answer.json")),
                                testsupport::stalled_answer}));

    TempDir dir;
    testsupport::ConfigKeys keys = service.board_keys();
    keys.insert(keys.begin(), {{"update", "1000"}, {"w", "1280"}, {"h", "720"}});
    if (!page_seconds.empty()) keys.emplace_back("page_seconds", page_seconds);
    dir.write("config.toml",
              testsupport::config_text(keys, "", testsupport::board_config_keys("k")));
    NotifySocket notify(dir);
    const EnvList env{{"SDL_VIDEODRIVER", "dummy"},
                      {"NOTIFY_SOCKET", notify.path()},
                      {"WATCHDOG_USEC", std::to_string(watchdog_period.count())}};
    Process board(setup.board, dir.path(), env);

    // The pings, each with when it came, from the start on.
    std::mutex mutex;
    std::vector<Clock::time_point> pings;
    std::atomic<bool> done{false};
    std::thread collector([&] {
        while (!done) {
            const auto message = notify.next(Clock::now() + 50ms);
            if (!message || message->find("WATCHDOG=1") == std::string::npos) continue;
            const std::lock_guard lock(mutex);
            pings.push_back(Clock::now());
        }
    });
    Gaps gaps;
    // The loop starts right after this line; the span counts from there.
    if (!board.wait_for_output("Start Rendering\n", 120s)) {
        done = true;
        collector.join();
        throw std::runtime_error("the board did not start: " + board.err());
    }
    const auto started = Clock::now();
    std::this_thread::sleep_for(setup.span);
    const auto ended = Clock::now();
    {
        const std::lock_guard lock(mutex);
        auto last = started;
        Clock::duration worst{};
        for (const auto at : pings) {
            if (at <= started || at > ended) continue;
            worst = std::max(worst, at - last);
            last = at;
        }
        worst = std::max(worst, ended - last);
        gaps.worst_gap_s = std::chrono::duration<double>(worst).count();
    }

    const auto asked = Clock::now();
    board.terminate();
    if (board.wait(120s))
        gaps.sigterm_s = std::chrono::duration<double>(Clock::now() - asked).count();
    done = true;
    collector.join();
    return gaps;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Setup setup{DEPARTURE_BOARD_EXE, FAKE_SERVICE_EXE, MAKE_CERTS_SCRIPT, 8000ms};
        testsupport::read_options(argc, argv, setup);
        const testsupport::BenchCertificates certs(setup.certs_script);
        const std::string rest =
            testsupport::large_answer(1, [](int i) { return "Ann " + std::to_string(i); });
        const std::string long_names = testsupport::large_answer(480, testsupport::long_mixed_name);
        const std::string short_rows =
            testsupport::large_answer(100'000, [](int i) { return "Ada " + std::to_string(i); });
        struct Case {
            const char* name;
            const std::string* answer;
            const char* page_seconds;
        };
        const Case cases[] = {
            {"1 row (baseline)", &rest, ""},
            {"480 rows of 64 KiB names", &long_names, ""},
            {"480 rows of 64 KiB names, pages of 1 s", &long_names, "1"},
            {"100,000 short rows", &short_rows, ""},
            {"100,000 short rows, pages of 5 s", &short_rows, "5"},
        };
        std::printf("%-42s %12s %10s %12s %10s\n", "list", "worst gap s", "x baseline", "SIGTERM s",
                    "x baseline");
        Gaps baseline;
        for (const Case& c : cases) {
            const Gaps gaps = measure(setup, certs, *c.answer, c.page_seconds);
            if (c.answer == &rest) baseline = gaps;
            std::printf("%-42s %12.3f %9.1fx %12.3f %9.1fx\n", c.name, gaps.worst_gap_s,
                        gaps.worst_gap_s / baseline.worst_gap_s, gaps.sigterm_s,
                        gaps.sigterm_s / baseline.sigterm_s);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "loop_gap_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
