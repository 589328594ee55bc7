// The departure board: reads config.toml, opens the window, and shows the
// tournament's stream queues until the window is closed or Escape is pressed.

#include "main/config.hpp"
#include "main/fatal.hpp"
#include "main/fonts.hpp"
#include "main/board.hpp"
#include "main/main_loop.hpp"
#include "main/notice.hpp"
#include "main/refresh.hpp"
#include "main/render.hpp"
#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

// SDL refuses to make a window with a longer side.
constexpr std::uint32_t max_window_side = 16'384;

// SDL falls back to a driver that shows nothing when it finds no display.
// Unless such a driver was asked for by name, that is a board nobody sees.
void require_a_display() {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && *asked != '\0') return;
    const char* chosen = SDL_GetCurrentVideoDriver();
    const std::string_view driver = chosen != nullptr ? chosen : "";
    if (driver != "offscreen" && driver != "dummy") return;
    fatal("Could not find a display: SDL found no X11 or Wayland display and chose its \"" +
          std::string(driver) +
          "\" driver, which shows nothing. Run the board in a desktop session, or give it a "
          "display: set DISPLAY (for the user unit: systemctl --user import-environment DISPLAY "
          "XAUTHORITY), or name a video driver in SDL_VIDEODRIVER (kmsdrm on a machine without a "
          "desktop, x11 under xvfb-run)");
}

void check_window_side(std::string_view key, std::uint32_t side) {
    if (side <= max_window_side) return;
    fatal("Could not create the window: " + std::string(key) + " is " + std::to_string(side) +
          ", and SDL makes windows of at most " + std::to_string(max_window_side) +
          " pixels a side");
}

// The display mode a full screen of w by h gets: the one SDL itself picks
// (the closest at least as large, else the display's current one). The
// window is made at that size, because without a window manager SDL draws
// for a window of the mode's size while the X window keeps the size it was
// made with, and the board would be cut off.
SDL_DisplayMode fullscreen_mode(int w, int h) {
    SDL_DisplayMode wanted{};
    wanted.w = w;
    wanted.h = h;
    SDL_DisplayMode mode{};
    if (SDL_GetClosestDisplayMode(0, &wanted, &mode) != nullptr) return mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) return mode;
    return wanted;
}

// The start-up refresh, with a quit honoured while it waits on the service.
// It runs on a helper thread while this thread reads the event queue, where
// SDL delivers window close, Escape and the termination signals. Returns
// false when the user asked to quit; the fetch is then aborted.
bool run_startup_refresh(Refresh& refresh) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<smashrequest::FetchFailure> failure;
    std::string unexpected;
    std::thread worker([&] {
        std::optional<smashrequest::FetchFailure> result;
        std::string error;
        try {
            result = refresh.run_once();
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "an unknown exception";
        }
        const std::lock_guard lock(mutex);
        failure = std::move(result);
        unexpected = std::move(error);
        done = true;
        finished.notify_one();
    });
    bool quit = false;
    std::unique_lock lock(mutex);
    while (!done) {
        lock.unlock();
        quit = read_events_until_quit();
        lock.lock();
        if (quit) break;
        finished.wait_for(lock, std::chrono::milliseconds(20), [&done] { return done; });
    }
    lock.unlock();
    if (quit) refresh.abort();
    worker.join();
    if (quit) return false;
    if (!unexpected.empty()) fatal("Could not refresh the board: " + unexpected);
    if (failure && !refresh.keep_after(*failure)) fatal(failure->message);
    return true;
}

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
    require_a_display();

    check_window_side("w", config->w);
    check_window_side("h", config->h);
    const int w = static_cast<int>(config->w);
    const int h = static_cast<int>(config->h);
    WindowPtr window;
    if (fullscreen) {
        const SDL_DisplayMode mode = fullscreen_mode(w, h);
        window.reset(SDL_CreateWindow("Brivel-OKTR", SDL_WINDOWPOS_UNDEFINED,
                                      SDL_WINDOWPOS_UNDEFINED, mode.w, mode.h,
                                      SDL_WINDOW_FULLSCREEN));
    } else {
        window.reset(SDL_CreateWindow("Brivel-OKTR", SDL_WINDOWPOS_CENTERED,
                                      SDL_WINDOWPOS_CENTERED, w, h, 0));
    }
    if (!window) fatal_sdl("Could not create the window");
    // No pointer over a board on a wall. A driver without a pointer has
    // nothing to hide, so a failure here does not stop the board.
    SDL_ShowCursor(SDL_DISABLE);

    // The first driver SDL offers, without vsync: the frame pause sets the pace.
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, 0));
    if (!renderer) fatal_sdl("Could not create the renderer");

    if (TTF_WasInit() != 0) fatal("Could not start SDL_ttf: it was already started");
    if (TTF_Init() != 0) fatal_sdl("Could not start SDL_ttf");
    TtfGuard ttf;
    // Each font file is read once; the layout thread opens its own
    // instances from the same bytes, and fallbacks are found per letter.
    OpenedFont row_opened = open_font(*config, "font", config->font, config->font_size);
    OpenedFont header_opened =
        open_font(*config, "font_departure", config->font_departure, config->font_size_departure);
    FontPtr& row_font = row_opened.font;
    FontPtr& header_font = header_opened.font;
    FontSet row_fonts(row_font.get(), row_opened.file, config->font_size, "font");
    FontSet header_fonts(header_font.get(), header_opened.file, config->font_size_departure,
                         "font_departure");
    const BoardFonts board_fonts{&row_fonts, &header_fonts};
    // A size that cannot show a row, or a font that cannot draw, is refused
    // now, not in the first frame.
    if (auto message = font_cannot_show(renderer.get(), row_font.get(), {"font", "font_size"},
                                        FontSide::across_height, "Ann vs Bob")) {
        fatal(*message);
    }
    if (auto message = font_cannot_show(renderer.get(), header_font.get(),
                                        {"font_departure", "font_size_departure"},
                                        FontSide::across_width, header_text)) {
        fatal(*message);
    }

    // Declared before the timer subsystem so that it outlives the timer
    // thread: a refresh still running at shutdown keeps using it.
    Refresh refresh(*config, shared, interval);
    if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
        late_error = std::string("Could not initialise the SDL timer: ") + SDL_GetError();
        return 1;
    }
    SubsystemGuard timer(SDL_INIT_TIMER);

    // The first list is in place before the first frame. A quit while it
    // waits ends the run at once, without a frame.
    if (!run_startup_refresh(refresh)) return 0;
    RefreshTimer refresh_timer(refresh);

    if (SDL_SetRenderDrawColor(renderer.get(), 0, 255, 255, 255) != 0) {
        fatal_sdl("Could not set the first frame's colour");
    }
    if (SDL_RenderClear(renderer.get()) != 0) fatal_sdl("Could not clear");
    SDL_RenderPresent(renderer.get());
    progress_line("Start Rendering");

    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) fatal_sdl("Could not initialise SDL events");
    SubsystemGuard events(SDL_INIT_EVENTS);

    // The stale line stops short of the turned header: its line height, the
    // header's 10 px from the edge, and as much again as a gap.
    StaleNotice notice(renderer.get(), row_font.get(), config->margin,
                       TTF_FontHeight(header_font.get()) + 20);
    const Board board{renderer.get(), row_font.get(), header_font.get(), config->margin, &notice,
                      &board_fonts};
    const LoopEnd end = run_main_loop(board, shared, refresh.failed());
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

// Descriptors 0 to 2 that were closed point at /dev/null, so that no socket
// or file opened later takes their place and receives progress lines.
void fill_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace

int main() {
    fill_closed_standard_descriptors();
    keep_frame_memory();
    // A reader of standard output that has gone must not end the board.
    std::signal(SIGPIPE, SIG_IGN);
    std::string late_error;
    int status = 0;
    try {
        const CurlGlobal curl;
        status = run(late_error);
    } catch (const std::exception& error) {
        fatal(std::string("Unexpected failure: ") + error.what());
    }
    if (!late_error.empty()) error_line(late_error);
    // A failure already written wins over a quit read at the same time.
    return failure_reported() ? 101 : status;
}
