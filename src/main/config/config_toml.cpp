#include "main/config/config_toml.hpp"

#include <algorithm>
#include <array>

namespace {

using KnownKey = bool (*)(std::string_view);

// Quoted fragments that toml++ writes from its own grammar, not from the file.
bool is_grammar_token(std::string_view quoted) {
    static constexpr std::array<std::string_view, 31> tokens{
        "=",   "[",   "]",   "{",   "}",   ",",    ".",     "-",   ":",  "+", "#",
        "\\n", "\\r", "\\v", "\\f", "\\e", "\\x",  "0",     "x",   "X",  "o", "b",
        "0x",  "0o",  "0b",  "T",   "t",   "true", "false", "inf", "nan"};
    return std::find(tokens.begin(), tokens.end(), quoted) != tokens.end();
}

// The text that toml++ writes after a quoted fragment of the file, in the
// messages that quote a key or table name, or a number's text.
constexpr std::array<std::string_view, 4> key_endings{"'", "' as table", "' as array-of-tables",
                                                      "' into existing inline table"};
constexpr std::array<std::string_view, 3> number_endings{
    "' is not representable in 64 bits", "' could not be interpreted as a value", "' as a value"};

bool is_one_of(std::string_view text, const auto& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The name of a known key written bare or in either kind of quotes,
// with blanks around; nothing for any other text.
std::optional<std::string_view> recognised_key_in(std::string_view written, KnownKey is_known_key) {
    const auto first = written.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    written = written.substr(first, written.find_last_not_of(" \t") - first + 1);
    if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'') &&
        written.back() == written.front()) {
        written = written.substr(1, written.size() - 2);
    }
    if (is_known_key(written)) return written;
    return std::nullopt;
}

// What stays of `quoted_on`, toml++'s text from the first quote of file
// text on: one of its fixed endings, with the key put back when the board
// knows it, or nothing.
std::string fixed_ending(std::string_view quoted_on, std::string_view written_key,
                         KnownKey is_known_key) {
    const auto last = quoted_on.rfind('\'');
    const auto ending = quoted_on.substr(last);
    std::string kept;
    if (last > 0 && is_one_of(ending, key_endings)) {
        if (const auto key = recognised_key_in(written_key, is_known_key)) {
            kept += '\'';
            kept.append(*key);
            kept += '\'';
        }
        kept.append(ending.substr(1));
    } else if (last > 0 && is_one_of(ending, number_endings)) {
        kept += "the value";
        kept.append(ending.substr(1));
    }
    return kept;
}

// `text` with runs of blanks made one, and no blank, comma or colon at its end.
std::string tidied(std::string_view text) {
    std::string tidy;
    for (char c : text) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
        tidy += c;
    }
    while (!tidy.empty() && (tidy.back() == ' ' || tidy.back() == ',' || tidy.back() == ':')) {
        tidy.pop_back();
    }
    return tidy;
}

// toml++'s descriptions quote the file: what it saw ("saw 'x'"), a number's
// text, or a key or table name that may itself hold quote marks, so quote
// marks cannot be paired. Kept are toml++'s own words and the grammar
// tokens it quotes ahead of any file text; from the first other quote on,
// only one of toml++'s fixed endings, with `written_key` (the key at the
// fault, as the file writes it) put back when the board knows it.
std::string scrubbed(std::string_view description, std::string_view written_key,
                     KnownKey is_known_key) {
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
        kept += fixed_ending(description.substr(open), written_key, is_known_key);
        break;
    }
    return tidied(kept);
}

// The key at a fault's position as the file writes it: what comes before
// the "=" ahead of the position on its line (a repeated key), or the name
// in a table header that starts there. toml++'s own copy of a quoted key is garbled.
std::string_view written_key_at(std::string_view bytes, const toml::source_position& position,
                                KnownKey is_known_key) {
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
    if (recognised_key_in(before, is_known_key)) return before;
    std::string_view header = line.substr(position.column - 1);
    if (header.empty() || header.front() != '[') return {};
    const auto name = header.find_first_not_of('[');
    if (name == std::string_view::npos) return {};
    header.remove_prefix(name);
    return header.substr(0, header.find(']'));
}

// Skips the string that starts at `at` (a quote mark), counting the lines
// it spans; returns the offset after it, or where the line ends for a
// one-line string that the line ends first. toml++ reports such faults.
std::size_t after_string(std::string_view bytes, std::size_t at, std::uint32_t& line) {
    const char quote = bytes[at];
    const bool basic = quote == '"';
    const std::string_view triple = basic ? std::string_view("\"\"\"") : std::string_view("'''");
    const bool multi_line = bytes.substr(at, 3) == triple;
    std::size_t i = at + (multi_line ? 3 : 1);
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '\n') {
            if (!multi_line) return i;
            ++line;
        } else if (basic && c == '\\') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++line;
            i += 2;
            continue;
        } else if (multi_line ? bytes.substr(i, 3) == triple : c == quote) {
            return i + (multi_line ? 3 : 1);
        }
        ++i;
    }
    return i;
}

}  // namespace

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

std::string without_file_text(const toml::parse_error& error, std::string_view bytes,
                              KnownKey is_known_key) {
    return scrubbed(error.description(), written_key_at(bytes, error.source().begin, is_known_key),
                    is_known_key);
}

std::optional<std::uint32_t> line_nested_too_deep(std::string_view bytes) {
    std::uint32_t line = 1;
    // Open brackets and braces, and the dots of the key or value being read.
    std::size_t open = 0;
    std::size_t dots = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c == '"' || c == '\'') {
            i = after_string(bytes, i, line);
            continue;
        }
        if (c == '#') {
            i = std::min(bytes.find('\n', i), bytes.size());
            continue;
        }
        if (c == '\n') ++line;
        if (c == '[' || c == '{') ++open;
        if ((c == ']' || c == '}') && open > 0) --open;
        if (c == '.') {
            ++dots;
        } else if (c == '\n' || c == '=' || c == ',' || c == '[' || c == '{' || c == ']' ||
                   c == '}') {
            dots = 0;
        }
        if (open + dots > max_config_depth) return line;
        ++i;
    }
    return std::nullopt;
}
