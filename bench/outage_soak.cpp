// The board in keep mode against a tournament service that flaps: it is
// healthy, then refuses connections, never answers, answers 502, answers
// 429 with Retry-After, or stalls, each for a while, over and over. A
// supervisor restarts the board 5 s after it ends, as the user unit does.
//
//   outage_soak [--minutes N] [--update S] [--seed N] [--fault-max S] [--mode keep|exit]
//               [--board FILE] [--service FILE]
//
// --board and --service run copies of the two programs, so that a build
// during a long soak does not change them under it.
// Reports the minutes the wall was dark (the board not running, or not yet
// drawing), the restarts, the worst time from the service's recovery to
// fresh data, the requests per minute during faults, the lines on standard
// error, and the board's resident memory, descriptors and threads at start
// and end. --mode exit runs the same schedule with the default mode, as a
// baseline.

#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <signal.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Process;
using testsupport::TempDir;

struct Options {
    double minutes = 60;
    unsigned update = 2;
    unsigned seed = 1;
    // The longest fault; the issue's soak saw faults of 20 s to 6 min.
    double fault_max_s = 360;
    bool keep = true;
    std::string board = DEPARTURE_BOARD_EXE;
    std::string service = FAKE_SERVICE_EXE;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--minutes") options.minutes = std::stod(value);
        else if (name == "--update") options.update = static_cast<unsigned>(std::stoul(value));
        else if (name == "--seed") options.seed = static_cast<unsigned>(std::stoul(value));
        else if (name == "--fault-max") options.fault_max_s = std::stod(value);
        else if (name == "--mode") options.keep = value != "exit";
        else if (name == "--board") options.board = value;
        else if (name == "--service") options.service = value;
        else throw std::runtime_error("unknown option " + name);
    }
    if (argc % 2 == 0) throw std::runtime_error("every option needs a value");
    return options;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A JSON string literal of `text`.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + '"';
}

struct Phase {
    const char* name;
    std::string script;  // empty: the service is down (refused connections)
    bool healthy;
};

// Resident memory (KiB), descriptors and threads of a process.
struct Usage {
    long rss_kib = -1;
    long fds = -1;
    long threads = -1;
};

Usage usage_of(pid_t pid) {
    Usage usage;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rss_kib = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.rfind("Threads:", 0) == 0)
            usage.threads = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        usage.fds = 0;
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++usage.fds;
        closedir(dir);
    }
    return usage;
}

class Service {
public:
    Service(std::string program, const TempDir& certs, const TempDir& dir)
        : program_(std::move(program)), certs_(certs), dir_(dir) {}

    // Runs `script` on the port (any free one the first time).
    void start(const std::string& script) {
        stop();
        dir_.write("script.json", script);
        std::vector<std::string> args{
            "--cert",   certs_.file("server.pem"), "--key",  certs_.file("server.key"),
            "--script", dir_.file("script.json"),  "--port", std::to_string(port_)};
        for (int attempt = 0; attempt < 50; ++attempt) {
            process_ =
                std::make_unique<Process>(program_, dir_.path(), testsupport::EnvList{}, args);
            if (process_->wait_for_output("/gql/alpha\n", 5s)) break;
            // The port may still be held for a moment after the last run.
            process_.reset();
            std::this_thread::sleep_for(100ms);
        }
        if (!process_) throw std::runtime_error("fake-service did not start");
        const std::string& out = process_->out();
        port_ = std::stoi(out.substr(out.rfind(':') + 1));
    }

    void stop() {
        if (!process_) return;
        process_->terminate();
        process_->wait(10s);
        process_.reset();
    }

    int port() const { return port_; }

private:
    std::string program_;
    const TempDir& certs_;
    const TempDir& dir_;
    std::unique_ptr<Process> process_;
    int port_ = 0;
};

// No such moment (an optional would do, but GCC 12 warns falsely of it).
constexpr Clock::time_point never = Clock::time_point::max();

double minutes_of(Clock::duration span) { return std::chrono::duration<double>(span).count() / 60; }
double seconds_of(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        TempDir certs;
        {
            Process script("/bin/sh", certs.path(), {}, {MAKE_CERTS_SCRIPT, certs.path()});
            const auto outcome = script.wait(30s);
            if (!outcome || outcome->status != 0) throw std::runtime_error("make-certs.sh failed");
        }
        const std::string good = read_all(DEMO_ANSWER);
        const std::vector<Phase> faults = {
            {"refused", "", false},
            {"never answers", R"([{"head_delay_ms": 100000000}])", false},
            {"502",
             R"([{"status": 502, "content_type": "text/html", "body": "<html>Bad gateway</html>"}])",
             false},
            {"429",
             R"([{"status": 429, "retry_after": "20", "body": "{\"errors\":[{\"message\":\"Rate limit\"}]}"}])",
             false},
            {"stall past the limit", "[{\"stall\": true, \"body\": " + json_string(good) + "}]",
             false},
            {"stall under the limit",
             "[{\"body_pause_ms\": 8000, \"body\": " + json_string(good) + "}]", false},
        };
        const Phase healthy{"healthy", "[{\"body\": " + json_string(good) + "}]", true};

        TempDir service_dir;
        Service service(options.service, certs, service_dir);
        service.start(healthy.script);

        TempDir board_dir;
        testsupport::ConfigKeys keys = {
            {"tournament", "\"soak\""},
            {"w", "1280"},
            {"h", "720"},
            {"font_size_departure", "40"},
            {"margin", "6"},
            {"update", std::to_string(options.update)},
            {"api_host", testsupport::toml_string("127.0.0.1:" + std::to_string(service.port()))},
            {"ca_file", testsupport::toml_string(certs.file("ca.pem"))}};
        if (options.keep) keys.emplace_back("on_refresh_failure", "\"keep\"");
        board_dir.write(
            "config.toml",
            testsupport::config_text(keys, "", testsupport::board_config_keys("Bearer soak-key")));
        const testsupport::EnvList env{{"SDL_VIDEODRIVER", "dummy"}};

        std::mt19937 random(options.seed);
        auto between = [&random](double low, double high) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                std::uniform_real_distribution<double>(low, high)(random)));
        };
        const double fault_min = std::min(20.0, options.fault_max_s / 2);

        const auto begin = Clock::now();
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(options.minutes * 60));
        auto board = std::make_unique<Process>(options.board, board_dir.path(), env);
        int starts = 1;
        int restarts = 0;
        Clock::duration dark{};
        // The wall is dark from a board's end until its successor draws;
        // the very first start is not counted.
        Clock::time_point dark_since = begin;
        bool drawn_once = false;
        Clock::time_point down_at = never;  // when the board ended, for the supervisor's 5 s
        std::optional<Usage> first_usage;
        Usage last_usage;
        std::size_t err_seen = 0;
        std::size_t out_seen = 0;
        int err_lines = 0;
        std::string err_sample;
        int tries_in_faults = 0;
        Clock::duration fault_time{};
        double worst_recovery = 0;
        int recoveries = 0;
        int faults_seen = 0;
        Clock::time_point recovered_at = never;
        std::string all_err;

        bool in_fault = false;
        Phase phase = healthy;
        auto phase_started = Clock::now();
        // Healthy stretches of 30 s to 3 min, shorter in a short soak.
        const double healthy_min = std::min(30.0, fault_min * 1.5);
        const double healthy_max = std::min(180.0, options.fault_max_s);
        auto phase_end = Clock::now() + between(healthy_min, healthy_max);
        std::printf("%-8s %-24s %s\n", "minute", "phase", "seconds");

        while (Clock::now() < end) {
            const auto now = Clock::now();
            if (now >= phase_end) {
                if (in_fault) fault_time += now - phase_started;
                phase_started = now;
                if (in_fault) {
                    phase = healthy;
                    in_fault = false;
                    phase_end = now + between(healthy_min, healthy_max);
                    recovered_at = now;
                } else {
                    phase = faults[std::uniform_int_distribution<std::size_t>(
                        0, faults.size() - 1)(random)];
                    in_fault = true;
                    ++faults_seen;
                    phase_end = now + between(fault_min, options.fault_max_s);
                    recovered_at = never;
                }
                if (phase.script.empty()) service.stop();
                else service.start(phase.script);
                std::printf("%-8.1f %-24s %.0f\n", minutes_of(now - begin), phase.name,
                            seconds_of(phase_end - now));
                std::fflush(stdout);
            }

            // The supervisor: a board that ended comes back 5 s later.
            if (board) {
                board->wait_for([](const std::string&) { return false; }, 100ms);
                const std::string& out = board->out();
                for (auto at = out.find("Vuvad!\n", out_seen); at != std::string::npos;
                     at = out.find("Vuvad!\n", at + 1)) {
                    if (in_fault) ++tries_in_faults;
                    out_seen = at + 1;
                }
                if (dark_since != never && out.find("Start Rendering\n") != std::string::npos) {
                    if (drawn_once) dark += Clock::now() - dark_since;
                    drawn_once = true;
                    dark_since = never;
                    // Without keep mode, the data are fresh again when a new board draws.
                    if (recovered_at != never) {
                        worst_recovery =
                            std::max(worst_recovery, seconds_of(Clock::now() - recovered_at));
                        ++recoveries;
                        recovered_at = never;
                    }
                    if (!first_usage) {
                        std::this_thread::sleep_for(2s);
                        first_usage = usage_of(board->pid());
                    }
                }
                const std::string& err = board->err();
                while (err_seen < err.size()) {
                    const auto line_end = err.find('\n', err_seen);
                    if (line_end == std::string::npos) break;
                    const std::string line = err.substr(err_seen, line_end - err_seen);
                    err_seen = line_end + 1;
                    ++err_lines;
                    all_err += line + '\n';
                    if (line.rfind("Refreshed again", 0) == 0 && recovered_at != never) {
                        worst_recovery =
                            std::max(worst_recovery, seconds_of(Clock::now() - recovered_at));
                        ++recoveries;
                        recovered_at = never;
                    }
                }
                if (!board->running()) {
                    board->wait(5s);
                    board.reset();
                    down_at = Clock::now();
                    if (dark_since == never) dark_since = down_at;
                }
                if (board && dark_since == never) last_usage = usage_of(board->pid());
            } else {
                std::this_thread::sleep_for(100ms);
                if (Clock::now() - down_at >= 5s) {
                    board = std::make_unique<Process>(options.board, board_dir.path(), env);
                    ++starts;
                    ++restarts;
                    out_seen = err_seen = 0;
                }
            }
        }
        if (in_fault) fault_time += Clock::now() - phase_started;
        if (dark_since != never) dark += Clock::now() - dark_since;
        if (board) {
            last_usage = usage_of(board->pid());
            board->terminate();
            const auto outcome = board->wait(10s);
            if (!outcome) std::printf("the board did not end within 10 s of SIGTERM\n");
            else std::printf("the board ended with %d after SIGTERM\n", outcome->status);
        }
        service.stop();

        const Usage start_usage = first_usage.value_or(Usage{});
        std::printf("\nmode %s, update = %u, %.1f minutes, %d faults (%.1f minutes of fault)\n",
                    options.keep ? "keep" : "exit", options.update,
                    minutes_of(Clock::now() - begin), faults_seen, minutes_of(fault_time));
        std::printf("minutes dark                 %.2f\n", minutes_of(dark));
        std::printf("board starts / restarts      %d / %d\n", starts, restarts);
        std::printf("worst recovery to fresh data %.1f s (over %d recoveries)\n", worst_recovery,
                    recoveries);
        std::printf("tries per minute in faults   %.1f\n",
                    fault_time.count() > 0 ? tries_in_faults / minutes_of(fault_time) : 0.0);
        std::printf("lines on standard error      %d\n", err_lines);
        std::printf("RSS KiB   start %ld  end %ld\n", start_usage.rss_kib, last_usage.rss_kib);
        std::printf("fds       start %ld  end %ld\n", start_usage.fds, last_usage.fds);
        std::printf("threads   start %ld  end %ld\n", start_usage.threads, last_usage.threads);
        std::printf("\nstandard error of the board:\n%s", all_err.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "outage_soak: %s\n", error.what());
        return 1;
    }
}
