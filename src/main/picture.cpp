#include "main/picture.hpp"

void draw_picture(SDL_Renderer* renderer, const Picture& picture) {
    for (const PlacedTexture& title : picture.titles) {
        draw_texture(renderer, title.texture.get(), title.area);
    }
    for (const Line& line : picture.lines) {
        if (line.odd) {
            draw_texture(renderer, picture.band.get(),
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
                         Area{10, std::int64_t{line.y} + half, line.width, line.height});
        }
    }
}
