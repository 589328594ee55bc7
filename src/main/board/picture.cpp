#include "main/board/picture.hpp"

#include "main/fatal.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

void draw_parts(SDL_Renderer* renderer, const Picture& picture) {
    for (const PlacedTexture& title : picture.titles) {
        draw_texture(renderer, title.texture.get(), title.area);
    }
    for (const Line& line : picture.lines) {
        if (line.odd) {
            draw_texture(
                renderer, picture.band.get(),
                Area{0, line.y, picture.view.w, std::int64_t{line.height} + picture.margin});
        }
    }
    if (picture.header.texture) {
        draw_texture_rotated(renderer, picture.header.texture.get(), picture.header_area, -90.0,
                             SDL_Point{0, 0});
    }
    const std::uint32_t half = picture.margin / 2;
    for (const Line& line : picture.lines) {
        if (line.texture) {
            draw_texture(renderer, line.texture.get(),
                         Area{10, std::int64_t{line.y} + half + line.text_down - line.ink_above,
                              line.width, line.ink_height});
        }
    }
    for (const PlacedTexture& round : picture.rounds) {
        draw_texture(renderer, round.texture.get(), round.area);
    }
    if (picture.number.texture) {
        draw_texture(renderer, picture.number.texture.get(), picture.number.area);
    }
}

}  // namespace

namespace {

// The most pixels a canvas may hold: 256 MiB at four bytes a pixel.
constexpr std::int64_t most_canvas_pixels = std::int64_t{64} << 20;
// SDL's own limit where a renderer names none.
constexpr int texture_limit_unnamed = 16384;
// A canvas grows in steps, so that a window dragged wider a pixel at a time
// does not make a texture for each.
constexpr int canvas_step = 256;
// The most pixels, in screens, a drawing area is composed at; a screen of
// double density still has its canvas.
constexpr std::int64_t most_screens_of_pixels = 4;

struct Canvas {
    SDL_Renderer* renderer;
    std::shared_ptr<SDL_Texture> texture;
    int w;
    int h;
};

// Used on the main thread only, as the renderers are.
std::vector<Canvas>& canvases() {
    static std::vector<Canvas> list;
    return list;
}

// SDL's GL renderers draw into a target through a framebuffer object kept
// for each size of target, which holds the last texture drawn into at that
// size; deleting the texture leaves it attached, so its memory stays until
// the renderer goes. The texture is taken out of it first.
void detach_target(SDL_Renderer* renderer, SDL_Texture* texture) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return;
    const std::string_view name = info.name;
    const char* detach_name = name == "opengl"      ? "glFramebufferTexture2DEXT"
                              : name == "opengles2" ? "glFramebufferTexture2D"
                                                    : nullptr;
    if (detach_name == nullptr) return;
    using AttachFn = void (*)(unsigned target, unsigned attachment, unsigned textarget,
                              unsigned texture, int level);
    const auto attach = reinterpret_cast<AttachFn>(SDL_GL_GetProcAddress(detach_name));
    if (attach == nullptr) return;
    SDL_Texture* const previous = SDL_GetRenderTarget(renderer);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(renderer, &viewport);
    // Drawing into the texture binds its framebuffer object, with the
    // commands queued before it run first.
    if (SDL_SetRenderTarget(renderer, texture) != 0) return;
    constexpr unsigned gl_framebuffer = 0x8D40;
    constexpr unsigned gl_color_attachment0 = 0x8CE0;
    constexpr unsigned gl_texture_2d = 0x0DE1;
    attach(gl_framebuffer, gl_color_attachment0, gl_texture_2d, 0, 0);
    SDL_SetRenderTarget(renderer, previous == texture ? nullptr : previous);
    SDL_RenderSetViewport(renderer, &viewport);
}

std::shared_ptr<SDL_Texture> make_target(SDL_Renderer* renderer, int w, int h) {
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (texture == nullptr) return nullptr;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    return std::shared_ptr<SDL_Texture>(texture, [renderer](SDL_Texture* made) {
        detach_target(renderer, made);
        SDL_DestroyTexture(made);
    });
}

// The largest texture the renderer takes, and then the memory bound.
bool fits(SDL_Renderer* renderer, std::int64_t w, std::int64_t h) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    const int max_w = info.max_texture_width > 0 ? info.max_texture_width : texture_limit_unnamed;
    const int max_h = info.max_texture_height > 0 ? info.max_texture_height : texture_limit_unnamed;
    return w <= max_w && h <= max_h && w * h <= most_canvas_pixels;
}

std::int64_t stepped(std::int64_t size) {
    return (size + canvas_step - 1) / canvas_step * canvas_step;
}

// A texture for a picture of `w` x `h`: the renderer's canvas, grown when it
// is too small, or one of the picture's own while another picture holds it.
std::shared_ptr<SDL_Texture> target_for(SDL_Renderer* renderer, int w, int h) {
    if (!fits(renderer, w, h)) return nullptr;
    auto& list = canvases();
    auto canvas = std::find_if(list.begin(), list.end(),
                               [&](const Canvas& c) { return c.renderer == renderer; });
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    SDL_DisplayMode mode{};
    const bool on_a_screen =
        window != nullptr &&
        SDL_GetDesktopDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(window)), &mode) == 0 &&
        mode.w > 0 && mode.h > 0;
    // A window made far larger than its screen from outside draws its parts:
    // a canvas for it would take up to 256 MiB more while it stays so large.
    if (on_a_screen && std::int64_t{w} * h > most_screens_of_pixels * mode.w * mode.h) {
        return nullptr;
    }
    if (canvas != list.end() && canvas->texture.use_count() > 1) return make_target(renderer, w, h);
    // The size a canvas is made at now: the picture's and the screen's, in steps.
    std::int64_t want_w = w, want_h = h;
    if (on_a_screen) {
        want_w = std::max<std::int64_t>(want_w, mode.w);
        want_h = std::max<std::int64_t>(want_h, mode.h);
    }
    want_w = stepped(want_w);
    want_h = stepped(want_h);
    // A canvas grown for a window that has shrunk back since is let go, so
    // that a storm of resizes does not hold its memory for the rest of the run.
    const bool oversized = canvas != list.end() && canvas->texture &&
                           std::int64_t{canvas->w} * canvas->h > 2 * want_w * want_h;
    if (canvas != list.end() && canvas->texture && canvas->w >= w && canvas->h >= h && !oversized)
        return canvas->texture;
    if (canvas != list.end() && !oversized) {
        want_w = std::max<std::int64_t>(want_w, canvas->w);
        want_h = std::max<std::int64_t>(want_h, canvas->h);
    }
    if (!fits(renderer, want_w, want_h)) {
        want_w = w;
        want_h = h;
    }
    if (canvas == list.end()) canvas = list.insert(list.end(), Canvas{renderer, nullptr, 0, 0});
    canvas->texture.reset();  // the old one goes before the new one is made
    canvas->texture = make_target(renderer, static_cast<int>(want_w), static_cast<int>(want_h));
    canvas->w = canvas->texture ? static_cast<int>(want_w) : 0;
    canvas->h = canvas->texture ? static_cast<int>(want_h) : 0;
    return canvas->texture;
}

}  // namespace

bool window_drawable(SDL_Renderer* renderer) {
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    SDL_RendererInfo info{};
    if (window == nullptr || SDL_GetRendererInfo(renderer, &info) != 0) return true;
    const int max_w = info.max_texture_width > 0 ? info.max_texture_width : texture_limit_unnamed;
    const int max_h = info.max_texture_height > 0 ? info.max_texture_height : texture_limit_unnamed;
    // The window system's latest size: a GL driver reads the window's size
    // from the server itself when it draws.
    SDL_PumpEvents();
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (fits(renderer, w, h)) return true;
    const int back_w = std::min(w, max_w);
    const int back_h = static_cast<int>(
        std::min<std::int64_t>({h, max_h, most_canvas_pixels / std::max(back_w, 1)}));
    SDL_SetWindowSize(window, back_w, back_h);
    return false;
}

void release_canvas(SDL_Renderer* renderer) {
    auto& list = canvases();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Canvas& c) { return c.renderer == renderer; }),
               list.end());
}

void compose_picture(SDL_Renderer* renderer, Picture& picture, SDL_Color background) {
    if (SDL_RenderTargetSupported(renderer) != SDL_TRUE || picture.view.w <= 0 ||
        picture.view.h <= 0) {
        return;
    }
    std::shared_ptr<SDL_Texture> composed = target_for(renderer, picture.view.w, picture.view.h);
    if (!composed) return;  // the parts are copied instead
    SDL_Texture* const frame_target = SDL_GetRenderTarget(renderer);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(renderer, &viewport);
    if (SDL_SetRenderTarget(renderer, composed.get()) != 0) return;
    SDL_SetRenderDrawColor(renderer, background.r, background.g, background.b, background.a);
    SDL_RenderClear(renderer);
    draw_parts(renderer, picture);
    if (SDL_SetRenderTarget(renderer, frame_target) != 0) {
        fatal_sdl("Could not draw into the frame again");
    }
    SDL_RenderSetViewport(renderer, &viewport);
    picture.composed = std::move(composed);
    picture.band.reset();
    picture.titles.clear();
    picture.header.texture.reset();
    picture.number.texture.reset();
    for (Line& line : picture.lines) line.texture.reset();
    picture.rounds.clear();
}

void draw_picture(SDL_Renderer* renderer, const Picture& picture) {
    if (picture.composed) {
        const SDL_Rect part{0, 0, picture.view.w, picture.view.h};
        static_cast<void>(SDL_RenderCopy(renderer, picture.composed.get(), &part, &part));
    } else {
        draw_parts(renderer, picture);
    }
}
