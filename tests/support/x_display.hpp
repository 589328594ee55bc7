#pragma once

// A private X server for the window tests, with what they do on it: run an
// X client, take a picture of the screen or of the board's window.

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// The environment of a board drawn on the X server at `display`. SDL
// unloads the X11 and GL libraries it opened before the process ends, so
// the leak checker cannot attribute what they keep; leaks of the board's
// own code are checked by the headless runs.
inline EnvList x11_env(const std::string& display) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"DISPLAY", display},
            {"SDL_VIDEODRIVER", "x11"},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
}

// The shell words that find the board's window (it may not be mapped yet)
// and put its id in $id.
inline constexpr const char* find_board_window =
    "id=$(xdotool search --sync --name Brivel-OKTR | head -n 1) && ";

// Takes pictures until one for which `done` holds, or until `limit` has
// passed; gives the last picture taken either way.
inline std::optional<Picture> picture_until(const std::function<std::optional<Picture>()>& take,
                                            const std::function<bool(const Picture&)>& done,
                                            std::chrono::milliseconds limit) {
    std::optional<Picture> picture;
    wait_until(
        [&] {
            picture = take();
            return picture && done(*picture);
        },
        limit, std::chrono::milliseconds(100));
    return picture;
}

// Xvfb with a screen of `screen` ("1920x1080x24"), its files in a folder
// of its own.
class XDisplay {
public:
    explicit XDisplay(const std::string& screen) : server_(dir_.path(), screen) {}

    // ":N"; empty when Xvfb did not start (see failure()).
    const std::string& display() const { return server_.display(); }
    const std::string& failure() const { return server_.failure(); }
    pid_t pid() const { return server_.pid(); }
    const TempDir& dir() const { return dir_; }

    // A board's environment on this display, with `renderer` as
    // SDL_RENDER_DRIVER (SDL's choice when empty).
    EnvList board_env(const std::string& renderer = "") const {
        EnvList env = x11_env(display());
        env.emplace_back("SDL_RENDER_DRIVER", renderer);
        return env;
    }

    // Runs `command` with /bin/sh on this display; its exit status, or -1
    // when it had not ended after two minutes. A status other than 0 is a
    // test failure that names the command and its standard error.
    int run(const std::string& command) const {
        Process shell("/bin/sh", dir_.path(), board_env(), {"-c", command});
        const auto outcome = shell.wait(std::chrono::seconds(120));
        if (!outcome) {
            ADD_FAILURE() << command << ": still running after two minutes";
            return -1;
        }
        if (outcome->status != 0) ADD_FAILURE() << command << ": " << outcome->err;
        return outcome->status;
    }

    // The whole screen as ImageMagick takes it, kept as `name`.ppm.
    std::optional<Picture> screen(const std::string& name = "screen") const {
        return take("import -window root -depth 8 ", name);
    }
    // The board's window alone, once it is there, kept as `name`.ppm.
    std::optional<Picture> board_window(const std::string& name = "window") const {
        return take(std::string(find_board_window) + "import -window \"$id\" -depth 8 ", name);
    }

    // The board's window once `done` holds for it, or the last picture
    // taken when `limit` has passed first.
    std::optional<Picture> board_window_when(
        const std::function<bool(const Picture&)>& done,
        std::chrono::milliseconds limit = std::chrono::seconds(20),
        const std::string& name = "window") const {
        return picture_until([&] { return board_window(name); }, done, limit);
    }

private:
    std::optional<Picture> take(const std::string& command, const std::string& name) const {
        const std::string file = dir_.file(name + ".ppm");
        if (run(command + file) != 0) return std::nullopt;
        return read_ppm(file);
    }

    TempDir dir_;
    XServer server_;
};

}  // namespace testsupport
