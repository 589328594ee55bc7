#pragma once

#include "main/render.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Names longer than this are cut, at a character boundary, before they are
// laid out: no real name comes near it, and it bounds the work of one list.
inline constexpr std::size_t longest_name_bytes = 64 * 1024;

// A name as the board shows it: up to its first NUL (where SDL_ttf would
// stop reading anyway) and at most longest_name_bytes. `name` is UTF-8.
std::string_view board_name(std::string_view name);

// `text` (UTF-8) in the order it is drawn from left to right. A text with a
// right-to-left character is laid out by FriBidi as one paragraph, in the
// direction of its first strong character, with Arabic joined into its
// presentation forms and mirrored brackets; any other text is returned as
// it is, so that its pixels are SDL_ttf's own, and so is a text longer than
// longest_name_bytes.
std::string visual_order(std::string_view text);

// A stream title's text and a match row's text as they are rendered: each
// name laid out on its own, the row left to right as entrant 1, " vs ",
// entrant 2.
std::string title_text(std::string_view stream_name);
std::string row_text(std::string_view entrant1, std::string_view entrant2);

// The texture of `text` as far as it can show: its first `visible_width`
// columns (at least one) of exactly what the whole text renders, and the
// whole text's height. A text whose whole line fits a surface of bounded
// size is rendered whole and cut; a longer one is rendered as a prefix that
// reaches past those columns, placed where its glyphs lie in the whole
// text. No texture when the text has nothing to draw (empty, or zero
// width). A failure of SDL_ttf is fatal and names the font's
// configuration key, `font_key`.
TextTexture render_visible(SDL_Renderer* renderer, TTF_Font* font, std::string_view font_key,
                           const std::string& text, SDL_Color colour, std::int64_t visible_width);
