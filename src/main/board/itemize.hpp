#pragma once

#include "main/board/fonts.hpp"

#include <hb.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 to code points; a byte that starts no valid character is U+FFFD, as
// SDL_ttf reads it.
std::vector<char32_t> decode(std::string_view text);
void encode(char32_t c, std::string& out);

// Characters with no glyph of their own: controls, joiners, variation
// selectors, bidirectional controls, tags. They go with their cluster's
// font and are never missing.
bool invisible(char32_t c);

bool regional_indicator(char32_t c);

// Whether `cs[i]` continues the grapheme cluster before it. `pair_open`
// carries, from one call to the next, whether a regional indicator waits
// for its second.
bool continues_cluster(const std::vector<char32_t>& cs, std::size_t i, bool& pair_open);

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

// One piece of a line (a name, or " vs "): its runs in visual order, and
// the direction of its paragraph.
struct ItemizedPiece {
    std::vector<Run> runs;
    bool right_to_left = false;
};

struct Itemized {
    std::vector<ItemizedPiece> pieces;  // left to right
    // One SDL_ttf call of the row font draws it: no right-to-left letter,
    // no script or mark that needs shaping, no letter of another font.
    bool simple = true;
};

// Cuts each piece into runs of one level, script and font. A cluster's
// letters that its font lacks (so that they show as the font's missing
// glyph) are added to `missing`.
Itemized itemize_line(FontSet& fonts, const std::vector<std::string>& pieces,
                      std::set<char32_t>& missing);
