#pragma once

#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <initializer_list>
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

// Blended UTF-8 text up to its first NUL, rendered whole. A text wider than
// the renderer's largest texture is cut at that width; the part cut off
// would lie past the window's edge anyway.
TextTexture render_text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color colour);

// The text made of `parts`, one after the other, rendered only as far as it
// can show when `visible_width` pixels of it lie inside the drawing area.
// Every pixel of those columns, and the height, are those of the whole
// text. Each part must be valid UTF-8 without NUL and be followed in memory
// by a NUL byte, as a std::string cut at its first NUL is.
TextTexture render_visible_text(SDL_Renderer* renderer, TTF_Font* font,
                                std::initializer_list<std::string_view> parts, SDL_Color colour,
                                std::int64_t visible_width);

// The fatal message for a font that the board could not draw, or nothing.
// A line of the font must fit the renderer's largest texture height, and
// SDL_ttf must be able to make a surface of `sample` (or, with no sample, of
// a line as wide as it is high). `size_key` names the configuration key.
std::optional<std::string> font_too_tall(SDL_Renderer* renderer, TTF_Font* font,
                                         std::string_view size_key,
                                         std::string_view sample = {});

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

// Sets the process's allocator so that the surfaces and textures made and
// freed in every frame reuse the same memory: glibc otherwise hands blocks
// above its mmap threshold back to the system and trims the heap after each
// frame, and the next frame pays page faults to clear fresh pages again.
void keep_frame_memory();
