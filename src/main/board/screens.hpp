#pragma once

#include "main/config/config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Call before SDL starts its video. On a Wayland session (WAYLAND_DISPLAY
// or WAYLAND_SOCKET set) SDL is asked for its Wayland driver first, then
// X11, unless SDL_VIDEODRIVER names the driver: SDL itself would take X
// (Xwayland) whenever DISPLAY is set too.
void choose_video_driver();

// Starts SDL's video subsystem (SDL itself must be initialised) with the
// drivers choose_video_driver named, else with SDL's own choice; ends the
// run with fatal_video_start when neither starts.
void start_video();

// Call once SDL's video runs. SDL falls back to a driver that shows
// nothing when it finds no display; unless such a driver was asked for by
// name, the run ends with advice on how to give it one.
void require_a_display();

// Ends the run after SDL's video failed to start: SDL's words, and for
// the console's driver (kmsdrm) what is missing, a DRM device under
// `dri_folder` or the right to open it.
[[noreturn]] void fatal_video_start(const char* dri_folder = "/dev/dri");

// What stands in the way of SDL's kmsdrm driver on this machine: no
// card* device in `dri_folder`, or one the user may not open; nothing when
// a device opens.
std::optional<std::string> kmsdrm_problem(const char* dri_folder);

// SDL refuses to make a window with a longer side.
inline constexpr std::uint32_t largest_window_side = 16'384;

// The message for a window side SDL would refuse, or nothing.
std::optional<std::string> window_side_problem(std::string_view key, std::uint32_t side);

// The message for a window side of `config` (`w`, `h`) that SDL would
// refuse, or nothing.
std::optional<std::string> window_sides_problem(const Config& config);

// The same, then the message for a screen that `config`'s `display` names
// and SDL does not see. SDL's video subsystem must be running.
std::optional<std::string> window_problem(const Config& config);

// The message for a screen index (the `display` key) that SDL does not
// see, listing the screens it does see with their sizes; nothing when the
// screen is there. SDL's video subsystem must be running.
std::optional<std::string> display_problem(std::uint32_t index);

struct WindowSize {
    int w = 0;
    int h = 0;
};

// The size of the window start-up makes for w by h: that size, or in full
// screen the display mode SDL picks for it on `display` (the closest at
// least as large, else the display's current one). w and h are at most
// largest_window_side.
WindowSize window_size_of(int display, std::uint32_t w, std::uint32_t h, bool fullscreen);
