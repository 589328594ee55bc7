#include "main/board/board.hpp"

#include "main/board/render.hpp"
#include "main/board/text.hpp"
#include "main/fatal.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The cursor stops at the largest value instead of wrapping back to the top
// of the board when a huge margin or very many rows run past 2^32 pixels.
std::uint32_t advance(std::uint32_t y, std::uint64_t by) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(y + by, top));
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return text;
}

// A row's line lies half a margin below the top of its slot of its height
// and two margins: other fonts' ink may take the rest of the slot, never
// the next one.
InkRoom row_ink_room(std::uint32_t margin) { return {margin / 2, margin - margin / 2 + margin}; }

// --- the rounds at the right of the rows -------------------------------------

// Between the names and the round column, and between the column and the
// header's column.
constexpr std::int64_t round_gap = 10;

// One round text, laid out once for all the rows that show it.
struct LaidRound {
    LaidLine line;  // no surface: the text draws nothing, and no round shows
    std::set<char32_t> missing;
};

// The round texts of one list and the column they line up in.
struct RoundColumn {
    std::map<std::string, LaidRound, std::less<>> rounds;
    std::int64_t right = 0;  // where every round text ends
    std::int64_t left = 0;   // where the widest begins
    bool cancelled = false;

    // The round a row of `match` shows, or nothing.
    const LaidRound* of(const smashrequest::Match& match) const {
        const auto found = rounds.find(board_name(match.round_text));
        return found != rounds.end() && found->second.line.surface ? &found->second : nullptr;
    }
};

// The column ends a gap short of the header's column; it is as wide as the
// widest round text, up to a third of the width, so that the names keep
// most of the row.
RoundColumn lay_out_rounds(FontSet& fonts, ViewportSize view, std::uint32_t margin,
                           std::uint32_t header_height,
                           const std::vector<smashrequest::VuvadQueue>& queues,
                           const std::atomic<bool>* cancel) {
    RoundColumn column;
    column.right = std::int64_t{view.w} - header_height - 10 - round_gap;
    const std::int64_t most = std::max(view.w / 3, 1);
    std::int64_t widest = 0;
    for (const auto& queue : queues) {
        for (const auto& match : queue.matches) {
            const std::string_view text = board_name(match.round_text);
            if (text.empty() || column.rounds.find(text) != column.rounds.end()) continue;
            LaidRound& round = column.rounds[std::string(text)];
            round.line = lay_out_line(fonts, round_pieces(text), round_colour, most, round.missing,
                                      cancel, row_ink_room(margin));
            if (cancel != nullptr && cancel->load()) {
                column.cancelled = true;
                return column;
            }
            if (round.line.surface) widest = std::max<std::int64_t>(widest, round.line.surface->w);
        }
    }
    column.left = column.right - widest;
    return column;
}

// A row's names and its round side by side on one baseline: the row's
// height, and how far below the row's text line each begins.
struct SideBySide {
    std::uint32_t height = 0;
    std::uint32_t names_down = 0;
    std::uint32_t round_down = 0;
};

SideBySide side_by_side(const LaidLine& names, const LaidLine& round) {
    const auto descent = [](const LaidLine& line) {
        return line.height - std::min(line.ascent, line.height);
    };
    const std::uint32_t ascent = std::max(names.ascent, round.ascent);
    return {ascent + std::max(descent(names), descent(round)), ascent - names.ascent,
            ascent - round.ascent};
}

// The height of each row as the layout places it: its names' line, or,
// where its round shows, the names and the round on one baseline. Only the
// height is wanted: one column is rendered.
class RowHeights {
public:
    RowHeights(const BoardFonts& fonts, const std::atomic<bool>* cancel)
        : fonts_(fonts), cancel_(cancel) {}

    std::uint32_t of(const smashrequest::Match& match, std::set<char32_t>& missing) {
        const LaidLine names =
            lay_out_line(*fonts_.rows, row_pieces(match.entrant1, match.entrant2), row_colour, 1,
                         missing, cancel_);
        const std::string_view text = board_name(match.round_text);
        if (!fonts_.show_round || text.empty()) return names.height;
        auto found = rounds_.find(text);
        if (found == rounds_.end()) {
            LaidLine round =
                lay_out_line(*fonts_.rows, round_pieces(text), round_colour, 1, missing, cancel_);
            if (!round.surface) round.height = 0;
            found = rounds_.emplace(std::string(text), std::move(round)).first;
        }
        const LaidLine& round = found->second;
        return round.height == 0 ? names.height : side_by_side(names, round).height;
    }

private:
    const BoardFonts& fonts_;
    const std::atomic<bool>* cancel_;
    // The rounds' heights and baselines; a height of 0: the round does not show.
    std::map<std::string, LaidLine, std::less<>> rounds_;
};

// The page number in the row font and the title colour, on the first
// title's line, ending 10 px short of the turned header's column.
void place_page_number(const BoardFonts& fonts, BoardLayout& layout) {
    const std::string text = page_number_text(layout.page.page, layout.page.count);
    layout.number.reset(TTF_RenderUTF8_Blended(fonts.rows->row(), text.c_str(), title_colour));
    if (!layout.number) fatal_sdl("Could not render the page number");
    const std::int64_t header_x = std::int64_t{layout.view.w} - layout.header.height - 10;
    layout.number_area =
        Area{header_x - 10 - layout.number->w, 0, layout.number->w, layout.number->h};
}

}  // namespace

std::optional<std::string> board_fonts_cannot_show(SDL_Renderer* renderer, TTF_Font* row_font,
                                                   TTF_Font* header_font) {
    if (auto message = font_cannot_show(renderer, row_font, {"font", "font_size"},
                                        FontSide::across_height, "Ann vs Bob")) {
        return message;
    }
    return font_cannot_show(renderer, header_font, {"font_departure", "font_size_departure"},
                            FontSide::across_width, header_text);
}

std::string page_number_text(std::size_t page, std::size_t count) {
    return std::to_string(page + 1) + "/" + std::to_string(count);
}

BoardLayout lay_out_board(const BoardFonts& fonts, ViewportSize view, std::uint32_t margin,
                          const QueueList& queues, PageOf page, const std::atomic<bool>* cancel) {
    BoardLayout layout;
    layout.view = view;
    layout.margin = margin;
    layout.page = page;
    layout.all_streams = queues.size();
    for (const auto& queue : queues) layout.all_rows += queue.matches.size();
    std::set<char32_t> no_letters;
    std::uint32_t header_height = 0;
    {
        const std::vector<std::string> pieces{header_text};
        // Turned, the header's columns run up from 10 px above the bottom edge.
        LaidLine header = lay_out_line(*fonts.header, pieces, header_colour,
                                       std::int64_t{view.h} - 10, no_letters);
        header_height = header.height;
        layout.header = {std::move(header.surface), joined(pieces), header.height, 0, false};
    }
    // A title on the page number's line ends short of it.
    std::int64_t number_line = 0;
    std::int64_t title_width = view.w;
    if (page.count > 1) {
        place_page_number(fonts, layout);
        number_line = layout.number_area.h;
        title_width = std::max<std::int64_t>(layout.number_area.x - 10, 1);
    }
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    RoundColumn column;
    if (fonts.show_round) {
        column = lay_out_rounds(*fonts.rows, view, margin, header_height, queues, cancel);
        if (column.cancelled) {
            layout.cancelled = true;
            return layout;
        }
    }

    // The cursor only moves down: once it has reached the bottom edge, no
    // later title, band or row can show.
    const auto past_bottom = [&](std::uint32_t y) { return std::int64_t{y} >= view.h; };
    const auto fits_whole = [&](std::uint32_t top, std::uint64_t height) {
        return std::uint64_t{top} + height <= static_cast<std::uint64_t>(std::max(view.h, 0));
    };
    std::uint32_t y = 0;
    std::uint64_t k = 0;
    std::vector<std::string> lines;
    for (const auto& queue : queues) {
        if (past_bottom(y)) break;
        std::set<char32_t> missing;
        const std::vector<std::string> title_text = title_pieces(queue.stream_name);
        const std::int64_t visible = std::int64_t{y} < number_line ? title_width : view.w;
        // Other fonts' ink may reach into the gap below a title, and into
        // a row's margins.
        LaidLine title = lay_out_line(*fonts.rows, title_text, title_colour, visible, missing,
                                      cancel, InkRoom{0, margin});
        const std::uint32_t title_height = title.height;
        layout.titles.push_back({std::move(title.surface), joined(title_text), title_height, y,
                                 false, title.ink_above});
        const bool title_whole = fits_whole(y, std::uint64_t{title_height} + margin);
        if (title_whole && queue.matches.empty()) ++layout.streams_whole;
        y = advance(y, std::uint64_t{title_height} + margin);
        bool first_row = true;

        for (const auto& match : queue.matches) {
            if (past_bottom(y)) break;
            if (cancelled()) {
                layout.cancelled = true;
                return layout;
            }
            const LaidRound* round = column.of(match);
            // Names that meet a round end a gap short of the round column.
            const std::int64_t names_end = round != nullptr ? column.left - round_gap : view.w;
            const std::vector<std::string> text = row_pieces(match.entrant1, match.entrant2);
            LaidLine row = lay_out_line(*fonts.rows, text, row_colour, names_end - 10, missing,
                                        cancel, row_ink_room(margin));
            if (cancelled()) {
                layout.cancelled = true;
                return layout;
            }
            std::uint32_t height = row.height;
            std::uint32_t names_down = 0;
            if (round != nullptr) {
                const SideBySide shared = side_by_side(row, round->line);
                height = shared.height;
                names_down = shared.names_down;
                missing.insert(round->missing.begin(), round->missing.end());
                SurfacePtr copy(SDL_DuplicateSurface(round->line.surface.get()));
                if (!copy) fatal_sdl("Could not copy a text surface");
                const std::int64_t x = column.right - copy->w;
                layout.rounds.push_back({std::move(copy), x, advance(y, shared.round_down),
                                         round->line.height, round->line.ink_above});
            }
            layout.rows.push_back({std::move(row.surface), joined(text), height, y, k % 2 == 1,
                                   row.ink_above, names_down});
            if (fits_whole(y, std::uint64_t{height} + 2 * std::uint64_t{margin})) {
                ++layout.rows_whole;
                if (first_row && title_whole) ++layout.streams_whole;
            }
            first_row = false;
            y = advance(y, std::uint64_t{height} + 2 * std::uint64_t{margin});
            ++k;
        }
        const std::string line = missing_letters_line(missing, queue.stream_name);
        if (!line.empty()) lines.push_back(line);
    }
    if (!lines.empty()) {
        std::string all = lines.front();
        for (std::size_t i = 1; i < lines.size(); ++i) all += "; " + lines[i];
        if (FontSet::first_time(all)) error_line(all);
    }
    const std::string broken = broken_letters_line(*fonts.rows);
    if (!broken.empty() && FontSet::first_time(broken)) error_line(broken);
    return layout;
}

Picture picture_of(SDL_Renderer* renderer, BoardLayout& layout) {
    Picture picture;
    picture.view = layout.view;
    picture.margin = layout.margin;
    picture.band = create_band_texture(renderer);
    const ViewportSize view = layout.view;

    LaidLine header{std::move(layout.header.surface), layout.header.height};
    picture.header = texture_of_line(renderer, header);
    picture.header.text = layout.header.text;
    picture.header_area =
        Area{std::int64_t{view.w} - picture.header.height - 10, std::int64_t{view.h} - 10,
             picture.header.width, picture.header.height};
    for (BoardLayout::Text& title : layout.titles) {
        const int ink_height = title.surface ? title.surface->h : 0;
        LaidLine line{std::move(title.surface), title.height, title.ink_above};
        TextTexture texture = texture_of_line(renderer, line);
        if (texture.texture) {
            picture.titles.push_back(
                {std::move(texture.texture),
                 Area{0, std::int64_t{title.y} - title.ink_above, texture.width, ink_height}});
        }
    }
    for (BoardLayout::Text& row : layout.rows) {
        const auto ink_height = static_cast<std::uint32_t>(row.surface ? row.surface->h : 0);
        LaidLine line{std::move(row.surface), row.height, row.ink_above};
        TextTexture texture = texture_of_line(renderer, line);
        picture.lines.push_back(Line{std::move(row.text), std::move(texture.texture), row.height,
                                     texture.width, row.y, row.odd, row.ink_above, ink_height,
                                     row.down});
    }
    const std::uint32_t half = layout.margin / 2;
    for (BoardLayout::Round& round : layout.rounds) {
        const int ink_height = round.surface ? round.surface->h : 0;
        LaidLine line{std::move(round.surface), round.height, round.ink_above};
        TextTexture texture = texture_of_line(renderer, line);
        if (texture.texture) {
            picture.rounds.push_back({std::move(texture.texture),
                                      Area{round.x, std::int64_t{round.y} + half - round.ink_above,
                                           texture.width, ink_height}});
        }
    }
    if (layout.number) {
        TextTexture number = texture_from_text_surface(renderer, layout.number.get(), 0);
        if (number.texture) picture.number = {std::move(number.texture), layout.number_area};
        layout.number.reset();
    }
    compose_picture(renderer, picture, background_colour);
    return picture;
}

Picture prepare_board(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                      const QueueList& queues, PageOf page) {
    BoardLayout layout = lay_out_board(fonts, viewport_size(renderer), margin, queues, page);
    return picture_of(renderer, layout);
}

std::vector<QueueHeights> board_entry_heights(const BoardFonts& fonts, std::uint32_t margin,
                                              const QueueList& queues, std::uint64_t room,
                                              const std::atomic<bool>* cancel) {
    std::vector<QueueHeights> heights;
    std::set<char32_t> missing;
    std::uint64_t total = 0;
    RowHeights rows(fonts, cancel);
    const auto add = [&](std::uint64_t height) {
        total = std::min(total + height, std::numeric_limits<std::uint64_t>::max() / 2);
        return height;
    };
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    for (const auto& queue : queues) {
        if (total > room) break;
        QueueHeights& entry = heights.emplace_back();
        // Only the height is wanted: one column is rendered.
        entry.title = add(lay_out_line(*fonts.rows, title_pieces(queue.stream_name), title_colour,
                                       1, missing, cancel)
                              .height +
                          margin);
        for (const auto& match : queue.matches) {
            if (total > room) break;
            if (cancelled()) return {};
            entry.rows.push_back(add(rows.of(match, missing) + 2 * std::uint64_t{margin}));
        }
    }
    if (cancelled()) return {};
    return heights;
}
