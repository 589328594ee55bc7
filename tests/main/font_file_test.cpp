// A font file in the board's memory, and what may happen to the file while
// the board has it open: replaced by a new file renamed over it, as a
// package upgrade does, or cut short in place. A small file is read whole;
// a large one is mapped.

#include "main/board/fonts.hpp"
#include "main/board/text.hpp"
#include "support/config_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

namespace {

using testsupport::TempDir;

const char* const sans = testsupport::test_font_path;
const char* const sans_bold = testsupport::test_bold_font_path;
// A font of many scripts, far larger than what is read whole.
const char* const cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Letters far apart in the files, none drawn before the file changes.
const char* const later_text =
    "\xD0\x96\xD0\x97 \xCE\xA9\xCE\xA8 \xE2\x82\xAC zqxj \xE4\xB8\xAD\xE6\x96\x87 "
    "\xE9\xBE\x8D\xE9\xB3\xB3 \xED\x95\x9C\xEA\xB5\xAD";

// The pixels of a 32-bit surface, row after row.
std::string pixels_of(const SDL_Surface* surface) {
    std::string pixels;
    const auto* bytes = static_cast<const char*>(surface->pixels);
    for (int y = 0; y < surface->h; ++y) {
        pixels.append(bytes + static_cast<std::ptrdiff_t>(y) * surface->pitch,
                      static_cast<std::size_t>(surface->w) * 4);
    }
    return pixels;
}

// The pixels of `text` drawn with `font`; empty when it fails to draw.
std::string drawn(TTF_Font* font, const char* text) {
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255});
    if (surface == nullptr) return {};
    std::string pixels = pixels_of(surface);
    SDL_FreeSurface(surface);
    return pixels;
}

enum class Change { renamed_over, cut_short };

struct ChangeCase {
    const char* name;
    const char* font;   // the installed file copied for the test
    const char* other;  // what is renamed over it
    Change change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class FontFileChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(TTF_Init(), 0) << TTF_GetError(); }
    static void TearDownTestSuite() { TTF_Quit(); }
};

// A replaced file leaves the open font as it was: letters drawn after the
// upgrade equal those of the original file. A file cut short does not
// end the process: a file read whole draws as before and opens again; a
// mapped one goes on (its lost letters may not draw), says that it was cut
// short and fails cleanly when opened again.
TEST_P(FontFileChange, OpenFontGoesOn) {
    const ChangeCase& c = GetParam();
    if (!std::filesystem::exists(c.font)) GTEST_SKIP() << "needs " << c.font;
    TempDir dir;
    const std::string path = dir.file("font");
    std::filesystem::copy_file(c.font, path);
    const bool mapped = std::filesystem::file_size(path) > FontFile::read_whole_limit;
    const FontFilePtr file = font_file_at(path);
    ASSERT_TRUE(file);
    const FontPtr font = open_font_from(*file, 24);
    ASSERT_TRUE(font) << TTF_GetError();
    ASSERT_FALSE(drawn(font.get(), "Ann").empty());

    if (c.change == Change::renamed_over) {
        const std::string next = dir.file("font.new");
        std::filesystem::copy_file(c.other, next);
        std::filesystem::rename(next, path);
    } else {
        ASSERT_EQ(::truncate(path.c_str(), 0), 0) << std::strerror(errno);
    }
    const std::string later = drawn(font.get(), later_text);

    const FontPtr original(TTF_OpenFont(c.font, 24));
    ASSERT_TRUE(original) << TTF_GetError();
    if (c.change == Change::renamed_over || !mapped) {
        EXPECT_FALSE(later.empty());
        EXPECT_TRUE(later == drawn(original.get(), later_text)) << "the letters changed";
        EXPECT_FALSE(file->cut_short());
        EXPECT_TRUE(open_font_from(*file, 30));
    } else {
        EXPECT_TRUE(file->cut_short());
        // Opening it again reads only zeros now, and fails cleanly.
        EXPECT_FALSE(open_font_from(*file, 30));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontFileChange,
    ::testing::Values(ChangeCase{"small_renamed_over", sans, sans_bold, Change::renamed_over},
                      ChangeCase{"small_cut_short", sans, sans_bold, Change::cut_short},
                      ChangeCase{"large_renamed_over", cjk, sans, Change::renamed_over},
                      ChangeCase{"large_cut_short", cjk, sans, Change::cut_short}),
    [](const auto& info) { return std::string(info.param.name); });

// A layout thread that starts again once the board's mapped row font has
// been cut short in place takes the font the last one left, instead of
// opening the file again (which would fail), and goes on drawing lines.
// Letters on the lost part would come out blank: once the cut is found,
// they come from the fallbacks, here the installed copy of the same font.
TEST_F(FontFileChange, ANewSetOfAFileCutShortGoesOn) {
    if (!std::filesystem::exists(cjk)) GTEST_SKIP() << "needs " << cjk;
    TempDir dir;
    const std::string path = dir.file("font");
    std::filesystem::copy_file(cjk, path);
    const FontFilePtr file = font_file_at(path);
    ASSERT_TRUE(file);
    const SDL_Color white{255, 255, 255, 255};
    std::set<char32_t> missing;
    {
        FontSet first(file, 20, "font");
        ASSERT_TRUE(lay_out_line(first, {"Ada \xE4\xB8\xAD"}, white, 600, missing).surface);
    }
    ASSERT_EQ(::truncate(path.c_str(), 64 * 1024), 0) << std::strerror(errno);
    EXPECT_FALSE(open_font_from(*file, 20)) << "the file opened again";

    FontSet again(file, 20, "font");
    const LaidLine line = lay_out_line(again, {later_text}, white, 600, missing);
    ASSERT_TRUE(line.surface);
    EXPECT_TRUE(file->cut_short());
    EXPECT_TRUE(missing.empty());

    FontSet whole(font_file_at(cjk), 20, "font");
    const LaidLine expected = lay_out_line(whole, {later_text}, white, 600, missing);
    ASSERT_TRUE(expected.surface);
    EXPECT_EQ(line.surface->w, expected.surface->w);
    EXPECT_TRUE(pixels_of(line.surface.get()) == pixels_of(expected.surface.get()))
        << "the letters differ from the whole font's";
}

}  // namespace
