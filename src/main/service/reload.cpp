/*
 * Turns SIGHUPs into a new config for a board that keeps running. The signal side only raises a
 * counter; the main thread compares it with its own counts, lets it settle, and takes all signals
 * so far as one request. reread_config then gives a config that passed its checks, or an empty
 * result that leaves the running one in place. apply_reload compares the two configs and either
 * empties the list to wait for a new source or chooses again from the answer already held.
 */
#include "main/service/reload.hpp"

#include "main/board/screens.hpp"
#include "main/fatal.hpp"
#include "main/service/check.hpp"
#include "main/service/notify.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// SIGHUPs counted by the signal thread; the main thread's view of them below.
std::atomic<unsigned> hangups{0};
// Lock-free, so counting a signal can never block on the main thread.
static_assert(std::atomic<unsigned>::is_always_lock_free);
// If taken and seen are 2 and two signals arrive, the count is 4; taking the request sets both to
// 4, so the two give one reload.
unsigned taken = 0;
unsigned seen = 0;
std::chrono::steady_clock::time_point seen_at;

constexpr const char* stays_line =
    "config.toml was not reloaded: the board goes on with the config it has";

// What start-up would refuse in `next` after reading it: the window's
// sides, the screen, the fonts and whether they fit the window. The fonts
// opened go into `reloaded`.
std::optional<std::string> problem_of(const Config& next, Reloaded& reloaded) {
    if (auto problem = window_problem(next)) return problem;
    const std::uint32_t display = next.display.value_or(0);
    auto row = open_config_font(next, "font", next.font, next.font_size);
    if (auto* problem = std::get_if<std::string>(&row)) return *problem;
    auto header =
        open_config_font(next, "font_departure", next.font_departure, next.font_size_departure);
    if (auto* problem = std::get_if<std::string>(&header)) return *problem;
    // Moved only once both fonts are open. If they then fail the size check, the caller drops
    // `reloaded` and the fonts with it.
    reloaded.row = std::move(std::get<OpenedFont>(row));
    reloaded.header = std::move(std::get<OpenedFont>(header));
    const WindowSize size =
        window_size_of(static_cast<int>(display), next.w, next.h, next.fullscreen.value_or(false));
    return fonts_cannot_show(reloaded.row->font.get(), reloaded.header->font.get(), size.w, size.h);
}

}  // namespace

void ask_for_reload() { hangups.fetch_add(1); }

std::optional<std::chrono::steady_clock::time_point> reload_due() {
    const unsigned count = hangups.load();
    if (count == taken) return std::nullopt;
    // Each new signal restarts the wait, measured from when the main thread notices it. Counts are
    // only compared for equality, so wrapping round does no harm.
    if (count != seen) {
        seen = count;
        seen_at = std::chrono::steady_clock::now();
    }
    return seen_at + reload_settle;
}

bool reload_requested() {
    const auto due = reload_due();
    return due && std::chrono::steady_clock::now() >= *due;
}

bool take_reload_request() {
    const unsigned count = hangups.load();
    const bool any = count != taken;
    // Stores the count read above instead of resetting the counter, so a signal that arrives in
    // between stays pending.
    taken = seen = count;
    return any;
}

bool source_differs(const Config& running, const Config& next) {
    return running.tournament != next.tournament || running.api_host != next.api_host ||
           running.vuvad_key != next.vuvad_key;
}

Reloaded reread_config() {
    auto result = read_config();
    if (auto* error = std::get_if<ConfigError>(&result)) {
        error_line(error->message);
        error_line(stays_line);
        return {};
    }
    Reloaded reloaded;
    auto next = std::make_unique<const Config>(std::move(std::get<Config>(result)));
    // An empty tournament skips these checks, so the result then has a config but no fonts.
    if (!next->tournament.empty()) {
        if (auto problem = problem_of(*next, reloaded)) {
            error_line(*problem);
            error_line(stays_line);
            return {};
        }
    }
    reloaded.config = std::move(next);
    return reloaded;
}

// Unset options compare as their defaults: adding fullscreen = false where there was none is no
// difference.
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
        // A change of tournament alone keeps the time already planned for the next request; a new
        // host or key asks at once.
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
        // The lock covers only this copy and is released before the list is chosen, written to
        // disk and stored.
        const auto lock = lock_for_frame(shared);
        stale = shared.stale;
    }
    const auto queues = chosen_streams(next, *history.answer, history);
    // A start after this shows the held list, chosen by the new streams.
    keep_on_disk(next, history);
    // Must come before store_queues, which is handed `stale` by move.
    service::status(stale ? stale_text(*stale, now) : service::showing_text(queues));
    store_queues(shared, queues, std::move(stale));
}
