/*
 * Makes the board's textures, copies them into the frame and presents it. A rendered text surface
 * becomes a texture in texture_from_text_surface, and draw_texture or draw_texture_rotated then
 * places it, each limiting its 64-bit area with limit_rect first. Failing to make a texture or to
 * draw a turned one ends in a fatal error, a failed plain copy is ignored, and font_cannot_show
 * hands its finding back as text. The file keeps no state of its own, but keep_frame_memory
 * changes the allocator for the whole process.
 */
#include "main/board/render.hpp"

#include <malloc.h>

#include "main/fatal.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The bounds keep a far edge within int: the largest position plus the largest size is 1073741823
// + 1073741823 = 2147483646, one below the int maximum.
constexpr std::int64_t position_min = -1073741824;
constexpr std::int64_t position_max = 1073741823;
constexpr std::int64_t size_min = 1;
constexpr std::int64_t size_max = 1073741823;

std::string surface_size(const SDL_Surface* surface) {
    return std::to_string(surface->w) + " x " + std::to_string(surface->h) + " px";
}

}  // namespace

// Clamping is done in 64 bits and the cast comes last, so a large value stops at the bound instead
// of wrapping. An area of x 0, y -5, w 0, h 3000000000 becomes 0, -5, 1, 1073741823; a negative
// size also becomes 1.
SDL_Rect limit_rect(const Area& area) {
    return SDL_Rect{
        static_cast<int>(std::clamp(area.x, position_min, position_max)),
        static_cast<int>(std::clamp(area.y, position_min, position_max)),
        static_cast<int>(std::clamp(area.w, size_min, size_max)),
        static_cast<int>(std::clamp(area.h, size_min, size_max)),
    };
}

// The texture is made with streaming access because SDL_LockTexture accepts no other kind.
TexturePtr create_band_texture(SDL_Renderer* renderer) {
    SDL_ClearError();
    TexturePtr texture{
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, 1, 1)};
    if (!texture) {
        fatal_sdl("SDL error", "making the 1 x 1 px band texture");
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture.get(), nullptr, &pixels, &pitch) != 0) {
        fatal_sdl("Could not lock the band texture", "locking the 1 x 1 px band texture");
    }
    // RGB24 is laid out by bytes, red, green, blue, on any machine, so the indices need no regard
    // for byte order. With a single pixel the pitch is not needed.
    auto* bytes = static_cast<Uint8*>(pixels);
    bytes[1] = 30;
    bytes[2] = 66;
    SDL_UnlockTexture(texture.get());
    return texture;
}

// Width and height in the result are those after the cut: a 900 x 40 surface with a max_width of
// 640 gives 640 x 40. The result's text is left empty here.
TextTexture texture_from_text_surface(SDL_Renderer* renderer, SDL_Surface* surface,
                                      std::uint32_t max_width) {
    SDL_Surface* source = surface;
    // A view of the allowed left part: same pixels and pitch, fewer columns.
    SurfacePtr cut;
    if (max_width != 0 && static_cast<std::uint32_t>(surface->w) > max_width) {
        // No pixels are copied: the view borrows the caller's, so it must not outlive the surface,
        // and freeing it leaves them alone. The pitch must stay the full surface's; at 4 bytes a
        // pixel, rows of a 900 px surface start 3600 bytes apart even when only 640 px are shown.
        cut.reset(SDL_CreateRGBSurfaceWithFormatFrom(surface->pixels, static_cast<int>(max_width),
                                                     surface->h, surface->format->BitsPerPixel,
                                                     surface->pitch, surface->format->format));
        if (!cut) {
            fatal_sdl("Could not cut a text surface", "cutting " + surface_size(surface));
        }
        // The texture takes its blend mode from the surface it is made of, so the mode is carried
        // over to make cut and uncut text blend alike. Blending is assumed if the query fails.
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

}  // namespace

// The checks run from cheap to costly and the first fault is returned. A renderer query that fails
// skips its check rather than counting as a fault.
std::optional<std::string> font_cannot_show(SDL_Renderer* renderer, TTF_Font* font,
                                            const FontKeys& keys, FontSide side,
                                            std::string_view sample) {
    const std::int64_t line = TTF_FontHeight(font);
    const std::string size_fault = "The font at " + std::string(keys.size) + " cannot be drawn: ";
    int ow = 0;
    int oh = 0;
    if (SDL_GetRendererOutputSize(renderer, &ow, &oh) == 0) {
        // The header is turned a quarter: its line runs across the width.
        const bool across = side == FontSide::across_width;
        const std::int64_t room = across ? ow : oh;
        if (line > room) {
            return size_fault + "its lines are " + std::to_string(line) +
                   " px high, taller than the " + (across ? "window is wide (" : "window (") +
                   std::to_string(room) + " px, " + (across ? "w" : "h") + ")";
        }
    }
    SDL_RendererInfo info{};
    // The texture's height is compared for both sides, since the header is turned only when it is
    // copied. A limit of 0 means the renderer names none.
    if (SDL_GetRendererInfo(renderer, &info) == 0 && info.max_texture_height > 0 &&
        line > info.max_texture_height) {
        return size_fault + "its lines are " + std::to_string(line) +
               " px high, and the renderer's textures at most " +
               std::to_string(info.max_texture_height) + " px";
    }
    // A font whose file is damaged may open and then fail on its glyphs.
    const std::string text(sample);
    int w = 0;
    int h = 0;
    // SDL_ttf reports through SDL's error text, so an older error is cleared to keep it out of the
    // message below.
    SDL_ClearError();
    if (TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) {
        return "The font named by " + std::string(keys.font) +
               " cannot be drawn: " + SDL_GetError();
    }
    // Multiplied in 64 bits, as the product may not fit an int. A line of 60000 x 9000 px is
    // 540000000 px, above the limit of 536870911.
    if (std::int64_t{w} * h > largest_surface_pixels) {
        return size_fault + "a line of it would need " + std::to_string(w) + " x " +
               std::to_string(h) + " px, and SDL_ttf makes at most " +
               std::to_string(largest_surface_pixels) + " px";
    }
    // Rendering is itself the test: the surface is dropped on return.
    SurfacePtr surface{TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255})};
    if (!surface) {
        const char* why = SDL_GetError();
        return "The font named by " + std::string(keys.font) + " cannot be drawn: " +
               (why != nullptr && *why != '\0' ? why : "SDL_ttf gave no surface");
    }
    return std::nullopt;
}

// The viewport belongs to the current render target, so this gives the window's area only while no
// texture is the target.
ViewportSize viewport_size(SDL_Renderer* renderer) {
    SDL_Rect rect{};
    SDL_RenderGetViewport(renderer, &rect);
    return ViewportSize{rect.w, rect.h};
}

void draw_texture(SDL_Renderer* renderer, SDL_Texture* texture, const Area& area) {
    const SDL_Rect rect = limit_rect(area);
    static_cast<void>(SDL_RenderCopy(renderer, texture, nullptr, &rect));
}

// The area is the rectangle before turning, not the space it covers. Turned by -90 about its
// top-left corner, x 10, y 500, w 300, h 40 covers x 10 to 50 and y 200 to 500.
void draw_texture_rotated(SDL_Renderer* renderer, SDL_Texture* texture, const Area& area,
                          double angle, SDL_Point centre) {
    const SDL_Rect rect = limit_rect(area);
    SDL_ClearError();
    if (SDL_RenderCopyEx(renderer, texture, nullptr, &rect, angle, &centre, SDL_FLIP_NONE) != 0) {
        fatal_sdl("Could not draw a rotated texture", "drawing a texture turned into " +
                                                          std::to_string(rect.w) + " x " +
                                                          std::to_string(rect.h) + " px");
    }
}

namespace {

// True for a GL renderer on a driver whose windows have no screen: there
// SDL draws into an EGL pbuffer, and a swap on a pbuffer does nothing.
bool swap_leaves_frame_queued(SDL_Renderer* renderer) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::string_view(driver) != "offscreen") return false;
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
    // A prefix test, so that the OpenGL ES renderers match as well as "opengl".
    return std::string_view(info.name).rfind("opengl", 0) == 0;
}

}  // namespace

// Presenting comes first because it hands SDL's batched draw commands to GL; only then can the
// finish wait for all of them.
void present_frame(SDL_Renderer* renderer) {
    SDL_RenderPresent(renderer);
    if (!swap_leaves_frame_queued(renderer)) return;
    // Nothing else ends the frame: Mesa would keep every frame's commands,
    // and the textures they used, queued for the rest of the run.
    using FinishFn = void (*)();
    // Looked up at run time, so the program need not link to GL; if the lookup gives null, the
    // wait is skipped.
    if (auto finish = reinterpret_cast<FinishFn>(SDL_GL_GetProcAddress("glFinish"))) finish();
}

void keep_frame_memory() {
    // A row surface of a 4K screen is about 1.2 MiB; the answer's buffers
    // above 4 MiB still come from and go back to the system.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // Up to 32 MiB free at the top of the heap stays with the process. Setting either threshold
    // also stops glibc from adjusting them by itself, so both values hold.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}
