#include "main/reload.hpp"

#include "main/check.hpp"
#include "main/fatal.hpp"
#include "main/notify.hpp"
#include "main/screens.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// SIGHUPs counted by the handler; the main thread's view of them below.
std::atomic<unsigned> hangups{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
unsigned taken = 0;
unsigned seen = 0;
std::chrono::steady_clock::time_point seen_at;

void on_hangup(int /*signal*/) { hangups.fetch_add(1); }

constexpr const char* stays_line =
    "config.toml was not reloaded: the board goes on with the config it has";

// What start-up would refuse in `next` after reading it: the window's
// sides, the screen, the fonts and whether they fit the window.
std::optional<std::string> problem_of(const Config& next) {
    if (auto problem = window_problem(next)) return problem;
    const std::uint32_t display = next.display.value_or(0);
    auto row = try_open_font(next, "font", next.font, next.font_size);
    if (auto* problem = std::get_if<std::string>(&row)) return *problem;
    auto header =
        try_open_font(next, "font_departure", next.font_departure, next.font_size_departure);
    if (auto* problem = std::get_if<std::string>(&header)) return *problem;
    const WindowSize size =
        window_size_of(static_cast<int>(display), next.w, next.h, next.fullscreen.value_or(false));
    return fonts_cannot_show(std::get<FontPtr>(row).get(), std::get<FontPtr>(header).get(), size.w,
                             size.h);
}

}  // namespace

void catch_hangup() {
    struct sigaction action {};
    action.sa_handler = on_hangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

bool reload_requested() {
    const unsigned count = hangups.load();
    if (count == taken) return false;
    const auto now = std::chrono::steady_clock::now();
    if (count != seen) {
        seen = count;
        seen_at = now;
        return false;
    }
    return now - seen_at >= reload_settle;
}

bool take_reload_request() {
    const unsigned count = hangups.load();
    const bool any = count != taken;
    taken = seen = count;
    return any;
}

bool source_differs(const Config& running, const Config& next) {
    return running.tournament != next.tournament || running.api_host != next.api_host ||
           running.vuvad_key != next.vuvad_key;
}

std::unique_ptr<const Config> reread_config() {
    auto result = read_config();
    if (auto* error = std::get_if<ConfigError>(&result)) {
        error_line(error->message);
        error_line(stays_line);
        return nullptr;
    }
    auto next = std::make_unique<const Config>(std::move(std::get<Config>(result)));
    if (!next->tournament.empty()) {
        if (auto problem = problem_of(*next)) {
            error_line(*problem);
            error_line(stays_line);
            return nullptr;
        }
    }
    return next;
}

bool window_differs(const Config& running, const Config& next) {
    return running.w != next.w || running.h != next.h ||
           running.fullscreen.value_or(false) != next.fullscreen.value_or(false) ||
           running.display.value_or(0) != next.display.value_or(0);
}

void apply_reload(const Config& running, const Config& next, SharedQueue& shared,
                  RefreshHistory& history) {
    const auto now = std::chrono::steady_clock::now();
    if (source_differs(running, next)) {
        history.answer.reset();
        history.answered = now;
        history.streams_line.clear();
        if (running.api_host != next.api_host || running.vuvad_key != next.vuvad_key ||
            !history.next_request)
            history.next_request = now;
        store_queues(shared, {}, Staleness{now, waiting_reason, true});
        service::status(waiting_reason);
        return;
    }
    if (running.streams == next.streams || !history.answer) return;
    std::optional<Staleness> stale;
    {
        const auto lock = lock_for_frame(shared);
        stale = shared.stale;
    }
    const auto queues = chosen_streams(next, *history.answer, history);
    // A start after this shows the held list, chosen by the new streams.
    keep_on_disk(next, history);
    service::status(stale ? stale_text(*stale, now) : service::showing_text(queues));
    store_queues(shared, queues, std::move(stale));
}
