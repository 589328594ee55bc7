#include "main/board/itemize.hpp"

#include <fribidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

namespace {

hb_unicode_funcs_t* unicode() { return hb_unicode_funcs_get_default(); }

bool is_mark(char32_t c) {
    switch (hb_unicode_general_category(unicode(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
        default: return false;
    }
}

}  // namespace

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

bool invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C ||
           (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFF8) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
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

namespace {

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

// The fontconfig language whose fonts cover a script, for the fallback
// asked for by language; empty where the family sort is the only one.
std::string language_of(hb_script_t script) {
    switch (script) {
        case HB_SCRIPT_ARABIC: return "ar";
        case HB_SCRIPT_SYRIAC: return "syr";
        case HB_SCRIPT_THAANA: return "dv";
        case HB_SCRIPT_NKO: return "nqo";
        case HB_SCRIPT_MONGOLIAN: return "mn-cn";
        case HB_SCRIPT_HEBREW: return "he";
        case HB_SCRIPT_DEVANAGARI: return "hi";
        case HB_SCRIPT_BENGALI: return "bn";
        case HB_SCRIPT_GURMUKHI: return "pa";
        case HB_SCRIPT_GUJARATI: return "gu";
        case HB_SCRIPT_ORIYA: return "or";
        case HB_SCRIPT_TAMIL: return "ta";
        case HB_SCRIPT_TELUGU: return "te";
        case HB_SCRIPT_KANNADA: return "kn";
        case HB_SCRIPT_MALAYALAM: return "ml";
        case HB_SCRIPT_SINHALA: return "si";
        case HB_SCRIPT_THAI: return "th";
        case HB_SCRIPT_LAO: return "lo";
        case HB_SCRIPT_TIBETAN: return "bo";
        case HB_SCRIPT_MYANMAR: return "my";
        case HB_SCRIPT_KHMER: return "km";
        case HB_SCRIPT_JAVANESE: return "jv";
        case HB_SCRIPT_HANGUL: return "ko";
        case HB_SCRIPT_HIRAGANA:
        case HB_SCRIPT_KATAKANA: return "ja";
        case HB_SCRIPT_HAN: return "zh-cn";
        case HB_SCRIPT_ETHIOPIC: return "am";
        case HB_SCRIPT_GEORGIAN: return "ka";
        case HB_SCRIPT_ARMENIAN: return "hy";
        case HB_SCRIPT_CHEROKEE: return "chr";
        case HB_SCRIPT_CANADIAN_SYLLABICS: return "iu";
        case HB_SCRIPT_GREEK: return "el";
        case HB_SCRIPT_CYRILLIC: return "ru";
        default: return {};
    }
}

bool space(char32_t c) {
    return hb_unicode_general_category(unicode(), c) == HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR;
}

struct Scripts {
    std::vector<hb_script_t> of;  // each character's, neutral ones resolved
    std::vector<bool> neutral;    // common or inherited in its own right
    bool shaping = false;         // a script that needs shaping, or a mark
};

struct Cluster {
    std::size_t begin;
    std::size_t end;
    const FontSet::Face* face = nullptr;  // null: left out
    bool neutral = false;
    bool emoji = false;     // drawn in emoji presentation
    bool chosen = false;    // its font is settled
    bool complete = false;  // its font is known to have all its letters
};

// Levels in logical order, and the direction of the piece's paragraph:
// that of its first strong letter.
std::vector<int> embedding_levels(const std::vector<char32_t>& cs, bool& any_rtl,
                                  bool& paragraph_rtl) {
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
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                            bidi.data()) == 0) {
        return levels;
    }
    paragraph_rtl = direction == FRIBIDI_PAR_RTL;
    for (std::size_t i = 0; i < cs.size(); ++i) levels[i] = static_cast<unsigned char>(bidi[i]);
    return levels;
}

// A neutral character takes the script before it, and at the start, the
// first one after it.
Scripts resolve_scripts(const std::vector<char32_t>& cs) {
    Scripts s{std::vector<hb_script_t>(cs.size()), std::vector<bool>(cs.size())};
    hb_script_t last = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const hb_script_t own = hb_unicode_script(unicode(), cs[i]);
        s.neutral[i] = neutral_script(own);
        if (!s.neutral[i]) last = own;
        s.of[i] = s.neutral[i] ? last : own;
        s.shaping = s.shaping || needs_shaping(own) || is_mark(cs[i]);
    }
    const auto first_real = std::find(s.neutral.begin(), s.neutral.end(), false);
    if (first_real != s.neutral.end()) {
        const auto lead = static_cast<std::size_t>(first_real - s.neutral.begin());
        std::fill(s.of.begin(), s.of.begin() + static_cast<std::ptrdiff_t>(lead), s.of[lead]);
    }
    return s;
}

// Whether a cluster is drawn as an emoji: a character of emoji presentation
// by default, or an emoji followed by the emoji selector U+FE0F, a keycap
// mark or a skin tone. The text selector U+FE0E keeps it text.
bool emoji_presentation(const std::vector<char32_t>& cs, const Cluster& cl) {
    const auto first = static_cast<UChar32>(cs[cl.begin]);
    // Below U+203C only keycap bases, (c) and (R) are emoji.
    if (first < 0x203C && first != '#' && first != '*' && (first < '0' || first > '9') &&
        first != 0xA9 && first != 0xAE) {
        return false;
    }
    for (std::size_t i = cl.begin; i < cl.end; ++i) {
        if (cs[i] == 0xFE0E) return false;
    }
    if (u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION)) return true;
    if (!u_hasBinaryProperty(first, UCHAR_EMOJI)) return false;
    for (std::size_t i = cl.begin + 1; i < cl.end; ++i) {
        const auto c = static_cast<UChar32>(cs[i]);
        if (c == 0xFE0F || c == 0x20E3) return true;
        if (u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) &&
            u_hasBinaryProperty(first, UCHAR_EMOJI_MODIFIER_BASE)) {
            return true;
        }
    }
    return false;
}

std::vector<Cluster> find_clusters(const std::vector<char32_t>& cs, const Scripts& scripts) {
    std::vector<Cluster> clusters;
    bool pair_open = false;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (continues_cluster(cs, i, pair_open) && !clusters.empty()) {
            clusters.back().end = i + 1;
        } else {
            Cluster cl{i, i + 1};
            cl.neutral = scripts.neutral[i];
            clusters.push_back(cl);
        }
    }
    for (Cluster& cl : clusters) cl.emoji = emoji_presentation(cs, cl);
    return clusters;
}

// The letters of clusters [from, to) that draw a glyph.
std::u32string visible_letters(const std::vector<char32_t>& cs,
                               const std::vector<Cluster>& clusters, std::size_t from,
                               std::size_t to) {
    std::u32string letters;
    for (std::size_t k = from; k < to; ++k) {
        for (std::size_t i = clusters[k].begin; i < clusters[k].end; ++i) {
            if (!invisible(cs[i]) && letters.find(cs[i]) == std::u32string::npos) {
                letters += cs[i];
            }
        }
    }
    return letters;
}

// Whether the row font draws every letter of clusters [from, to).
bool row_draws(FontSet& fonts, const std::vector<char32_t>& cs,
               const std::vector<Cluster>& clusters, std::size_t from, std::size_t to) {
    for (std::size_t i = clusters[from].begin; i < clusters[to - 1].end; ++i) {
        if (!invisible(cs[i]) && !fonts.row_has(cs[i])) return false;
    }
    return true;
}

// Emoji presentation comes from a colour font that has the whole cluster.
void choose_emoji_fonts(FontSet& fonts, const std::vector<char32_t>& cs,
                        std::vector<Cluster>& clusters) {
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        Cluster& cl = clusters[k];
        if (!cl.emoji) continue;
        const FontSet::Face* face = fonts.fallback_for(visible_letters(cs, clusters, k, k + 1), "",
                                                       /*colour=*/true);
        if (face == nullptr) continue;
        cl.face = face;
        cl.chosen = true;
        cl.complete = true;
    }
}

// A word of a script that joins or reorders is shaped in one font: where
// the row font lacks any of its letters, the whole word comes from one
// fallback that has them all.
void choose_word_fonts(FontSet& fonts, const std::vector<char32_t>& cs, const Scripts& scripts,
                       std::vector<Cluster>& clusters) {
    const auto in_word = [&](const Cluster& cl, hb_script_t script) {
        return !cl.chosen && !space(cs[cl.begin]) && scripts.of[cl.begin] == script;
    };
    for (std::size_t k = 0; k < clusters.size();) {
        const hb_script_t script = scripts.of[clusters[k].begin];
        if (!needs_shaping(script) || !in_word(clusters[k], script)) {
            ++k;
            continue;
        }
        std::size_t end = k + 1;
        while (end < clusters.size() && in_word(clusters[end], script)) ++end;
        const FontSet::Face* face =
            row_draws(fonts, cs, clusters, k, end)
                ? &fonts.row_face()
                : fonts.fallback_for(visible_letters(cs, clusters, k, end), language_of(script));
        for (std::size_t j = k; face != nullptr && j < end; ++j) {
            clusters[j].face = face;
            clusters[j].chosen = true;
            clusters[j].complete = true;
        }
        k = end;
    }
}

// Every other cluster: the row font where it has all the cluster's
// letters, else a fallback that has them all, else the fallback for the
// first letter the row font lacks.
void choose_cluster_fonts(FontSet& fonts, const std::vector<char32_t>& cs, const Scripts& scripts,
                          std::vector<Cluster>& clusters, std::set<char32_t>& missing) {
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        Cluster& cl = clusters[k];
        if (cl.chosen) continue;
        cl.chosen = true;
        if (row_draws(fonts, cs, clusters, k, k + 1)) {
            cl.face = &fonts.row_face();
            cl.complete = true;
            continue;
        }
        const std::u32string letters = visible_letters(cs, clusters, k, k + 1);
        const auto lacking = std::find_if(letters.begin(), letters.end(),
                                          [&fonts](char32_t c) { return !fonts.row_has(c); });
        if (lacking == letters.end()) {
            cl.face = &fonts.row_face();
            continue;
        }
        const FontSet::Face* face = fonts.fallback_for(letters, language_of(scripts.of[cl.begin]));
        cl.complete = face != nullptr;
        if (face == nullptr) face = fonts.fallback_for(std::u32string(1, *lacking), "");
        if (face == nullptr && TTF_GlyphIsProvided32(fonts.row(), *lacking) != 0) {
            // The row font has it but fails to draw it, and no other font
            // has it: the cluster is left out.
            missing.insert(*lacking);
            cl.face = nullptr;
            continue;
        }
        cl.face = face != nullptr ? face : &fonts.row_face();
    }
}

// A space or mark between letters of a fallback font comes from that font
// too, so that a name in one script is one run.
void join_neutrals(FontSet& fonts, const std::vector<char32_t>& cs,
                   std::vector<Cluster>& clusters) {
    const auto has_all = [&](const Cluster& cl, const FontSet::Face& face) {
        for (std::size_t i = cl.begin; i < cl.end; ++i) {
            if (!invisible(cs[i]) && !fonts.has(face, cs[i])) return false;
        }
        return true;
    };
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        Cluster& cl = clusters[k];
        if (!cl.neutral || cl.emoji || cl.face != &fonts.row_face()) continue;
        // Clusters left out have no font: next to one, the row font stays.
        const FontSet::Face* near = nullptr;
        if (k > 0) {
            near = clusters[k - 1].face;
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
            has_all(cl, *near)) {
            cl.face = near;
        }
    }
}

// The letters of each cluster that its font lacks: they show as that
// font's missing glyph.
void add_missing(FontSet& fonts, const std::vector<char32_t>& cs,
                 const std::vector<Cluster>& clusters, std::set<char32_t>& missing) {
    for (const Cluster& cl : clusters) {
        if (cl.face == nullptr || cl.complete) continue;
        for (std::size_t i = cl.begin; i < cl.end; ++i) {
            if (!invisible(cs[i]) && !fonts.has(*cl.face, cs[i])) missing.insert(cs[i]);
        }
    }
}

// Runs in logical order: a new run where the level, the font or the
// script changes (a neutral cluster stays in its font's run).
std::vector<Run> runs_of(const std::vector<char32_t>& cs, const std::vector<int>& levels,
                         const Scripts& scripts, const std::vector<Cluster>& clusters) {
    std::vector<Run> runs;
    for (const Cluster& cl : clusters) {
        if (cl.face == nullptr) continue;
        const int level = levels[cl.begin];
        const hb_script_t script = scripts.of[cl.begin];
        if (runs.empty() || runs.back().level != level || runs.back().face != cl.face ||
            (runs.back().script != script && !scripts.neutral[cl.begin])) {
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
    return runs;
}

// From the highest level down to the lowest odd one, every sequence of runs
// at that level or above is reversed.
void to_visual_order(std::vector<Run>& runs) {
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
}

// Whether one SDL_ttf call of the row font draws the piece as shaping it
// would: no right-to-left letter, no script or mark that needs shaping, no
// letter of another font.
bool plain_piece(FontSet& fonts, const Scripts& scripts, bool any_rtl,
                 const std::vector<Cluster>& clusters) {
    if (any_rtl || scripts.shaping) return false;
    return std::all_of(clusters.begin(), clusters.end(),
                       [&fonts](const Cluster& cl) { return cl.face == &fonts.row_face(); });
}

ItemizedPiece itemize_piece(FontSet& fonts, std::string_view piece, std::set<char32_t>& missing,
                            bool& plain) {
    ItemizedPiece out;
    const std::vector<char32_t> cs = decode(piece);
    if (cs.empty()) return out;
    bool any_rtl = false;
    const std::vector<int> levels = embedding_levels(cs, any_rtl, out.right_to_left);
    const Scripts scripts = resolve_scripts(cs);
    std::vector<Cluster> clusters = find_clusters(cs, scripts);
    choose_emoji_fonts(fonts, cs, clusters);
    choose_word_fonts(fonts, cs, scripts, clusters);
    choose_cluster_fonts(fonts, cs, scripts, clusters, missing);
    join_neutrals(fonts, cs, clusters);
    add_missing(fonts, cs, clusters, missing);
    if (!plain_piece(fonts, scripts, any_rtl, clusters)) plain = false;
    out.runs = runs_of(cs, levels, scripts, clusters);
    to_visual_order(out.runs);
    return out;
}

}  // namespace

Itemized itemize_line(FontSet& fonts, const std::vector<std::string>& pieces,
                      std::set<char32_t>& missing) {
    Itemized line;
    for (const std::string& piece : pieces) {
        line.pieces.push_back(itemize_piece(fonts, piece, missing, line.simple));
    }
    return line;
}
