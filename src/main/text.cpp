#include "main/text.hpp"

#include "main/fatal.hpp"
#include "smashrequest/message_text.hpp"
#include "smashrequest/reduce.hpp"

#include <fribidi.h>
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

// --- characters --------------------------------------------------------------

hb_unicode_funcs_t* unicode() { return hb_unicode_funcs_get_default(); }

// UTF-8 to code points; a byte that starts no valid character is U+FFFD, as
// SDL_ttf reads it.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool good = i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; good && k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80) good = false;
            c = (c << 6) | (n & 0x3F);
        }
        if (!good || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Characters with no glyph of their own: controls, joiners, variation
// selectors, bidirectional controls, tags. They go with their cluster's
// font and are never missing.
bool invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C ||
           (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFF8) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

bool is_mark(char32_t c) {
    switch (hb_unicode_general_category(unicode(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
        default: return false;
    }
}

bool regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Whether `c` at `i` continues the grapheme cluster before it: marks,
// invisible characters, emoji modifiers, what follows a zero-width joiner,
// the second of a pair of regional indicators.
bool continues_cluster(const std::vector<char32_t>& cs, std::size_t i, bool& pair_open) {
    const char32_t c = cs[i];
    if (i == 0) {
        pair_open = regional_indicator(c);
        return false;
    }
    if (regional_indicator(c)) {
        const bool joins = pair_open && regional_indicator(cs[i - 1]);
        pair_open = !joins;
        return joins;
    }
    pair_open = false;
    if (c == ' ') return false;
    return is_mark(c) || (invisible(c) && c >= 0x20 && c != 0x2028 && c != 0x2029) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || cs[i - 1] == 0x200D;
}

bool neutral_script(hb_script_t script) {
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
           script == HB_SCRIPT_UNKNOWN;
}

// Scripts whose letters HarfBuzz joins, reorders or stacks by the script's
// own rules: without the script set, they are drawn wrong.
bool needs_shaping(hb_script_t script) {
    switch (script) {
        case HB_SCRIPT_ARABIC:
        case HB_SCRIPT_SYRIAC:
        case HB_SCRIPT_THAANA:
        case HB_SCRIPT_NKO:
        case HB_SCRIPT_MONGOLIAN:
        case HB_SCRIPT_HEBREW:
        case HB_SCRIPT_DEVANAGARI:
        case HB_SCRIPT_BENGALI:
        case HB_SCRIPT_GURMUKHI:
        case HB_SCRIPT_GUJARATI:
        case HB_SCRIPT_ORIYA:
        case HB_SCRIPT_TAMIL:
        case HB_SCRIPT_TELUGU:
        case HB_SCRIPT_KANNADA:
        case HB_SCRIPT_MALAYALAM:
        case HB_SCRIPT_SINHALA:
        case HB_SCRIPT_THAI:
        case HB_SCRIPT_LAO:
        case HB_SCRIPT_TIBETAN:
        case HB_SCRIPT_MYANMAR:
        case HB_SCRIPT_KHMER:
        case HB_SCRIPT_JAVANESE:
        case HB_SCRIPT_BALINESE:
        case HB_SCRIPT_TAI_THAM:
        case HB_SCRIPT_HANGUL: return true;
        default: return false;
    }
}

bool right_to_left_type(FriBidiCharType type) {
    return type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL || type == FRIBIDI_TYPE_RLE ||
           type == FRIBIDI_TYPE_RLO || type == FRIBIDI_TYPE_RLI;
}

// --- itemizing ---------------------------------------------------------------

// A run: a piece of one name with one embedding level, script and font,
// and where its grapheme clusters start in its text.
struct Run {
    std::string text;
    std::vector<std::size_t> cuts;  // byte offsets of cluster starts, and the end
    int level = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
    const FontSet::Face* face = nullptr;
    bool right_to_left() const { return level % 2 == 1; }
};

struct Itemized {
    std::vector<Run> runs;  // the line's runs in visual order
    bool simple = true;     // one call of the row font draws it as today
};

std::vector<int> embedding_levels(const std::vector<char32_t>& cs, bool& any_rtl) {
    std::vector<int> levels(cs.size(), 0);
    if (cs.empty()) return levels;
    std::vector<FriBidiChar> chars(cs.begin(), cs.end());
    const auto n = static_cast<FriBidiStrIndex>(chars.size());
    std::vector<FriBidiCharType> types(chars.size());
    fribidi_get_bidi_types(chars.data(), n, types.data());
    any_rtl = std::any_of(types.begin(), types.end(), right_to_left_type);
    if (!any_rtl) return levels;
    std::vector<FriBidiBracketType> brackets(chars.size());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    std::vector<FriBidiLevel> bidi(chars.size());
    FriBidiParType direction = FRIBIDI_PAR_ON;  // that of the first strong character
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                            bidi.data()) == 0) {
        return levels;
    }
    for (std::size_t i = 0; i < cs.size(); ++i) levels[i] = static_cast<unsigned char>(bidi[i]);
    return levels;
}

// Each piece in logical order, cut into runs, then the runs reordered into
// visual order by their levels.
void itemize_piece(FontSet& fonts, std::string_view piece, std::set<char32_t>& missing,
                   Itemized& line) {
    const std::vector<char32_t> cs = decode(piece);
    if (cs.empty()) return;
    bool any_rtl = false;
    const std::vector<int> levels = embedding_levels(cs, any_rtl);
    if (any_rtl) line.simple = false;

    // Scripts: a neutral character takes the script before it, and at the
    // start, the first one after it.
    std::vector<hb_script_t> scripts(cs.size());
    std::vector<bool> neutral(cs.size());
    hb_script_t last = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const hb_script_t own = hb_unicode_script(unicode(), cs[i]);
        neutral[i] = neutral_script(own);
        if (!neutral[i]) last = own;
        scripts[i] = neutral[i] ? last : own;
        if (needs_shaping(own)) line.simple = false;
    }
    const auto first_real = std::find(neutral.begin(), neutral.end(), false);
    if (first_real != neutral.end()) {
        const hb_script_t lead = scripts[static_cast<std::size_t>(first_real - neutral.begin())];
        for (auto i = neutral.begin(); i != first_real; ++i) {
            scripts[static_cast<std::size_t>(i - neutral.begin())] = lead;
        }
    }

    // Clusters and their fonts.
    struct Cluster {
        std::size_t begin;
        std::size_t end;
        const FontSet::Face* face;
        bool neutral;
    };
    std::vector<Cluster> clusters;
    bool pair_open = false;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (continues_cluster(cs, i, pair_open) && !clusters.empty()) {
            clusters.back().end = i + 1;
        } else {
            clusters.push_back({i, i + 1, nullptr, neutral[i]});
        }
    }
    const auto has_all = [&cs](const Cluster& cl, TTF_Font* font) {
        for (std::size_t i = cl.begin; i < cl.end; ++i) {
            if (!invisible(cs[i]) && TTF_GlyphIsProvided32(font, cs[i]) == 0) return false;
        }
        return true;
    };
    for (Cluster& cl : clusters) {
        bool row_draws = true;
        char32_t lacking = 0;
        for (std::size_t i = cl.begin; i < cl.end && row_draws; ++i) {
            if (!invisible(cs[i]) && !fonts.row_has(cs[i])) {
                row_draws = false;
                lacking = cs[i];
            }
        }
        if (row_draws) {
            cl.face = &fonts.row_face();
            continue;
        }
        line.simple = false;
        const FontSet::Face* face = fonts.fallback_for(lacking);
        if (face == nullptr && TTF_GlyphIsProvided32(fonts.row(), lacking) != 0) {
            // The row font has it but fails to draw it, and no other font
            // has it: it is left out.
            missing.insert(lacking);
            continue;
        }
        if (face == nullptr) {
            missing.insert(lacking);
            for (std::size_t i = cl.begin; i < cl.end; ++i) {
                if (!invisible(cs[i]) && !fonts.row_has(cs[i]) &&
                    fonts.fallback_for(cs[i]) == nullptr) {
                    missing.insert(cs[i]);
                }
            }
            face = &fonts.row_face();
        }
        cl.face = face;
    }
    // A space or mark between letters of a fallback font comes from that
    // font too, so that a name in one script is one run.
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        Cluster& cl = clusters[k];
        if (!cl.neutral || cl.face != &fonts.row_face()) continue;
        // (clusters left out have no face, and are skipped as neighbours)
        const FontSet::Face* near = nullptr;
        if (k > 0) {
            near = clusters[k - 1].face;  // may be null: then the row font stays
        } else {
            for (std::size_t j = 1; j < clusters.size(); ++j) {
                if (!clusters[j].neutral) {
                    near = clusters[j].face;
                    break;
                }
            }
        }
        // Not a bitmap font's: its space is as wide as its fixed size.
        if (near != nullptr && near != &fonts.row_face() && !near->fixed_size &&
            has_all(cl, near->font)) {
            cl.face = near;
        }
    }

    // Runs in logical order.
    std::vector<Run> runs;
    for (const Cluster& cl : clusters) {
        if (cl.face == nullptr) continue;
        const int level = levels[cl.begin];
        const hb_script_t script = scripts[cl.begin];
        if (runs.empty() || runs.back().level != level || runs.back().face != cl.face ||
            (runs.back().script != script && !(neutral[cl.begin] && cl.face == runs.back().face))) {
            Run run;
            run.level = level;
            run.script = script;
            run.face = cl.face;
            runs.push_back(std::move(run));
        }
        Run& run = runs.back();
        run.cuts.push_back(run.text.size());
        for (std::size_t i = cl.begin; i < cl.end; ++i) encode(cs[i], run.text);
    }
    for (Run& run : runs) run.cuts.push_back(run.text.size());

    // Visual order: from the highest level down to the lowest odd one,
    // every sequence of runs at that level or above is reversed.
    int highest = 0;
    int lowest_odd = 1000;
    for (const Run& run : runs) {
        highest = std::max(highest, run.level);
        if (run.level % 2 == 1) lowest_odd = std::min(lowest_odd, run.level);
    }
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
        for (std::size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < runs.size() && runs[j].level >= level) ++j;
            std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i),
                         runs.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }
    for (Run& run : runs) line.runs.push_back(std::move(run));
}

// --- one SDL_ttf call, as today ------------------------------------------------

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
    int whole_above = *prefix_above;
    const std::size_t part_bytes =
        static_cast<std::size_t>(std::max<std::int64_t>(part_width * 2 / line, 16));
    // Each part ends past its start, so this walks the text once; a part
    // only as tall as the font's line reaches nothing above it.
    for (std::size_t from = cut; from < text.size();) {
        const std::size_t to = cut_point(text, from + part_bytes);
        const std::string part = text.substr(from, to - from);
        const std::optional<int> above =
            rows_above(probe, font, part, measure(font, font_key, part).h);
        if (!above) return {};
        whole_above = std::max(whole_above, *above);
        from = to;
    }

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

// Copies `src` over `dst` at (x, y), blending straight alpha: where runs
// overlap, the later one lies on top.
void blend_over(SDL_Surface* src, SDL_Surface* dst, int x, int y) {
    SurfacePtr converted;
    if (src->format->format != SDL_PIXELFORMAT_ARGB8888) {
        converted.reset(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_ARGB8888, 0));
        if (!converted) fatal_sdl("Could not convert a text surface");
        src = converted.get();
    }
    const int x0 = std::max(x, 0);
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

// The part of a run that reaches `wanted` px into it from its left edge:
// a prefix of its text left to right, a suffix right to left. Whole when
// it is no wider.
std::string visible_part(TTF_Font* font, std::string_view key, const Run& run,
                         std::int64_t wanted) {
    const auto size = try_measure(font, run.text);
    if (size && size->w <= wanted) return run.text;
    // Cluster by cluster would be exact; growing by halves keeps it short.
    const std::size_t n = run.cuts.size() - 1;
    std::size_t take = std::max<std::size_t>(1, std::min<std::size_t>(n, 16));
    for (;;) {
        const std::size_t from = run.right_to_left() ? run.cuts[n - take] : 0;
        const std::size_t to = run.right_to_left() ? run.text.size() : run.cuts[take];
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
    int x = 0;
    int baseline = 0;  // the surface's row of the baseline
};

enum class Outcome { drawn, font_failed };

// Lays out the itemized runs left to right, rendering what reaches into
// `columns` plus the slack.
Outcome render_runs(FontSet& fonts, const Itemized& line, SDL_Color colour, std::int64_t columns,
                    LaidLine& out) {
    // The line's height: its tallest font, with the baselines aligned.
    int ascent = TTF_FontAscent(fonts.row());
    int descent = TTF_FontHeight(fonts.row()) - ascent;
    // The fonts' lines, and the glyphs of every letter of the line, shaped
    // or not, so that the height does not depend on what shows.
    std::set<std::pair<const FontSet::Face*, char32_t>> letters;
    for (const Run& run : line.runs) {
        const Metrics m = metrics_of(fonts, *run.face);
        ascent = std::max(ascent, m.ascent);
        descent = std::max(descent, m.height - m.ascent);
        char32_t last = 0;
        for (char32_t c : decode(run.text)) {
            if (c != last) letters.emplace(run.face, c);
            last = c;
        }
    }
    for (const auto& [face, c] : letters) {
        // A bitmap font's glyphs lie within its line.
        if (invisible(c) || face->fixed_size) continue;
        int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
        if (TTF_GlyphMetrics32(face->font, c, &minx, &maxx, &miny, &maxy, &advance) != 0) continue;
        ascent = std::max(ascent, maxy);
        descent = std::max(descent, -miny);
    }
    out.height = static_cast<std::uint32_t>(std::max(ascent + descent, 0));
    out.ascent = static_cast<std::uint32_t>(std::max(ascent, 0));
    const std::int64_t limit =
        columns + slack_lines * std::max<std::int64_t>(TTF_FontHeight(fonts.row()), 1);

    std::vector<Placed> placed;
    std::int64_t x = 0;
    // Renders `part` of `run` at the cursor; false when the row font failed.
    const auto place = [&](const Run& run, const std::string& part) {
        TTF_Font* font = run.face->font;
        const Metrics m = metrics_of(fonts, *run.face);
        const auto size = try_measure(font, part);
        if (!size) return run.face != &fonts.row_face();
        if (size->w == 0) return true;
        if (size->w * size->h > run_pixels_most) {
            x += static_cast<std::int64_t>(size->w * m.scale);
            return true;
        }
        SurfacePtr surface = try_render(font, part, colour);
        // A fallback that fails leaves its letters out.
        if (!surface) return run.face != &fonts.row_face();
        const RowsAbove probe(font, fonts.key(), run.right_to_left());
        const int above = rows_above(probe, font, part, surface->h).value_or(0);
        int baseline = above + TTF_FontAscent(font);
        if (run.face->fixed_size) {
            const int w = std::max(1, static_cast<int>(std::lround(surface->w * m.scale)));
            const int h = std::max(1, static_cast<int>(std::lround(surface->h * m.scale)));
            SurfacePtr scaled{
                SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)};
            SurfacePtr source{SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_ARGB8888, 0)};
            if (!scaled || !source) fatal_sdl("Could not make a text surface");
            SDL_SetSurfaceBlendMode(source.get(), SDL_BLENDMODE_NONE);
            if (SDL_SoftStretchLinear(source.get(), nullptr, scaled.get(), nullptr) != 0) {
                fatal_sdl("Could not scale a text surface");
            }
            surface = std::move(scaled);
            baseline = static_cast<int>(std::lround(baseline * m.scale));
        }
        const int w = surface->w;
        placed.push_back({std::move(surface), static_cast<int>(x), baseline});
        x += w;
        return true;
    };
    for (const Run& run : line.runs) {
        if (x >= limit) break;
        TTF_Font* font = run.face->font;
        set_shaping(run);
        bool drawn = true;
        if (run.face->fixed_size) {
            // Scaled glyph by glyph, so that what shows is scaled the same
            // however much of the run is rendered.
            const std::size_t n = run.cuts.size() - 1;
            for (std::size_t k = 0; k < n && drawn && x < limit; ++k) {
                const std::size_t c = run.right_to_left() ? n - 1 - k : k;
                drawn = place(run, run.text.substr(run.cuts[c], run.cuts[c + 1] - run.cuts[c]));
            }
        } else {
            const auto wanted = static_cast<std::int64_t>(limit - x) + 1;
            drawn = place(run, visible_part(font, fonts.key(), run, wanted));
        }
        reset_shaping(font);
        if (!drawn) return Outcome::font_failed;
    }
    const std::int64_t width = std::min(x, columns);
    if (width <= 0 || placed.empty() || out.height == 0) return Outcome::drawn;
    out.surface.reset(SDL_CreateRGBSurfaceWithFormat(
        0, static_cast<int>(width), static_cast<int>(out.height), 32, SDL_PIXELFORMAT_ARGB8888));
    if (!out.surface) {
        fatal_sdl("Could not make a text surface",
                  "making a line of " + std::to_string(width) + " px");
    }
    SDL_FillRect(out.surface.get(), nullptr, 0);
    for (const Placed& p : placed)
        blend_over(p.surface.get(), out.surface.get(), p.x, ascent - p.baseline);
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
                      const std::atomic<bool>* cancel) {
    // A letter the row font fails to render is drawn from a fallback from
    // then on; each failure takes one more pass, and the letters are few.
    for (int pass = 0;; ++pass) {
        Itemized line;
        std::set<char32_t> lacking;
        std::string joined;
        for (const std::string& piece : pieces) {
            if (cancel != nullptr && cancel->load()) return {};
            itemize_piece(fonts, piece, lacking, line);
            joined += piece;
        }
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
            line.simple
                ? render_plain(fonts, joined, colour, visible_width, out)
                : render_runs(fonts, line, colour, std::max<std::int64_t>(visible_width, 1), out);
        if (outcome == Outcome::drawn) {
            missing.insert(lacking.begin(), lacking.end());
            return out;
        }
        const std::string why = SDL_GetError();
        const std::vector<char32_t> failing =
            fonts.fallbacks() ? failing_letters(fonts.row(), joined) : std::vector<char32_t>{};
        if (failing.empty() || pass > 64) {
            SDL_SetError("%s", why.c_str());
            fatal_font(fonts.key(),
                       "rendering a text of " + std::to_string(joined.size()) + " bytes");
        }
        bool first = false;
        for (char32_t c : failing) first = fonts.mark_broken(c) || first;
        if (first) {
            error_line("The font named by " + fonts.key() + " fails to draw " +
                       code_points(failing) + " (" + why +
                       "); those letters are drawn from another font");
        }
    }
}

bool line_is_plain(FontSet& fonts, const std::vector<std::string>& pieces) {
    Itemized line;
    std::set<char32_t> lacking;
    for (const std::string& piece : pieces) itemize_piece(fonts, piece, lacking, line);
    return line.simple;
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
