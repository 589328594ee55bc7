#pragma once

#include "main/board/fonts.hpp"
#include "main/board/render.hpp"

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
// baseline's row below the line's top, so that two lines side by side can
// share a baseline. The surface's first `ink_above` rows lie above the
// line's top; its rows past ink_above + height lie below the line.
struct LaidLine {
    SurfacePtr surface;
    std::uint32_t height = 0;
    std::uint32_t ink_above = 0;
    std::uint32_t ascent = 0;
};

// The rows above and below its line that a line's ink may take: the
// margins of its place on the board.
struct InkRoom {
    std::uint32_t above = 0;
    std::uint32_t below = 0;
};

// Lays out `pieces` and renders the first `visible_width` columns (at least
// one) of it. A line that the row font draws whole, with no right-to-left
// letter, no script that needs shaping and no combining mark, is SDL_ttf's
// rendering of the pieces joined, in one call. Any other line is itemized
// by embedding level, script and font; each run is shaped by SDL_ttf in its
// direction and script and placed in visual order on the row font's
// baseline, and the line is the row font's line: ink of other fonts above
// or below it takes up to `room`, and is cut there. A right-to-left piece
// that does not fit shows its start, at the last visible column. Only the
// runs and the parts of runs that reach into the visible columns (and a
// margin past them) are rendered, cut at grapheme cluster boundaries.
// Letters that the font chosen for them lacks are drawn as its missing
// glyph and added to `missing`. A letter the row font fails to render is
// drawn from a fallback from then on, and kept in `fonts.broken()`. Safe on
// any thread whose `fonts` are its own. A failure of SDL_ttf that no
// fallback can avoid is fatal and names the font's key. Once `cancel` is
// set, it stops early with nothing.
LaidLine lay_out_line(FontSet& fonts, const std::vector<std::string>& pieces, SDL_Color colour,
                      std::int64_t visible_width, std::set<char32_t>& missing,
                      const std::atomic<bool>* cancel = nullptr, InkRoom room = {});

// Whether lay_out_line draws `pieces` in one SDL_ttf call of the row font.
bool line_is_plain(FontSet& fonts, const std::vector<std::string>& pieces);

// The texture of a laid-out line, with the line's height. No texture when
// the line has nothing to draw.
TextTexture texture_of_line(SDL_Renderer* renderer, LaidLine& line);

// Code points as "U+0041 U+00E9", the first 24, then " and N more": the one
// way messages list letters.
std::string code_points(const std::vector<char32_t>& letters);

// The line "The font named by font fails to draw U+005A U+0061 (...);
// those letters are drawn from another font", naming every letter the row
// font has failed to draw so far, or nothing when there are none.
std::string broken_letters_line(const FontSet& fonts);

// The line "Letters that no installed font has: U+E000 U+E001 (stream
// "Main")" for the letters of one stream, or nothing when there are none.
std::string missing_letters_line(const std::set<char32_t>& letters, std::string_view stream);
