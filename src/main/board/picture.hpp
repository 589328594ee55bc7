#pragma once

#include "main/board/render.hpp"
#include "main/sdl_handles.hpp"

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One match row of the board.
struct Line {
    std::string text;          // the row's text as handed to SDL_ttf
    TexturePtr texture;        // what can show of it; null once composed, or if nothing shows
    std::uint32_t height = 0;  // the row's height: its names and its round on one baseline
    std::uint32_t width = 0;   // the texture's width
    std::uint32_t y = 0;       // the row's top edge
    bool odd = false;          // the board's 2nd, 4th, ... row: drawn on a band
    // The texture's rows above the names' line (ink of other fonts in the
    // row's margin) and its whole height.
    std::uint32_t ink_above = 0;
    std::uint32_t ink_height = 0;
    std::uint32_t text_down = 0;  // how far below the row's line the names' line begins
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
    // The rows' round texts at the right, where the rows show them.
    std::vector<PlacedTexture> rounds;
    TextTexture header;
    Area header_area;
    PlacedTexture number;  // the page number; none with one page
    // All of the above drawn over the background into the top-left part of
    // the renderer's canvas, copied opaque; the parts are then released.
    // Null where the renderer cannot draw into a texture or the canvas
    // cannot be as large as the drawing area: the parts are copied instead.
    std::shared_ptr<SDL_Texture> composed;
};

// Draws the parts into one texture, so that a frame copies the board in one
// plain copy whatever it holds. The pixels are those the parts give when
// copied over a frame cleared to `background`. Each renderer has one canvas
// for this, as large as the largest drawing area it has composed (at least
// its display), within its largest texture and 256 MiB; once the drawing
// area is back at half its size or less, it is made anew at that size, so
// that a window grown from outside does not keep it. Some GL renderers
// keep memory for every render target ever made, so one made per size would
// grow without end while a window is resized; on SDL's GL renderers a
// target is taken out of the renderer's framebuffer object before it goes,
// which would otherwise hold it. A drawing area of more than four screens
// of pixels (a window grown from outside) is not composed. While a picture
// holds the canvas, another picture of the same renderer gets a texture of
// its own.
void compose_picture(SDL_Renderer* renderer, Picture& picture, SDL_Color background);

// True while the renderer's window is no larger than its largest texture
// and 256 MiB of pixels. A window made larger from outside (a window
// manager, a script) is asked back to that size, and false: the frame is
// not drawn, since some drivers fail or abort the process on a larger
// surface.
bool window_drawable(SDL_Renderer* renderer);

// Lets the renderer's canvas go; called just before the renderer goes.
void release_canvas(SDL_Renderer* renderer);

// Copies the picture into the frame: the composed board, or else the parts
// in the board's order: stream titles, the bands of the odd rows, the header
// turned a quarter counter-clockwise, the row texts and their rounds, then the
// page number. A failed
// plain copy is left out; a failed rotated copy is fatal.
void draw_picture(SDL_Renderer* renderer, const Picture& picture);
