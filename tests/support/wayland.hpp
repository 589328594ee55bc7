#pragma once

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A private headless Wayland compositor (sway with the pixman renderer and
// no input devices) for window tests. sway refuses to run as root, so a
// root test runs it as the user "nobody", with a runtime folder of mode
// 0700 owned by that user; the board and grim, as root, reach it through
// the socket's absolute path, which goes in WAYLAND_DISPLAY.
class WaylandCompositor {
public:
    // One headless output per size, as sway's `output … mode` takes it
    // ("800x600"), named HEADLESS-1, HEADLESS-2, … and placed side by side.
    explicit WaylandCompositor(const std::vector<std::string>& outputs);
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    // What the compositor needs and does not find here (a program, say), or nothing.
    static std::optional<std::string> missing();

    // The socket's absolute path once sway serves it; empty when it did
    // not start (see failure()).
    const std::string& socket() const { return socket_; }
    const std::string& failure() const { return failure_; }
    // sway's IPC socket, for swaymsg (SWAYSOCK); empty when there is none.
    std::string ipc_socket() const;
    // The sway process, for a test that ends the compositor under its clients.
    pid_t pid() const { return process_ ? process_->pid() : -1; }

    // The picture of one output (all of them when empty), taken by grim.
    std::optional<Picture> screenshot(const std::string& name,
                                      const std::string& output = {}) const;

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
    std::string socket_;
    std::string failure_;
};

}  // namespace testsupport
