#include "main/board/text.hpp"
#include "board_fixture.hpp"
#include "main/board/board.hpp"
#include "main/board/fonts.hpp"
#include "main/board/render.hpp"
#include "support/board_drawing.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace boardtest {
namespace {

using testsupport::render_text;

// A name's text: what of it is kept, right-to-left runs, and fonts that
// cannot draw it.
class TextTest : public BoardFixture {
protected:
    // A line laid out with the row font alone, as far as `visible` columns,
    // with room for all of its ink.
    static LaidLine laid(const std::vector<std::string>& pieces,
                         std::int64_t visible = std::int64_t{1} << 30) {
        FontSet fonts(row_font.get(), nullptr, 0, "font");
        std::set<char32_t> missing;
        return lay_out_line(fonts, pieces, row_colour, visible, missing, nullptr, InkRoom{64, 64});
    }
};

// What is kept of a text: as many columns as can show, at least one and at
// most the whole width, and the whole text's height, however long it is.
TEST_F(TextTest, TextKeepsOnlyTheColumnsThatShow) {
    Canvas canvas(640, 100, background);
    struct Case {
        std::string text;
        std::int64_t visible;
        std::int64_t columns;  // -1: the whole text's width
    };
    const Case cases[] = {
        {"Ann vs Bob", 630, -1},
        {"Ann vs Bob", 20, 20},
        {"Ann vs Bob", 0, 1},
        {"Ann vs Bob", -50, 1},
        {repeated("Ann ", 100000), 630, 630},
        {repeated("Ann ", 100000) + "_", 630, 630},
        {repeated("Ann ", 100000) + "\u1eaa", 630, 630},
        {repeated("W\u0338", 5000), 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(c.text.size() - 3) + " in " + std::to_string(c.visible));
        LaidLine line = laid({c.text}, c.visible);
        const TextTexture got = texture_of_line(canvas.renderer.get(), line);
        ASSERT_TRUE(got.texture);
        const SDL_Point size = text_size(row_font.get(), c.text);
        EXPECT_EQ(got.width, static_cast<std::uint32_t>(c.columns < 0 ? size.x : c.columns));
        EXPECT_EQ(got.height, static_cast<std::uint32_t>(size.y));
    }
    for (const std::string& nothing : {std::string{}, std::string{"\u200b"}}) {
        EXPECT_FALSE(laid({nothing}, 100).surface);
    }
}

// A name of 60,000 letters without a space, far too wide to render whole,
// shows its first columns, cut at a letter; its row keeps the whole text's
// height, and the next row is in its place.
TEST_F(TextTest, LongRunWithoutSpaceShowsItsFirstColumns) {
    const std::string wide(60000, 'W');
    Canvas canvas(640, 200, background);
    LaidLine line = laid({wide}, 630);
    const TextTexture got = texture_of_line(canvas.renderer.get(), line);
    ASSERT_TRUE(got.texture);
    EXPECT_EQ(got.width, 630u);
    EXPECT_EQ(got.height, static_cast<std::uint32_t>(text_size(row_font.get(), wide).y));

    const std::vector<VuvadQueue> queues{{"Main", {match(wide, "Bob"), match("Cid", "Dee")}}};
    draw_board(canvas.renderer.get(), row_font.get(), header_font.get(), 10, queues);
    canvas.flush();
    const int first_row = text_size(row_font.get(), "Main").y + 10;
    const int second_row = first_row + text_size(row_font.get(), wide + " vs Bob").y + 2 * 10;
    const Ink want = shifted(reference_ink(row_font.get(), "Cid vs Dee", row_colour, band, 640), 10,
                             second_row + 5);
    EXPECT_EQ(ink_of(canvas, SDL_Rect{0, second_row, 640, 40}, row_colour), want);
    const Ink ws =
        shifted(reference_ink(row_font.get(), std::string(60, 'W'), row_colour, background, 630),
                10, first_row + 5);
    EXPECT_EQ(ink_of(canvas, SDL_Rect{0, first_row, 640, second_row - first_row - 10}, row_colour),
              ws);
}

// --- fonts that cannot be drawn, and failures without a library text -----

// A copy of DejaVu Sans whose glyph outlines are overwritten: it opens, and
// fails on the first glyph it draws, as damaged font files do.
class BrokenFont {
public:
    BrokenFont() : path_(dir_.write("broken.ttf", testsupport::damaged_font_bytes(sans))) {}
    const std::string& path() const { return path_; }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

// A row font must fit the window's height and the header font, which is
// turned, its width; a font that cannot draw is named by its file's key.
TEST_F(TextTest, FontThatCannotShowIsNamedByItsKey) {
    Canvas canvas(640, 480, background);
    const BrokenFont broken;
    const auto line_of = [](const char* file, int size) {
        FontPtr font{TTF_OpenFont(file, size)};
        return std::to_string(font ? TTF_FontHeight(font.get()) : -1);
    };
    struct Case {
        std::string file;
        int size;
        FontSide side;
        std::optional<std::string> message;
    };
    const FontKeys row{"font", "font_size"};
    const FontKeys header{"font_departure", "font_size_departure"};
    const Case cases[] = {
        {sans, 24, FontSide::across_height, std::nullopt},
        {sans, 30, FontSide::across_width, std::nullopt},
        {sans, 410, FontSide::across_height, std::nullopt},  // a line of 477 px
        {sans, 420, FontSide::across_height,
         "The font at font_size cannot be drawn: its lines are " + line_of(sans, 420) +
             " px high, taller than the window (480 px, h)"},
        {sans, 420, FontSide::across_width, std::nullopt},
        {sans, 560, FontSide::across_width,
         "The font at font_size_departure cannot be drawn: its lines are " + line_of(sans, 560) +
             " px high, taller than the window is wide (640 px, w)"},
        {broken.path(), 24, FontSide::across_height,
         "The font named by font cannot be drawn: Couldn't find glyph"},
        {broken.path(), 24, FontSide::across_width,
         "The font named by font_departure cannot be drawn: Couldn't find glyph"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " at " + std::to_string(c.size));
        FontPtr font{TTF_OpenFont(c.file.c_str(), c.size)};
        ASSERT_TRUE(font) << TTF_GetError();
        const bool across = c.side == FontSide::across_width;
        EXPECT_EQ(font_cannot_show(canvas.renderer.get(), font.get(), across ? header : row, c.side,
                                   across ? header_text : "Ann vs Bob"),
                  c.message);
    }
}

// A font that fails on a glyph in a frame ends the run naming its key.
TEST_F(TextTest, GlyphFailureInAFrameNamesTheFontsKey) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BrokenFont broken;
    FontPtr font{TTF_OpenFont(broken.path().c_str(), 24)};
    ASSERT_TRUE(font) << TTF_GetError();
    // The death test's child runs this too and ends without destructors:
    // the open font keeps what it needs of the file.
    unlink(broken.path().c_str());
    Canvas canvas(320, 240, background);
    const std::vector<VuvadQueue> queues{{"Main", {match("Ann", "Bob")}}};
    EXPECT_EXIT(draw_board(canvas.renderer.get(), font.get(), header_font.get(), 10, queues),
                ::testing::ExitedWithCode(101),
                "^SDL2 error drawing with the font named by font: Couldn't find glyph\n$");
    EXPECT_EXIT(draw_board(canvas.renderer.get(), row_font.get(), font.get(), 10, queues),
                ::testing::ExitedWithCode(101),
                "^SDL2 error drawing with the font named by font_departure: Couldn't find "
                "glyph\n$");
}

// With fallback fonts, a row font that fails on its glyphs in a frame does
// not end the board: those letters come from the fallback, as if missing,
// and one line on standard error names the font's key and every letter of
// the list it failed on, however often the board is laid out.
TEST_F(TextTest, GlyphFailureWithFallbacksDrawsFromTheFallback) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BrokenFont broken;
    const FontFilePtr damaged = font_file_at(broken.path());
    ASSERT_TRUE(damaged);
    // Read into memory; the death test's child ends without destructors.
    unlink(broken.path().c_str());
    const auto lay_out_three_times = [&damaged] {
        FontSet rows(damaged, 24, "font");
        FontSet header(header_font.get(), nullptr, 0, "font_departure");
        const BoardFonts fonts{&rows, &header};
        const std::vector<VuvadQueue> queues{{"Main", {match("Ann", "Bob")}}};
        for (int k = 0; k < 3; ++k) {
            Canvas canvas(320, 240, background);
            const Picture picture = prepare_board(canvas.renderer.get(), fonts, 10, queues);
            canvas.flush();
            // The row is drawn, from the fallback.
            if (picture.lines.size() != 1) std::exit(2);
            if (!picture.composed && !picture.lines[0].texture) std::exit(3);
        }
        std::exit(0);
    };
    EXPECT_EXIT(
        lay_out_three_times(), ::testing::ExitedWithCode(0),
        "^The font named by font fails to draw U\\+0041 U\\+0042 U\\+004D U\\+0061 U\\+0062 "
        "U\\+0069 U\\+006E U\\+006F U\\+0073 U\\+0076 \\(.*\\); those letters are drawn "
        "from another font\n$");
}

TEST_F(TextTest, RenderFailureWithoutLibraryTextSaysWhatWasRendered) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Canvas canvas(8, 8, background);
    FontPtr huge{TTF_OpenFont(sans, 10000)};
    ASSERT_TRUE(huge) << TTF_GetError();
    EXPECT_EXIT(render_text(canvas.renderer.get(), huge.get(), header_text, header_colour),
                ::testing::ExitedWithCode(101),
                "^SDL2 error: no error text from the library, while rendering a text of 19 "
                "bytes in a font with lines 11641 px high\n$");
}

// --- a text's texture ---------------------------------------------------

TEST_F(TextTest, RenderTextGivesTheTextSizeOrNothingToDraw) {
    Canvas canvas(16, 16, background);
    struct Case {
        std::string text;
        std::optional<std::string> drawn;  // the text whose size it has
    };
    const Case cases[] = {
        {"Ann vs Bob", "Ann vs Bob"},         {"D\u00e9part", "D\u00e9part"},
        {with_nul("Ann", "junk"), "Ann"},     {"", std::nullopt},
        {with_nul("", "junk"), std::nullopt}, {"\u200b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TextTexture got =
            render_text(canvas.renderer.get(), row_font.get(), c.text, SDL_Color{1, 2, 3, 255});
        if (!c.drawn) {
            EXPECT_FALSE(got.texture);
            continue;
        }
        ASSERT_TRUE(got.texture);
        const SDL_Point size = text_size(row_font.get(), *c.drawn);
        EXPECT_EQ(got.width, static_cast<std::uint32_t>(size.x));
        EXPECT_EQ(got.height, static_cast<std::uint32_t>(size.y));
    }
}

// --- right-to-left names -------------------------------------------------

// Whether all of `part` is in `whole`, pixel for pixel, at column `from` and
// some row: a line with taller glyphs elsewhere sits lower in its surface.
// Only inked pixels count, as a transparent pixel's colour bytes show nothing.
bool holds_at(const SDL_Surface* whole, int from, const SDL_Surface* part) {
    if (from < 0 || from + part->w > whole->w || part->h > whole->h) return false;
    const auto pixel = [](const SDL_Surface* s, int x, int y) {
        return static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 4;
    };
    for (int dy = 0; dy + part->h <= whole->h; ++dy) {
        bool all = true;
        for (int y = 0; y < whole->h && all; ++y) {
            for (int x = 0; x < part->w && all; ++x) {
                const bool inside = y >= dy && y < dy + part->h;
                const Uint8* a = pixel(whole, from + x, y);
                if (!inside) {
                    all = a[3] == 0;
                    continue;
                }
                const Uint8* b = pixel(part, x, y - dy);
                all = a[3] == b[3] && (b[3] == 0 || std::memcmp(a, b, 4) == 0);
            }
        }
        if (all) return true;
    }
    return false;
}

// SDL_ttf's own shaping of a text in one direction and script.
SurfacePtr shaped(TTF_Font* font, const std::string& text, TTF_Direction direction,
                  const char* script) {
    TTF_SetFontDirection(font, direction);
    TTF_SetFontScriptName(font, script);
    SurfacePtr surface{TTF_RenderUTF8_Blended(font, text.c_str(), row_colour)};
    TTF_SetFontDirection(font, TTF_DIRECTION_LTR);
    TTF_SetFontScriptName(font, "Zzzz");
    return surface;
}

// Each name of a row reads as SDL_ttf shapes it right to left in its script:
// the first at the row's left end, the second at its right end, with the
// row's " vs " between them left to right.
TEST_F(TextTest, RightToLeftNamesAreShapedInTheirScript) {
    const std::string arabic = "\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645";
    const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
    struct Case {
        std::string left;  // the first entrant, at the row's left end
        const char* left_script;
        std::string right;
        const char* right_script;
    };
    const Case cases[] = {
        {arabic, "Arab", hebrew, "Hebr"},
        {hebrew, "Hebr", arabic, "Arab"},
        {"Ann", nullptr, arabic, "Arab"},
    };
    FontPtr shaping{TTF_OpenFont(sans, 24)};
    ASSERT_TRUE(shaping) << TTF_GetError();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left + " vs " + c.right);
        const LaidLine row = laid(row_pieces(c.left, c.right));
        ASSERT_TRUE(row.surface);
        SurfacePtr left = c.left_script
                              ? shaped(shaping.get(), c.left, TTF_DIRECTION_RTL, c.left_script)
                              : shaped(shaping.get(), c.left, TTF_DIRECTION_LTR, "Zzzz");
        SurfacePtr right = shaped(shaping.get(), c.right, TTF_DIRECTION_RTL, c.right_script);
        ASSERT_TRUE(left && right) << TTF_GetError();
        EXPECT_TRUE(holds_at(row.surface.get(), 0, left.get()));
        EXPECT_TRUE(holds_at(row.surface.get(), row.surface->w - right->w, right.get()));
    }
    // Joined, Arabic is narrower than its letters one by one.
    SurfacePtr unjoined{TTF_RenderUTF8_Blended(row_font.get(), arabic.c_str(), row_colour)};
    SurfacePtr joined = shaped(shaping.get(), arabic, TTF_DIRECTION_RTL, "Arab");
    EXPECT_LT(joined->w * 10, unjoined->w * 8);
    EXPECT_EQ(laid({arabic}).surface->w, joined->w);
}

// A name that mixes scripts is one paragraph in the direction of its first
// strong character: "Ahmed <Arabic>" and "<Arabic> Ahmed" both read with the
// Latin word on the left and the Arabic one, shaped right to left, on the
// right. Brackets in a right-to-left run are mirrored.
TEST_F(TextTest, MixedNameIsOneParagraph) {
    const std::string salam = "\u0633\u0644\u0627\u0645";
    FontPtr shaping{TTF_OpenFont(sans, 24)};
    ASSERT_TRUE(shaping) << TTF_GetError();
    SurfacePtr latin = shaped(shaping.get(), "Ahmed", TTF_DIRECTION_LTR, "Zzzz");
    SurfacePtr arabic = shaped(shaping.get(), salam, TTF_DIRECTION_RTL, "Arab");
    ASSERT_TRUE(latin && arabic) << TTF_GetError();
    for (const std::string& name : {"Ahmed " + salam, salam + " Ahmed"}) {
        SCOPED_TRACE(name);
        const LaidLine drawn = laid({name});
        ASSERT_TRUE(drawn.surface);
        EXPECT_TRUE(holds_at(drawn.surface.get(), 0, latin.get()));
        EXPECT_TRUE(holds_at(drawn.surface.get(), drawn.surface->w - arabic->w, arabic.get()));
    }
    SurfacePtr bracketed = shaped(shaping.get(), "(\u05d0)", TTF_DIRECTION_RTL, "Hebr");
    const LaidLine drawn = laid({"(\u05d0)"});
    ASSERT_TRUE(bracketed && drawn.surface);
    EXPECT_EQ(drawn.surface->w, bracketed->w);
    EXPECT_TRUE(holds_at(drawn.surface.get(), 0, bracketed.get()));
}

// The README's advice for names in Japanese, Korean and Chinese: DejaVu lacks
// their letters, and Debian's Noto CJK collection (a .ttc, whose first face
// SDL_ttf opens) has them.
TEST(CjkFont, CollectionCoversWhatDejaVuLacks) {
    constexpr const char* noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    TEST_NEEDS(testsupport::missing_file(noto, "fonts-noto-cjk"));
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    {
        FontPtr cjk{TTF_OpenFont(noto, 24)};
        FontPtr dejavu{TTF_OpenFont(sans, 24)};
        ASSERT_TRUE(cjk && dejavu) << TTF_GetError();
        for (Uint32 letter : {U'\u6771', U'\u4eac', U'\uc11c', U'\uc6b8', U'\u3072', U'\u5317'}) {
            SCOPED_TRACE(letter);
            EXPECT_NE(TTF_GlyphIsProvided32(cjk.get(), letter), 0);
            EXPECT_EQ(TTF_GlyphIsProvided32(dejavu.get(), letter), 0);
        }
        EXPECT_NE(TTF_GlyphIsProvided32(cjk.get(), U'A'), 0);
    }
    TTF_Quit();
}

}  // namespace
}  // namespace boardtest
