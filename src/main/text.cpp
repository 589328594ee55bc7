#include "main/text.hpp"

#include "main/fatal.hpp"

#include <fribidi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// The most pixels one rendered line may have: a line of 16384 px at 1024 px
// high, 64 MiB. A text whose whole line is larger is rendered in parts.
constexpr std::int64_t surface_pixels_most = std::int64_t{1} << 24;

// Parts of a long text are rendered about this wide.
constexpr std::int64_t part_width = 4096;

// A prefix reaches this many line heights past the visible columns, so that
// no glyph after it, kerned or overhanging, can reach back into view.
constexpr std::int64_t slack_lines = 2;

bool starts_right_to_left(FriBidiCharType type) {
    return type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL || type == FRIBIDI_TYPE_RLE ||
           type == FRIBIDI_TYPE_RLO || type == FRIBIDI_TYPE_RLI;
}

// The first space at or after byte `from` (and after byte 0), or the text's
// end. A text can be split before a space without changing how the glyphs
// on either side are shaped: a mark attaches to the character before it,
// across any joiners or other invisible characters, and never across a
// space, which takes the marks after it itself.
std::size_t cut_point(std::string_view text, std::size_t from) {
    const std::size_t space = text.find(' ', std::max<std::size_t>(from, 1));
    return space == std::string_view::npos ? text.size() : space;
}

[[noreturn]] void fatal_font(std::string_view font_key, const std::string& doing) {
    fatal_sdl("SDL2 error drawing with the font named by " + std::string(font_key), doing);
}

struct LineSize {
    std::int64_t w = 0;
    std::int64_t h = 0;
};

LineSize measure(TTF_Font* font, std::string_view font_key, const std::string& text) {
    int w = 0;
    int h = 0;
    SDL_ClearError();
    if (TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) {
        fatal_font(font_key, "measuring a text of " + std::to_string(text.size()) + " bytes");
    }
    return {w, h};
}

// Renders a text whose size was measured as fitting; a failure then is the
// font's or the library's, not the text's.
SurfacePtr render_line(TTF_Font* font, std::string_view font_key, const std::string& text,
                       SDL_Color colour) {
    SDL_ClearError();
    SurfacePtr surface{TTF_RenderUTF8_Blended(font, text.c_str(), colour)};
    if (!surface) {
        fatal_font(font_key, "rendering a text of " + std::to_string(text.size()) + " bytes");
    }
    return surface;
}

bool fits(const LineSize& size) { return size.w * size.h <= surface_pixels_most; }

// Where glyphs lie vertically in SDL_ttf's line: a glyph reaching above the
// font's ascent moves the whole line down by as many rows. SDL_ttf does not
// say by how much, but it draws its underline that far below the underline's
// row in a plain line: the row is read in the spaces after the text, where
// no glyph can be.
class RowsAbove {
public:
    RowsAbove(TTF_Font* font, std::string_view font_key) : font_(font), key_(font_key) {
        plain_row_ = underline_row("");
    }

    // Rows the glyphs of `text` reach above the line, or nothing when that
    // cannot be read (a line too large, or no underline to see).
    std::optional<int> of(const std::string& text) const {
        if (!plain_row_) return std::nullopt;
        const std::optional<int> row = underline_row(text);
        if (!row || *row < *plain_row_) return std::nullopt;
        return *row - *plain_row_;
    }

private:
    std::optional<int> underline_row(const std::string& text) const {
        const std::string probe = text + "        ";
        if (!fits(measure(font_, key_, probe))) return std::nullopt;
        const int style = TTF_GetFontStyle(font_);
        TTF_SetFontStyle(font_, style | TTF_STYLE_UNDERLINE);
        SDL_ClearError();
        SurfacePtr surface{
            TTF_RenderUTF8_Blended(font_, probe.c_str(), SDL_Color{255, 255, 255, 255})};
        TTF_SetFontStyle(font_, style);
        if (!surface)
            fatal_font(key_, "rendering a text of " + std::to_string(probe.size()) + " bytes");
        if (surface->w < 2 || surface->format->BytesPerPixel != 4) return std::nullopt;
        // The underline is the one run of opaque rows in this column.
        const int x = surface->w - 2;
        std::optional<int> first;
        bool ended = false;
        for (int y = 0; y < surface->h; ++y) {
            const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
            Uint32 pixel = 0;
            SDL_memcpy(&pixel, row + x * 4, 4);
            Uint8 r = 0, g = 0, b = 0, a = 0;
            SDL_GetRGBA(pixel, surface->format, &r, &g, &b, &a);
            if (a == 0) {
                if (first) ended = true;
                continue;
            }
            if (ended) return std::nullopt;
            if (!first) first = y;
        }
        return first;
    }

    TTF_Font* font_;
    std::string_view key_;
    std::optional<int> plain_row_;
};

// A text too large to render whole: its first part, which reaches past the
// visible columns, drawn into a line of the whole text's height at the rows
// where the whole text puts it. The rows the whole text reaches above the
// line come from all its parts, each cut where shaping does not reach
// across. Nothing when a part is too large or cannot be read.
SurfacePtr render_prefix(TTF_Font* font, std::string_view font_key, const std::string& text,
                         SDL_Color colour, std::int64_t columns, std::int64_t height) {
    const std::int64_t line = std::max(TTF_FontHeight(font), 1);
    const std::int64_t wanted = columns + slack_lines * line;

    // The prefix: grow a guess of half a line height per byte until it is
    // wide enough. Each guess is longer than the last, and the cut point
    // never lies before it, so this ends at the text's end at the latest.
    std::size_t guess = static_cast<std::size_t>(std::max<std::int64_t>(wanted * 2 / line, 16));
    std::size_t cut = 0;
    for (;;) {
        cut = cut_point(text, std::min(guess, text.size()));
        if (cut >= text.size() || measure(font, font_key, text.substr(0, cut)).w >= wanted) break;
        guess = std::max(guess + guess / 2, cut + 1);
    }
    const std::string prefix = text.substr(0, cut);
    const LineSize prefix_size = measure(font, font_key, prefix);
    if (!fits(prefix_size)) return {};

    const RowsAbove rows_above(font, font_key);
    const std::optional<int> prefix_above = rows_above.of(prefix);
    if (!prefix_above) return {};
    int whole_above = *prefix_above;
    const std::size_t part_bytes =
        static_cast<std::size_t>(std::max<std::int64_t>(part_width * 2 / line, 16));
    // Each part ends past its start, so this walks the text once.
    for (std::size_t from = cut; from < text.size();) {
        const std::size_t to = cut_point(text, from + part_bytes);
        const std::optional<int> above = rows_above.of(text.substr(from, to - from));
        if (!above) return {};
        whole_above = std::max(whole_above, *above);
        from = to;
    }

    SurfacePtr rendered = render_line(font, font_key, prefix, colour);
    const int w = static_cast<int>(std::min<std::int64_t>(columns, rendered->w));
    SurfacePtr line_surface{SDL_CreateRGBSurfaceWithFormat(0, w, static_cast<int>(height), 32,
                                                           rendered->format->format)};
    if (!line_surface)
        fatal_sdl("Could not make a text surface", "making a line of " + std::to_string(w) + " px");
    SDL_SetSurfaceBlendMode(rendered.get(), SDL_BLENDMODE_NONE);
    SDL_Rect from{0, 0, w, rendered->h};
    SDL_Rect to{0, whole_above - *prefix_above, w, rendered->h};
    if (SDL_BlitSurface(rendered.get(), &from, line_surface.get(), &to) != 0) {
        fatal_sdl("Could not copy a text surface",
                  "copying a line of " + std::to_string(w) + " px");
    }
    SDL_SetSurfaceBlendMode(line_surface.get(), SDL_BLENDMODE_BLEND);
    return line_surface;
}

}  // namespace

std::string_view board_name(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.size() <= longest_name_bytes) return name;
    std::size_t end = longest_name_bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string visual_order(std::string_view text) {
    // FriBidi counts characters in an int; no name on the board comes near.
    if (text.empty() || text.size() > longest_name_bytes) return std::string(text);
    std::vector<FriBidiChar> chars(text.size());
    const FriBidiStrIndex n =
        fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, text.data(),
                                   static_cast<FriBidiStrIndex>(text.size()), chars.data());
    if (n <= 0) return std::string(text);
    chars.resize(static_cast<std::size_t>(n));
    std::vector<FriBidiCharType> types(chars.size());
    fribidi_get_bidi_types(chars.data(), n, types.data());
    if (std::none_of(types.begin(), types.end(), starts_right_to_left)) return std::string(text);

    std::vector<FriBidiBracketType> brackets(chars.size());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    std::vector<FriBidiLevel> levels(chars.size());
    FriBidiParType direction = FRIBIDI_PAR_ON;  // that of the first strong character
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                            levels.data()) == 0) {
        return std::string(text);
    }
    constexpr FriBidiFlags flags =
        FRIBIDI_FLAG_SHAPE_MIRRORING | FRIBIDI_FLAG_REORDER_NSM | FRIBIDI_FLAGS_ARABIC;
    std::vector<FriBidiArabicProp> joining(chars.size());
    fribidi_get_joining_types(chars.data(), n, joining.data());
    fribidi_join_arabic(types.data(), n, levels.data(), joining.data());
    fribidi_shape(flags, levels.data(), n, joining.data(), chars.data());
    if (fribidi_reorder_line(flags, types.data(), n, 0, direction, levels.data(), chars.data(),
                             nullptr) == 0) {
        return std::string(text);
    }

    std::string visual(chars.size() * 4 + 1, '\0');
    const FriBidiStrIndex bytes =
        fribidi_unicode_to_charset(FRIBIDI_CHAR_SET_UTF8, chars.data(), n, visual.data());
    visual.resize(static_cast<std::size_t>(std::max(bytes, 0)));
    return visual;
}

std::string title_text(std::string_view stream_name) {
    return visual_order(board_name(stream_name));
}

std::string row_text(std::string_view entrant1, std::string_view entrant2) {
    std::string text = visual_order(board_name(entrant1));
    text += " vs ";
    text += visual_order(board_name(entrant2));
    return text;
}

TextTexture render_visible(SDL_Renderer* renderer, TTF_Font* font, std::string_view font_key,
                           const std::string& text, SDL_Color colour, std::int64_t visible_width) {
    if (text.empty()) return {};
    const LineSize size = measure(font, font_key, text);
    if (size.w == 0) return {};  // only zero-width characters: nothing to draw
    const std::int64_t columns = std::clamp<std::int64_t>(visible_width, 1, size.w);

    SurfacePtr surface;
    if (fits(size)) {
        surface = render_line(font, font_key, text, colour);
    } else {
        surface = render_prefix(font, font_key, text, colour, columns, size.h);
    }
    TextTexture result;
    if (surface) {
        result =
            texture_from_text_surface(renderer, surface.get(), static_cast<std::uint32_t>(columns));
    }
    // The whole text's height, also when it has nothing that can show.
    result.height = static_cast<std::uint32_t>(size.h);
    result.text = text;
    return result;
}
