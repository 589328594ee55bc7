#include "main/service/notify.hpp"

#include "main/fatal.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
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

// The service manager's socket, opened once. sd_notify waits while the
// socket's queue is full, so a manager that does not read would hold the
// thread that sends; these sends never wait.
class NotifySocket {
public:
    NotifySocket() {
        const char* name = std::getenv("NOTIFY_SOCKET");
        if (name == nullptr) return;
        const std::size_t length = std::strlen(name);
        // A path, or an abstract name written with a leading '@'.
        if ((name[0] != '/' && name[0] != '@') || length < 2 ||
            length >= sizeof address_.sun_path) {
            error_line(
                "NOTIFY_SOCKET names no Unix socket the board can send to: no messages go to the "
                "service manager");
            return;
        }
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path, name, length);
        if (name[0] == '@') address_.sun_path[0] = '\0';
        address_length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            error_line(std::string("Could not open a socket for the service manager's messages: ") +
                       std::strerror(errno));
        }
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Sends `message` as one datagram. A message the socket cannot take at
    // once is dropped; the first drop is said on standard error.
    void send(std::string_view message) {
        if (fd_ < 0) return;
        const ssize_t sent =
            ::sendto(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address_), address_length_);
        if (sent >= 0 || dropped_.exchange(true)) return;
        const int error = errno;
        error_line(std::string("A message to the service manager was dropped: NOTIFY_SOCKET ") +
                   (error == EAGAIN || error == EWOULDBLOCK
                        ? "is not being read"
                        : std::string("refused it: ") + std::strerror(error)) +
                   "; the board goes on, and further dropped messages are not reported");
    }

private:
    sockaddr_un address_{};
    socklen_t address_length_ = 0;
    int fd_ = -1;
    std::atomic<bool> dropped_{false};
};

void send(std::string_view message) {
    if (!settings().enabled) return;
    static NotifySocket socket;
    socket.send(message);
}

// Used by the main thread only.
bool ready_sent = false;
Clock::time_point last_ping;

void ping_if_due() {
    const Settings& s = settings();
    if (s.watchdog_period.count() == 0) return;
    const auto now = Clock::now();
    if (now - last_ping < s.watchdog_period / 4) return;
    send("WATCHDOG=1");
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
        send("READY=1");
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
    send(message);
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
