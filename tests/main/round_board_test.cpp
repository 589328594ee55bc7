// The rows' rounds, drawn on a software renderer: a board with show_round
// against the same board without it.

#include "board_fixture.hpp"
#include "main/board/board.hpp"
#include "main/board/fonts.hpp"
#include "main/board/pages.hpp"
#include "main/board/text.hpp"
#include "support/board_drawing.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace boardtest {
namespace {

constexpr int width = 800;
constexpr int height = 480;
constexpr std::uint32_t margin = 10;

Match in_round(std::string entrant1, std::string entrant2, std::string round) {
    Match m = match(std::move(entrant1), std::move(entrant2));
    m.round_text = std::move(round);
    return m;
}

std::vector<VuvadQueue> without_rounds(std::vector<VuvadQueue> queues) {
    for (auto& queue : queues)
        for (auto& m : queue.matches) m.round_text.clear();
    return queues;
}

// The fonts as the board opens them: the row font with its fallbacks.
class RoundBoardTest : public BoardFixture {
protected:
    void SetUp() override {
        file_ = font_file_at(sans);
        ASSERT_TRUE(file_);
        rows_.emplace(row_font.get(), file_, 24, "font");
        header_.emplace(header_font.get(), nullptr, 0, "font_departure");
    }

    BoardFonts fonts(bool show_round) { return BoardFonts{&*rows_, &*header_, show_round}; }

    Canvas drawn(const std::vector<VuvadQueue>& queues, bool show_round) {
        Canvas canvas(width, height, background);
        draw_board(canvas.renderer.get(), fonts(show_round), margin, queues);
        canvas.flush();
        return canvas;
    }

    // A round as a row lays it out: its ink may take the row's margins.
    LaidLine round_line(const std::string& text, std::int64_t columns) {
        std::set<char32_t> missing;
        return lay_out_line(*rows_, round_pieces(text), round_colour, columns, missing, nullptr,
                            InkRoom{margin / 2, margin - margin / 2 + margin});
    }

    FontFilePtr file_;
    std::optional<FontSet> rows_;
    std::optional<FontSet> header_;
};

// The ink of a laid-out line copied at (0, 0) over `under`.
Ink line_ink(LaidLine& line, SDL_Color under, SDL_Color colour) {
    if (!line.surface) return {};
    Canvas canvas(line.surface->w, line.surface->h, under);
    TexturePtr texture{SDL_CreateTextureFromSurface(canvas.renderer.get(), line.surface.get())};
    const SDL_Rect whole{0, 0, line.surface->w, line.surface->h};
    SDL_RenderCopy(canvas.renderer.get(), texture.get(), nullptr, &whole);
    canvas.flush();
    return ink_of(canvas, whole, colour);
}

// The first pixel where two frames differ inside `area`, or nothing.
std::optional<SDL_Point> first_difference(const Canvas& a, const Canvas& b, SDL_Rect area) {
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.h, a.h()); ++y)
        for (int x = std::max(area.x, 0); x < std::min(area.x + area.w, a.w()); ++x)
            if (!same(a.at(x, y), b.at(x, y))) return SDL_Point{x, y};
    return std::nullopt;
}

std::string where(const std::optional<SDL_Point>& p) {
    return p ? "(" + std::to_string(p->x) + "," + std::to_string(p->y) + ")" : "nowhere";
}

struct RoundCase {
    const char* name;
    std::vector<VuvadQueue> queues;
};

const std::string long_name(60, 'W');

const RoundCase round_cases[] = {
    {"rounds_of_two_streams_line_up",
     {{"Alpha",
       {in_round("Ann", "Bob", "Winners Semi-Final"), in_round("Cid", "Dee", "Grand Final")}},
      {"Beta", {in_round("Eve", "Fay", "Losers Round 1")}}}},
    // The short round's row is cut at the column of the wider one.
    {"long_names_cut_before_the_column",
     {{"Alpha", {in_round(long_name, long_name, "GF"), in_round("Cid", "Dee", "Winners Final")}}}},
    {"empty_round_shows_none_and_keeps_the_whole_row",
     {{"Alpha",
       {in_round(long_name, "Bob", ""), in_round("Cid", long_name, "Grand Final"),
        in_round(long_name, long_name, std::string("\0Final", 6))}}}},
    {"right_to_left_round",
     {{"Alpha",
       {in_round("Ann", "Bob", "\u05d2\u05de\u05e8 \u05e2\u05dc\u05d9\u05d5\u05df"),
        in_round("Cid", "Dee", "\u05d7\u05e6\u05d9 \u05d2\u05de\u05e8 2")}}}},
    // Its stacked letters reach above the row font's line into the margin.
    {"round_with_ink_above_its_line",
     {{"Alpha",
       {in_round("Ann", "Bob", "\u0f56\u0f66\u0f9f\u0f53\u0f0b\u0f60\u0f5b\u0f72\u0f53"),
        in_round("Cid", "Dee", "Final")}}}},
    {"round_of_100000_characters", {{"Alpha", {in_round("Ann", "Bob", std::string(100000, 'i'))}}}},
    {"round_wider_than_a_third_is_cut",
     {{"Alpha",
       {in_round(long_name, "Bob", "Winners Quarter-Final of the Second Pool, Best of Five")}}}},
};

void PrintTo(const RoundCase& c, std::ostream* out) { *out << c.name; }

class RoundCases : public RoundBoardTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(RoundCases, ShowsTheRoundAtTheRightAndKeepsTheRest) {
    const RoundCase& c = GetParam();
    const Canvas off = drawn(c.queues, false);
    const Canvas on = drawn(c.queues, true);

    // Without the key the rounds change nothing.
    const Canvas plain = drawn(without_rounds(c.queues), false);
    EXPECT_EQ(first_difference(off, plain, {0, 0, width, height}), std::nullopt);

    // The column ends 10 px short of the header's, as wide as the widest
    // round text, at most a third of the width.
    const int header_height = text_size(header_font.get(), header_text).y;
    const int right = width - 10 - header_height - 10;
    int widest = 0;
    for (const auto& queue : c.queues)
        for (const auto& m : queue.matches) {
            LaidLine line = round_line(m.round_text, width / 3);
            if (!board_name(m.round_text).empty() && line.surface)
                widest = std::max(widest, line.surface->w);
        }
    ASSERT_GT(widest, 0);
    ASSERT_LE(widest, width / 3);
    const int names_end = right - widest - 10;

    // Titles, bands and names are as before up to the names' end.
    EXPECT_EQ(first_difference(off, on, {0, 0, names_end, height}), std::nullopt)
        << where(first_difference(off, on, {0, 0, names_end, height}));

    const BoardLayout layout = lay_out_board(fonts(false), {width, height}, margin, c.queues);
    std::size_t r = 0;
    for (const auto& queue : c.queues) {
        for (const auto& m : queue.matches) {
            SCOPED_TRACE("row " + std::to_string(r));
            const auto& row = layout.rows.at(r++);
            const SDL_Rect strip{0, static_cast<int>(row.y), width,
                                 static_cast<int>(row.height + 2 * margin)};
            LaidLine round = round_line(m.round_text, width / 3);
            if (board_name(m.round_text).empty() || !round.surface) {
                EXPECT_EQ(first_difference(off, on, strip), std::nullopt)
                    << where(first_difference(off, on, strip));
                continue;
            }
            // No name past its end; the round right-aligned in the column.
            const SDL_Rect column{names_end, strip.y, right - names_end, strip.h};
            EXPECT_EQ(ink_of(on, {names_end, strip.y, width - names_end, strip.h}, row_colour),
                      Ink{});
            const int x = right - round.surface->w;
            const Ink want =
                shifted(line_ink(round, row.odd ? band : background, round_colour), x,
                        strip.y + static_cast<int>(margin / 2) - static_cast<int>(round.ink_above));
            ASSERT_GT(want.count, 0);
            EXPECT_EQ(ink_of(on, column, round_colour), want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Board, RoundCases, ::testing::ValuesIn(round_cases),
                         [](const auto& info) { return std::string{info.param.name}; });

// A round that the row font draws taller than its line (capitals with two
// marks above) makes its row taller: the layout places it so, and pages and
// the hidden-rows line measure it so.
TEST_F(RoundBoardTest, RowsAreMeasuredWithTheirRound) {
    VuvadQueue queue{"Main", {}};
    for (int k = 0; k < 8; ++k)
        queue.matches.push_back(in_round("Ann", "Bob", "CHUNG K\u1ebeT " + std::to_string(k)));
    const std::vector<VuvadQueue> queues{queue};
    const auto line = static_cast<std::uint32_t>(TTF_FontHeight(row_font.get()));

    const BoardLayout off = lay_out_board(fonts(false), {width, 4000}, margin, queues);
    const BoardLayout on = lay_out_board(fonts(true), {width, 4000}, margin, queues);
    ASSERT_EQ(on.rows.size(), queues[0].matches.size());
    EXPECT_EQ(off.rows[0].height, line);
    EXPECT_GT(on.rows[0].height, line);

    const auto heights = board_entry_heights(fonts(true), margin, queues);
    ASSERT_EQ(heights.size(), 1u);
    for (std::size_t k = 0; k < on.rows.size(); ++k) {
        EXPECT_EQ(heights[0].rows.at(k), on.rows[k].height + 2 * margin) << k;
    }

    // A drawing area where the rows fit with the row font's line alone.
    const int area = static_cast<int>(off.titles[0].height + margin +
                                      queues[0].matches.size() * (line + 2 * margin));
    EXPECT_EQ(hidden_rows(lay_out_board(fonts(false), {width, area}, margin, queues)).rows, 0u);
    EXPECT_GT(hidden_rows(lay_out_board(fonts(true), {width, area}, margin, queues)).rows, 0u);
    EXPECT_GT(split_pages(heights, area).size(), 1u);
}

// Names and round share a baseline: the Latin letters at their right ends,
// none of which reach below it, end on the same pixel row. Names or a round
// in a fallback font keep the row on the row font's line; capitals with two
// marks above, which the row font draws taller than its line, make the row
// taller and move the other text down.
TEST_F(RoundBoardTest, NamesAndRoundShareABaseline) {
    struct Case {
        const char* name;
        Match row;
        bool taller;  // the row is taller than the row font's line
    };
    const Case cases[] = {
        {"fallback_round", in_round("Ann", "Bob", "\u6c7a\u52dd Final"), false},
        {"fallback_names", in_round("\u5c71\u7530", "Bob", "Grand Final"), false},
        {"taller_round", in_round("Ann", "Bob", "CHUNG K\u1ebeT Final"), true},
        {"taller_names", in_round("\u1ea4U", "Bob", "Grand Final"), true},
    };
    const int header_height = text_size(header_font.get(), header_text).y;
    const int right = width - 10 - header_height - 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<VuvadQueue> queues{{"Alpha", {c.row}}};
        const Canvas on = drawn(queues, true);
        const BoardLayout layout = lay_out_board(fonts(true), {width, height}, margin, queues);
        const auto& row = layout.rows.at(0);
        const int top = static_cast<int>(row.y);
        const int strip = static_cast<int>(row.height + 2 * margin);

        const Ink names = ink_of(on, {0, top, right, strip}, row_colour);
        ASSERT_GT(names.count, 0);
        const int bob = text_size(row_font.get(), "Bob").x;
        const Ink names_end = ink_of(on, {names.x1 + 1 - bob, top, bob, strip}, row_colour);
        const int final_width = text_size(row_font.get(), "Final").x;
        const Ink round_end =
            ink_of(on, {right - final_width, top, final_width, strip}, round_colour);
        ASSERT_GT(round_end.count, 0);
        EXPECT_EQ(names_end.y1, round_end.y1);
        // Only the row font drawing past its line makes the row taller.
        const auto line = static_cast<std::uint32_t>(TTF_FontHeight(row_font.get()));
        if (c.taller) {
            EXPECT_GT(row.height, line);
        } else {
            EXPECT_EQ(row.height, line);
        }
    }
}

// Takes what the layout thread finishes until the board shows its latest
// list and area; false past a deadline.
bool settle(PagedBoard& board, PagedBoard::Clock::time_point now) {
    const Uint32 deadline = SDL_GetTicks() + 20000;
    for (;;) {
        board.changed(now);
        if (board.up_to_date()) return true;
        if (SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) return false;
        SDL_Event event{};
        SDL_WaitEventTimeout(&event, 50);
    }
}

// The board through the layout thread, with the fonts read from files as
// the layout thread opens its own.
class LayoutThreadRounds : public RoundBoardTest {
protected:
    void SetUp() override {
        RoundBoardTest::SetUp();
        header_file_ = font_file_at(sans_bold);
        ASSERT_TRUE(header_file_);
        file_header_.emplace(header_font.get(), header_file_, 28, "font_departure");
    }

    BoardFonts file_fonts(bool show_round) {
        return BoardFonts{&*rows_, &*file_header_, show_round};
    }

    // The frame the board shows once its layout of `list` is ready.
    void draw_settled(PagedBoard& board, Canvas& canvas, const std::vector<VuvadQueue>& list,
                      PagedBoard::Clock::time_point now) {
        board.set_list(std::make_shared<const QueueList>(list));
        ASSERT_TRUE(settle(board, now));
        SDL_SetRenderDrawColor(canvas.renderer.get(), background.r, background.g, background.b,
                               background.a);
        SDL_RenderClear(canvas.renderer.get());
        board.draw(now);
        canvas.flush();
    }

    FontFilePtr header_file_;
    std::optional<FontSet> file_header_;
};

// A list whose rounds change shows the new rounds where rounds are shown,
// and the same board where they are not.
TEST_F(LayoutThreadRounds, NewRoundTextsShowOnlyWhereShown) {
    const std::vector<VuvadQueue> before{{"Alpha", {in_round("Ann", "Bob", "Winners Final")}}};
    std::vector<VuvadQueue> after = before;
    after[0].matches[0].round_text = "Grand Final";
    for (const bool show_round : {false, true}) {
        SCOPED_TRACE(show_round ? "shown" : "not shown");
        const auto now = PagedBoard::Clock::now();
        Canvas first(width, height, background);
        Canvas second(width, height, background);
        PagedBoard board(first.renderer.get(), file_fonts(show_round), margin, std::nullopt, now);
        draw_settled(board, first, before, now);
        PagedBoard again(second.renderer.get(), file_fonts(show_round), margin, std::nullopt, now);
        draw_settled(again, second, before, now);
        draw_settled(again, second, after, now);
        EXPECT_EQ(first_difference(first, second, {0, 0, width, height}).has_value(), show_round);
    }
}

// The layout thread draws the rounds as the main thread does, on the whole
// board and on a page of it.
TEST_F(LayoutThreadRounds, ShowsTheRoundsOnTheBoardAndItsPages) {
    const std::vector<VuvadQueue> short_list{
        {"Alpha", {in_round("Ann", "Bob", "Grand Final"), in_round("Cid", "Dee", "")}}};
    VuvadQueue long_queue{"Alpha", {}};
    for (int k = 0; k < 30; ++k)
        long_queue.matches.push_back(in_round("Ann", "Bob", "Round " + std::to_string(k)));
    const std::vector<VuvadQueue> long_list{long_queue};
    const BoardFonts fonts = file_fonts(true);

    struct Case {
        const char* name;
        const std::vector<VuvadQueue>& list;
        std::optional<std::uint32_t> page_seconds;
    };
    const Case cases[] = {{"whole_board", short_list, std::nullopt}, {"first_page", long_list, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = PagedBoard::Clock::now();
        Canvas canvas(width, height, background);
        PagedBoard board(canvas.renderer.get(), fonts, margin, c.page_seconds, now);
        draw_settled(board, canvas, c.list, now);

        Canvas want(width, height, background);
        const std::vector<Page> pages =
            split_pages(board_entry_heights(fonts, margin, c.list), height);
        if (c.page_seconds) {
            ASSERT_GT(pages.size(), 1u);
            const Picture page = prepare_board(want.renderer.get(), fonts, margin,
                                               page_list(c.list, pages[0]), {0, pages.size()});
            draw_picture(want.renderer.get(), page);
        } else {
            ASSERT_EQ(pages.size(), 1u);
            draw_board(want.renderer.get(), fonts, margin, c.list);
        }
        want.flush();
        EXPECT_EQ(first_difference(canvas, want, {0, 0, width, height}), std::nullopt)
            << where(first_difference(canvas, want, {0, 0, width, height}));
        Canvas plain(width, height, background);
        draw_board(plain.renderer.get(), file_fonts(false), margin, c.list);
        plain.flush();
        EXPECT_NE(first_difference(canvas, plain, {0, 0, width, 200}), std::nullopt);
    }
}

}  // namespace
}  // namespace boardtest
