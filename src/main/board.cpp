#include "main/board.hpp"

#include "main/render.hpp"
#include "main/text.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace {

constexpr std::string_view row_font_key = "font";
constexpr std::string_view header_font_key = "font_departure";

// The cursor stops at the largest value instead of wrapping back to the top
// of the board when a huge margin or very many rows run past 2^32 pixels.
std::uint32_t advance(std::uint32_t y, std::uint64_t by) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(y + by, top));
}

std::uint32_t line_height(TTF_Font* font) {
    return static_cast<std::uint32_t>(std::max(TTF_FontHeight(font), 0));
}

// A text's height on the board: an empty one keeps the space of a line.
std::uint32_t height_of(const TextTexture& text, TTF_Font* font) {
    return text.height != 0 ? text.height : line_height(font);
}

}  // namespace

Picture prepare_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues) {
    Picture picture;
    picture.view = viewport_size(renderer);
    picture.margin = margin;
    picture.band = create_band_texture(renderer);
    const ViewportSize view = picture.view;

    // Turned, the header's columns run up from 10 px above the bottom edge.
    picture.header = render_visible(renderer, header_font, header_font_key, header_text,
                                    header_colour, std::int64_t{view.h} - 10);
    picture.header_area =
        Area{std::int64_t{view.w} - picture.header.height - 10, std::int64_t{view.h} - 10,
             picture.header.width, picture.header.height};

    // The cursor only moves down: once it has reached the bottom edge, no
    // later title, band or row can show.
    const auto past_bottom = [&](std::uint32_t y) { return std::int64_t{y} >= view.h; };
    std::uint32_t y = 0;
    std::uint64_t k = 0;
    for (const auto& queue : queues) {
        if (past_bottom(y)) break;
        TextTexture title = render_visible(renderer, row_font, row_font_key,
                                           title_text(queue.stream_name), title_colour, view.w);
        const std::uint32_t title_height = height_of(title, row_font);
        if (title.texture) {
            picture.titles.push_back(
                {std::move(title.texture), Area{0, y, title.width, title.height}});
        }
        y = advance(y, std::uint64_t{title_height} + margin);

        for (const auto& match : queue.matches) {
            if (past_bottom(y)) break;
            TextTexture row = render_visible(renderer, row_font, row_font_key,
                                             row_text(match.entrant1, match.entrant2), row_colour,
                                             std::int64_t{view.w} - 10);
            const std::uint32_t height = height_of(row, row_font);
            picture.lines.push_back(Line{std::move(row.text), std::move(row.texture), height,
                                         row.width, y, k % 2 == 1});
            y = advance(y, std::uint64_t{height} + 2 * std::uint64_t{margin});
            ++k;
        }
    }
    compose_picture(renderer, picture, background_colour);
    return picture;
}

namespace {

// The height SDL_ttf gives the whole text, as render_visible keeps it: a
// glyph reaching past the font's line makes it taller.
std::uint64_t text_height(TTF_Font* font, const std::string& text) {
    int w = 0;
    int h = 0;
    if (text.empty() || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0 || w <= 0 || h <= 0) {
        return line_height(font);
    }
    return static_cast<std::uint64_t>(h);
}

}  // namespace

std::vector<QueueHeights> board_entry_heights(TTF_Font* row_font, std::uint32_t margin,
                                              const std::vector<smashrequest::VuvadQueue>& queues,
                                              std::uint64_t room) {
    std::vector<QueueHeights> heights;
    std::uint64_t total = 0;
    const auto add = [&](std::uint64_t height) {
        total = std::min(total + height, std::numeric_limits<std::uint64_t>::max() / 2);
        return height;
    };
    for (const auto& queue : queues) {
        if (total > room) break;
        QueueHeights& entry = heights.emplace_back();
        entry.title = add(text_height(row_font, title_text(queue.stream_name)) + margin);
        for (const auto& match : queue.matches) {
            if (total > room) break;
            const std::string text = row_text(match.entrant1, match.entrant2);
            entry.rows.push_back(add(text_height(row_font, text) + 2 * std::uint64_t{margin}));
        }
    }
    return heights;
}

void draw_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues) {
    draw_picture(renderer, prepare_board(renderer, row_font, header_font, margin, queues));
}

void draw_board_whole(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues) {
    TexturePtr band = create_band_texture(renderer);
    const TextTexture header = render_text(renderer, header_font, header_text, header_colour);
    const ViewportSize view = viewport_size(renderer);

    struct Row {
        TextTexture text;
        std::uint32_t height;
        std::uint32_t y;
        bool odd;
    };
    std::vector<Row> rows;
    std::uint32_t y = 0;
    std::uint64_t k = 0;
    for (const auto& queue : queues) {
        const TextTexture title =
            render_text(renderer, row_font, title_text(queue.stream_name), title_colour);
        if (title.texture) {
            draw_texture(renderer, title.texture.get(), Area{0, y, title.width, title.height});
        }
        y = advance(y,
                    std::uint64_t{title.texture ? title.height : line_height(row_font)} + margin);
        for (const auto& match : queue.matches) {
            TextTexture text = render_text(renderer, row_font,
                                           row_text(match.entrant1, match.entrant2), row_colour);
            const std::uint32_t height = text.texture ? text.height : line_height(row_font);
            rows.push_back(Row{std::move(text), height, y, k % 2 == 1});
            y = advance(y, std::uint64_t{height} + 2 * std::uint64_t{margin});
            ++k;
        }
    }
    for (const Row& row : rows) {
        if (row.odd) {
            draw_texture(renderer, band.get(),
                         Area{0, row.y, view.w, std::int64_t{row.height} + margin});
        }
    }
    draw_texture_rotated(renderer, header.texture.get(),
                         Area{std::int64_t{view.w} - header.height - 10, std::int64_t{view.h} - 10,
                              header.width, header.height},
                         -90.0, SDL_Point{0, 0});
    for (const Row& row : rows) {
        if (row.text.texture) {
            draw_texture(
                renderer, row.text.texture.get(),
                Area{10, std::int64_t{row.y} + margin / 2, row.text.width, row.text.height});
        }
    }
}
