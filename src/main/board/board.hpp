#pragma once

#include "main/board/fonts.hpp"
#include "main/board/picture.hpp"
#include "main/queue_list.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr SDL_Color background_colour{0, 136, 206, 255};
inline constexpr SDL_Color header_colour{130, 218, 255, 255};
inline constexpr SDL_Color title_colour{255, 255, 0, 255};
inline constexpr SDL_Color row_colour{255, 255, 255, 255};
// The header's light blue: it reads on the background and on the bands.
inline constexpr SDL_Color round_colour{130, 218, 255, 255};
inline constexpr const char* header_text = "D\u00e9part / Departure";

// The fonts one thread draws the board with: the rows' (with their
// fallbacks, if the set looks for them) and the header's; and whether each
// row shows its round.
struct BoardFonts {
    FontSet* rows;
    FontSet* header;
    bool show_round = false;
};

// Which page of how many a layout shows. With more than one, the page
// number is drawn at the top right.
struct PageOf {
    std::size_t page = 0;
    std::size_t count = 1;
};

// The fatal message for the board's fonts on `renderer`, or nothing: a row
// of the row font taller than the drawing area, the header turned longer
// than it is wide, or a font that fails to draw.
std::optional<std::string> board_fonts_cannot_show(SDL_Renderer* renderer, TTF_Font* row_font,
                                                   TTF_Font* header_font);

// The text of the page number, "2/3".
std::string page_number_text(std::size_t page, std::size_t count);

// The board of one list laid out on a drawing area of a given size, as
// surfaces: made on any thread, turned into a Picture on the renderer's.
struct BoardLayout {
    struct Text {
        SurfacePtr surface;  // null when nothing of it shows
        std::string text;
        std::uint32_t height = 0;
        std::uint32_t y = 0;
        bool odd = false;
        std::uint32_t ink_above = 0;  // the surface's rows above the line
        std::uint32_t down = 0;       // how far below its line the text's line begins
    };
    // A row's round text, at the right.
    struct Round {
        SurfacePtr surface;
        std::int64_t x = 0;
        std::uint32_t y = 0;  // the row's top edge, moved down to the names' baseline
        std::uint32_t height = 0;
        std::uint32_t ink_above = 0;  // the surface's rows above the line
    };
    ViewportSize view;
    std::uint32_t margin = 0;
    std::vector<Text> titles;
    std::vector<Text> rows;  // a row's height takes in its round's
    std::vector<Round> rounds;
    Text header;
    PageOf page;
    SurfacePtr number;  // the page number "2/3"; null with one page
    Area number_area;
    bool cancelled = false;
    // What fits whole above the bottom edge, for the line that says what
    // does not: the rows, and the streams whose title and first row (or
    // title alone, without rows) fit.
    std::size_t rows_whole = 0;
    std::size_t streams_whole = 0;
    std::size_t all_rows = 0;
    std::size_t all_streams = 0;
};

// Lays out the board of `queues` on a drawing area of `view`: the titles
// and rows above the bottom edge, each as far as its right edge, and the
// header. With `show_round`, a row whose match has a round text shows it
// right-aligned in a column that ends 10 px short of the header's column,
// and its names end 10 px short of the column. The column is as wide as
// the widest round text of `queues`, at most a third of the width; a round
// text wider than that is cut. With more than one page, the page number
// ends 10 px short of the header's column on the first title's line, and a
// title on that line ends 10 px short of the number. Letters that no font
// has are written on standard error, once for the same list. Stops early,
// with `cancelled`, when `cancel` is set.
BoardLayout lay_out_board(const BoardFonts& fonts, ViewportSize view, std::uint32_t margin,
                          const QueueList& queues, PageOf page = {},
                          const std::atomic<bool>* cancel = nullptr);

// The picture of a layout: its textures, composed where the renderer can.
Picture picture_of(SDL_Renderer* renderer, BoardLayout& layout);

// Lays out the board of `queues` on the renderer's current drawing area
// on this thread and makes its picture: for a board drawn once, such as the
// empty board while the first answer is awaited.
Picture prepare_board(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                      const QueueList& queues, PageOf page = {});

// The room each entry of `queues` takes on the board, top to bottom, as
// lay_out_board places it: a stream's title is its text's height and the
// margin below it, a match row its text's height (or its round's, where
// taller, on a shared baseline) and a margin above and below. Pages are split on these heights.
// Measuring stops once the entries measured take more than `room`, or with nothing once `cancel` is
// set.
struct QueueHeights {
    std::uint64_t title = 0;
    std::vector<std::uint64_t> rows;
};
std::vector<QueueHeights> board_entry_heights(
    const BoardFonts& fonts, std::uint32_t margin, const QueueList& queues,
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max(),
    const std::atomic<bool>* cancel = nullptr);
