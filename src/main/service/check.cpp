/*
 * Goes through a start-up stage by stage and reports on each: config, fonts, screen, one fetch,
 * then the layout of the fetched list. Later stages use what earlier ones leave behind:
 * check_screen gives the drawing area that lay_out_board fills, and the queues are narrowed by the
 * streams setting before their letters and rows are examined. A fault that would spoil the wall
 * goes through fatal or returns 101 at once. A lesser one is printed and added to a single
 * warnings count, which changes the closing line but not the status of 0.
 */
#include "main/service/check.hpp"

#include "main/board/board.hpp"
#include "main/board/pages.hpp"
#include "main/board/render.hpp"
#include "main/board/screens.hpp"
#include "main/board/text.hpp"
#include "main/fatal.hpp"
#include "main/service/notify.hpp"
#include "smashrequest/fetch.hpp"
#include "smashrequest/message_text.hpp"
#include "smashrequest/streams.hpp"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// The check draws on a surface of the window's size, up to this many
// pixels a side, so that a huge window costs no huge surface.
constexpr int largest_check_side = 4096;

// At most this many of the answer's stream names are listed.
constexpr std::size_t streams_named = 20;

// A queue's title: its stream name up to the first NUL, as the board draws
// it and `streams` matches it.
std::string_view title_of(const smashrequest::VuvadQueue& queue) {
    // The result is a view into the queue, so the queue must outlive it. Without a NUL, find gives
    // npos and substr keeps the whole name.
    const std::string_view name = queue.stream_name;
    return name.substr(0, name.find('\0'));
}

// The answer's stream names, quoted, for a `streams` that matches few.
std::string stream_names_of(const std::vector<smashrequest::VuvadQueue>& queues) {
    // The vector keeps the order of the answer, while the set only filters out titles that came
    // before. Both hold views into `queues`.
    std::vector<std::string_view> names;
    std::set<std::string_view> seen;
    for (const auto& queue : queues)
        if (seen.insert(title_of(queue)).second) names.push_back(title_of(queue));
    if (names.empty()) return "none";
    std::string text;
    const std::size_t listed = std::min(names.size(), streams_named);
    for (std::size_t i = 0; i < listed; ++i)
        text += (i > 0 ? ", " : "") + smashrequest::quoted_text(names[i]);
    // With 23 different titles the first 20 are listed and the text ends in " and 3 more"; with
    // exactly 20 nothing is added.
    if (listed < names.size()) text += " and " + std::to_string(names.size() - listed) + " more";
    return text;
}

// How many of `names` no queue of `shown` has as its title.
std::size_t unmatched_names(const std::vector<smashrequest::VuvadQueue>& shown,
                            const std::vector<std::string>& names) {
    // Names are compared whole and exactly with the titles, which end at the first NUL. A name
    // listed twice without a match counts twice, which does no harm as the caller only asks
    // whether the count is above zero.
    std::set<std::string_view> titles;
    for (const auto& queue : shown) titles.insert(title_of(queue));
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [&](const auto& n) { return titles.count(n) == 0; }));
}

// The screen the window opens on, when SDL sees one: a window larger than
// it shows only its middle, without the header and the names' start.
// Returns the drawing area the board gets, and counts a warning.
ViewportSize check_screen(const Config& config, int& warnings) {
    const ViewportSize asked{static_cast<int>(config.w), static_cast<int>(config.h)};
    const bool fullscreen = config.fullscreen.value_or(false);
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view chosen = driver != nullptr ? driver : "";
    const char* named = std::getenv("SDL_VIDEODRIVER");
    // A driver without a real screen ends the check only when SDL fell back to it by itself. If
    // SDL_VIDEODRIVER names a driver, the check goes on against the display that driver reports.
    if ((named == nullptr || *named == '\0') && (chosen == "offscreen" || chosen == "dummy")) {
        progress_line("Screen: not checked, as SDL finds no X11 or Wayland display here");
        return asked;
    }
    const std::uint32_t index = config.display.value_or(0);
    // An unset display means screen 0. The index is judged here, before SDL is asked for the
    // bounds, so that a wrong one ends the run and is not passed off as a screen that could not be
    // checked.
    if (auto problem = display_problem(index)) fatal(*problem);
    const int display = static_cast<int>(index);
    SDL_Rect bounds{};
    // Failing to read the bounds is not counted as a warning: the later steps go on with the size
    // from the config.
    if (SDL_GetDisplayBounds(display, &bounds) != 0) {
        progress_line(std::string("Screen: not checked: ") + SDL_GetError());
        return asked;
    }
    const std::string screen = "screen " + std::to_string(index) + " (" + std::to_string(bounds.w) +
                               " x " + std::to_string(bounds.h) + ")";
    const WindowSize window = window_size_of(display, config.w, config.h, fullscreen);
    // One side too large is enough: a window 1200 high on a screen 1080 high gives the warning
    // even if the width fits. A fullscreen window is exempt.
    if (!fullscreen && (window.w > bounds.w || window.h > bounds.h)) {
        error_line("The window (w = " + std::to_string(config.w) +
                   ", h = " + std::to_string(config.h) + ") does not fit " + screen +
                   ": the wall would show only its middle, without the header and the start of "
                   "the names; set fullscreen = true, or w and h of at most " +
                   std::to_string(bounds.w) + " and " + std::to_string(bounds.h));
        ++warnings;
    } else {
        progress_line("Screen: the window of " + std::to_string(window.w) + " x " +
                      std::to_string(window.h) + (fullscreen ? " fills " : " fits ") + screen);
    }
    // The window's size is returned even after the warning, so the rows are later counted for the
    // whole window, not for the part that the screen shows.
    return {window.w, window.h};
}

}  // namespace

std::set<char32_t> boxes_of_names(FontSet& row_fonts,
                                  const std::vector<smashrequest::VuvadQueue>& queues,
                                  bool show_round) {
    // The laid-out lines themselves are dropped; each call only adds to this one set, so a letter
    // lacking in many names is kept once.
    std::set<char32_t> boxes;
    // Only the letters are wanted: one column is rendered.
    for (const auto& queue : queues) {
        lay_out_line(row_fonts, title_pieces(queue.stream_name), title_colour, 1, boxes);
        for (const auto& match : queue.matches) {
            lay_out_line(row_fonts, row_pieces(match.entrant1, match.entrant2), row_colour, 1,
                         boxes);
            // Round texts are skipped when the rows do not show them, so a letter found only there
            // cannot fail the check.
            if (show_round)
                lay_out_line(row_fonts, round_pieces(match.round_text), round_colour, 1, boxes);
        }
    }
    return boxes;
}

std::optional<std::string> fonts_cannot_show(TTF_Font* row_font, TTF_Font* header_font, int w,
                                             int h) {
    // A surface of the window's size stands in for the window.
    w = std::clamp(w, 1, largest_check_side);
    // A side of 0 becomes 1 and a side of 5000 becomes 4096, so the surface always has a size that
    // can be made.
    h = std::clamp(h, 1, largest_check_side);
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    // Failing to make the surface or the renderer comes back as a text, just like a refusal of the
    // fonts, so callers have one case to handle.
    if (!surface) {
        return std::string("Could not make a surface to check the fonts on: ") + SDL_GetError();
    }
    // Declared after the surface it draws on, so that it is destroyed first.
    RendererPtr renderer(SDL_CreateSoftwareRenderer(surface.get()));
    if (!renderer) {
        return std::string("Could not make a renderer to check the fonts on: ") + SDL_GetError();
    }
    return board_fonts_cannot_show(renderer.get(), row_font, header_font);
}

int run_check() {
    const Config config = load_config();
    if (auto problem = window_sides_problem(config)) fatal(*problem);
    progress_line("config.toml: valid");
    // Ends before SDL starts and before the service is asked, since there is nothing to ask for.
    if (config.tournament.empty()) {
        error_line("config.toml: tournament is empty, so the board would end at once",
                   Priority::error);
        return 101;
    }

    // Starts SDL without any subsystem. Video is started separately further down, so a machine
    // without a display can still have its fonts and its tournament checked.
    if (SDL_Init(0) != 0) fatal_sdl("Could not initialise SDL");
    SdlLibraryGuard sdl;
    if (TTF_WasInit() != 0) fatal("Could not start SDL_ttf: it was already started");
    if (TTF_Init() != 0) fatal_sdl("Could not start SDL_ttf");
    // Locals go in reverse order: the fonts opened below are closed before SDL_ttf ends, and
    // SDL_ttf ends before SDL. Moving a guard below the fonts would break this.
    TtfGuard ttf;
    OpenedFont row = open_font(config, "font", config.font, config.font_size);
    OpenedFont header =
        open_font(config, "font_departure", config.font_departure, config.font_size_departure);
    const FontPtr& row_font = row.font;
    const FontPtr& header_font = header.font;
    FontSet row_fonts(row_font.get(), row.file, config.font_size, "font");
    // The limit is applied while the value is still unsigned, before it is narrowed to int: 5000
    // becomes 4096, 1920 stays.
    const int w = static_cast<int>(std::min<std::uint32_t>(config.w, largest_check_side));
    const int h = static_cast<int>(std::min<std::uint32_t>(config.h, largest_check_side));
    // This uses the size in the config, as the video subsystem is not running yet and no screen
    // can be asked.
    if (auto message = fonts_cannot_show(row_font.get(), header_font.get(), w, h)) fatal(*message);
    const auto font_line = [](std::string_view key, const std::string& path, std::uint16_t size) {
        progress_line(std::string(key) + ": " + smashrequest::quoted_text(path) + " at " +
                      std::to_string(size) + " opens and draws");
    };
    font_line("font", config.font, config.font_size);
    font_line("font_departure", config.font_departure, config.font_size_departure);

    // The screen, when SDL can see one; without it the window's own size.
    int warnings = 0;
    ViewportSize view{static_cast<int>(config.w), static_cast<int>(config.h)};
    // Filled only once the subsystem has started, so a failed start is not undone. Declared at
    // function level, it keeps video running until the check returns.
    std::optional<SubsystemGuard> video;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        video.emplace(SDL_INIT_VIDEO);
        view = check_screen(config, warnings);
    } else {
        progress_line(std::string("Screen: not checked, as SDL finds no display: ") +
                      SDL_GetError());
    }

    std::atomic<bool> abort{false};
    smashrequest::FetchSettings settings;
    settings.api_host = config.api_host;
    settings.ca_file = config.ca_file;
    settings.abort = &abort;
    auto result = smashrequest::get_matches(config.tournament, config.vuvad_key, settings);
    // The fatal call must not return: the std::get below would throw on a variant that holds a
    // failure.
    if (auto* failure = std::get_if<smashrequest::FetchFailure>(&result)) {
        fatal(without_config_values("Could not refresh the board: " + failure->message, config));
    }
    auto queues = std::get<std::vector<smashrequest::VuvadQueue>>(std::move(result));
    if (config.streams) {
        // Written out before the queues are moved into select_streams, as the warning below names
        // the streams of the whole answer, not just the chosen ones. It is an owned string, so it
        // does not depend on the moved list.
        const std::string answered = stream_names_of(queues);
        auto selection = smashrequest::select_streams(std::move(queues), *config.streams);
        progress_line(without_config_values(selection.summary, config));
        // One unmatched name is enough, even if the others match: with A and B in streams and only
        // A in the answer, the warning is given once and A is still checked.
        if (unmatched_names(selection.queues, *config.streams) > 0) {
            error_line(without_config_values(
                "Some names in streams match no stream of the answer, which has " + answered,
                config));
            ++warnings;
        }
        queues = std::move(selection.queues);
    }
    progress_line(without_config_values("Tournament " +
                                            smashrequest::quoted_text(config.tournament) + ": " +
                                            service::showing_text(queues),
                                        config));
    for (const auto& queue : queues) {
        const std::size_t count = queue.matches.size();
        progress_line(without_config_values("  " + smashrequest::quoted_text(queue.stream_name) +
                                                ": " + std::to_string(count) +
                                                (count == 1 ? " match" : " matches"),
                                            config));
    }

    // The rounds' letters count where the rows show them.
    const bool show_round = config.show_round.value_or(false);
    // Runs on the chosen streams only, so letters of a stream that the wall leaves out do not
    // matter. The set makes the list below free of duplicates and sorted by code point.
    const std::set<char32_t> boxes = boxes_of_names(row_fonts, queues, show_round);
    const std::vector<char32_t> missing(boxes.begin(), boxes.end());
    if (!missing.empty()) {
        std::string line = "No font of the board has ";
        line.append(std::to_string(missing.size()))
            .append(missing.size() == 1 ? " letter" : " letters")
            .append(show_round ? " of the names and rounds:" : " of the names:");
        line.append(" ").append(code_points(missing));
        line +=
            "; they would show as empty boxes. Install the fonts the README names for their "
            "scripts, or name a font that has them in font";
        error_line(line, Priority::error);
        return 101;
    }

    // The board's own layout of this list on the drawing area. What fits
    // depends on the height alone; a narrower area keeps the rows' surfaces
    // small.
    FontSet header_fonts(header_font.get(), header.file, config.font_size_departure,
                         "font_departure");
    const BoardLayout layout =
        lay_out_board(BoardFonts{&row_fonts, &header_fonts, show_round},
                      {std::min(view.w, largest_check_side), view.h}, config.margin, queues);
    const std::string area = std::to_string(view.w) + " x " + std::to_string(view.h);
    // Tested before rows_whole, which says nothing about the fonts when there are no rows;
    // otherwise an empty list would be blamed on font_size or margin.
    if (layout.all_rows == 0) {
        error_line("The wall would show no match: the answer has none" +
                       std::string(config.streams ? " on the streams shown" : ""),
                   Priority::error);
        return 101;
    }
    if (layout.rows_whole == 0) {
        error_line("The wall would show no match row: not one fits on " + area +
                       "; take a smaller font_size or margin",
                   Priority::error);
        return 101;
    }
    HiddenRows hidden;
    hidden.all_rows = layout.all_rows;
    hidden.all_streams = layout.all_streams;
    // With 14 rows on 3 streams, of which 10 rows and 2 streams fit whole, 4 rows and 1 stream are
    // hidden.
    hidden.rows = layout.all_rows - layout.rows_whole;
    hidden.streams = layout.all_streams - layout.streams_whole;
    if (hidden.rows > 0 || hidden.streams > 0) {
        // With page_seconds set the hidden rows still get their turn, so this is a plain report
        // line and not a warning.
        if (config.page_seconds) {
            progress_line(std::to_string(hidden.rows) + " of " + std::to_string(hidden.all_rows) +
                          " match rows do not fit on " + area + " at once: they show in pages, " +
                          std::to_string(*config.page_seconds) + " s each (page_seconds)");
        } else {
            error_line(hidden_rows_line(hidden) + " (" + area + ")");
            ++warnings;
        }
    }
    // At most three warnings can add up here: the window's size, unmatched streams and hidden
    // rows. None of them changes the status.
    progress_line(warnings == 0 ? std::string("All is well")
                                : "Checked: look at the " + std::to_string(warnings) +
                                      (warnings == 1 ? " warning" : " warnings") +
                                      " on standard error before the event");
    return 0;
}
