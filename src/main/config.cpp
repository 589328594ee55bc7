#include "main/config.hpp"

#include "main/fatal.hpp"
#include "smashrequest/text.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using smashrequest::ascii_lower;
using smashrequest::CurlUrlPtr;
using smashrequest::equal_ignoring_case;

constexpr std::string_view file_name = "config.toml";

// Whole seconds whose product with 1000 stays below 2^31 ms: SDL's timer
// takes a longer interval as already due and would refresh back to back.
constexpr std::int64_t max_update_seconds = std::numeric_limits<std::int32_t>::max() / 1000;

// The offset of the first byte that is not part of valid UTF-8, or nothing.
std::optional<std::size_t> first_bad_utf8(std::string_view text) {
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
            return i;
        }
        if (text.size() - i <= extra) return i;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return i;
            code = (code << 6) | (next & 0x3Fu);
        }
        const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (overlong || surrogate || code > 0x10FFFF) return i;
        i += extra + 1;
    }
    return std::nullopt;
}

std::string position_text(const toml::source_position& position) {
    return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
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

enum class KeyType { string, host, path, u32, u16, boolean, refresh_failure, names };

struct KeyRule {
    std::string_view name;
    KeyType type;
};

// The recognised keys; the required ones in the order their absence is reported.
constexpr std::array<std::string_view, 9> required_keys{
    "tournament", "w", "h", "vuvad_key", "font", "font_departure",
    "font_size", "font_size_departure", "margin"};

constexpr std::array<KeyRule, 16> key_rules{{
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
    {"api_host", KeyType::host},
    {"ca_file", KeyType::path},
    {"on_refresh_failure", KeyType::refresh_failure},
    {"streams", KeyType::names},
}};

// The rule of a recognised key, or nothing.
const KeyRule* rule_for(std::string_view name) {
    const auto rule = std::find_if(key_rules.begin(), key_rules.end(),
                                   [name](const KeyRule& r) { return r.name == name; });
    return rule == key_rules.end() ? nullptr : &*rule;
}

bool is_recognised_key(std::string_view name) { return rule_for(name) != nullptr; }

// Quoted fragments that toml++ writes from its own grammar, not from the file.
bool is_grammar_token(std::string_view quoted) {
    static constexpr std::array<std::string_view, 31> tokens{
        "=", "[", "]", "{", "}", ",", ".", "-", ":", "+", "#",
        "\\n", "\\r", "\\v", "\\f", "\\e", "\\x", "0", "x", "X", "o", "b",
        "0x", "0o", "0b", "T", "t", "true", "false", "inf", "nan"};
    return std::find(tokens.begin(), tokens.end(), quoted) != tokens.end();
}

// The text that toml++ writes after a quoted fragment of the file, in the
// messages that quote a key or table name, or a number's text.
constexpr std::array<std::string_view, 4> key_endings{
    "'", "' as table", "' as array-of-tables", "' into existing inline table"};
constexpr std::array<std::string_view, 3> number_endings{
    "' is not representable in 64 bits", "' could not be interpreted as a value", "' as a value"};

bool is_one_of(std::string_view text, const auto& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The name of a recognised key written bare or in either kind of quotes,
// with blanks around; nothing for any other text.
std::optional<std::string_view> recognised_key_in(std::string_view written) {
    const auto first = written.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    written = written.substr(first, written.find_last_not_of(" \t") - first + 1);
    if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'') &&
        written.back() == written.front()) {
        written = written.substr(1, written.size() - 2);
    }
    if (is_recognised_key(written)) return written;
    return std::nullopt;
}

// toml++'s descriptions quote the file: what it saw ("saw 'x'"), a number's
// text, or a key or table name that may itself hold quote marks, so quote
// marks cannot be paired. Kept are toml++'s own words and the grammar
// tokens it quotes ahead of any file text; from the first other quote on,
// only one of toml++'s fixed endings, with `written_key` (the key at the
// fault, as the file writes it) put back when it is a recognised key.
std::string without_file_text(std::string_view description, std::string_view written_key) {
    for (std::string_view marker : {", saw", " saw "}) {
        if (const auto at = description.find(marker); at != std::string_view::npos) {
            description = description.substr(0, at);
        }
    }
    std::string kept;
    std::size_t i = 0;
    for (;;) {
        const auto open = description.find('\'', i);
        if (open == std::string_view::npos) {
            kept.append(description.substr(i));
            break;
        }
        kept.append(description.substr(i, open - i));
        const auto close = description.find('\'', open + 1);
        if (close != std::string_view::npos &&
            is_grammar_token(description.substr(open + 1, close - open - 1))) {
            kept.append(description.substr(open, close - open + 1));
            i = close + 1;
            continue;
        }
        const auto last = description.rfind('\'');
        const auto ending = description.substr(last);
        if (last > open && is_one_of(ending, key_endings)) {
            if (const auto key = recognised_key_in(written_key)) {
                kept += '\'';
                kept.append(*key);
                kept += '\'';
            }
            kept.append(ending.substr(1));
        } else if (last > open && is_one_of(ending, number_endings)) {
            kept += "the value";
            kept.append(ending.substr(1));
        }
        break;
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

// The key at a fault's position as the file writes it: what comes before
// the "=" ahead of the position on its line (a repeated key), or the name
// in a table header that starts there. toml++'s own copy of a quoted key is garbled.
std::string_view written_key_at(std::string_view bytes, const toml::source_position& position) {
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < position.line; ++line) {
        start = bytes.find('\n', start);
        if (start == std::string_view::npos) return {};
        ++start;
    }
    std::string_view line = bytes.substr(start, bytes.find('\n', start) - start);
    if (position.column < 1 || position.column - 1 > line.size()) return {};
    std::string_view before = line.substr(0, position.column - 1);
    before = before.substr(0, before.find_last_not_of(" \t") + 1);
    if (!before.empty() && before.back() == '=') before.remove_suffix(1);
    if (recognised_key_in(before)) return before;
    std::string_view header = line.substr(position.column - 1);
    if (header.empty() || header.front() != '[') return {};
    const auto name = header.find_first_not_of('[');
    if (name == std::string_view::npos) return {};
    header.remove_prefix(name);
    return header.substr(0, header.find(']'));
}

// A font of size 0 draws nothing that can be read.
std::int64_t min_for(KeyType type) { return type == KeyType::u16 ? 1 : 0; }

std::int64_t max_for(std::string_view key, KeyType type) {
    if (key == "update") return max_update_seconds;
    return type == KeyType::u16 ? std::numeric_limits<std::uint16_t>::max()
                                : std::numeric_limits<std::uint32_t>::max();
}

std::string expected_text(std::string_view key, KeyType type) {
    switch (type) {
        case KeyType::string: return "a string";
        case KeyType::host:
            return "a host name or address with an optional port and nothing else, such as "
                   "api.example.org, 192.0.2.7:8443 or [2001:db8::7]:8443";
        case KeyType::path: return "the path of a file, not empty";
        case KeyType::boolean: return "true or false";
        case KeyType::refresh_failure: return "\"exit\" or \"keep\"";
        case KeyType::names:
            return "an array of 1 or more stream names, each a string of 1 to " +
                   std::to_string(max_stream_name_bytes) + " bytes";
        case KeyType::u32:
        case KeyType::u16: break;
    }
    const std::string range = "an integer from " + std::to_string(min_for(type)) + " to " +
                              std::to_string(max_for(key, type));
    return key == "update" ? range + " (seconds; the refresh timer cannot wait longer)" : range;
}

bool is_host_name_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What keeps `host` from being a host name or address with an optional
// port, in words that quote none of it; nothing when it is one. libcurl's
// own parser has the last word, so that the request can be made of it.
std::optional<std::string> host_fault(std::string_view host) {
    if (host.empty()) return "got an empty string";
    if (host.find("://") != std::string_view::npos) {
        return "got a URL: give the host alone, without https:// and without a path";
    }
    if (std::any_of(host.begin(), host.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        })) {
        return "got a string with a blank or a control character";
    }
    if (host.find_first_of("/?#") != std::string_view::npos) return "got a path after the host";
    if (host.find('@') != std::string_view::npos) return "got a user name before the host";
    std::string_view port;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return "got a [ without its ]";
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return "got more after the ] of the address";
        if (!rest.empty()) port = rest.substr(1);
        if (close == 1) return "got an empty address in [ ]";
    } else {
        const auto colon = host.find(':');
        if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos) {
            return "got an IPv6 address without brackets: write it as [address] or [address]:port";
        }
        const std::string_view name = host.substr(0, colon);
        if (name.empty()) return "got a port without a host";
        if (!std::all_of(name.begin(), name.end(), is_host_name_byte)) {
            return "got a character that no host name holds";
        }
        if (colon != std::string_view::npos) port = host.substr(colon + 1);
        if (colon != std::string_view::npos && port.empty()) return "got a : without a port";
    }
    if (!port.empty() || host.back() == ':') {
        const bool digits = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
            return "got a port that is not a number from 1 to 65535";
        }
    }
    const CurlUrlPtr url(curl_url());
    const std::string whole = "https://" + std::string(host) + "/";
    if (!url) return "got a value that could not be checked: out of memory";
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0); code != CURLUE_OK) {
        return std::string("got a host that libcurl refuses: ") + curl_url_strerror(code);
    }
    return std::nullopt;
}

struct Value {
    std::string text;
    std::int64_t number = 0;
    bool flag = false;
    std::vector<std::string> names;
};

// The names of a `streams` array, each once in its first place; nothing
// when the array is empty or holds anything but names of 1 to
// max_stream_name_bytes bytes.
std::optional<std::vector<std::string>> stream_names(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr || array->empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& element : *array) {
        const auto* name = element.as_string();
        if (name == nullptr || name->get().empty() || name->get().size() > max_stream_name_bytes) {
            return std::nullopt;
        }
        if (std::find(names.begin(), names.end(), name->get()) == names.end()) {
            names.push_back(name->get());
        }
    }
    return names;
}

// What is wrong with a `streams` value that stream_names refused, in words
// that quote nothing of the file.
std::string streams_fault(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) return "got " + std::string(type_name(node));
    if (array->empty()) return "got an empty array";
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& element = *array->get(i);
        const std::string which = "element " + std::to_string(i + 1);
        const auto* name = element.as_string();
        if (name == nullptr) return "got " + std::string(type_name(element)) + " as " + which;
        if (name->get().empty()) return "got an empty name as " + which;
        if (name->get().size() > max_stream_name_bytes) {
            return "got a name of " + std::to_string(name->get().size()) + " bytes as " + which;
        }
    }
    return "got something else";
}

// Converts one recognised key's value; nothing when it has the wrong type
// or lies outside the field's range.
std::optional<Value> convert(std::string_view key, KeyType type, const toml::node& node) {
    Value value;
    switch (type) {
        case KeyType::string:
        case KeyType::host:
        case KeyType::path:
            if (const auto* s = node.as_string()) {
                if (type == KeyType::host && host_fault(s->get())) return std::nullopt;
                if (type == KeyType::path && s->get().empty()) return std::nullopt;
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
        case KeyType::refresh_failure:
            if (const auto* s = node.as_string(); s != nullptr && (s->get() == "exit" || s->get() == "keep")) {
                value.flag = s->get() == "keep";
                return value;
            }
            return std::nullopt;
        case KeyType::names:
            if (auto names = stream_names(node)) {
                value.names = std::move(*names);
                return value;
            }
            return std::nullopt;
        case KeyType::u32:
        case KeyType::u16:
            if (const auto* i = node.as_integer()) {
                value.number = i->get();
                if (value.number >= min_for(type) && value.number <= max_for(key, type)) return value;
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
    else if (key == "on_refresh_failure") {
        config.on_refresh_failure = value.flag ? OnRefreshFailure::keep : OnRefreshFailure::exit;
    } else if (key == "streams") config.streams = std::move(value.names);
}

// Closes a file descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd); }
};

ConfigError error_at(const toml::source_position& position, std::string_view what) {
    return {"Error in " + std::string(file_name) + " at " + position_text(position) + ": " +
            std::string(what)};
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// Words of the key at least this long are hidden on their own too.
constexpr std::size_t min_key_word = 8;

// Values at least this long are also hidden when only their start ends the
// text; shorter tails would hide ordinary last words.
constexpr std::size_t min_cut_value = 16;

std::size_t find_ignoring_case(std::string_view text, std::string_view value, std::size_t from) {
    for (std::size_t at = from; at + value.size() <= text.size(); ++at) {
        if (equal_ignoring_case(text.substr(at, value.size()), value)) return at;
    }
    return std::string::npos;
}

bool is_word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z');
}

bool starts_word(std::string_view text, std::size_t at) { return at == 0 || !is_word_byte(text[at - 1]); }
bool ends_word(std::string_view text, std::size_t at) { return at == text.size() || !is_word_byte(text[at]); }

// The edit distance of two keys, ignoring ASCII case: insertions,
// deletions, substitutions and swaps of two neighbours.
std::size_t key_distance(std::string_view a, std::string_view b) {
    const std::size_t n = b.size();
    std::vector<std::size_t> before(n + 1);
    std::vector<std::size_t> previous(n + 1);
    std::vector<std::size_t> current(n + 1);
    for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
                ascii_lower(a[i - 2]) == ascii_lower(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

// The recognised key that an unknown one is most likely a misspelling of:
// the nearest within two edits and a third of its length.
std::optional<std::string_view> close_key(std::string_view unknown) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 3;
    for (const KeyRule& rule : key_rules) {
        // Lengths three or more apart are three or more edits apart.
        const std::size_t longer = std::max(unknown.size(), rule.name.size());
        if (longer - std::min(unknown.size(), rule.name.size()) >= best_distance) continue;
        const std::size_t distance = key_distance(unknown, rule.name);
        if (distance < best_distance && distance * 3 <= longer) {
            best = rule.name;
            best_distance = distance;
        }
    }
    return best;
}

// A key's name fit for a message: a bare TOML key of up to 64 bytes.
// Anything else (quotes, blanks, control characters) is left unshown.
std::optional<std::string_view> showable_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return std::nullopt;
    const bool bare = std::all_of(key.begin(), key.end(), [](char c) {
        return c == '_' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (!bare) return std::nullopt;
    return key;
}

// A file of nothing but unknown keys does not flood the journal.
constexpr std::size_t max_key_warnings = 20;

std::string unknown_key_warning(std::string_view key, const toml::source_position& position) {
    const auto shown = showable_key(key);
    std::string line = "Warning in " + std::string(file_name) + " at " + position_text(position) + ": " +
                       (shown ? "the key \"" + std::string(*shown) + "\"" : std::string("the key")) +
                       " is not one the board knows, and is skipped";
    if (const auto meant = close_key(key)) line += "; did you mean \"" + std::string(*meant) + "\"?";
    return line;
}

std::string utf8_fault(std::string_view bytes, std::size_t bad) {
    const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
    return std::string(no_config_file_message) + " " + std::string(file_name) +
           " is not UTF-8 text: line " + std::to_string(line) + " (byte " + std::to_string(bad + 1) +
           " of the file) holds bytes that are not UTF-8";
}

}  // namespace

std::variant<Config, ConfigError> parse_config(std::string_view bytes, std::vector<std::string>* warnings) {
    if (const auto bad = first_bad_utf8(bytes)) return ConfigError{utf8_fault(bytes, *bad)};

    toml::table root;
    try {
        root = toml::parse(bytes, file_name);
    } catch (const toml::parse_error& error) {
        return error_at(error.source().begin,
                        "TOML syntax error: " +
                            without_file_text(error.description(),
                                              written_key_at(bytes, error.source().begin)));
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
    // Recognised keys that unknown ones are close to, with the line of each.
    std::vector<std::pair<std::string_view, std::uint32_t>> meant;
    std::vector<std::string> notes;
    std::size_t unknown_keys = 0;
    for (const auto& [key, node] : entries) {
        const KeyRule* rule = rule_for(key->str());
        if (rule == nullptr) {
            ++unknown_keys;
            if (notes.size() < max_key_warnings) notes.push_back(unknown_key_warning(key->str(), key->source().begin));
            if (const auto close = close_key(key->str())) meant.emplace_back(*close, key->source().begin.line);
            continue;
        }
        auto value = convert(rule->name, rule->type, *node);
        if (!value) {
            const bool integer_key = rule->type == KeyType::u32 || rule->type == KeyType::u16;
            const bool out_of_range = integer_key && node->is_integer();
            // A word that is not one of the choices is the file's text: not quoted.
            const bool other_word = rule->type == KeyType::refresh_failure && node->is_string();
            std::string got;
            if (rule->type == KeyType::names) {
                got = streams_fault(*node);
            } else if (rule->type == KeyType::host && node->is_string()) {
                got = *host_fault(node->as_string()->get());
            } else if (rule->type == KeyType::path && node->is_string()) {
                got = "got an empty string";
            } else {
                got = "got " + std::string(other_word ? "another string" : type_name(*node)) +
                      (out_of_range ? " outside that range" : "");
            }
            return error_at(node->source().begin, "key \"" + std::string(rule->name) + "\" must be " +
                                                      expected_text(rule->name, rule->type) + ", " + got);
        }
        store(config, rule->name, std::move(*value));
        seen.push_back(rule->name);
    }

    for (std::string_view key : required_keys) {
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
            std::string message = "Error in " + std::string(file_name) + ": the required key \"" +
                                  std::string(key) + "\" is missing from the top of the file";
            const auto misspelt = std::find_if(meant.begin(), meant.end(),
                                               [key](const auto& m) { return m.first == key; });
            if (misspelt != meant.end()) {
                message += "; the unknown key at line " + std::to_string(misspelt->second) +
                           " may be meant as it";
            }
            return ConfigError{std::move(message)};
        }
    }
    if (unknown_keys > notes.size()) {
        notes.push_back("Warning in " + std::string(file_name) + ": " + std::to_string(unknown_keys - notes.size()) +
                        " more keys that the board does not know are skipped");
    }
    if (warnings != nullptr) {
        for (auto& note : notes) warnings->push_back(without_config_values(std::move(note), config));
    }
    return config;
}

std::string without_config_values(std::string text, const Config& config) {
    // The key as a whole, and each long word of it: the token of a
    // "Bearer <token>", which a service may echo on its own.
    std::vector<std::string_view> forms{config.vuvad_key};
    const std::string_view key = config.vuvad_key;
    for (std::size_t at = 0; at < key.size();) {
        const auto begin = key.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) break;
        const auto end = std::min(key.find_first_of(" \t", begin), key.size());
        if (end - begin >= min_key_word && end - begin < key.size()) forms.push_back(key.substr(begin, end - begin));
        at = end;
    }

    std::vector<Span> spans;
    for (const std::string_view value : forms) {
        if (value.empty()) continue;
        for (auto at = find_ignoring_case(text, value, 0); at != std::string::npos;
             at = find_ignoring_case(text, value, at + 1)) {
            // One or two bytes match ordinary words by chance: only alone.
            if (value.size() < 3 && !(starts_word(text, at) && ends_word(text, at + value.size()))) continue;
            spans.push_back({at, at + value.size()});
        }
        // A long value that a library's fixed-size buffer cut short ends the text.
        for (std::size_t n = std::min(value.size() - 1, text.size()); n >= min_cut_value; --n) {
            const std::size_t at = text.size() - n;
            if (starts_word(text, at) && equal_ignoring_case(std::string_view(text).substr(at), value.substr(0, n))) {
                spans.push_back({at, text.size()});
                break;
            }
        }
    }

    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    std::string masked;
    std::size_t done = 0;
    for (std::size_t i = 0; i < spans.size();) {
        // Overlapping places go as one.
        std::size_t end = spans[i].end;
        std::size_t j = i + 1;
        while (j < spans.size() && spans[j].begin < end) end = std::max(end, spans[j++].end);
        masked.append(text, done, spans[i].begin - done);
        masked.append("<vuvad_key>");
        done = end;
        i = j;
    }
    masked.append(text, done, std::string::npos);
    return masked;
}

int open_regular_file(const char* path, std::uintmax_t* size) {
    // Without blocking, so that a FIFO with no writer opens at once; its
    // kind is then checked on the very descriptor that is read. O_NONBLOCK
    // changes nothing for a regular file's reads.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return not_a_regular_file;
    }
    if (size != nullptr) *size = static_cast<std::uintmax_t>(info.st_size);
    return fd;
}

namespace {

ConfigError no_config_file(const std::string& why) {
    return {std::string(no_config_file_message) + " " + why};
}

std::string kind_of(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return "not a regular file";
    if (S_ISDIR(info.st_mode)) return "a directory, not a regular file";
    if (S_ISFIFO(info.st_mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not a regular file";
    if (S_ISSOCK(info.st_mode)) return "a socket, not a regular file";
    return "not a regular file";
}

}  // namespace

std::variant<std::string, ConfigError> read_config_file(const char* path) {
    const std::string name(file_name);
    const std::string too_large = "bytes, more than the " + std::to_string(max_config_bytes) +
                                  " (1 MiB) that are read";
    std::uintmax_t size = 0;
    const int fd = open_regular_file(path, &size);
    if (fd == not_a_regular_file) return no_config_file(name + " is " + kind_of(path));
    if (fd < 0) {
        if (errno != ENOENT) return no_config_file(name + " cannot be opened: " + std::strerror(errno));
        char cwd[4096];
        const bool known = ::getcwd(cwd, sizeof cwd) != nullptr;
        return no_config_file("there is no " + name + " in the working directory" +
                              (known ? " " + std::string(cwd) : std::string()));
    }
    const Descriptor open_file{fd};
    if (size > max_config_bytes) return no_config_file(name + " has " + std::to_string(size) + " " + too_large);
    // The file may grow while it is read: stop one byte past the limit.
    std::string bytes;
    char buffer[16384];
    while (bytes.size() <= max_config_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_config_bytes + 1 - bytes.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return no_config_file(name + " cannot be read: " + std::strerror(errno));
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return no_config_file(name + " grew while it was read, to more " + too_large);
}

Config load_config() {
    auto bytes = read_config_file(std::string(file_name).c_str());
    if (auto* error = std::get_if<ConfigError>(&bytes)) fatal(error->message);
    std::vector<std::string> warnings;
    auto result = parse_config(std::get<std::string>(bytes), &warnings);
    if (auto* error = std::get_if<ConfigError>(&result)) fatal(error->message);
    for (const auto& line : warnings) error_line(line);
    return std::move(std::get<Config>(result));
}
