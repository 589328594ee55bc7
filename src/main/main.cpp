// The departure board: reads config.toml, opens the window, and shows the
// tournament's stream queues until the window is closed or Escape is pressed.

#include "main/arguments.hpp"
#include "main/board.hpp"
#include "main/check.hpp"
#include "main/config.hpp"
#include "main/display_lost.hpp"
#include "main/fatal.hpp"
#include "main/fonts.hpp"
#include "main/main_loop.hpp"
#include "main/notice.hpp"
#include "main/notify.hpp"
#include "main/refresh.hpp"
#include "main/reload.hpp"
#include "main/render.hpp"
#include "main/screens.hpp"
#include "main/sdl_handles.hpp"
#include "main/signals.hpp"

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
#include <functional>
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
SDL_DisplayMode fullscreen_mode(int display, int w, int h) {
    SDL_DisplayMode wanted{};
    wanted.w = w;
    wanted.h = h;
    SDL_DisplayMode mode{};
    if (SDL_GetClosestDisplayMode(display, &wanted, &mode) != nullptr) return mode;
    if (SDL_GetDesktopDisplayMode(display, &mode) == 0) return mode;
    return wanted;
}

// The window of `config`, on the screen its `display` names (the first
// when it names none), with the pointer hidden.
WindowPtr open_window(const Config& config) {
    check_window_side("w", config.w);
    check_window_side("h", config.h);
    const std::uint32_t index = config.display.value_or(0);
    if (auto problem = display_problem(index)) fatal(*problem);
    const int display = static_cast<int>(index);
    const int w = static_cast<int>(config.w);
    const int h = static_cast<int>(config.h);
    WindowPtr window;
    if (config.fullscreen.value_or(false)) {
        const SDL_DisplayMode mode = fullscreen_mode(display, w, h);
        window.reset(SDL_CreateWindow("Brivel-OKTR", SDL_WINDOWPOS_UNDEFINED_DISPLAY(display),
                                      SDL_WINDOWPOS_UNDEFINED_DISPLAY(display), mode.w, mode.h,
                                      SDL_WINDOW_FULLSCREEN));
    } else {
        window.reset(SDL_CreateWindow("Brivel-OKTR", SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                                      SDL_WINDOWPOS_CENTERED_DISPLAY(display), w, h, 0));
    }
    if (!window) fatal_sdl("Could not create the window");
    end_when_the_display_goes();
    // No pointer over a board on a wall. A driver without a pointer has
    // nothing to hide, so a failure here does not stop the board.
    SDL_ShowCursor(SDL_DISABLE);
    return window;
}

// The config's lines on standard output, at start-up and after a reload.
void config_lines(const Config& config) {
    progress_line(config.tournament);
    if (config.tournament.empty()) return;
    const bool fullscreen = config.fullscreen.value_or(false);
    progress_line(std::string("Fullscreen : ") + (fullscreen ? "true" : "false"));
    progress_line("Done");
}

// The empty board with the stale line's notice that the board waits for
// the service: keep mode's first frame, drawn while the start-up refresh
// waits. Drawn again once a second, for the notice's clock, or when the
// drawing area changes.
struct WaitingBoard {
    SDL_Renderer* renderer;
    TTF_Font* row_font;
    TTF_Font* header_font;
    std::uint32_t margin;
    StaleNotice* notice;
    std::optional<Picture> picture;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> drawn_at;

    void draw() {
        const auto now = std::chrono::steady_clock::now();
        const ViewportSize view = viewport_size(renderer);
        const bool new_view = !picture || picture->view.w != view.w || picture->view.h != view.h;
        if (!new_view && drawn_at && now - *drawn_at < std::chrono::seconds(1)) return;
        if (new_view) {
            picture.reset();
            picture = prepare_board(renderer, row_font, header_font, margin, {});
        }
        const SDL_Color bg = background_colour;
        if (SDL_SetRenderDrawColor(renderer, bg.r, bg.g, bg.b, bg.a) != 0) {
            fatal_sdl("Could not set the background colour");
        }
        if (SDL_RenderClear(renderer) != 0) fatal_sdl("Could not clear");
        draw_picture(renderer, *picture);
        notice->draw(Staleness{since, waiting_reason, true});
        SDL_RenderPresent(renderer);
        drawn_at = now;
        service::frame_shown();
    }
};

// The start-up refresh, with a quit honoured while it waits on the service.
// It runs on a helper thread while this thread reads the event queue, where
// SDL delivers window close, Escape and the termination signals. Returns
// false when the user asked to quit; the fetch is then aborted.
bool run_startup_refresh(Refresh& refresh, const std::function<void()>& draw_waiting = {}) {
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
        service::main_thread_alive();
        if (draw_waiting) draw_waiting();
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
// `late_error`, to be written once everything is released. A reload (SIGHUP)
// with a good config.toml goes round again: a new window when its keys
// changed, the fonts opened anew, a new refresh.
int run(std::string& late_error) {
    progress_line("Read config");
    auto config = std::make_unique<const Config>(load_config());
    config_lines(*config);
    if (config->tournament.empty()) {
        progress_line("Empty Tournament , Exiting.");
        return 0;
    }

    const auto shared = std::make_shared<SharedQueue>();

    if (SDL_Init(0) != 0) fatal_sdl("Could not initialise SDL");
    SdlLibraryGuard sdl;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fatal_sdl("Could not initialise SDL video");
    SubsystemGuard video(SDL_INIT_VIDEO);
    const SignalEvents signal_events;
    require_a_display();

    WindowPtr window;
    RendererPtr renderer;
    std::optional<TtfGuard> ttf;
    // Each font file is read or mapped once; the layout thread opens its own
    // instances from the same bytes, and fallbacks are found per letter.
    std::optional<OpenedFont> row_opened;
    std::optional<OpenedFont> header_opened;
    std::optional<FontSet> row_fonts;
    std::optional<FontSet> header_fonts;
    bool first_run = true;
    std::optional<Config> window_config;  // the config the window was made for
    for (;;) {
        if (!window_config || window_differs(*window_config, *config)) {
            renderer.reset();
            window.reset();
            window = open_window(*config);
            window_config = *config;
            // The first driver SDL offers, without vsync: the frame pause sets the pace.
            renderer.reset(SDL_CreateRenderer(window.get(), -1, 0));
            if (!renderer) fatal_sdl("Could not create the renderer");
        }
        if (!ttf) {
            if (TTF_WasInit() != 0) fatal("Could not start SDL_ttf: it was already started");
            if (TTF_Init() != 0) fatal_sdl("Could not start SDL_ttf");
            ttf.emplace();
        }
        // A reload hands on the fonts it checked; the first run opens them here.
        header_fonts.reset();
        row_fonts.reset();
        if (!row_opened || !header_opened) {
            row_opened = open_font(*config, "font", config->font, config->font_size);
            header_opened = open_font(*config, "font_departure", config->font_departure,
                                      config->font_size_departure);
        }
        const FontPtr& row_font = row_opened->font;
        const FontPtr& header_font = header_opened->font;
        row_fonts.emplace(row_font.get(), row_opened->file, config->font_size, "font");
        header_fonts.emplace(header_font.get(), header_opened->file, config->font_size_departure,
                             "font_departure");
        const BoardFonts board_fonts{&*row_fonts, &*header_fonts};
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

        LoopEnd end = LoopEnd::quit;
        Reloaded next;
        {
            // Declared before the timer subsystem so that it outlives the timer
            // thread: a refresh still running at shutdown keeps using it.
            Refresh refresh(*config, shared, interval_ms(config->update));
            if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
                late_error = std::string("Could not initialise the SDL timer: ") + SDL_GetError();
                return 1;
            }
            SubsystemGuard timer(SDL_INIT_TIMER);

            // The stale line stops short of the turned header: its line height, the
            // header's 10 px from the edge, and as much again as a gap.
            StaleNotice notice(renderer.get(), row_font.get(), config->margin,
                               TTF_FontHeight(header_font.get()) + 20);

            // The first list is in place before the first frame. A quit while it
            // waits ends the run at once, without a frame. In keep mode a wall that
            // starts during an outage is not dark meanwhile: the first frame is the
            // empty board, waiting for the service.
            const bool keep = config->on_refresh_failure == OnRefreshFailure::keep;
            WaitingBoard waiting{renderer.get(),
                                 row_font.get(),
                                 header_font.get(),
                                 config->margin,
                                 &notice,
                                 std::nullopt,
                                 std::chrono::steady_clock::now(),
                                 std::nullopt};
            const auto draw_waiting = [&waiting] { waiting.draw(); };
            if (!run_startup_refresh(refresh,
                                     keep ? std::function<void()>(draw_waiting) : nullptr)) {
                return 0;
            }
            waiting.picture.reset();
            RefreshTimer refresh_timer(refresh);

            if (first_run) {
                if (!keep) {
                    if (SDL_SetRenderDrawColor(renderer.get(), 0, 255, 255, 255) != 0) {
                        fatal_sdl("Could not set the first frame's colour");
                    }
                    if (SDL_RenderClear(renderer.get()) != 0) fatal_sdl("Could not clear");
                    SDL_RenderPresent(renderer.get());
                }
                progress_line("Start Rendering");
                first_run = false;
            }

            if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
                fatal_sdl("Could not initialise SDL events");
            }
            SubsystemGuard events(SDL_INIT_EVENTS);
            const Board board{renderer.get(), row_font.get(), header_font.get(),
                              config->margin, &notice,        config->page_seconds,
                              &board_fonts};
            for (;;) {
                end = run_main_loop(board, shared, refresh.failed());
                if (end != LoopEnd::reload) break;
                take_reload_request();
                next = reread_config();
                if (next.config) break;
            }
        }
        if (end != LoopEnd::reload) return end == LoopEnd::refresh_failed ? 101 : 0;

        progress_line("Read config");
        config_lines(*next.config);
        if (next.config->tournament.empty()) {
            progress_line("Empty Tournament , Exiting.");
            return 0;
        }
        config = std::move(next.config);
        // The fonts in use go only now: the board drew with them until here.
        header_fonts.reset();
        row_fonts.reset();
        row_opened = std::move(next.row);
        header_opened = std::move(next.header);
    }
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

int main(int argc, char** argv) {
    fill_closed_standard_descriptors();
    keep_standard_error_from_waiting();
    keep_frame_memory();
    // A reader of standard output that has gone must not end the board.
    std::signal(SIGPIPE, SIG_IGN);
    const Mode mode = mode_of_arguments(argc, argv);
    if (mode == Mode::done) return 0;
    // The board takes its signals on a thread of its own, started before
    // any other; the check keeps their default actions, but a hangup does
    // not end it.
    std::optional<SignalThread> signals;
    if (mode == Mode::check) {
        std::signal(SIGHUP, SIG_IGN);
    } else {
        signals.emplace();
    }
    std::string late_error;
    int status = 0;
    try {
        const CurlGlobal curl;
        status = mode == Mode::check ? run_check() : run(late_error);
    } catch (const std::exception& error) {
        fatal(std::string("Unexpected failure: ") + error.what());
    }
    service::stopping();
    if (!late_error.empty()) error_line(late_error, Priority::error);
    // A failure already written wins over a quit read at the same time.
    return failure_reported() ? 101 : status;
}
