#pragma once

// The lines for keys of config.toml that the board does not know: each
// names the key when it can be shown, and the known key it is most likely
// a misspelling of.

#include <toml++/toml.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// A file of nothing but unknown keys does not flood the journal.
inline constexpr std::size_t max_key_warnings = 20;

// The name in `known` that `unknown` is most likely a misspelling of: the
// nearest within two edits and a third of its length, ignoring ASCII case.
std::optional<std::string_view> close_key(std::string_view unknown,
                                          std::span<const std::string_view> known);

// "Warning in config.toml at line L, column C: the key "…" is not one the
// board knows, and is skipped; did you mean "…"?". A key that is not a
// plain bare key of up to 64 bytes is not shown.
std::string unknown_key_warning(std::string_view key, const toml::source_position& position,
                                std::optional<std::string_view> meant);
