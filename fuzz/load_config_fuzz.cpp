// Arbitrary bytes as the content of config.toml: the configuration is
// either accepted or refused with a message, and never quotes the file.

#include "main/config/config.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> warnings;
    const auto result = parse_config(bytes, &warnings);
    if (const auto* config = std::get_if<Config>(&result)) {
        // A skipped key's line is one line, and the key's value is never in
        // it (a key of one or two bytes may stand inside a longer word).
        for (const auto& line : warnings) {
            if (line.empty() || line.find('\n') != std::string::npos) std::abort();
            if (config->vuvad_key.size() >= 3 && line.find(config->vuvad_key) != std::string::npos)
                std::abort();
        }
    }
    if (const auto* error = std::get_if<ConfigError>(&result)) {
        // A refusal is one line and not empty.
        if (error->message.empty() || error->message.find('\n') != std::string::npos) std::abort();
        // The seeds hide the marker SECRET in keys, values and table names;
        // no message of this program or of the TOML reader has it.
        if (error->message.find("SECRET") != std::string::npos) std::abort();
    }
    return 0;
}
