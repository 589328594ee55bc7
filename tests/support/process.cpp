/*
 * Runs programs as child processes with their output captured, and builds a private X display on
 * top of that. The Process constructor prepares pipes, environment and arguments, then forks and
 * executes. No thread reads in the background: pump moves bytes from the pipes into out_ and err_,
 * and the wait functions call it until their condition holds, the streams end or the time is up.
 * reap collects the exit status once and sets reaped_, after which the pid is no longer signalled.
 * XServer owns a Process running Xvfb and publishes a display only after checking who serves it.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Layers the variables in a map so that later steps win: the inherited environment, then the
// defaults below, then `env`. An empty value in `env` removes the variable, even one of those
// defaults.
std::vector<std::string> child_environment(const EnvList& env, const std::string& working_dir) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Headless unless the caller's environment already picked a driver.
    vars.try_emplace("SDL_VIDEODRIVER", "offscreen");
    // A board in keep mode keeps its list in its state folder: the test's
    // own folder, never the home of whoever runs the tests.
    vars.erase("STATE_DIRECTORY");
    vars["XDG_STATE_HOME"] = working_dir + "/state";
    for (const auto& [name, value] : env) {
        if (value.empty()) vars.erase(name);
        else vars[name] = value;
    }
    std::vector<std::string> list;
    for (const auto& [name, value] : vars) list.push_back(name + "=" + value);
    return list;
}

// Shrinks a pipe to 4 KiB and fills it up to `room` bytes from full; the
// write end stays blocking for the child, as a pipe nobody reads would be.
void fill_pipe(int write_fd, std::size_t room) {
    if (fcntl(write_fd, F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("F_SETPIPE_SZ failed");
    const int flags = fcntl(write_fd, F_GETFL);
    // Non-blocking while filling, so a write to a pipe that is already full ends the loop instead
    // of hanging the test. The flag belongs to the open file description, which the child will
    // share, so it has to be restored afterwards.
    fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096 - room, 'x');
    std::size_t written = 0;
    while (written < filler.size()) {
        const ssize_t got = write(write_fd, filler.data() + written, filler.size() - written);
        if (got <= 0) break;
        written += static_cast<std::size_t>(got);
    }
    fcntl(write_fd, F_SETFL, flags);
}

// The result points into `strings`, which must therefore outlive it and stay unmodified. The
// closing null is the end mark execve requires of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (auto& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

Process::Process(const std::string& program, const std::string& working_dir, const EnvList& env,
                 const std::vector<std::string>& args, StdoutMode stdout_mode,
                 StderrMode stderr_mode) {
    int out_pipe[2];
    int err_pipe[2];
    // With O_CLOEXEC the child loses these descriptors at exec and keeps only the dup2 copies,
    // which do not inherit the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (stdout_mode == StdoutMode::reader_gone) {
        // With the only read end closed before the fork, the child's writes to stdout raise
        // SIGPIPE or fail with EPIPE. The -1 makes pump pass over the stream.
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (stdout_mode == StdoutMode::full || stdout_mode == StdoutMode::nearly_full) {
        fill_pipe(out_pipe[1], stdout_mode == StdoutMode::full ? 0 : 40);
        // The read end is kept open, since closing it would turn a blocked write into a failed
        // one. Kept here and not in out_fd_, it is never drained by pump, and wait does not wait
        // for it to close.
        unread_fds_[0] = out_pipe[0];
        out_pipe[0] = -1;
    }
    if (stderr_mode == StderrMode::full) {
        fill_pipe(err_pipe[1], 0);
        unread_fds_[1] = err_pipe[0];
        err_pipe[0] = -1;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    auto env_strings = child_environment(env, working_dir);
    auto envp = pointers(env_strings);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    auto argv = pointers(arg_strings);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (stdout_mode == StdoutMode::closed) close(STDOUT_FILENO);
        else dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        // The directory changes first, so a relative program path is resolved against working_dir;
        // execve does not search PATH. Failures show up as exit status 126 or 127, through _exit
        // so that the child runs none of the parent's exit handlers and flushes none of its copied
        // buffers.
        if (chdir(working_dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends: while it held them, reads would never reach end of file
    // and wait would always run into its limit.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Process::~Process() {
    // A child that was not waited for is killed and then reaped, so it neither outlives this
    // object nor stays behind as a zombie.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    for (const int fd : unread_fds_)
        if (fd >= 0) close(fd);
}

// Does one round of reading, waiting at most `limit`. False means that both streams are closed and
// no more output can come; true covers new data, a stream just closed and a timeout alike, so
// callers check their condition and deadline again.
bool Process::pump(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
        if (count == 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Clamped at zero because poll takes a negative timeout as waiting forever.
        const int ready = poll(fds, count, static_cast<int>(std::max<long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;
        for (nfds_t i = 0; i < count; ++i) {
            // A hang-up is handled by reading too: data still in the pipe comes out first, and
            // only then does read return 0 and the descriptor get closed.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
            std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
            if (got > 0) {
                sink.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        // Hand back after any data so callers can look at it.
        return true;
    }
}

bool Process::reap(bool block) {
    if (reaped_) return true;
    rusage usage{};
    // Without blocking, wait4 returns 0 while the child still runs, and reaped_ stays false. It is
    // used here because it also delivers the child's resource usage, whose ru_maxrss is in KiB on
    // Linux.
    const pid_t done = wait4(pid_, &wait_status_, block ? 0 : WNOHANG, &usage);
    if (done == pid_) {
        reaped_ = true;
        max_rss_kib_ = usage.ru_maxrss;
    }
    return reaped_;
}

bool Process::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    return wait_for([text](const std::string& out) { return out.find(text) != std::string::npos; },
                    limit);
}

bool Process::wait_for(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The condition sees everything captured since the start, so text that arrived during an
    // earlier call satisfies it at once. When pump reports both streams closed, one last check
    // decides without waiting out the limit.
    while (!done(out_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (!pump(left)) return done(out_);
    }
    return true;
}

bool Process::wait_for_error(std::string_view text, std::chrono::milliseconds limit) {
    return wait_for_error(
        [text](const std::string& err) { return err.find(text) != std::string::npos; }, limit);
}

bool Process::wait_for_error(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(err_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (!pump(left)) return done(err_);
    }
    return true;
}

bool Process::running() {
    if (reaped_) return false;
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so reap can still fetch its status later. With WNOHANG,
    // si_pid stays 0 as long as the child has not ended.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void Process::signal(int signal_number) const {
    // Once reaped, the pid may be given to an unrelated process, so nothing is sent then.
    if (!reaped_) kill(pid_, signal_number);
}

void Process::terminate() const { signal(SIGTERM); }

// One deadline covers both the draining and the reaping. An empty result means time ran out; the
// child is left running, and a later call can carry on. Draining comes first because a child
// blocked on a full pipe would never exit.
std::optional<Outcome> Process::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Drain the pipes until both close, then reap; the child may hold them
    // open a little after its last write.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pump(left);
    }
    while (!reap(false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Outcome outcome;
    outcome.exited = WIFEXITED(wait_status_);
    // The status is the exit code or the signal number: exit(3) gives exited true and status 3,
    // death by SIGTERM gives exited false and status 15.
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status_) : WTERMSIG(wait_status_);
    outcome.core_dumped = WIFSIGNALED(wait_status_) && WCOREDUMP(wait_status_);
    outcome.out = out_;
    outcome.err = err_;
    outcome.max_rss_kib = max_rss_kib_;
    return outcome;
}

namespace {

// Reads the display number that Xvfb writes to `fd` as one line.
std::optional<std::string> read_display_number(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string text;
    // The line may arrive in pieces, so reading goes on until the newline; "12\n" then gives "12".
    // End of file before that means the writer is gone, and gives nothing.
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd poll_fd{fd, POLLIN, 0};
        const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[32];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    text.erase(text.find('\n'));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return text;
}

// The pid of the process that listens on a Unix socket: `path`, or with a
// leading NUL an abstract name. Nothing when nobody listens there.
std::optional<pid_t> socket_owner(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers exactly the bytes of the path. In an abstract name every byte counted is
    // part of the name, so passing the full structure size would address a different socket. For
    // "/tmp/.X11-unix/X99" it is 2 + 18 = 20, and 21 with the leading NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> owner;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
        owner = credentials.pid;
    }
    close(fd);
    return owner;
}

}  // namespace

// The early returns below set failure_ and leave display_ unset; display_ is filled in only as the
// last step.
XServer::XServer(const std::string& working_dir, const std::string& screen) {
    // The write end stays open across exec for Xvfb; the read end does not.
    int number_pipe[2];
    if (pipe(number_pipe) != 0) {
        failure_ = "pipe failed";
        return;
    }
    fcntl(number_pipe[0], F_SETFD, FD_CLOEXEC);
    process_ = std::make_unique<Process>(
        "/usr/bin/Xvfb", working_dir, EnvList{},
        std::vector<std::string>{"-displayfd", std::to_string(number_pipe[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp"});
    // Closed here so that Xvfb holds the only write end: if it dies early, the read below ends at
    // once instead of after ten seconds.
    close(number_pipe[1]);
    const auto number = read_display_number(number_pipe[0], std::chrono::seconds(10));
    close(number_pipe[0]);
    if (!number) {
        // Gives Xvfb a moment to print a line of error output, so that the failure message can
        // include it.
        process_->wait_for_error("\n", std::chrono::milliseconds(200));
        failure_ = "Xvfb gave no display number: " + process_->err();
        return;
    }
    // Xlib tries the abstract socket first, then the file: whichever a
    // client reaches must be this Xvfb's.
    const std::string path = "/tmp/.X11-unix/X" + *number;
    const auto file_owner = socket_owner(path);
    const auto abstract_owner = socket_owner(std::string(1, '\0') + path);
    // The file socket must exist and belong to this Xvfb, as an empty owner also compares unequal
    // to the pid. The abstract one may be absent, but if someone listens there it must be the same
    // process.
    if (file_owner != process_->pid() || (abstract_owner && abstract_owner != process_->pid())) {
        failure_ = "display :" + *number + " is not served by the Xvfb started here";
        return;
    }
    display_ = ":" + *number;
}

XServer::~XServer() {
    if (!process_) return;
    // SIGTERM lets Xvfb shut down by itself; if it is still there after ten seconds, the
    // destructor of process_ kills it.
    process_->terminate();
    process_->wait(std::chrono::seconds(10));
}

std::optional<Outcome> run_to_end(const std::string& program, const std::string& working_dir,
                                  std::chrono::milliseconds limit, const EnvList& env) {
    Process process(program, working_dir, env);
    // When the limit passes, the result is empty and the destructor of `process` kills the program
    // on return.
    return process.wait(limit);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line, while empty lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b". Empty text gives no lines.
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace testsupport
