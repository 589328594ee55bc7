// The text path over arbitrary names: every list the decoder could hand the
// board is laid out, rendered and copied into a frame on the software
// renderer, and must end. Boards of short names are also checked against
// the whole-text reference, pixel for pixel. An odd font size draws with
// fallback fonts from fontconfig, an even one with DejaVu alone.
//
// Input: four bytes of settings (font size, width, height, margin), then
// lines: a line starting with '#' is a stream title, the others are entrant
// names, two to a match. Input that is not valid UTF-8 is skipped: the
// decoder never hands such names on.

#include "main/board/board.hpp"
#include "main/board/fonts.hpp"
#include "main/board/picture.hpp"
#include "main/sdl_handles.hpp"
#include "support/board_drawing.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Walks the text one code point at a time. The lead byte gives the number of bytes that follow and
// the least value that needs that length; stray continuation bytes and the leads C0, C1 and F5
// upwards fall through to the refusal.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            more = 1;
            least = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            more = 2;
            least = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            more = 3;
            least = 0x10000;
        } else {
            return false;
        }
        // The lead and its followers must all be there: with two bytes left and two followers
        // wanted, 2 <= 2 refuses before the loop reads past the end.
        if (text.size() - i <= more) return false;
        // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three followers.
        // E2 82 AC goes 0x2, then 0x82, then 0x20AC.
        char32_t cp = lead & (0x3F >> more);
        for (std::size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the last code point
        // (F4 90 80 80 gives 0x110000) and the surrogates.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += more + 1;
    }
    return true;
}

// Each size is opened once and kept for later inputs. The map owns the font, so callers must not
// close it.
TTF_Font* font_of_size(int size) {
    static std::map<int, FontPtr> fonts;
    FontPtr& font = fonts[size];
    if (!font) {
        font.reset(TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", size));
        if (!font) std::abort();
    }
    return font.get();
}

// Every size shares the one font file. The sets stay in the map for the whole run, so what a set
// has built up carries over from one input to the next.
FontSet& fallback_fonts_of_size(int size) {
    static const FontFilePtr file = font_file_at("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    static std::map<int, std::unique_ptr<FontSet>> sets;
    std::unique_ptr<FontSet>& set = sets[size];
    if (!set) set = std::make_unique<FontSet>(file, size, "font");
    return *set;
}

TTF_Font* header_font() {
    static FontPtr font{TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 12)};
    if (!font) std::abort();
    return font.get();
}

// A frame of its own for each drawing, cleared to the board's background. The renderer draws into
// the surface and is declared after it, so that it is destroyed first.
struct Canvas {
    SurfacePtr surface;
    RendererPtr renderer;
    Canvas(int w, int h) {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
        if (!surface) std::abort();
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        if (!renderer) std::abort();
        SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
        SDL_RenderClear(renderer.get());
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) std::abort();
    // fontconfig keeps blocks of its configuration (288 bytes, from reading
    // its XML files) where LeakSanitizer sees no pointer to them until
    // FcFini frees them at the end, so a leak check between two inputs
    // reports them. They are fontconfig's, made once by FcInit: it runs
    // here with leak checking off, and the fallback code's own FcInit then
    // finds fontconfig ready. Everything else from fontconfig is still
    // checked. A named suppression cannot do this: Debian's fontconfig has
    // no frame pointers, so the stacks LeakSanitizer records stop at the
    // first frame inside it, which has no name.
    __lsan_disable();
    const bool fontconfig_ready = FcInit() == FcTrue;
    __lsan_enable();
    if (!fontconfig_ready) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int font_size = 3 + data[0] % 58;
    const int w = 1 + data[1] * 4;
    const int h = 1 + data[2] * 2;
    const std::uint32_t margin = data[3] % 32;
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
    if (!valid_utf8(text)) return 0;

    std::vector<smashrequest::VuvadQueue> queues;
    std::vector<std::string> entrants;
    bool short_names = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        short_names = short_names && line.size() < 200;
        if (!line.empty() && line[0] == '#') {
            queues.push_back({std::string(line.substr(1)), {}});
        } else {
            if (queues.empty()) queues.push_back({"", {}});
            entrants.emplace_back(line);
            if (entrants.size() == 2) {
                smashrequest::Match match;
                match.entrant1 = std::move(entrants[0]);
                match.entrant2 = std::move(entrants[1]);
                queues.back().matches.push_back(std::move(match));
                entrants.clear();
            }
        }
        start = end + 1;
    }

    TTF_Font* row_font = font_of_size(font_size);
    static FontSet header(header_font(), nullptr, 0, "font_departure");
    FontSet plain(row_font, nullptr, 0, "font");
    const BoardFonts fonts{font_size % 2 == 1 ? &fallback_fonts_of_size(font_size) : &plain,
                           &header};
    Canvas frame(w, h);
    const Picture picture = prepare_board(frame.renderer.get(), fonts, margin, queues);
    draw_picture(frame.renderer.get(), picture);
    SDL_RenderFlush(frame.renderer.get());

    if (short_names) {
        Canvas whole(w, h);
        draw_board_whole(whole.renderer.get(), fonts, margin, queues);
        SDL_RenderFlush(whole.renderer.get());
        for (int y = 0; y < h; ++y) {
            const auto* a =
                static_cast<const std::uint8_t*>(frame.surface->pixels) + y * frame.surface->pitch;
            const auto* b =
                static_cast<const std::uint8_t*>(whole.surface->pixels) + y * whole.surface->pitch;
            if (std::memcmp(a, b, static_cast<std::size_t>(w) * 4) != 0) std::abort();
        }
    }

    // The rows again with the second name as each match's round: rounds take
    // any text the names do.
    for (auto& queue : queues)
        for (auto& match : queue.matches) match.round_text = match.entrant2;
    const BoardFonts with_rounds{fonts.rows, fonts.header, true};
    Canvas rounds(w, h);
    draw_picture(rounds.renderer.get(),
                 prepare_board(rounds.renderer.get(), with_rounds, margin, queues));
    return 0;
}
