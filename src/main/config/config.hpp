#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The tournament service the board asks when config.toml names no other.
inline constexpr std::string_view default_api_host = "api.vuvad.gg";

// What a failed refresh does: end the run, or keep the last board and try again.
enum class OnRefreshFailure { exit, keep };

// The longest stream name that `streams` may hold, in bytes.
inline constexpr std::size_t max_stream_name_bytes = 1024;

// The settings of config.toml, read at start-up and again at each reload; a
// config is only read once it is made.
struct Config {
    std::string tournament;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::optional<std::uint32_t> update;
    std::optional<bool> fullscreen;
    std::string vuvad_key;
    std::string font;
    std::string font_departure;
    std::uint16_t font_size = 0;
    std::uint16_t font_size_departure = 0;
    std::uint32_t margin = 0;
    std::optional<std::string> tournament_image;
    std::string api_host{default_api_host};
    std::optional<std::string> ca_file;
    OnRefreshFailure on_refresh_failure = OnRefreshFailure::exit;
    // The stream titles a station's board shows, in this order, each once;
    // nothing when every stream is shown.
    std::optional<std::vector<std::string>> streams;
    // Seconds each page of a list that does not fit stays on the screen;
    // nothing: no pages, the rows past the bottom edge are not drawn.
    std::optional<std::uint32_t> page_seconds;
    // The index of the screen the window opens on, as SDL counts them.
    std::optional<std::uint32_t> display;
    // Whether each match row shows its round's text at the right; nothing: no.
    std::optional<bool> show_round;
    // A file that holds the API key instead of `vuvad_key`.
    std::optional<std::string> vuvad_key_file;
};

// Why a configuration was refused: the whole message for standard error.
// It never quotes text of the file, because the file holds the API key.
struct ConfigError {
    std::string message;
};

inline constexpr std::string_view no_config_file_message = "Error No config file!";

// Checks and converts the bytes of a config.toml. Exactly one fault is
// reported: bad UTF-8, then nesting deeper than the TOML reader can take,
// then TOML syntax, then the first bad value in file order, then the first
// missing required key, then a window too large for memory (w and h
// together). A key the board does not know is skipped; `warnings`, when given, gets one line for
// each such key of an accepted file, naming the known key it is close to, if any.
// `vuvad_key` may be missing when `vuvad_key_file` names the key's file, or
// when `key_credential` says the service manager hands the key over; two of
// these at once are refused, naming both. The key's own file is read by
// read_key_file, not here.
std::variant<Config, ConfigError> parse_config(std::string_view bytes,
                                               std::vector<std::string>* warnings = nullptr,
                                               bool key_credential = false);

// `text` with `vuvad_key` hidden by smashrequest::without_key. The other
// values (the host, the fonts, the certificate file, the slug) are what a
// crew must check, so they stay.
std::string without_config_values(std::string text, const Config& config);

// open_regular_file's answer for a path that names no regular file (a
// FIFO, a device, a directory).
inline constexpr int not_a_regular_file = -2;

// A descriptor for reading the file at `path` (the caller closes it), only
// when it is a regular file, checked on that descriptor: opening never waits
// for a FIFO's writer. -1 when it cannot be opened (errno says why), or
// not_a_regular_file. `size`, when given, gets the file's size.
int open_regular_file(const char* path, std::uintmax_t* size = nullptr);

// The longest config.toml that is read.
inline constexpr std::size_t max_config_bytes = std::size_t{1} << 20;

// The bytes of the file at `path`, or "Error No config file!" followed by
// the reason: it is missing, is not a regular file (a FIFO, a device, a
// directory), is longer than max_config_bytes or cannot be read. A symbolic
// link is followed.
std::variant<std::string, ConfigError> read_config_file(const char* path);

// Reads config.toml from the working directory, and the API key from its
// own file when it has one (see config_key.hpp): the config, or why either
// is missing, unreadable or invalid. Writes the warnings of parse_config to
// standard error.
std::variant<Config, ConfigError> read_config();

// read_config, and a fatal error when it gives none; writes the warning for
// a file holding the key that other users can read.
Config load_config();
