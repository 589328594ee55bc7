#include "smashrequest/message_text.hpp"

#include "smashrequest/text.hpp"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

namespace smashrequest {
namespace {

// The length of the UTF-8 character that starts at `at`, or 0 when the
// bytes there are not one.
std::size_t character_length(std::string_view text, std::size_t at) {
    if (static_cast<unsigned char>(text[at]) < 0x80) return 1;
    struct Discard {
        void Put(char) {}
    };
    rapidjson::MemoryStream stream(text.data() + at, text.size() - at);
    Discard sink;
    if (!rapidjson::UTF8<>::Validate(stream, sink)) return 0;
    return stream.Tell();
}

// The code point of the valid UTF-8 character of `length` bytes at the
// start of `text`.
std::uint32_t code_point(std::string_view text, std::size_t length) {
    static constexpr unsigned lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t code = static_cast<unsigned char>(text[0]) & lead_bits[length];
    for (std::size_t k = 1; k < length; ++k)
        code = code << 6 | (static_cast<unsigned char>(text[k]) & 0x3Fu);
    return code;
}

// Characters that change how the rest of a line shows: the C1 controls,
// the bidirectional marks, embeddings, overrides and isolates, and the line
// and paragraph separators.
bool must_escape(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// What one character (or one stray byte) of `text` at `at` becomes between
// the quotation marks; `length` gets how many bytes of `text` it took.
std::string escaped_at(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[at]);
    char escape[12];
    length = character_length(text, at);
    if (length == 0) {
        length = 1;
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        return escape;
    }
    if (byte == '"' || byte == '\\') return std::string{'\\', static_cast<char>(byte)};
    if (byte < 0x20 || byte == 0x7F) {
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        return escape;
    }
    if (length > 1) {
        const std::uint32_t code = code_point(text.substr(at), length);
        if (must_escape(code)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
            return escape;
        }
    }
    return std::string(text.substr(at, length));
}

bool is_word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || c == '_' || (c >= '0' && c <= '9') ||
           (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z');
}

// True when `length` bytes at `at` stand as a word of their own in `text`.
bool stands_alone(std::string_view text, std::size_t at, std::size_t length) {
    const std::size_t end = at + length;
    return (at == 0 || !is_word_byte(text[at - 1])) &&
           (end == text.size() || !is_word_byte(text[end]));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// The scheme word of the service's keys, "Bearer <token>".
constexpr std::string_view scheme_word = "Bearer";

// Pieces of the key at least this long are hidden wherever they stand.
constexpr std::size_t min_key_piece = 8;

// Every place in `text` that holds a piece of min_key_piece bytes of the
// token `key`: each such window of it goes into a set, and each window of
// the text is looked up once, so a longer piece shows as overlapping spans.
void add_key_pieces(std::string_view text, std::string_view key, std::vector<Span>& spans) {
    if (key.size() < min_key_piece || text.size() < min_key_piece) return;
    const std::string lower_key = lowered(key);
    const std::string lower_text = lowered(text);
    std::unordered_set<std::string_view> pieces;
    for (std::size_t at = 0; at + min_key_piece <= lower_key.size(); ++at) {
        pieces.insert(std::string_view(lower_key).substr(at, min_key_piece));
    }
    for (std::size_t at = 0; at + min_key_piece <= lower_text.size(); ++at) {
        if (pieces.count(std::string_view(lower_text).substr(at, min_key_piece)) != 0) {
            spans.push_back({at, at + min_key_piece});
        }
    }
}

// Keys and tokens shorter than this match ordinary words by chance: they
// are hidden only where they stand as a word of their own.
constexpr std::size_t min_form_inside_words = 3;

// Every place in `text` where the whole `form` (the key or its token) stands.
void add_form(std::string_view text, std::string_view form, std::vector<Span>& spans) {
    if (form.empty()) return;
    for (auto at = find_ignoring_case(text, form); at != std::string_view::npos;
         at = find_ignoring_case(text, form, at + 1)) {
        if (form.size() >= min_form_inside_words || stands_alone(text, at, form.size())) {
            spans.push_back({at, at + form.size()});
        }
    }
}

// `text` with each span, and overlapping spans as one, replaced by
// "<vuvad_key>": without the blanks at its ends, and with the key's scheme
// word when that stands right before it, as the whole key would.
std::string with_spans_hidden(std::string_view text, std::vector<Span> spans,
                              std::string_view scheme) {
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
        std::size_t begin = spans[i].begin;
        while (begin < end && is_blank(text[begin])) ++begin;
        while (end > begin && is_blank(text[end - 1])) --end;
        i = j;
        if (begin == end) continue;
        if (begin >= done + scheme.size() &&
            equal_ignoring_case(text.substr(begin - scheme.size(), scheme.size()), scheme)) {
            begin -= scheme.size();
        }
        masked.append(text, done, begin - done);
        masked.append("<vuvad_key>");
        done = end;
    }
    masked.append(text, done, std::string::npos);
    return masked;
}

}  // namespace

std::string quoted_text(std::string_view text, std::size_t limit) {
    std::string out = "\"";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const std::string piece = escaped_at(text, at, length);
        if (out.size() - 1 + piece.size() > limit) break;
        out += piece;
        at += length;
    }
    out += '"';
    if (at < text.size()) out += " (cut; " + std::to_string(text.size()) + " bytes in all)";
    return out;
}

std::string without_key(std::string text, std::string_view key) {
    key = trimmed(key);
    if (key.empty()) return text;
    // The token of "Bearer <token>": the scheme word alone is no secret.
    const auto blank = key.find_first_of(" \t");
    const std::string_view token =
        blank == std::string_view::npos ? key : trimmed(key.substr(blank));
    // "Bearer " before the token, or nothing.
    const std::string_view scheme = key.substr(0, key.size() - token.size());
    // The scheme word where a token should be is no secret: hiding it would
    // eat the board's own hint on how a key reads.
    const bool no_token = equal_ignoring_case(token, scheme_word);

    std::vector<Span> spans;
    if (!no_token || !scheme.empty()) add_form(text, key, spans);
    if (!no_token) {
        add_form(text, token, spans);
        add_key_pieces(text, token, spans);
    }
    if (spans.empty()) return text;

    return with_spans_hidden(text, std::move(spans), scheme);
}

std::optional<std::size_t> first_bad_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = character_length(text, at);
        if (length == 0) return at;
        at += length;
    }
    return std::nullopt;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view part, std::size_t from) {
    for (std::size_t at = from; at <= text.size() && part.size() <= text.size() - at; ++at) {
        if (equal_ignoring_case(text.substr(at, part.size()), part)) return at;
    }
    return std::string_view::npos;
}

}  // namespace smashrequest
