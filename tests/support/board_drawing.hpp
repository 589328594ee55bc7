#pragma once

// Drawing helpers of the board tests: the board drawn in one go, and the
// plain reference it is checked against.

#include "main/board/board.hpp"
#include "main/board/render.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Blended UTF-8 text up to its first NUL, rendered whole. A text wider than
// the renderer's largest texture is cut at that width. A failure is fatal.
TextTexture render_text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color colour);

// The board's fonts read from files, as the layout thread opens its own,
// with every letter from the row font: no fallback is looked for.
struct FileFonts {
    FontSet rows;
    FontSet header;
    FileFonts(const char* row_path, int row_size, const char* header_path, int header_size);
    BoardFonts board() { return {&rows, &header}; }
};

}  // namespace testsupport

// One frame's board from scratch: prepare_board, then draw_picture. With
// fonts alone, every letter comes from them.
void draw_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);
void draw_board(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                const std::vector<smashrequest::VuvadQueue>& queues);

// The same picture drawn the plain way: every title and row laid out whole
// and copied where it falls.
void draw_board_whole(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);
void draw_board_whole(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                      const std::vector<smashrequest::VuvadQueue>& queues);
