/*
 * Draws parts of the board onto small canvases and reads the pixels back, going from single
 * texture copies and rectangle limits up to a whole board. Each canvas is flushed before its
 * pixels are read, since SDL may still hold queued copies. The tests of the composed canvas read
 * no pixels: they change the renderer's viewport, call prepare_board and look at which textures
 * the returned picture holds. The last test draws the same queues twice, once with draw_board and
 * once step by step with plain SDL calls, and expects equal pixels.
 */
#include "board_fixture.hpp"
#include "main/board/board.hpp"
#include "main/board/render.hpp"
#include "support/board_drawing.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace boardtest {
namespace {

// The picture: textures, how they are copied, and a board composed of them.
class PictureTest : public BoardFixture {};

// --- primitives -----------------------------------------------------------

TEST_F(PictureTest, BandPixelIsDarkBlueOverAnyColour) {
    Canvas canvas(8, 8, SDL_Color{200, 100, 50, 255});
    TexturePtr texture = create_band_texture(canvas.renderer.get());
    // The area covers x and y from 2 to 5, so (2, 2) and (5, 5) are its first and last pixels, and
    // (1, 1) lies just outside and must keep the canvas colour.
    draw_texture(canvas.renderer.get(), texture.get(), Area{2, 2, 4, 4});
    canvas.flush();
    EXPECT_PRED2(same, canvas.at(2, 2), band);
    EXPECT_PRED2(same, canvas.at(5, 5), band);
    EXPECT_PRED2(same, canvas.at(1, 1), (SDL_Color{200, 100, 50, 255}));
}

// Positions are held between -2^30 and 2^30 - 1, sizes between 1 and 2^30 - 1. A zero or negative
// size becomes 1, while a small negative position such as -1 stays. An x of 2^32 must come out as
// 1073741823; plain truncation to 32 bits would give 0. The last two cases also sit one step
// inside and one step outside the limits.
TEST(LimitRect, KeepsValuesInRange) {
    struct Case {
        Area area;
        SDL_Rect want;
    };
    const Case cases[] = {
        {{5, 6, 7, 8}, {5, 6, 7, 8}},
        {{0, 0, 0, 0}, {0, 0, 1, 1}},
        {{-1, -1, -5, -5}, {-1, -1, 1, 1}},
        {{-(std::int64_t{1} << 40), std::int64_t{1} << 40, std::int64_t{1} << 40, 1 << 30},
         {-1073741824, 1073741823, 1073741823, 1073741823}},
        {{std::int64_t{1} << 32, -1073741825, 1073741823, 1073741822},
         {1073741823, -1073741824, 1073741823, 1073741822}},
    };
    for (const Case& c : cases) {
        const SDL_Rect got = limit_rect(c.area);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.w, c.want.w);
        EXPECT_EQ(got.h, c.want.h);
    }
}

// A text wider than the renderer's largest texture keeps its left part.
TEST_F(PictureTest, TextSurfaceIsCutToTheLargestTextureWidth) {
    const std::string text = "Ann vs Bob";
    SurfacePtr rendered{
        TTF_RenderUTF8_Blended(row_font.get(), text.c_str(), SDL_Color{255, 255, 255, 255})};
    ASSERT_TRUE(rendered);
    const int full = rendered->w;
    // The last case cuts at 40 pixels, which tests a cut only if the whole text is wider than
    // that.
    ASSERT_GT(full, 40);

    // The reference is the uncut text, drawn with a limit of 0. Four spare columns on the right
    // let the comparisons see ink that runs past the text's end.
    Canvas whole(full + 4, rendered->h, background);
    const TextTexture uncut = texture_from_text_surface(whole.renderer.get(), rendered.get(), 0);
    draw_texture(whole.renderer.get(), uncut.texture.get(), Area{0, 0, uncut.width, uncut.height});
    whole.flush();

    struct Case {
        std::uint32_t max_width;
        std::uint32_t want_width;
    };
    // A limit of 0 means no limit. A limit equal to the text's width, or one above it, must cut
    // nothing either.
    const Case cases[] = {{0, std::uint32_t(full)},
                          {std::uint32_t(full), std::uint32_t(full)},
                          {std::uint32_t(full) + 1, std::uint32_t(full)},
                          {40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_width);
        Canvas canvas(full + 4, rendered->h, background);
        const TextTexture got =
            texture_from_text_surface(canvas.renderer.get(), rendered.get(), c.max_width);
        ASSERT_TRUE(got.texture);
        EXPECT_EQ(got.width, c.want_width);
        EXPECT_EQ(got.height, static_cast<std::uint32_t>(rendered->h));
        // The target area has the size the function reports, so the copy is not scaled and can be
        // compared pixel by pixel with the reference.
        draw_texture(canvas.renderer.get(), got.texture.get(), Area{0, 0, got.width, got.height});
        canvas.flush();
        int differing = 0;
        for (int y = 0; y < canvas.h(); ++y) {
            for (int x = 0; x < canvas.w(); ++x) {
                // Left of the wanted width the pixels must be those of the uncut text, so a text
                // squeezed to fit fails. From that width on only background may show.
                const SDL_Color want = x < int(c.want_width) ? whole.at(x, y) : background;
                differing += !same(canvas.at(x, y), want);
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// A null texture makes the copy fail. The call must return and leave the canvas as it was.
TEST_F(PictureTest, FailedPlainCopyIsLeftOut) {
    Canvas canvas(8, 8, background);
    draw_texture(canvas.renderer.get(), nullptr, Area{0, 0, 8, 8});
    canvas.flush();
    EXPECT_PRED2(same, canvas.at(4, 4), background);
}

TEST_F(PictureTest, FailedRotatedCopyIsFatal) {
    // The threadsafe style starts the test binary anew for the child process instead of only
    // forking, which matters once other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Canvas canvas(8, 8, background);
    EXPECT_EXIT(draw_texture_rotated(canvas.renderer.get(), nullptr, Area{0, 0, 8, 8}, -90.0,
                                     SDL_Point{0, 0}),
                ::testing::ExitedWithCode(101), "Could not draw a rotated texture: .+");
}

// --- the composed board ------------------------------------------------

// A board of Latin names is the plain picture: the texts rendered by
// SDL_ttf, placed as the board places them.
// The canvas grown for a large drawing area is let go once the area has
// shrunk back, instead of holding its memory for the rest of the run.
TEST_F(PictureTest, CanvasShrinksWithTheDrawingArea) {
    const std::vector<VuvadQueue> queues{{"Main", {match("Ada", "Bo")}}};
    Canvas board(4096, 4096, background);
    SDL_Renderer* r = board.renderer.get();
    FontSet rows(row_font.get(), nullptr, 24, "font");
    FontSet header(header_font.get(), nullptr, 28, "font_departure");
    const BoardFonts fonts{&rows, &header};
    // Gives 0 x 0 for a picture without a composed canvas, so the lower bounds below also fail
    // when nothing was composed.
    const auto composed_size = [](const Picture& picture) {
        int w = 0;
        int h = 0;
        if (picture.composed) SDL_QueryTexture(picture.composed.get(), nullptr, nullptr, &w, &h);
        return SDL_Point{w, h};
    };
    {
        // The inner scope ends this picture's hold on its textures before the smaller board is
        // prepared.
        const Picture large = prepare_board(r, fonts, 7, queues);
        ASSERT_GE(composed_size(large).x, 4096);
    }
    // Only the viewport shrinks; the surface stays 4096 x 4096. The new canvas size must therefore
    // follow the viewport.
    const SDL_Rect small{0, 0, 640, 360};
    ASSERT_EQ(SDL_RenderSetViewport(r, &small), 0) << SDL_GetError();
    const Picture shrunk = prepare_board(r, fonts, 7, queues);
    const SDL_Point size = composed_size(shrunk);
    // The canvas may be somewhat larger than the area, so the test sets bounds, not an exact size.
    EXPECT_GE(size.x, 640);
    EXPECT_GE(size.y, 360);
    EXPECT_LT(size.x, 2048) << "the large canvas was kept";
}

// A window made far larger than its screen draws the board's parts rather
// than a canvas, which a GL driver would hold after the window shrinks
// back; up to four screens of pixels (a screen of double density) it is
// composed. The dummy driver's screen is 1024 x 768.
TEST_F(PictureTest, AreaBeyondFourScreensIsNotComposed) {
    struct AreaCase {
        const char* name;
        int w;
        int h;
        bool composed;
    };
    // The limit counts pixels, not sides: four screens are 4 * 1024 * 768 = 3145728 pixels, just
    // what 2048 x 1536 has. One column more gives 3147264 and is past it.
    const AreaCase cases[] = {
        {"the screen", 1024, 768, true},
        {"four screens", 2048, 1536, true},
        {"past four screens", 2049, 1536, false},
        {"a window grown from outside", 16384, 4096, false},
    };
    // The sizes in the table hold only for a 1024 x 768 screen, so another driver's screen stops
    // the test here.
    SDL_DisplayMode mode{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &mode), 0) << SDL_GetError();
    ASSERT_EQ(mode.w, 1024);
    ASSERT_EQ(mode.h, 768);
    // Declared before the renderer, so that the renderer is destroyed first.
    WindowPtr window(SDL_CreateWindow("board", 0, 0, 640, 360, 0));
    ASSERT_TRUE(window) << SDL_GetError();
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    ASSERT_TRUE(renderer) << SDL_GetError();
    const std::vector<VuvadQueue> queues{{"Main", {match("Ada", "Bo")}}};
    FontSet rows(row_font.get(), nullptr, 24, "font");
    FontSet header(header_font.get(), nullptr, 28, "font_departure");
    const BoardFonts fonts{&rows, &header};
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SDL_Rect area{0, 0, c.w, c.h};
        // The window stays 640 x 360; the viewport alone stands for the larger drawing area.
        ASSERT_EQ(SDL_RenderSetViewport(renderer.get(), &area), 0) << SDL_GetError();
        const Picture picture = prepare_board(renderer.get(), fonts, 7, queues);
        EXPECT_EQ(picture.composed != nullptr, c.composed);
        // Either way the frame has what to copy.
        if (!c.composed) {
            ASSERT_EQ(picture.lines.size(), 1u);
            EXPECT_TRUE(picture.lines.front().texture);
            EXPECT_TRUE(picture.header.texture);
        }
    }
}

TEST_F(PictureTest, LatinBoardIsThePlainPicture) {
    const std::vector<VuvadQueue> queues{
        {"Main Stage \u00b7 Pool A",
         {match("Aur\u00e9lie \"Zephyr\" Morel", "Tom\u00e1s Herrera"),
          match("Se\u0301bastien_", "Jo\u00adhn (Q)")}},
        {"\u0416\u0435\u043d\u044f \u03a9", {match("Ingrid", "\u0141ukasz")}}};
    const int m = 7;
    Canvas board(500, 300, background);
    draw_board(board.renderer.get(), row_font.get(), header_font.get(), m, queues);
    board.flush();

    Canvas plain(500, 300, background);
    SDL_Renderer* r = plain.renderer.get();
    // Draws one text unscaled with its top left corner at (x, y) and returns its height, by which
    // the caller moves down.
    const auto copy = [r](TTF_Font* font, const std::string& text, SDL_Color colour, int x, int y) {
        SurfacePtr surface{TTF_RenderUTF8_Blended(font, text.c_str(), colour)};
        TexturePtr texture{SDL_CreateTextureFromSurface(r, surface.get())};
        const SDL_Rect rect{x, y, surface->w, surface->h};
        SDL_RenderCopy(r, texture.get(), nullptr, &rect);
        return surface->h;
    };
    struct Row {
        std::string text;
        int y;
        int h;
        std::vector<std::string> pieces;  // shaped apart: a row with a mark
    };
    std::vector<Row> rows;
    int y = 0;
    for (const auto& queue : queues) {
        // A title takes its own height and one margin below it; a row takes its height and two
        // margins.
        y += copy(row_font.get(), queue.stream_name, title_colour, 0, y) + m;
        for (const auto& each : queue.matches) {
            const std::string text = each.entrant1 + " vs " + each.entrant2;
            int h = text_size(row_font.get(), text).y;
            std::vector<std::string> pieces;
            // Only a separate combining accent takes this path. The letters with a built-in
            // accent, as in the first row, do not contain it and are drawn as one text.
            if (text.find("\u0301") != std::string::npos) {
                // Its line is the font's, whatever SDL_ttf's is.
                pieces = {each.entrant1, " vs ", each.entrant2};
                h = TTF_FontHeight(row_font.get());
            }
            rows.push_back({text, y, h, pieces});
            y += h + 2 * m;
        }
    }
    TexturePtr band_texture = create_band_texture(r);
    // Rows are counted on across streams, so here only index 1, the second match of the first
    // stream, gets a band. It is drawn before the row texts, which must lie on top, and reaches
    // one margin below the text's height, leaving 7 pixels to the next row.
    for (std::size_t k = 1; k < rows.size(); k += 2) {
        const SDL_Rect rect{0, rows[k].y, 500, rows[k].h + m};
        SDL_RenderCopy(r, band_texture.get(), nullptr, &rect);
    }
    SurfacePtr header{TTF_RenderUTF8_Blended(header_font.get(), header_text, header_colour)};
    TexturePtr header_texture{SDL_CreateTextureFromSurface(r, header.get())};
    // Turned by -90 degrees about its top left corner, the header runs upwards from y = 290 and
    // its height extends to the right. A header 20 pixels high starts at x = 470 and ends at 490,
    // 10 pixels from the edge.
    const SDL_Rect header_rect{500 - header->h - 10, 300 - 10, header->w, header->h};
    const SDL_Point corner{0, 0};
    SDL_RenderCopyEx(r, header_texture.get(), nullptr, &header_rect, -90.0, &corner, SDL_FLIP_NONE);
    for (const Row& row : rows) {
        if (row.pieces.empty()) {
            copy(row_font.get(), row.text, row_colour, 10, row.y + m / 2);
            continue;
        }
        // A row with a combining mark is shaped as Latin, so that the mark
        // sits on its letter, each name and " vs " on its own.
        TTF_SetFontScriptName(row_font.get(), "Latn");
        int x = 10;
        // Each piece starts where the measured width of the one before ends.
        for (const std::string& piece : row.pieces) {
            copy(row_font.get(), piece, row_colour, x, row.y + m / 2);
            x += text_size(row_font.get(), piece).x;
        }
        // Sets the script back to unknown, because the next row uses the same font and must not be
        // shaped as Latin.
        TTF_SetFontScriptName(row_font.get(), "Zzzz");
    }
    plain.flush();

    // Counting the differences gives one failure with a total instead of up to 150000 messages.
    int differing = 0;
    for (int py = 0; py < 300; ++py) {
        for (int px = 0; px < 500; ++px) differing += !same(board.at(px, py), plain.at(px, py));
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace boardtest
