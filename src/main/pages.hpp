#pragma once

#include "main/board.hpp"
#include "main/picture.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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
std::vector<smashrequest::VuvadQueue> page_list(const std::vector<smashrequest::VuvadQueue>& queues,
                                                const Page& page);

// What of a list does not fit a drawing area `view_height` pixels high.
struct HiddenRows {
    std::size_t rows = 0;
    std::size_t all_rows = 0;
    std::size_t streams = 0;  // with not even their title on the screen
    std::size_t all_streams = 0;
    bool operator==(const HiddenRows&) const = default;
};
HiddenRows hidden_rows(const BoardFonts& fonts, std::uint32_t margin,
                       const std::vector<smashrequest::VuvadQueue>& queues, int view_height);
HiddenRows hidden_rows(TTF_Font* row_font, std::uint32_t margin,
                       const std::vector<smashrequest::VuvadQueue>& queues, int view_height);

// The line on standard error for rows that do not fit; empty when none is hidden.
std::string hidden_rows_line(const HiddenRows& hidden);

// Which page shows: each stays `each` long, and after the last comes the
// first. A new list keeps the page number while it has that page, and the
// page's time goes on.
class PageClock {
public:
    using Clock = std::chrono::steady_clock;
    PageClock(std::chrono::seconds each, Clock::time_point start) : each_(each), since_(start) {}

    // The page at `now` of a list of `count` pages.
    std::size_t page_at(Clock::time_point now, std::size_t count);
    // When the page turns next; nothing while there is one page or none.
    std::optional<Clock::time_point> next_turn(std::size_t count) const;

private:
    std::chrono::seconds each_;
    Clock::time_point since_;  // when the current page came on
    std::size_t page_ = 0;
};

// The text of the page number, "2/3".
std::string page_number_text(std::size_t page, std::size_t count);

// The board of page `page` of `count` of a list: prepare_board of the
// page's list, with the page number in the row font and the title colour at
// the top right, clear of the turned header, when there is more than one page.
struct PagePicture {
    Picture board;
    // The page number, where it could not be drawn into the composed board.
    TextTexture number;
    Area number_area;
};
PagePicture prepare_page(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                         std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues,
                         std::size_t page, std::size_t count, const BoardFonts* fonts = nullptr);
void draw_page(SDL_Renderer* renderer, const PagePicture& picture);

// The board of one list on the drawing area, page by page when `page_seconds`
// is set and the list does not fit. The picture of a page is prepared once
// per page, list and area; a frame only copies it.
class PagedBoard {
public:
    using Clock = std::chrono::steady_clock;
    PagedBoard(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
               std::uint32_t margin, std::optional<std::uint32_t> page_seconds,
               Clock::time_point start, const BoardFonts* fonts = nullptr);

    // A new list to show. One that draws the same as the list shown (the
    // same stream names and entrants, and rounds where shown) keeps the picture.
    void set_list(const std::vector<smashrequest::VuvadQueue>& list);
    // The picture is gone (the renderer lost its textures) or the drawing
    // area may have changed: it is prepared again when next drawn.
    void forget_picture();
    // False while the first picture of the layout thread is not ready: the
    // screen keeps what it shows until there is a board to draw.
    bool ready_to_draw() const { return !off_thread() || picture_.has_value(); }
    // True when the picture at `now` is not the one last drawn: a new list,
    // another drawing area or a page turn.
    bool changed(Clock::time_point now);
    // Draws the page at `now` into the frame.
    void draw(Clock::time_point now);
    // When the next page turn is due; nothing without pages.
    std::optional<Clock::time_point> next_turn() const;
    // The hidden-rows line, once for each list (and area) whose hidden rows
    // differ from the last written; empty otherwise and with pages.
    std::string take_hidden_line();

    std::size_t page_count() const { return pages_.size(); }

private:
    void fit_to_view();
    // Without pages, and with fonts opened from files, the whole list is
    // laid out on the preparer's thread, so that no list keeps the loop
    // from its events; the picture shown stays until the new one is ready.
    bool off_thread() const { return preparer_ != nullptr; }
    void take_prepared();

    SDL_Renderer* renderer_;
    TTF_Font* row_font_;
    TTF_Font* header_font_;
    std::uint32_t margin_;
    std::optional<std::uint32_t> page_seconds_;
    std::optional<PageClock> clock_;

    std::vector<smashrequest::VuvadQueue> list_;
    bool has_list_ = false;
    ViewportSize view_{-1, -1};  // the area the pages were split for
    std::vector<Page> pages_;
    std::optional<PagePicture> picture_;
    std::size_t picture_page_ = 0;

    std::optional<HiddenRows> hidden_;   // of the list and area, without pages
    std::optional<HiddenRows> written_;  // the last line written
    bool hidden_news_ = false;
    const BoardFonts* fonts_;
    std::unique_ptr<BoardPreparer> preparer_;
    bool fresh_ = false;  // a prepared picture not drawn yet
};
