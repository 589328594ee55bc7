#pragma once

#include "main/fonts.hpp"
#include "main/render.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Names longer than this are cut, at a character boundary, before they are
// laid out: no real name comes near it, and it bounds the work of one list.
inline constexpr std::size_t longest_name_bytes = 64 * 1024;

// A name as the board shows it: up to its first NUL (where SDL_ttf would
// stop reading anyway) and at most longest_name_bytes. `name` is UTF-8.
std::string_view board_name(std::string_view name);

// The pieces of a line, left to right: each name is a paragraph of its own,
// in the direction of its first strong letter. A stream title is its name,
// or the name of a stream the service names not at all when it is empty;
// a match row is entrant 1, " vs ", entrant 2; a round is its text.
std::vector<std::string> title_pieces(std::string_view stream_name);
std::vector<std::string> row_pieces(std::string_view entrant1, std::string_view entrant2);
std::vector<std::string> round_pieces(std::string_view round_text);

// One laid-out line: the surface of the columns that can show (null when
// nothing of it can draw), the line's height on the board and its
// baseline's row, so that two lines side by side can share a baseline.
struct LaidLine {
    SurfacePtr surface;
    std::uint32_t height = 0;
    std::uint32_t ascent = 0;
};

// Lays out `pieces` and renders the first `visible_width` columns (at least
// one) of it. A line that the row font draws whole, with no right-to-left
// letter and no script that needs shaping, is SDL_ttf's rendering of the
// pieces joined, in one call. Any other line is itemized by embedding
// level, script and font; each run is shaped by SDL_ttf in its direction
// and script and placed in visual order on one baseline, and the line is as
// tall as its tallest font. Only the runs and the parts of runs that reach
// into the visible columns (and a margin past them) are rendered, cut at
// grapheme cluster boundaries. Letters that no font has are drawn as the row
// font's missing glyph and added to `missing`. Safe on any thread whose
// `fonts` are its own. A failure of SDL_ttf that no fallback can avoid is
// fatal and names the font's key. Once `cancel` is set, it stops early
// with nothing.
LaidLine lay_out_line(FontSet& fonts, const std::vector<std::string>& pieces, SDL_Color colour,
                      std::int64_t visible_width, std::set<char32_t>& missing,
                      const std::atomic<bool>* cancel = nullptr);

// Whether lay_out_line draws `pieces` in one SDL_ttf call of the row font.
bool line_is_plain(FontSet& fonts, const std::vector<std::string>& pieces);

// The texture of a laid-out line, with the line's height. No texture when
// the line has nothing to draw.
TextTexture texture_of_line(SDL_Renderer* renderer, LaidLine& line);

// Code points as "U+0041 U+00E9", the first 24, then " and N more": the one
// way messages list letters.
std::string code_points(const std::vector<char32_t>& letters);

// The line "Letters that no installed font has: U+E000 U+E001 (stream
// "Main")" for the letters of one stream, or nothing when there are none.
std::string missing_letters_line(const std::set<char32_t>& letters, std::string_view stream);
