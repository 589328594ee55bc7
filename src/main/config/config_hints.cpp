/*
 * Words the warning for an unknown key and finds the known key it may stand for. close_key
 * measures the edit distance to each known name that is near enough in length and keeps the
 * nearest; its result is what unknown_key_warning takes as `meant`. The views it returns point
 * into the caller's list of names, which must outlive them.
 */
#include "main/config/config_hints.hpp"

#include "main/config/config_toml.hpp"
#include "smashrequest/text.hpp"

#include <algorithm>
#include <vector>

namespace {

using smashrequest::ascii_lower;

// The edit distance of two keys, ignoring ASCII case: insertions,
// deletions, substitutions and swaps of two neighbours.
std::size_t key_distance(std::string_view a, std::string_view b) {
    // Three rows of the usual distance table are enough: `previous` is the row for one byte less
    // of `a`, and `before`, for two less, is needed only by swaps.
    const std::size_t n = b.size();
    std::vector<std::size_t> before(n + 1);
    std::vector<std::size_t> previous(n + 1);
    std::vector<std::size_t> current(n + 1);
    for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            // For "fnot" against "font", at i = 3 and j = 3 the pairs "no" and "on" cross, so the
            // cost is before[1] + 1 = 1 where two substitutions would cost 2.
            if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
                ascii_lower(a[i - 2]) == ascii_lower(b[j - 1])) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // Moves the rows up by one; `current` is left with the oldest row, which the next round
        // overwrites. The finished row is therefore in `previous`, also when `a` is empty.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

// A key's name fit for a message: a bare TOML key of up to 64 bytes.
// Anything else (quotes, blanks, control characters) is left unshown.
std::optional<std::string_view> showable_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return std::nullopt;
    const bool bare = std::all_of(key.begin(), key.end(), [](char c) {
        return c == '_' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
    });
    if (!bare) return std::nullopt;
    return key;
}

}  // namespace

std::optional<std::string_view> close_key(std::string_view unknown,
                                          std::span<const std::string_view> known) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 3;
    for (const std::string_view name : known) {
        // Lengths three or more apart are three or more edits apart.
        const std::size_t longer = std::max(unknown.size(), name.size());
        if (longer - std::min(unknown.size(), name.size()) >= best_distance) continue;
        const std::size_t distance = key_distance(unknown, name);
        // The strict comparison keeps the earlier name on a tie. The third of the length stops
        // short keys from matching by chance: "h" and "w" are 1 edit apart, but 3 is more than 1,
        // while "fnot" and "font" pass with 3 against 4.
        if (distance < best_distance && distance * 3 <= longer) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

std::string unknown_key_warning(std::string_view key, const toml::source_position& position,
                                std::optional<std::string_view> meant) {
    const auto shown = showable_key(key);
    std::string line =
        "Warning in config.toml at " + position_text(position) + ": " +
        (shown ? "the key \"" + std::string(*shown) + "\"" : std::string("the key")) +
        " is not one the board knows, and is skipped";
    // `meant` is printed without the test of showable_key, so it has to come from the board's own
    // names and not from the file.
    if (meant) line += "; did you mean \"" + std::string(*meant) + "\"?";
    return line;
}
