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
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr const char* stays_line =
    "config.toml was not reloaded: the board goes on with the config it has";

// What start-up would refuse in `next` after reading it: the window's
// sides, the screen, the fonts and whether they fit the window.
std::optional<std::string> problem_of(const Config& next) {
    if (auto problem = window_side_problem("w", next.w)) return problem;
    if (auto problem = window_side_problem("h", next.h)) return problem;
    const std::uint32_t display = next.display.value_or(0);
    if (auto problem = display_problem(display)) return problem;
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

void ask_for_reload() { hangup = true; }

bool reload_requested() { return hangup.load(); }

bool take_reload_request() { return hangup.exchange(false); }

std::unique_ptr<const Config> reread_config() {
    auto bytes = read_config_file("config.toml");
    if (auto* error = std::get_if<ConfigError>(&bytes)) {
        error_line(error->message);
        error_line(stays_line);
        return nullptr;
    }
    std::vector<std::string> warnings;
    auto result = parse_config(std::get<std::string>(bytes), &warnings);
    if (auto* error = std::get_if<ConfigError>(&result)) {
        error_line(error->message);
        error_line(stays_line);
        return nullptr;
    }
    for (const auto& line : warnings) error_line(line);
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
