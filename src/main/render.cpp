#include "main/render.hpp"

#include <malloc.h>

#include "main/fatal.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The limits are powers of two chosen around int: the largest position plus the largest size is
// 1073741823 + 1073741823 = 2147483646, just under the int maximum.
constexpr std::int64_t position_min = -1073741824;
constexpr std::int64_t position_max = 1073741823;
constexpr std::int64_t size_min = 1;
constexpr std::int64_t size_max = 1073741823;

std::string surface_size(const SDL_Surface* surface) {
    return std::to_string(surface->w) + " x " + std::to_string(surface->h) + " px";
}

std::uint32_t max_texture_width(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.max_texture_width <= 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(info.max_texture_width);
}

}  // namespace

// Clamping comes before the cast, which would otherwise cut off high bits. For example x =
// -5000000000, y = 10, w = 0, h = 40 becomes -1073741824, 10, 1, 40.
SDL_Rect limit_rect(const Area& area) {
    return SDL_Rect{
        static_cast<int>(std::clamp(area.x, position_min, position_max)),
        static_cast<int>(std::clamp(area.y, position_min, position_max)),
        static_cast<int>(std::clamp(area.w, size_min, size_max)),
        static_cast<int>(std::clamp(area.h, size_min, size_max)),
    };
}

TexturePtr create_band_texture(SDL_Renderer* renderer) {
    SDL_ClearError();
    TexturePtr texture{SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, 1, 1)};
    if (!texture) {
        fatal_sdl("SDL error", "making the 1 x 1 px band texture");
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture.get(), nullptr, &pixels, &pitch) != 0) {
        fatal_sdl("Could not lock the band texture", "locking the 1 x 1 px band texture");
    }
    auto* bytes = static_cast<Uint8*>(pixels);
    bytes[1] = 30;
    bytes[2] = 66;
    SDL_UnlockTexture(texture.get());
    return texture;
}

TextTexture texture_from_text_surface(SDL_Renderer* renderer, SDL_Surface* surface,
                                      std::uint32_t max_width) {
    SDL_Surface* source = surface;
    // A view of the allowed left part: same pixels and pitch, fewer columns.
    SurfacePtr cut;
    if (max_width != 0 && static_cast<std::uint32_t>(surface->w) > max_width) {
        cut.reset(SDL_CreateRGBSurfaceWithFormatFrom(
            surface->pixels, static_cast<int>(max_width), surface->h,
            surface->format->BitsPerPixel, surface->pitch, surface->format->format));
        if (!cut) {
            fatal_sdl("Could not cut a text surface", "cutting " + surface_size(surface));
        }
        SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
        SDL_GetSurfaceBlendMode(surface, &blend);
        SDL_SetSurfaceBlendMode(cut.get(), blend);
        source = cut.get();
    }

    TextTexture result;
    SDL_ClearError();
    result.texture.reset(SDL_CreateTextureFromSurface(renderer, source));
    if (!result.texture) {
        fatal_sdl("Could not make a text texture",
                    "making a texture of a text surface of " + surface_size(source));
    }
    int w = 0;
    int h = 0;
    if (SDL_QueryTexture(result.texture.get(), nullptr, nullptr, &w, &h) != 0) {
        fatal_sdl("Could not query a text texture",
                    "querying a texture of " + surface_size(source));
    }
    result.width = static_cast<std::uint32_t>(w);
    result.height = static_cast<std::uint32_t>(h);
    return result;
}

namespace {

// SDL_ttf makes no surface of 2^31 bytes or more, at 4 bytes a pixel.
constexpr std::int64_t largest_surface_pixels = (std::int64_t{1} << 31) / 4 - 1;

// How far past the right edge the cut keeps characters, in glyph extents:
// enough for the widest glyph at the cut, marks reaching back left of their
// pen, and kerning across the cut.
constexpr std::int64_t slack_extents = 4;

// Texts up to this many bytes are rendered whole: measuring them would cost
// more than it saves.
constexpr std::size_t short_text_bytes = 256;

TextTexture render_whole(SDL_Renderer* renderer, TTF_Font* font, std::string text,
                         SDL_Color colour) {
    if (text.empty()) {
        return {};
    }
    SDL_ClearError();
    SurfacePtr surface{TTF_RenderUTF8_Blended(font, text.c_str(), colour)};
    if (!surface) {
        // SDL_ttf refuses a text of zero width (say, only a zero-width
        // space). That is a name with nothing to show, not a failure.
        int w = 0;
        int h = 0;
        if (TTF_SizeUTF8(font, text.c_str(), &w, &h) == 0 && w == 0) {
            return {};
        }
        // SDL_ttf says nothing when the surface would be too large.
        fatal_sdl("SDL2 error", "rendering a text of " + std::to_string(text.size()) +
                                      " bytes in a font with lines " +
                                      std::to_string(TTF_FontHeight(font)) + " px high");
    }
    TextTexture result =
        texture_from_text_surface(renderer, surface.get(), max_texture_width(renderer));
    result.text = std::move(text);
    return result;
}

// The parts of a text seen as one, without joining them.
class Joined {
public:
    explicit Joined(std::initializer_list<std::string_view> parts) {
        for (std::string_view part : parts) {
            if (!part.empty() && count_ < parts_.size()) {
                parts_[count_++] = part;
                size_ += part.size();
            }
        }
    }

    std::size_t size() const { return size_; }
    std::size_t count() const { return count_; }
    std::string_view part(std::size_t k) const { return parts_[k]; }

    unsigned char at(std::size_t i) const {
        for (std::size_t k = 0; k < count_; ++k) {
            if (i < parts_[k].size()) return static_cast<unsigned char>(parts_[k][i]);
            i -= parts_[k].size();
        }
        return 0;
    }

    // The first `n` bytes, or all of them.
    std::string prefix(std::size_t n) const {
        std::string text;
        text.reserve(std::min(n, size_));
        for (std::size_t k = 0; k < count_ && n > 0; ++k) {
            const std::size_t take = std::min(n, parts_[k].size());
            text.append(parts_[k].data(), take);
            n -= take;
        }
        return text;
    }

    // `n` moved back to the start of the character it falls in.
    std::size_t char_start(std::size_t n) const {
        while (n > 0 && n < size_ && (at(n) & 0xC0) == 0x80) --n;
        return n;
    }

private:
    std::array<std::string_view, 4> parts_{};
    std::size_t count_ = 0;
    std::size_t size_ = 0;
};

// The code point at `i` of valid UTF-8; `i` moves past it.
char32_t decode(const Joined& text, std::size_t& i) {
    const unsigned char lead = text.at(i++);
    int more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t cp = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
    for (; more > 0 && i < text.size(); --more) {
        cp = (cp << 6) | (text.at(i++) & 0x3F);
    }
    return cp;
}

std::int64_t glyph_extent(TTF_Font* font, char32_t cp) {
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    if (TTF_GlyphMetrics32(font, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) return 0;
    return std::max({-std::int64_t{minx}, std::int64_t{maxx}, std::int64_t{advance}});
}

// The largest horizontal reach of the glyphs where the cut matters: the
// text's start (a mark there moves the whole text right) and either side of
// byte `at`. Never less than a line height.
std::int64_t extent_near(TTF_Font* font, const Joined& text, std::size_t at) {
    constexpr int around = 16;
    std::int64_t extent = std::max(TTF_FontHeight(font), 1);
    std::size_t i = 0;
    for (int k = 0; k < around && i < text.size(); ++k) {
        extent = std::max(extent, glyph_extent(font, decode(text, i)));
    }
    std::size_t back = at;
    for (int k = 0; k < around && back > 0; ++k) {
        back = text.char_start(back - 1);
    }
    i = std::max(back, i);
    for (int k = 0; k < 2 * around && i < text.size(); ++k) {
        extent = std::max(extent, glyph_extent(font, decode(text, i)));
    }
    return extent;
}

// How one character can bear on the height of a blended line (its top and
// bottom rows), whatever else the line holds.
enum class Reach : std::int8_t {
    unknown,
    inside,   // a glyph of its own, within the line's normal rows
    outside,  // a glyph of its own that reaches above or below them
    shaped,   // may be composed, attached or moved by shaping: not judged
};

// Letters, digits and symbols that the shaper maps to a glyph of their own
// and never attaches to a neighbour: ASCII, Latin, Greek, Cyrillic (without
// the combining marks between them), general punctuation (without its
// format controls) and the CJK ideographs.
bool stands_alone(char32_t cp) {
    return (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp < 0x300) ||
           (cp >= 0x370 && cp < 0x483) || (cp >= 0x48A && cp < 0x530) ||
           (cp >= 0x1E00 && cp < 0x1F00) || (cp >= 0x2010 && cp < 0x2028) ||
           (cp >= 0x2030 && cp < 0x205F) || (cp >= 0x4E00 && cp < 0xA000);
}

// The combining marks of the common diacritic blocks.
bool is_mark(char32_t cp) {
    return (cp >= 0x300 && cp < 0x370) || (cp >= 0x483 && cp < 0x48A) ||
           (cp >= 0x1AB0 && cp < 0x1B00) || (cp >= 0x1DC0 && cp < 0x1E00) ||
           (cp >= 0x20D0 && cp < 0x2100) || (cp >= 0xFE20 && cp < 0xFE30);
}

// The end of the run of marks that starts at `at` of `part`.
std::size_t marks_end(std::string_view part, std::size_t at) {
    while (at < part.size()) {
        const Joined rest({part.substr(at, 4)});
        std::size_t j = 0;
        if (!is_mark(decode(rest, j))) break;
        at += j;
    }
    return at;
}

class ReachOf {
public:
    explicit ReachOf(TTF_Font* font)
        : font_(font), ascent_(TTF_FontAscent(font)), height_(TTF_FontHeight(font)) {}

    Reach operator()(char32_t cp) {
        if (cp < small_.size()) {
            if (small_[cp] == Reach::unknown) small_[cp] = judge(cp);
            return small_[cp];
        }
        auto [it, added] = large_.try_emplace(cp, Reach::unknown);
        if (added) it->second = judge(cp);
        return it->second;
    }

private:
    Reach judge(char32_t cp) const {
        const bool ideograph = cp >= 0x4E00 && cp < 0xA000;  // shown as .notdef if missing
        if (!stands_alone(cp) || (!ideograph && TTF_GlyphIsProvided32(font_, cp) == 0)) {
            return Reach::shaped;
        }
        int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
        if (TTF_GlyphMetrics32(font_, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) {
            return Reach::shaped;
        }
        // The line's rows run from `ascent` above the baseline to
        // `height - ascent` below it.
        return maxy <= ascent_ && ascent_ - miny <= height_ ? Reach::inside : Reach::outside;
    }

    TTF_Font* font_;
    int ascent_;
    int height_;
    std::array<Reach, 0x800> small_{};
    std::unordered_map<char32_t, Reach> large_;
};

// What the characters from byte `from` on add to the height of the line.
// The text to render is the first `keep` bytes (at least `from`) followed by
// `extra`: one copy of each glyph that reaches outside the normal rows, all
// of them placed past the right edge, where they change nothing visible.
struct Tail {
    std::size_t keep = 0;
    std::string extra;
};

Tail judge_tail(TTF_Font* font, const Joined& text, std::size_t from) {
    Tail tail{from, {}};
    ReachOf reach(font);
    // Bytes that strspn may pass over: every character they can form has
    // been judged and, where it reaches outside, is in `extra` already.
    std::string accept;
    std::string leads;
    std::string continuations;
    std::vector<char32_t> recorded;

    const auto settled = [&](char32_t cp) {
        const Reach r = reach(cp);
        return r == Reach::inside ||
               (r == Reach::outside &&
                std::find(recorded.begin(), recorded.end(), cp) != recorded.end());
    };
    // A two-byte character's bytes may be passed over only if every pairing
    // of the accepted leads and continuation bytes is settled.
    const auto accept_pair = [&](unsigned char lead, unsigned char cont) {
        constexpr std::size_t most = 8;
        const bool new_lead = leads.find(static_cast<char>(lead)) == std::string::npos;
        const bool new_cont = continuations.find(static_cast<char>(cont)) == std::string::npos;
        if ((new_lead && leads.size() >= most) || (new_cont && continuations.size() >= most)) {
            return;
        }
        std::string l = leads;
        std::string c = continuations;
        if (new_lead) l += static_cast<char>(lead);
        if (new_cont) c += static_cast<char>(cont);
        for (char a : l) {
            for (char b : c) {
                const char32_t cp = (static_cast<char32_t>(static_cast<unsigned char>(a) & 0x1F) << 6) |
                                    (static_cast<unsigned char>(b) & 0x3F);
                if (!settled(cp)) return;
            }
        }
        if (new_lead) accept += static_cast<char>(lead);
        if (new_cont) accept += static_cast<char>(cont);
        leads = std::move(l);
        continuations = std::move(c);
    };

    // A mark after a letter of its own is shaped with that letter alone: a
    // copy of the letter and its marks, placed past the edge, reaches as far
    // up and down as they do in place. Returns the end of the marks, or 0
    // when the mark at `at` has no such letter (or the copies grow too many).
    std::vector<std::string_view> clusters;
    const auto copy_cluster = [&](std::string_view part, std::size_t at, bool letter_in_tail) {
        constexpr std::size_t most_bytes = 1024;
        if (at == 0 || !letter_in_tail) return std::size_t{0};
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(part[start]) & 0xC0) == 0x80) --start;
        const Joined letter_text({part.substr(start, at - start)});
        std::size_t j = 0;
        const char32_t letter = decode(letter_text, j);
        if (is_mark(letter) || reach(letter) == Reach::shaped) return std::size_t{0};
        const std::size_t end = marks_end(part, at);
        const std::string_view cluster = part.substr(start, end - start);
        if (std::find(clusters.begin(), clusters.end(), cluster) == clusters.end()) {
            if (tail.extra.size() + cluster.size() > most_bytes) return std::size_t{0};
            clusters.push_back(cluster);
            tail.extra += cluster;
        }
        return end;
    };

    std::size_t base = 0;  // offset of the current part in the whole text
    for (std::size_t k = 0; k < text.count(); ++k) {
        const std::string_view part = text.part(k);
        std::size_t i = from > base ? std::min(from - base, part.size()) : 0;
        while (i < part.size()) {
            // The part is followed by a NUL, which strspn never passes.
            i += std::strspn(part.data() + i, accept.c_str());
            if (i >= part.size()) break;
            std::size_t next = base + i;
            const char32_t cp = decode(text, next);
            const std::size_t length = next - (base + i);
            switch (reach(cp)) {
            case Reach::outside:
                if (std::find(recorded.begin(), recorded.end(), cp) == recorded.end()) {
                    recorded.push_back(cp);
                    tail.extra.append(part.data() + i, length);
                }
                [[fallthrough]];
            case Reach::inside:
                if (length == 1) {
                    accept += part[i];
                } else if (length == 2) {
                    accept_pair(static_cast<unsigned char>(part[i]),
                                static_cast<unsigned char>(part[i + 1]));
                }
                break;
            default:
                if (const std::size_t end = is_mark(cp) ? copy_cluster(part, i, base + i > from) : 0;
                    end != 0) {
                    i = end;
                    continue;
                }
                // Only the text itself, up to and with this character, is
                // sure to give what the whole text gives.
                tail.keep = std::max(tail.keep, base + marks_end(part, i + length));
                break;
            }
            i += length;
        }
        base += part.size();
    }
    return tail;
}

}  // namespace

TextTexture render_text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color colour) {
    return render_whole(renderer, font, std::string{text.c_str()}, colour);
}

TextTexture render_visible_text(SDL_Renderer* renderer, TTF_Font* font,
                                std::initializer_list<std::string_view> parts, SDL_Color colour,
                                std::int64_t visible_width) {
    const Joined text(parts);
    if (text.size() <= short_text_bytes) {
        return render_whole(renderer, font, text.prefix(text.size()), colour);
    }
    const std::int64_t visible = std::max<std::int64_t>(visible_width, 0);

    // A prefix, found by growing a guess, whose width is past the right edge
    // by the slack: every character after it starts so far right that
    // none of its pixels can reach back into view.
    // The first guess takes half a line height per byte.
    const std::int64_t line = std::max(TTF_FontHeight(font), 2);
    std::size_t n = static_cast<std::size_t>(
        std::max<std::int64_t>((visible + slack_extents * line) * 2 / line, 16));
    std::size_t cut = 0;
    for (;; n += n / 2) {
        cut = text.char_start(std::min(n, text.size()));
        if (cut >= text.size()) {
            return render_whole(renderer, font, text.prefix(text.size()), colour);
        }
        const std::string prefix = text.prefix(cut);
        int w = 0;
        int h = 0;
        if (TTF_SizeUTF8(font, prefix.c_str(), &w, &h) != 0) {
            return render_whole(renderer, font, text.prefix(text.size()), colour);
        }
        if (w >= visible + slack_extents * extent_near(font, text, cut)) break;
    }

    // The height of a blended line depends on every glyph in it, the cut
    // ones too: their reach above or below the line is kept.
    Tail tail = judge_tail(font, text, cut);
    std::string shown = text.prefix(tail.keep);
    if (tail.keep < text.size()) shown += tail.extra;
    return render_whole(renderer, font, std::move(shown), colour);
}

std::optional<std::string> font_too_tall(SDL_Renderer* renderer, TTF_Font* font,
                                         std::string_view size_key, std::string_view sample) {
    const std::int64_t line = TTF_FontHeight(font);
    const std::string start = "The font at " + std::string(size_key) + " cannot be drawn: ";
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) == 0 && info.max_texture_height > 0 &&
        line > info.max_texture_height) {
        return start + "its lines are " + std::to_string(line) +
               " px high, and the renderer's textures at most " +
               std::to_string(info.max_texture_height) + " px";
    }
    // The widest line the board renders: the sample, or a cut text, which
    // is at most the drawing area's width and the slack past it.
    std::int64_t w = 0;
    std::int64_t h = line;
    if (!sample.empty()) {
        int sw = 0;
        int sh = 0;
        const std::string text(sample);
        if (TTF_SizeUTF8(font, text.c_str(), &sw, &sh) != 0) {
            return start + "SDL_ttf could not measure its text: " + SDL_GetError();
        }
        w = sw;
        h = sh;
    } else {
        int ow = 0;
        int oh = 0;
        if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0) ow = 0;
        w = ow + (slack_extents + 1) * line;
    }
    if (w * h > largest_surface_pixels) {
        return start + "a line of it would need " + std::to_string(w) + " x " +
               std::to_string(h) + " px, and SDL_ttf makes at most " +
               std::to_string(largest_surface_pixels) + " px";
    }
    return std::nullopt;
}

ViewportSize viewport_size(SDL_Renderer* renderer) {
    SDL_Rect rect{};
    SDL_RenderGetViewport(renderer, &rect);
    return ViewportSize{rect.w, rect.h};
}

void draw_texture(SDL_Renderer* renderer, SDL_Texture* texture, const Area& area) {
    const SDL_Rect rect = limit_rect(area);
    static_cast<void>(SDL_RenderCopy(renderer, texture, nullptr, &rect));
}

void draw_texture_rotated(SDL_Renderer* renderer, SDL_Texture* texture, const Area& area,
                          double angle, SDL_Point centre) {
    const SDL_Rect rect = limit_rect(area);
    SDL_ClearError();
    if (SDL_RenderCopyEx(renderer, texture, nullptr, &rect, angle, &centre, SDL_FLIP_NONE) !=
        0) {
        fatal_sdl("Could not draw a rotated texture",
                    "drawing a texture turned into " + std::to_string(rect.w) + " x " +
                        std::to_string(rect.h) + " px");
    }
}

void keep_frame_memory() {
    // A row surface of a 4K screen is about 1.2 MiB; the answer's buffers
    // above 4 MiB still come from and go back to the system.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // Up to 32 MiB of free memory at the top of the heap is kept before glibc trims it. Setting
    // these values also stops glibc from adjusting its mmap threshold by itself.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}
