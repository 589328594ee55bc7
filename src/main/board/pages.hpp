#pragma once

#include "main/board/board.hpp"
#include "main/board/picture.hpp"
#include "main/queue_list.hpp"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One stream's part of a page: its title, then its rows from `first`, `count` of them.
struct PageSlice {
    std::size_t queue = 0;
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const PageSlice&) const = default;
};
using Page = std::vector<PageSlice>;

// Splits the list whose entries take `heights` (board_entry_heights) into
// pages of `page_height` pixels, in its order. A page holds the titles and
// rows that fit whole; a stream that goes on from the page before repeats
// its title; a title moves on with its first row rather than end a page; a
// row too tall for any page gets a page of its own (with its title) and is
// cut. An empty list is one empty page.
std::vector<Page> split_pages(const std::vector<QueueHeights>& heights, std::int64_t page_height);

// The list a page shows: each slice's stream with only the slice's rows.
QueueList page_list(const QueueList& queues, const Page& page);

// What of a list does not fit a drawing area, as its layout counts it.
struct HiddenRows {
    std::size_t rows = 0;
    std::size_t all_rows = 0;
    std::size_t streams = 0;  // with not even their title on the screen
    std::size_t all_streams = 0;
    bool operator==(const HiddenRows&) const = default;
};
HiddenRows hidden_rows(const BoardLayout& layout);

// The line on standard error for rows that do not fit; empty when none is hidden.
std::string hidden_rows_line(const HiddenRows& hidden);

// The time of the page shown: it has had its time `each` after it came on.
class PageClock {
public:
    using Clock = std::chrono::steady_clock;
    PageClock(std::chrono::seconds each, Clock::time_point start) : each_(each), since_(start) {}

    // When the page shown has had its time.
    Clock::time_point due() const { return since_ + each_; }
    // A page came on at `now`.
    void turned(Clock::time_point now) { since_ = now; }

private:
    std::chrono::seconds each_;
    Clock::time_point since_;  // when the page shown came on
};

// What the layout thread is asked for: a list on a drawing area, whole, or
// one page of it.
struct LayoutRequest {
    // Tells one request's layouts from another's; a new serial drops the
    // layouts of the ones before.
    std::uint64_t serial = 0;
    QueueListPtr list;
    ViewportSize view;
    std::uint32_t margin = 0;
    // With pages: the page wanted (the first when the list has fewer) and
    // the height the pages' rows must end above.
    bool pages = false;
    std::size_t page = 0;
    std::int64_t page_height = 0;
};

// A finished layout of a request.
struct LayoutDone {
    std::uint64_t serial = 0;
    BoardLayout layout;
};

// Lays out boards on a thread of its own, with its own instances of the
// fonts, so that no list keeps the main loop from its events. The split of
// a list into pages is kept for the next page of the same list and area.
// When a layout is done it wakes the main loop (wake_main_loop).
class BoardPreparer {
public:
    // `fonts` must have been opened from files (FontSet::file()).
    explicit BoardPreparer(const BoardFonts& fonts);
    BoardPreparer(const BoardPreparer&) = delete;
    BoardPreparer& operator=(const BoardPreparer&) = delete;
    // Cancels a layout under way and waits for the thread.
    ~BoardPreparer();

    // Asks for a layout. One of another serial cancels the layout under way
    // and those still waiting; one of the same serial waits its turn.
    void start(LayoutRequest request);
    // The layouts finished since the last call, in the order asked.
    std::vector<LayoutDone> take();

private:
    void work();
    BoardLayout lay_out(const BoardFonts& fonts, const LayoutRequest& request);

    FontFilePtr row_file_;
    int row_size_;
    std::string row_key_;
    bool row_fallbacks_;
    FontFilePtr header_file_;
    int header_size_;
    std::string header_key_;
    bool header_fallbacks_;
    bool show_round_;

    // The pages of the list last split, used by the thread alone.
    struct Split {
        QueueListPtr list;
        ViewportSize view;
        std::uint32_t margin = 0;
        std::int64_t page_height = 0;
        std::vector<Page> pages;
    };
    std::optional<Split> split_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<LayoutRequest> requests_;
    std::vector<LayoutDone> done_;
    std::optional<std::uint64_t> current_serial_;  // of the layout under way
    bool stop_ = false;
    std::atomic<bool> cancel_{false};
    SDL_Thread* thread_ = nullptr;
};

// The board of one list on the drawing area, page by page when
// `page_seconds` is set and the list does not fit. Every layout is made on
// the layout thread; this side only makes the textures of finished
// layouts and copies the picture into the frame. With pages, the next page
// is laid out while one shows, and a page turns once its time is up and
// the next is ready.
class PagedBoard {
public:
    using Clock = std::chrono::steady_clock;
    // `fonts` must have been opened from files (FontSet::file()).
    PagedBoard(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
               std::optional<std::uint32_t> page_seconds, Clock::time_point start);

    // A new list to show (null: an empty one). The picture shown stays until
    // the new one is ready.
    void set_list(QueueListPtr list);
    // The top edge of a line drawn over the board's bottom (the stale line),
    // nothing while none shows. With pages, no row reaches below it.
    void keep_clear_below(std::optional<int> top);
    // The picture is gone (the renderer lost its textures): it is laid out again.
    void forget_picture();
    // False until the first picture is ready: the screen keeps what it
    // shows until there is a board to draw.
    bool ready_to_draw() const { return shown_.has_value(); }
    // Whether the picture shown is of the latest list, drawing area and room.
    bool up_to_date() const { return shown_ && shown_->serial == serial_; }
    // True when the picture at `now` is not the one last drawn: a finished
    // layout of a new list or area, or a page turn.
    bool changed(Clock::time_point now);
    // Draws the picture at `now` into the frame.
    void draw(Clock::time_point now);
    // When the next page turn is due: only while the next page is ready.
    std::optional<Clock::time_point> next_turn() const;
    // The hidden-rows line, once for each list (and area) whose hidden rows
    // differ from the last written; empty otherwise and with pages.
    std::string take_hidden_line();

    std::size_t page_count() const { return shown_ ? shown_->page.count : 0; }
    std::size_t page_shown() const { return shown_ ? shown_->page.page : 0; }

private:
    void update(Clock::time_point now);
    void ask(std::size_t page);
    void take_finished(Clock::time_point now);

    SDL_Renderer* renderer_;
    std::uint32_t margin_;
    std::optional<PageClock> clock_;
    BoardPreparer preparer_;

    QueueListPtr list_;
    ViewportSize view_{-1, -1};  // the area of the latest request
    std::optional<int> clear_below_;
    std::int64_t page_height_ = -1;
    bool asked_ = false;
    std::uint64_t serial_ = 0;  // of the latest request
    std::size_t page_ = 0;      // the page number kept for a new list

    struct Shown {
        std::uint64_t serial = 0;
        PageOf page;
        Picture picture;
    };
    std::optional<Shown> shown_;
    std::optional<Shown> next_;  // the page after the one shown, ready
    bool fresh_ = false;         // a picture not drawn yet

    std::optional<HiddenRows> hidden_;   // of the list and area, without pages
    std::optional<HiddenRows> written_;  // the last line written
    bool hidden_news_ = false;
};
