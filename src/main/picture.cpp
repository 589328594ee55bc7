/*
 * Draws a board from its textures and, where the renderer allows it, merges them into one texture
 * the size of the view, so that a frame needs a single copy. Both ways go through draw_parts(),
 * and draw_picture() takes the merged texture when there is one.
 */
#include "main/picture.hpp"

#include "main/fatal.hpp"

namespace {

// Parts go from back to front: the bands come before the text of the lines, or they would be
// painted over it.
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
    // Half the margin goes above the text: with y 100, height 30 and margin 20 the band covers 100
    // to 150 and the text 110 to 140.
    const std::uint32_t half = picture.margin / 2;
    for (const Line& line : picture.lines) {
        if (line.texture) {
            draw_texture(renderer, line.texture.get(),
                         Area{10, std::int64_t{line.y} + half, line.width, line.height});
        }
    }
}

}  // namespace

void compose_picture(SDL_Renderer* renderer, Picture& picture, SDL_Color background) {
    if (SDL_RenderTargetSupported(renderer) != SDL_TRUE || picture.view.w <= 0 ||
        picture.view.h <= 0) {
        return;
    }
    TexturePtr composed{SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_TARGET, picture.view.w,
                                          picture.view.h)};
    if (!composed) return;  // the parts are copied instead
    SDL_Texture* const frame_target = SDL_GetRenderTarget(renderer);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(renderer, &viewport);
    if (SDL_SetRenderTarget(renderer, composed.get()) != 0) return;
    SDL_SetRenderDrawColor(renderer, background.r, background.g, background.b, background.a);
    SDL_RenderClear(renderer);
    draw_parts(renderer, picture);
    // Going on would send later frames into the texture and not to the screen, so this failure is
    // fatal.
    if (SDL_SetRenderTarget(renderer, frame_target) != 0) {
        fatal_sdl("Could not draw into the frame again");
    }
    SDL_RenderSetViewport(renderer, &viewport);
    SDL_SetTextureBlendMode(composed.get(), SDL_BLENDMODE_NONE);
    picture.composed = std::move(composed);
    // The parts are released only now, since every earlier return leaves them to be drawn one by
    // one. Their sizes and places stay; prepare_page() still reads header_area.
    picture.band.reset();
    picture.titles.clear();
    picture.header.texture.reset();
    for (Line& line : picture.lines) line.texture.reset();
}

void draw_picture(SDL_Renderer* renderer, const Picture& picture) {
    if (picture.composed) {
        draw_texture(renderer, picture.composed.get(), Area{0, 0, picture.view.w, picture.view.h});
    } else {
        draw_parts(renderer, picture);
    }
}
