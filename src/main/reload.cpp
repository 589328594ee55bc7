/*
 * Takes a request to reload config.toml and turns the file into a checked config with its fonts,
 * or into nothing. ask_for_reload only raises a flag; the running program polls it and calls
 * reread_config, which reads, parses and then checks through problem_of. The running config is not
 * touched here, so a refused file changes nothing.
 */
#include "main/reload.hpp"

#include "main/check.hpp"
#include "main/fatal.hpp"
#include "main/screens.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

std::atomic<bool> hangup{false};
// A signal handler may only use atomics that are lock-free; a lock could be held by the very code
// it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr const char* stays_line =
    "config.toml was not reloaded: the board goes on with the config it has";

// What start-up would refuse in `next` after reading it: the window's
// sides, the screen, the fonts and whether they fit the window. The fonts
// opened go into `reloaded`.
std::optional<std::string> problem_of(const Config& next, Reloaded& reloaded) {
    if (auto problem = window_side_problem("w", next.w)) return problem;
    if (auto problem = window_side_problem("h", next.h)) return problem;
    const std::uint32_t display = next.display.value_or(0);
    if (auto problem = display_problem(display)) return problem;
    auto row = open_config_font(next, "font", next.font, next.font_size);
    if (auto* problem = std::get_if<std::string>(&row)) return *problem;
    auto header =
        open_config_font(next, "font_departure", next.font_departure, next.font_size_departure);
    if (auto* problem = std::get_if<std::string>(&header)) return *problem;
    // The fonts move before the last check, so a refusal there leaves them in `reloaded`.
    // reread_config therefore returns a new, empty result on a problem.
    reloaded.row = std::move(std::get<OpenedFont>(row));
    reloaded.header = std::move(std::get<OpenedFont>(header));
    const WindowSize size =
        window_size_of(static_cast<int>(display), next.w, next.h, next.fullscreen.value_or(false));
    return fonts_cannot_show(reloaded.row->font.get(), reloaded.header->font.get(), size.w, size.h);
}

}  // namespace

void ask_for_reload() { hangup = true; }

bool reload_requested() { return hangup.load(); }

// Reads and clears in one step, so a request that arrives just after is kept for the next call.
// Several before it count as one.
bool take_reload_request() { return hangup.exchange(false); }

Reloaded reread_config() {
    auto bytes = read_config_file("config.toml");
    if (auto* error = std::get_if<ConfigError>(&bytes)) {
        error_line(error->message);
        error_line(stays_line);
        return {};
    }
    std::vector<std::string> warnings;
    auto result = parse_config(std::get<std::string>(bytes), &warnings);
    if (auto* error = std::get_if<ConfigError>(&result)) {
        error_line(error->message);
        error_line(stays_line);
        return {};
    }
    for (const auto& line : warnings) error_line(line);
    Reloaded reloaded;
    auto next = std::make_unique<const Config>(std::move(std::get<Config>(result)));
    // Without a tournament the checks are skipped and the config is returned without fonts.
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

// An unset value equals its default: going from no `fullscreen` to false, or from no `display` to
// 0, keeps the window.
bool window_differs(const Config& running, const Config& next) {
    return running.w != next.w || running.h != next.h ||
           running.fullscreen.value_or(false) != next.fullscreen.value_or(false) ||
           running.display.value_or(0) != next.display.value_or(0);
}
