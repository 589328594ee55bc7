// The departure board: reads config.toml, opens the window, and shows the
// tournament's stream queues until the window is closed or Escape is pressed.

#include "main/config.hpp"
#include "main/fatal.hpp"
#include "main/board.hpp"
#include "main/main_loop.hpp"
#include "main/refresh.hpp"
#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <exception>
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

    const std::uint32_t interval = interval_ms(config->update);
    const auto shared = std::make_shared<SharedQueue>();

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
    // SDL_ttf's text names the file, which is text of config.toml.
    const auto font_failure = [&config](std::string_view key) {
        fatal(without_config_values(
            "Could not open the font named by " + std::string(key) + ": " + SDL_GetError(), *config));
    };
    if (!row_font) font_failure("font");
    FontPtr header_font(TTF_OpenFont(config->font_departure.c_str(), config->font_size_departure));
    if (!header_font) font_failure("font_departure");

    // Declared before the timer subsystem so that it outlives the timer
    // thread: a refresh still running at shutdown keeps using it.
    Refresh refresh(*config, shared, interval);
    if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
        late_error = std::string("Could not initialise the SDL timer: ") + SDL_GetError();
        return 1;
    }
    SubsystemGuard timer(SDL_INIT_TIMER);

    // The first list is in place before the first frame.
    if (auto failure = refresh.run_once()) fatal(failure->message);
    RefreshTimer refresh_timer(refresh);

    if (SDL_SetRenderDrawColor(renderer.get(), 0, 255, 255, 255) != 0) {
        fatal_sdl("Could not set the first frame's colour");
    }
    if (SDL_RenderClear(renderer.get()) != 0) fatal_sdl("Could not clear");
    SDL_RenderPresent(renderer.get());
    progress_line("Start Rendering");

    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) fatal_sdl("Could not initialise SDL events");
    SubsystemGuard events(SDL_INIT_EVENTS);

    const Board board{renderer.get(), row_font.get(), header_font.get(), config->margin};
    const LoopEnd end = run_main_loop(board, shared, refresh.failed(), draw_board);
    return end == LoopEnd::refresh_failed ? 101 : 0;
}

// libcurl's global state, set up before any thread starts.
struct CurlGlobal {
    CurlGlobal() {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            fatal(std::string("Could not initialise libcurl: ") + curl_easy_strerror(code));
        }
    }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
    ~CurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

int main() {
    std::string late_error;
    int status = 0;
    try {
        const CurlGlobal curl;
        status = run(late_error);
    } catch (const std::exception& error) {
        fatal(std::string("Unexpected failure: ") + error.what());
    }
    if (!late_error.empty()) {
        late_error += '\n';
        std::fwrite(late_error.data(), 1, late_error.size(), stderr);
    }
    return status;
}
