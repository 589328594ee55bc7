#include "main/config.hpp"

#include "main/fatal.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::string_view file_name = "config.toml";

// Whole seconds whose product with 1000 still fits the 32-bit millisecond
// interval of the refresh timer.
constexpr std::int64_t max_update_seconds = std::numeric_limits<std::uint32_t>::max() / 1000;

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (overlong || surrogate || code > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

std::string position_text(const toml::source_position& position) {
    return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

// Quoted fragments that toml++ writes from its own grammar, not from the file.
bool is_grammar_token(std::string_view quoted) {
    static constexpr std::array<std::string_view, 20> tokens{
        "=", "[", "]", "{", "}", ",", ".", "-", ":", "+", "#",
        "\\n", "\\r", "0", "x", "X", "0x", "0o", "0b", "\""};
    return std::find(tokens.begin(), tokens.end(), quoted) != tokens.end();
}

// toml++'s descriptions may quote the file ("saw 'x'", "existing table
// 'name'"). Everything from "saw" on is file text, and so is every quoted
// fragment that is not a token of the TOML grammar: drop them.
std::string without_file_text(std::string_view description) {
    for (std::string_view marker : {", saw", " saw "}) {
        if (const auto at = description.find(marker); at != std::string_view::npos) {
            description = description.substr(0, at);
        }
    }
    std::string kept;
    std::size_t i = 0;
    while (i < description.size()) {
        const auto open = description.find('\'', i);
        if (open == std::string_view::npos) {
            kept.append(description.substr(i));
            break;
        }
        const auto close = description.find('\'', open + 1);
        if (close == std::string_view::npos) {
            kept.append(description.substr(i, open - i));
            break;
        }
        const auto quoted = description.substr(open + 1, close - open - 1);
        kept.append(description.substr(i, open - i));
        if (is_grammar_token(quoted)) kept.append(description.substr(open, close - open + 1));
        i = close + 1;
    }
    std::string tidy;
    for (char c : kept) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
        tidy += c;
    }
    while (!tidy.empty() && (tidy.back() == ' ' || tidy.back() == ',' || tidy.back() == ':')) {
        tidy.pop_back();
    }
    return tidy;
}

std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a floating-point number";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        case toml::node_type::none: break;
    }
    return "no value";
}

enum class KeyType { string, u32, u16, boolean };

struct KeyRule {
    std::string_view name;
    KeyType type;
};

// The recognised keys; the required ones in the order their absence is reported.
constexpr std::array<std::string_view, 9> required_keys{
    "tournament", "w", "h", "vuvad_key", "font", "font_departure",
    "font_size", "font_size_departure", "margin"};

constexpr std::array<KeyRule, 14> key_rules{{
    {"tournament", KeyType::string},
    {"w", KeyType::u32},
    {"h", KeyType::u32},
    {"update", KeyType::u32},
    {"fullscreen", KeyType::boolean},
    {"vuvad_key", KeyType::string},
    {"font", KeyType::string},
    {"font_departure", KeyType::string},
    {"font_size", KeyType::u16},
    {"font_size_departure", KeyType::u16},
    {"margin", KeyType::u32},
    {"tournament_image", KeyType::string},
    {"api_host", KeyType::string},
    {"ca_file", KeyType::string},
}};

std::int64_t max_for(std::string_view key, KeyType type) {
    if (key == "update") return max_update_seconds;
    return type == KeyType::u16 ? std::numeric_limits<std::uint16_t>::max()
                                : std::numeric_limits<std::uint32_t>::max();
}

std::string expected_text(std::string_view key, KeyType type) {
    switch (type) {
        case KeyType::string: return "a string";
        case KeyType::boolean: return "true or false";
        case KeyType::u32:
        case KeyType::u16: break;
    }
    const std::string range = "an integer from 0 to " + std::to_string(max_for(key, type));
    return key == "update" ? range + " (seconds; larger values overflow the refresh interval)"
                           : range;
}

struct Value {
    std::string text;
    std::int64_t number = 0;
    bool flag = false;
};

// Converts one recognised key's value; nothing when it has the wrong type
// or lies outside the field's range.
std::optional<Value> convert(std::string_view key, KeyType type, const toml::node& node) {
    Value value;
    switch (type) {
        case KeyType::string:
            if (const auto* s = node.as_string()) {
                value.text = s->get();
                return value;
            }
            return std::nullopt;
        case KeyType::boolean:
            if (const auto* b = node.as_boolean()) {
                value.flag = b->get();
                return value;
            }
            return std::nullopt;
        case KeyType::u32:
        case KeyType::u16:
            if (const auto* i = node.as_integer()) {
                value.number = i->get();
                if (value.number >= 0 && value.number <= max_for(key, type)) return value;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

void store(Config& config, std::string_view key, Value&& value) {
    const auto u32 = static_cast<std::uint32_t>(value.number);
    const auto u16 = static_cast<std::uint16_t>(value.number);
    if (key == "tournament") config.tournament = std::move(value.text);
    else if (key == "w") config.w = u32;
    else if (key == "h") config.h = u32;
    else if (key == "update") config.update = u32;
    else if (key == "fullscreen") config.fullscreen = value.flag;
    else if (key == "vuvad_key") config.vuvad_key = std::move(value.text);
    else if (key == "font") config.font = std::move(value.text);
    else if (key == "font_departure") config.font_departure = std::move(value.text);
    else if (key == "font_size") config.font_size = u16;
    else if (key == "font_size_departure") config.font_size_departure = u16;
    else if (key == "margin") config.margin = u32;
    else if (key == "tournament_image") config.tournament_image = std::move(value.text);
    else if (key == "api_host") config.api_host = std::move(value.text);
    else if (key == "ca_file") config.ca_file = std::move(value.text);
}

ConfigError error_at(const toml::source_position& position, std::string_view what) {
    return {"Error in " + std::string(file_name) + " at " + position_text(position) + ": " +
            std::string(what)};
}

}  // namespace

std::variant<Config, ConfigError> parse_config(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return ConfigError{std::string(no_config_file_message)};

    toml::table root;
    try {
        root = toml::parse(bytes, file_name);
    } catch (const toml::parse_error& error) {
        return error_at(error.source().begin,
                        "TOML syntax error: " + without_file_text(error.description()));
    }

    // toml++ keeps a table sorted by key; walk the keys as they stand in the file.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : root) entries.emplace_back(&key, &node);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });

    Config config;
    std::vector<std::string_view> seen;
    for (const auto& [key, node] : entries) {
        const std::string_view name = key->str();
        const auto rule = std::find_if(key_rules.begin(), key_rules.end(),
                                       [name](const KeyRule& r) { return r.name == name; });
        if (rule == key_rules.end()) continue;
        auto value = convert(rule->name, rule->type, *node);
        if (!value) {
            return error_at(node->source().begin,
                            "key \"" + std::string(rule->name) + "\" must be " +
                                expected_text(rule->name, rule->type) + ", got " +
                                std::string(type_name(*node)) +
                                (node->is_integer() ? " outside that range" : ""));
        }
        store(config, rule->name, std::move(*value));
        seen.push_back(rule->name);
    }

    for (std::string_view key : required_keys) {
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
            return ConfigError{"Error in " + std::string(file_name) + ": the required key \"" +
                               std::string(key) + "\" is missing from the top of the file"};
        }
    }
    return config;
}

std::string without_config_values(std::string text, const Config& config) {
    std::vector<std::pair<std::string_view, std::string_view>> values = {
        {config.vuvad_key, "<vuvad_key>"},
        {config.font, "<font>"},
        {config.font_departure, "<font_departure>"},
    };
    if (config.ca_file) values.emplace_back(*config.ca_file, "<ca_file>");
    if (config.api_host != default_api_host) {
        const std::string_view host = config.api_host;
        values.emplace_back(host, "<api_host>");
        if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
            values.emplace_back(host.substr(0, colon), "<api_host>");
        }
    }
    // Longest first, so a value that contains another goes whole. Values of
    // one or two bytes would match by chance and are left alone.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [value, name] : values) {
        if (value.size() < 3) continue;
        for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + name.size())) {
            text.replace(at, value.size(), name);
        }
    }
    return text;
}

Config load_config() {
    std::FILE* file = std::fopen(std::string(file_name).c_str(), "rb");
    if (file == nullptr) fatal(no_config_file_message);
    std::string bytes;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) fatal(no_config_file_message);

    auto result = parse_config(bytes);
    if (auto* error = std::get_if<ConfigError>(&result)) fatal(error->message);
    return std::move(std::get<Config>(result));
}
