#pragma once

#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <optional>
#include <string>

// Why the board's data is old, kept with the list under the shared lock
// while the last refresh has failed.
struct Staleness {
    // When the board last got fresh data, or when the run began.
    std::chrono::steady_clock::time_point since;
    // A few words of the board's own; never text of the network or the key.
    std::string reason;
};

// "45 s", "3 min 10 s", "2 h 5 min".
std::string duration_text(std::chrono::steady_clock::duration span);

// "Not updated for 3 min 10 s: no answer from the tournament service".
std::string stale_text(const Staleness& stale, std::chrono::steady_clock::time_point now);

// The stale line in the bottom-left corner of the board, in the row font,
// light text on a dark box. Its texture is made again only when the text
// changes, that is about once a second.
class StaleNotice {
public:
    // `clear_right` pixels at the right edge stay free for the header; a
    // line that does not fit beside it shows its start.
    StaleNotice(SDL_Renderer* renderer, TTF_Font* font, unsigned margin, int clear_right = 0);

    // Draws the line for `stale` over the frame; nothing when it is empty.
    void draw(const std::optional<Staleness>& stale);

private:
    SDL_Renderer* renderer_;
    TTF_Font* font_;
    int margin_;
    int clear_right_;
    std::string text_;  // of texture_
    TexturePtr texture_;
    int width_ = 0;
    int height_ = 0;
};
