#include "main/notify.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace service {

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    bool enabled = false;
    // Zero: no watchdog.
    std::chrono::microseconds watchdog_period{0};
#ifdef DB_TEST_STALL_HOOK
    // The test build's DEPARTURE_BOARD_TEST_STALL_MS: the main loop, once it
    // has run that long after readiness, stops for as long once. It shows
    // that the watchdog pings come from the loop. It is honoured only while
    // a watchdog is asked for, which then ends a board held too long.
    std::chrono::milliseconds test_stall{0};
#endif
};

#ifdef DB_TEST_STALL_HOOK
// Longest stall the test hook may ask for.
constexpr std::chrono::milliseconds longest_test_stall{60'000};

std::chrono::milliseconds stall_of(const char* text) {
    if (text == nullptr) return std::chrono::milliseconds(0);
    char* end = nullptr;
    const unsigned long long ms = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return std::chrono::milliseconds(0);
    return std::min(std::chrono::milliseconds(std::min<unsigned long long>(ms, 1ull << 40)),
                    longest_test_stall);
}
#endif

const Settings& settings() {
    static const Settings read = [] {
        Settings s;
        const char* socket = std::getenv("NOTIFY_SOCKET");
        s.enabled = socket != nullptr && *socket != '\0';
        if (!s.enabled) return s;
        std::uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
            s.watchdog_period = std::chrono::microseconds(usec);
#ifdef DB_TEST_STALL_HOOK
            s.test_stall = stall_of(std::getenv("DEPARTURE_BOARD_TEST_STALL_MS"));
#endif
        }
        return s;
    }();
    return read;
}

void send(const char* message) {
    if (settings().enabled) sd_notify(0, message);
}

// Used by the main thread only.
bool ready_sent = false;
Clock::time_point last_ping;

void ping_if_due() {
    const Settings& s = settings();
    if (s.watchdog_period.count() == 0) return;
    const auto now = Clock::now();
    if (now - last_ping < s.watchdog_period / 4) return;
    sd_notify(0, "WATCHDOG=1");
    last_ping = now;
}

#ifdef DB_TEST_STALL_HOOK
// The test hook's one stall, once the loop has run that long after readiness.
Clock::time_point ready_at;  // used by the main thread only
bool stalled = false;

void stall_if_asked() {
    const Settings& s = settings();
    if (s.test_stall.count() > 0 && !stalled && Clock::now() - ready_at >= s.test_stall) {
        stalled = true;
        std::this_thread::sleep_for(s.test_stall);
    }
}
#else
void stall_if_asked() {}
#endif

std::mutex status_mutex;
std::string last_status;  // guarded by status_mutex
std::atomic<bool> stopping_sent{false};

}  // namespace

void frame_shown() {
    const Settings& s = settings();
    if (!s.enabled) return;
    if (!ready_sent) {
        sd_notify(0, "READY=1");
        ready_sent = true;
#ifdef DB_TEST_STALL_HOOK
        ready_at = Clock::now();
#endif
    }
    stall_if_asked();
    ping_if_due();
}

void main_thread_alive() {
    if (!settings().enabled) return;
    // The loop may wait on events for a long time between frames.
    if (ready_sent) stall_if_asked();
    ping_if_due();
}

std::chrono::milliseconds longest_wait() {
    const Settings& s = settings();
    if (!s.enabled || s.watchdog_period.count() == 0) return std::chrono::hours(24);
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(s.watchdog_period / 4));
}

void status(const std::string& line) {
    if (!settings().enabled) return;
    const std::lock_guard lock(status_mutex);
    if (line == last_status) return;
    last_status = line;
    // One line: the journal and systemctl status show it as it is.
    std::string message = "STATUS=";
    for (const char c : line) message += c == '\n' ? ' ' : c;
    send(message.c_str());
}

std::string showing_text(const std::vector<smashrequest::VuvadQueue>& queues) {
    std::size_t matches = 0;
    for (const auto& queue : queues) matches += queue.matches.size();
    std::string text = "Showing " + std::to_string(matches);
    text += matches == 1 ? " match on " : " matches on ";
    text += std::to_string(queues.size());
    text += queues.size() == 1 ? " stream" : " streams";
    return text;
}

void stopping() {
    if (!stopping_sent.exchange(true)) send("STOPPING=1");
}

}  // namespace service
