/*
 * Checks a requested window against SDL's side limit and the screens SDL sees, and works out the
 * size it will get. Each check returns nothing when all is well and otherwise a finished message,
 * so checks chain and stop at the first problem. The screen check and the full-screen size ask SDL
 * afresh on each call.
 */
#include "main/screens.hpp"

#include <SDL.h>

std::optional<std::string> window_side_problem(std::string_view key, std::uint32_t side) {
    if (side <= largest_window_side) return std::nullopt;
    return "Could not create the window: " + std::string(key) + " is " + std::to_string(side) +
           ", and SDL makes windows of at most " + std::to_string(largest_window_side) +
           " pixels a side";
}

std::optional<std::string> window_sides_problem(const Config& config) {
    if (auto problem = window_side_problem("w", config.w)) return problem;
    return window_side_problem("h", config.h);
}

// Sides come first, so a config wrong in both ways reports only the side. Without a `display`
// value, screen 0 is checked.
std::optional<std::string> window_problem(const Config& config) {
    if (auto problem = window_sides_problem(config)) return problem;
    return display_problem(config.display.value_or(0));
}

std::optional<std::string> display_problem(std::uint32_t index) {
    const int count = SDL_GetNumVideoDisplays();
    // The sign test must precede the cast: a negative count, SDL's failure result, would become a
    // huge unsigned number and let nearly every index through. With 2 screens, index 1 passes and
    // 2 does not.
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
        if (SDL_GetDisplayBounds(i, &bounds) == 0) {
            message += std::to_string(bounds.w) + " x " + std::to_string(bounds.h) + " at " +
                       std::to_string(bounds.x) + "," + std::to_string(bounds.y);
        } else {
            message += "size unknown";
        }
    }
    return message;
}

WindowSize window_size_of(int display, std::uint32_t w, std::uint32_t h, bool fullscreen) {
    const WindowSize asked{static_cast<int>(w), static_cast<int>(h)};
    if (!fullscreen) return asked;
    SDL_DisplayMode wanted{};
    wanted.w = asked.w;
    wanted.h = asked.h;
    SDL_DisplayMode mode{};
    if (SDL_GetClosestDisplayMode(display, &wanted, &mode) != nullptr) return {mode.w, mode.h};
    if (SDL_GetDesktopDisplayMode(display, &mode) == 0) return {mode.w, mode.h};
    return asked;
}
