#include "smashrequest/streams.hpp"

#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace smashrequest {
namespace {

std::string_view title_of(const VuvadQueue& queue) {
    const std::string_view name = queue.stream_name;
    return name.substr(0, name.find('\0'));
}

// U+202A to U+202E and U+2066 to U+2069, as UTF-8: they would turn the
// rest of the line around on a terminal that shows it.
bool is_bidi_control(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size() || text[at] != '\xE2') return false;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// A name between quote marks on one line: quote marks, backslashes, control
// characters and bidirectional controls are escaped, so a name cannot end,
// split or turn the line.
std::string quoted(std::string_view name) {
    std::string text = "\"";
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        const auto byte = static_cast<unsigned char>(c);
        if (is_bidi_control(name, at)) {
            const unsigned code = (static_cast<unsigned char>(name[at + 1]) & 0x3Fu) << 6 |
                                  (static_cast<unsigned char>(name[at + 2]) & 0x3Fu) | 0x2000u;
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", code);
            text += escape;
            at += 2;
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text + '"';
}

}  // namespace

StreamSelection select_streams(std::vector<VuvadQueue> queues, const std::vector<std::string>& names) {
    // Each queue goes to the place of its title in `names`: one pass over
    // the queues, however many names there are.
    std::unordered_map<std::string_view, std::size_t> place;
    for (std::size_t i = 0; i < names.size(); ++i) place.emplace(names[i], i);
    std::vector<std::vector<std::size_t>> chosen(names.size());
    for (std::size_t i = 0; i < queues.size(); ++i) {
        if (const auto at = place.find(title_of(queues[i])); at != place.end()) chosen[at->second].push_back(i);
    }
    StreamSelection selection;
    std::vector<std::string_view> missing;
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (chosen[n].empty()) missing.push_back(names[n]);
        for (const std::size_t i : chosen[n]) selection.queues.push_back(std::move(queues[i]));
    }
    selection.summary = "Streams shown: " + std::to_string(selection.queues.size()) + " of " +
                        std::to_string(queues.size());
    if (!missing.empty()) {
        selection.summary += " (not in the answer: ";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (i > 0) selection.summary += ", ";
            selection.summary += quoted(missing[i]);
        }
        selection.summary += ')';
    }
    return selection;
}

}  // namespace smashrequest
