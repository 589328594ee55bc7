/*
 * Cuts a list of streams into pages, works out from the time which page shows, and keeps a
 * prepared picture of it. In PagedBoard, changed() and draw() both start with fit_to_view(), which
 * notices a new list or drawing area and splits or measures again. With a preparer the layout
 * comes from another thread and take_prepared() turns it into textures; without one, draw()
 * prepares the picture itself when it is missing or shows another page. Lines about hidden rows
 * wait in the object until take_hidden_line() fetches them.
 */
#include "main/pages.hpp"

#include "main/fatal.hpp"
#include "main/render.hpp"

#include <algorithm>
#include <utility>

// With a page height of 100, a title of 40 and three rows of 30, the first page takes the title
// and two rows (40 + 30 + 30 = 100, which still fits). The third row would reach 130, so it opens
// a second page under the repeated title, as the slice with first 2 and count 1.
std::vector<Page> split_pages(const std::vector<QueueHeights>& heights, std::int64_t page_height) {
    const std::uint64_t room = page_height > 0 ? static_cast<std::uint64_t>(page_height) : 0;
    std::vector<Page> pages(1);
    std::uint64_t y = 0;
    const auto next_page = [&] {
        pages.emplace_back();
        y = 0;
    };
    for (std::size_t q = 0; q < heights.size(); ++q) {
        const QueueHeights& stream = heights[q];
        // A title goes on with its first row, so both must fit.
        const std::uint64_t opening =
            stream.title + (stream.rows.empty() ? 0 : stream.rows.front());
        // The test for an empty page keeps a stream too tall for any page from leaving a blank
        // page before it.
        if (!pages.back().empty() && y + opening > room) next_page();
        PageSlice slice{q, 0, 0};
        y += stream.title;
        for (std::size_t r = 0; r < stream.rows.size(); ++r) {
            // The first row of a slice is placed whatever its height. Without the count test a row
            // taller than the page would push out slices with a title and no rows.
            if (slice.count > 0 && y + stream.rows[r] > room) {
                pages.back().push_back(slice);
                next_page();
                slice = PageSlice{q, r, 0};
                y = stream.title;
            }
            ++slice.count;
            y += stream.rows[r];
        }
        // Also reached by a stream without rows, whose slice of count 0 still shows its title.
        pages.back().push_back(slice);
    }
    return pages;
}

// The page must come from a split of this same list, because the row range of a slice is used as
// it is.
std::vector<smashrequest::VuvadQueue> page_list(const std::vector<smashrequest::VuvadQueue>& queues,
                                                const Page& page) {
    std::vector<smashrequest::VuvadQueue> list;
    list.reserve(page.size());
    for (const PageSlice& slice : page) {
        const auto& queue = queues.at(slice.queue);
        auto& part = list.emplace_back();
        part.stream_name = queue.stream_name;
        const auto first = queue.matches.begin() + static_cast<std::ptrdiff_t>(slice.first);
        part.matches.assign(first, first + static_cast<std::ptrdiff_t>(slice.count));
    }
    return list;
}

HiddenRows hidden_rows(TTF_Font* row_font, std::uint32_t margin,
                       const std::vector<smashrequest::VuvadQueue>& queues, int view_height) {
    FontSet rows(row_font, nullptr, 0, "font");
    return hidden_rows(BoardFonts{&rows, &rows}, margin, queues, view_height);
}

HiddenRows hidden_rows(const BoardFonts& fonts, std::uint32_t margin,
                       const std::vector<smashrequest::VuvadQueue>& queues, int view_height) {
    HiddenRows hidden;
    hidden.all_streams = queues.size();
    // The totals are taken from the list, since the heights measured below stop at the bottom
    // edge.
    for (const auto& queue : queues) hidden.all_rows += queue.matches.size();
    // Only the entries up to the bottom edge are measured.
    const std::uint64_t room = view_height > 0 ? static_cast<std::uint64_t>(view_height) : 0;
    const auto heights = board_entry_heights(fonts, margin, queues, room);
    // What shows without pages is what the first page would hold. There is a first page even for
    // an empty list, so front() is valid.
    const Page first = split_pages(heights, view_height).front();
    std::size_t rows_shown = 0;
    for (const PageSlice& slice : first) rows_shown += slice.count;
    hidden.rows = hidden.all_rows - rows_shown;
    hidden.streams = hidden.all_streams - first.size();
    return hidden;
}

std::string hidden_rows_line(const HiddenRows& hidden) {
    if (hidden.rows == 0 && hidden.streams == 0) return {};
    std::string line =
        std::to_string(hidden.rows) + " of " + std::to_string(hidden.all_rows) + " match rows";
    if (hidden.streams > 0) {
        line += " and " + std::to_string(hidden.streams) + " of " +
                std::to_string(hidden.all_streams) + " streams";
    }
    return line +
           " do not fit the screen; set page_seconds to show them in turn, or take a smaller "
           "font_size or margin";
}

std::size_t PageClock::page_at(Clock::time_point now, std::size_t count) {
    if (count <= 1) {
        // One page does not turn; a list that grows pages starts a page's time afresh.
        page_ = 0;
        since_ = now;
        return 0;
    }
    // A list that shrank below the current page starts again at the first one, while the time
    // already spent still counts.
    if (page_ >= count) page_ = 0;
    if (now >= since_ + each_) {
        // Turns missed while nothing looked count too, so the pages keep their beat.
        const auto turns = static_cast<std::size_t>((now - since_) / each_);
        // With 10 s a page, three pages, page 1 on since 0 s and now at 25 s, two turns are due:
        // (1 + 2) % 3 gives page 0, and since_ moves to 20 s.
        page_ = (page_ + turns % count) % count;
        // Moved on by whole turns and not set to now, or the delay of each look would add up and
        // the pages would drift.
        since_ += each_ * static_cast<std::int64_t>(turns);
    }
    return page_;
}

// Only page_at() moves since_ on, so the time given here can lie in the past until page_at() has
// been called.
std::optional<PageClock::Clock::time_point> PageClock::next_turn(std::size_t count) const {
    if (count <= 1) return std::nullopt;
    return since_ + each_;
}

std::string page_number_text(std::size_t page, std::size_t count) {
    return std::to_string(page + 1) + "/" + std::to_string(count);
}

// The queues are those of this page alone, already cut by page_list(); page and count serve only
// the number, and page counts from 0.
PagePicture prepare_page(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                         std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues,
                         std::size_t page, std::size_t count, const BoardFonts* fonts) {
    PagePicture picture{fonts != nullptr
                            ? prepare_board(renderer, *fonts, margin, queues)
                            : prepare_board(renderer, row_font, header_font, margin, queues),
                        {},
                        {}};
    if (count <= 1) return picture;
    SurfacePtr number(
        TTF_RenderUTF8_Blended(row_font, page_number_text(page, count).c_str(), title_colour));
    if (!number) fatal_sdl("Could not render the page number");
    picture.number = texture_from_text_surface(renderer, number.get(), 0);
    // A number without a texture is left out and the board still shows, whereas a failed text
    // surface above is fatal.
    if (!picture.number.texture) return picture;
    // On the first title's line, ending 10 px short of the header's column.
    const Picture& board = picture.board;
    // With the header's column at x 1200 and a number 40 px wide, the number starts at 1150.
    picture.number_area = Area{board.header_area.x - 10 - picture.number.width, 0,
                               picture.number.width, picture.number.height};
    if (!board.composed) return picture;
    SDL_Texture* const frame_target = SDL_GetRenderTarget(renderer);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(renderer, &viewport);
    // If the board's texture cannot be drawn into, the number keeps its own texture and
    // draw_page() copies it over the board.
    if (SDL_SetRenderTarget(renderer, board.composed.get()) != 0) return picture;
    draw_texture(renderer, picture.number.texture.get(), picture.number_area);
    if (SDL_SetRenderTarget(renderer, frame_target) != 0) {
        fatal_sdl("Could not draw into the frame again");
    }
    SDL_RenderSetViewport(renderer, &viewport);
    // The number is now part of the composed board; keeping its texture would make draw_page()
    // draw it a second time.
    picture.number.texture.reset();
    return picture;
}

void draw_page(SDL_Renderer* renderer, const PagePicture& picture) {
    draw_picture(renderer, picture.board);
    if (picture.number.texture) {
        draw_texture(renderer, picture.number.texture.get(), picture.number_area);
    }
}

PagedBoard::PagedBoard(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                       std::uint32_t margin, std::optional<std::uint32_t> page_seconds,
                       Clock::time_point start, const BoardFonts* fonts)
    : renderer_(renderer),
      row_font_(row_font),
      header_font_(header_font),
      margin_(margin),
      page_seconds_(page_seconds),
      fonts_(fonts) {
    if (page_seconds_) clock_.emplace(std::chrono::seconds(*page_seconds_), start);
    // This choice holds for the object's life: off_thread() only asks whether preparer_ is set.
    // Both font sets need a file for it.
    if (!page_seconds_ && fonts_ != nullptr && fonts_->rows->file() && fonts_->header->file()) {
        preparer_ = std::make_unique<BoardPreparer>(*fonts_);
    }
}

// Without a preparer an empty picture_ is enough, as draw() then makes a new one. With one, only a
// new layout brings a picture, so view_ takes a size that no real area has and fit_to_view()
// starts it.
void PagedBoard::forget_picture() {
    picture_.reset();
    // The layout is made again for the renderer's new textures.
    if (off_thread()) view_ = ViewportSize{-1, -1};
}

void PagedBoard::take_prepared() {
    if (std::optional<BoardLayout> ready = preparer_->take_layout()) {
        // The old textures go before the new ones are made, so that the
        // renderer's one canvas is free for the new picture.
        picture_.reset();
        // What does not fit is said from the layout itself: measuring on
        // this thread would race the layout thread inside SDL.
        HiddenRows hidden;
        hidden.all_streams = ready->all_streams;
        hidden.all_rows = ready->all_rows;
        // The smaller value is subtracted, so the unsigned counts cannot wrap below zero.
        hidden.rows = hidden.all_rows - std::min(hidden.all_rows, ready->rows_whole);
        hidden.streams = hidden.all_streams - std::min(hidden.all_streams, ready->streams_whole);
        hidden_ = hidden;
        if (hidden_ != written_) hidden_news_ = true;
        picture_ = PagePicture{picture_of(renderer_, *ready), {}, {}};
        picture_page_ = 0;
        fresh_ = true;
    }
}

namespace {

// Whether two lists give the same board: only the names are drawn, and
// the rounds where they are shown.
bool draws_the_same(const std::vector<smashrequest::VuvadQueue>& a,
                    const std::vector<smashrequest::VuvadQueue>& b, bool rounds) {
    // Given both ends, std::equal is false for lists of different lengths and does not read past
    // the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const auto& x, const auto& y) {
        return x.stream_name == y.stream_name &&
               std::equal(x.matches.begin(), x.matches.end(), y.matches.begin(), y.matches.end(),
                          [&](const auto& m, const auto& n) {
                              return m.entrant1 == n.entrant1 && m.entrant2 == n.entrant2 &&
                                     (!rounds || m.round_text == n.round_text);
                          });
    });
}

}  // namespace

void PagedBoard::set_list(const std::vector<smashrequest::VuvadQueue>& list) {
    // has_list_ lets the first list through even when it is empty and so equal to the initial
    // list_.
    if (has_list_ && draws_the_same(list, list_, fonts_ != nullptr && fonts_->show_round)) return;
    has_list_ = true;
    list_ = list;
    // Makes the next fit_to_view() split or lay out again although the area is the same.
    view_ = ViewportSize{-1, -1};
    if (!off_thread()) picture_.reset();
}

void PagedBoard::fit_to_view() {
    const ViewportSize view = viewport_size(renderer_);
    if (view.w == view_.w && view.h == view_.h) return;
    view_ = view;
    if (off_thread()) {
        preparer_->start(list_, view, margin_);
    } else {
        picture_.reset();
    }
    if (clock_) {
        pages_ = split_pages(fonts_ != nullptr ? board_entry_heights(*fonts_, margin_, list_)
                                               : board_entry_heights(row_font_, margin_, list_),
                             view.h);
        return;
    }
    // Without pages the whole list is drawn as one, and what is hidden is said.
    pages_.assign(1, Page{});
    if (off_thread()) return;  // said when the layout is ready
    hidden_ = fonts_ != nullptr ? hidden_rows(*fonts_, margin_, list_, view.h)
                                : hidden_rows(row_font_, margin_, list_, view.h);
    if (hidden_ != written_) hidden_news_ = true;
}

bool PagedBoard::changed(Clock::time_point now) {
    fit_to_view();
    if (off_thread()) {
        take_prepared();
        return fresh_;
    }
    if (!picture_) return true;
    // page_at() moves the clock on, but a second call with the same time turns nothing more, so
    // draw() at that time gets the same page.
    const std::size_t page = clock_ ? clock_->page_at(now, pages_.size()) : 0;
    return page != picture_page_;
}

void PagedBoard::draw(Clock::time_point now) {
    fit_to_view();
    if (off_thread()) {
        take_prepared();
        // Cleared after take_prepared(), which may just have set it; the other way round changed()
        // would report a picture already drawn.
        fresh_ = false;
        if (picture_) draw_page(renderer_, *picture_);
        return;
    }
    const std::size_t page = clock_ ? clock_->page_at(now, pages_.size()) : 0;
    if (!picture_ || page != picture_page_) {
        // The old textures go before the new ones are made.
        picture_.reset();
        // The whole list is passed here, not page_list(): without pages, pages_ holds one empty
        // page, which would give an empty board.
        if (pages_.size() <= 1) {
            picture_ =
                prepare_page(renderer_, row_font_, header_font_, margin_, list_, 0, 1, fonts_);
        } else {
            picture_ = prepare_page(renderer_, row_font_, header_font_, margin_,
                                    page_list(list_, pages_[page]), page, pages_.size(), fonts_);
        }
        picture_page_ = page;
    }
    draw_page(renderer_, *picture_);
}

std::optional<PagedBoard::Clock::time_point> PagedBoard::next_turn() const {
    if (!clock_) return std::nullopt;
    return clock_->next_turn(pages_.size());
}

std::string PagedBoard::take_hidden_line() {
    if (!hidden_news_) return {};
    hidden_news_ = false;
    // Kept even when nothing is hidden and the line is empty, so if 5 hidden rows become 0 and
    // then 5 again, with a call after each, the line is given twice.
    written_ = hidden_;
    return hidden_ ? hidden_rows_line(*hidden_) : std::string();
}
