/*
 * Splits a list into pages, lays them out on a separate thread and shows the results.
 * PagedBoard::update() gives each new list, area or page height a new serial and asks
 * BoardPreparer for a layout; the thread queues the finished layout and wakes the main loop, and
 * take_finished() makes its textures on the caller's side. The serial ties these steps together:
 * results of an older one are dropped. Requests, results and the stop flag are shared under one
 * mutex, while the atomic cancel flag can be read during a layout without it.
 */
#include "main/board/pages.hpp"

#include "main/board/render.hpp"
#include "main/fatal.hpp"
#include "main/wake.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

// With a page height of 100, a title of 20 and three rows of 30, y goes 20, 50, 80. The third row
// would reach 110, so it opens a second page under a repeated title: slices {0, 0, 2} and {0, 2,
// 1}.
std::vector<Page> split_pages(const std::vector<QueueHeights>& heights, std::int64_t page_height) {
    // A height of zero or less leaves no room, which puts each row on a page of its own instead of
    // wrapping to a huge unsigned number.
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
        // A page that is still empty takes the stream whatever its height, so no blank page is
        // left before a tall one.
        if (!pages.back().empty() && y + opening > room) next_page();
        PageSlice slice{q, 0, 0};
        y += stream.title;
        for (std::size_t r = 0; r < stream.rows.size(); ++r) {
            // A slice takes its first row without this test, so a row taller than the page still
            // finds a place and the loop moves on.
            if (slice.count > 0 && y + stream.rows[r] > room) {
                pages.back().push_back(slice);
                next_page();
                slice = PageSlice{q, r, 0};
                y = stream.title;
            }
            ++slice.count;
            y += stream.rows[r];
        }
        // A stream without rows still gets a slice, with a count of 0, so its title is shown.
        pages.back().push_back(slice);
    }
    return pages;
}

QueueList page_list(const QueueList& queues, const Page& page) {
    QueueList list;
    list.reserve(page.size());
    for (const PageSlice& slice : page) {
        const auto& queue = queues.at(slice.queue);
        auto& part = list.emplace_back();
        part.stream_name = queue.stream_name;
        // The slice must lie within this queue's matches, as these iterators are not checked.
        // Pages must therefore come from a split of the same list.
        const auto first = queue.matches.begin() + static_cast<std::ptrdiff_t>(slice.first);
        part.matches.assign(first, first + static_cast<std::ptrdiff_t>(slice.count));
    }
    return list;
}

HiddenRows hidden_rows(const BoardLayout& layout) {
    HiddenRows hidden;
    hidden.all_streams = layout.all_streams;
    hidden.all_rows = layout.all_rows;
    // The counts are unsigned; taking the smaller value first keeps the difference from going
    // below zero. 12 rows with 9 whole give 3 hidden.
    hidden.rows = hidden.all_rows - std::min(hidden.all_rows, layout.rows_whole);
    hidden.streams = hidden.all_streams - std::min(hidden.all_streams, layout.streams_whole);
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

// --- the layout thread -----------------------------------------------------------

BoardPreparer::BoardPreparer(const BoardFonts& fonts)
    : row_file_(fonts.rows->file()),
      row_size_(fonts.rows->size()),
      row_key_(fonts.rows->key()),
      row_fallbacks_(fonts.rows->fallbacks()),
      header_file_(fonts.header->file()),
      header_size_(fonts.header->size()),
      header_key_(fonts.header->key()),
      header_fallbacks_(fonts.header->fallbacks()),
      show_round_(fonts.show_round) {
    if (!row_file_ || !header_file_) fatal("Could not start the layout thread: a font is not read");
    static_cast<void>(board_wake_event());
    // An SDL thread, so that SDL frees what it keeps per thread (its error
    // text) when the thread ends.
    thread_ = SDL_CreateThread(
        [](void* self) {
            // The thread may run before the constructor returns. It is started in the body, when
            // the members that work() reads are already set.
            static_cast<BoardPreparer*>(self)->work();
            return 0;
        },
        "board layout", this);
    if (thread_ == nullptr) fatal_sdl("Could not start the layout thread");
}

BoardPreparer::~BoardPreparer() {
    {
        // Setting the flag under the mutex means the thread cannot miss it between testing its
        // condition and going to sleep.
        const std::lock_guard lock(mutex_);
        stop_ = true;
        cancel_ = true;
    }
    wake_.notify_one();
    // The thread uses this object's members until it ends, so they must not be destroyed before
    // this returns.
    SDL_WaitThread(thread_, nullptr);
}

void BoardPreparer::start(LayoutRequest request) {
    {
        const std::lock_guard lock(mutex_);
        // Requests that wait together thus share one serial, so looking at either end of the queue
        // is enough.
        if (!requests_.empty() && requests_.back().serial != request.serial) requests_.clear();
        // With no layout under way this also sets the flag, which does no harm: work() clears it
        // before each layout.
        if (current_serial_ != request.serial) cancel_ = true;
        std::erase_if(done_, [&](const LayoutDone& d) { return d.serial != request.serial; });
        requests_.push_back(std::move(request));
    }
    wake_.notify_one();
}

std::vector<LayoutDone> BoardPreparer::take() {
    const std::lock_guard lock(mutex_);
    std::vector<LayoutDone> done = std::move(done_);
    done_.clear();
    return done;
}

// Runs on the layout thread without the mutex. It may use split_ freely because no other thread
// touches it.
BoardLayout BoardPreparer::lay_out(const BoardFonts& fonts, const LayoutRequest& request) {
    const QueueList& list = *request.list;
    if (!request.pages) {
        return lay_out_board(fonts, request.view, request.margin, list, {}, &cancel_);
    }
    // Lists are compared by pointer, not by content. split_ holds its own reference, so the
    // address cannot be reused by another list while the split is kept.
    const bool same_split = split_ && split_->list == request.list &&
                            split_->view.w == request.view.w && split_->view.h == request.view.h &&
                            split_->margin == request.margin &&
                            split_->page_height == request.page_height;
    if (!same_split) {
        split_.reset();
        const auto heights = board_entry_heights(
            fonts, request.margin, list, std::numeric_limits<std::uint64_t>::max(), &cancel_);
        // Heights from a cancelled run are not split or kept; split_ is already empty, so the next
        // request measures afresh.
        if (cancel_) {
            BoardLayout cancelled;
            cancelled.cancelled = true;
            return cancelled;
        }
        split_ = Split{request.list, request.view, request.margin, request.page_height,
                       split_pages(heights, request.page_height)};
    }
    const std::vector<Page>& pages = split_->pages;
    // A page number kept from a longer list may be past the end: page 4 of a list that now has 3
    // pages becomes page 0.
    const std::size_t page = request.page < pages.size() ? request.page : 0;
    if (pages.size() <= 1) {
        return lay_out_board(fonts, request.view, request.margin, list, {}, &cancel_);
    }
    return lay_out_board(fonts, request.view, request.margin, page_list(list, pages[page]),
                         PageOf{page, pages.size()}, &cancel_);
}

void BoardPreparer::work() {
    // The thread's own fonts: SDL_ttf's fonts are not safe across threads.
    FontSet rows(row_file_, row_size_, row_key_, row_fallbacks_);
    FontSet header(header_file_, header_size_, header_key_, header_fallbacks_);
    const BoardFonts fonts{&rows, &header, show_round_};
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
        if (stop_) return;
        LayoutRequest request = std::move(requests_.front());
        requests_.erase(requests_.begin());
        current_serial_ = request.serial;
        // Cleared under the mutex, together with setting the current serial, so a cancel from a
        // later start() is not wiped out.
        cancel_ = false;
        // The layout runs unlocked, so start() and take() need not wait for it.
        lock.unlock();
        BoardLayout layout = lay_out(fonts, request);
        lock.lock();
        current_serial_.reset();
        if (layout.cancelled || stop_) continue;
        // A request of a newer serial can arrive after the layout last looked at the cancel flag;
        // its result is then out of date.
        if (!requests_.empty() && requests_.front().serial != request.serial) continue;
        done_.push_back(LayoutDone{request.serial, std::move(layout)});
        wake_main_loop();
    }
}

// --- the board shown -------------------------------------------------------------

PagedBoard::PagedBoard(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                       std::optional<std::uint32_t> page_seconds, Clock::time_point start)
    : renderer_(renderer), margin_(margin), preparer_(fonts) {
    // An empty clock_ means that paging is off; the other methods test it for that.
    if (page_seconds) clock_.emplace(std::chrono::seconds(*page_seconds), start);
}

void PagedBoard::set_list(QueueListPtr list) {
    // After the first call list_ is never null, and update() does nothing before that. Clearing
    // asked_ makes the next update() take a new serial.
    list_ = list ? std::move(list) : std::make_shared<const QueueList>();
    asked_ = false;
}

void PagedBoard::keep_clear_below(std::optional<int> top) { clear_below_ = top; }

// page_ is kept, so the new layout is asked for the same page.
void PagedBoard::forget_picture() {
    shown_.reset();
    next_.reset();
    asked_ = false;
}

void PagedBoard::ask(std::size_t page) {
    preparer_.start(
        LayoutRequest{serial_, list_, view_, margin_, clock_.has_value(), page, page_height_});
}

void PagedBoard::take_finished(Clock::time_point now) {
    for (LayoutDone& done : preparer_.take()) {
        if (done.serial != serial_) continue;
        const PageOf page = done.layout.page;
        // If the picture shown already has this serial, the result can only serve as the next
        // page. Pages count from 0 and wrap: after page 2 of 3 comes (2 + 1) % 3 = 0.
        if (up_to_date()) {
            // The page after the one shown, ahead of its turn.
            if (page.page != (shown_->page.page + 1) % shown_->page.count) continue;
            next_.reset();
            next_ = Shown{done.serial, page, picture_of(renderer_, done.layout)};
            continue;
        }
        if (!clock_) {
            hidden_ = hidden_rows(done.layout);
            if (hidden_ != written_) hidden_news_ = true;
        }
        // A list that grows pages starts a page's time afresh; a new list
        // of pages keeps the time of the page shown.
        const bool had_pages = shown_ && shown_->page.count > 1;
        if (clock_ && page.count > 1 && !had_pages) clock_->turned(now);
        // The old textures go before the new ones are made, so that the
        // renderer's one canvas is free for the new picture.
        shown_.reset();
        next_.reset();
        shown_ = Shown{done.serial, page, picture_of(renderer_, done.layout)};
        // Takes the number of the page really laid out, which is 0 when the one asked for no
        // longer exists.
        page_ = page.page;
        fresh_ = true;
        if (page.count > 1) ask((page.page + 1) % page.count);
    }
}

void PagedBoard::update(Clock::time_point now) {
    if (!list_) return;
    const ViewportSize view = viewport_size(renderer_);
    std::int64_t page_height = view.h;
    if (clock_ && clear_below_) page_height = std::min<std::int64_t>(page_height, *clear_below_);
    // The serial must rise before ask(), which sends it along. The prepared next page belongs to
    // the old serial and goes too.
    if (!asked_ || view.w != view_.w || view.h != view_.h || page_height != page_height_) {
        view_ = view;
        page_height_ = page_height;
        asked_ = true;
        ++serial_;
        next_.reset();
        ask(page_);
    }
    take_finished(now);
    // A page whose time is up stays until the next one is ready. The new page's time then counts
    // from the actual turn, not from when it was due.
    if (clock_ && up_to_date() && next_ && now >= clock_->due()) {
        shown_ = std::move(next_);
        next_.reset();
        page_ = shown_->page.page;
        clock_->turned(now);
        fresh_ = true;
        ask((page_ + 1) % shown_->page.count);
    }
}

// Does not clear fresh_, so the answer stays true until draw() has run.
bool PagedBoard::changed(Clock::time_point now) {
    update(now);
    return fresh_;
}

void PagedBoard::draw(Clock::time_point now) {
    update(now);
    // Cleared after update(), which may itself bring a new picture that is drawn just below.
    fresh_ = false;
    if (shown_) draw_picture(renderer_, shown_->picture);
}

std::optional<PagedBoard::Clock::time_point> PagedBoard::next_turn() const {
    // Without a ready next page there is no time to wait for; the finished layout wakes the main
    // loop instead.
    if (!clock_ || !up_to_date() || !next_) return std::nullopt;
    return clock_->due();
}

std::string PagedBoard::take_hidden_line() {
    if (!hidden_news_) return {};
    hidden_news_ = false;
    // Recorded even when the line comes out empty. If 3 rows are hidden, then none, then 3 again,
    // the line is given a second time.
    written_ = hidden_;
    return hidden_ ? hidden_rows_line(*hidden_) : std::string();
}
