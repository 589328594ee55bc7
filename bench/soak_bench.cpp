// The demo board drawn frame after frame without the pause, as a whole day
// at an event would draw it, watching resident memory. Run with
// --benchmark_filter=Soak/1000/ under valgrind for a leak check.

#include "main/board/board.hpp"
#include "main/main_loop.hpp"
#include "main/sdl_handles.hpp"
#include "smashquery/response.hpp"
#include "smashrequest/reduce.hpp"
#include "support/board_drawing.hpp"

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

// Resident memory in KiB, from /proc/self/status.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line holds the label, blanks, a number and a unit. Adding 6 steps over the label
        // "VmRSS:", and strtol skips the blanks and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    // Reached when the file cannot be opened, since the loop then ends at once, or when it has no
    // such line.
    return -1;
}

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "soak: %s\n", why.c_str());
    std::exit(1);
}

// The queues of the demo tournament's second moment.
std::vector<smashrequest::VuvadQueue> demo_queues() {
    std::ifstream in(DEMO_ANSWER, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    auto decoded = smashquery::decode_response(body.str());
    // Decoding and reducing both return a variant, so the error is ruled out first; std::get on
    // the wrong alternative would throw.
    if (auto* error = std::get_if<smashquery::DecodeError>(&decoded)) give_up(error->message);
    auto reduced = smashrequest::reduce_response(std::get<smashquery::MyQueryResponse>(decoded));
    if (auto* error = std::get_if<smashrequest::ReduceError>(&reduced)) give_up(error->message);
    return std::get<std::vector<smashrequest::VuvadQueue>>(reduced);
}

void Soak(benchmark::State& state) {
    const auto frames = state.range(0);
    // The final 0 keeps a driver already set in the environment, so the soak can also be run
    // against another one.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) give_up(SDL_GetError());
    {
        // The inner block destroys the fonts, renderer and surface before TTF_Quit and SDL_Quit
        // run. The surface is declared before the renderer that draws into it, so it is destroyed
        // after it.
        SurfacePtr surface(
            SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ARGB8888));
        RendererPtr renderer(surface ? SDL_CreateSoftwareRenderer(surface.get()) : nullptr);
        FontPtr row_font(TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20));
        FontPtr header_font(
            TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 40));
        if (!renderer || !row_font || !header_font) give_up(SDL_GetError());
        const auto queues = demo_queues();
        const SDL_Color bg = background_colour;

        long after_first_thousand = 0;
        for (auto _ : state) {
            for (long frame = 1; frame <= frames; ++frame) {
                SDL_SetRenderDrawColor(renderer.get(), bg.r, bg.g, bg.b, bg.a);
                SDL_RenderClear(renderer.get());
                draw_board(renderer.get(), row_font.get(), header_font.get(), 6, queues);
                SDL_RenderPresent(renderer.get());
                // The baseline is read after 1000 frames, so what the first frames allocate once
                // is not counted as growth. With 1000 frames it falls on the last frame, and the
                // two readings are taken back to back; the 100000 run leaves 99000 frames between
                // them.
                if (frame == 1000) after_first_thousand = resident_kib();
            }
        }
        const long at_end = resident_kib();
        state.counters["rss_kib_after_1000"] = static_cast<double>(after_first_thousand);
        state.counters["rss_kib_at_end"] = static_cast<double>(at_end);
        state.counters["growth_kib"] = static_cast<double>(at_end - after_first_thousand);
        state.counters["ms_per_frame"] = benchmark::Counter(
            static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    TTF_Quit();
    SDL_Quit();
}

// One iteration means one pass over all the frames. Were the library to choose the count, each
// further pass would overwrite the baseline.
BENCHMARK(Soak)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
