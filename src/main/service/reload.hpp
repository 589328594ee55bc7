#pragma once

#include "main/board/fonts.hpp"
#include "main/config/config.hpp"
#include "main/refresh.hpp"

#include <chrono>
#include <memory>
#include <optional>

// Asks the running board to read config.toml again: what SIGHUP does
// (signals.hpp).
void ask_for_reload();

// SIGHUPs that come closer together than this are one reload.
inline constexpr std::chrono::milliseconds reload_settle{500};

// Whether a SIGHUP came since the last take_reload_request() and none for
// reload_settle since, so that a burst of them reloads once, after the last.
// Called from the main thread only.
bool reload_requested();
bool take_reload_request();

// When a pending reload settles if no SIGHUP comes before then; none when
// no SIGHUP waits. The loop sleeps no longer than this. Main thread only.
std::optional<std::chrono::steady_clock::time_point> reload_due();

// Whether `next` asks another tournament, or another service, or with
// another key: the list the board holds is not the one it would get.
bool source_differs(const Config& running, const Config& next);

// A config read again, and the fonts opened to check it (none when its
// tournament is empty), handed on so that the board uses the very fonts
// that were checked.
struct Reloaded {
    std::unique_ptr<const Config> config;
    std::optional<OpenedFont> row;
    std::optional<OpenedFont> header;
};

// Reads config.toml again, as start-up reads it, and checks what start-up
// would refuse later: the fonts and the screen. A good file gives its
// config and its fonts. Otherwise the board goes on with the config it
// has: the message is written as at start-up, with one line after it that
// says so, and the config is null.
Reloaded reread_config();

// Whether `next` needs a window other than the one made for `running`.
bool window_differs(const Config& running, const Config& next);

// What a good config.toml read at a reload does to the list the board
// holds, with the refresh timer stopped. Another source: the list goes and
// the board waits for the new one, as at a start; it is asked at once
// unless the service's own pause (Retry-After, an outage's) still holds for
// the same host and key. Other streams only: the held list is chosen from
// again at once, keeping its age and its stale mark, and in keep mode it is
// kept on disk with them. The service manager's status follows.
void apply_reload(const Config& running, const Config& next, SharedQueue& shared,
                  RefreshHistory& history);
