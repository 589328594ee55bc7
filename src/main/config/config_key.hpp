#pragma once

#include "main/config/config.hpp"

#include <optional>
#include <string>
#include <string_view>

// The API key kept in a file of its own, so that config.toml can be shared:
// a credential the service manager hands over (LoadCredential=vuvad_key:…,
// found as $CREDENTIALS_DIRECTORY/vuvad_key) or the file `vuvad_key_file`
// names (relative to the working directory).

// How messages name the credential.
inline constexpr std::string_view key_credential_name =
    "the service's credential vuvad_key ($CREDENTIALS_DIRECTORY/vuvad_key)";

// The longest key file that is read.
inline constexpr std::size_t max_key_file_bytes = 65'536;

// The credential's path when the service manager has handed one over.
std::optional<std::string> key_credential_path();

// Sets `config.vuvad_key` from the credential at `credential` or from
// `config.vuvad_key_file`, when either is given; the file's one final line
// feed (or CR LF) is not part of the key. The fault when that file is
// missing, is not a regular file, cannot be read, is too long or is empty.
std::optional<ConfigError> read_key_file(Config& config,
                                         const std::optional<std::string>& credential);

// The warning, as ssh gives for its keys, when the file that holds the key
// (the credential, the key file, or config.toml itself) can be read by
// users other than its owner; nothing otherwise.
std::optional<std::string> key_holder_warning(const Config& config,
                                              const std::optional<std::string>& credential);
