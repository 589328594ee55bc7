// A font file mapped by the board, and what may happen to the file while
// the board has it open: replaced by a new file renamed over it, as a
// package upgrade does, or cut short in place.

#include "main/fonts.hpp"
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
#include <string>

namespace {

using testsupport::TempDir;

const char* const sans = testsupport::test_font_path;
const char* const sans_bold = testsupport::test_bold_font_path;

// Letters far apart in the file, none drawn before the file changes.
const char* const later_text = "\xD0\x96\xD0\x97 \xCE\xA9\xCE\xA8 \xE2\x82\xAC\xE2\x84\x96 zqxj";

// The pixels of `text` drawn with `font`; empty when it fails to draw.
std::string drawn(TTF_Font* font, const char* text) {
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255});
    if (surface == nullptr) return {};
    std::string pixels;
    const auto* bytes = static_cast<const char*>(surface->pixels);
    for (int y = 0; y < surface->h; ++y) {
        pixels.append(bytes + static_cast<std::ptrdiff_t>(y) * surface->pitch,
                      static_cast<std::size_t>(surface->w) * 4);
    }
    SDL_FreeSurface(surface);
    return pixels;
}

enum class Change { renamed_over, cut_short };

struct ChangeCase {
    const char* name;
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
// end the process: the open font goes on (its lost letters may not draw),
// and the file says that it was cut short.
TEST_P(FontFileChange, OpenFontGoesOn) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("font.ttf");
    std::filesystem::copy_file(sans, path);
    const FontFilePtr file = font_file_at(path);
    ASSERT_TRUE(file);
    const FontPtr font = open_font_from(*file, 24);
    ASSERT_TRUE(font) << TTF_GetError();
    ASSERT_FALSE(drawn(font.get(), "Ann").empty());

    if (c.change == Change::renamed_over) {
        const std::string next = dir.file("font.ttf.new");
        std::filesystem::copy_file(sans_bold, next);
        std::filesystem::rename(next, path);
    } else {
        ASSERT_EQ(::truncate(path.c_str(), 0), 0) << std::strerror(errno);
    }
    const std::string later = drawn(font.get(), later_text);

    if (c.change == Change::renamed_over) {
        const FontPtr original(TTF_OpenFont(sans, 24));
        ASSERT_TRUE(original) << TTF_GetError();
        EXPECT_FALSE(later.empty());
        EXPECT_TRUE(later == drawn(original.get(), later_text)) << "the letters changed";
        EXPECT_FALSE(file->cut_short());
    } else {
        EXPECT_TRUE(file->cut_short());
        // Opening it again reads only zeros now, and fails cleanly.
        EXPECT_FALSE(open_font_from(*file, 30));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FontFileChange,
                         ::testing::Values(ChangeCase{"renamed_over", Change::renamed_over},
                                           ChangeCase{"cut_short", Change::cut_short}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
