#include "support/board_drawing.hpp"

#include "main/fatal.hpp"
#include "main/text.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace {

std::uint32_t advance(std::uint32_t y, std::uint64_t by) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(y + by, top));
}

std::uint32_t max_texture_width(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.max_texture_width <= 0) return 0;
    return static_cast<std::uint32_t>(info.max_texture_width);
}

// Wider than any line a test lays out: the whole text.
constexpr std::int64_t whole = std::int64_t{1} << 40;

TextTexture whole_line(SDL_Renderer* renderer, FontSet& fonts,
                       const std::vector<std::string>& pieces, SDL_Color colour) {
    if (line_is_plain(fonts, pieces)) {
        // One SDL_ttf call of the joined text, rendered whole.
        std::string text;
        for (const std::string& piece : pieces) text += piece;
        TextTexture t = testsupport::render_text(renderer, fonts.row(), text, colour);
        if (!t.texture) {
            int w = 0;
            int h = 0;
            t.height = text.empty() || TTF_SizeUTF8(fonts.row(), text.c_str(), &w, &h) != 0
                           ? static_cast<std::uint32_t>(TTF_FontHeight(fonts.row()))
                           : static_cast<std::uint32_t>(h);
        }
        return t;
    }
    std::set<char32_t> missing;
    LaidLine line = lay_out_line(fonts, pieces, colour, whole, missing);
    if (line.surface) {
        TextTexture t =
            texture_from_text_surface(renderer, line.surface.get(), max_texture_width(renderer));
        t.height = line.height;
        return t;
    }
    TextTexture t;
    t.height = line.height;
    return t;
}

}  // namespace

namespace testsupport {

TextTexture render_text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color colour) {
    std::string shown{text.c_str()};
    if (shown.empty()) return {};
    SDL_ClearError();
    SurfacePtr surface{TTF_RenderUTF8_Blended(font, shown.c_str(), colour)};
    if (!surface) {
        // SDL_ttf refuses a text of zero width (say, only a zero-width
        // space). That is a name with nothing to show, not a failure.
        int w = 0;
        int h = 0;
        if (TTF_SizeUTF8(font, shown.c_str(), &w, &h) == 0 && w == 0) return {};
        fatal_sdl("SDL2 error", "rendering a text of " + std::to_string(shown.size()) +
                                    " bytes in a font with lines " +
                                    std::to_string(TTF_FontHeight(font)) + " px high");
    }
    TextTexture result =
        texture_from_text_surface(renderer, surface.get(), max_texture_width(renderer));
    result.text = std::move(shown);
    return result;
}

}  // namespace testsupport

namespace testsupport {

FileFonts::FileFonts(const char* row_path, int row_size, const char* header_path, int header_size)
    : rows(font_file_at(row_path), row_size, "font", false),
      header(font_file_at(header_path), header_size, "font_departure", false) {}

}  // namespace testsupport

void draw_board(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues) {
    FontSet rows(row_font, nullptr, 0, "font");
    FontSet header(header_font, nullptr, 0, "font_departure");
    draw_board(renderer, BoardFonts{&rows, &header}, margin, queues);
}

void draw_board(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                const std::vector<smashrequest::VuvadQueue>& queues) {
    draw_picture(renderer, prepare_board(renderer, fonts, margin, queues));
}

void draw_board_whole(SDL_Renderer* renderer, TTF_Font* row_font, TTF_Font* header_font,
                      std::uint32_t margin, const std::vector<smashrequest::VuvadQueue>& queues) {
    FontSet rows(row_font, nullptr, 0, "font");
    FontSet header(header_font, nullptr, 0, "font_departure");
    draw_board_whole(renderer, BoardFonts{&rows, &header}, margin, queues);
}

void draw_board_whole(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                      const std::vector<smashrequest::VuvadQueue>& queues) {
    TexturePtr band = create_band_texture(renderer);
    const TextTexture header =
        testsupport::render_text(renderer, fonts.header->row(), header_text, header_colour);
    const ViewportSize view = viewport_size(renderer);

    struct Row {
        TextTexture text;
        std::uint32_t y;
        bool odd;
    };
    std::vector<Row> rows;
    std::uint32_t y = 0;
    std::uint64_t k = 0;
    for (const auto& queue : queues) {
        const TextTexture title =
            whole_line(renderer, *fonts.rows, title_pieces(queue.stream_name), title_colour);
        if (title.texture) {
            draw_texture(renderer, title.texture.get(), Area{0, y, title.width, title.height});
        }
        y = advance(y, std::uint64_t{title.height} + margin);
        for (const auto& match : queue.matches) {
            TextTexture text = whole_line(renderer, *fonts.rows,
                                          row_pieces(match.entrant1, match.entrant2), row_colour);
            const std::uint32_t height = text.height;
            rows.push_back(Row{std::move(text), y, k % 2 == 1});
            y = advance(y, std::uint64_t{height} + 2 * std::uint64_t{margin});
            ++k;
        }
    }
    for (const Row& row : rows) {
        if (row.odd) {
            draw_texture(renderer, band.get(),
                         Area{0, row.y, view.w, std::int64_t{row.text.height} + margin});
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
