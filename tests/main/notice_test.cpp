// The stale line in a narrow window keeps its reason whole.

#include "main/board/notice.hpp"
#include "main/sdl_handles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const row_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const header_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// The longest reason the board gives.
const std::string longest_reason = "a web page came instead of the data (a network login page?)";

// Undoes the wrapping: rows broken at spaces read as one sentence again, so a reason can be
// searched for across row ends. No rows give an empty string.
std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const auto& row : rows) text += (text.empty() ? "" : " ") + row;
    return text;
}

// Checks the line twice per case: first the rows stale_rows lays out for the room the notice
// reports, then the box that draw leaves on the surface.
TEST(StaleLine, KeepsTheLongestReasonWholeIn800By600) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0) << SDL_GetError();
    {
        // The handles live in this inner block so that fonts, renderer and surface are released
        // before TTF_Quit and SDL_Quit.
        SurfacePtr surface(
            SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888));
        ASSERT_TRUE(surface) << SDL_GetError();
        RendererPtr renderer(SDL_CreateSoftwareRenderer(surface.get()));
        ASSERT_TRUE(renderer) << SDL_GetError();
        const auto pixel = [&](int x, int y) {
            // The pitch counts bytes, so the row is found on a byte pointer and only then read as
            // 32-bit pixels, which relies on the surface's 32-bit format.
            const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], surface->format, &r, &g, &b);
            return std::array<int, 3>{r, g, b};
        };
        const std::array<int, 3> background{0, 136, 206};
        struct Case {
            int font_size;
            int header_size;
            unsigned margin;
            std::chrono::seconds age;
            std::size_t rows;  // how many the line takes
        };
        // Ages convert to whole seconds. The first three cases change only the age, the last two
        // only the font sizes and margin, at the first case's 144 s.
        const Case cases[] = {
            {20, 22, 8, 144s, 1},  // "2 min old: …"
            {20, 22, 8, 5s, 1},    {20, 22, 8, 2h + 5min, 1},
            {24, 26, 8, 144s, 2},   // the age on a row of its own
            {36, 48, 12, 144s, 3},  // the reason itself wrapped
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.font_size) + " px, " + std::to_string(c.age.count()) +
                         " s");
            FontPtr font(TTF_OpenFont(row_font_path, c.font_size));
            FontPtr header(TTF_OpenFont(header_font_path, c.header_size));
            ASSERT_TRUE(font && header) << SDL_GetError();
            // As the board sets it beside its turned header.
            const int clear_right = TTF_FontHeight(header.get()) + 20;
            StaleNotice notice(renderer.get(), font.get(), c.margin, clear_right);
            // One time point serves both the mark and stale_rows, so the age laid out is exactly
            // the case's, however slow the run.
            const auto now = std::chrono::steady_clock::now();
            const Staleness stale{now - c.age, longest_reason};
            const auto rows = stale_rows(stale, now, font.get(), notice.room());
            EXPECT_EQ(rows.size(), c.rows) << joined(rows);
            for (const auto& row : rows) {
                int w = 0, h = 0;
                ASSERT_EQ(TTF_SizeUTF8(font.get(), row.c_str(), &w, &h), 0);
                EXPECT_LE(w, notice.room()) << row;
            }
            // A search, not a comparison, because the age stands before the reason.
            EXPECT_NE(joined(rows).find(longest_reason), std::string::npos) << joined(rows);

            // Drawn, the box takes that many rows and stays clear of the header.
            SDL_SetRenderDrawColor(renderer.get(), background[0], background[1], background[2],
                                   255);
            // All cases share one surface, so the box of the case before must go first.
            SDL_RenderClear(renderer.get());
            notice.draw(stale);
            SDL_RenderPresent(renderer.get());
            // Starts below the last pixel row: if nothing is drawn it stays 600 and the upper
            // bound below fails.
            int top = 600;
            for (int y = 0; y < 600; ++y)
                if (pixel(0, y) != background) top = std::min(top, y);
            const int line = TTF_FontHeight(font.get());
            // Together the two bounds allow padding of less than one row: for two rows the box is
            // at least two and under three font heights tall.
            EXPECT_GT(top, 600 - static_cast<int>(c.rows + 1) * line);
            EXPECT_LE(top, 600 - static_cast<int>(c.rows) * line);
            for (int y = 0; y < 600; ++y)
                for (int x = 800 - clear_right; x < 800; ++x)
                    ASSERT_EQ(pixel(x, y), background) << x << "," << y;
        }
    }
    TTF_Quit();
    SDL_Quit();
}

// Narrower than three rows can hold it, the line keeps the age and the
// reason's first words, whole, then "…"; every row fits its room, and no
// row is cut.
TEST(StaleLine, ANarrowWindowShortensTheReasonByWords) {
    // Laying out rows only measures text, so the font library is enough here and no video or
    // renderer is set up.
    ASSERT_EQ(TTF_Init(), 0) << SDL_GetError();
    {
        FontPtr font(TTF_OpenFont(row_font_path, 30));
        ASSERT_TRUE(font) << SDL_GetError();
        const std::string lost = "the connection to the tournament service was lost";
        struct Case {
            int room;
            std::string reason;
            bool waiting;
            bool whole;  // the reason is all there
        };
        const Case cases[] = {
            {400, lost, false, true},           {250, lost, false, false},
            {150, lost, false, false},          {250, longest_reason, false, false},
            {120, waiting_reason, true, false}, {60, lost, false, false},
        };
        const auto now = std::chrono::steady_clock::now();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.room) + " px: " + c.reason);
            // 190 s is 3 min 10 s, which gives both age wordings accepted below.
            const Staleness stale{now - 190s, c.reason, c.waiting};
            const auto rows = stale_rows(stale, now, font.get(), c.room);
            ASSERT_FALSE(rows.empty());
            EXPECT_LE(rows.size(), 3u) << joined(rows);
            std::string text = joined(rows);
            // The age alone, when not one word fits, shows its start.
            const bool age_alone = text == "3 min old";
            for (const auto& row : rows) {
                int w = 0, h = 0;
                ASSERT_EQ(TTF_SizeUTF8(font.get(), row.c_str(), &w, &h), 0);
                if (!age_alone) {
                    EXPECT_LE(w, c.room) << row;
                }
            }
            if (age_alone) continue;
            // A waiting line is compared as it stands, with no age to strip.
            if (!c.waiting) {
                EXPECT_TRUE(text.starts_with("Not updated for 3 min 10 s") ||
                            text.starts_with("3 min old"))
                    << text;
                // Cuts through the first colon and its space: "3 min old: the" has its colon at 9,
                // so the reason starts at 11. Neither reason used here has a colon of its own.
                // Without a colon the text becomes empty and the checks below fail.
                text = text.substr(text.find(':') == std::string::npos ? text.size()
                                                                       : text.find(':') + 2);
            }
            if (c.whole) {
                EXPECT_EQ(text, c.reason);
                continue;
            }
            ASSERT_TRUE(text.ends_with("\u2026")) << text;
            // The ellipsis takes several bytes in UTF-8, so its length comes from the string
            // itself.
            const std::string words = text.substr(0, text.size() - std::string("\u2026").size());
            // The added space proves the cut fell between words: "the conn" fails, as "the conn "
            // does not begin the reason. An ellipsis with no word before it fails too.
            EXPECT_TRUE(c.reason.starts_with(words + ' ')) << words;
        }
    }
    TTF_Quit();
}

// The age is rounded down, never up: 2 h 59 min is still "2 h old".
TEST(StaleLine, ShortAgeKeepsItsLargestUnit) {
    EXPECT_EQ(short_age_text(45s), "45 s old");
    EXPECT_EQ(short_age_text(2min + 24s), "2 min old");
    EXPECT_EQ(short_age_text(2h + 59min), "2 h old");
}

}  // namespace
