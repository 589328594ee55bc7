/*
 * Picks SDL's video driver, starts video and explains in words why a window or display cannot be
 * had. choose_video_driver has to run before start_video, which reads drivers_chosen to know
 * whether a second try is worthwhile; require_a_display and the display checks ask SDL about the
 * running driver, so they come after it. The window and display checks return a message, or
 * nothing when all is well, while a failed start or a driver that shows nothing is fatal.
 */
#include "main/board/screens.hpp"

#include "main/fatal.hpp"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// A variable set to an empty string counts as unset.
bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

namespace {

// Whether choose_video_driver named the drivers.
bool drivers_chosen = false;

}  // namespace

// A driver named by the user is left alone. Otherwise, in a Wayland session, SDL is told to try
// Wayland and then X11; the hint counts only if it is set before video starts.
void choose_video_driver() {
    if (is_set("SDL_VIDEODRIVER")) return;
    if (!is_set("WAYLAND_DISPLAY") && !is_set("WAYLAND_SOCKET")) return;
    drivers_chosen = SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland,x11") == SDL_TRUE;
}

// Makes at most two attempts, the second only if the first was held to the drivers chosen above.
// The fatal message therefore carries the error of the last attempt.
void start_video() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return;
    // A stale WAYLAND_DISPLAY and no X: SDL's own choice then ends in a
    // driver that shows nothing, and require_a_display says what to do.
    if (drivers_chosen) {
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        drivers_chosen = false;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return;
    }
    fatal_video_start();
}

// Returns nothing as soon as one card opens, since the devices are then not what stops the driver.
std::optional<std::string> kmsdrm_problem(const char* dri_folder) {
    std::vector<std::string> cards;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened yields no entries instead of
    // throwing, and ends in the "no DRM device" message.
    for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
        // Only names beginning with "card" count, so render nodes such as renderD128 are passed
        // over.
        if (entry.path().filename().string().rfind("card", 0) == 0)
            cards.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting makes the order of tries and the message repeatable.
    // The order is by text, so card10 comes before card2.
    std::sort(cards.begin(), cards.end());
    if (cards.empty()) {
        return std::string("there is no DRM device (no ") + dri_folder +
               "/card*): the machine's graphics driver is not loaded, or it has no display "
               "hardware";
    }
    for (const auto& card : cards) {
        const int fd = ::open(card.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (errno == EACCES || errno == EPERM) {
            return "the user may not open " + card +
                   ": it must be in the video and render groups (usermod -aG video,render "
                   "<user>, then log in again)";
        }
    }
    return "no DRM device opens: " + cards.front() + ": " + std::strerror(errno);
}

// SDL's error is copied into the message first, before other calls can change it. The device check
// is added only when kmsdrm was asked for by name, and adds nothing if a card opens.
void fatal_video_start(const char* dri_folder) {
    std::string message = "Could not initialise SDL video: ";
    const char* why = SDL_GetError();
    message += why != nullptr && *why != '\0' ? why : "no error text from the library";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && std::string_view(asked) == "kmsdrm") {
        if (auto problem = kmsdrm_problem(dri_folder)) message += "; " + *problem;
    }
    fatal(message);
}

void require_a_display() {
    // A driver the user named is accepted even if it shows nothing, so offscreen runs remain
    // possible on request.
    if (is_set("SDL_VIDEODRIVER")) return;
    const char* chosen = SDL_GetCurrentVideoDriver();
    const std::string_view driver = chosen != nullptr ? chosen : "";
    if (driver != "offscreen" && driver != "dummy") return;
    fatal("Could not find a display: SDL found no X11 or Wayland display and chose its \"" +
          std::string(driver) +
          "\" driver, which shows nothing. Run the board in a desktop session, or give it a "
          "display: set WAYLAND_DISPLAY, or DISPLAY (for the user unit: systemctl --user "
          "import-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY), or name a video driver in "
          "SDL_VIDEODRIVER (kmsdrm on a machine without a desktop, x11 under xvfb-run)");
}

std::optional<std::string> window_side_problem(std::string_view key, std::uint32_t side) {
    if (side <= largest_window_side) return std::nullopt;
    return "Could not create the window: " + std::string(key) + " is " + std::to_string(side) +
           ", and SDL makes windows of at most " + std::to_string(largest_window_side) +
           " pixels a side";
}

// The width is checked first, so when both sides are too large only "w" is reported.
std::optional<std::string> window_sides_problem(const Config& config) {
    if (auto problem = window_side_problem("w", config.w)) return problem;
    return window_side_problem("h", config.h);
}

// The sides come first because they need nothing from SDL; with no display configured, display 0
// is checked.
std::optional<std::string> window_problem(const Config& config) {
    if (auto problem = window_sides_problem(config)) return problem;
    return display_problem(config.display.value_or(0));
}

std::optional<std::string> display_problem(std::uint32_t index) {
    const int count = SDL_GetNumVideoDisplays();
    // The count must be tested for being positive before the cast: a negative error result would
    // turn into a huge unsigned number and let any index pass. With 2 screens, indexes 0 and 1
    // pass and 2 is refused.
    if (count > 0 && index < static_cast<std::uint32_t>(count)) return std::nullopt;
    std::string message = "Could not open the window on display " + std::to_string(index) + ": ";
    if (count < 1) {
        const char* why = SDL_GetError();
        return message + "SDL sees no screen (" +
               (why != nullptr && *why != '\0' ? why : "no error text from the library") + ")";
    }
    message += "SDL sees " + std::to_string(count) + (count == 1 ? " screen," : " screens,") +
               " counted from 0:";
    for (int i = 0; i < count; ++i) {
        message += i == 0 ? " " : "; ";
        message += std::to_string(i) + ": ";
        SDL_Rect bounds{};
        // A screen whose bounds cannot be read is still listed, so the numbers shown stay those
        // the user can configure.
        if (SDL_GetDisplayBounds(i, &bounds) == 0) {
            message += std::to_string(bounds.w) + " x " + std::to_string(bounds.h) + " at " +
                       std::to_string(bounds.x) + "," + std::to_string(bounds.y);
        } else {
            message += "size unknown";
        }
    }
    return message;
}

// A windowed size is returned as asked. For fullscreen, SDL picks the closest mode at least as
// large: with modes 1920 x 1080 and 1280 x 720, asking for 1300 x 700 gives 1920 x 1080. If no
// mode is large enough the desktop's size is used, and the asked size only if that fails too.
WindowSize window_size_of(int display, std::uint32_t w, std::uint32_t h, bool fullscreen) {
    const WindowSize asked{static_cast<int>(w), static_cast<int>(h)};
    if (!fullscreen) return asked;
    // Format and refresh rate stay zero, which leaves them to SDL.
    SDL_DisplayMode wanted{};
    wanted.w = asked.w;
    wanted.h = asked.h;
    SDL_DisplayMode mode{};
    if (SDL_GetClosestDisplayMode(display, &wanted, &mode) != nullptr) return {mode.w, mode.h};
    if (SDL_GetDesktopDisplayMode(display, &mode) == 0) return {mode.w, mode.h};
    return asked;
}
