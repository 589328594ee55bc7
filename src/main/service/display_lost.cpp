#include "main/service/display_lost.hpp"

#include "main/fatal.hpp"
#include "smashrequest/message_text.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <wayland-client-core.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The window's Wayland connection, once there is one.
std::atomic<wl_display*> wayland_display{nullptr};

// Xlib ends the process when this returns, and the connection is gone, so
// nothing here may ask X for anything: fatal() writes the line and ends the
// process at once.
int on_display_lost(Display* display) {
    const int error = errno;
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    // Xlib's words for a connection the server closed.
    const std::string why =
        error == 0 || error == EPIPE ? "explicit kill or server shutdown" : std::strerror(error);
    fatal("Could not go on showing the board: the display went away: X connection to " +
          std::string(name != nullptr ? name : "the X server") + " broken (" + why + ")");
}

// The compositor's socket as libwayland finds it: WAYLAND_DISPLAY, an
// absolute path or a name in XDG_RUNTIME_DIR, "wayland-0" when unset.
std::string wayland_socket() {
    if (const char* fd = std::getenv("WAYLAND_SOCKET"); fd != nullptr && *fd != '\0')
        return "the socket handed over in WAYLAND_SOCKET";
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const std::string display = name != nullptr && *name != '\0' ? name : "wayland-0";
    if (display.front() == '/') return smashrequest::quoted_text(display);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime != nullptr ? runtime : "";
    return smashrequest::quoted_text(dir.empty() ? display : dir + "/" + display);
}

}  // namespace

void end_when_the_display_goes(SDL_Window* window) {
    const char* name = SDL_GetCurrentVideoDriver();
    const std::string_view driver = name != nullptr ? name : "";
    if (driver == "x11") {
        // SDL's X11 driver leaves Xlib's handler in place, and its libX11 is
        // this one: the handler is the process's own.
        XSetIOErrorHandler(on_display_lost);
        return;
    }
    if (driver != "wayland") return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_WAYLAND)
        wayland_display = info.info.wl.display;
}

void end_if_the_display_is_gone() {
    wl_display* display = wayland_display.load();
    if (display == nullptr) return;
    const int error = wl_display_get_error(display);
    if (error == 0) return;
    fatal("Could not go on showing the board: the display went away: Wayland connection to " +
          wayland_socket() + " broken (" + std::strerror(error) + ")");
}
