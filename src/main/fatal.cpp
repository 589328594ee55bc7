#include "main/fatal.hpp"

#include <SDL.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> failure_written{false};

void write_error_line(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void fatal(std::string_view message) {
    std::fflush(stdout);
    write_error_line(message);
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
    write_error_line(message);
}

bool failure_reported() { return failure_written; }

void progress_line(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    // Straight to the descriptor, one write per line, so nothing waits in a
    // buffer. The picture matters more than the log: a reader that has gone
    // (EPIPE, with SIGPIPE ignored) or any other failed write drops the line.
    std::string_view rest = whole;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}
