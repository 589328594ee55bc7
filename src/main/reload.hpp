#pragma once

#include "main/config.hpp"

#include <memory>

// Asks the running board to read config.toml again: what SIGHUP does
// (signals.hpp).
void ask_for_reload();

// Whether a SIGHUP came since the last take_reload_request().
bool reload_requested();
bool take_reload_request();

// Reads config.toml again, as start-up reads it, and checks what start-up
// would refuse later: the fonts and the screen. A good file gives its
// config. Otherwise the board goes on with the config it has: the message is
// written as at start-up, with one line after it that says so, and the
// answer is empty.
std::unique_ptr<const Config> reread_config();

// Whether `next` needs a window other than the one made for `running`.
bool window_differs(const Config& running, const Config& next);
