// Pages of a list that does not fit, on a software renderer: the split, the
// page clock, each page against the board of the list it shows, and the
// line that says what is hidden without pages.

#include "main/board/pages.hpp"
#include "main/board/board.hpp"
#include "main/sdl_handles.hpp"
#include "smashrequest/streams.hpp"
#include "support/board_drawing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using smashrequest::Match;
using smashrequest::VuvadQueue;
using namespace std::chrono_literals;

namespace {

const char* const sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr std::uint32_t margin = 5;
constexpr int width = 400;

// Streams "S0", "S1", ... with the given numbers of rows.
std::vector<VuvadQueue> list_of(const std::vector<int>& rows,
                                const std::vector<std::string>& names = {}) {
    std::vector<VuvadQueue> list;
    for (std::size_t q = 0; q < rows.size(); ++q) {
        VuvadQueue& queue = list.emplace_back();
        queue.stream_name = q < names.size() ? names[q] : "S" + std::to_string(q);
        for (int r = 0; r < rows[q]; ++r) {
            queue.matches.push_back(
                Match{"P" + std::to_string(q) + "." + std::to_string(r), "Q", "L", 1, "R"});
        }
    }
    return list;
}

// A software renderer over a surface of one size.
struct Canvas {
    SurfacePtr surface;
    RendererPtr renderer;
    Canvas(int w, int h) {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
        if (surface) renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        if (!renderer) ADD_FAILURE() << SDL_GetError();
    }
    void clear() {
        SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
        SDL_RenderClear(renderer.get());
    }
    Uint32 at(int x, int y) const {
        const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        return reinterpret_cast<const Uint32*>(row)[x];
    }
    std::vector<Uint32> frame() {
        SDL_RenderFlush(renderer.get());
        std::vector<Uint32> pixels;
        for (int y = 0; y < surface->h; ++y)
            for (int x = 0; x < surface->w; ++x) pixels.push_back(at(x, y));
        return pixels;
    }
};

class PagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0) << SDL_GetError();
        row_font.reset(TTF_OpenFont(sans, 16));
        header_font.reset(TTF_OpenFont(sans_bold, 18));
        ASSERT_TRUE(row_font && header_font) << SDL_GetError();
        files = std::make_unique<testsupport::FileFonts>(sans, 16, sans_bold, 18);
        line = TTF_FontHeight(row_font.get());
    }
    static void TearDownTestSuite() {
        files.reset();
        row_font.reset();
        header_font.reset();
        TTF_Quit();
        SDL_Quit();
    }
    // A title's and a row's room on the board.
    static int title() { return line + static_cast<int>(margin); }
    static int row() { return line + 2 * static_cast<int>(margin); }

    // The pixels of `list`'s page `page` of `count` as the pages draw it,
    // and of prepare_board of the same sub-list.
    static void expect_page_is_its_board(const std::vector<VuvadQueue>& list, const Page& page,
                                         std::size_t index, std::size_t count, int height) {
        Canvas paged(width, height);
        paged.clear();
        const auto sub = page_list(list, page);
        const Picture picture =
            prepare_board(paged.renderer.get(), fonts(), margin, sub, PageOf{index, count});
        draw_picture(paged.renderer.get(), picture);
        const auto got = paged.frame();

        Canvas plain(width, height);
        plain.clear();
        draw_board(plain.renderer.get(), row_font.get(), header_font.get(), margin, sub);
        const auto want = plain.frame();

        // The same pixels everywhere but under the page number.
        const Area number = picture.number.area;
        const auto in_number = [&](int x, int y) {
            return count > 1 && x >= number.x && x < number.x + number.w && y >= number.y &&
                   y < number.y + number.h;
        };
        int differing = 0;
        int number_ink = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                if (!in_number(x, y)) {
                    differing += got[i] != want[i] ? 1 : 0;
                    continue;
                }
                Uint8 r = 0, g = 0, b = 0;
                SDL_GetRGB(got[i], paged.surface->format, &r, &g, &b);
                number_ink += r > 200 && g > 200 && b < 100 ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0) << "page " << index;
        if (count > 1) {
            EXPECT_GT(number_ink, 10) << "page " << index;
            // Clear of the turned header's column.
            EXPECT_LE(number.x + number.w, picture.header_area.x) << "page " << index;
        }
    }

    static BoardFonts fonts() { return files->board(); }

    static inline FontPtr row_font;
    static inline FontPtr header_font;
    static inline std::unique_ptr<testsupport::FileFonts> files;
    static inline int line = 0;
};

// The page height of a case: so many titles and rows, and some pixels more.
struct Room {
    int titles;
    int rows;
    int extra;
};

struct SplitCase {
    const char* name;
    std::vector<int> rows;  // of each stream
    Room room;
    std::vector<Page> want;
    // When set, the streams shown, by name, from streams A, B, C.
    std::vector<std::string> streams;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public PagesTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, PagesHoldWhatFitsAndEachIsTheBoardOfItsList) {
    const SplitCase& c = GetParam();
    auto list = list_of(c.rows, c.streams.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"A", "B", "C"});
    if (!c.streams.empty()) list = smashrequest::select_streams(list, c.streams).queues;
    const int height = c.room.titles * title() + c.room.rows * row() + c.room.extra;

    const auto pages = split_pages(board_entry_heights(fonts(), margin, list), height);
    EXPECT_EQ(pages, c.want);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        expect_page_is_its_board(list, pages[i], i, pages.size(), height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{"fits", {2, 1}, {2, 3, 0}, {{{0, 0, 2}, {1, 0, 1}}}, {}},
        SplitCase{"two_pages", {2, 2}, {1, 2, 0}, {{{0, 0, 2}}, {{1, 0, 2}}}, {}},
        SplitCase{"three_pages", {2, 2, 1}, {1, 2, 3}, {{{0, 0, 2}}, {{1, 0, 2}}, {{2, 0, 1}}}, {}},
        SplitCase{"stream_goes_on", {5}, {1, 2, 0}, {{{0, 0, 2}}, {{0, 2, 2}}, {{0, 4, 1}}}, {}},
        // Room for stream 1's title below stream 0, but not for its first row.
        SplitCase{"title_not_left_alone", {1, 2}, {2, 2, -1}, {{{0, 0, 1}}, {{1, 0, 2}}}, {}},
        SplitCase{"empty_stream_takes_its_title",
                  {1, 0, 1},
                  {2, 2, -1},
                  {{{0, 0, 1}, {1, 0, 0}}, {{2, 0, 1}}},
                  {}},
        // Each row is taller than what is left of a page below its title.
        SplitCase{"row_taller_than_the_page",
                  {0, 2},
                  {1, 0, 8},
                  {{{0, 0, 0}}, {{1, 0, 1}}, {{1, 1, 1}}},
                  {}},
        SplitCase{"empty_list", {}, {1, 1, 0}, {{}}, {}},
        // Only C and A, in that order, make the pages.
        SplitCase{
            "streams_with_pages", {2, 3, 1}, {1, 2, 0}, {{{0, 0, 1}}, {{1, 0, 2}}}, {"C", "A"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The heights are the board's own: the rows' tops that prepare_board lays
// out are the running sums, with a row of stacked marks among them.
TEST_F(PagesTest, EntryHeightsAreTheBoardsLayout) {
    std::vector<VuvadQueue> list = list_of({2, 0, 2});
    list[0].matches[1].entrant1 = "A\xe1\xba\xa4\xcc\x82\xcc\x82\xcc\x82";
    list[2].stream_name.clear();
    Canvas canvas(width, 2000);
    const Picture picture = prepare_board(canvas.renderer.get(), fonts(), margin, list);
    const auto heights = board_entry_heights(fonts(), margin, list);
    ASSERT_EQ(heights.size(), list.size());
    std::vector<std::uint64_t> tops;
    std::uint64_t y = 0;
    for (const auto& stream : heights) {
        y += stream.title;
        for (const auto h : stream.rows) {
            tops.push_back(y);
            y += h;
        }
    }
    std::vector<std::uint64_t> board_tops;
    for (const Line& l : picture.lines) board_tops.push_back(l.y);
    EXPECT_EQ(tops, board_tops);
    // Marks stacked above the row font's line leave the row as tall as any.
    EXPECT_EQ(heights[0].rows[1], heights[0].rows[0]);

    // Measuring stops past the room asked for.
    const auto prefix = board_entry_heights(fonts(), margin, list_of({50, 50}), 100);
    ASSERT_EQ(prefix.size(), 1u);
    EXPECT_LT(prefix[0].rows.size(), 50u);
}

// Takes what the layout thread finishes until the board shows its latest
// list and area, at page `page` when one is named; false past a deadline.
bool settle(PagedBoard& board, std::chrono::steady_clock::time_point now,
            std::optional<std::size_t> page = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        board.changed(now);
        if (board.up_to_date() && (!page || board.page_shown() == *page)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        SDL_Event event;
        // Any event, or none within the wait: the board is asked again.
        SDL_WaitEventTimeout(&event, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
}

// Settles for the next page: the one after the shown one is laid out
// ahead, so that a turn at its time finds it ready.
bool next_ready(PagedBoard& board, std::chrono::steady_clock::time_point now) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!board.next_turn()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        SDL_Event event;
        SDL_WaitEventTimeout(&event, 50);
        board.changed(now);
    }
    return true;
}

// A list that fits is the board without pages exactly, also with pages on.
TEST_F(PagesTest, ListThatFitsIsTheBoardWithoutANumber) {
    const auto list = list_of({3, 2});
    const int height = 2 * title() + 5 * row();
    for (const std::optional<std::uint32_t> seconds :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{2}}) {
        Canvas paged(width, height);
        const auto t0 = std::chrono::steady_clock::now();
        PagedBoard board(paged.renderer.get(), fonts(), margin, seconds, t0);
        board.set_list(std::make_shared<const QueueList>(list));
        ASSERT_TRUE(settle(board, t0));
        paged.clear();
        board.draw(t0);
        EXPECT_EQ(board.page_count(), 1u);
        EXPECT_FALSE(board.next_turn());
        Canvas plain(width, height);
        plain.clear();
        draw_board(plain.renderer.get(), row_font.get(), header_font.get(), margin, list);
        EXPECT_TRUE(paged.frame() == plain.frame());
    }
}

// The board turns its pages at their time, each page drawn as laid out for
// it; a page turns only once the next is ready; a new list keeps the page
// number it still has, and the page's time goes on; a list with fewer
// pages goes to the first.
TEST_F(PagesTest, PagedBoardTurnsAndKeepsItsPage) {
    const int height = title() + 2 * row();
    Canvas canvas(width, height);
    const auto t0 = std::chrono::steady_clock::now();
    PagedBoard board(canvas.renderer.get(), fonts(), margin, 2, t0);
    const auto list = list_of({2, 2, 2});
    board.set_list(std::make_shared<const QueueList>(list));
    ASSERT_TRUE(settle(board, t0, 0));
    EXPECT_TRUE(board.changed(t0));
    const auto shows = [&](std::chrono::milliseconds at, const std::vector<VuvadQueue>& of,
                           std::size_t page, std::size_t count) {
        canvas.clear();
        board.draw(t0 + at);
        const auto got = canvas.frame();
        const auto pages = split_pages(board_entry_heights(fonts(), margin, of), height);
        Canvas want(width, height);
        want.clear();
        draw_picture(want.renderer.get(),
                     prepare_board(want.renderer.get(), fonts(), margin,
                                   page_list(of, pages.at(page)), PageOf{page, count}));
        return board.page_shown() == page && board.page_count() == count && got == want.frame();
    };
    EXPECT_TRUE(shows(0ms, list, 0, 3));
    ASSERT_TRUE(next_ready(board, t0));
    EXPECT_EQ(board.next_turn(), t0 + 2000ms);
    EXPECT_FALSE(board.changed(t0 + 1999ms));
    EXPECT_TRUE(board.changed(t0 + 2000ms));
    EXPECT_TRUE(shows(2000ms, list, 1, 3));

    // A turn made late counts the page's time from when it came on.
    ASSERT_TRUE(settle(board, t0 + 4500ms, 2));
    EXPECT_TRUE(shows(4500ms, list, 2, 3));
    ASSERT_TRUE(next_ready(board, t0 + 4500ms));
    EXPECT_EQ(board.next_turn(), t0 + 6500ms);

    // A new list of 4 pages keeps page 3 and its time.
    const auto longer = list_of({2, 2, 2, 1});
    board.set_list(std::make_shared<const QueueList>(longer));
    ASSERT_TRUE(settle(board, t0 + 4600ms));
    EXPECT_TRUE(shows(4600ms, longer, 2, 4));
    ASSERT_TRUE(next_ready(board, t0 + 4600ms));
    EXPECT_EQ(board.next_turn(), t0 + 6500ms);
    // One of 2 pages has no page 3: the first shows.
    const auto two = list_of({2, 2});
    board.set_list(std::make_shared<const QueueList>(two));
    ASSERT_TRUE(settle(board, t0 + 5000ms));
    EXPECT_TRUE(shows(5000ms, two, 0, 2));
    const auto shorter = list_of({2});
    board.set_list(std::make_shared<const QueueList>(shorter));
    ASSERT_TRUE(settle(board, t0 + 5500ms));
    EXPECT_TRUE(shows(5500ms, shorter, 0, 1));
    EXPECT_FALSE(board.next_turn());
}

// Without pages one line says what does not fit, as the layout the board
// shows counts it, once for each list whose hidden rows differ; with pages
// nothing is hidden and nothing is said.
TEST_F(PagesTest, HiddenRowsLine) {
    const int height = 2 * title() + 3 * row();  // S0's title and 3 rows, S1 nowhere
    Canvas canvas(width, height);
    const auto t0 = std::chrono::steady_clock::now();
    PagedBoard board(canvas.renderer.get(), fonts(), margin, std::nullopt, t0);
    const auto take = [&](const std::vector<VuvadQueue>& list) {
        board.set_list(std::make_shared<const QueueList>(list));
        EXPECT_TRUE(settle(board, t0));
        return board.take_hidden_line();
    };
    const std::string advice =
        " do not fit the screen; set page_seconds to show them in turn, or take a smaller "
        "font_size or margin";
    EXPECT_EQ(take(list_of({5, 2, 0, 1})), "5 of 8 match rows and 3 of 4 streams" + advice);
    EXPECT_EQ(take(list_of({5, 2, 0, 1})), "");  // the same rows hidden again
    EXPECT_EQ(take(list_of({4})), "1 of 4 match rows" + advice);
    EXPECT_EQ(take(list_of({3})), "");                            // all fits
    EXPECT_EQ(take(list_of({4})), "1 of 4 match rows" + advice);  // hidden again
    // A first row taller than what the screen has below its title shows
    // cut: it counts as hidden, and so does its stream.
    Canvas low(width, title() + row() - 1);
    PagedBoard on_low(low.renderer.get(), fonts(), margin, std::nullopt, t0);
    on_low.set_list(std::make_shared<const QueueList>(list_of({1})));
    ASSERT_TRUE(settle(on_low, t0));
    EXPECT_EQ(on_low.take_hidden_line(), "1 of 1 match rows and 1 of 1 streams" + advice);

    PagedBoard paged(canvas.renderer.get(), fonts(), margin, 5, t0);
    paged.set_list(std::make_shared<const QueueList>(list_of({5, 2, 0, 1})));
    ASSERT_TRUE(settle(paged, t0));
    EXPECT_EQ(paged.take_hidden_line(), "");
    EXPECT_GT(paged.page_count(), 1u);
}

// With pages, a stream title that reaches the page number's column ends 10 px
// short of the number, on every page.
TEST_F(PagesTest, LongTitleEndsBeforeThePageNumber) {
    const int height = title() + 2 * row();
    auto list = list_of({3});
    list[0].stream_name = std::string(200, 'W');
    Canvas canvas(width, height);
    for (std::size_t page = 0; page < 2; ++page) {
        canvas.clear();
        const Picture picture =
            prepare_board(canvas.renderer.get(), fonts(), margin, list, PageOf{page, 2});
        draw_picture(canvas.renderer.get(), picture);
        canvas.frame();
        const Area number = picture.number.area;
        ASSERT_GT(number.w, 0);
        // Title ink (yellow) only left of the gap; the number's own ink right of it.
        int title_right = -1;
        int number_ink = 0;
        for (int y = 0; y < number.h; ++y) {
            for (int x = 0; x < width; ++x) {
                Uint8 r = 0, g = 0, b = 0;
                SDL_GetRGB(canvas.at(x, y), canvas.surface->format, &r, &g, &b);
                if (!(r > 200 && g > 200 && b < 100)) continue;
                if (x < number.x) title_right = std::max(title_right, x);
                else number_ink += 1;
            }
        }
        EXPECT_GT(title_right, 0);
        EXPECT_LT(title_right, number.x - 10) << "page " << page;
        EXPECT_GT(number_ink, 10) << "page " << page;
    }
}

// With pages, a page whose rows would reach under the stale line while it
// shows gives them to the next page: every row of every page ends above it.
TEST_F(PagesTest, PagesEndAboveTheStaleLine) {
    const int height = title() + 4 * row();
    const int stale_top = height - row() / 2;
    auto list = list_of({8});
    Canvas canvas(width, height);
    const auto t0 = std::chrono::steady_clock::now();
    PagedBoard board(canvas.renderer.get(), fonts(), margin, 5, t0);
    board.set_list(std::make_shared<const QueueList>(list));
    ASSERT_TRUE(settle(board, t0));
    ASSERT_EQ(board.page_count(), 2u);  // 4 rows a page
    board.keep_clear_below(stale_top);
    ASSERT_TRUE(settle(board, t0));
    EXPECT_EQ(board.page_count(), 3u);  // 3 rows a page
    canvas.clear();
    board.draw(t0);
    canvas.frame();
    // Nothing but the background below the line's top, left of the header.
    for (int y = stale_top; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            ASSERT_EQ(canvas.at(x, y), canvas.at(0, height - 1)) << x << "," << y;
        }
    }
    board.keep_clear_below(std::nullopt);
    ASSERT_TRUE(settle(board, t0));
    EXPECT_EQ(board.page_count(), 2u);
}

}  // namespace
