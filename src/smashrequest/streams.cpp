#include "smashrequest/streams.hpp"

#include "smashrequest/message_text.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace smashrequest {
namespace {

// The line stays a few KiB, well within what a pipe takes at once.
constexpr std::size_t max_missing_listed = 20;

std::string_view title_of(const VuvadQueue& queue) {
    const std::string_view name = queue.stream_name;
    return name.substr(0, name.find('\0'));
}

}  // namespace

StreamSelection select_streams(std::vector<VuvadQueue> queues,
                               const std::vector<std::string>& names) {
    // Each queue goes to the place of its title in `names`: one pass over
    // the queues, however many names there are.
    std::unordered_map<std::string_view, std::size_t> place;
    for (std::size_t i = 0; i < names.size(); ++i) place.emplace(names[i], i);
    std::vector<std::vector<std::size_t>> chosen(names.size());
    for (std::size_t i = 0; i < queues.size(); ++i) {
        if (const auto at = place.find(title_of(queues[i])); at != place.end())
            chosen[at->second].push_back(i);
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
        const std::size_t listed = std::min(missing.size(), max_missing_listed);
        for (std::size_t i = 0; i < listed; ++i) {
            if (i > 0) selection.summary += ", ";
            selection.summary += quoted_text(missing[i]);
        }
        if (listed < missing.size())
            selection.summary += " and " + std::to_string(missing.size() - listed) + " more";
        selection.summary += ')';
    }
    return selection;
}

}  // namespace smashrequest
