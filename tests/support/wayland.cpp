/*
 * Starts a headless sway in a temporary folder and takes pictures of its outputs with grim. The
 * constructor does the whole start: it checks the tools, writes a sway configuration, prepares the
 * change of user when run as root, launches the process and polls the runtime folder until the
 * Wayland socket appears. When it returns, either socket_ or failure_ is set, never both, and
 * screenshot() relies on that by giving nothing while socket_ is empty. The same runtime folder
 * holds the configuration, the Wayland socket and the IPC socket that ipc_socket() looks up.
 */
#include "support/wayland.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace testsupport {

namespace {

constexpr const char* unprivileged_user = "nobody";

// The compositor's socket in `runtime`, once sway has made it: the only
// file there that is a socket named wayland-N (the IPC socket is sway-ipc.*).
std::optional<std::string> served_socket(const std::string& runtime) {
    std::error_code error;
    // With an error code given, a folder that cannot be opened yields an empty range, so the
    // caller just polls again instead of getting an exception.
    for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
        const std::string name = entry.path().filename().string();
        // A dot rules out companions of the socket such as wayland-1.lock, which share its prefix.
        if (name.rfind("wayland-", 0) != 0 || name.find('.') != std::string::npos) continue;
        if (entry.is_socket(error)) return entry.path().string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WaylandCompositor::missing() {
    if (!on_path("sway") || !on_path("grim")) return "sway and grim";
    if (geteuid() == 0) {
        if (!on_path("setpriv")) return "setpriv to run sway as an unprivileged user";
        if (getpwnam(unprivileged_user) == nullptr) return "the user nobody";
    }
    return std::nullopt;
}

WaylandCompositor::WaylandCompositor(const std::vector<std::string>& outputs) {
    if (auto why = missing()) {
        failure_ = "needs " + *why;
        return;
    }
    const std::string runtime = dir_.file("runtime");
    std::string config = "default_border none\ndefault_floating_border none\n";
    int x = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        config += "output HEADLESS-" + std::to_string(i + 1) + " mode " + outputs[i] +
                  " position " + std::to_string(x) + " 0\n";
        // The next output starts where this one ends: for "800x600" and "1024x768" the positions
        // are 0 and 800. The text before the x must be a number, as std::stoi throws otherwise.
        x += std::stoi(outputs[i].substr(0, outputs[i].find('x')));
    }
    ::mkdir(runtime.c_str(), 0700);
    const std::string config_file = runtime + "/sway.config";
    if (std::FILE* file = std::fopen(config_file.c_str(), "w")) {
        std::fputs(config.c_str(), file);
        std::fclose(file);
    }
    ::chmod(config_file.c_str(), 0644);
    std::string program = "/usr/bin/sway";
    std::vector<std::string> args = {"-c", config_file};
    if (geteuid() == 0) {
        const passwd* user = getpwnam(unprivileged_user);
        // The user must pass through the test's folders to reach its own.
        ::chmod(dir_.path().c_str(), 0711);
        ::chmod(std::filesystem::path(dir_.path()).parent_path().c_str(), 0711);
        // Only the folder changes hands. The configuration inside still belongs to root, which is
        // why it was made readable by everyone above.
        if (::chown(runtime.c_str(), user->pw_uid, user->pw_gid) != 0) {
            failure_ = "could not give the runtime folder to " + std::string(unprivileged_user);
            return;
        }
        program = "/usr/bin/setpriv";
        // These go before "-c", so setpriv gets its own options first and then sway's full command
        // line.
        args.insert(args.begin(),
                    {"--reuid=" + std::to_string(user->pw_uid),
                     "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "/usr/bin/sway"});
    }
    // The output count has to match the HEADLESS-N names in the configuration. The empty values
    // remove any display variables inherited from the session running the tests.
    const EnvList env{{"XDG_RUNTIME_DIR", runtime},
                      {"WLR_BACKENDS", "headless"},
                      {"WLR_LIBINPUT_NO_DEVICES", "1"},
                      {"WLR_RENDERER", "pixman"},
                      {"WLR_HEADLESS_OUTPUTS", std::to_string(outputs.size())},
                      {"WAYLAND_DISPLAY", ""},
                      {"DISPLAY", ""},
                      {"HOME", runtime}};
    process_ = std::make_unique<Process>(program, runtime, env, args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto path = served_socket(runtime)) {
            socket_ = *path;
            return;
        }
        if (!process_->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Collects what sway wrote to standard error before it is quoted. If sway is still running
    // after 20 seconds without a socket, this gives up and the destructor ends it.
    process_->wait(std::chrono::milliseconds(500));
    failure_ = "sway made no socket: " + process_->err();
}

// process_ is null when the constructor returned early. Members go in reverse order of
// declaration, so the process is gone before dir_ removes the folder it was using.
WaylandCompositor::~WaylandCompositor() {
    if (!process_) return;
    process_->terminate();
    process_->wait(std::chrono::seconds(10));
}

std::string WaylandCompositor::ipc_socket() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("runtime"), error)) {
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
            return entry.path().string();
    }
    return {};
}

std::optional<Picture> WaylandCompositor::screenshot(const std::string& name,
                                                     const std::string& output) const {
    if (socket_.empty()) return std::nullopt;
    const std::string file = dir_.file(name + ".ppm");
    std::vector<std::string> args = {"-t", "ppm"};
    if (!output.empty()) args.insert(args.end(), {"-o", output});
    args.push_back(file);
    Process grim("/usr/bin/grim", dir_.path(), {{"WAYLAND_DISPLAY", socket_}}, args);
    const auto outcome = grim.wait(std::chrono::seconds(20));
    if (!outcome || !outcome->exited || outcome->status != 0) return std::nullopt;
    return read_ppm(file);
}

}  // namespace testsupport
