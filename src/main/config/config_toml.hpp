#pragma once

// What the TOML reader says, made fit for a message that must never quote
// the file (it holds the API key), and what it must not be given at all.

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "line L, column C".
std::string position_text(const toml::source_position& position);

// "a string", "an integer", …: a value's kind, for "got …".
std::string_view type_name(const toml::node& node);

// toml++'s description of a syntax error in `bytes` without any text of the
// file: its own words and grammar tokens stay, and the key at the fault only
// when `is_known_key` says the board knows it.
std::string without_file_text(const toml::parse_error& error, std::string_view bytes,
                              bool (*is_known_key)(std::string_view));

// The deepest that table headers, dotted keys, arrays and inline tables may
// nest. toml++ goes one level down its stack for each, so a file well under
// max_config_bytes could end the board with a stack overflow; no setting of
// the board needs more than two levels.
inline constexpr std::size_t max_config_depth = 64;

// The line on which `bytes` first nests deeper than max_config_depth, or
// nothing. A plain scan that skips strings and comments; toml++ checks the
// rest of the syntax.
std::optional<std::uint32_t> line_nested_too_deep(std::string_view bytes);
