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
inline constexpr const char* header_text = "D\u00e9part / Departure";

// The fonts one thread draws the board with: the rows' (with their
// fallbacks) and the header's.
struct BoardFonts {
    FontSet* rows;
    FontSet* header;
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
    };
    ViewportSize view;
    std::uint32_t margin = 0;
    std::vector<Text> titles;
    std::vector<Text> rows;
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
// header. Letters that no font has are written on standard error, once for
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
// order (a title, then its rows), as the layout places them, without the
// margins.
std::vector<std::uint32_t> board_entry_heights(const BoardFonts& fonts,
                                               const std::vector<smashrequest::VuvadQueue>& queues);

// The room each entry of `queues` takes on the board, top to bottom, as
// prepare_board lays it out: a stream's title is its text's height and the
// margin below it, a match row its text's height and a margin above and
// below. A list whose entries add up to no more than the drawing area's
// height shows whole; pages are split on these heights. Measuring stops
// once the entries measured take more than `room`: the answer is then the
// part of the list up to there.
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
    // The picture of the latest start once its layout is done, made on
    // `renderer`; nothing before that.
    std::optional<Picture> take(SDL_Renderer* renderer);
    // The same as a layout, for a caller that lets its old picture go
    // before the new one is composed (picture_of).
    std::optional<BoardLayout> take_layout();
    // Whether a layout is asked for or under way.
    bool busy();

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

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> request_;
    std::optional<BoardLayout> done_;
    bool working_ = false;
    bool stop_ = false;
    std::atomic<bool> cancel_{false};
    SDL_Thread* thread_ = nullptr;
};
