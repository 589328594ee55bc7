#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Keys of a config.toml with their values as TOML text ("1920", "\"x\"").
using ConfigKeys = std::vector<std::pair<std::string, std::string>>;

// The API key of test_config_keys: a marker no message may show.
inline constexpr const char* test_vuvad_key = "SECRET-KEY-93a1";

// The nine required keys with ordinary values, in a usual order.
const ConfigKeys& test_config_keys();

// Installed fonts, for a board that the test starts as a process.
inline constexpr const char* test_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* test_bold_font_path =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The nine required keys, in the order of test_config_keys, of a board
// that the test starts as a process: a 640x360 window, the installed fonts
// and `vuvad_key` as the API key.
ConfigKeys board_config_keys(std::string_view vuvad_key);

// `text` as a TOML basic string, quotation marks included.
std::string toml_string(std::string_view text);

// A config.toml of `base` (one "key = value" line each) with `changes`
// applied: a change replaces the value of a key of `base` (an empty value
// drops the key) or adds the key at the end; `tail` follows, for tables
// and lines of any other form.
std::string config_text(const ConfigKeys& changes = {}, const std::string& tail = "",
                        const ConfigKeys& base = test_config_keys());

}  // namespace testsupport
