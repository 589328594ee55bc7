// The departure board: reads config.toml, opens the window, and shows the
// tournament's stream queues until the window is closed or Escape is pressed.

#include "main/config.hpp"
#include "main/fatal.hpp"
#include "main/main_loop.hpp"
#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t max_window_side = 2'147'483'647;

// Start-up, the main loop and shutdown. The owners below are declared in
// the order of acquisition, so leaving this function releases everything in
// exactly the reverse order. A timer-subsystem failure is returned in
// `late_error`, to be written once everything is released.
int run(std::string& late_error) {
    progress_line("Read config");
    const auto config = std::make_unique<const Config>(load_config());
    progress_line(config->tournament);
    if (config->tournament.empty()) {
        progress_line("Empty Tournament , Exiting.");
        return 0;
    }
    const bool fullscreen = config->fullscreen.value_or(false);
    progress_line(std::string("Fullscreen : ") + (fullscreen ? "true" : "false"));
    progress_line("Done");

    // The shared queue is created here, empty.

    if (SDL_Init(0) != 0) fatal_sdl("Could not initialise SDL");
    SdlLibraryGuard sdl;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fatal_sdl("Could not initialise SDL video");
    SubsystemGuard video(SDL_INIT_VIDEO);

    if (config->w > max_window_side || config->h > max_window_side) {
        fatal("Could not create the window: w and h must be below 2147483648");
    }
    const int w = static_cast<int>(config->w);
    const int h = static_cast<int>(config->h);
    WindowPtr window(fullscreen
                         ? SDL_CreateWindow("Brivel-OKTR", SDL_WINDOWPOS_UNDEFINED,
                                            SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_FULLSCREEN)
                         : SDL_CreateWindow("Brivel-OKTR", SDL_WINDOWPOS_CENTERED,
                                            SDL_WINDOWPOS_CENTERED, w, h, 0));
    if (!window) fatal_sdl("Could not create the window");

    // The first driver SDL offers, without vsync: the frame pause sets the pace.
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, 0));
    if (!renderer) fatal_sdl("Could not create the renderer");

    if (TTF_WasInit() != 0) fatal("Could not start SDL_ttf: it was already started");
    if (TTF_Init() != 0) fatal_sdl("Could not start SDL_ttf");
    TtfGuard ttf;
    FontPtr row_font(TTF_OpenFont(config->font.c_str(), config->font_size));
    if (!row_font) fatal_sdl("Could not open the font named by font");
    FontPtr header_font(TTF_OpenFont(config->font_departure.c_str(), config->font_size_departure));
    if (!header_font) fatal_sdl("Could not open the font named by font_departure");

    if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
        late_error = std::string("Could not initialise the SDL timer: ") + SDL_GetError();
        return 1;
    }
    SubsystemGuard timer(SDL_INIT_TIMER);

    // The refresh callback runs once here, then is registered as the timer.

    if (SDL_SetRenderDrawColor(renderer.get(), 0, 255, 255, 255) != 0) {
        fatal_sdl("Could not set the first frame's colour");
    }
    if (SDL_RenderClear(renderer.get()) != 0) fatal_sdl("Could not clear");
    SDL_RenderPresent(renderer.get());
    progress_line("Start Rendering");

    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) fatal_sdl("Could not initialise SDL events");
    SubsystemGuard events(SDL_INIT_EVENTS);

    run_main_loop(renderer.get(), row_font.get(), header_font.get(), config->margin);
    return 0;
}

}  // namespace

int main() {
    std::string late_error;
    const int status = run(late_error);
    if (!late_error.empty()) {
        late_error += '\n';
        std::fwrite(late_error.data(), 1, late_error.size(), stderr);
    }
    return status;
}
