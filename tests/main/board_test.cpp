#include "main/board/board.hpp"
#include "board_fixture.hpp"
#include "main/board/fonts.hpp"
#include "main/board/text.hpp"
#include "main/main_loop.hpp"
#include "main/refresh.hpp"
#include "smashrequest/message_text.hpp"
#include "support/board_drawing.hpp"
#include "support/loop_watch.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace boardtest {
namespace {

// The board's layout: titles, rows, bands and the header, against a whole
// render; the main loop and its layout thread.
class BoardTest : public BoardFixture {};

bool inside(const SDL_Rect& r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// --- layout ---------------------------------------------------------------

// One element the board must show. Its top edge is at a × h + b × margin,
// where h is the height of every text in these cases.
struct Item {
    enum Kind { title, row } kind;
    std::string text;  // as it must appear; empty: nothing drawn
    int a;
    int b;
    bool on_band = false;
};

struct LayoutCase {
    const char* name;
    int w;
    int h;
    std::uint32_t margin;
    std::vector<VuvadQueue> queues;
    std::vector<Item> items;
};

const std::string long_name(100000, 'i');

// Stream "Alpha" with two matches and "Beta" with one.
std::vector<VuvadQueue> example_queues() {
    return {{"Alpha", {match("Ann", "Bob"), match("Cid", "Dee")}}, {"Beta", {match("Eve", "Fay")}}};
}
const std::vector<Item> example_items{
    {Item::title, "Alpha", 0, 0},          {Item::row, "Ann vs Bob", 1, 1},
    {Item::row, "Cid vs Dee", 2, 3, true}, {Item::title, "Beta", 3, 5},
    {Item::row, "Eve vs Fay", 4, 6},
};

const LayoutCase layout_cases[] = {
    {"example_margin_10", 640, 480, 10, example_queues(), example_items},
    {"example_margin_0", 640, 480, 0, example_queues(), example_items},
    {"example_margin_5", 640, 480, 5, example_queues(), example_items},
    {"example_on_other_size", 900, 360, 10, example_queues(), example_items},
    {"empty_list", 640, 480, 10, {}, {}},
    {"stream_without_matches",
     640,
     480,
     10,
     {{"Alpha", {}}, {"Beta", {match("Eve", "Fay")}}},
     {{Item::title, "Alpha", 0, 0}, {Item::title, "Beta", 1, 1}, {Item::row, "Eve vs Fay", 2, 2}}},
    {"row_counter_runs_across_streams",
     640,
     480,
     10,
     {{"Alpha", {match("Ann", "Bob")}}, {"Beta", {match("Cid", "Dee"), match("Eve", "Fay")}}},
     {{Item::title, "Alpha", 0, 0},
      {Item::row, "Ann vs Bob", 1, 1},
      {Item::title, "Beta", 2, 3},
      {Item::row, "Cid vs Dee", 3, 4, true},
      {Item::row, "Eve vs Fay", 4, 6}}},
    {"empty_name_shows_as_unnamed",
     640,
     480,
     10,
     {{"", {match("Ann", "Bob")}}, {"Beta", {match("Cid", "Dee")}}},
     {{Item::title, "Stream Queue Not Named", 0, 0},
      {Item::row, "Ann vs Bob", 1, 1},
      {Item::title, "Beta", 2, 3},
      {Item::row, "Cid vs Dee", 3, 4, true}}},
    {"names_shown_up_to_nul",
     640,
     480,
     10,
     {{with_nul("Al", "pha"), {match(with_nul("Ann", "x"), with_nul("Bob", "y"))}}},
     {{Item::title, "Al", 0, 0}, {Item::row, "Ann vs Bob", 1, 1}}},
    {"nothing_before_nul_is_an_empty_name",
     640,
     480,
     10,
     {{with_nul("", "Alpha"), {match("Ann", "Bob")}}},
     {{Item::title, "Stream Queue Not Named", 0, 0}, {Item::row, "Ann vs Bob", 1, 1}}},
    {"zero_width_name_is_an_empty_name",
     640,
     480,
     10,
     {{"\u200b", {match("Ann", "Bob")}}},
     {{Item::title, "", 0, 0}, {Item::row, "Ann vs Bob", 1, 1}}},
    // 3 x margin is 2^32 - 1: a cursor that wrapped round would put Beta's
    // title at 2h - 1, on the board, instead of far below it.
    {"huge_margin_never_wraps_to_the_top",
     640,
     480,
     1431655765u,
     {{"Alpha", {match("Ann", "Bob")}}, {"Beta", {match("Cid", "Dee")}}},
     {{Item::title, "Alpha", 0, 0}}},
    {"name_of_100000_characters",
     640,
     480,
     10,
     {{long_name, {match("Ann", "Bob")}}, {"Beta", {match("Cid", "Dee")}}},
     {{Item::title, long_name, 0, 0},
      {Item::row, "Ann vs Bob", 1, 1},
      {Item::title, "Beta", 2, 3},
      {Item::row, "Cid vs Dee", 3, 4, true}}},
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class BoardLayoutTest : public BoardTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BoardLayoutTest, DrawsEveryElementInItsPlace) {
    const LayoutCase& c = GetParam();
    Canvas canvas(c.w, c.h, background);
    draw_board(canvas.renderer.get(), row_font.get(), header_font.get(), c.margin, c.queues);
    canvas.flush();

    const int h = TTF_FontHeight(row_font.get());
    const int m = static_cast<int>(c.margin);
    std::vector<SDL_Rect> texts;
    std::vector<SDL_Rect> bands;

    for (const Item& item : c.items) {
        SCOPED_TRACE(item.text.substr(0, 20));
        const int y = item.a * h + item.b * m;
        if (item.text.empty()) {
            continue;  // must stay background: checked below
        }
        const SDL_Point size = text_size(row_font.get(), item.text);
        ASSERT_EQ(size.y, h) << "the expected tops assume one text height";
        const bool is_title = item.kind == Item::title;
        const SDL_Rect rect =
            is_title ? SDL_Rect{0, y, size.x, size.y} : SDL_Rect{10, y + m / 2, size.x, size.y};
        const SDL_Color colour =
            is_title ? SDL_Color{255, 255, 0, 255} : SDL_Color{255, 255, 255, 255};
        texts.push_back(rect);
        if (item.on_band) {
            bands.push_back(SDL_Rect{0, y, c.w, size.y + m});
        }
        const Ink expected = shifted(reference_ink(row_font.get(), item.text, colour,
                                                   item.on_band ? band : background, c.w - rect.x),
                                     rect.x, rect.y);
        ASSERT_GT(expected.count, 0);
        EXPECT_EQ(ink_of(canvas, rect, colour), expected);
    }

    // The header stands in the bottom-right corner, 10 px in from both
    // edges of the actual surface, its hh x hw box turned upright.
    const SDL_Point header = text_size(header_font.get(), header_text);
    const SDL_Rect header_box{c.w - 10 - header.y, c.h - 10 - header.x, header.y, header.x};
    EXPECT_GT(ink_of(canvas, header_box, header_colour).count, 0);

    // Everywhere else: the band where one lies, otherwise the background.
    int wrong = 0;
    std::string first_wrong;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            if (inside(header_box, x, y) ||
                std::any_of(texts.begin(), texts.end(),
                            [&](const SDL_Rect& r) { return inside(r, x, y); })) {
                continue;
            }
            const bool on_band = std::any_of(bands.begin(), bands.end(),
                                             [&](const SDL_Rect& r) { return inside(r, x, y); });
            const SDL_Color want = on_band ? band : background;
            if (!same(canvas.at(x, y), want) && wrong++ == 0) {
                first_wrong = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                              show(canvas.at(x, y)) + ", not " + show(want);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
}

INSTANTIATE_TEST_SUITE_P(Board, BoardLayoutTest, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string{info.param.name}; });

// --- only what can show is rendered --------------------------------------

// A board drawn the cheap way must be the board drawn with every text
// rendered whole, pixel for pixel: over every canvas width in `widths`,
// each with the drawing area `viewport` (whole canvas if absent).
struct SameCase {
    const char* name;
    std::vector<int> widths;
    int h;
    std::uint32_t margin;
    std::vector<VuvadQueue> queues;
    int font_size = 24;
    std::optional<SDL_Rect> viewport = std::nullopt;
    const char* font_file = sans;
    bool fallbacks = false;  // letters the font lacks come from fontconfig's fonts
};

// `count` matches whose first names are `first`, numbered.
std::vector<Match> numbered_matches(int count, const std::string& first = "Ann") {
    std::vector<Match> matches;
    for (int i = 0; i < count; ++i) {
        matches.push_back(match(first + std::to_string(i), "Bob"));
    }
    return matches;
}

std::vector<VuvadQueue> streams_of(int streams, int matches) {
    std::vector<VuvadQueue> queues;
    for (int s = 0; s < streams; ++s) {
        queues.push_back({"Stream " + std::to_string(s), numbered_matches(matches)});
    }
    return queues;
}

std::vector<int> range_of(int from, int to, int step) {
    std::vector<int> values;
    for (int v = from; v <= to; v += step) values.push_back(v);
    return values;
}

// One long name in the first row, then short rows.
std::vector<VuvadQueue> long_first_name(const std::string& name) {
    return {{"Main Stage", {match(name, "Bob"), match("Cid", "Dee"), match("Eve", "Fay")}}};
}

const std::string wide_and_marks =
    repeated("Wa\u2031g\u0316\u0316x\u0338y\u0488z\u0301\u0302_|\u1eaa ", 2000);

const SameCase same_cases[] = {
    {"rows_200", {640}, 480, 10, streams_of(8, 25)},
    {"empty_list", {640}, 480, 10, {}},
    {"margin_0", {640}, 480, 0, streams_of(2, 30)},
    {"huge_margin", {640}, 480, 1431655765u, streams_of(2, 3)},
    {"margin_taller_than_the_board", {640}, 480, 100000, streams_of(2, 3)},
    {"other_viewport", {640}, 480, 10, streams_of(3, 20), 24, SDL_Rect{37, 21, 411, 300}},
    // The right edge falls in every column of a run of wide letters.
    {"edge_in_the_middle_of_a_glyph", range_of(600, 626, 1), 200, 10,
     long_first_name(repeated("W", 400))},
    {"marks_and_wide_glyphs_at_the_edge", range_of(300, 700, 3), 200, 10,
     long_first_name(wide_and_marks)},
    {"narrow_viewport", {1, 5, 10, 11, 12, 30}, 200, 10, long_first_name(wide_and_marks)},
    // Past the cut, a single glyph that reaches below the line or above it
    // decides the row's height and where its text sits.
    // Names of 60,000 bytes, too wide to render whole at this size.
    {"low_glyph_far_past_the_edge",
     {640},
     200,
     5,
     long_first_name(repeated("Ann ", 60000) + "_" + repeated("Ann ", 100))},
    {"high_glyph_far_past_the_edge",
     {640},
     200,
     5,
     long_first_name(repeated("Ann ", 60000) + "\u1eaa")},
    {"mark_far_past_the_edge",
     {640},
     200,
     5,
     long_first_name(repeated("Ann ", 60000) + "g\u0316\u0316\u0316\u0316 Bo")},
    {"marks_stacked_far_past_the_edge",
     {640},
     300,
     5,
     long_first_name(repeated("Ann ", 60000) + "a" + repeated("\u0301", 40))},
    {"long_stream_name",
     {640},
     200,
     5,
     {{repeated("Stage_", 3000), {match("Ann", "Bob")}}, {"Beta", {match("Cid", "Dee")}}}},
    {"long_second_name",
     {640},
     200,
     5,
     {{"Main", {match("Ann", repeated("Bob|", 3000)), match("Cid", "Dee")}}}},
    // Small letters keep the whole-text reference within a test's memory.
    {"name_of_1000000_characters",
     {640},
     120,
     2,
     long_first_name(repeated("Zephyr Aur\u00e9lie_ ", 1000000)),
     6},
    // Boards that random runs found drawn a few pixels off, made small.
    {"low_glyph_in_a_one_pixel_area",
     {1},
     57,
     0,
     {{"Main", {match(repeated(" Ann", 61 * 4) + "\u00e9\u00e8_", "Bob")}}}},
    {"marks_after_a_soft_hyphen",
     {12},
     9,
     10,
     long_first_name(std::string(211, 'n') + "\u00ad\u0301\u0301" + std::string(30, 'n') +
                     "\U0001D11E" + "nn"),
     5,
     std::nullopt,
     serif},
    {"hebrew_point_after_a_latin_mark",
     {11},
     6,
     10,
     long_first_name(std::string(197, 'n') + "\u00c5\u0300\u05b8" + std::string(50, 'n')),
     3,
     std::nullopt,
     serif},
    // Right-to-left names, cut at every column of their start and past it.
    {"arabic_and_hebrew_at_the_edge", range_of(20, 260, 7), 200, 10,
     long_first_name("\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 " +
                     repeated("\u05e9\u05dc\u05d5\u05dd ", 400))},
    {"long_mixed_name",
     {640},
     200,
     5,
     long_first_name(repeated("Ahmed \u0633\u0644\u0627\u0645 (\u05e9\u05dc\u05d5\u05dd) ", 3000))},
    {"name_of_one_cluster", {640}, 400, 5, long_first_name("a" + repeated("\u0301", 3000))},
    // Emoji of a fixed-size font, scaled one by one to 25.5 px and rounded,
    // in a right-to-left name cut at every column of its start and past it.
    {"right_to_left_name_with_emoji_at_the_edge", range_of(60, 160, 1), 60, 5,
     long_first_name("\u0633\u0644\u0627\u0645 \U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EA"), 20,
     std::nullopt, sans, true},
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.name; }

class BoardSameTest : public BoardTest, public ::testing::WithParamInterface<SameCase> {};

TEST_P(BoardSameTest, ShowsWhatTheWholeRenderShows) {
    const SameCase& c = GetParam();
    FontPtr sized{TTF_OpenFont(c.font_file, c.font_size)};
    ASSERT_TRUE(sized) << TTF_GetError();
    FontSet rows(sized.get(), nullptr, 0, "font");
    std::optional<FontSet> with_fallbacks;
    if (c.fallbacks) with_fallbacks.emplace(font_file_at(c.font_file), c.font_size, "font");
    FontSet header(header_font.get(), nullptr, 0, "font_departure");
    const BoardFonts fonts{with_fallbacks ? &*with_fallbacks : &rows, &header};
    for (const int w : c.widths) {
        SCOPED_TRACE("width " + std::to_string(w));
        Canvas cheap(w, c.h, background);
        Canvas whole(w, c.h, background);
        for (Canvas* canvas : {&cheap, &whole}) {
            if (c.viewport) SDL_RenderSetViewport(canvas->renderer.get(), &*c.viewport);
        }
        draw_board(cheap.renderer.get(), fonts, c.margin, c.queues);
        draw_board_whole(whole.renderer.get(), fonts, c.margin, c.queues);
        cheap.flush();
        whole.flush();
        int differing = 0;
        std::string first;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (!same(cheap.at(x, y), whole.at(x, y)) && differing++ == 0) {
                    // Appended piece by piece: GCC 12 at -O3 warns falsely
                    // (-Wrestrict) on one long sum of strings.
                    first = std::to_string(x);
                    first += ',';
                    first += std::to_string(y);
                    first += " is ";
                    first += show(cheap.at(x, y));
                    first += ", not ";
                    first += show(whole.at(x, y));
                }
            }
        }
        ASSERT_EQ(differing, 0) << "first: " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Board, BoardSameTest, ::testing::ValuesIn(same_cases),
                         [](const auto& info) { return std::string{info.param.name}; });

// The first pass stops once the cursor has reached the bottom edge: a row
// that starts one pixel above it is still drawn (its band shows), one that
// starts on it or below is not, and the picture is the whole one.
TEST_F(BoardTest, RowsStopAtTheBottomEdge) {
    // Row 3 holds a glyph that makes it one pixel taller than the font's
    // line: the cut must not guess heights from the font.
    const std::vector<VuvadQueue> queues{
        {"Main",
         {match("Ann", "Bob"), match("Cid", "Dee"), match("Eve_", "Fay"), match("Gus", "Hal"),
          match("Ivy", "Jo")}}};
    const int m = 10;
    int top = text_size(row_font.get(), "Main").y + m;
    for (int k = 0; k < 3; ++k) {
        const std::string text =
            queues[0].matches[k].entrant1 + " vs " + queues[0].matches[k].entrant2;
        top += text_size(row_font.get(), text).y + 2 * m;
    }
    ASSERT_EQ(text_size(row_font.get(), "Eve_ vs Fay").y, TTF_FontHeight(row_font.get()) + 1);
    // `top` is where row 4, which lies on a band, starts.
    for (const int h : {top - 1, top, top + 1}) {
        SCOPED_TRACE("height " + std::to_string(h));
        Canvas cheap(300, h, background);
        Canvas whole(300, h, background);
        draw_board(cheap.renderer.get(), row_font.get(), header_font.get(), m, queues);
        draw_board_whole(whole.renderer.get(), row_font.get(), header_font.get(), m, queues);
        cheap.flush();
        whole.flush();
        int differing = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < 300; ++x) differing += !same(cheap.at(x, y), whole.at(x, y));
        }
        EXPECT_EQ(differing, 0);
        if (h == top + 1) {
            EXPECT_PRED2(same, cheap.at(5, top), band);  // row 4's band, one pixel of it
        }
    }
}

// The header is turned a quarter counter-clockwise: it reads bottom to top
// with the tops of its letters facing left. Each ink pixel (sx, sy) of the
// upright text must land at (x0 + sy, y0 - 1 - sx), where (x0, y0) is the
// corner of the header's rectangle before the turn.
TEST_F(BoardTest, HeaderReadsBottomToTop) {
    Canvas canvas(640, 480, background);
    draw_board(canvas.renderer.get(), row_font.get(), header_font.get(), 10, {});
    canvas.flush();

    SurfacePtr rendered{TTF_RenderUTF8_Blended(header_font.get(), header_text, header_colour)};
    ASSERT_TRUE(rendered);
    Canvas upright(rendered->w, rendered->h, background);
    TexturePtr texture{SDL_CreateTextureFromSurface(upright.renderer.get(), rendered.get())};
    SDL_RenderCopy(upright.renderer.get(), texture.get(), nullptr, nullptr);
    upright.flush();

    const int hw = rendered->w;
    const int hh = rendered->h;
    const int x0 = 640 - hh - 10;
    const int y0 = 480 - 10;
    int ink = 0;
    int turned_left = 0;   // where a counter-clockwise turn puts it
    int turned_right = 0;  // where a clockwise turn would have put it
    for (int sy = 0; sy < hh; ++sy) {
        for (int sx = 0; sx < hw; ++sx) {
            if (!same(upright.at(sx, sy), header_colour)) {
                continue;
            }
            ++ink;
            turned_left += same(canvas.at(x0 + sy, y0 - 1 - sx), header_colour);
            turned_right += same(canvas.at(x0 + hh - 1 - sy, y0 - hw + sx), header_colour);
        }
    }
    ASSERT_GT(ink, 100);
    EXPECT_EQ(turned_left, ink);
    EXPECT_LT(turned_right, ink / 2);
    // All of it inside the tall, narrow box in the corner.
    EXPECT_EQ(ink_of(canvas, SDL_Rect{0, 0, 640, 480}, header_colour).count, ink);
}

// --- the frame and the prepared picture -----------------------------------

// The loop prepares the board once and copies it; a list stored while it
// runs is the one the next frames show.
TEST_F(BoardTest, FramesShowTheListStoredLast) {
    Canvas canvas(400, 300, background);
    const auto shared = std::make_shared<SharedQueue>();
    const std::vector<VuvadQueue> old{{"Old", {match("Ann", "Bob")}}};
    store_queues(*shared, old);
    const std::vector<VuvadQueue> fresh{{"Fresh", {match("Cid", "Dee"), match("Eve", "Fay")}}};
    const auto board_of = [&](const std::vector<VuvadQueue>& queues) {
        auto want = std::make_unique<Canvas>(400, 300, background);
        draw_board_whole(want->renderer.get(), row_font.get(), header_font.get(), 10, queues);
        want->flush();
        return want;
    };
    const auto old_board = board_of(old);
    const auto fresh_board = board_of(fresh);
    const auto differing = [&](const Canvas& want) {
        canvas.flush();
        int count = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) count += !same(canvas.at(x, y), want.at(x, y));
        }
        return count;
    };
    std::atomic<bool> failed{false};
    testsupport::LoopWatch watch;
    std::thread refresh([&] {
        EXPECT_TRUE(
            watch.wait_until([&] { return differing(*old_board) == 0; }, std::chrono::seconds(10)));
        store_queues(*shared, fresh);
        watch.quit_when([&] { return differing(*fresh_board) == 0; }, std::chrono::seconds(10));
    });
    testsupport::FileFonts fonts(sans, 24, sans_bold, 28);
    Board board{canvas.renderer.get(), fonts.board(), 10};
    board.clock = std::ref(watch);
    EXPECT_EQ(run_main_loop(board, shared, failed), LoopEnd::quit);
    refresh.join();
    EXPECT_EQ(differing(*fresh_board), 0);
}

// The loop lays the board out on a thread of its own, with fallback fonts:
// the frames show the list stored last once it is ready, and a quit
// during the layout of a long list ends the loop without waiting for it.
TEST_F(BoardTest, LayoutThreadShowsTheListAndAQuitDoesNotWaitForIt) {
    const FontFilePtr row_file = font_file_at(sans);
    const FontFilePtr header_file = font_file_at(sans_bold);
    ASSERT_TRUE(row_file && header_file);
    FontSet rows(row_font.get(), row_file, 24, "font");
    FontSet header(header_font.get(), header_file, 28, "font_departure");
    const BoardFonts fonts{&rows, &header};
    std::atomic<bool> failed{false};
    const auto quit_after = [](std::chrono::milliseconds pause) {
        return std::thread([pause] {
            std::this_thread::sleep_for(pause);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    };

    Canvas canvas(400, 300, background);
    Board board{canvas.renderer.get(), fonts, 10};
    const auto shared = std::make_shared<SharedQueue>();
    const std::vector<VuvadQueue> fresh{
        {"Fresh \u0915\u093f\u0936\u094b\u0930",
         {match("Cid", "\u05e9\u05dc\u05d5\u05dd"), match("Eve", "Fay")}}};
    store_queues(*shared, fresh);
    Canvas want(400, 300, background);
    draw_board_whole(want.renderer.get(), fonts, 10, fresh);
    want.flush();
    const auto differing = [&] {
        canvas.flush();
        int count = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) count += !same(canvas.at(x, y), want.at(x, y));
        }
        return count;
    };
    // The loop ends once the laid-out board shows, or at the limit.
    testsupport::LoopWatch watch;
    watch.quit_when([&] { return differing() == 0; }, std::chrono::seconds(20));
    board.clock = std::ref(watch);
    EXPECT_EQ(run_main_loop(board, shared, failed), LoopEnd::quit);
    EXPECT_EQ(differing(), 0);

    // 200 rows of long mixed names: the quit comes long before their layout
    // could be done, and the loop ends (a loop that hangs meets the test's timeout).
    std::string name;
    while (name.size() < 64 * 1024) name += "Ann \u0633\u0644\u0627\u0645 \u4e2d\u6587WWWW ";
    VuvadQueue queue{"Main", {}};
    for (int k = 0; k < 200; ++k) queue.matches.push_back(match(name + std::to_string(k), name));
    store_queues(*shared, {queue});
    std::thread quit = quit_after(std::chrono::milliseconds(50));
    EXPECT_EQ(run_main_loop(board, shared, failed), LoopEnd::quit);
    quit.join();
}

// The heights the pages are cut by are those the layout places: a row in a
// taller fallback font is as tall as the row font's line.
TEST_F(BoardTest, EntryHeightsAreThoseTheLayoutPlaces) {
    const FontFilePtr row_file = font_file_at(sans);
    ASSERT_TRUE(row_file);
    FontSet rows(row_font.get(), row_file, 24, "font");
    FontSet header(header_font.get(), nullptr, 0, "font_departure");
    const BoardFonts fonts{&rows, &header};
    const std::vector<VuvadQueue> queues{
        {"Main", {match("Ann", "Bob"), match("\u0915\u093f\u0936\u094b\u0930", "Bob")}},
        {"", {match("\u5c71\u7530", "Eve_")}}};
    const BoardLayout layout = lay_out_board(fonts, ViewportSize{4000, 4000}, 10, queues);
    std::vector<std::uint32_t> placed;
    std::size_t row = 0;
    for (std::size_t t = 0; t < queues.size(); ++t) {
        placed.push_back(layout.titles[t].height);
        for (std::size_t m = 0; m < queues[t].matches.size(); ++m) {
            placed.push_back(layout.rows[row++].height);
        }
    }
    std::vector<std::uint32_t> measured;
    for (const QueueHeights& stream : board_entry_heights(fonts, 10, queues)) {
        measured.push_back(static_cast<std::uint32_t>(stream.title - 10));
        for (const auto height : stream.rows) {
            measured.push_back(static_cast<std::uint32_t>(height - 20));
        }
    }
    EXPECT_EQ(measured, placed);
    const auto line = static_cast<std::uint32_t>(TTF_FontHeight(row_font.get()));
    EXPECT_EQ(placed[1], line);
    EXPECT_EQ(placed[2], line);
}

// --- random boards ----------------------------------------------------------

// Pieces of names: Latin with marks and a soft hyphen, Greek, Cyrillic,
// Hebrew with points, Arabic with its marks and digits, Devanagari, kana,
// Hangul, ideographs, symbols outside the basic plane, controls, joiners,
// bidirectional marks and brackets.
const char* const name_pieces[] = {
    "a",
    "n",
    "W",
    "i",
    " ",
    " ",
    "_",
    "|",
    "C",
    "\u00e9",
    "\u00c5",
    "e\u0301",
    "\u0300",
    "\u0301",
    "\u0316",
    "\u0338",
    "\u00ad",
    "\u1eaa",
    "\u2a0c",
    "\u03a9",
    "\u0416",
    "\u0436",
    "\u05e9",
    "\u05dc",
    "\u05d5",
    "\u05dd",
    "\u05b8",
    "\u05bc",
    "\u0633",
    "\u0644",
    "\u0627",
    "\u0645",
    "\u0639",
    "\u064a",
    "\u064e",
    "\u0651",
    "\u0661",
    "\u0915",
    "\u093f",
    "\u094d",
    "\u30ab",
    "\u3072",
    "\uac00",
    "\u4e2d",
    "\U0001F600",
    "\U0001D11E",
    "\u0001",
    "\u001f",
    "\u200d",
    "\u200c",
    "\u200f",
    "\u200e",
    "\u202e",
    "(",
    ")",
    "[",
    "1",
    "\u2028",
    "\u0488",
    // Scripts that only fallback fonts have, and emoji sequences.
    "\u0995\u09bf",
    "\u09cd",
    "\u0e2a\u0e31\u0e01",
    "\u0e4c",
    "\u179f\u17d2\u179a",
    "\u17b8",
    "\u1019\u103c\u1031",
    "\u0b95\u0bca",
    "\U0001F468\u200d\U0001F469\u200d\U0001F467",
    "\U0001F1E9\U0001F1EA",
    "\U0001F44D\U0001F3FD",
    "\u2764\ufe0f",
    "\uff21",
    "\u0681\u069a",
    "\u06cc",
    "\u10d0",
    "\u0531",
    "\ue000",
};

struct RandomBoard {
    bool fallbacks;  // with fallback fonts from fontconfig
    const char* font_file;
    int font_size;
    int w;
    int h;
    std::uint32_t margin;
    std::vector<VuvadQueue> queues;
};

RandomBoard random_board(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto pick = [&rng](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(rng);
    };
    RandomBoard b;
    b.fallbacks = pick(0, 1) == 0;
    b.font_file = pick(0, 1) == 0 ? sans : serif;
    b.font_size = pick(0, 3) == 0 ? pick(30, 120) : pick(3, 30);
    b.w = pick(0, 3) == 0 ? pick(1, 50) : pick(50, pick(0, 4) == 0 ? 4000 : 1600);
    b.h = pick(1, 900);
    b.margin = static_cast<std::uint32_t>(pick(0, 3) == 0 ? pick(0, 200) : pick(0, 12));
    // Long names in small letters, so that the whole-text reference stays
    // within a test's memory and time.
    const int most_chars = std::max(20, 120000 / (b.font_size * b.font_size));
    // One board in fifty has a name too wide to render whole.
    const bool huge = pick(0, 49) == 0;
    if (huge) b.font_size = pick(70, 120);
    bool huge_made = false;
    const auto name = [&] {
        int length = pick(0, 9) == 0 ? pick(0, std::min(5000, most_chars)) : pick(0, 40);
        if (huge && !huge_made) {
            length = 5000;
            huge_made = true;
        }
        std::string text;
        for (int i = 0; i < length; ++i) {
            text += name_pieces[static_cast<std::size_t>(pick(0, std::size(name_pieces) - 1))];
        }
        if (pick(0, 30) == 0) text.insert(text.size() / 2, 1, '\0');
        // Now and then a long run without a space.
        if (pick(0, 20) == 0) {
            const std::string run = name_pieces[static_cast<std::size_t>(pick(0, 3))];
            for (int k = pick(20, std::max(20, most_chars)); k > 0; --k) text += run;
        }
        return text;
    };
    for (int s = pick(huge ? 1 : 0, 3); s > 0; --s) {
        VuvadQueue queue{name(), {}};
        for (int m = pick(0, 4); m > 0; --m) queue.matches.push_back(match(name(), name()));
        b.queues.push_back(std::move(queue));
    }
    return b;
}

// The geometry of the board's titles and rows: a line the row font draws in
// one call is SDL_ttf's line of it, every other line the row font's, and
// each lies where the cursor of titles, gaps and rows puts it.
void expect_placed_by_the_row_font(const BoardFonts& fonts, const RandomBoard& b,
                                   std::uint64_t seed) {
    const ViewportSize view{b.w, b.h};
    const BoardLayout layout = lay_out_board(fonts, view, b.margin, b.queues);
    TTF_Font* font = fonts.rows->row();
    const auto height_of = [&](const std::vector<std::string>& pieces) {
        std::string text;
        for (const std::string& piece : pieces) text += piece;
        int w = 0;
        int h = 0;
        if (!text.empty() && line_is_plain(*fonts.rows, pieces) &&
            TTF_SizeUTF8(font, text.c_str(), &w, &h) == 0) {
            return static_cast<std::uint32_t>(h);
        }
        return static_cast<std::uint32_t>(TTF_FontHeight(font));
    };
    std::uint64_t y = 0;
    std::size_t title = 0;
    std::size_t row = 0;
    for (const VuvadQueue& queue : b.queues) {
        if (title == layout.titles.size()) break;
        const BoardLayout::Text& t = layout.titles[title++];
        EXPECT_EQ(t.y, y) << "title of seed " << seed;
        EXPECT_EQ(t.height, height_of(title_pieces(queue.stream_name))) << "seed " << seed;
        y += t.height + b.margin;
        for (const Match& m : queue.matches) {
            if (row == layout.rows.size()) break;
            const BoardLayout::Text& r = layout.rows[row++];
            EXPECT_EQ(r.y, y) << "row of seed " << seed;
            EXPECT_EQ(r.height, height_of(row_pieces(m.entrant1, m.entrant2))) << "seed " << seed;
            y += r.height + 2 * std::uint64_t{b.margin};
        }
    }
}

// Which title or row of a random board the line `y` falls in, with its
// text, for a failure's message.
std::string entry_at(const BoardFonts& fonts, const RandomBoard& b, int y) {
    const BoardLayout layout = lay_out_board(fonts, ViewportSize{b.w, b.h}, b.margin, b.queues);
    const auto within = [y](std::uint64_t top, std::uint64_t room) {
        return std::uint64_t(y) >= top && std::uint64_t(y) < top + room;
    };
    std::size_t title = 0;
    std::size_t row = 0;
    for (std::size_t s = 0; s < b.queues.size() && title < layout.titles.size(); ++s) {
        const BoardLayout::Text& t = layout.titles[title++];
        const std::string stream = "stream " + std::to_string(s + 1);
        if (within(t.y, std::uint64_t{t.height} + b.margin)) {
            return "the title of " + stream + ", " +
                   smashrequest::quoted_text(b.queues[s].stream_name);
        }
        for (std::size_t m = 0; m < b.queues[s].matches.size() && row < layout.rows.size(); ++m) {
            const BoardLayout::Text& r = layout.rows[row++];
            if (within(r.y, std::uint64_t{r.height} + 2 * std::uint64_t{b.margin})) {
                const Match& match = b.queues[s].matches[m];
                return "row " + std::to_string(m + 1) + " of " + stream + ", " +
                       smashrequest::quoted_text(match.entrant1) + " vs " +
                       smashrequest::quoted_text(match.entrant2);
            }
        }
    }
    return "no title or row";
}

// Both pictures of a board that differ, as BMP files named by its seed;
// their names, for the failure's message.
std::string save_pictures(std::uint64_t seed, const Canvas& frame, const Canvas& whole) {
    const std::string stem = ::testing::TempDir() + "board-" + std::to_string(seed);
    std::string saved;
    for (const auto& [canvas, name] : {std::pair{&frame, "-frame.bmp"}, {&whole, "-whole.bmp"}}) {
        const std::string path = stem + name;
        if (SDL_SaveBMP(canvas->surface.get(), path.c_str()) != 0) {
            saved += " (" + path + " not written: " + SDL_GetError() + ")";
        } else {
            saved += (saved.empty() ? "" : " and ") + path;
        }
    }
    return saved;
}

std::uint64_t setting(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : otherwise;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t random_boards = 150;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::uint64_t random_boards = 150;
#else
constexpr std::uint64_t random_boards = 3000;
#endif
#else
constexpr std::uint64_t random_boards = 3000;
#endif

// Draws random boards as the frames draw them and by the whole-text
// reference, and compares them pixel for pixel. The fonts are opened once
// for all the boards it draws.
class RandomBoards {
public:
    explicit RandomBoards(TTF_Font* header_font)
        : header_font_(header_font), header_(header_font, nullptr, 0, "font_departure") {}

    // The board of `seed`; `repeat` says how to draw it again.
    void check(std::uint64_t seed, const std::string& repeat) {
        const RandomBoard b = random_board(seed);
        FontPtr& font = fonts_[{b.font_file, b.font_size}];
        if (!font) font.reset(TTF_OpenFont(b.font_file, b.font_size));
        ASSERT_TRUE(font) << TTF_GetError();
        Canvas frame(b.w, b.h, background);
        Canvas whole(b.w, b.h, background);
        FontSet rows(font.get(), nullptr, 0, "font");
        BoardFonts board_fonts{&rows, &header_};
        if (b.fallbacks) {
            FontFilePtr& file = files_[b.font_file];
            if (!file) file = font_file_at(b.font_file);
            std::unique_ptr<FontSet>& set = with_fallbacks_[{b.font_file, b.font_size}];
            if (!set) set = std::make_unique<FontSet>(file, b.font_size, "font");
            board_fonts.rows = set.get();
            draw_board(frame.renderer.get(), board_fonts, b.margin, b.queues);
            draw_board_whole(whole.renderer.get(), board_fonts, b.margin, b.queues);
            expect_placed_by_the_row_font(board_fonts, b, seed);
        } else {
            draw_board(frame.renderer.get(), font.get(), header_font_, b.margin, b.queues);
            draw_board_whole(whole.renderer.get(), font.get(), header_font_, b.margin, b.queues);
        }
        frame.flush();
        whole.flush();
        for (int y = 0; y < b.h; ++y) {
            const auto* a =
                static_cast<const Uint8*>(frame.surface->pixels) + y * frame.surface->pitch;
            const auto* c =
                static_cast<const Uint8*>(whole.surface->pixels) + y * whole.surface->pitch;
            if (std::memcmp(a, c, static_cast<std::size_t>(b.w) * 4) == 0) continue;
            int x = 0;
            while (std::memcmp(a + 4 * x, c + 4 * x, 4) == 0) ++x;
            FAIL() << "board of seed " << seed << " (" << repeat << "): pixel " << x << "," << y
                   << " is " << show(frame.at(x, y)) << ", not " << show(whole.at(x, y)) << ", in "
                   << entry_at(board_fonts, b, y) << "; " << b.w << "x" << b.h << " px, margin "
                   << b.margin << ", " << (b.fallbacks ? "with fallbacks, " : "") << b.font_file
                   << " at " << b.font_size << "; the frame and the whole render are in "
                   << save_pictures(seed, frame, whole);
        }
    }

private:
    TTF_Font* header_font_;
    FontSet header_;
    std::map<std::pair<const char*, int>, FontPtr> fonts_;
    std::map<std::pair<const char*, int>, std::unique_ptr<FontSet>> with_fallbacks_;
    std::map<const char*, FontFilePtr> files_;
};

// Random boards drawn as the frames draw them and by the whole-text
// reference, pixel for pixel; with fallback fonts, the titles and rows lie
// where the row font's lines put them. Each board has a seed of its own, printed
// when it fails with the title or row that differs and the files that hold
// both pictures; BOARD_SEED repeats a run (BOARD_COUNT=1 and the printed
// seed repeat one board).
TEST_F(BoardTest, RandomBoardsShowWhatTheWholeRenderShows) {
    const std::uint64_t first = setting("BOARD_SEED", std::random_device{}());
    const std::uint64_t count = setting("BOARD_COUNT", random_boards);
    RandomBoards boards(header_font.get());
    for (std::uint64_t n = 0; n < count && !HasFailure(); ++n) {
        const std::uint64_t seed = first + n;
        boards.check(seed, "BOARD_SEED=" + std::to_string(seed) + " BOARD_COUNT=1; board " +
                               std::to_string(n + 1) +
                               " of the run from BOARD_SEED=" + std::to_string(first));
    }
}

// Boards whose seeds once showed a fault, drawn on every run. 2562388574:
// a right-to-left name with emoji of a fixed-size font, one pixel wider
// when placed glyph by glyph than its runs measure, just past the edge.
TEST_F(BoardTest, RandomBoardsThatOnceDiffered) {
    RandomBoards boards(header_font.get());
    for (const std::uint64_t seed : {std::uint64_t{2562388574}}) {
        boards.check(seed, "BOARD_SEED=" + std::to_string(seed) + " BOARD_COUNT=1");
    }
}

}  // namespace
}  // namespace boardtest
