#include "main/main_loop.hpp"

#include "main/board/board.hpp"
#include "main/board/board_png.hpp"
#include "main/board/notice.hpp"
#include "main/board/pages.hpp"
#include "main/board/picture.hpp"
#include "main/board/render.hpp"
#include "main/fatal.hpp"
#include "main/service/display_lost.hpp"
#include "main/service/notify.hpp"
#include "main/service/reload.hpp"
#include "main/service/signals.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool is_quit_request(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        // A lost compositor comes as a quit too, and ends the run here.
        end_if_the_display_is_gone();
        return true;
    }
    if (quit_signalled()) return true;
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

// How the loop waits for events on SDL's video driver. SDL sleeps until an
// event comes only on some drivers; on the others it reads the queue every
// millisecond, which costs more than the board at rest. On the headless
// ones every event is pushed (pushed_only); on the rest, such as kmsdrm,
// input comes only when the queue is read, so the loop reads it every
// pace_without_wait.
enum class WaitKind { driver, pushed_only, polled };

WaitKind wait_kind() {
    const char* name = SDL_GetCurrentVideoDriver();
    const std::string driver = name != nullptr ? name : "";
    if (driver == "x11" || driver == "wayland" || driver == "windows" || driver == "cocoa") {
        return WaitKind::driver;
    }
    if (driver == "offscreen" || driver == "dummy") return WaitKind::pushed_only;
    return WaitKind::polled;
}

constexpr std::chrono::milliseconds pace_without_wait{10};

// On a headless driver, every event comes through SDL_PushEvent:
// the board's own wake events, and the window's events while this thread
// reads the queue. SDL calls its watchers just before the event enters
// the queue, so a wait that finds the queue empty just after a push looks
// again for a moment.
class PushedEvents {
public:
    PushedEvents() { SDL_AddEventWatch(&PushedEvents::on_push, this); }
    PushedEvents(const PushedEvents&) = delete;
    PushedEvents& operator=(const PushedEvents&) = delete;
    ~PushedEvents() { SDL_DelEventWatch(&PushedEvents::on_push, this); }

    std::uint64_t count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }

    // Until an event is pushed after `seen` was counted, or `until`.
    void wait_past(std::uint64_t seen, Clock::time_point until) {
        std::unique_lock lock(mutex_);
        pushed_.wait_until(lock, until, [&] { return count_ != seen; });
    }

private:
    static int on_push(void* self, SDL_Event* event) {
        // SDL pushes a sentinel at every read of the queue; it is no news.
        if (event->type == SDL_POLLSENTINEL) return 0;
        auto* events = static_cast<PushedEvents*>(self);
        {
            const std::lock_guard lock(events->mutex_);
            ++events->count_;
        }
        events->pushed_.notify_all();
        return 0;
    }

    std::mutex mutex_;
    std::condition_variable pushed_;
    std::uint64_t count_ = 0;
};

// How long a wake whose event is not in the queue yet is looked for.
constexpr std::chrono::milliseconds push_grace{5};
constexpr std::chrono::milliseconds grace_pace{1};

// Polls until an event comes or `until`, sleeping between pushes, or with
// `pushed` null every pace_without_wait.
bool poll_until(SDL_Event& event, Clock::time_point until, PushedEvents* pushed) {
    if (pushed == nullptr) {
        for (;;) {
            if (SDL_PollEvent(&event) != 0) return true;
            const Clock::time_point now = Clock::now();
            if (now >= until) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, pace_without_wait));
        }
    }
    std::uint64_t seen = pushed->count();
    // A push under way as the wait begins may have been counted already.
    std::optional<Clock::time_point> grace_end = Clock::now() + push_grace;
    for (;;) {
        if (SDL_PollEvent(&event) != 0) return true;
        const Clock::time_point now = Clock::now();
        if (now >= until) return false;
        const std::uint64_t count = pushed->count();
        if (count != seen) {
            seen = count;
            grace_end = now + push_grace;
        }
        if (grace_end && now < *grace_end) {
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, grace_pace));
            continue;
        }
        grace_end.reset();
        pushed->wait_past(seen, until);
    }
}

// Waits for an event, at most `wait` (nothing: until an event comes), then
// reads all that are pending, stopping at a quit request. The wait is a
// span rather than a deadline, so the real wait lasts the same whatever
// clock the board is handed.
EventNews wait_for_events(std::optional<Clock::duration> wait, WaitKind kind,
                          PushedEvents* pushed) {
    // The watchdog's ping comes from this thread at least as often as it asks.
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + service::longest_wait();
    if (wait) until = std::min(until, now + std::max(Clock::duration::zero(), *wait));
    EventNews news;
    if (quit_signalled()) {
        news.quit = true;
        return news;
    }
    SDL_Event event;
    bool got = false;
    if (kind == WaitKind::driver) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const auto ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        got = SDL_WaitEventTimeout(&event, ms) != 0;
    } else {
        got = poll_until(event, until, pushed);
    }
    if (!got) return news;
    note(event, news);
    while (!news.quit && SDL_PollEvent(&event) != 0) note(event, news);
    return news;
}

// One frame: clear, the board, the stale line, present; with `picture`,
// what is drawn is read for board.png before it is presented.
void draw_frame(const Board& board, PagedBoard& paged, const std::optional<Staleness>& stale,
                Clock::time_point now, BoardPngWriter* picture) {
    const SDL_Color bg = background_colour;
    if (SDL_SetRenderDrawColor(board.renderer, bg.r, bg.g, bg.b, bg.a) != 0) {
        fatal_sdl("Could not set the background colour");
    }
    if (SDL_RenderClear(board.renderer) != 0) fatal_sdl("Could not clear");
    paged.draw(now);
    if (board.notice != nullptr) board.notice->draw(stale);
    if (picture != nullptr) picture->write(board.renderer);
    if (window_drawable(board.renderer)) present_frame(board.renderer);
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
    if (quit_signalled()) return true;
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
    const WaitKind kind = wait_kind();
    std::optional<PushedEvents> pushed;
    if (kind == WaitKind::pushed_only) pushed.emplace();
    bool picture_asked = false;
    // A picture still being written is finished before the loop returns.
    BoardPngWriter pictures;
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
        picture_asked = picture_asked || take_picture_request();
        if ((redraw || board_changed || stale_now != stale_drawn || picture_asked) &&
            paged.ready_to_draw()) {
            if (last_frame && now < *last_frame + frame_pause) {
                // At most one frame per frame time, however many changes come.
                deadline = *last_frame + frame_pause;
            } else if (!window_drawable(board.renderer)) {
                // A window grown past what the renderer can draw waits for its size back.
                deadline = now + frame_pause;
            } else {
                draw_frame(board, paged, stale, now, picture_asked ? &pictures : nullptr);
                picture_asked = false;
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
        // A burst of SIGHUPs reloads once it has settled: the loop wakes then.
        deadline = earliest(deadline, reload_due());

        std::optional<Clock::duration> wait;
        if (deadline) wait = *deadline - board.clock();
        const EventNews news = wait_for_events(wait, kind, pushed ? &*pushed : nullptr);
        service::main_thread_alive();
        // A failure already written wins over a quit read at the same time.
        if (refresh_failed) return LoopEnd::refresh_failed;
        if (news.quit) return LoopEnd::quit;
        if (reload_requested()) return LoopEnd::reload;
        if (news.textures_lost) paged.forget_picture();
        redraw = redraw || news.redraw || news.textures_lost;
    }
}
