#pragma once

#include "main/config.hpp"
#include "main/sdl_handles.hpp"

#include <SDL_ttf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How start-up opens a font: fatal, with start-up's message, when it cannot.
using OpenFontFn = FontPtr (*)(const Config& config, std::string_view key, const std::string& path,
                               std::uint16_t size);

// departure-board --check: reads config.toml and opens both fonts as
// start-up does, asks the tournament service once and writes a short
// report on standard output. Opens no window. Returns 0 when all is well;
// a fault ends the process with start-up's message and status 101, and
// letters of the names that no font has give 101 after the report.
int run_check(OpenFontFn open_font);

// Whether the board has a font that draws `letter`. The row font alone
// for now; a lookup of fallback fonts belongs here, so that --check names
// only the letters that no installed font has.
bool board_has_letter(TTF_Font* row_font, char32_t letter);

// Why the font at `path` cannot be opened at `size`, in start-up's words
// ("Could not open the font named by <key>: ..."), or nothing. The font is
// closed again. For a reload, which must not end the board.
std::optional<std::string> font_problem(const Config& config, std::string_view key,
                                        const std::string& path, std::uint16_t size);
