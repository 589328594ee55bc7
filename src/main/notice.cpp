/*
 * Words the age of stale data and draws it as one boxed line over the bottom-left of the board.
 * Each draw makes the text afresh from the steady clock and compares it with the text of the
 * cached texture, so glyphs are rendered only when the words differ. The box is then sized from
 * the cached width and height.
 */
#include "main/notice.hpp"

#include <algorithm>

namespace {

constexpr SDL_Color notice_ink{255, 255, 255, 255};
constexpr SDL_Color notice_box{128, 0, 0, 255};

}  // namespace

std::string duration_text(std::chrono::steady_clock::duration span) {
    // A span below zero counts as 0 s, and parts of a second are cut off.
    const auto seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(span).count());
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    // 7500 s gives 7500 / 3600 = 2 h, and the 300 s left over give 5 min.
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string stale_text(const Staleness& stale, std::chrono::steady_clock::time_point now) {
    return "Not updated for " + duration_text(now - stale.since) + ": " + stale.reason;
}

StaleNotice::StaleNotice(SDL_Renderer* renderer, TTF_Font* font, unsigned margin, int clear_right)
    : renderer_(renderer),
      font_(font),
      margin_(static_cast<int>(std::min(margin, 4096u))),
      clear_right_(std::clamp(clear_right, 0, 1 << 20)) {}

void StaleNotice::draw(const std::optional<Staleness>& stale) {
    if (!stale) return;
    const std::string text = stale_text(*stale, std::chrono::steady_clock::now());
    if (text != text_ || !texture_) {
        // A line that cannot be made is left out: it helps the crew, but
        // the board itself must go on.
        text_ = text;
        // Emptied first, so a failed line leaves no old words on screen. The next draw tries
        // again, as it also tests for an empty texture.
        texture_.reset();
        SurfacePtr surface(TTF_RenderUTF8_Blended(font_, text.c_str(), notice_ink));
        if (!surface) return;
        texture_.reset(SDL_CreateTextureFromSurface(renderer_, surface.get()));
        if (!texture_) return;
        width_ = surface->w;
        height_ = surface->h;
    }
    SDL_Rect area{};
    SDL_RenderGetViewport(renderer_, &area);
    if (area.w <= 0 || area.h <= 0) SDL_GetRendererOutputSize(renderer_, &area.w, &area.h);
    // The box reaches from the left edge to past the text; a line wider
    // than the room beside the header shows its start.
    const int pad = std::max(2, height_ / 8);
    // With an area 800 wide, 100 kept clear, margin 20 and pad 4, 672 px of a 900 px text show,
    // and the box ends at 700.
    const int shown = std::max(0, std::min(width_, area.w - clear_right_ - margin_ - 2 * pad));
    const SDL_Rect box{0, area.h - height_ - 2 * pad, margin_ + shown + 2 * pad, height_ + 2 * pad};
    const SDL_Rect source{0, 0, shown, height_};
    const SDL_Rect target{margin_ + pad, area.h - height_ - pad, shown, height_};
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a);
    SDL_SetRenderDrawColor(renderer_, notice_box.r, notice_box.g, notice_box.b, notice_box.a);
    SDL_RenderFillRect(renderer_, &box);
    SDL_SetRenderDrawColor(renderer_, r, g, b, a);
    SDL_RenderCopy(renderer_, texture_.get(), &source, &target);
}
