// The board laid out for a new list: 8 streams of 5 short names, and one
// stream of 200 rows of 64 KiB mixed names, at 1920 x 1080 on the software
// renderer. With the row font alone (every letter from it), and where the
// build has fallback fonts, with the fonts read into memory and a fallback
// per letter; and the short names with their rounds, hidden and shown.

#include "main/board/board.hpp"
#include "main/board/render.hpp"
#include "main/sdl_handles.hpp"
#include "support/mixed_names.hpp"

#if __has_include("main/board/fonts.hpp")
#include "main/board/fonts.hpp"
// Set only when the header exists. The benchmarks that need FontFilePtr and font_file_at compile
// under it, so a build without fallback fonts still gets the row-font cases.
#define LAYOUT_BENCH_FALLBACKS 1
#endif

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using smashrequest::Match;
using smashrequest::VuvadQueue;

// The paths are fixed: if either font cannot be opened, scene() ends the program with status 1.
constexpr const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The two player indices differ by 2m + 1, which is 1, 3, 5, 7 or 9, so nobody is paired with
// themselves. For s = 7 and m = 4 they are 11 % 10 = 1 and 20 % 10 = 0.
std::vector<VuvadQueue> short_names() {
    const char* players[] = {"Aurélie \"Zephyr\" Morel",
                             "Kenji Watanabe",
                             "Mateus Oliveira",
                             "Ingrid Solberg",
                             "Tomás Herrera",
                             "Priya Raman",
                             "Olusegun Adeyemi",
                             "Lena Vogt",
                             "Dmitri Volkov",
                             "Sofía Castillo"};
    std::vector<VuvadQueue> queues;
    for (int s = 0; s < 8; ++s) {
        VuvadQueue queue;
        queue.stream_name = "Stream " + std::to_string(s + 1) + " · Main Stage";
        for (int m = 0; m < 5; ++m) {
            Match match;
            match.entrant1 = players[(s + m) % 10];
            match.entrant2 = players[(s + 3 * m + 1) % 10];
            queue.matches.push_back(std::move(match));
        }
        queues.push_back(std::move(queue));
    }
    return queues;
}

// Row i takes names 2i and 2i + 1, so the 200 rows ask for numbers 0 to 399 with none repeated.
std::vector<VuvadQueue> long_mixed_list() {
    VuvadQueue queue;
    queue.stream_name = "Main Stage";
    for (int i = 0; i < 200; ++i) {
        Match match;
        match.entrant1 = testsupport::long_mixed_name(2 * i);
        match.entrant2 = testsupport::long_mixed_name(2 * i + 1);
        queue.matches.push_back(std::move(match));
    }
    return {queue};
}

// The renderer draws into the surface, so the surface has to outlive it; members are destroyed in
// reverse order, which is why the surface is declared first.
struct Scene {
    SurfacePtr surface;
    RendererPtr renderer;
    FontPtr row_font;
    FontPtr header_font;
};

// Built on the first call and shared by all the benchmarks. It is never deleted, so no SDL handle
// is released during program exit.
Scene& scene() {
    static Scene* s = [] {
        keep_frame_memory();
        // Has to precede SDL_Init, which reads the variable. The final 0 keeps a driver already
        // chosen in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
            std::fprintf(stderr, "start-up: %s\n", SDL_GetError());
            std::exit(1);
        }
        auto* made = new Scene;
        made->surface.reset(
            SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888));
        made->renderer.reset(SDL_CreateSoftwareRenderer(made->surface.get()));
        // Sizes 36 and 48 are repeated in run_fallbacks; change them together, or the two kinds of
        // run no longer compare.
        made->row_font.reset(TTF_OpenFont(sans, 36));
        made->header_font.reset(TTF_OpenFont(sans_bold, 48));
        if (!made->renderer || !made->row_font || !made->header_font) {
            std::fprintf(stderr, "start-up: %s\n", SDL_GetError());
            std::exit(1);
        }
        return made;
    }();
    return *s;
}

// The font sets are made anew for each run but outside the timed loop, so whatever they keep from
// one pass serves the next.
void run_plain(benchmark::State& state, const std::vector<VuvadQueue>& queues) {
    Scene& s = scene();
    FontSet rows(s.row_font.get(), nullptr, 0, "font");
    FontSet header(s.header_font.get(), nullptr, 0, "font_departure");
    const BoardFonts fonts{&rows, &header};
    for (auto _ : state) {
        // The picture dies at the end of each pass, so the time covers releasing it as well as
        // preparing it.
        Picture p = prepare_board(s.renderer.get(), fonts, 10, queues);
        benchmark::DoNotOptimize(p.composed.get());
    }
}

void BM_LayoutShortNamesRowFontOnly(benchmark::State& state) { run_plain(state, short_names()); }
BENCHMARK(BM_LayoutShortNamesRowFontOnly)->Unit(benchmark::kMillisecond);

void BM_LayoutLongMixedListRowFontOnly(benchmark::State& state) {
    run_plain(state, long_mixed_list());
}
// A fixed count of three, since each pass lays out 400 long names.
BENCHMARK(BM_LayoutLongMixedListRowFontOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef LAYOUT_BENCH_FALLBACKS
// The files and font sets are static, so all the benchmarks below share them, along with anything
// the sets kept from an earlier one. scene() is called first so that SDL_ttf is started before the
// sets are built.
void run_fallbacks(benchmark::State& state, const std::vector<VuvadQueue>& queues,
                   bool show_round = false) {
    Scene& s = scene();
    static const FontFilePtr row_file = font_file_at(sans);
    static const FontFilePtr header_file = font_file_at(sans_bold);
    static FontSet rows(row_file, 36, "font");
    static FontSet header(header_file, 48, "font_departure");
    const BoardFonts fonts{&rows, &header, show_round};
    for (auto _ : state) {
        Picture p = prepare_board(s.renderer.get(), fonts, 10, queues);
        benchmark::DoNotOptimize(p.composed.get());
    }
}

void BM_LayoutShortNamesWithFallbacks(benchmark::State& state) {
    run_fallbacks(state, short_names());
}
BENCHMARK(BM_LayoutShortNamesWithFallbacks)->Unit(benchmark::kMillisecond);

void BM_LayoutLongMixedListWithFallbacks(benchmark::State& state) {
    run_fallbacks(state, long_mixed_list());
}
BENCHMARK(BM_LayoutLongMixedListWithFallbacks)->Unit(benchmark::kMillisecond)->Iterations(3);

// The short names with a round each, drawn without and with the rounds.
std::vector<VuvadQueue> short_names_with_rounds() {
    const char* rounds[] = {"Winners Round 1",    "Winners Quarter-Final", "Losers Round 2",
                            "Winners Semi-Final", "Losers Final",          "Grand Final"};
    std::vector<VuvadQueue> queues = short_names();
    // Runs on across streams: the second stream starts at k = 5, "Grand Final", and its next match
    // wraps to "Winners Round 1".
    int k = 0;
    for (auto& queue : queues)
        for (auto& match : queue.matches) match.round_text = rounds[k++ % 6];
    return queues;
}

// Uses the same list as the shown case, rounds filled in, so the two differ only in the show_round
// flag.
void BM_LayoutShortNamesRoundsHidden(benchmark::State& state) {
    run_fallbacks(state, short_names_with_rounds(), false);
}
BENCHMARK(BM_LayoutShortNamesRoundsHidden)->Unit(benchmark::kMillisecond);

void BM_LayoutShortNamesRoundsShown(benchmark::State& state) {
    run_fallbacks(state, short_names_with_rounds(), true);
}
BENCHMARK(BM_LayoutShortNamesRoundsShown)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
