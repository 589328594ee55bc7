/*
 * Turns stream queues into a picture in two steps. The layout step renders text to surfaces and
 * fixes positions without a renderer, and it can be cancelled through a flag; the picture step
 * then makes textures from those surfaces, using them up. Measuring entry heights follows the same
 * spacing rule as the layout: a title takes its height plus one margin, a row its height plus two.
 */
#include "main/board.hpp"

#include "main/fatal.hpp"
#include "main/render.hpp"
#include "main/text.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// The cursor stops at the largest value instead of wrapping back to the top
// of the board when a huge margin or very many rows run past 2^32 pixels.
std::uint32_t advance(std::uint32_t y, std::uint64_t by) {
    // The sum is made in 64 bits before it is cut: 4294967290 + 10 gives 4294967300, which is
    // stored as 4294967295.
    constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(y + by, top));
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return text;
}

// The page number in the row font and the title colour, on the first
// title's line, ending 10 px short of the turned header's column.
void place_page_number(const BoardFonts& fonts, BoardLayout& layout) {
    const std::string text = page_number_text(layout.page.page, layout.page.count);
    layout.number.reset(TTF_RenderUTF8_Blended(fonts.rows->row(), text.c_str(), title_colour));
    if (!layout.number) fatal_sdl("Could not render the page number");
    // The header must be laid out first, as its height is read here. In a view 1280 wide with a
    // header 47 high, header_x is 1223, and a number 50 wide runs from 1163 to 1213.
    const std::int64_t header_x = std::int64_t{layout.view.w} - layout.header.height - 10;
    layout.number_area =
        Area{header_x - 10 - layout.number->w, 0, layout.number->w, layout.number->h};
}

}  // namespace

// Returns the first problem found, the row font's before the header font's, or nothing when both
// pass. The header is measured across the width because it is drawn turned.
std::optional<std::string> board_fonts_cannot_show(SDL_Renderer* renderer, TTF_Font* row_font,
                                                   TTF_Font* header_font) {
    if (auto message = font_cannot_show(renderer, row_font, {"font", "font_size"},
                                        FontSide::across_height, "Ann vs Bob")) {
        return message;
    }
    return font_cannot_show(renderer, header_font, {"font_departure", "font_size_departure"},
                            FontSide::across_width, header_text);
}

// Pages count from 0 inside the program and from 1 on the board: page 0 of 3 reads "1/3".
std::string page_number_text(std::size_t page, std::size_t count) {
    return std::to_string(page + 1) + "/" + std::to_string(count);
}

BoardLayout lay_out_board(const BoardFonts& fonts, ViewportSize view, std::uint32_t margin,
                          const QueueList& queues, PageOf page, const std::atomic<bool>* cancel) {
    BoardLayout layout;
    layout.view = view;
    layout.margin = margin;
    layout.page = page;
    // These two totals cover the whole list, while titles and rows below hold only what starts
    // above the bottom edge.
    layout.all_streams = queues.size();
    for (const auto& queue : queues) layout.all_rows += queue.matches.size();
    std::set<char32_t> no_letters;
    {
        const std::vector<std::string> pieces{header_text};
        // Turned, the header's columns run up from 10 px above the bottom edge.
        LaidLine header = lay_out_line(*fonts.header, pieces, header_colour,
                                       std::int64_t{view.h} - 10, no_letters);
        layout.header = {std::move(header.surface), joined(pieces), header.height, 0, false};
    }
    // A title on the page number's line ends short of it.
    std::int64_t number_line = 0;
    std::int64_t title_width = view.w;
    if (page.count > 1) {
        place_page_number(fonts, layout);
        number_line = layout.number_area.h;
        // In a very narrow view the number can start at or left of 10, so the width is held at 1
        // or more.
        title_width = std::max<std::int64_t>(layout.number_area.x - 10, 1);
    }
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

    // The cursor only moves down: once it has reached the bottom edge, no
    // later title, band or row can show.
    const auto past_bottom = [&](std::uint32_t y) { return std::int64_t{y} >= view.h; };
    // A negative view height is raised to 0 before the cast, which would otherwise make it huge
    // and let everything fit.
    const auto fits_whole = [&](std::uint32_t top, std::uint64_t height) {
        return std::uint64_t{top} + height <= static_cast<std::uint64_t>(std::max(view.h, 0));
    };
    std::uint32_t y = 0;
    // Runs on across streams, so the odd flag keeps alternating past a title: after a stream of
    // three rows, the next stream starts with an odd one.
    std::uint64_t k = 0;
    std::vector<std::string> lines;
    for (const auto& queue : queues) {
        if (past_bottom(y)) break;
        std::set<char32_t> missing;
        const std::vector<std::string> title_text = title_pieces(queue.stream_name);
        const std::int64_t visible = std::int64_t{y} < number_line ? title_width : view.w;
        LaidLine title =
            lay_out_line(*fonts.rows, title_text, title_colour, visible, missing, cancel);
        const std::uint32_t title_height = title.height;
        layout.titles.push_back(
            {std::move(title.surface), joined(title_text), title_height, y, false});
        const bool title_whole = fits_whole(y, std::uint64_t{title_height} + margin);
        // A stream without matches is whole once its title fits; one with matches also needs its
        // first row to fit, which is tested in the row loop.
        if (title_whole && queue.matches.empty()) ++layout.streams_whole;
        y = advance(y, std::uint64_t{title_height} + margin);
        bool first_row = true;

        for (const auto& match : queue.matches) {
            if (past_bottom(y)) break;
            if (cancelled()) {
                layout.cancelled = true;
                return layout;
            }
            const std::vector<std::string> text = row_pieces(match.entrant1, match.entrant2);
            LaidLine row = lay_out_line(*fonts.rows, text, row_colour, std::int64_t{view.w} - 10,
                                        missing, cancel);
            // Asked again because the flag may have been raised while this row was being laid out;
            // such a row is not added.
            if (cancelled()) {
                layout.cancelled = true;
                return layout;
            }
            layout.rows.push_back(
                {std::move(row.surface), joined(text), row.height, y, k % 2 == 1});
            // With a view 720 high, margin 6 and text 24 high, the title takes 30 and each row 36.
            // Nineteen rows end at 714 and count as whole; a twentieth starts at 714, so it is
            // laid out but not counted.
            if (fits_whole(y, std::uint64_t{row.height} + 2 * std::uint64_t{margin})) {
                ++layout.rows_whole;
                if (first_row && title_whole) ++layout.streams_whole;
            }
            first_row = false;
            y = advance(y, std::uint64_t{row.height} + 2 * std::uint64_t{margin});
            ++k;
        }
        const std::string line = missing_letters_line(missing, queue.stream_name);
        if (!line.empty()) lines.push_back(line);
    }
    if (!lines.empty()) {
        std::string all = lines.front();
        for (std::size_t i = 1; i < lines.size(); ++i) all += "; " + lines[i];
        // The test is made on the joined text, so a change in one stream's part makes it a
        // different text.
        if (FontSet::first_time(all)) error_line(all);
    }
    return layout;
}

// Moves the surfaces and the row texts out of the layout, so a layout can be turned into a picture
// only once.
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
        LaidLine line{std::move(title.surface), title.height};
        TextTexture texture = texture_of_line(renderer, line);
        if (texture.texture) {
            picture.titles.push_back(
                {std::move(texture.texture), Area{0, title.y, texture.width, title.height}});
        }
    }
    for (BoardLayout::Text& row : layout.rows) {
        LaidLine line{std::move(row.surface), row.height};
        TextTexture texture = texture_of_line(renderer, line);
        // A row is kept even without a texture, since it also carries its height, position and odd
        // flag; a title without one is left out.
        picture.lines.push_back(Line{std::move(row.text), std::move(texture.texture), row.height,
                                     texture.width, row.y, row.odd});
    }
    if (layout.number) {
        TextTexture number = texture_from_text_surface(renderer, layout.number.get(), 0);
        if (number.texture) picture.number = {std::move(number.texture), layout.number_area};
        layout.number.reset();
    }
    // Comes last, when the band, header, titles, rows and number are all in the picture.
    compose_picture(renderer, picture, background_colour);
    return picture;
}

Picture prepare_board(SDL_Renderer* renderer, const BoardFonts& fonts, std::uint32_t margin,
                      const QueueList& queues, PageOf page) {
    BoardLayout layout = lay_out_board(fonts, viewport_size(renderer), margin, queues, page);
    return picture_of(renderer, layout);
}

// Stops once the total passes room, keeping the entry that crossed it. With room 100, a title of
// 30 and rows of 36, the totals are 30, 66 and 102, so two rows are listed. A cancelled call
// returns an empty list, as an empty queue list does.
std::vector<QueueHeights> board_entry_heights(const BoardFonts& fonts, std::uint32_t margin,
                                              const QueueList& queues, std::uint64_t room,
                                              const std::atomic<bool>* cancel) {
    std::vector<QueueHeights> heights;
    // Filled by the layout calls but not reported here; lay_out_board does the reporting.
    std::set<char32_t> missing;
    std::uint64_t total = 0;
    // Only the height is wanted: one column is rendered.
    const auto add = [&](const std::vector<std::string>& pieces, SDL_Color colour,
                         std::uint64_t margins) {
        const std::uint64_t height =
            lay_out_line(*fonts.rows, pieces, colour, 1, missing, cancel).height + margins;
        // Held at half the range so that adding the next height cannot wrap round and make the
        // total look small again.
        total = std::min(total + height, std::numeric_limits<std::uint64_t>::max() / 2);
        return height;
    };
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    for (const auto& queue : queues) {
        if (total > room) break;
        QueueHeights& entry = heights.emplace_back();
        entry.title = add(title_pieces(queue.stream_name), title_colour, margin);
        for (const auto& match : queue.matches) {
            if (total > room) break;
            if (cancelled()) return {};
            entry.rows.push_back(add(row_pieces(match.entrant1, match.entrant2), row_colour,
                                     2 * std::uint64_t{margin}));
        }
    }
    // Catches a flag raised during the last title or row, after the loop's own test.
    if (cancelled()) return {};
    return heights;
}
