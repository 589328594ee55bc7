#pragma once

#include <string_view>

// Writes one line to standard error and ends the process with status 101.
// Standard output is flushed first so no progress line is lost.
[[noreturn]] void fatal(std::string_view message);

// fatal() with SDL's (or SDL_ttf's) current error text after the step:
// "<step>: <SDL_GetError()>".
[[noreturn]] void fatal_sdl(std::string_view step);

// Writes one whole line to standard output and flushes it, so a pipe or a
// log sees each line as soon as it is written.
void progress_line(std::string_view line);
