#pragma once

#include "main/board/fonts.hpp"
#include "main/config/config.hpp"
#include "main/sdl_handles.hpp"
#include "smashrequest/queue.hpp"

#include <SDL_ttf.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// departure-board --check: reads config.toml and opens both fonts as
// start-up does, asks the tournament service once and writes a short
// report on standard output. Opens no window. Returns 0 when all is well;
// a fault ends the process with start-up's message and status 101, and
// letters of the names that no font has give 101 after the report.
int run_check();

// The letters of the names (and, with `show_round`, of the rounds) that the
// board draws as boxes: those that the font it chooses for them lacks,
// found by laying out every title, row and round as the board does.
std::set<char32_t> boxes_of_names(FontSet& row_fonts,
                                  const std::vector<smashrequest::VuvadQueue>& queues,
                                  bool show_round = false);

// Start-up's refusal of fonts that a window of w by h cannot show (a row
// taller than the window, a header longer than it is wide, a font that
// fails to draw), checked on a surface of that size; nothing when they fit.
std::optional<std::string> fonts_cannot_show(TTF_Font* row_font, TTF_Font* header_font, int w,
                                             int h);
