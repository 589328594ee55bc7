#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <cstdint>

inline constexpr SDL_Color background_colour{0, 136, 206, 255};
inline constexpr std::chrono::nanoseconds frame_pause{33'333'333};

// Reads pending events until the queue is empty or a quit request (window
// closed, a termination signal, Escape pressed) is read. Returns true on a
// quit request; the events after it stay queued.
bool read_events_until_quit();

// Draws one frame after another until the user asks to quit. Every failure
// inside it is fatal.
void run_main_loop(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                   std::uint32_t margin);
