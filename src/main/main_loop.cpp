#include "main/main_loop.hpp"

#include "main/board.hpp"
#include "main/display_lost.hpp"
#include "main/fatal.hpp"
#include "main/notice.hpp"
#include "main/notify.hpp"
#include "main/pages.hpp"
#include "main/picture.hpp"
#include "main/reload.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait on events. SDL turns SIGTERM and SIGINT into a
// quit event only when it next reads the queue, and a signal need not end
// the wait, so the loop looks at least this often.
constexpr std::chrono::milliseconds longest_wait{33};

bool is_quit_request(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        // A lost compositor comes as a quit too, and ends the run here.
        end_if_the_display_is_gone();
        return true;
    }
    // Any modifiers, and key repeats too: the first Escape already ends the run.
    return event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE;
}

// Window events after which the window's pixels may be gone or stretched.
bool asks_for_redraw(const SDL_Event& event) {
    if (event.type == SDL_DISPLAYEVENT) return true;
    if (event.type != SDL_WINDOWEVENT) return false;
    switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_TAKE_FOCUS: return true;
        default: return false;
    }
}

// What the events read since the last look ask of the loop.
struct EventNews {
    bool quit = false;
    bool redraw = false;
    bool textures_lost = false;
};

void note(const SDL_Event& event, EventNews& news) {
    news.quit = news.quit || is_quit_request(event);
    news.redraw = news.redraw || asks_for_redraw(event);
    // The composed board lives in a texture the renderer may have lost.
    news.textures_lost = news.textures_lost || event.type == SDL_RENDER_TARGETS_RESET ||
                         event.type == SDL_RENDER_DEVICE_RESET;
}

// Whether SDL's video driver can sleep until an event comes. SDL waits
// for the others by reading the queue every millisecond, which costs more
// than the board at rest; for them the loop reads it every pace_without_wait.
bool driver_can_wait() {
    const char* name = SDL_GetCurrentVideoDriver();
    const std::string driver = name != nullptr ? name : "";
    return driver == "x11" || driver == "wayland" || driver == "windows" || driver == "cocoa";
}

constexpr std::chrono::milliseconds pace_without_wait{10};

// Waits for an event, at most `wait` and never longer than longest_wait,
// then reads all that are pending, stopping at a quit request.
EventNews wait_for_events(std::optional<Clock::duration> wait, bool can_wait) {
    // The watchdog's ping comes from this thread at least as often as it asks.
    const auto longest = std::min<std::chrono::milliseconds>(longest_wait, service::longest_wait());
    const Clock::time_point until =
        Clock::now() + std::max(Clock::duration::zero(),
                                std::min<Clock::duration>(wait.value_or(longest), longest));
    EventNews news;
    SDL_Event event;
    bool got = false;
    if (can_wait) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const auto ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        got = SDL_WaitEventTimeout(&event, ms) != 0;
    } else {
        for (;;) {
            got = SDL_PollEvent(&event) != 0;
            const Clock::time_point now = Clock::now();
            if (got || now >= until) break;
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, pace_without_wait));
        }
    }
    if (!got) return news;
    note(event, news);
    while (!news.quit && SDL_PollEvent(&event) != 0) note(event, news);
    return news;
}

// One frame: clear, the board, the stale line, present.
void draw_frame(const Board& board, PagedBoard& paged, const std::optional<Staleness>& stale,
                Clock::time_point now) {
    const SDL_Color bg = background_colour;
    if (SDL_SetRenderDrawColor(board.renderer, bg.r, bg.g, bg.b, bg.a) != 0) {
        fatal_sdl("Could not set the background colour");
    }
    if (SDL_RenderClear(board.renderer) != 0) fatal_sdl("Could not clear");
    paged.draw(now);
    if (board.notice != nullptr) board.notice->draw(stale);
    if (window_drawable(board.renderer)) SDL_RenderPresent(board.renderer);
    // Readiness and the watchdog's ping come from the loop itself.
    service::frame_shown();
}

// When the stale line's text next changes: it counts whole seconds.
Clock::time_point next_stale_change(const Staleness& stale, Clock::time_point now) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - stale.since);
    return stale.since + whole + std::chrono::seconds(1);
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

bool read_events_until_quit() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (is_quit_request(event)) return true;
    }
    return false;
}

LoopEnd run_main_loop(const Board& board, const std::shared_ptr<SharedQueue>& shared,
                      const std::atomic<bool>& refresh_failed) {
    PagedBoard paged(board.renderer, board.fonts, board.margin, board.page_seconds, board.clock());
    std::optional<QueueListPtr> list;
    std::optional<Staleness> stale;
    std::string stale_drawn;  // the stale line's text on the screen
    bool redraw = true;
    std::optional<Clock::time_point> last_frame;
    const bool can_wait = driver_can_wait();
    for (;;) {
        if (refresh_failed) return LoopEnd::refresh_failed;
        {
            // The lock only to take the list's pointer and the stale mark; never while waiting.
            const std::shared_ptr<SharedQueue> handle = shared;
            const auto lock = lock_for_frame(*handle);
            if (list != handle->queues) {
                list = handle->queues;
                paged.set_list(*list);
            }
            stale = handle->stale;
        }
        const Clock::time_point now = board.clock();
        // With pages, no row lies under the stale line.
        paged.keep_clear_below(stale && board.notice != nullptr
                                   ? std::optional<int>(board.notice->top(*stale, now))
                                   : std::nullopt);
        const bool board_changed = paged.changed(now);
        if (const std::string line = paged.take_hidden_line(); !line.empty()) error_line(line);
        const std::string stale_now =
            stale && board.notice != nullptr ? stale_text(*stale, now) : std::string();

        std::optional<Clock::time_point> deadline;
        if ((redraw || board_changed || stale_now != stale_drawn) && paged.ready_to_draw()) {
            if (last_frame && now < *last_frame + frame_pause) {
                // At most one frame per frame time, however many changes come.
                deadline = *last_frame + frame_pause;
            } else if (!window_drawable(board.renderer)) {
                // A window grown past what the renderer can draw waits for its size back.
                deadline = now + frame_pause;
            } else {
                draw_frame(board, paged, stale, now);
                last_frame = now;
                stale_drawn = stale_now;
                redraw = false;
            }
        }
        if (!deadline) {
            deadline = paged.next_turn();
            if (stale && board.notice != nullptr) {
                deadline = earliest(deadline, next_stale_change(*stale, now));
            }
        }

        std::optional<Clock::duration> wait;
        if (deadline) wait = *deadline - board.clock();
        const EventNews news = wait_for_events(wait, can_wait);
        service::main_thread_alive();
        // A failure already written wins over a quit read at the same time.
        if (refresh_failed) return LoopEnd::refresh_failed;
        if (news.quit) return LoopEnd::quit;
        if (reload_requested()) return LoopEnd::reload;
        if (news.textures_lost) paged.forget_picture();
        redraw = redraw || news.redraw || news.textures_lost;
    }
}
