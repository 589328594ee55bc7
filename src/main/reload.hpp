#pragma once

#include "main/config.hpp"
#include "main/fonts.hpp"

#include <memory>
#include <optional>

// Asks the running board to read config.toml again: what SIGHUP does
// (signals.hpp).
void ask_for_reload();

// Whether a SIGHUP came since the last take_reload_request().
bool reload_requested();
bool take_reload_request();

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
