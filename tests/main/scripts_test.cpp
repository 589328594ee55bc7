// Names in many scripts drawn with fallback fonts, each checked against
// SDL_ttf's own rendering of the name in the font that fontconfig picks,
// with the script and direction set.

#include "main/board.hpp"
#include "main/fonts.hpp"
#include "main/text.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int size = 24;

// What `fc-match` picks for the family of DejaVu Sans and one letter: the
// file and the face in it.
struct Picked {
    std::string file;
    int index = 0;
};

Picked fc_match(char32_t letter) {
    char command[128];
    std::snprintf(command, sizeof command,
                  "fc-match -f '%%{file}\\n%%{index}\\n' 'DejaVu Sans:charset=%x'",
                  static_cast<unsigned>(letter));
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command, "r"), pclose);
    Picked picked;
    if (!out) return picked;
    char line[1024];
    if (std::fgets(line, sizeof line, out.get()) != nullptr) {
        picked.file = line;
        if (!picked.file.empty() && picked.file.back() == '\n') picked.file.pop_back();
    }
    if (std::fgets(line, sizeof line, out.get()) != nullptr)
        picked.index = static_cast<int>(std::strtol(line, nullptr, 10));
    return picked;
}

const Uint8* pixel(const SDL_Surface* s, int x, int y) {
    return static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 4;
}

// Whether all of `part` is in `whole` at column `from` and some row, pixel
// for pixel where either has ink.
bool holds_at(const SDL_Surface* whole, int from, const SDL_Surface* part) {
    if (from < 0 || from + part->w > whole->w || part->h > whole->h) return false;
    for (int dy = 0; dy + part->h <= whole->h; ++dy) {
        bool all = true;
        for (int y = 0; y < whole->h && all; ++y) {
            for (int x = 0; x < part->w && all; ++x) {
                const Uint8* a = pixel(whole, from + x, y);
                if (y < dy || y >= dy + part->h) {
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

bool found_in(const SDL_Surface* whole, const SDL_Surface* part) {
    for (int x = 0; x + part->w <= whole->w; ++x) {
        if (holds_at(whole, x, part)) return true;
    }
    return false;
}

SurfacePtr converted(SurfacePtr s) {
    if (!s || s->format->format == SDL_PIXELFORMAT_ARGB8888) return s;
    return SurfacePtr{SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_ARGB8888, 0)};
}

// The rows of `s` that hold ink: a font's line may be taller than the row
// font's, which is all a row has beside its margins.
SurfacePtr ink_of(SurfacePtr s) {
    if (!s) return s;
    int top = s->h;
    int bottom = 0;
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            if (pixel(s.get(), x, y)[3] != 0) {
                top = std::min(top, y);
                bottom = y + 1;
            }
        }
    }
    if (top >= bottom) return s;
    SurfacePtr cut{SDL_CreateRGBSurfaceWithFormat(0, s->w, bottom - top, 32, s->format->format)};
    SDL_SetSurfaceBlendMode(s.get(), SDL_BLENDMODE_NONE);
    SDL_Rect from{0, top, s->w, bottom - top};
    SDL_BlitSurface(s.get(), &from, cut.get(), nullptr);
    return cut;
}

// SDL_ttf's own shaping of `text` in one font, direction and script: the
// rows of its ink.
SurfacePtr reference(const Picked& font_file, const std::string& text, bool rtl,
                     const char* script) {
    FontPtr font{TTF_OpenFontIndex(font_file.file.c_str(), size, font_file.index)};
    if (!font) return nullptr;
    TTF_SetFontDirection(font.get(), rtl ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR);
    TTF_SetFontScriptName(font.get(), script);
    return ink_of(
        converted(SurfacePtr{TTF_RenderUTF8_Blended(font.get(), text.c_str(), row_colour)}));
}

class ScriptsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        file = font_file_at(sans);
        ASSERT_TRUE(file);
        fonts = std::make_unique<FontSet>(file, size, "font");
    }
    static void TearDownTestSuite() {
        fonts.reset();
        file.reset();
        TTF_Quit();
        SDL_Quit();
    }

    static LaidLine row(const std::string& name, std::set<char32_t>& missing) {
        return lay_out_line(*fonts, row_pieces(name, "Bob"), row_colour, 4000, missing, nullptr,
                            InkRoom{64, 64});
    }

    static inline FontFilePtr file;
    static inline std::unique_ptr<FontSet> fonts;
};

// A row "<name> vs Bob" for each script: the name at the row's left end is
// SDL_ttf's shaping of it in its script and direction, in the font that
// fontconfig picks for its first letter that DejaVu lacks (DejaVu itself
// when it has them all).
TEST_F(ScriptsTest, EachScriptIsShapedInTheFontFontconfigPicks) {
    struct Case {
        const char* label;
        std::string name;
        const char* script;
        bool rtl;
        char32_t letter;  // the letter fontconfig is asked for
    };
    const Case cases[] = {
        {"Devanagari",
         "\u0915\u093f\u0936\u094b\u0930 \u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f", "Deva",
         false, 0x0915},
        {"Bengali", "\u09b8\u09cc\u09b0\u09ad \u0997\u09be\u0999\u09cd\u0997\u09c1\u09b2\u09c0",
         "Beng", false, 0x09b8},
        {"Thai", "\u0e2a\u0e21\u0e28\u0e31\u0e01\u0e14\u0e34\u0e4c \u0e17\u0e2d\u0e07\u0e14\u0e35",
         "Thai", false, 0x0e2a},
        {"Khmer", "\u179f\u17bb\u1781 \u1785\u17b6\u1793\u17cb\u179f\u17d2\u179a\u17b8", "Khmr",
         false, 0x179f},
        {"Japanese", "\u5c71\u7530\u592a\u90ce", "Hani", false, 0x5c71},
        {"Korean", "\uae40\ubbfc\uc900", "Hang", false, 0xae40},
        {"Arabic with harakat", "\u0645\u064f\u062d\u064e\u0645\u0651\u064e\u062f", "Arab", true,
         0x0645},
        {"Pashto", "\u069a\u06a9\u0644\u06cc \u0681\u0627\u06cc", "Arab", true, 0x069a},
        {"Urdu", "\u0645\u062d\u0645\u062f \u0639\u0644\u06cc", "Arab", true, 0x06cc},
        {"pointed Hebrew", "\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd", "Hebr", true, 0x05e9},
        {"Latin with stacked marks", "\u1eb8\u0301k\u1ecd\u0301 \u1ecc\u0300\u1e63un", "Latn",
         false, 'E'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Picked picked = fc_match(c.letter);
        ASSERT_FALSE(picked.file.empty());
        SurfacePtr want = reference(picked, c.name, c.rtl, c.script);
        ASSERT_TRUE(want) << TTF_GetError();
        std::set<char32_t> missing;
        LaidLine got = row(c.name, missing);
        ASSERT_TRUE(got.surface);
        EXPECT_TRUE(holds_at(got.surface.get(), 0, want.get())) << picked.file;
        EXPECT_TRUE(missing.empty());
        EXPECT_EQ(got.height, static_cast<std::uint32_t>(TTF_FontHeight(fonts->row())));
    }
}

// Emoji come from the colour emoji font, scaled to the row: a family joined
// by zero-width joiners and a flag are one glyph each, in the font's own
// colours (not the row's white), about as wide as the row is high, and the
// rest of the row is DejaVu's.
TEST_F(ScriptsTest, EmojiAreOneColourGlyphScaledToTheRow) {
    const Picked emoji = fc_match(0x1F468);
    if (emoji.file.find("Emoji") == std::string::npos) GTEST_SKIP() << "needs an emoji font";
    FontPtr dejavu{TTF_OpenFont(sans, size)};
    SurfacePtr tail =
        converted(SurfacePtr{TTF_RenderUTF8_Blended(dejavu.get(), " vs Bob", row_colour)});
    ASSERT_TRUE(tail);
    for (const std::string& name : {std::string{"\U0001F468\u200d\U0001F469\u200d\U0001F467"},
                                    std::string{"\U0001F1E9\U0001F1EA"}}) {
        SCOPED_TRACE(name);
        std::set<char32_t> missing;
        LaidLine got = row(name, missing);
        ASSERT_TRUE(got.surface);
        EXPECT_TRUE(missing.empty());
        const SDL_Surface* s = got.surface.get();
        const int glyph_w = s->w - tail->w;
        EXPECT_TRUE(holds_at(s, glyph_w, tail.get()));
        EXPECT_GT(glyph_w, TTF_FontHeight(dejavu.get()) / 2);
        EXPECT_LT(glyph_w, TTF_FontHeight(dejavu.get()) * 3 / 2);
        EXPECT_EQ(got.height, static_cast<std::uint32_t>(TTF_FontHeight(dejavu.get())));
        int coloured = 0;
        for (int y = 0; y < s->h; ++y) {
            for (int x = 0; x < glyph_w; ++x) {
                const Uint8* p = pixel(s, x, y);
                coloured += p[3] > 128 && (p[0] < 192 || p[1] < 192 || p[2] < 192);
            }
        }
        EXPECT_GT(coloured, 20);
    }
}

// A mixed name in a left-to-right paragraph: the Latin word first, the
// Hebrew word shaped right to left, then the rest left to right.
TEST_F(ScriptsTest, MixedNameKeepsEachRunInItsDirection) {
    const Picked dejavu = fc_match('A');
    SurfacePtr team = reference(dejavu, "Team", false, "Latn");
    SurfacePtr alef = reference(dejavu, "\u05d0\u05dc\u05e3", true, "Hebr");
    SurfacePtr tail = reference(dejavu, "42", false, "Zyyy");
    ASSERT_TRUE(team && alef && tail);
    std::set<char32_t> missing;
    LaidLine got = row("Team \u05d0\u05dc\u05e3 (IL) 42", missing);
    ASSERT_TRUE(got.surface);
    EXPECT_TRUE(holds_at(got.surface.get(), 0, team.get()));
    EXPECT_TRUE(found_in(got.surface.get(), alef.get()));
    EXPECT_TRUE(found_in(got.surface.get(), tail.get()));
}

// A Latin name the row font covers is exactly SDL_ttf's rendering of the
// row's text, as the board drew it before fallbacks.
TEST_F(ScriptsTest, LatinRowIsTodaysPixels) {
    FontPtr dejavu{TTF_OpenFont(sans, size)};
    const std::string name = "Aur\u00e9lie \"Zephyr\" Morel";
    SurfacePtr want = converted(
        SurfacePtr{TTF_RenderUTF8_Blended(dejavu.get(), (name + " vs Bob").c_str(), row_colour)});
    std::set<char32_t> missing;
    LaidLine got = row(name, missing);
    ASSERT_TRUE(want && got.surface);
    ASSERT_EQ(got.surface->w, want->w);
    ASSERT_EQ(got.surface->h, want->h);
    EXPECT_TRUE(holds_at(got.surface.get(), 0, want.get()));
}

// A letter that no installed font has is drawn as the row font's missing
// glyph and named, as a code point, in the stream's line.
TEST_F(ScriptsTest, LetterNoFontHasIsNamed) {
    std::set<char32_t> missing;
    LaidLine got = row("Ann \U000F0001\uE000", missing);
    EXPECT_TRUE(got.surface);
    EXPECT_EQ(missing, (std::set<char32_t>{0xE000, 0xF0001}));
    EXPECT_EQ(
        missing_letters_line(missing, "Main \"A\"\n"),
        "Letters that no installed font has: U+E000 U+F0001 (stream \"Main \\x22A\\x22\\x0A\")");
    EXPECT_EQ(missing_letters_line({}, "Main"), "");
}

// Laid out again and again (a resize, a page), the same list writes its
// line of letters that no font has once; another list writes its own.
TEST_F(ScriptsTest, MissingLettersLineIsWrittenOncePerList) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto lay_out = [] {
        FontSet header(fonts->row(), nullptr, 0, "font_departure");
        const BoardFonts board{fonts.get(), &header};
        smashrequest::Match match;
        match.entrant1 = "Ann \uE000";
        match.entrant2 = "Bob";
        const std::vector<smashrequest::VuvadQueue> first{{"Main", {match}}};
        match.entrant2 = "Bob \uE001";
        const std::vector<smashrequest::VuvadQueue> second{{"Main", {match}}};
        for (int k = 0; k < 3; ++k) lay_out_board(board, ViewportSize{800, 600}, 6, first);
        for (int k = 0; k < 2; ++k) lay_out_board(board, ViewportSize{640, 480}, 6, second);
        std::exit(0);
    };
    EXPECT_EXIT(lay_out(), ::testing::ExitedWithCode(0),
                "^Letters that no installed font has: U\\+E000 \\(stream \"Main\"\\)\n"
                "Letters that no installed font has: U\\+E000 U\\+E001 \\(stream \"Main\"\\)\n$");
}

}  // namespace
