#include "main/fatal.hpp"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

void fatal(std::string_view message) {
    std::fflush(stdout);
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Other threads (SDL's timer thread) may still run: end without running
    // static destructors under their feet.
    std::_Exit(101);
}

void fatal_sdl(std::string_view step) {
    std::string message(step);
    message += ": ";
    message += SDL_GetError();
    fatal(message);
}

void progress_line(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}
