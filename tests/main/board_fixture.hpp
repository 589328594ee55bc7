/*
 * Renders text and boards without a window and turns the resulting pixels into values a test can
 * compare. A test builds a canvas, hands its renderer to the drawing code, flushes it, and only
 * then reads single pixels or collects the ink of one colour in a rectangle. The expected ink
 * comes from drawing the same text alone on a second canvas and moving its bounds to where the
 * board should have put it. The fixture owns the SDL and SDL_ttf lifetimes and the two fonts,
 * shared as statics.
 */
#pragma once

// What the board's drawing tests share: the fonts they draw with, a software
// canvas to draw on, and ways to read the pixels it holds.

#include "main/board/board.hpp"
#include "main/sdl_handles.hpp"
#include "smashrequest/queue.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

namespace boardtest {

using smashrequest::Match;
using smashrequest::VuvadQueue;

inline constexpr const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

inline constexpr SDL_Color background{0, 136, 206, 255};
inline constexpr SDL_Color band{0, 30, 66, 255};

// Alpha is left out, so only the visible colour decides.
inline bool same(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

inline std::string show(SDL_Color c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A software renderer drawing straight into an ARGB8888 surface, cleared
// to one colour, the way the main loop clears each frame.
struct Canvas {
    // Declared before the renderer so that it is destroyed after it: the software renderer draws
    // into this surface's memory.
    SurfacePtr surface;
    RendererPtr renderer;

    // A failure is recorded without stopping the test, and leaves a null handle behind; the other
    // members use the handles unchecked.
    Canvas(int w, int h, SDL_Color fill) {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
        if (!surface) {
            ADD_FAILURE() << SDL_GetError();
            return;
        }
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        if (!renderer) {
            ADD_FAILURE() << SDL_GetError();
            return;
        }
        SDL_SetRenderDrawColor(renderer.get(), fill.r, fill.g, fill.b, fill.a);
        SDL_RenderClear(renderer.get());
    }

    int w() const { return surface->w; }
    int h() const { return surface->h; }

    // The caller keeps x and y inside the surface. Rows are `pitch` bytes apart and pixels 4, so
    // with a pitch of 2560 the pixel (3, 2) starts at byte 5132.
    SDL_Color at(int x, int y) const {
        const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        Uint32 value = 0;
        SDL_memcpy(&value, row + x * 4, 4);
        SDL_Color c{};
        SDL_GetRGB(value, surface->format, &c.r, &c.g, &c.b);
        c.a = 255;
        return c;
    }

    // SDL may queue drawing commands, so the surface can lag behind the renderer until this runs.
    void flush() { SDL_RenderFlush(renderer.get()); }
};

// Pixels of exactly one colour inside a rectangle: their count and bounds.
struct Ink {
    int count = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive bounds

    bool operator==(const Ink&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Ink& ink) {
    return out << ink.count << " px in x " << ink.x0 << ".." << ink.x1 << ", y " << ink.y0 << ".."
               << ink.y1;
}

// The area is clipped to the canvas: x -5 with width 20 on a canvas 10 wide scans columns 0 to 9.
inline Ink ink_of(const Canvas& canvas, SDL_Rect area, SDL_Color colour) {
    Ink ink;
    const int xe = std::min(area.x + area.w, canvas.w());
    const int ye = std::min(area.y + area.h, canvas.h());
    for (int y = std::max(area.y, 0); y < ye; ++y) {
        for (int x = std::max(area.x, 0); x < xe; ++x) {
            if (!same(canvas.at(x, y), colour)) {
                continue;
            }
            // The first hit sets all four bounds; otherwise the initial 0 would hold x0 and y0 at
            // the canvas corner.
            if (ink.count == 0) {
                ink.x0 = ink.x1 = x;
                ink.y0 = ink.y1 = y;
            }
            ++ink.count;
            ink.x0 = std::min(ink.x0, x);
            ink.x1 = std::max(ink.x1, x);
            ink.y0 = std::min(ink.y0, y);
            ink.y1 = std::max(ink.y1, y);
        }
    }
    return ink;
}

// The fonts every drawing test uses, opened once for each suite.
class BoardFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        row_font.reset(TTF_OpenFont(sans, 24));
        header_font.reset(TTF_OpenFont(sans_bold, 28));
        ASSERT_TRUE(row_font && header_font) << TTF_GetError();
    }
    // Fonts must be closed while SDL_ttf is still running, hence the resets before TTF_Quit.
    static void TearDownTestSuite() {
        row_font.reset();
        header_font.reset();
        TTF_Quit();
        SDL_Quit();
    }

    static SDL_Point text_size(TTF_Font* font, const std::string& text) {
        int w = 0;
        int h = 0;
        EXPECT_EQ(TTF_SizeUTF8(font, text.c_str(), &w, &h), 0) << TTF_GetError();
        return {w, h};
    }

    // The ink a text leaves when copied at (0, 0) over `under`, keeping only
    // its first `columns` columns: what the frame must show at its place.
    static Ink reference_ink(TTF_Font* font, const std::string& text, SDL_Color colour,
                             SDL_Color under, int columns) {
        SurfacePtr rendered{TTF_RenderUTF8_Blended(font, text.c_str(), colour)};
        if (!rendered) {
            ADD_FAILURE() << TTF_GetError();
            return {};
        }
        Canvas canvas(std::min(rendered->w, columns), rendered->h, under);
        TexturePtr texture{SDL_CreateTextureFromSurface(canvas.renderer.get(), rendered.get())};
        // The full text size as destination makes the narrower canvas clip the text; a null
        // destination would squeeze it to fit.
        const SDL_Rect whole{0, 0, rendered->w, rendered->h};
        SDL_RenderCopy(canvas.renderer.get(), texture.get(), nullptr, &whole);
        canvas.flush();
        return ink_of(canvas, SDL_Rect{0, 0, canvas.w(), canvas.h()}, colour);
    }

    // The count stays. Empty ink moves too, so it no longer equals an unshifted empty one.
    static Ink shifted(Ink ink, int dx, int dy) {
        ink.x0 += dx;
        ink.x1 += dx;
        ink.y0 += dy;
        ink.y1 += dy;
        return ink;
    }

    static inline FontPtr row_font;
    static inline FontPtr header_font;
};

inline Match match(std::string entrant1, std::string entrant2) {
    Match m;
    m.entrant1 = std::move(entrant1);
    m.entrant2 = std::move(entrant2);
    return m;
}

// Built in steps because a C string ends at its first NUL: "Al" and "pha" give 6 bytes.
inline std::string with_nul(const char* before, const char* after) {
    std::string text{before};
    text += '\0';
    text += after;
    return text;
}

// Length is in bytes and whole pieces are added, so "Ann " with 10 wanted gives 12. `piece` must
// not be empty, or the loop never reaches a non-zero length.
inline std::string repeated(const std::string& piece, std::size_t chars_wanted) {
    std::string text;
    while (text.size() < chars_wanted) text += piece;
    return text;
}

}  // namespace boardtest
