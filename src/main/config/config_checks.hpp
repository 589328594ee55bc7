#pragma once

// The checks of config.toml values that need more than their type and
// range. Each says why a value is refused in words that quote none of it
// ("got a URL: …"), or nothing when the value is good.

#include "main/config/config.hpp"

#include <toml++/toml.h>

#include <optional>
#include <string>

// api_host: a host name or address with an optional port and nothing else,
// that libcurl takes as the host of an https URL.
std::optional<std::string> host_fault(const toml::node& value);

// ca_file: not empty.
std::optional<std::string> empty_path_fault(const toml::node& value);

// vuvad_key: no < or >, which only the example's placeholder holds.
std::optional<std::string> placeholder_fault(const toml::node& value);

// streams: names of 1 to max_stream_name_bytes bytes, at least one.
std::optional<std::string> streams_fault(const toml::node& value);

// The most pixels a window may have when the board does not pick the
// display's own mode: 256 MiB at 4 bytes a pixel.
inline constexpr std::uint64_t max_window_pixels = (std::uint64_t{256} << 20) / 4;

// w and h together: the window's pixels fit max_window_pixels, unless
// fullscreen is true (the display's own mode is then taken). The whole
// message after "Error in config.toml: ", or nothing.
std::optional<std::string> window_fault(const Config& config);
