#pragma once

#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A rendered line of text. `texture` is null when the text has nothing to
// draw (it is empty, or every character in it has zero width).
struct TextTexture {
    TexturePtr texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string text;  // what was handed to SDL_ttf
};

// A destination rectangle as the board computes it, before it is limited to
// what SDL_Rect can carry.
struct Area {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
};

struct ViewportSize {
    int w = 0;
    int h = 0;
};

// x and y to -2^30 .. 2^30-1, w and h to 1 .. 2^30-1: a computed size of 0
// is drawn one pixel wide or high, and no sum of two values can overflow.
SDL_Rect limit_rect(const Area& area);

// The 1x1 streaming texture the row bands are stretched from: red 0,
// green 30, blue 66. Only the green and blue bytes are written; the red
// byte keeps the zero of a newly made streaming texture.
TexturePtr create_band_texture(SDL_Renderer* renderer);

// The configuration keys of one font: its file and its size.
struct FontKeys {
    std::string_view font;
    std::string_view size;
};

// Which side of the window one line of a font must fit: the rows are
// upright (their line across the height), the header is turned a quarter.
enum class FontSide { across_height, across_width };

// The fatal message for a font the board cannot show, or nothing: a line
// taller than the window (or, turned, than it is wide) or than the
// renderer's textures, or a font that fails to measure or render `sample`.
// A size fault names the size's key, a font that fails names the font's.
std::optional<std::string> font_cannot_show(SDL_Renderer* renderer, TTF_Font* font,
                                            const FontKeys& keys, FontSide side,
                                            std::string_view sample);

// The texture of a rendered text surface, at most `max_width` pixels wide
// (0: no limit). The surface stays the caller's.
TextTexture texture_from_text_surface(SDL_Renderer* renderer, SDL_Surface* surface,
                                      std::uint32_t max_width);

// The size of the whole drawing area; asked afresh at every use.
ViewportSize viewport_size(SDL_Renderer* renderer);

// A plain copy stretched to `area`. A failed copy is left out of the frame.
void draw_texture(SDL_Renderer* renderer, SDL_Texture* texture, const Area& area);

// A copy rotated by `angle` degrees (clockwise) about `centre`, relative to
// the top-left corner of `area`. A failure is fatal.
void draw_texture_rotated(SDL_Renderer* renderer, SDL_Texture* texture, const Area& area,
                          double angle, SDL_Point centre);

// Presents the frame drawn, and waits until a GL renderer without a
// screen has drawn it: on the offscreen driver the swap ends nothing, and
// the driver would hold each frame's work and the textures it used.
void present_frame(SDL_Renderer* renderer);

// Sets the process's allocator so that the surfaces and textures made and
// freed in every frame reuse the same memory: glibc otherwise hands blocks
// above its mmap threshold back to the system and trims the heap after each
// frame, and the next frame pays page faults to clear fresh pages again.
void keep_frame_memory();
