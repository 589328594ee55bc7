// Arbitrary bytes as the content of config.toml: the configuration is
// either accepted or refused with a message, and never quotes the file.

#include "main/config.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = parse_config(bytes);
    if (const auto* error = std::get_if<ConfigError>(&result)) {
        // A refusal is one line and not empty.
        if (error->message.empty() || error->message.find('\n') != std::string::npos) std::abort();
        // The seeds hide the marker SECRET in keys, values and table names;
        // no message of this program or of the TOML reader has it.
        if (error->message.find("SECRET") != std::string::npos) std::abort();
    }
    return 0;
}
