#include "main/main_loop.hpp"

#include "main/fatal.hpp"

#include <thread>

namespace {

bool is_quit_request(const SDL_Event& event) {
    if (event.type == SDL_QUIT) return true;
    // Any modifiers, and key repeats too: the first Escape already ends the run.
    return event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE;
}

}  // namespace

bool read_events_until_quit() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (is_quit_request(event)) return true;
    }
    return false;
}

void run_main_loop(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                   std::uint32_t margin) {
    (void)row_font;
    (void)header_font;
    (void)margin;
    for (;;) {
        const SDL_Color bg = background_colour;
        if (SDL_SetRenderDrawColor(renderer, bg.r, bg.g, bg.b, bg.a) != 0) {
            fatal_sdl("Could not set the background colour");
        }
        if (SDL_RenderClear(renderer) != 0) fatal_sdl("Could not clear");

        // The shared queue's lock is taken here and held through the drawing,
        // the events, the present and the pause.
        // The board is drawn here.

        // A quit leaves this frame unpresented.
        if (read_events_until_quit()) return;
        SDL_RenderPresent(renderer);
        std::this_thread::sleep_for(frame_pause);
    }
}
