#pragma once

#include "main/picture.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <limits>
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

// The room each entry of `queues` takes on the board, top to bottom, as
// prepare_board lays it out: a stream's title is its text's height and the
// margin below it, a match row its text's height and a margin above and
// below (an empty text keeps the height of a line). A list whose entries
// add up to no more than the drawing area's height shows whole; pages are
// split on these heights. Measuring stops once the entries measured take
// more than `room`: the answer is then the part of the list up to there.
struct QueueHeights {
    std::uint64_t title = 0;
    std::vector<std::uint64_t> rows;
};
std::vector<QueueHeights> board_entry_heights(
    TTF_Font* row_font, std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues,
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max());

// One frame's board from scratch: prepare_board, then draw_picture.
void draw_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);

// The same picture drawn the plain way: every title and row rendered whole
// and copied where it falls. The reference that the board is checked
// against, pixel for pixel.
void draw_board_whole(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);
