/*
 * Covers each display with a window of its own and keeps repainting text about that display until
 * a time limit, a quit signal or an ending event. run_identify starts SDL and SDL_ttf, finds one
 * font file for all displays and builds a Screen for each before it enters its loop. A pass of the
 * loop draws every screen, then waits briefly for events and drains them. The fonts are opened
 * inside draw, because their size follows from the renderer's output height. A setup step that
 * fails goes to fatal or fatal_sdl.
 */
#include "main/board/identify.hpp"

#include "main/board/board.hpp"
#include "main/board/render.hpp"
#include "main/board/screens.hpp"
#include "main/fatal.hpp"
#include "main/sdl_handles.hpp"
#include "main/service/display_lost.hpp"
#include "main/service/signals.hpp"
#include "smashrequest/message_text.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// A bold sans-serif font file, as `fc-match "sans-serif:bold"` finds it.
std::string bold_sans_file() {
    std::string path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:bold"));
    if (pattern == nullptr) return path;
    // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
    // rules first and then the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return path;
    FcChar8* file = nullptr;
    // The string belongs to the match, so it is copied into path before the match is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
    // Nothing else here asks fontconfig anything.
    FcFini();
    return path;
}

// Members are destroyed in reverse order, so the renderer goes before the window it draws to. Keep
// that order when adding fields.
struct Screen {
    int index = 0;
    std::string name;
    SDL_Rect bounds{};
    WindowPtr window;
    RendererPtr renderer;
    // The fonts for the output's height they were opened for.
    int font_for = 0;
    FontPtr large;
    FontPtr small;
};

// The lines a screen shows, the first (its index) largest.
std::vector<std::string> lines_of(const Screen& screen) {
    // Screen 1, to the right of a 1920 pixel wide one, may give "1", "display = 1", its name and
    // "1920 x 1080 at 1920,0". run_identify prints the last by its position, 3.
    return {std::to_string(screen.index), "display = " + std::to_string(screen.index),
            screen.name.substr(0, 80),
            std::to_string(screen.bounds.w) + " x " + std::to_string(screen.bounds.h) + " at " +
                std::to_string(screen.bounds.x) + "," + std::to_string(screen.bounds.y)};
}

// One line centred on `y`, white on the board's blue; its height.
int draw_line(SDL_Renderer* renderer, TTF_Font* font, const std::string& text, int width, int y) {
    // SDL_ttf draws no empty text; a screen without a name keeps its line.
    if (text.empty()) return TTF_FontHeight(font);
    const SurfacePtr surface(
        TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255}));
    if (!surface) fatal_sdl("Could not draw the screen's name");
    const TexturePtr texture(SDL_CreateTextureFromSurface(renderer, surface.get()));
    if (!texture) fatal_sdl("Could not draw the screen's name");
    // A line wider than the screen is shrunk to fit, keeping its shape.
    const double scale = std::min(1.0, (width * 0.9) / surface->w);
    // On a screen 1920 wide the limit is 1728: text 3456 wide gets scale 0.5 and starts at x 96.
    // Narrower text is never enlarged. The height returned is the scaled one, so the next line
    // follows directly.
    const SDL_Rect place{static_cast<int>((width - surface->w * scale) / 2), y,
                         static_cast<int>(surface->w * scale),
                         static_cast<int>(surface->h * scale)};
    SDL_RenderCopy(renderer, texture.get(), nullptr, &place);
    return place.h;
}

void draw(Screen& screen, const std::string& font_file) {
    int w = 0;
    int h = 0;
    // Without a usable size this frame is skipped, and the next pass of the loop tries again.
    if (SDL_GetRendererOutputSize(screen.renderer.get(), &w, &h) != 0 || w <= 0 || h <= 0) return;
    const SDL_Color bg = background_colour;
    SDL_SetRenderDrawColor(screen.renderer.get(), bg.r, bg.g, bg.b, bg.a);
    SDL_RenderClear(screen.renderer.get());
    const auto lines = lines_of(screen);
    // The index a third of the screen high, the other lines a twelfth.
    if (screen.font_for != h) {
        // font_for starts at 0, which h cannot be here, so the first draw opens both fonts and
        // later ones only after a height change. A height of 1080 gives sizes 360 and 90.
        screen.large.reset(TTF_OpenFont(font_file.c_str(), std::max(8, h / 3)));
        screen.small.reset(TTF_OpenFont(font_file.c_str(), std::max(8, h / 12)));
        if (!screen.large || !screen.small)
            fatal_sdl("Could not open the font " + smashrequest::quoted_text(font_file));
        screen.font_for = h;
    }
    int y = h / 12;
    for (std::size_t i = 0; i < lines.size(); ++i)
        y += draw_line(screen.renderer.get(), i == 0 ? screen.large.get() : screen.small.get(),
                       lines[i], w, y);
    present_frame(screen.renderer.get());
}

bool ends_the_show(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        end_if_the_display_is_gone();
        return true;
    }
    // SDL sends SDL_QUIT for a closed window only when it is the last one, so with several screens
    // the close event itself has to count.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE;
}

}  // namespace

int run_identify() {
    choose_video_driver();
    if (SDL_Init(0) != 0) fatal_sdl("Could not initialise SDL");
    SdlLibraryGuard sdl;
    start_video();
    const SignalEvents signal_events;
    require_a_display();
    if (TTF_Init() != 0) fatal_sdl("Could not start SDL_ttf");
    TtfGuard ttf;
    const std::string font_file = bold_sans_file();
    if (font_file.empty()) fatal("Could not find a font: fontconfig has no sans-serif font");
    const int count = SDL_GetNumVideoDisplays();
    // This also guarantees that screens.front() exists below.
    if (count < 1) fatal_sdl("Could not count the screens");
    // Declared after the SDL and SDL_ttf guards, so the windows, renderers and fonts are released
    // before either guard is destroyed.
    std::vector<Screen> screens(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Screen& screen = screens[static_cast<std::size_t>(i)];
        screen.index = i;
        const char* name = SDL_GetDisplayName(i);
        screen.name = name != nullptr ? name : "";
        if (SDL_GetDisplayBounds(i, &screen.bounds) != 0)
            fatal_sdl("Could not read a screen's size");
        progress_line("Screen " + std::to_string(i) + ": " +
                      smashrequest::quoted_text(screen.name) + ", " + lines_of(screen)[3]);
        // The position places the window on display i, and desktop fullscreen then fills the
        // display the window is on.
        screen.window.reset(
            SDL_CreateWindow("Brivel-OKTR", SDL_WINDOWPOS_CENTERED_DISPLAY(i),
                             SDL_WINDOWPOS_CENTERED_DISPLAY(i), screen.bounds.w, screen.bounds.h,
                             SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS));
        if (!screen.window) fatal_sdl("Could not create the window");
        screen.renderer.reset(SDL_CreateRenderer(screen.window.get(), -1, 0));
        if (!screen.renderer) fatal_sdl("Could not create the renderer");
    }
    end_when_the_display_goes(screens.front().window.get());
    SDL_ShowCursor(SDL_DISABLE);
    // Drawn again and again: a compositor may size the windows only after
    // they are first shown.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(identify_seconds);
    while (std::chrono::steady_clock::now() < until && !quit_signalled()) {
        for (Screen& screen : screens) draw(screen, font_file);
        SDL_Event event;
        // The 200 ms limit lets the loop repaint and check the clock and quit_signalled even when
        // no input arrives.
        if (SDL_WaitEventTimeout(&event, 200) == 0) continue;
        // The wait has already taken one event off the queue, so it is handled before polling for
        // more.
        do {
            if (ends_the_show(event)) return 0;
        } while (SDL_PollEvent(&event) != 0);
    }
    return 0;
}
