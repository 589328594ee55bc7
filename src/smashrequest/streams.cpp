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

// A name between quote marks on one line: quote marks, backslashes and
// control characters are escaped, so a name cannot end or split the line.
std::string quoted(std::string_view name) {
    std::string text = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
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
