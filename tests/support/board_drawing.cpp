#include "support/board_drawing.hpp"

#include "main/board/itemize.hpp"
#include "main/board/text.hpp"
#include "main/fatal.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

namespace {

// Adds in 64 bits and stops at the largest 32-bit value instead of wrapping to the top of the
// board: 4294967290 plus 20 gives 4294967295.
std::uint32_t advance(std::uint32_t y, std::uint64_t by) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(y + by, top));
}

// Returns 0 when the renderer cannot be queried or reports no limit.
std::uint32_t max_texture_width(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.max_texture_width <= 0) return 0;
    return static_cast<std::uint32_t>(info.max_texture_width);
}

// Wider than any line a test lays out: the whole text.
constexpr std::int64_t whole = std::int64_t{1} << 40;

// A part of a line rendered whole: where it lies from the line's left
// end, the rows of its texture above the line, and the column left of
// which nothing of it shows.
struct Segment {
    TextTexture text;
    std::int64_t x = 0;
    std::uint32_t ink_above = 0;
    std::uint32_t ink_height = 0;
    std::int64_t clip_left = 0;
};

struct WholeLine {
    std::vector<Segment> segments;
    std::uint32_t height = 0;
};

// A line drawn the plain way: a line the row font draws whole is one
// SDL_ttf call of its text; any other is laid out whole, except that the
// first right-to-left piece that does not end within `columns` is laid out
// alone, ends at the last column and is cut where it begins.
WholeLine whole_line(SDL_Renderer* renderer, FontSet& fonts, const std::vector<std::string>& pieces,
                     SDL_Color colour, InkRoom room, std::int64_t columns) {
    WholeLine out;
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
        out.height = t.height;
        out.segments.push_back({std::move(t), 0, 0, out.height, 0});
        return out;
    }
    out.height = static_cast<std::uint32_t>(std::max(TTF_FontHeight(fonts.row()), 0));
    const auto laid = [&](const std::vector<std::string>& part) {
        std::set<char32_t> missing;
        return lay_out_line(fonts, part, colour, whole, missing, nullptr, room);
    };
    const auto segment_of = [&](SDL_Surface* surface, const LaidLine& line, std::int64_t x,
                                std::int64_t clip_left) {
        Segment segment;
        segment.text = texture_from_text_surface(renderer, surface, max_texture_width(renderer));
        segment.ink_above = line.ink_above;
        segment.ink_height = segment.text.height;
        segment.x = x;
        segment.clip_left = clip_left;
        return segment;
    };
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::set<char32_t> missing;
        if (!itemize_line(fonts, {pieces[k]}, missing).pieces.front().right_to_left) continue;
        // The pieces before it as the whole line lays them out: a
        // right-to-left mark after them keeps them off the one-call path,
        // as this piece does in the whole line, and draws nothing.
        std::vector<std::string> before(pieces.begin(),
                                        pieces.begin() + static_cast<std::ptrdiff_t>(k));
        before.emplace_back("\u200f");
        LaidLine start = laid(before);
        const std::int64_t x = start.surface ? start.surface->w : 0;
        LaidLine line = laid({pieces[k]});
        if (!line.surface || x + line.surface->w <= columns) continue;
        if (std::int64_t{line.surface->w} * line.surface->h > std::int64_t{1} << 24) {
            // Larger than the board renders a run whole: drawn as the board
            // cuts it.
            std::set<char32_t> missing;
            line = lay_out_line(fonts, {pieces[k]}, colour, columns - x, missing, nullptr, room);
        }
        if (start.surface) out.segments.push_back(segment_of(start.surface.get(), start, 0, 0));
        // Only its right end shows: that much of it becomes a texture.
        const int w = line.surface->w;
        const int shown = static_cast<int>(std::clamp<std::int64_t>(columns - x, 1, w));
        // Copied row by row: SDL's blit misplaces columns of a surface this wide.
        SurfacePtr end{SDL_CreateRGBSurfaceWithFormat(0, shown, line.surface->h, 32,
                                                      line.surface->format->format)};
        for (int y = 0; y < line.surface->h; ++y) {
            std::memcpy(static_cast<Uint8*>(end->pixels) + y * end->pitch,
                        static_cast<const Uint8*>(line.surface->pixels) +
                            static_cast<std::ptrdiff_t>(y) * line.surface->pitch +
                            static_cast<std::ptrdiff_t>(w - shown) * 4,
                        static_cast<std::size_t>(shown) * 4);
        }
        SDL_SetSurfaceBlendMode(end.get(), SDL_BLENDMODE_BLEND);
        out.segments.push_back(segment_of(end.get(), line, columns - shown, x));
        return out;
    }
    LaidLine line = laid(pieces);
    if (line.surface) out.segments.push_back(segment_of(line.surface.get(), line, 0, 0));
    return out;
}

// Draws the segments of a line whose top is at `y` and left end at `left`.
void draw_line(SDL_Renderer* renderer, const WholeLine& line, std::int64_t left, std::int64_t y) {
    for (const Segment& s : line.segments) {
        if (!s.text.texture) continue;
        const SDL_Rect clip = limit_rect(Area{left + s.clip_left, -(1 << 29), 1 << 30, 1 << 30});
        SDL_RenderSetClipRect(renderer, &clip);
        draw_texture(renderer, s.text.texture.get(),
                     Area{left + s.x, y - s.ink_above, s.text.width, s.ink_height});
        SDL_RenderSetClipRect(renderer, nullptr);
    }
}

}  // namespace

namespace testsupport {

TextTexture render_text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color colour) {
    // Cuts the text at its first NUL, as SDL_ttf would, so the text stored in the result is what
    // was drawn.
    std::string shown{text.c_str()};
    if (shown.empty()) return {};
    // Clears any older error, so that one read after a failure belongs to this rendering.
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
    // BoardFonts only points to these two sets, so they have to live until the drawing call
    // returns.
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
        WholeLine line;
        std::uint32_t y;
        bool odd;
    };
    std::vector<Row> rows;
    std::uint32_t y = 0;
    std::uint64_t k = 0;
    for (const auto& queue : queues) {
        const WholeLine title = whole_line(renderer, *fonts.rows, title_pieces(queue.stream_name),
                                           title_colour, InkRoom{0, margin}, view.w);
        draw_line(renderer, title, 0, y);
        y = advance(y, std::uint64_t{title.height} + margin);
        for (const auto& match : queue.matches) {
            WholeLine text = whole_line(
                renderer, *fonts.rows, row_pieces(match.entrant1, match.entrant2), row_colour,
                InkRoom{margin / 2, 2 * margin - margin / 2}, std::int64_t{view.w} - 10);
            const std::uint32_t height = text.height;
            rows.push_back(Row{std::move(text), y, k % 2 == 1});
            y = advance(y, std::uint64_t{height} + 2 * std::uint64_t{margin});
            ++k;
        }
    }
    for (const Row& row : rows) {
        if (row.odd) {
            draw_texture(renderer, band.get(),
                         Area{0, row.y, view.w, std::int64_t{row.line.height} + margin});
        }
    }
    draw_texture_rotated(renderer, header.texture.get(),
                         Area{std::int64_t{view.w} - header.height - 10, std::int64_t{view.h} - 10,
                              header.width, header.height},
                         -90.0, SDL_Point{0, 0});
    for (const Row& row : rows) {
        draw_line(renderer, row.line, 10, std::int64_t{row.y} + margin / 2);
    }
}
