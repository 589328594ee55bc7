#include "main/board.hpp"

#include "main/render.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace {

// SDL_ttf reads a text only up to its first NUL; cutting there ourselves
// keeps each name's own text and the row's " vs " between them.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The cursor stops at the largest value instead of wrapping back to the top
// of the board when a huge margin or very many rows run past 2^32 pixels.
std::uint32_t advance(std::uint32_t y, std::uint64_t by) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(y + by, top));
}

std::uint32_t line_height(TTF_Font* font) {
    return static_cast<std::uint32_t>(std::max(TTF_FontHeight(font), 0));
}

enum class Rendering { visible, whole };

void draw(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
          std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues,
          Rendering rendering) {
    TexturePtr band = create_band_texture(renderer);

    TextTexture header = render_text(renderer, header_font, header_text, header_colour);
    const ViewportSize view = viewport_size(renderer);
    const Area header_area{std::int64_t{view.w} - header.height - 10, std::int64_t{view.h} - 10,
                           header.width, header.height};

    // Room for the rows a screen can hold, however long the list: the first
    // pass stops at the bottom edge, and a taller screen only grows it.
    constexpr std::size_t rows_on_a_screen = 256;
    std::vector<Line> lines;
    lines.reserve(rows_on_a_screen);

    // The cursor only moves down: once it has reached the bottom edge, no
    // later title, band or row can show.
    const bool visible_only = rendering == Rendering::visible;
    const auto past_bottom = [&](std::uint32_t y) {
        return visible_only && std::int64_t{y} >= view.h;
    };
    const auto render_line = [&](std::initializer_list<std::string_view> parts, SDL_Color colour,
                                 std::int64_t left) {
        if (visible_only) {
            return render_visible_text(renderer, row_font, parts, colour, view.w - left);
        }
        std::string text;
        for (std::string_view part : parts) text += part;
        return render_text(renderer, row_font, text, colour);
    };

    std::uint32_t y = 0;
    std::uint64_t k = 0;
    for (const auto& queue : queues) {
        if (past_bottom(y)) break;
        const TextTexture title = render_line({up_to_nul(queue.stream_name)}, title_colour, 0);
        if (title.texture) {
            draw_texture(renderer, title.texture.get(), Area{0, y, title.width, title.height});
            y = advance(y, std::uint64_t{title.height} + margin);
        } else {
            // An empty title keeps the space of a one-line title.
            y = advance(y, std::uint64_t{line_height(row_font)} + margin);
        }

        for (const auto& match : queue.matches) {
            if (past_bottom(y)) break;
            TextTexture row = render_line(
                {up_to_nul(match.entrant1), " vs ", up_to_nul(match.entrant2)}, row_colour, 10);
            const std::uint32_t height = row.texture ? row.height : line_height(row_font);
            lines.push_back(Line{std::move(row.text), std::move(row.texture), height, row.width,
                                 y, k % 2 == 1});
            y = advance(y, std::uint64_t{height} + 2 * std::uint64_t{margin});
            ++k;
        }
    }

    for (const Line& line : lines) {
        if (line.odd) {
            draw_texture(renderer, band.get(),
                         Area{0, line.y, view.w, std::int64_t{line.height} + margin});
        }
    }

    draw_texture_rotated(renderer, header.texture.get(), header_area, -90.0, SDL_Point{0, 0});

    const std::uint32_t half = margin / 2;
    for (const Line& line : lines) {
        if (!line.texture) {
            continue;
        }
        draw_texture(renderer, line.texture.get(),
                     Area{10, std::int64_t{line.y} + half, line.width, line.height});
    }

    header.texture.reset();
    lines.clear();
    band.reset();
}

}  // namespace

void draw_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues) {
    draw(renderer, row_font, header_font, margin, queues, Rendering::visible);
}

void draw_board_whole(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin,
                      const std::vector<smashrequest::VuvadQueue>& queues) {
    draw(renderer, row_font, header_font, margin, queues, Rendering::whole);
}
