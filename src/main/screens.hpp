#pragma once

#include "main/config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
