/*
 * Words the notice about old data, breaks it into rows that fit a width, and draws them on a
 * filled box in the bottom-left corner. stale_rows() picks the fullest wording that fits,
 * measuring with the same font that draws it. StaleNotice::draw() compares those rows with the
 * ones it holds and makes textures again only when they differ. room() gives the width the rows
 * are broken to, and top() works out the box's upper edge without needing any textures.
 */
#include "main/board/notice.hpp"

#include <algorithm>
#include <optional>

namespace {

constexpr SDL_Color notice_ink{255, 255, 255, 255};
constexpr SDL_Color notice_box{128, 0, 0, 255};

}  // namespace

std::string duration_text(std::chrono::steady_clock::duration span) {
    // The cast drops fractions of a second, and a negative span counts as 0, so a `since` later
    // than `now` reads "0 s".
    const auto seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(span).count());
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    // 7500 s gives 7500 / 3600 = 2 hours and a rest of 300 s, 300 / 60 = 5, so "2 h 5 min".
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string stale_text(const Staleness& stale, std::chrono::steady_clock::time_point now) {
    if (stale.waiting) return stale.reason;
    return "Not updated for " + duration_text(now - stale.since) + ": " + stale.reason;
}

std::string short_age_text(std::chrono::steady_clock::duration span) {
    const auto seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(span).count());
    if (seconds < 60) return std::to_string(seconds) + " s old";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min old";
    return std::to_string(seconds / 3600) + " h old";
}

namespace {

int width_of(TTF_Font* font, const std::string& text) {
    int w = 0, h = 0;
    // Text that cannot be measured counts as wider than any room, so callers treat it as not
    // fitting.
    if (TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return 1 << 30;
    return w;
}

constexpr std::size_t most_rows = 3;

// Greedy wrapping at spaces into at most most_rows rows of at most `room`
// px; nothing when a word is wider than the room or the rows are too few.
std::optional<std::vector<std::string>> wrapped(const std::string& text, TTF_Font* font, int room) {
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        // Text is still left here, so a further row would be needed: the caller must choose
        // shorter words.
        if (rows.size() == most_rows) return std::nullopt;
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (width_of(font, text.substr(at, end - at)) > room) return std::nullopt;
        // Take more words while they fit.
        while (end < text.size()) {
            std::size_t next = text.find(' ', end + 1);
            if (next == std::string::npos) next = text.size();
            // Measures the whole row from its start, not word by word, so the spaces between words
            // count too.
            if (width_of(font, text.substr(at, next - at)) > room) break;
            end = next;
        }
        rows.push_back(text.substr(at, end - at));
        // Skips the space at the break. After the last row this is one past the end, which also
        // ends the loop.
        at = end + 1;
    }
    return rows;
}

constexpr const char* ellipsis = "\u2026";

// `head` and as many of the first words of `reason` as three rows hold,
// then an ellipsis; the head alone when not even one word fits.
std::vector<std::string> shortened(const std::string& head, const std::string& reason,
                                   TTF_Font* font, int room) {
    // Offsets of the spaces in the reason, each a place to cut before. The full reason is not
    // among them, as callers have already found that it does not fit.
    std::vector<std::size_t> ends;
    for (std::size_t at = reason.find(' '); at != std::string::npos; at = reason.find(' ', at + 1))
        ends.push_back(at);
    // Tries the longest cut first, so the first that wraps keeps the most words: for "no answer
    // from" first "no answer…", then "no…".
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        const std::string text = head + reason.substr(0, *end) + ellipsis;
        if (auto rows = wrapped(text, font, room)) return std::move(*rows);
    }
    // A head such as "3 min old: " loses its trailing colon and space, as no reason follows it.
    std::string alone = head;
    while (!alone.empty() && (alone.back() == ' ' || alone.back() == ':')) alone.pop_back();
    return {alone};
}

}  // namespace

std::vector<std::string> stale_rows(const Staleness& stale,
                                    std::chrono::steady_clock::time_point now, TTF_Font* font,
                                    int room) {
    const std::string whole = stale_text(stale, now);
    if (width_of(font, whole) <= room) return {whole};
    // While waiting there is no age to show, so the steps that shorten the age do not apply.
    if (stale.waiting) {
        if (auto rows = wrapped(whole, font, room)) return std::move(*rows);
        return shortened("", stale.reason, font, room);
    }
    const std::string short_age = short_age_text(now - stale.since) + ": ";
    if (width_of(font, short_age + stale.reason) <= room) return {short_age + stale.reason};
    if (width_of(font, stale.reason) <= room)
        return {"Not updated for " + duration_text(now - stale.since) + ":", stale.reason};
    if (auto rows = wrapped(whole, font, room)) return std::move(*rows);
    if (auto rows = wrapped(short_age + stale.reason, font, room)) return std::move(*rows);
    return shortened(short_age, stale.reason, font, room);
}

// Both values are bounded before they take part in int sums; the margin is cut to 4096 before the
// cast so that a huge unsigned value cannot turn negative.
StaleNotice::StaleNotice(SDL_Renderer* renderer, TTF_Font* font, unsigned margin, int clear_right)
    : renderer_(renderer),
      font_(font),
      margin_(static_cast<int>(std::min(margin, 4096u))),
      clear_right_(std::clamp(clear_right, 0, 1 << 20)) {}

int StaleNotice::room() const {
    SDL_Rect area{};
    SDL_RenderGetViewport(renderer_, &area);
    if (area.w <= 0 || area.h <= 0) SDL_GetRendererOutputSize(renderer_, &area.w, &area.h);
    // Padding grows with the font but is at least 2 px. With an area 1920 wide, 300 kept clear, a
    // margin of 20 and a font height of 40, it is 5 and the room is 1920 - 300 - 20 - 10 = 1590.
    const int pad = std::max(2, TTF_FontHeight(font_) / 8);
    return std::max(0, area.w - clear_right_ - margin_ - 2 * pad);
}

int StaleNotice::top(const Staleness& stale, std::chrono::steady_clock::time_point now) const {
    SDL_Rect area{};
    SDL_RenderGetViewport(renderer_, &area);
    if (area.w <= 0 || area.h <= 0) SDL_GetRendererOutputSize(renderer_, &area.w, &area.h);
    const auto rows = static_cast<int>(stale_rows(stale, now, font_, room()).size());
    const int pad = std::max(2, TTF_FontHeight(font_) / 8);
    // Two rows of a 40 px font with padding 5 in an area 1080 high put the edge at 1080 - 80 - 10
    // = 990.
    return area.h - rows * TTF_FontHeight(font_) - 2 * pad;
}

void StaleNotice::draw(const std::optional<Staleness>& stale) {
    if (!stale) return;
    const int room = this->room();
    std::vector<std::string> wanted =
        stale_rows(*stale, std::chrono::steady_clock::now(), font_, room);
    // The sizes differ when an earlier attempt stopped part way, so the missing textures are tried
    // again on the next draw even if the text is the same.
    if (wanted != rows_ || textures_.size() != wanted.size()) {
        // A line that cannot be made is left out: it helps the crew, but
        // the board itself must go on.
        rows_ = std::move(wanted);
        textures_.clear();
        for (const std::string& text : rows_) {
            // SDL_ttf makes no surface for text of zero width, so an empty row is rendered as a
            // space.
            SurfacePtr surface(
                TTF_RenderUTF8_Blended(font_, text.empty() ? " " : text.c_str(), notice_ink));
            if (!surface) return;
            Row row{TexturePtr(SDL_CreateTextureFromSurface(renderer_, surface.get())), surface->w,
                    surface->h};
            if (!row.texture) return;
            textures_.push_back(std::move(row));
        }
    }
    if (textures_.empty()) return;
    SDL_Rect area{};
    SDL_RenderGetViewport(renderer_, &area);
    if (area.w <= 0 || area.h <= 0) SDL_GetRendererOutputSize(renderer_, &area.w, &area.h);
    // The box reaches from the left edge to past the widest row; a row
    // wider than the room beside the header shows its start.
    const int line = textures_.front().height;
    const int pad = std::max(2, TTF_FontHeight(font_) / 8);
    int widest = 0;
    for (const Row& row : textures_) widest = std::max(widest, std::min(row.width, room));
    const int rows = static_cast<int>(textures_.size());
    const SDL_Rect box{0, area.h - rows * line - 2 * pad, margin_ + widest + 2 * pad,
                       rows * line + 2 * pad};
    Uint8 r = 0, g = 0, b = 0, a = 0;
    // The renderer's draw colour is saved and put back, so that filling the box does not change it
    // for other drawing.
    SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a);
    SDL_SetRenderDrawColor(renderer_, notice_box.r, notice_box.g, notice_box.b, notice_box.a);
    SDL_RenderFillRect(renderer_, &box);
    SDL_SetRenderDrawColor(renderer_, r, g, b, a);
    for (int i = 0; i < rows; ++i) {
        const Row& row = textures_[static_cast<std::size_t>(i)];
        const int shown = std::min(row.width, room);
        const SDL_Rect source{0, 0, shown, row.height};
        // Rows are counted up from the bottom: with two rows of 40 px, padding 5 and height 1080
        // they start at 995 and 1035. Source and target have the same size, so a wide row is cut,
        // not squeezed.
        const SDL_Rect target{margin_ + pad, area.h - pad - (rows - i) * line, shown, row.height};
        SDL_RenderCopy(renderer_, row.texture.get(), &source, &target);
    }
}
