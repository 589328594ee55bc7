/*
 * Builds config.toml text for tests from ordered lists of keys and values. Values are held as TOML
 * source, so plain text goes through toml_string before it enters a list, while numbers stand as
 * they are. config_text merges changes into a copy of a base list and prints it.
 */
#include "support/config_text.hpp"

#include <cstdio>

namespace testsupport {

const ConfigKeys& test_config_keys() {
    static const ConfigKeys keys = {
        {"tournament", "\"spring-open\""},
        {"w", "1920"},
        {"h", "1080"},
        {"vuvad_key", toml_string(test_vuvad_key)},
        {"font", "\"DejaVuSans.ttf\""},
        {"font_departure", "\"DejaVuSans-Bold.ttf\""},
        {"font_size", "30"},
        {"font_size_departure", "40"},
        {"margin", "10"},
    };
    return keys;
}

ConfigKeys board_config_keys(std::string_view vuvad_key) {
    return {
        {"tournament", "\"spring-open\""},
        {"w", "640"},
        {"h", "360"},
        {"vuvad_key", toml_string(vuvad_key)},
        {"font", toml_string(test_font_path)},
        {"font_departure", toml_string(test_bold_font_path)},
        {"font_size", "20"},
        {"font_size_departure", "24"},
        {"margin", "8"},
    };
}

std::string toml_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

std::string config_text(const ConfigKeys& changes, const std::string& tail,
                        const ConfigKeys& base) {
    ConfigKeys keys = base;
    for (const auto& [key, value] : changes) {
        bool replaced = false;
        // No break after a match: a key listed twice gets the new value in both places.
        for (auto& entry : keys) {
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
            }
        }
        if (!replaced) keys.emplace_back(key, value);
    }
    std::string text;
    for (const auto& [key, value] : keys) {
        // Dropping happens here, so an empty value for a key that the base lacks writes no line
        // either.
        if (!value.empty()) text += key + " = " + value + "\n";
    }
    return text + tail;
}

}  // namespace testsupport
