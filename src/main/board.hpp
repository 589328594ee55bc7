#pragma once

#include "main/picture.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <vector>

inline constexpr SDL_Color background_colour{0, 136, 206, 255};
inline constexpr SDL_Color header_colour{130, 218, 255, 255};
inline constexpr SDL_Color title_colour{255, 255, 0, 255};
inline constexpr SDL_Color row_colour{255, 255, 255, 255};
inline constexpr const char* header_text = "D\u00e9part / Departure";

// Lays out the board of `queues` on the renderer's current drawing area and
// renders what can show of it: the titles and rows above the bottom edge,
// each text as far as its right edge, and the header; then, where the
// renderer can draw into a texture, composes them over the background into
// one. `queues` is only read.
Picture prepare_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);

// One frame's board from scratch: prepare_board, then draw_picture.
void draw_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);

// The same picture drawn the plain way: every title and row rendered whole
// and copied where it falls. The reference that the board is checked
// against, pixel for pixel.
void draw_board_whole(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);
