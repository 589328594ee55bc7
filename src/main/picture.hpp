#pragma once

#include "main/render.hpp"
#include "main/sdl_handles.hpp"

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

// One match row of the board.
struct Line {
    std::string text;  // the row's text as handed to SDL_ttf
    TexturePtr texture;  // the columns of it that can show; null: nothing to draw
    std::uint32_t height = 0;  // the whole text's height
    std::uint32_t width = 0;   // the texture's width
    std::uint32_t y = 0;       // the row's top edge
    bool odd = false;          // the board's 2nd, 4th, ... row: drawn on a band
};

// A texture and the rectangle it is copied to.
struct PlacedTexture {
    TexturePtr texture;
    Area area;
};

// The prepared board of one list on one drawing area: every texture made
// and placed. It is kept until a new list arrives or the area changes size;
// a frame only copies it.
struct Picture {
    ViewportSize view;  // the drawing area it was laid out for
    std::uint32_t margin = 0;
    TexturePtr band;
    std::vector<PlacedTexture> titles;
    std::vector<Line> lines;
    TextTexture header;
    Area header_area;
};

// Copies the picture into the frame in the board's order: stream titles,
// the bands of the odd rows, the header turned a quarter counter-clockwise,
// then the row texts on top. A failed plain copy is left out; a failed
// rotated copy is fatal.
void draw_picture(SDL_Renderer* renderer, const Picture& picture);
