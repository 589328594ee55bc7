// Feeds arbitrary bytes to decode_response. Beyond the sanitizers, it checks
// that a rejection's position, when it has one, lies inside the body.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "smashquery/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const smashquery::DecodeResult result = smashquery::decode_response(body);
    const auto* error = std::get_if<smashquery::DecodeError>(&result);
    if (error == nullptr) {
        return 0;
    }
    if (error->message.empty() || error->line.has_value() != error->column.has_value()) {
        __builtin_trap();
    }
    if (error->line) {
        std::size_t lines = 1;
        for (const char c : body) {
            lines += c == '\n' ? 1 : 0;
        }
        if (*error->line < 1 || *error->line > lines || *error->column < 1 ||
            *error->column > size + 1) {
            __builtin_trap();
        }
    }
    return 0;
}
