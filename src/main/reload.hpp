#pragma once

#include "main/config.hpp"

#include <chrono>
#include <memory>

// SIGHUP asks the running board to read config.toml again; the signal no
// longer ends the process. Installed first thing in main().
void catch_hangup();

// SIGHUPs that come closer together than this are one reload.
inline constexpr std::chrono::milliseconds reload_settle{500};

// Whether a SIGHUP came since the last take_reload_request() and none for
// reload_settle since, so that a burst of them reloads once, after the last.
// Called from the main thread only.
bool reload_requested();
bool take_reload_request();

// Whether `next` asks another tournament, or another service, or with
// another key: the list the board holds is not the one it would get.
bool source_differs(const Config& running, const Config& next);

// Reads config.toml again, as start-up reads it, and checks what start-up
// would refuse later: the fonts and the screen. A good file gives its
// config. Otherwise the board goes on with the config it has: the message is
// written as at start-up, with one line after it that says so, and the
// answer is empty.
std::unique_ptr<const Config> reread_config();

// Whether `next` needs a window other than the one made for `running`.
bool window_differs(const Config& running, const Config& next);
