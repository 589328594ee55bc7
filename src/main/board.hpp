#pragma once

#include "main/sdl_handles.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <vector>

// One match row of the board, built and released within one frame.
struct Line {
    std::string text;  // as handed to SDL_ttf: the part of the row that can show
    TexturePtr texture;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint32_t y = 0;  // the row's top edge
    bool odd = false;     // the board's 2nd, 4th, ... row: drawn on a band
};

inline constexpr SDL_Color header_colour{130, 218, 255, 255};
inline constexpr SDL_Color title_colour{255, 255, 0, 255};
inline constexpr SDL_Color row_colour{255, 255, 255, 255};
inline constexpr const char* header_text = "D\u00e9part / Departure";

// Draws one frame's board over the cleared frame: stream titles, match rows
// on alternating bands, and the header upright in the bottom-right corner.
// Everything it makes is released before it returns; `queues` is only read.
// Only what can show is rendered: the first pass stops at the bottom edge
// of the drawing area, and a text stops a little past its right edge.
void draw_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);

// The same picture with every title and row rendered, each text whole: the
// reference that draw_board is checked against, pixel for pixel.
void draw_board_whole(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin,
                      const std::vector<smashrequest::VuvadQueue>& queues);
