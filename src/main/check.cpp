/*
 * Checks a board's setup step by step, each step running only when those before it found no fault:
 * the settings, then the fonts, then one request to the service, then the letters of the names it
 * returned. A local fault is therefore reported without a request. The fonts are tried on an
 * off-screen surface, through the same function that callers elsewhere can use. The names are
 * decoded into one set of code points, and each of these is looked up in the row font and its
 * fallbacks. What the service sent passes through the masking of config values before it is
 * printed.
 */
#include "main/check.hpp"

#include "main/board.hpp"
#include "main/fatal.hpp"
#include "main/notify.hpp"
#include "main/render.hpp"
#include "main/screens.hpp"
#include "smashrequest/fetch.hpp"
#include "smashrequest/streams.hpp"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <variant>
#include <vector>

namespace {

// The check draws on a surface of the window's size, up to this many
// pixels a side, so that a huge window costs no huge surface.
constexpr int largest_check_side = 4096;
// At most this many missing letters are named.
constexpr std::size_t letters_named = 20;

// Text of the service as one line a terminal shows as it is.
std::string printable(const std::string& text) {
    std::string line;
    for (const char c : text) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative, so
        // below 0x20, and each accented letter would turn into question marks.
        const auto byte = static_cast<unsigned char>(c);
        line += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    return line;
}

// The code points of UTF-8 text; a broken sequence is skipped.
void add_letters(const std::string& text, std::set<char32_t>& letters) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length. For the bytes C3 A9, C3 >> 5 is 6, so
        // the length is 2; C3 & 0x1f leaves 3, and (3 << 6) | 0x29 is U+00E9.
        const int length = lead < 0x80         ? 1
                           : (lead >> 5) == 6  ? 2
                           : (lead >> 4) == 14 ? 3
                           : (lead >> 3) == 30 ? 4
                                               : 0;
        // A stray continuation byte, or a sequence that the end of the text cuts short, costs one
        // byte; the bound also keeps the loop below from reading past the end.
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        char32_t letter = length == 1 ? lead : lead & (0x7f >> length);
        bool good = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) good = false;
            letter = (letter << 6) | (next & 0x3f);
        }
        // After a bad sequence only its lead is skipped, so letters inside the span still count:
        // in E2 'a' 'b' both a and b are found.
        i += good ? static_cast<std::size_t>(length) : 1;
        if (good) letters.insert(letter);
    }
}

// Characters no font is asked for: controls, joiners, direction marks and
// variation selectors shape or steer the text and draw nothing.
bool draws_nothing(char32_t c) {
    // The space (0x20) and the no-break space (0xa0) lie outside these ranges, so they are looked
    // up like letters.
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2069) ||
           (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || (c >= 0xe0100 && c <= 0xe01ef);
}

std::string letter_text(char32_t letter) {
    char code[16];
    // Four digits are the minimum, not the limit: 0x41 gives U+0041 and 0x1F600 gives U+1F600.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(letter));
    return code;
}

}  // namespace

bool board_has_letter(FontSet& row_fonts, char32_t letter) {
    // The fallback search runs only for a letter that the row font lacks.
    return row_fonts.row_has(letter) || row_fonts.fallback_for(letter) != nullptr;
}

std::optional<std::string> fonts_cannot_show(TTF_Font* row_font, TTF_Font* header_font, int w,
                                             int h) {
    // A surface of the window's size stands in for the window.
    w = std::clamp(w, 1, largest_check_side);
    // A side of 0 becomes 1, and one of 5000 is judged as 4096.
    h = std::clamp(h, 1, largest_check_side);
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!surface) {
        return std::string("Could not make a surface to check the fonts on: ") + SDL_GetError();
    }
    // The renderer draws into the surface's pixels, so it is declared after the surface and
    // destroyed before it.
    RendererPtr renderer(SDL_CreateSoftwareRenderer(surface.get()));
    if (!renderer) {
        return std::string("Could not make a renderer to check the fonts on: ") + SDL_GetError();
    }
    // The row font goes first, so when neither font fits, only its message is returned.
    if (auto message = font_cannot_show(renderer.get(), row_font, {"font", "font_size"},
                                        FontSide::across_height, "Ann vs Bob")) {
        return message;
    }
    return font_cannot_show(renderer.get(), header_font, {"font_departure", "font_size_departure"},
                            FontSide::across_width, header_text);
}

int run_check() {
    const Config config = load_config();
    if (auto problem = window_side_problem("w", config.w)) fatal(*problem);
    if (auto problem = window_side_problem("h", config.h)) fatal(*problem);
    progress_line("config.toml: valid");
    if (config.tournament.empty()) {
        error_line("config.toml: tournament is empty, so the board would end at once",
                   Priority::error);
        return 101;
    }

    // No subsystem is started, so the check needs no display.
    if (SDL_Init(0) != 0) fatal_sdl("Could not initialise SDL");
    SdlLibraryGuard sdl;
    if (TTF_WasInit() != 0) fatal("Could not start SDL_ttf: it was already started");
    if (TTF_Init() != 0) fatal_sdl("Could not start SDL_ttf");
    TtfGuard ttf;
    // Declared after both guards, the fonts are destroyed before the guards are.
    OpenedFont row = open_font(config, "font", config.font, config.font_size);
    OpenedFont header =
        open_font(config, "font_departure", config.font_departure, config.font_size_departure);
    const FontPtr& row_font = row.font;
    const FontPtr& header_font = header.font;
    FontSet row_fonts(row_font.get(), row.file, config.font_size, "font");
    // The cap is applied while the value is still unsigned, so the result fits an int whatever the
    // config holds.
    const int w = static_cast<int>(std::min<std::uint32_t>(config.w, largest_check_side));
    const int h = static_cast<int>(std::min<std::uint32_t>(config.h, largest_check_side));
    if (auto message = fonts_cannot_show(row_font.get(), header_font.get(), w, h)) fatal(*message);
    const auto font_line = [](std::string_view key, const std::string& path, std::uint16_t size) {
        progress_line(std::string(key) + ": " + path + " at " + std::to_string(size) +
                      " opens and draws");
    };
    font_line("font", config.font, config.font_size);
    font_line("font_departure", config.font_departure, config.font_size_departure);

    std::atomic<bool> abort{false};
    smashrequest::FetchSettings settings;
    settings.api_host = config.api_host;
    settings.ca_file = config.ca_file;
    // The settings keep only the address, so the flag must outlive the request; nothing here sets
    // it.
    settings.abort = &abort;
    auto result = smashrequest::get_matches(config.tournament, config.vuvad_key, settings);
    if (auto* failure = std::get_if<smashrequest::FetchFailure>(&result)) {
        // The failure text may echo the key, so it is masked before it is shown.
        fatal(without_config_values("Could not refresh the board: " + failure->message, config));
    }
    auto queues = std::get<std::vector<smashrequest::VuvadQueue>>(std::move(result));
    // The selection comes before the counts and the letters, so names on streams left out cannot
    // fail the check.
    if (config.streams) {
        auto selection = smashrequest::select_streams(std::move(queues), *config.streams);
        progress_line(without_config_values(selection.summary, config));
        queues = std::move(selection.queues);
    }
    progress_line(without_config_values(
        "Tournament " + config.tournament + ": " + service::showing_text(queues), config));
    std::set<char32_t> letters;
    for (const auto& queue : queues) {
        const std::size_t count = queue.matches.size();
        progress_line(without_config_values("  " + printable(queue.stream_name) + ": " +
                                                std::to_string(count) +
                                                (count == 1 ? " match" : " matches"),
                                            config));
        // The raw name is decoded, not its printable form, whose question marks would count as
        // letters.
        add_letters(queue.stream_name, letters);
        for (const auto& match : queue.matches) {
            add_letters(match.entrant1, letters);
            add_letters(match.entrant2, letters);
        }
    }

    std::vector<char32_t> missing;
    // The set gives each letter once, in code point order, so the report is sorted and free of
    // repeats.
    for (const char32_t letter : letters) {
        if (!draws_nothing(letter) && !board_has_letter(row_fonts, letter))
            missing.push_back(letter);
    }
    if (!missing.empty()) {
        std::string line = "No font of the board has ";
        line.append(std::to_string(missing.size()))
            .append(missing.size() == 1 ? " letter" : " letters")
            .append(" of the names:");
        for (std::size_t i = 0; i < missing.size() && i < letters_named; ++i)
            line.append(" ").append(letter_text(missing[i]));
        // The count is the full one even when the list is cut: 23 missing letters read "23
        // letters", then 20 codes, then the dots.
        if (missing.size() > letters_named) line += " ...";
        line += "; they would show as empty boxes. Name a font that has them in font";
        error_line(line, Priority::error);
        return 101;
    }
    progress_line("All is well");
    return 0;
}
