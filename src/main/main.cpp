// The departure board: reads config.toml, opens the window, and shows the
// tournament's stream queues until the window is closed or Escape is pressed.

#include "main/board/board.hpp"
#include "main/board/fonts.hpp"
#include "main/board/identify.hpp"
#include "main/board/notice.hpp"
#include "main/board/pages.hpp"
#include "main/board/render.hpp"
#include "main/board/screens.hpp"
#include "main/config/config.hpp"
#include "main/fatal.hpp"
#include "main/kept_list.hpp"
#include "main/main_loop.hpp"
#include "main/refresh.hpp"
#include "main/sdl_handles.hpp"
#include "main/service/arguments.hpp"
#include "main/service/check.hpp"
#include "main/service/display_lost.hpp"
#include "main/service/notify.hpp"
#include "main/service/reload.hpp"
#include "main/service/signals.hpp"
#include "smashrequest/message_text.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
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
#include <utility>
#include <variant>

namespace {

// The window of `config`, on the screen its `display` names (the first
// when it names none), with the pointer hidden.
WindowPtr open_window(const Config& config) {
    if (auto problem = window_problem(config)) fatal(*problem);
    const int display = static_cast<int>(config.display.value_or(0));
    const bool fullscreen = config.fullscreen.value_or(false);
    // Full screen, the window is made at the size of the display mode SDL
    // picks: without a window manager SDL draws for a window of the mode's
    // size while the X window keeps the size it was made with, and the board
    // would be cut off.
    const WindowSize size = window_size_of(display, config.w, config.h, fullscreen);
    const int where = fullscreen ? SDL_WINDOWPOS_UNDEFINED_DISPLAY(display)
                                 : SDL_WINDOWPOS_CENTERED_DISPLAY(display);
    WindowPtr window(SDL_CreateWindow("Brivel-OKTR", where, where, size.w, size.h,
                                      fullscreen ? SDL_WINDOW_FULLSCREEN : 0));
    if (!window) fatal_sdl("Could not create the window");
    end_when_the_display_goes(window.get());
    // No pointer over a board on a wall. A driver without a pointer has
    // nothing to hide, so a failure here does not stop the board.
    SDL_ShowCursor(SDL_DISABLE);
    return window;
}

// The config's lines on standard output, at start-up and after a reload.
// False when its tournament is empty: the board then ends at once.
bool announce(const Config& config) {
    progress_line(config.tournament);
    if (config.tournament.empty()) {
        progress_line("Empty Tournament , Exiting.");
        return false;
    }
    const bool fullscreen = config.fullscreen.value_or(false);
    progress_line(std::string("Fullscreen : ") + (fullscreen ? "true" : "false"));
    progress_line("Done");
    return true;
}

// The empty board with the stale line's notice that the board waits for
// the service: keep mode's first frame, drawn while the start-up refresh
// waits. It is laid out on the layout thread, as every board is, and drawn
// once it is ready, then again once a second, for the notice's clock, or
// when the drawing area changes.
class WaitingBoard {
public:
    WaitingBoard(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                 StaleNotice* notice)
        : renderer_(renderer),
          notice_(notice),
          paged_(renderer, fonts, margin, std::nullopt, std::chrono::steady_clock::now()) {
        paged_.set_list(nullptr);
    }

    void draw() {
        const auto now = std::chrono::steady_clock::now();
        const bool changed = paged_.changed(now);
        if (!paged_.ready_to_draw()) return;
        if (!changed && drawn_at_ && now - *drawn_at_ < std::chrono::seconds(1)) return;
        const SDL_Color bg = background_colour;
        if (SDL_SetRenderDrawColor(renderer_, bg.r, bg.g, bg.b, bg.a) != 0) {
            fatal_sdl("Could not set the background colour");
        }
        if (SDL_RenderClear(renderer_) != 0) fatal_sdl("Could not clear");
        paged_.draw(now);
        notice_->draw(Staleness{since_, waiting_reason, true});
        present_frame(renderer_);
        drawn_at_ = now;
        service::frame_shown();
    }

private:
    SDL_Renderer* renderer_;
    StaleNotice* notice_;
    PagedBoard paged_;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> drawn_at_;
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

// The board's two fonts for one config. Each file is read once; the layout
// thread opens its own instances from the same bytes, and fallbacks are
// found per letter.
struct OpenedFonts {
    OpenedFont row;
    OpenedFont header;
    FontSet row_set;
    FontSet header_set;
    bool show_round;

    OpenedFonts(OpenedFont row_font, OpenedFont header_font, const Config& config)
        : row(std::move(row_font)),
          header(std::move(header_font)),
          row_set(row.font.get(), row.file, config.font_size, "font"),
          header_set(header.font.get(), header.file, config.font_size_departure, "font_departure"),
          show_round(config.show_round.value_or(false)) {}
    BoardFonts board() { return {&row_set, &header_set, show_round}; }
};

// The fonts of `config`: those a reload opened to check it, or at the first
// run opened here. A size that cannot show a row or a font that cannot draw
// is refused now, not in the first frame.
std::unique_ptr<OpenedFonts> open_board_fonts(const Config& config, SDL_Renderer* renderer,
                                              std::optional<OpenedFont> row,
                                              std::optional<OpenedFont> header) {
    if (!row) row = open_font(config, "font", config.font, config.font_size);
    if (!header) {
        header =
            open_font(config, "font_departure", config.font_departure, config.font_size_departure);
    }
    auto fonts = std::make_unique<OpenedFonts>(std::move(*row), std::move(*header), config);
    if (auto message =
            board_fonts_cannot_show(renderer, fonts->row.font.get(), fonts->header.font.get())) {
        fatal(*message);
    }
    return fonts;
}

// The cyan frame that tells the crew the board has started.
void show_first_frame(SDL_Renderer* renderer) {
    if (SDL_SetRenderDrawColor(renderer, 0, 255, 255, 255) != 0) {
        fatal_sdl("Could not set the first frame's colour");
    }
    if (SDL_RenderClear(renderer) != 0) fatal_sdl("Could not clear");
    present_frame(renderer);
}

// The stale line's reason for a list kept on disk by an earlier run.
constexpr const char* kept_reason = "the list from before the board started";

// In keep mode, the list an earlier run kept for the same tournament and
// streams, shown at once with its true age. False when there is none; a
// file that cannot be used is written about once and left for the first
// good answer to replace.
bool show_kept_list(const Config& config, SharedQueue& shared, RefreshHistory& history) {
    const std::optional<std::string> path = kept_list_path();
    if (!path) return false;
    auto read = read_kept_list(*path);
    if (std::holds_alternative<NothingKept>(read)) return false;
    if (const auto* problem = std::get_if<std::string>(&read)) {
        error_line("The kept list " + smashrequest::quoted_text(*path) +
                   " is not used: " + *problem);
        return false;
    }
    KeptList& kept = std::get<KeptList>(read);
    if (kept.tournament != config.tournament || kept.streams != config.streams) return false;
    const auto age = std::max(std::chrono::system_clock::duration::zero(),
                              std::chrono::system_clock::now() - kept.answered);
    const auto now = std::chrono::steady_clock::now();
    history.answered = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
    history.answer = kept.answer;
    const Staleness stale{history.answered, kept_reason};
    QueueList queues = chosen_streams(config, std::move(kept.answer), history);
    service::status(stale_text(stale, now));
    store_queues(shared, std::move(queues), stale);
    return true;
}

// How the board of one config ended: with a status, or with the next
// config that a good reload read, and the fonts it checked.
struct ConfigEnd {
    int status = 0;
    Reloaded next;
};

// One config's board: its refresh and timer, the first list, then the main
// loop until it ends or a reload reads a good config.toml. A timer-subsystem
// failure is returned in `late_error`, to be written once everything is
// released.
ConfigEnd run_board(const Config& config, SDL_Renderer* renderer, OpenedFonts& fonts,
                    const std::shared_ptr<SharedQueue>& shared, RefreshHistory& history,
                    bool& first_run, std::string& late_error) {
    // Declared before the timer subsystem so that it outlives the timer
    // thread: a refresh still running at shutdown keeps using it.
    Refresh refresh(config, shared, interval_ms(config.update), history);
    if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
        late_error = std::string("Could not initialise the SDL timer: ") + SDL_GetError();
        return {1, {}};
    }
    SubsystemGuard timer(SDL_INIT_TIMER);

    // The stale line stops short of the turned header: its line height, the
    // header's 10 px from the edge, and as much again as a gap.
    StaleNotice notice(renderer, fonts.row.font.get(), config.margin,
                       TTF_FontHeight(fonts.header.font.get()) + 20);

    // The first list is in place before the first frame. A quit while it
    // waits ends the run at once, without a frame. In keep mode a wall that
    // starts during an outage is not dark meanwhile: the first frame is the
    // list an earlier run kept, or the empty board, waiting for the service.
    // A reload asks no sooner than the refresh would have.
    const bool keep = config.on_refresh_failure == OnRefreshFailure::keep;
    if (first_run && !(keep && show_kept_list(config, *shared, history))) {
        std::optional<WaitingBoard> waiting;
        if (keep) waiting.emplace(renderer, fonts.board(), config.margin, &notice);
        const auto draw_waiting = [&waiting] { waiting->draw(); };
        if (!run_startup_refresh(refresh, keep ? std::function<void()>(draw_waiting) : nullptr)) {
            return {0, {}};
        }
    }
    std::optional<RefreshTimer> refresh_timer;
    if (first_run || history.next_request) refresh_timer.emplace(refresh);

    if (first_run) {
        if (!keep) show_first_frame(renderer);
        progress_line("Start Rendering");
        first_run = false;
    }

    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) fatal_sdl("Could not initialise SDL events");
    SubsystemGuard events(SDL_INIT_EVENTS);
    const Board board{renderer, fonts.board(), config.margin, &notice, config.page_seconds};
    for (;;) {
        const LoopEnd end = run_main_loop(board, shared, refresh.failed());
        if (end != LoopEnd::reload) return {end == LoopEnd::refresh_failed ? 101 : 0, {}};
        take_reload_request();
        if (Reloaded next = reread_config(); next.config) return {0, std::move(next)};
    }
}

// Start-up, the boards of each config and shutdown. The owners below are
// declared in the order of acquisition, so leaving this function releases
// everything in exactly the reverse order. A reload (SIGHUP) with a good
// config.toml goes round again: a new window when its keys changed, the
// fonts the reload checked, a new refresh.
int run(std::string& late_error) {
    progress_line("Read config");
    auto config = std::make_unique<const Config>(load_config());
    if (!announce(*config)) return 0;

    const auto shared = std::make_shared<SharedQueue>();
    // The list's age, the outage and the service's pacing, through reloads.
    RefreshHistory history;

    choose_video_driver();
    if (SDL_Init(0) != 0) fatal_sdl("Could not initialise SDL");
    SdlLibraryGuard sdl;
    start_video();
    SubsystemGuard video(SDL_INIT_VIDEO);
    const SignalEvents signal_events;
    require_a_display();

    WindowPtr window;
    RendererPtr renderer;
    std::optional<TtfGuard> ttf;
    std::unique_ptr<OpenedFonts> fonts;
    // The fonts a reload checked, for the next config's board.
    std::optional<OpenedFont> next_row;
    std::optional<OpenedFont> next_header;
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
        // The fonts in use go only now: the board drew with them until here.
        fonts.reset();
        fonts = open_board_fonts(*config, renderer.get(), std::exchange(next_row, std::nullopt),
                                 std::exchange(next_header, std::nullopt));

        ConfigEnd end =
            run_board(*config, renderer.get(), *fonts, shared, history, first_run, late_error);
        if (!end.next.config) return end.status;
        progress_line("Read config");
        if (!announce(*end.next.config)) return 0;
        apply_reload(*config, *end.next.config, *shared, history);
        config = std::move(end.next.config);
        next_row = std::move(end.next.row);
        next_header = std::move(end.next.header);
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
    // The process holds the API key: no core dump may write it to disk, and
    // no other process of the same user may read its memory.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        fatal(std::string("Could not keep the board's memory out of core dumps: ") +
              std::strerror(errno));
    }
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
        if (mode == Mode::check) status = run_check();
        else if (mode == Mode::identify) status = run_identify();
        else status = run(late_error);
    } catch (const std::exception& error) {
        fatal(std::string("Unexpected failure: ") + error.what());
    }
    service::stopping();
    if (!late_error.empty()) error_line(late_error, Priority::error);
    // A failure already written wins over a quit read at the same time.
    return failure_reported() ? 101 : status;
}
