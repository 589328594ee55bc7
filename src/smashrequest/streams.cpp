#include "smashrequest/streams.hpp"

#include <cstdio>
#include <string_view>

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
    StreamSelection selection;
    std::vector<std::string_view> missing;
    std::vector<bool> taken(queues.size(), false);
    for (const std::string& name : names) {
        bool found = false;
        for (std::size_t i = 0; i < queues.size(); ++i) {
            if (taken[i] || title_of(queues[i]) != name) continue;
            selection.queues.push_back(std::move(queues[i]));
            taken[i] = true;
            found = true;
        }
        if (!found) missing.push_back(name);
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
