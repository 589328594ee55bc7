#include "main/fatal.hpp"

#include <SDL.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace {

std::atomic<bool> failure_written{false};

// One standard stream, written so that no write ever waits for its reader:
// a journal that stalls or a pager nobody scrolls must not hold up the
// board. A line that cannot go at once is dropped and counted.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return;
        if (S_ISSOCK(info.st_mode)) {
            socket_ = true;
        } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
            // A description of our own, so that O_NONBLOCK does not change
            // the one shared with the shell or the supervisor.
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            own_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            poll_first_ = own_ < 0;
            // Standard error takes that description itself, so that what
            // libraries write there cannot wait for a reader either.
            if (fd == STDERR_FILENO && own_ >= 0 && ::dup2(own_, fd) == fd) {
                ::close(own_);
                own_ = -1;
            }
        }
        // A regular file never waits for a reader: written as it is.
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes `line` (ending in a line feed) if that can be done at once.
    // One line at a time: a line from another thread never lands inside
    // one cut short by a full stream.
    bool write_line(std::string_view line) {
        const std::lock_guard lock(mutex_);
        // A line cut short by a full stream is ended before the next one.
        if (cut_) {
            if (write_now("\n") != 0) {
                ++dropped;
                return false;
            }
            cut_ = false;
        }
        const std::size_t total = line.size();
        const std::size_t rest = write_now(line);
        if (rest == 0) return true;
        if (rest < total) cut_ = true;
        ++dropped;
        return false;
    }

    std::atomic<unsigned long> dropped{0};

private:
    // Writes what goes at once; the number of bytes left unwritten.
    std::size_t write_now(std::string_view line) {
        while (!line.empty()) {
            if (poll_first_) {
                pollfd entry{fd_, POLLOUT, 0};
                if (::poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0) break;
            }
            const ssize_t written =
                socket_ ? ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                        : ::write(own_ >= 0 ? own_ : fd_, line.data(), line.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            line.remove_prefix(static_cast<std::size_t>(written));
        }
        return line.size();
    }

    int fd_;
    int own_ = -1;
    bool socket_ = false;
    bool poll_first_ = false;
    std::mutex mutex_;
    bool cut_ = false;  // under mutex_
};

Output& standard_output() {
    static Output output(STDOUT_FILENO);
    return output;
}

Output& standard_error() {
    static Output output(STDERR_FILENO);
    return output;
}

// "<N>" for the journal, nothing for any other standard error.
std::string prefix_of(Priority priority) {
    if (!stderr_is_journal()) return {};
    // Appended, not added to a literal: GCC 12 at -O3 warns falsely on that.
    return std::string("<").append(std::to_string(static_cast<int>(priority))).append(">");
}

// Once a stream takes lines again, standard error says how many it lost.
void say_dropped(Output& stream, const char* name) {
    const unsigned long count = stream.dropped.load();
    if (count == 0) return;
    // Built by appending: GCC 12 at -O3 warns falsely of literals added to
    // a temporary string.
    std::string line = prefix_of(Priority::warning);
    line += std::to_string(count);
    line += count == 1 ? " line of " : " lines of ";
    line += name;
    line += " could not be written at once and ";
    line += count == 1 ? "was dropped\n" : "were dropped\n";
    if (standard_error().write_line(line)) stream.dropped -= count;
}

void write_error_line(std::string_view message, Priority priority) {
    say_dropped(standard_error(), "standard error");
    std::string line = prefix_of(priority);
    line += message;
    line += '\n';
    standard_error().write_line(line);
}

// Whether JOURNAL_STREAM ("<device>:<inode>") names descriptor `fd`. A
// stream handed on to a child or redirected keeps the variable but not the
// stream, so both numbers are compared.
bool journal_names(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    // Two decimal numbers and nothing else.
    const auto number = [](const char* from, char** end) -> std::optional<std::uintmax_t> {
        if (*from < '0' || *from > '9') return std::nullopt;
        errno = 0;
        const std::uintmax_t value = std::strtoumax(from, end, 10);
        if (errno != 0) return std::nullopt;
        return value;
    };
    char* end = nullptr;
    const auto device = number(stream, &end);
    if (!device || *end != ':') return false;
    const auto inode = number(end + 1, &end);
    if (!inode || *end != '\0') return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return static_cast<std::uintmax_t>(info.st_dev) == *device &&
           static_cast<std::uintmax_t>(info.st_ino) == *inode;
}

}  // namespace

bool stderr_is_journal() {
    static const bool journal = journal_names(STDERR_FILENO);
    return journal;
}

bool stdout_is_journal() {
    static const bool journal = journal_names(STDOUT_FILENO);
    return journal;
}

void keep_standard_error_from_waiting() { standard_error(); }

void fatal(std::string_view message) {
    write_error_line(message, Priority::error);
    // Other threads (SDL's timer thread) may still run: end without running
    // static destructors under their feet.
    std::_Exit(101);
}

void fatal_sdl(std::string_view step, std::string_view doing) {
    std::string message(step);
    message += ": ";
    const char* text = SDL_GetError();
    if (text != nullptr && *text != '\0') {
        message += text;
    } else {
        message += "no error text from the library";
        if (!doing.empty()) {
            message += ", while ";
            message += doing;
        }
    }
    fatal(message);
}

void report_failure(std::string_view message) {
    failure_written = true;
    write_error_line(message, Priority::error);
}

bool failure_reported() { return failure_written; }

void error_line(std::string_view message, Priority priority) {
    write_error_line(message, priority);
}

void progress_line(std::string_view line) {
    // The journal files progress at debug priority, so that its info level
    // shows what matters.
    std::string whole = stdout_is_journal() ? "<7>" : "";
    whole += line;
    whole += '\n';
    // Straight to the descriptor, one write per line, so nothing waits in a
    // buffer. The picture matters more than the log: a reader that has gone
    // (EPIPE, with SIGPIPE ignored), a full pipe or any other failed write
    // drops the line.
    if (standard_output().write_line(whole)) say_dropped(standard_output(), "standard output");
}
