#pragma once

#include "main/config.hpp"
#include "main/fonts.hpp"
#include "main/sdl_handles.hpp"

#include <SDL_ttf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// departure-board --check: reads config.toml and opens both fonts as
// start-up does, asks the tournament service once and writes a short
// report on standard output. Opens no window. Returns 0 when all is well;
// a fault ends the process with start-up's message and status 101, and
// letters of the names that no font has give 101 after the report.
int run_check();

// Whether the board has a font that draws `letter`: the row font, or the
// fallback fontconfig finds for it, as the board itself looks.
bool board_has_letter(FontSet& row_fonts, char32_t letter);

// Start-up's refusal of fonts that a window of w by h cannot show (a row
// taller than the window, a header longer than it is wide, a font that
// fails to draw), checked on a surface of that size; nothing when they fit.
std::optional<std::string> fonts_cannot_show(TTF_Font* row_font, TTF_Font* header_font, int w,
                                             int h);
