#include "main/render.hpp"

#include "main/fatal.hpp"

#include <algorithm>

namespace {

constexpr std::int64_t position_min = -1073741824;
constexpr std::int64_t position_max = 1073741823;
constexpr std::int64_t size_min = 1;
constexpr std::int64_t size_max = 1073741823;

std::uint32_t max_texture_width(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.max_texture_width <= 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(info.max_texture_width);
}

}  // namespace

SDL_Rect limit_rect(const Area& area) {
    return SDL_Rect{
        static_cast<int>(std::clamp(area.x, position_min, position_max)),
        static_cast<int>(std::clamp(area.y, position_min, position_max)),
        static_cast<int>(std::clamp(area.w, size_min, size_max)),
        static_cast<int>(std::clamp(area.h, size_min, size_max)),
    };
}

TexturePtr create_band_texture(SDL_Renderer* renderer) {
    TexturePtr texture{SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, 1, 1)};
    if (!texture) {
        fatal_sdl("SDL error");
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture.get(), nullptr, &pixels, &pitch) != 0) {
        fatal_sdl("Could not lock the band texture");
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
            fatal_sdl("Could not cut a text surface");
        }
        SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
        SDL_GetSurfaceBlendMode(surface, &blend);
        SDL_SetSurfaceBlendMode(cut.get(), blend);
        source = cut.get();
    }

    TextTexture result;
    result.texture.reset(SDL_CreateTextureFromSurface(renderer, source));
    if (!result.texture) {
        fatal_sdl("Could not make a text texture");
    }
    int w = 0;
    int h = 0;
    if (SDL_QueryTexture(result.texture.get(), nullptr, nullptr, &w, &h) != 0) {
        fatal_sdl("Could not query a text texture");
    }
    result.width = static_cast<std::uint32_t>(w);
    result.height = static_cast<std::uint32_t>(h);
    return result;
}

TextTexture render_text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color colour) {
    if (text.empty() || text.front() == '\0') {
        return {};
    }
    SurfacePtr surface{TTF_RenderUTF8_Blended(font, text.c_str(), colour)};
    if (!surface) {
        // SDL_ttf refuses a text of zero width (say, only a zero-width
        // space). That is a name with nothing to show, not a failure.
        int w = 0;
        int h = 0;
        if (TTF_SizeUTF8(font, text.c_str(), &w, &h) == 0 && w == 0) {
            return {};
        }
        fatal_sdl("SDL2 error");
    }
    return texture_from_text_surface(renderer, surface.get(), max_texture_width(renderer));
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
    if (SDL_RenderCopyEx(renderer, texture, nullptr, &rect, angle, &centre, SDL_FLIP_NONE) !=
        0) {
        fatal_sdl("Could not draw a rotated texture");
    }
}
