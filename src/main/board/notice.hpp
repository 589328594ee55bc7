#pragma once

#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Why the board's data is old, kept with the list under the shared lock
// while the last refresh has failed or the list came old.
struct Staleness {
    // When the answer of the list came, or when the board began to wait.
    std::chrono::steady_clock::time_point since;
    // A few words of the board's own, or the service's error message quoted;
    // never the key.
    std::string reason;
    // No data yet: the first answer is still awaited, and the line is the
    // reason alone.
    bool waiting = false;
};

// The stale line's words while the first answer is awaited.
inline constexpr const char* waiting_reason = "Waiting for the tournament service";

// "45 s", "3 min 10 s", "2 h 5 min".
std::string duration_text(std::chrono::steady_clock::duration span);

// "Not updated for 3 min 10 s: no answer from the tournament service".
std::string stale_text(const Staleness& stale, std::chrono::steady_clock::time_point now);

// "3 min old", "45 s old", "2 h old": the age in its largest unit.
std::string short_age_text(std::chrono::steady_clock::duration span);

// The rows of the stale line in `font` for a room `room` px wide, keeping
// the reason whole where it can: stale_text on one row when it fits, else
// the age in short, else the age on a row of its own above the reason,
// else the words wrapped over at most three rows, else the age in short
// and the reason wrapped. Narrower still, the age in short and as many of
// the reason's first words as three rows hold, then "…"; the age alone
// when not one word fits.
std::vector<std::string> stale_rows(const Staleness& stale,
                                    std::chrono::steady_clock::time_point now, TTF_Font* font,
                                    int room);

// The stale line in the bottom-left corner of the board, in the row font,
// light text on a dark box. Its textures are made again only when the text
// changes, that is about once a second.
class StaleNotice {
public:
    // `clear_right` pixels at the right edge stay free for the header; the
    // line takes more rows rather than reach into it.
    StaleNotice(SDL_Renderer* renderer, TTF_Font* font, unsigned margin, int clear_right = 0);

    // Draws the line for `stale` over the frame; nothing when it is empty.
    void draw(const std::optional<Staleness>& stale);

    // The room for the text beside the header in the drawing area.
    int room() const;
    // The top edge of the line's box for `stale` at `now`.
    int top(const Staleness& stale, std::chrono::steady_clock::time_point now) const;

private:
    SDL_Renderer* renderer_;
    TTF_Font* font_;
    int margin_;
    int clear_right_;
    std::vector<std::string> rows_;  // of textures_
    struct Row {
        TexturePtr texture;
        int width = 0;
        int height = 0;
    };
    std::vector<Row> textures_;
};
