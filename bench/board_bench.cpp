// A board frame as the main loop draws it (the prepared board copied)
// against a frame that only copies the same textures; the board prepared for
// a new list against the work no board can avoid (rendering the same texts,
// making textures of them, copying them into the frame and destroying them
// again); and peak memory over 10,000 frames. Each comparison runs
// interleaved in one benchmark so that the ratio compares like with like.

#include "main/board/board.hpp"
#include "main/board/render.hpp"
#include "main/sdl_handles.hpp"
#include "support/board_drawing.hpp"

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using smashrequest::Match;
using smashrequest::VuvadQueue;
using Clock = std::chrono::steady_clock;

constexpr int frame_w = 1920;
constexpr int frame_h = 1080;
constexpr std::uint32_t margin = 10;

struct Scene {
    SurfacePtr surface;
    RendererPtr renderer;
    FontPtr row_font;
    FontPtr header_font;
    std::vector<VuvadQueue> queues;
    // What the frame shows, as plain texts, for the baseline.
    std::vector<std::string> titles;
    std::vector<std::string> rows;
};

Scene& scene() {
    static Scene* s = [] {
        // The allocator as the program sets it.
        keep_frame_memory();
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
            std::fprintf(stderr, "start-up: %s\n", SDL_GetError());
            std::exit(1);
        }
        auto* made = new Scene;
        made->surface.reset(
            SDL_CreateRGBSurfaceWithFormat(0, frame_w, frame_h, 32, SDL_PIXELFORMAT_ARGB8888));
        made->renderer.reset(SDL_CreateSoftwareRenderer(made->surface.get()));
        made->row_font.reset(TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 28));
        made->header_font.reset(
            TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 48));
        if (!made->renderer || !made->row_font || !made->header_font) {
            std::fprintf(stderr, "start-up: %s\n", SDL_GetError());
            std::exit(1);
        }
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
        for (int s = 0; s < 8; ++s) {
            VuvadQueue queue;
            queue.stream_name = "Stream " + std::to_string(s + 1) + " · Main Stage";
            made->titles.push_back(queue.stream_name);
            for (int m = 0; m < 5; ++m) {
                Match match;
                match.entrant1 = players[(s + m) % 10];
                match.entrant2 = players[(s + 3 * m + 1) % 10];
                made->rows.push_back(match.entrant1 + " vs " + match.entrant2);
                queue.matches.push_back(std::move(match));
            }
            made->queues.push_back(std::move(queue));
        }
        return made;
    }();
    return *s;
}

void clear_frame(SDL_Renderer* renderer) {
    SDL_SetRenderDrawColor(renderer, 0, 136, 206, 255);
    SDL_RenderClear(renderer);
    SDL_RenderFlush(renderer);
}

// The board as the main loop keeps it: prepared once for the list.
const Picture& picture(Scene& s) {
    static FontSet rows(s.row_font.get(), nullptr, 0, "font");
    static FontSet header(s.header_font.get(), nullptr, 0, "font_departure");
    static const Picture* p =
        new Picture(prepare_board(s.renderer.get(), BoardFonts{&rows, &header}, margin, s.queues));
    return *p;
}

// A frame as the main loop draws it: the prepared board copied.
void board_frame(Scene& s) {
    draw_picture(s.renderer.get(), picture(s));
    SDL_RenderFlush(s.renderer.get());
}

// The first frame after a new list: the board prepared and copied.
void new_list_frame(Scene& s) {
    draw_board(s.renderer.get(), s.row_font.get(), s.header_font.get(), margin, s.queues);
    SDL_RenderFlush(s.renderer.get());
}

// Renders, copies and destroys one text; returns its height.
int copy_text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text, SDL_Color colour,
              int x, int y) {
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), colour);
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_FreeSurface(surface);
    int w = 0;
    int h = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
    const SDL_Rect rect{x, y, w, h};
    SDL_RenderCopy(renderer, texture, nullptr, &rect);
    SDL_DestroyTexture(texture);
    return h;
}

// Makes the 1x1 band texture as the board does.
// The header texture, with its width and height.
SDL_Texture* make_header(Scene& s, int& hw, int& hh) {
    SDL_Surface* surface = TTF_RenderUTF8_Blended(s.header_font.get(), header_text, header_colour);
    SDL_Texture* header = SDL_CreateTextureFromSurface(s.renderer.get(), surface);
    SDL_FreeSurface(surface);
    SDL_QueryTexture(header, nullptr, nullptr, &hw, &hh);
    return header;
}

SDL_Texture* make_band(SDL_Renderer* renderer) {
    SDL_Texture* band =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, 1, 1);
    void* pixels = nullptr;
    int pitch = 0;
    SDL_LockTexture(band, nullptr, &pixels, &pitch);
    static_cast<Uint8*>(pixels)[1] = 30;
    static_cast<Uint8*>(pixels)[2] = 66;
    SDL_UnlockTexture(band);
    return band;
}

// The same texts in the same places with no bookkeeping of a board, each
// text destroyed as soon as it is copied. Like the board, it stops at the
// bottom edge, where no later text can show. With `bands`, also the band
// texture and its copies, which the board cannot do without either.
void baseline_frame(Scene& s, bool bands) {
    SDL_Renderer* renderer = s.renderer.get();
    SDL_Texture* band = bands ? make_band(renderer) : nullptr;

    int hw = 0;
    int hh = 0;
    SDL_Texture* header = make_header(s, hw, hh);

    int y = 0;
    int k = 0;
    std::size_t row = 0;
    for (const std::string& title : s.titles) {
        if (y >= frame_h) break;
        y += copy_text(renderer, s.row_font.get(), title, title_colour, 0, y) + int{margin};
        for (int m = 0; m < 5 && y < frame_h; ++m, ++row, ++k) {
            const int h =
                copy_text(renderer, s.row_font.get(), s.rows[row], row_colour, 10, y + margin / 2);
            if (band && k % 2 == 1) {
                const SDL_Rect rect{0, y, frame_w, h + int{margin}};
                SDL_RenderCopy(renderer, band, nullptr, &rect);
            }
            y += h + 2 * int{margin};
        }
    }
    const SDL_Rect header_rect{frame_w - hh - 10, frame_h - 10, hw, hh};
    const SDL_Point centre{0, 0};
    SDL_RenderCopyEx(renderer, header, nullptr, &header_rect, -90.0, &centre, SDL_FLIP_NONE);
    SDL_DestroyTexture(header);
    if (band) {
        SDL_DestroyTexture(band);
    }
    SDL_RenderFlush(renderer);
}

// The same SDL work in the board's drawing order: the row textures are
// held until the bands and the header are down, then copied and destroyed.
void baseline_in_board_order(Scene& s) {
    SDL_Renderer* renderer = s.renderer.get();
    SDL_Texture* band = make_band(renderer);
    int hw = 0;
    int hh = 0;
    SDL_Texture* header = make_header(s, hw, hh);

    struct Held {
        SDL_Texture* texture;
        SDL_Rect rect;
    };
    std::vector<Held> held;
    held.reserve(s.rows.size());
    int y = 0;
    std::size_t row = 0;
    for (const std::string& title : s.titles) {
        if (y >= frame_h) break;
        y += copy_text(renderer, s.row_font.get(), title, title_colour, 0, y) + int{margin};
        for (int m = 0; m < 5 && y < frame_h; ++m, ++row) {
            SDL_Surface* surface =
                TTF_RenderUTF8_Blended(s.row_font.get(), s.rows[row].c_str(), row_colour);
            SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
            SDL_FreeSurface(surface);
            int w = 0;
            int h = 0;
            SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
            held.push_back({texture, SDL_Rect{10, y + int{margin / 2}, w, h}});
            y += h + 2 * int{margin};
        }
    }
    for (std::size_t i = 1; i < held.size(); i += 2) {
        const SDL_Rect rect{0, held[i].rect.y - int{margin / 2}, frame_w,
                            held[i].rect.h + int{margin}};
        SDL_RenderCopy(renderer, band, nullptr, &rect);
    }
    const SDL_Rect header_rect{frame_w - hh - 10, frame_h - 10, hw, hh};
    const SDL_Point centre{0, 0};
    SDL_RenderCopyEx(renderer, header, nullptr, &header_rect, -90.0, &centre, SDL_FLIP_NONE);
    for (const Held& h : held) {
        SDL_RenderCopy(renderer, h.texture, nullptr, &h.rect);
    }
    SDL_DestroyTexture(header);
    for (const Held& h : held) {
        SDL_DestroyTexture(h.texture);
    }
    SDL_DestroyTexture(band);
    SDL_RenderFlush(renderer);
}

template <typename F>
double seconds_of(F&& frame) {
    const auto start = Clock::now();
    frame();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident and peak resident memory of the process, in KiB.
struct Memory {
    double rss_kib = 0;
    double hwm_kib = 0;
};

Memory memory_now() {
    Memory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Lines such as "VmHWM:     12345 kB".
        if (line.rfind("VmRSS:", 0) == 0) {
            memory.rss_kib = std::stod(line.substr(6));
        } else if (line.rfind("VmHWM:", 0) == 0) {
            memory.hwm_kib = std::stod(line.substr(6));
        }
    }
    return memory;
}

// 10,000 frames: the peak after the first frame must not grow. The peak and
// resident sizes are read after frames 1, 2, 100, 1,000 and 10,000.
// Registered first, so that no other benchmark has drawn before frame 1.
void BM_MemoryOver10000Frames(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        Memory first;
        for (int frame = 1; frame <= 10000; ++frame) {
            clear_frame(s.renderer.get());
            board_frame(s);
            if (frame == 1 || frame == 2 || frame == 100 || frame == 1000 || frame == 10000) {
                const Memory now = memory_now();
                if (frame == 1) {
                    first = now;
                }
                const std::string at = std::to_string(frame);
                state.counters["peak_kib_" + at] = now.hwm_kib;
                state.counters["rss_kib_" + at] = now.rss_kib;
                state.counters["peak_growth_kib_" + at] = now.hwm_kib - first.hwm_kib;
            }
        }
    }
}
BENCHMARK(BM_MemoryOver10000Frames)->Iterations(1)->Unit(benchmark::kSecond);

// The board prepared for a new list and drawn, against the baselines that
// render and copy the same texts. Each iteration draws the board frame and
// the baselines, each on a freshly cleared frame, in an order that rotates
// from one iteration to the next so that none always runs on the caches
// another left. The iteration's time is the board frame's.
void BM_BoardFrameAgainstBaseline(benchmark::State& state) {
    Scene& s = scene();
    enum { board, baseline, board_order, texts_only, kinds };
    double total[kinds] = {};
    const auto draw = [&](int kind) {
        switch (kind) {
            case board: new_list_frame(s); break;
            case baseline: baseline_frame(s, true); break;
            case board_order: baseline_in_board_order(s); break;
            default: baseline_frame(s, false); break;
        }
    };
    std::int64_t turn = 0;
    for (auto _ : state) {
        double board_time = 0;
        for (int i = 0; i < kinds; ++i) {
            const int kind = static_cast<int>((turn + i) % kinds);
            clear_frame(s.renderer.get());
            const double t = seconds_of([&] { draw(kind); });
            total[kind] += t;
            if (kind == board) {
                board_time = t;
            }
        }
        ++turn;
        state.SetIterationTime(board_time);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["board_ms"] = total[board] / n * 1e3;
    state.counters["baseline_ms"] = total[baseline] / n * 1e3;
    state.counters["ratio"] = total[board] / total[baseline];
    state.counters["board_order_ms"] = total[board_order] / n * 1e3;
    state.counters["ratio_to_board_order"] = total[board] / total[board_order];
    state.counters["texts_only_ms"] = total[texts_only] / n * 1e3;
    state.counters["ratio_to_texts_only"] = total[board] / total[texts_only];
}
BENCHMARK(BM_BoardFrameAgainstBaseline)->UseManualTime()->Unit(benchmark::kMillisecond);

// The frame's floor once every text is prepared: the same textures, made
// once, copied into a cleared frame in the board's order.
struct Prepared {
    std::vector<SDL_Texture*> textures;
    std::vector<SDL_Rect> rects;
    SDL_Texture* band = nullptr;
    std::vector<SDL_Rect> bands;
    SDL_Texture* header = nullptr;
    SDL_Rect header_rect{};
    std::size_t titles = 0;  // the first `titles` textures are the titles
};

SDL_Texture* texture_of(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color colour, int& w, int& h) {
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), colour);
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_FreeSurface(surface);
    SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
    return texture;
}

Prepared& prepared(Scene& s) {
    static Prepared* p = [&s] {
        auto* made = new Prepared;
        SDL_Renderer* renderer = s.renderer.get();
        made->band = make_band(renderer);
        int hw = 0;
        int hh = 0;
        made->header = make_header(s, hw, hh);
        made->header_rect = SDL_Rect{frame_w - hh - 10, frame_h - 10, hw, hh};
        std::vector<SDL_Texture*> rows;
        std::vector<SDL_Rect> row_rects;
        int y = 0;
        int k = 0;
        std::size_t row = 0;
        for (const std::string& title : s.titles) {
            if (y >= frame_h) break;
            int w = 0;
            int h = 0;
            made->textures.push_back(
                texture_of(renderer, s.row_font.get(), title, title_colour, w, h));
            made->rects.push_back(SDL_Rect{0, y, w, h});
            y += h + int{margin};
            for (int m = 0; m < 5 && y < frame_h; ++m, ++row, ++k) {
                rows.push_back(
                    texture_of(renderer, s.row_font.get(), s.rows[row], row_colour, w, h));
                row_rects.push_back(SDL_Rect{10, y + int{margin / 2}, w, h});
                if (k % 2 == 1) made->bands.push_back(SDL_Rect{0, y, frame_w, h + int{margin}});
                y += h + 2 * int{margin};
            }
        }
        made->titles = made->textures.size();
        made->textures.insert(made->textures.end(), rows.begin(), rows.end());
        made->rects.insert(made->rects.end(), row_rects.begin(), row_rects.end());
        return made;
    }();
    return *p;
}

// The prepared board's own texture, copied with SDL alone.
void copy_only_frame(Scene& s) {
    const Picture& p = picture(s);
    SDL_Renderer* renderer = s.renderer.get();
    const SDL_Rect rect{0, 0, p.view.w, p.view.h};
    SDL_RenderCopy(renderer, p.composed.get(), &rect, &rect);
    SDL_RenderFlush(renderer);
}

// The same picture as separate textures, one for each text, the band and
// the header, copied in the board's order: what a frame would copy without
// the composed board.
void parts_copy_frame(Scene& s) {
    Prepared& p = prepared(s);
    SDL_Renderer* renderer = s.renderer.get();
    for (std::size_t i = 0; i < p.titles; ++i) {
        SDL_RenderCopy(renderer, p.textures[i], nullptr, &p.rects[i]);
    }
    for (const SDL_Rect& band : p.bands) SDL_RenderCopy(renderer, p.band, nullptr, &band);
    const SDL_Point centre{0, 0};
    SDL_RenderCopyEx(renderer, p.header, nullptr, &p.header_rect, -90.0, &centre, SDL_FLIP_NONE);
    for (std::size_t i = p.titles; i < p.textures.size(); ++i) {
        SDL_RenderCopy(renderer, p.textures[i], nullptr, &p.rects[i]);
    }
    SDL_RenderFlush(renderer);
}

// A whole frame as the main loop draws it (clear, the board) against a
// cleared frame that only copies the same texture; the goal is at most
// 1.10. The frame that copies every text's texture instead is shown too.
void BM_FrameAgainstCopyOnly(benchmark::State& state) {
    Scene& s = scene();
    if (!picture(s).composed) {
        state.SkipWithError("the renderer cannot compose the board");
        return;
    }
    enum { board, copy_only, parts, kinds };
    double total[kinds] = {};
    std::int64_t turn = 0;
    for (auto _ : state) {
        double frame_time = 0;
        for (int i = 0; i < kinds; ++i) {
            const int kind = static_cast<int>((turn + i) % kinds);
            const double t = seconds_of([&] {
                clear_frame(s.renderer.get());
                if (kind == board) {
                    board_frame(s);
                } else if (kind == copy_only) {
                    copy_only_frame(s);
                } else {
                    parts_copy_frame(s);
                }
            });
            total[kind] += t;
            if (kind == board) frame_time = t;
        }
        ++turn;
        state.SetIterationTime(frame_time);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = total[board] / n * 1e3;
    state.counters["copy_only_ms"] = total[copy_only] / n * 1e3;
    state.counters["ratio"] = total[board] / total[copy_only];
    state.counters["parts_copy_ms"] = total[parts] / n * 1e3;
    state.counters["ratio_to_parts_copy"] = total[board] / total[parts];
}
BENCHMARK(BM_FrameAgainstCopyOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
