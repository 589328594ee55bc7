// Names in many scripts drawn with fallback fonts, each checked against
// SDL_ttf's own rendering of the name in the font that fontconfig picks,
// with the script and direction set.

#include "main/board/board.hpp"
#include "main/board/fonts.hpp"
#include "main/board/itemize.hpp"
#include "main/board/text.hpp"

#include "support/files.hpp"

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

// What `fc-match` picks for the family of DejaVu Sans and the letters of
// `text`: the file and the face in it.
struct Picked {
    std::string file;
    int index = 0;
};

Picked fc_match_all(const std::string& text) {
    std::string charset;
    for (const char32_t c : decode(text)) {
        if (c == ' ') continue;
        char code[16];
        std::snprintf(code, sizeof code, "%s%x", charset.empty() ? "" : " ",
                      static_cast<unsigned>(c));
        charset += code;
    }
    const std::string command =
        "fc-match -f '%{file}\\n%{index}\\n' 'DejaVu Sans:charset=" + charset + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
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

Picked fc_match(char32_t letter) {
    std::string text;
    encode(letter, text);
    return fc_match_all(text);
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

    // The row of `name` begins with SDL_ttf's shaping of it in `picked`'s
    // font, in `script` and its direction; no letter is missing, and the
    // row is as high as the row font.
    static void expect_row_shaped_in(const Picked& picked, const std::string& name, bool rtl,
                                     const char* script) {
        SurfacePtr want = reference(picked, name, rtl, script);
        ASSERT_TRUE(want) << TTF_GetError();
        std::set<char32_t> missing;
        LaidLine got = row(name, missing);
        ASSERT_TRUE(got.surface);
        EXPECT_TRUE(holds_at(got.surface.get(), 0, want.get())) << picked.file;
        EXPECT_TRUE(missing.empty());
        EXPECT_EQ(got.height, static_cast<std::uint32_t>(TTF_FontHeight(fonts->row())));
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
        expect_row_shaped_in(picked, c.name, c.rtl, c.script);
    }
}

// Emoji come from the colour emoji font, scaled to the row: a family joined
// by zero-width joiners and a flag are one glyph each, in the font's own
// colours (not the row's white), about as wide as the row is high, and the
// rest of the row is DejaVu's.
TEST_F(ScriptsTest, EmojiAreOneColourGlyphScaledToTheRow) {
    const Picked emoji = fc_match(0x1F468);
    TEST_NEEDS(emoji.file.find("Emoji") == std::string::npos
                   ? "an emoji font (fonts-noto-color-emoji)"
                   : "");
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
    // The stream's name is quoted as all outside text is.
    EXPECT_EQ(missing_letters_line(missing, "Main \"A\"\n\u202e"),
              "Letters that no installed font has: U+E000 U+F0001 (stream \"Main \\\"A\\\"\\x0A"
              "\\u202E\")");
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

// Words of joining and shaping scripts the row font cannot draw whole are
// each shaped in one font that has all their letters: Tamil names whose
// first letters fontconfig would take from Grantha, and Urdu words with
// letters DejaVu lacks.
TEST_F(ScriptsTest, WordIsShapedInOneFontThatHasAllItsLetters) {
    struct Case {
        std::string name;
        const char* script;
        bool rtl;
    };
    const Case cases[] = {
        {"\u0b9a\u0bc1\u0baa\u0bcd\u0baa\u0bbf\u0bb0\u0bae\u0ba3\u0bbf\u0baf\u0bae\u0bcd", "Taml",
         false},
        {"\u0bb5\u0bbf\u0b9c\u0baf\u0bcd", "Taml", false},
        {"\u0bb5\u0bc7\u0bb2\u0bc1", "Taml", false},
        {"\u0b95\u0bbe\u0bb0\u0bcd\u0ba4\u0bcd\u0ba4\u0bbf\u0b95\u0bcd", "Taml", false},
        {"\u0634\u06c1\u0628\u0627\u0632", "Arab", true},
        {"\u0639\u0628\u062f\u0627\u0644\u0644\u06c1", "Arab", true},
        {"\u0644\u06cc\u06d2", "Arab", true},
        {"\u06a9\u06d2", "Arab", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picked picked = fc_match_all(c.name);
        ASSERT_FALSE(picked.file.empty());
        EXPECT_EQ(picked.file.find("DejaVu"), std::string::npos);
        expect_row_shaped_in(picked, c.name, c.rtl, c.script);
    }
}

// Emoji presentation (by default, with U+FE0F, a skin tone, a keycap) is
// one colour glyph from the emoji font, in rows and titles alike; U+FE0E
// keeps the heart in the text font and the text colour.
TEST_F(ScriptsTest, EmojiPresentationIsColourAndTextPresentationIsText) {
    const Picked emoji = fc_match(0x1F468);
    if (emoji.file.find("Emoji") == std::string::npos) GTEST_SKIP() << "needs an emoji font";
    FontPtr dejavu{TTF_OpenFont(sans, size)};
    SurfacePtr tail =
        converted(SurfacePtr{TTF_RenderUTF8_Blended(dejavu.get(), " vs Bob", row_colour)});
    ASSERT_TRUE(tail);
    const int line = TTF_FontHeight(dejavu.get());
    struct Case {
        std::string name;
        bool title;
    };
    const Case cases[] = {
        {"\U0001F44D\U0001F3FD", false}, {"1\ufe0f\u20e3", false},
        {"\u2764\ufe0f", false},         {"\u26bd", false},
        {"\U0001F3AE", false},           {"\u26bd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<char32_t> missing;
        LaidLine got = c.title ? lay_out_line(*fonts, title_pieces(c.name), title_colour, 4000,
                                              missing, nullptr, InkRoom{64, 64})
                               : row(c.name, missing);
        ASSERT_TRUE(got.surface);
        EXPECT_TRUE(missing.empty());
        const SDL_Surface* s = got.surface.get();
        const int glyph_w = c.title ? s->w : s->w - tail->w;
        if (!c.title) {
            EXPECT_TRUE(holds_at(s, glyph_w, tail.get()));
        }
        EXPECT_GT(glyph_w, line / 2);
        EXPECT_LT(glyph_w, line * 3 / 2);
        int coloured = 0;
        for (int y = 0; y < s->h; ++y) {
            for (int x = 0; x < glyph_w; ++x) {
                const Uint8* p = pixel(s, x, y);
                coloured += p[3] > 128 && (p[0] < 192 || p[1] < 192 || p[2] < 192) &&
                            !(p[0] > 192 && p[1] > 192 && p[2] < 64);
            }
        }
        EXPECT_GT(coloured, 20);
    }
    const std::string text_heart = "\u2764\ufe0e";
    SurfacePtr want = reference(fc_match('A'), text_heart, false, "Zyyy");
    std::set<char32_t> missing;
    LaidLine got = row(text_heart, missing);
    ASSERT_TRUE(want && got.surface);
    EXPECT_TRUE(holds_at(got.surface.get(), 0, want.get()));
}

// Marks stacked on Latin letters sit where SDL_ttf puts them with the
// script set: Q with three marks and a Zalgo name, in DejaVu's marks.
TEST_F(ScriptsTest, MarksOnLatinStackAsTheScriptShapesThem) {
    const Picked dejavu = fc_match('A');
    for (const std::string& name :
         {std::string{"Q\u0323\u0308\u0304"},
          std::string{"Z\u0351\u0300\u0301\u0302\u0316a\u0337\u0316\u0330\u0323l\u0334\u0360"
                      "\u0324g\u0315\u031a\u0308o\u0489\u0303"}}) {
        SCOPED_TRACE(name);
        SurfacePtr want = reference(dejavu, name, false, "Latn");
        std::set<char32_t> missing;
        LaidLine got = row(name, missing);
        ASSERT_TRUE(want && got.surface);
        EXPECT_TRUE(holds_at(got.surface.get(), 0, want.get()));
        EXPECT_EQ(got.height, static_cast<std::uint32_t>(TTF_FontHeight(fonts->row())));
    }
}

// A right-to-left name too long for the row shows its start: the right end
// of SDL_ttf's shaping of it, at the row's last column.
TEST_F(ScriptsTest, LongRightToLeftNameShowsItsStart) {
    std::string arabic;
    while (arabic.size() < 3000)
        arabic += "\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 ";
    arabic += "\u0646\u0647\u0627\u064a\u0629";
    const int visible = 400;
    SurfacePtr whole = reference(fc_match(0x0633), arabic, true, "Arab");
    ASSERT_TRUE(whole);
    ASSERT_GT(whole->w, visible);
    // Its right end, as many columns as show.
    SurfacePtr start{
        SDL_CreateRGBSurfaceWithFormat(0, visible, whole->h, 32, SDL_PIXELFORMAT_ARGB8888)};
    for (int y = 0; y < whole->h; ++y) {
        std::memcpy(static_cast<Uint8*>(start->pixels) + y * start->pitch,
                    pixel(whole.get(), whole->w - visible, y), visible * 4);
    }
    std::set<char32_t> missing;
    LaidLine got = lay_out_line(*fonts, row_pieces(arabic, "Bob"), row_colour, visible, missing,
                                nullptr, InkRoom{64, 64});
    ASSERT_TRUE(got.surface);
    EXPECT_EQ(got.surface->w, visible);
    EXPECT_TRUE(holds_at(got.surface.get(), 0, start.get()));
}

// One row per script on a board, at two sizes: every title and row is the
// row font's line high and lies where the board's cursor puts it, and the
// ink of each row stays within its own place: drawn alone, it changes no
// pixel outside the row's top edge and the next row's.
TEST_F(ScriptsTest, RowsOfEveryScriptAreOneHeightAndKeepToTheirPlace) {
    struct Name {
        const char* script;
        std::string text;
    };
    const Name names[] = {
        {"Latin", "Aur\u00e9lie Morel"},
        // Stacks far taller than the margins: cut at the row's edges.
        {"Zalgo",
         "Z\u0300\u0301\u0302\u0303\u0308\u030a\u030b\u030c\u0351\u0300\u0301\u0302a"
         "\u0316\u0323\u0324\u0325\u0330\u0331\u0332\u0316\u0323\u0324lgo"},
        {"Q with marks", "Q\u0323\u0308\u0304"},
        {"Greek",
         "\u039d\u03af\u03ba\u03bf\u03c2 "
         "\u03a0\u03b1\u03c0\u03b1\u03b4\u03cc\u03c0\u03bf\u03c5\u03bb\u03bf\u03c2"},
        {"Cyrillic",
         "\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u0419\u043e\u0432\u043e\u0432\u0438\u0447"},
        {"Armenian",
         "\u0531\u0580\u0561\u0574 \u053d\u0561\u0579\u0561\u057f\u0580\u0575\u0561\u0576"},
        {"Georgian", "\u10d2\u10d8\u10dd\u10e0\u10d2\u10d8 \u10d1\u10d4\u10e0\u10d8\u10eb\u10d4"},
        {"Arabic",
         "\u0645\u064f\u062d\u064e\u0645\u064e\u0651\u062f \u0639\u064e\u0644\u0650\u064a"},
        {"Persian", "\u067e\u0698\u0645\u0627\u0646 \u0631\u0636\u0627\u06cc\u06cc"},
        {"Urdu", "\u0634\u06c1\u0628\u0627\u0632 \u0639\u0628\u062f\u0627\u0644\u0644\u06c1"},
        {"Hebrew",
         "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \u05db\u05b9\u05bc\u05d4\u05b5\u05df"},
        {"Syriac", "\u0710\u0726\u072a\u071d\u0721"},
        {"Thaana", "\u0789\u07aa\u0799\u07a6\u0787\u07b0\u0789\u07a6\u078b\u07aa"},
        {"NKo", "\u07d2\u07de\u07cf \u07de\u07ca\u07f2"},
        {"Devanagari",
         "\u0915\u093f\u0936\u094b\u0930 \u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f"},
        {"Bengali", "\u09b8\u09cc\u09b0\u09ad \u0997\u09be\u0999\u09cd\u0997\u09c1\u09b2\u09c0"},
        {"Gurmukhi", "\u0a17\u0a41\u0a30\u0a2a\u0a4d\u0a30\u0a40\u0a24 \u0a38\u0a3f\u0a70\u0a18"},
        {"Gujarati", "\u0aad\u0abe\u0ab5\u0ac7\u0ab6 \u0aaa\u0a9f\u0ac7\u0ab2"},
        {"Oriya", "\u0b2a\u0b4d\u0b30\u0b26\u0b40\u0b2a\u0b4d\u0b24"},
        {"Tamil", "\u0b9a\u0bc1\u0baa\u0bcd\u0baa\u0bbf\u0bb0\u0bae\u0ba3\u0bbf\u0baf\u0bae\u0bcd"},
        {"Telugu", "\u0c36\u0c4d\u0c30\u0c40\u0c28\u0c3f\u0c35\u0c3e\u0c38\u0c4d"},
        {"Kannada", "\u0c95\u0cc3\u0cb7\u0ccd\u0ca3\u0caa\u0ccd\u0caa \u0c97\u0ccc\u0ca1"},
        {"Malayalam", "\u0d36\u0d4d\u0d30\u0d40\u0d15\u0d41\u0d2e\u0d3e\u0d7c"},
        {"Sinhala", "\u0dc1\u0dca\u200d\u0dbb\u0dd3 \u0dbd\u0d82\u0d9a\u0dcf"},
        {"Thai", "\u0e2a\u0e21\u0e28\u0e31\u0e01\u0e14\u0e34\u0e4c \u0e17\u0e2d\u0e07\u0e14\u0e35"},
        {"Lao", "\u0eaa\u0ebb\u0ea1\u0e9e\u0ead\u0e99"},
        {"Khmer", "\u179f\u17bb\u1781 \u1785\u17b6\u1793\u17cb\u179f\u17d2\u179a\u17b8"},
        {"Myanmar", "\u1019\u103c\u1014\u103a\u1019\u102c \u1000\u103c\u100a\u103a"},
        {"Tibetan",
         "\u0f56\u0f66\u0f9f\u0f53\u0f0b\u0f60\u0f5b\u0f72\u0f53\u0f0b\u0f62\u0f92\u0fb1\u0f0b"
         "\u0f58\u0f5a\u0f7c"},
        {"Ethiopic", "\u1283\u12ed\u120c \u1308\u1265\u1228\u1225\u120b\u1234"},
        {"Cherokee", "\u13cc\u13ca \u13a4\u13cd\u13d7"},
        {"Syllabics", "\u1403\u14c4\u1483\u144e\u1450\u1466"},
        {"Mongolian", "\u182e\u1823\u1829\u182d\u1823\u182f"},
        {"Chinese", "\u5f20\u4f1f"},
        {"Japanese", "\u5c71\u7530 \u306f\u306a\u3053"},
        {"Korean", "\uae40\ubbfc\uc900"},
        {"Emoji", "\U0001F44D\U0001F3FD \u26bd \U0001F1E9\U0001F1EA"},
    };
    const std::uint32_t margin = 8;
    for (const int points : {18, 34}) {
        SCOPED_TRACE(std::to_string(points) + " pt");
        FontSet rows(file, points, "font");
        FontSet header(rows.row(), nullptr, 0, "font_departure");
        const BoardFonts board{&rows, &header};
        const auto line = static_cast<std::uint32_t>(TTF_FontHeight(rows.row()));
        const int w = 1000;
        const int h = static_cast<int>(line + margin + (line + 2 * margin + 2) * std::size(names));
        const auto queue_with = [&](std::size_t shown) {
            smashrequest::VuvadQueue queue{"Scripts", {}};
            for (std::size_t k = 0; k < std::size(names); ++k) {
                smashrequest::Match m;
                if (k == shown) {
                    m.entrant1 = names[k].text;
                    m.entrant2 = "Bob";
                }
                queue.matches.push_back(m);
            }
            return std::vector<smashrequest::VuvadQueue>{queue};
        };
        std::vector<smashrequest::VuvadQueue> all = queue_with(0);
        for (std::size_t k = 0; k < std::size(names); ++k) {
            all[0].matches[k].entrant1 = names[k].text;
            all[0].matches[k].entrant2 = "Bob";
        }
        const BoardLayout layout = lay_out_board(board, ViewportSize{w, h}, margin, all);
        ASSERT_EQ(layout.titles.size(), 1u);
        EXPECT_EQ(layout.titles[0].height, line);
        ASSERT_EQ(layout.rows.size(), std::size(names));
        // A row the row font draws in one call is as high as SDL_ttf's
        // line of it; every other row is the row font's line.
        std::uint32_t y = line + margin;
        for (std::size_t k = 0; k < std::size(names); ++k) {
            SCOPED_TRACE(names[k].script);
            const std::vector<std::string> pieces = row_pieces(names[k].text, "Bob");
            std::uint32_t expected = line;
            if (line_is_plain(rows, pieces)) {
                int text_w = 0;
                int text_h = 0;
                TTF_SizeUTF8(rows.row(), (names[k].text + " vs Bob").c_str(), &text_w, &text_h);
                expected = static_cast<std::uint32_t>(text_h);
            }
            EXPECT_EQ(layout.rows[k].height, expected);
            EXPECT_EQ(layout.rows[k].y, y);
            y += layout.rows[k].height + 2 * margin;
        }

        const auto draw = [&](const std::vector<smashrequest::VuvadQueue>& queues) {
            SurfacePtr surface{
                SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)};
            RendererPtr renderer{SDL_CreateSoftwareRenderer(surface.get())};
            SDL_SetRenderDrawColor(renderer.get(), background_colour.r, background_colour.g,
                                   background_colour.b, 255);
            SDL_RenderClear(renderer.get());
            draw_picture(renderer.get(), prepare_board(renderer.get(), board, margin, queues));
            SDL_RenderPresent(renderer.get());
            return surface;
        };
        const SurfacePtr empty = draw(queue_with(std::size(names)));
        for (std::size_t k = 0; k < std::size(names); ++k) {
            // A row drawn in one call as tall as SDL_ttf's line moves the
            // rows after it, as the plain board does.
            if (layout.rows[k].height != line) continue;
            SCOPED_TRACE(names[k].script);
            const SurfacePtr alone = draw(queue_with(k));
            const auto top = static_cast<int>(line + margin + (line + 2 * margin) * k);
            const auto pitch = static_cast<int>(line + 2 * margin);
            int outside = 0;
            int inside = 0;
            for (int y = 0; y < h; ++y) {
                const bool own = y >= top && y < top + pitch;
                for (int x = 0; x < w; ++x) {
                    const bool changed =
                        std::memcmp(pixel(alone.get(), x, y), pixel(empty.get(), x, y), 4) != 0;
                    (own ? inside : outside) += changed;
                }
            }
            EXPECT_EQ(outside, 0);
            EXPECT_GT(inside, 0);
        }
    }
}

}  // namespace
