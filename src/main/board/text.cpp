#include "main/board/text.hpp"

#include "main/board/itemize.hpp"
#include "main/fatal.hpp"
#include "smashrequest/message_text.hpp"
#include "smashrequest/reduce.hpp"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The most pixels one rendered line may have: a line of 16384 px at 1024 px
// high, 64 MiB. A text whose whole line is larger is rendered in parts.
constexpr std::int64_t surface_pixels_most = std::int64_t{1} << 24;

// The largest run rendered whole: a line that lays out its whole text (the
// tests' reference) renders runs far larger than the board does.
constexpr std::int64_t run_pixels_most = std::int64_t{1} << 28;

// Parts of a long text are measured about this wide.
constexpr std::int64_t part_width = 4096;

// What is rendered reaches this many line heights past the visible columns,
// so that no glyph after it, kerned, joined or overhanging, can reach back
// into view, and a cut changes no pixel that shows.
constexpr std::int64_t slack_lines = 2;

[[noreturn]] void fatal_font(std::string_view font_key, const std::string& doing) {
    fatal_sdl("SDL2 error drawing with the font named by " + std::string(font_key), doing);
}

// --- one SDL_ttf call, for a name the row font draws whole ---------------------

struct LineSize {
    std::int64_t w = 0;
    std::int64_t h = 0;
};

std::optional<LineSize> try_measure(TTF_Font* font, const std::string& text) {
    int w = 0;
    int h = 0;
    SDL_ClearError();
    if (TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return std::nullopt;
    return LineSize{w, h};
}

LineSize measure(TTF_Font* font, std::string_view font_key, const std::string& text) {
    const auto size = try_measure(font, text);
    if (!size)
        fatal_font(font_key, "measuring a text of " + std::to_string(text.size()) + " bytes");
    return *size;
}

bool fits(const LineSize& size) { return size.w * size.h <= surface_pixels_most; }

// The first grapheme cluster boundary at or after byte `from` (and after
// byte 0), or the text's end. Shaping that reaches across it changes only
// glyphs next to it, which lie past the columns that show.
std::size_t cut_point(std::string_view text, std::size_t from) {
    std::size_t at = std::max<std::size_t>(from, 1);
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    while (at < text.size()) {
        // The character at `at` and the one before it.
        std::size_t before = at - 1;
        while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80) --before;
        std::size_t next = at + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        const std::vector<char32_t> pair = decode(text.substr(before, next - before));
        bool open = pair.size() == 2 && regional_indicator(pair[0]);
        if (pair.size() != 2 || !continues_cluster(pair, 1, open)) return at;
        // A pair of regional indicators is one cluster only when the first
        // starts a pair; counting back settles it.
        if (regional_indicator(pair[1])) {
            std::size_t count = 0;
            std::size_t back = at;
            while (back > 0) {
                std::size_t prev = back - 1;
                while (prev > 0 && (static_cast<unsigned char>(text[prev]) & 0xC0) == 0x80) --prev;
                const std::vector<char32_t> c = decode(text.substr(prev, back - prev));
                if (c.size() != 1 || !regional_indicator(c[0])) break;
                ++count;
                back = prev;
            }
            if (count % 2 == 0) return at;
        }
        at = next;
    }
    return text.size();
}

// Renders a text whose size was measured as fitting; a failure then is the
// font's or the library's, not the text's.
SurfacePtr try_render(TTF_Font* font, const std::string& text, SDL_Color colour) {
    SDL_ClearError();
    return SurfacePtr{TTF_RenderUTF8_Blended(font, text.c_str(), colour)};
}

// Where glyphs lie vertically in SDL_ttf's line: a glyph reaching above the
// font's ascent moves the whole line down by as many rows. SDL_ttf does not
// say by how much, but it draws its underline that far below the underline's
// row in a plain line: the row is read in the spaces after the text (before
// it, right to left), where no glyph can be.
class RowsAbove {
public:
    RowsAbove(TTF_Font* font, std::string_view font_key, bool right_to_left)
        : font_(font), key_(font_key), rtl_(right_to_left) {
        plain_row_ = underline_row("");
    }

    std::optional<int> of(const std::string& text) const {
        if (!plain_row_) return std::nullopt;
        const std::optional<int> row = underline_row(text);
        if (!row || *row < *plain_row_) return std::nullopt;
        return *row - *plain_row_;
    }

private:
    std::optional<int> underline_row(const std::string& text) const {
        const std::string spaces = "        ";
        const std::string probe = rtl_ ? spaces + text : text + spaces;
        const auto size = try_measure(font_, probe);
        if (!size || !fits(*size)) return std::nullopt;
        const int style = TTF_GetFontStyle(font_);
        TTF_SetFontStyle(font_, style | TTF_STYLE_UNDERLINE);
        SurfacePtr surface = try_render(font_, probe, SDL_Color{255, 255, 255, 255});
        TTF_SetFontStyle(font_, style);
        if (!surface) return std::nullopt;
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
    bool rtl_;
    std::optional<int> plain_row_;
};

// The rows a text's glyphs reach above its font's line: none when SDL_ttf's
// line is exactly the font's height.
std::optional<int> rows_above(const RowsAbove& probe, TTF_Font* font, const std::string& text,
                              std::int64_t measured_h) {
    if (measured_h <= TTF_FontHeight(font)) return 0;
    return probe.of(text);
}

// The rows the glyphs of `text` from byte `from` on reach above its font's
// line, measured part by part: a text too wide to probe whole. Each part
// ends past its start, so this walks the text once; a part only as tall as
// the font's line reaches nothing above it.
std::optional<int> rows_above_in_parts(const RowsAbove& probe, TTF_Font* font,
                                       std::string_view font_key, const std::string& text,
                                       std::size_t from) {
    const std::int64_t line = std::max(TTF_FontHeight(font), 1);
    const std::size_t part_bytes =
        static_cast<std::size_t>(std::max<std::int64_t>(part_width * 2 / line, 16));
    int most = 0;
    while (from < text.size()) {
        const std::size_t to = cut_point(text, from + part_bytes);
        const std::string part = text.substr(from, to - from);
        const std::optional<int> above =
            rows_above(probe, font, part, measure(font, font_key, part).h);
        if (!above) return std::nullopt;
        most = std::max(most, *above);
        from = to;
    }
    return most;
}

// The first `cut` bytes of a long text: grow a guess of half a line height
// per byte until it is `wanted` px wide. Each guess is longer than the last,
// and the cut point never lies before it, so this ends at the text's end at
// the latest.
std::size_t prefix_reaching(TTF_Font* font, std::string_view font_key, const std::string& text,
                            std::int64_t wanted) {
    const std::int64_t line = std::max(TTF_FontHeight(font), 1);
    std::size_t guess = static_cast<std::size_t>(std::max<std::int64_t>(wanted * 2 / line, 16));
    for (;;) {
        const std::size_t cut = cut_point(text, std::min(guess, text.size()));
        if (cut >= text.size() || measure(font, font_key, text.substr(0, cut)).w >= wanted) {
            return cut;
        }
        guess = std::max(guess + guess / 2, cut + 1);
    }
}

// A text too wide to render whole: its first part, which reaches past the
// visible columns, drawn into a line of the whole text's height at the rows
// where the whole text puts it. Nothing when a part cannot be read.
SurfacePtr render_prefix(TTF_Font* font, std::string_view font_key, const std::string& text,
                         SDL_Color colour, std::int64_t columns, std::int64_t height) {
    const std::int64_t line = std::max(TTF_FontHeight(font), 1);
    const std::size_t cut = prefix_reaching(font, font_key, text, columns + slack_lines * line);
    const std::string prefix = text.substr(0, cut);
    const LineSize prefix_size = measure(font, font_key, prefix);
    if (!fits(prefix_size)) return {};

    const RowsAbove probe(font, font_key, false);
    const std::optional<int> prefix_above = rows_above(probe, font, prefix, prefix_size.h);
    if (!prefix_above) return {};
    const std::optional<int> rest_above = rows_above_in_parts(probe, font, font_key, text, cut);
    if (!rest_above) return {};
    const int whole_above = std::max(*prefix_above, *rest_above);

    SurfacePtr rendered = try_render(font, prefix, colour);
    if (!rendered) {
        fatal_font(font_key, "rendering a text of " + std::to_string(prefix.size()) + " bytes");
    }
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

// --- runs on one baseline --------------------------------------------------------

// Copies `src` over `dst` at (x, y), blending straight alpha, from column
// `clip_left` on: where runs overlap, the later one lies on top.
void blend_over(SDL_Surface* src, SDL_Surface* dst, int x, int y, int clip_left) {
    SurfacePtr converted;
    if (src->format->format != SDL_PIXELFORMAT_ARGB8888) {
        converted.reset(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_ARGB8888, 0));
        if (!converted) fatal_sdl("Could not convert a text surface");
        src = converted.get();
    }
    const int x0 = std::max({x, 0, clip_left});
    const int y0 = std::max(y, 0);
    const int x1 = std::min(x + src->w, dst->w);
    const int y1 = std::min(y + src->h, dst->h);
    for (int dy = y0; dy < y1; ++dy) {
        const auto* s = static_cast<const Uint32*>(src->pixels) +
                        static_cast<std::ptrdiff_t>(dy - y) * (src->pitch / 4);
        auto* d =
            static_cast<Uint32*>(dst->pixels) + static_cast<std::ptrdiff_t>(dy) * (dst->pitch / 4);
        for (int dx = x0; dx < x1; ++dx) {
            const Uint32 sp = s[dx - x];
            const Uint32 sa = sp >> 24;
            if (sa == 0) continue;
            const Uint32 dp = d[dx];
            const Uint32 da = dp >> 24;
            if (sa == 255 || da == 0) {
                d[dx] = sp;
                continue;
            }
            const Uint32 oa = sa + da * (255 - sa) / 255;
            Uint32 out = oa << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const Uint32 sc = (sp >> shift) & 0xFF;
                const Uint32 dc = (dp >> shift) & 0xFF;
                const Uint32 c = (sc * sa + dc * da * (255 - sa) / 255) / oa;
                out |= std::min<Uint32>(c, 255) << shift;
            }
            d[dx] = out;
        }
    }
}

// A font's vertical metrics as they are placed in the line: a fixed-size
// font scaled to the row font's line height.
struct Metrics {
    double scale = 1.0;
    int ascent = 0;
    int height = 0;
};

Metrics metrics_of(const FontSet& fonts, const FontSet::Face& face) {
    Metrics m;
    const int height = std::max(TTF_FontHeight(face.font), 1);
    m.ascent = TTF_FontAscent(face.font);
    m.height = height;
    if (face.fixed_size) {
        m.scale = static_cast<double>(TTF_FontHeight(fonts.row())) / height;
        // Scaled to the row font's line, it takes that line's place.
        m.ascent = TTF_FontAscent(fonts.row());
        m.height = TTF_FontHeight(fonts.row());
    }
    return m;
}

void set_shaping(const Run& run) {
    TTF_SetFontDirection(run.face->font,
                         run.right_to_left() ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR);
    const hb_tag_t tag = hb_script_to_iso15924_tag(run.script);
    char name[5] = {static_cast<char>(tag >> 24), static_cast<char>((tag >> 16) & 0xFF),
                    static_cast<char>((tag >> 8) & 0xFF), static_cast<char>(tag & 0xFF), '\0'};
    if (tag == 0) std::snprintf(name, sizeof name, "Zyyy");
    TTF_SetFontScriptName(run.face->font, name);
}

void reset_shaping(TTF_Font* font) {
    TTF_SetFontDirection(font, TTF_DIRECTION_LTR);
    TTF_SetFontScriptName(font, "Zzzz");
}

// The part of a run that reaches `wanted` px into it from its left edge
// (with `from_right`, its right edge): the start of its text on the side
// it is read from, the end on the other. Whole when it is no wider.
std::string visible_part(TTF_Font* font, std::string_view key, const Run& run, std::int64_t wanted,
                         bool from_right) {
    const auto size = try_measure(font, run.text);
    if (size && size->w <= wanted) return run.text;
    const bool from_start = run.right_to_left() == from_right;
    // Cluster by cluster would be exact; growing by halves keeps it short.
    const std::size_t n = run.cuts.size() - 1;
    std::size_t take = std::max<std::size_t>(1, std::min<std::size_t>(n, 16));
    for (;;) {
        const std::size_t from = from_start ? 0 : run.cuts[n - take];
        const std::size_t to = from_start ? run.cuts[take] : run.text.size();
        std::string part = run.text.substr(from, to - from);
        if (take >= n) return part;
        const auto part_size = try_measure(font, part);
        if (!part_size)
            fatal_font(key, "measuring a text of " + std::to_string(part.size()) + " bytes");
        if (part_size->w >= wanted) return part;
        take = std::min(n, take * 2);
    }
}

// The distinct letters of `text` that `font` fails to render.
std::vector<char32_t> failing_letters(TTF_Font* font, const std::string& text) {
    std::vector<char32_t> failing;
    std::vector<char32_t> cs = decode(text);
    std::sort(cs.begin(), cs.end());
    cs.erase(std::unique(cs.begin(), cs.end()), cs.end());
    for (char32_t c : cs) {
        if (invisible(c) || c == ' ') continue;
        std::string one;
        encode(c, one);
        if (!try_measure(font, one) && TTF_GlyphIsProvided32(font, c) != 0) failing.push_back(c);
    }
    return failing;
}

struct Placed {
    SurfacePtr surface;
    std::int64_t x = 0;
    int baseline = 0;  // the surface's row of the baseline
    int ink_top = 0;   // the first and past the last row with ink
    int ink_bottom = 0;
    std::int64_t clip_left = 0;  // nothing of it shows left of this column
};

enum class Outcome { drawn, font_failed };

// The rows of `s` that hold ink, as [top, bottom); empty when none does.
std::pair<int, int> ink_rows(const SDL_Surface* s) {
    int top = s->h;
    int bottom = 0;
    for (int y = 0; y < s->h; ++y) {
        const auto* row = reinterpret_cast<const Uint32*>(
            static_cast<const Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch);
        if (std::any_of(row, row + s->w, [](Uint32 p) { return (p >> 24) != 0; })) {
            top = std::min(top, y);
            bottom = y + 1;
        }
    }
    return {top, bottom};
}

// Renders `part` of `run` as an ARGB surface on the run's baseline; `width`
// is how far it moves the cursor. No surface when nothing of it can draw.
// False when the row font failed; a fallback that fails leaves its letters
// out.
bool render_part(FontSet& fonts, const Run& run, const std::string& part, SDL_Color colour,
                 Placed& out, std::int64_t& width) {
    TTF_Font* font = run.face->font;
    const Metrics m = metrics_of(fonts, *run.face);
    width = 0;
    const auto size = try_measure(font, part);
    if (!size) return run.face != &fonts.row_face();
    if (size->w == 0) return true;
    if (size->w * size->h > run_pixels_most) {
        width = static_cast<std::int64_t>(size->w * m.scale);
        return true;
    }
    SurfacePtr surface = try_render(font, part, colour);
    if (!surface) return run.face != &fonts.row_face();
    const RowsAbove probe(font, fonts.key(), run.right_to_left());
    std::optional<int> above = rows_above(probe, font, part, surface->h);
    if (!above) above = rows_above_in_parts(probe, font, fonts.key(), part, 0);
    int baseline = above.value_or(0) + TTF_FontAscent(font);
    if (run.face->fixed_size) {
        const int w = std::max(1, static_cast<int>(std::lround(surface->w * m.scale)));
        const int h = std::max(1, static_cast<int>(std::lround(surface->h * m.scale)));
        SurfacePtr scaled{SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)};
        SurfacePtr source{SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_ARGB8888, 0)};
        if (!scaled || !source) fatal_sdl("Could not make a text surface");
        SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
        if (SDL_SoftStretchLinear(source.get(), nullptr, scaled.get(), nullptr) != 0) {
            fatal_sdl("Could not scale a text surface");
        }
        surface = std::move(scaled);
        baseline = static_cast<int>(std::lround(baseline * m.scale));
    } else if (surface->format->format != SDL_PIXELFORMAT_ARGB8888) {
        surface.reset(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_ARGB8888, 0));
        if (!surface) fatal_sdl("Could not convert a text surface");
    }
    width = surface->w;
    std::tie(out.ink_top, out.ink_bottom) = ink_rows(surface.get());
    out.surface = std::move(surface);
    out.baseline = baseline;
    return true;
}

// Lays out the itemized pieces left to right on the row font's baseline,
// rendering what reaches into `columns` plus the slack. A right-to-left
// piece that does not fit in the columns left shows its start: its right
// end lies at the last column, and what lies left of its place is cut.
class RunPlacer {
public:
    RunPlacer(FontSet& fonts, SDL_Color colour, std::int64_t columns)
        : fonts_(fonts), colour_(colour), columns_(columns) {
        limit_ = columns + slack_lines * std::max<std::int64_t>(TTF_FontHeight(fonts.row()), 1);
    }

    // False when the row font failed.
    bool place(const ItemizedPiece& piece) {
        if (piece.right_to_left && x_ < limit_ && !ends_within(piece))
            return place_from_right(piece);
        for (const Run& run : piece.runs) {
            if (x_ >= limit_) break;
            if (!place_run(run)) return false;
        }
        return true;
    }

    std::int64_t end() const { return x_; }
    std::vector<Placed>& placed() { return placed_; }

private:
    // Whether the piece ends within the columns from the cursor.
    bool ends_within(const ItemizedPiece& piece) {
        std::int64_t width = 0;
        for (const Run& run : piece.runs) {
            ShapingFor shaping(run);
            const Metrics m = metrics_of(fonts_, *run.face);
            if (run.face->fixed_size) {
                // Placed cluster by cluster, each scaled on its own, as
                // render_part scales it: the run's scaled width can be less.
                for (std::size_t c = 0; c + 1 < run.cuts.size(); ++c) {
                    const auto size =
                        try_measure(run.face->font,
                                    run.text.substr(run.cuts[c], run.cuts[c + 1] - run.cuts[c]));
                    if (!size) return true;
                    if (size->w > 0) width += std::max<long>(1, std::lround(size->w * m.scale));
                    if (x_ + width > columns_) return false;
                }
                continue;
            }
            const auto size = try_measure(run.face->font, run.text);
            if (!size) return true;  // placed left to right, where the failure shows
            width += static_cast<std::int64_t>(std::lround(size->w * m.scale));
            if (x_ + width > columns_) return false;
        }
        return true;
    }

    bool place_run(const Run& run) {
        ShapingFor shaping(run);
        if (run.face->fixed_size) {
            // Scaled glyph by glyph, so that what shows is scaled the same
            // however much of the run is rendered.
            const std::size_t n = run.cuts.size() - 1;
            for (std::size_t k = 0; k < n && x_ < limit_; ++k) {
                const std::size_t c = run.right_to_left() ? n - 1 - k : k;
                if (!put(run, run.text.substr(run.cuts[c], run.cuts[c + 1] - run.cuts[c]), x_,
                         false)) {
                    return false;
                }
            }
            return true;
        }
        const std::int64_t wanted = limit_ - x_ + 1;
        return put(run, visible_part(run.face->font, fonts_.key(), run, wanted, false), x_, false);
    }

    // Runs from the last column leftwards, as far as the slack left of the
    // cursor.
    bool place_from_right(const ItemizedPiece& piece) {
        const std::int64_t reach =
            x_ - slack_lines * std::max<std::int64_t>(TTF_FontHeight(fonts_.row()), 1);
        clip_left_ = x_;
        std::int64_t right = columns_;
        for (auto run = piece.runs.rbegin(); run != piece.runs.rend() && right > reach; ++run) {
            ShapingFor shaping(*run);
            if (run->face->fixed_size) {
                const std::size_t n = run->cuts.size() - 1;
                for (std::size_t k = 0; k < n && right > reach; ++k) {
                    const std::size_t c = run->right_to_left() ? k : n - 1 - k;
                    const std::string glyph =
                        run->text.substr(run->cuts[c], run->cuts[c + 1] - run->cuts[c]);
                    if (!put(*run, glyph, right, true)) return false;
                }
                continue;
            }
            // SDL_ttf places glyphs from a text's left end at fractional
            // advances: a part of the run would put them up to a pixel off
            // where the whole run has them. Only a run too large to render
            // is cut.
            const auto size = try_measure(run->face->font, run->text);
            const std::string part =
                size && fits(*size)
                    ? run->text
                    : visible_part(run->face->font, fonts_.key(), *run, right - reach + 1, true);
            if (!put(*run, part, right, true)) return false;
        }
        x_ = limit_;  // nothing after it shows
        return true;
    }

    // Renders `part` with its left edge at `at` (with `leftwards`, its right
    // edge), and moves `at` past it.
    bool put(const Run& run, const std::string& part, std::int64_t& at, bool leftwards) {
        Placed p;
        std::int64_t width = 0;
        if (!render_part(fonts_, run, part, colour_, p, width)) return false;
        if (leftwards) at -= width;
        if (p.surface) {
            p.x = at;
            p.clip_left = clip_left_;
            placed_.push_back(std::move(p));
        }
        if (!leftwards) at += width;
        return true;
    }

    // A run's direction and script set on its font while it is measured
    // and rendered.
    class ShapingFor {
    public:
        explicit ShapingFor(const Run& run) : font_(run.face->font) { set_shaping(run); }
        ~ShapingFor() { reset_shaping(font_); }
        ShapingFor(const ShapingFor&) = delete;
        ShapingFor& operator=(const ShapingFor&) = delete;

    private:
        TTF_Font* font_;
    };

    FontSet& fonts_;
    SDL_Color colour_;
    std::int64_t columns_;
    std::int64_t limit_ = 0;
    std::int64_t x_ = 0;
    std::int64_t clip_left_ = 0;  // that of the parts placed from now on
    std::vector<Placed> placed_;
};

// The line is the row font's line; ink of other fonts above or below it
// reaches into `room` and is cut there.
Outcome render_runs(FontSet& fonts, const Itemized& line, SDL_Color colour, std::int64_t columns,
                    InkRoom room, LaidLine& out) {
    const int ascent = TTF_FontAscent(fonts.row());
    const int height = std::max(TTF_FontHeight(fonts.row()), 0);
    out.height = static_cast<std::uint32_t>(height);
    out.ascent = static_cast<std::uint32_t>(std::max(ascent, 0));
    RunPlacer placer(fonts, colour, columns);
    for (const ItemizedPiece& piece : line.pieces) {
        if (!placer.place(piece)) return Outcome::font_failed;
    }
    const std::int64_t width = std::min(placer.end(), columns);
    std::vector<Placed>& placed = placer.placed();
    if (width <= 0 || placed.empty() || height == 0) return Outcome::drawn;
    // The ink's rows relative to the line's top.
    int top = 0;
    int bottom = height;
    for (const Placed& p : placed) {
        if (p.ink_top >= p.ink_bottom || p.x >= width || p.x + p.surface->w <= p.clip_left) {
            continue;
        }
        top = std::min(top, ascent - p.baseline + p.ink_top);
        bottom = std::max(bottom, ascent - p.baseline + p.ink_bottom);
    }
    const int above =
        std::min<int>(-top, static_cast<int>(std::min<std::uint32_t>(room.above, 1 << 20)));
    const int below = std::min<int>(bottom - height,
                                    static_cast<int>(std::min<std::uint32_t>(room.below, 1 << 20)));
    out.ink_above = static_cast<std::uint32_t>(above);
    out.surface.reset(SDL_CreateRGBSurfaceWithFormat(
        0, static_cast<int>(width), above + height + below, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!out.surface) {
        fatal_sdl("Could not make a text surface",
                  "making a line of " + std::to_string(width) + " px");
    }
    SDL_FillRect(out.surface.get(), nullptr, 0);
    for (const Placed& p : placed) {
        blend_over(p.surface.get(), out.surface.get(), static_cast<int>(p.x),
                   above + ascent - p.baseline, static_cast<int>(p.clip_left));
    }
    SDL_SetSurfaceBlendMode(out.surface.get(), SDL_BLENDMODE_BLEND);
    return Outcome::drawn;
}

// Today's line: the pieces joined, in one SDL_ttf call, as far as it shows.
Outcome render_plain(FontSet& fonts, const std::string& text, SDL_Color colour,
                     std::int64_t visible_width, LaidLine& out) {
    TTF_Font* font = fonts.row();
    const auto size = try_measure(font, text);
    if (!size) return Outcome::font_failed;
    out.height = static_cast<std::uint32_t>(size->h);
    // Glyphs that reach above the font's line move the baseline down.
    const int above =
        size->h > TTF_FontHeight(font)
            ? rows_above(RowsAbove(font, fonts.key(), false), font, text, size->h).value_or(0)
            : 0;
    out.ascent = static_cast<std::uint32_t>(std::max(TTF_FontAscent(font) + above, 0));
    if (size->w == 0) return Outcome::drawn;  // only zero-width characters: nothing to draw
    const std::int64_t columns = std::clamp<std::int64_t>(visible_width, 1, size->w);
    const std::int64_t reach = columns + slack_lines * std::max(TTF_FontHeight(font), 1);
    if (fits(*size) && size->w <= reach) {
        out.surface = try_render(font, text, colour);
        if (!out.surface) return Outcome::font_failed;
        if (out.surface->w > columns) {
            // Only the columns that show.
            SurfacePtr cut{SDL_CreateRGBSurfaceWithFormat(
                0, static_cast<int>(columns), out.surface->h, 32, out.surface->format->format)};
            if (!cut) fatal_sdl("Could not make a text surface");
            SDL_SetSurfaceBlendMode(out.surface.get(), SDL_BLENDMODE_NONE);
            SDL_BlitSurface(out.surface.get(), nullptr, cut.get(), nullptr);
            SDL_SetSurfaceBlendMode(cut.get(), SDL_BLENDMODE_BLEND);
            out.surface = std::move(cut);
        }
    } else {
        out.surface = render_prefix(font, fonts.key(), text, colour, columns, size->h);
    }
    return Outcome::drawn;
}

}  // namespace

std::string code_points(const std::vector<char32_t>& letters) {
    std::string text;
    std::size_t shown = 0;
    for (char32_t c : letters) {
        if (shown == 24) {
            text += " and " + std::to_string(letters.size() - shown) + " more";
            break;
        }
        char name[16];
        std::snprintf(name, sizeof name, "%sU+%04X", shown == 0 ? "" : " ",
                      static_cast<unsigned>(c));
        text += name;
        ++shown;
    }
    return text;
}

std::string_view board_name(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.size() <= longest_name_bytes) return name;
    std::size_t end = longest_name_bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::vector<std::string> title_pieces(std::string_view stream_name) {
    // An empty name shows as a stream the service names not at all, so
    // that its rows do not seem to belong to the stream above.
    const std::string_view name = board_name(stream_name);
    return {std::string(name.empty() ? smashrequest::unnamed_stream : name)};
}

std::vector<std::string> row_pieces(std::string_view entrant1, std::string_view entrant2) {
    return {std::string(board_name(entrant1)), " vs ", std::string(board_name(entrant2))};
}

std::vector<std::string> round_pieces(std::string_view round_text) {
    return {std::string(board_name(round_text))};
}

LaidLine lay_out_line(FontSet& fonts, const std::vector<std::string>& pieces, SDL_Color colour,
                      std::int64_t visible_width, std::set<char32_t>& missing,
                      const std::atomic<bool>* cancel, InkRoom room) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    // A letter the row font fails to render is drawn from a fallback from
    // then on; each failure takes one more pass, and the letters are few.
    for (int pass = 0;; ++pass) {
        if (cancel != nullptr && cancel->load()) return {};
        const bool cut_short = fonts.cut_short();
        std::set<char32_t> lacking;
        const Itemized line = itemize_line(fonts, pieces, lacking);
        if (cancel != nullptr && cancel->load()) return {};
        // Without fallbacks nothing was looked for: no letter is known missing.
        if (!fonts.fallbacks()) lacking.clear();
        LaidLine out;
        if (joined.empty()) {
            // An empty name keeps the space of a line.
            out.height = static_cast<std::uint32_t>(std::max(TTF_FontHeight(fonts.row()), 0));
            out.ascent = static_cast<std::uint32_t>(std::max(TTF_FontAscent(fonts.row()), 0));
            return out;
        }
        const Outcome outcome =
            line.simple ? render_plain(fonts, joined, colour, visible_width, out)
                        : render_runs(fonts, line, colour, std::max<std::int64_t>(visible_width, 1),
                                      room, out);
        // A font file found cut short while drawing left blanks: once more
        // with other fonts.
        if (outcome == Outcome::drawn && !cut_short && fonts.cut_short()) continue;
        if (outcome == Outcome::drawn) {
            missing.insert(lacking.begin(), lacking.end());
            fonts.release_pages();
            return out;
        }
        const std::string why = SDL_GetError();
        std::vector<char32_t> failing =
            fonts.fallbacks() ? failing_letters(fonts.row(), joined) : std::vector<char32_t>{};
        std::erase_if(failing, [&fonts](char32_t c) { return fonts.broken().contains(c); });
        if (failing.empty() || pass > 64) {
            SDL_SetError("%s", why.c_str());
            fatal_font(fonts.key(),
                       "rendering a text of " + std::to_string(joined.size()) + " bytes");
        }
        for (char32_t c : failing) fonts.mark_broken(c, why);
    }
}

bool line_is_plain(FontSet& fonts, const std::vector<std::string>& pieces) {
    std::set<char32_t> lacking;
    return itemize_line(fonts, pieces, lacking).simple;
}

std::string broken_letters_line(const FontSet& fonts) {
    if (fonts.broken().empty()) return {};
    return "The font named by " + fonts.key() + " fails to draw " +
           code_points(std::vector<char32_t>(fonts.broken().begin(), fonts.broken().end())) + " (" +
           fonts.broken_why() + "); those letters are drawn from another font";
}

TextTexture texture_of_line(SDL_Renderer* renderer, LaidLine& line) {
    TextTexture result;
    if (line.surface) result = texture_from_text_surface(renderer, line.surface.get(), 0);
    result.height = line.height;
    return result;
}

std::string missing_letters_line(const std::set<char32_t>& letters, std::string_view stream) {
    if (letters.empty()) return {};
    return "Letters that no installed font has: " +
           code_points(std::vector<char32_t>(letters.begin(), letters.end())) + " (stream " +
           smashrequest::quoted_text(board_name(stream)) + ")";
}
