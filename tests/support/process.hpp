#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct Outcome {
    bool exited = false;       // ended by exit(), not by a signal
    int status = -1;           // exit status, or the signal number when !exited
    bool core_dumped = false;  // the kernel wrote a core for the signal
    std::string out;
    std::string err;
    long max_rss_kib = 0;  // the child's peak resident memory
};

// Where the child's standard output goes: collected through a pipe, into a
// pipe whose reader has already gone, or nowhere (descriptor 1 closed).
// `full`: a pipe of 4 KiB that is full before the child starts and never
// read; `nearly_full`: the same with room for about 40 bytes.
enum class StdoutMode { collected, reader_gone, closed, full, nearly_full };

// Where the child's standard error goes: collected, or a full pipe (as
// StdoutMode::full) that is never read.
enum class StderrMode { collected, full };

using EnvList = std::vector<std::pair<std::string, std::string>>;

// A child process with its standard output and error collected. It inherits
// this process's environment, SDL_VIDEODRIVER=offscreen unless that names
// another driver, XDG_STATE_HOME in `working_dir` (state/) and no
// STATE_DIRECTORY, and `env` on
// top of that (an empty value removes the variable). Every wait is bounded;
// a child still running when the object goes is killed and reaped.
class Process {
public:
    Process(const std::string& program, const std::string& working_dir, const EnvList& env = {},
            const std::vector<std::string>& args = {},
            StdoutMode stdout_mode = StdoutMode::collected,
            StderrMode stderr_mode = StderrMode::collected);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until standard output holds `text`; false if the limit passes or
    // the child ends first.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);

    // Waits until `done` holds for standard output so far; false if the
    // limit passes or the child ends first.
    bool wait_for(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit);

    // The same for standard error.
    bool wait_for_error(std::string_view text, std::chrono::milliseconds limit);
    bool wait_for_error(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds limit);

    // True while the child has not ended (it is not reaped here).
    bool running();

    void signal(int signal_number) const;
    void terminate() const;

    // Waits for the child to end and collects the rest of its output;
    // nothing if it is still running when the limit passes.
    std::optional<Outcome> wait(std::chrono::milliseconds limit);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads what the pipes hold, for at most `limit`; returns false once both
    // pipes have closed.
    bool pump(std::chrono::milliseconds limit);
    bool reap(bool block);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    // The read ends of pipes that are kept open but never read.
    int unread_fds_[2] = {-1, -1};
    bool reaped_ = false;
    int wait_status_ = 0;
    long max_rss_kib_ = 0;
    std::string out_;
    std::string err_;
};

// A private X server (Xvfb) for window tests. Xvfb picks a free display
// number itself (-displayfd), so no number held by another server is
// guessed, and the display's socket is checked to be served by this very
// Xvfb process before the display is handed out.
class XServer {
public:
    // `screen` as Xvfb takes it, e.g. "1920x1080x24".
    XServer(const std::string& working_dir, const std::string& screen);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N" once the server runs; empty when it did not start (see failure()).
    const std::string& display() const { return display_; }
    const std::string& failure() const { return failure_; }
    // The Xvfb process, for a test that ends the server under its clients.
    pid_t pid() const { return process_ ? process_->pid() : -1; }

private:
    std::unique_ptr<Process> process_;
    std::string display_;
    std::string failure_;
};

// Runs `program` to its end in `working_dir`, bounded by `limit`; nothing
// if it had to be killed.
std::optional<Outcome> run_to_end(const std::string& program, const std::string& working_dir,
                                  std::chrono::milliseconds limit, const EnvList& env = {});

// Splits text into lines without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace testsupport
