#pragma once

#include "main/fonts.hpp"
#include "main/picture.hpp"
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
// fallbacks) and the header's; and whether each row shows its round.
struct BoardFonts {
    FontSet* rows;
    FontSet* header;
    bool show_round = false;
};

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
// text wider than that is cut. Letters that no font has are written on standard error, once for
// the same list. Stops early, with `cancelled`, when `cancel` is set.
BoardLayout lay_out_board(const BoardFonts& fonts, ViewportSize view, std::uint32_t margin,
                          const std::vector<smashrequest::VuvadQueue>& queues,
                          const std::atomic<bool>* cancel = nullptr);

// The picture of a layout: its textures, composed where the renderer can.
Picture picture_of(SDL_Renderer* renderer, BoardLayout& layout);

// Lays out the board of `queues` on the renderer's current drawing area
// and makes its picture. `queues` is only read.
Picture prepare_board(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                      const std::vector<smashrequest::VuvadQueue>& queues);

// The same with every letter from `row_font`: no fallback is looked for.
Picture prepare_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues);

// The height of each stream's title and each of its rows, in the board's
// order (a title, then its rows), as the layout places them (a row with its
// round, where it shows one), without the margins.
std::vector<std::uint32_t> board_entry_heights(const BoardFonts& fonts,
                                               const std::vector<smashrequest::VuvadQueue>& queues);

// The room each entry of `queues` takes on the board, top to bottom, as
// prepare_board lays it out: a stream's title is its text's height and the
// margin below it, a match row its text's height (or its round's, where
// taller) and a margin above and below. A list whose entries add up to no more than the drawing
// area's height shows whole; pages are split on these heights. Measuring stops once the entries
// measured take more than `room`: the answer is then the part of the list up to there.
struct QueueHeights {
    std::uint64_t title = 0;
    std::vector<std::uint64_t> rows;
};
std::vector<QueueHeights> board_entry_heights(
    const BoardFonts& fonts, std::uint32_t margin,
    const std::vector<smashrequest::VuvadQueue>& queues,
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max());
// The same with every letter from `row_font`.
std::vector<QueueHeights> board_entry_heights(
    TTF_Font* row_font, std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues,
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max());

// Lays out boards on a thread of its own, with its own instances of the
// fonts, so that a long list never keeps the main loop from its events.
// When a layout is done it pushes an SDL event of ready_event() type.
class BoardPreparer {
public:
    // `fonts` must have been opened from files (FontSet::file()).
    explicit BoardPreparer(const BoardFonts& fonts);
    BoardPreparer(const BoardPreparer&) = delete;
    BoardPreparer& operator=(const BoardPreparer&) = delete;
    // Cancels a layout under way and waits for the thread.
    ~BoardPreparer();

    // Lays out `queues` for `view`; a layout still under way is cancelled.
    void start(std::vector<smashrequest::VuvadQueue> queues, ViewportSize view,
               std::uint32_t margin);
    // The layout of the latest start once it is done; nothing before that.
    // The caller makes the picture (picture_of) after letting its old one go.
    std::optional<BoardLayout> take_layout();

    static Uint32 ready_event();

private:
    void work();

    struct Request {
        std::vector<smashrequest::VuvadQueue> queues;
        ViewportSize view;
        std::uint32_t margin = 0;
    };
    FontFilePtr row_file_;
    int row_size_;
    std::string row_key_;
    FontFilePtr header_file_;
    int header_size_;
    std::string header_key_;
    bool show_round_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> request_;
    std::optional<BoardLayout> done_;
    bool stop_ = false;
    std::atomic<bool> cancel_{false};
    SDL_Thread* thread_ = nullptr;
};
