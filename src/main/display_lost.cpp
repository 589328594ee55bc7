#include "main/display_lost.hpp"

#include "main/fatal.hpp"

#include <SDL.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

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

}  // namespace

void end_when_the_display_goes() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::string_view(driver) != "x11") return;
    // SDL's X11 driver leaves Xlib's handler in place, and its libX11 is
    // this one: the handler is the process's own.
    XSetIOErrorHandler(on_display_lost);
}
