// How a board frame's cost grows with its data: frame time and peak memory
// for boards of 25 to 100,000 rows, for one entrant name of 20 to 1,000,000
// characters and for a board whose every name is 5,000 characters of mixed
// scripts, each as a ratio to the 25-row board of the same run. The time to
// prepare the board once per list is shown beside it.
// Every case runs in a child process of its own, so that its peak resident
// size (VmHWM) is its own and no case warms the allocator for another.
// Each runs twice: with the allocator as the program sets it
// (keep_frame_memory), which the goal is judged on, and with glibc's default
// malloc, whose trimming makes the same frame cost more or less page faults
// depending on what the heap held before.
//
//   scaling_bench [--rounds N]          the whole table (default 3 rounds, median)
//   scaling_bench --case NAME [--plain] one case; prints "frame_ns peak_delta_kib"

#include "main/board/board.hpp"
#include "main/board/render.hpp"
#include "main/sdl_handles.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using smashrequest::Match;
using smashrequest::VuvadQueue;
using Clock = std::chrono::steady_clock;

constexpr int frame_w = 1280;
constexpr int frame_h = 720;
constexpr std::uint32_t margin = 10;
constexpr int row_size = 24;
constexpr int header_size = 30;

struct Case {
    const char* name;
    int streams;
    int matches_per_stream;
    int long_name_chars;            // 0: every name is a short one
    bool every_name_mixed = false;  // every title and name: that many characters of many scripts
};

// The first case is the baseline of every ratio.
constexpr Case cases[] = {
    {"rows_25", 1, 25, 0},
    {"rows_200", 8, 25, 0},
    {"rows_2000", 8, 250, 0},
    {"rows_100000", 8, 12500, 0},
    // A name that fills the row to the right edge, rendered whole: what the
    // longer names cost for the picture alone.
    {"name_20", 1, 25, 20},
    {"name_100", 1, 25, 100},
    {"name_10000", 1, 25, 10000},
    {"name_100000", 1, 25, 100000},
    {"name_1000000", 1, 25, 1000000},
    // Every title and entrant name 5,000 characters long, in many scripts,
    // right-to-left ones among them.
    {"mixed_5000", 1, 25, 5000, true},
};

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "scaling_bench: %s\n", why.c_str());
    std::exit(1);
}

// `chars` characters of a name that mixes letters, spaces and an accent.
std::string long_name(int chars) {
    static const char* const pieces[] = {"A", "u", "r", "\u00e9", "l", "i", "e", " ",
                                         "Z", "e", "p", "h",      "y", "r", " "};
    std::string name;
    for (int i = 0; i < chars; ++i) {
        name += pieces[i % std::size(pieces)];
    }
    return name;
}

// `chars` characters that mix Latin, marks, Greek, Cyrillic, Hebrew with
// points, Arabic, Devanagari, kana, Hangul, ideographs, an emoji and a soft
// hyphen; `seed` shifts where the mix starts.
std::string mixed_name(int chars, int seed) {
    static const char* const pieces[] = {
        "A",      "\u00e9", "e\u0301", " ",          "\u03a9", "\u0416", "\u05e9", "\u05b8",
        "\u05dc", " ",      "\u0633",  "\u0644",     "\u0627", "\u0645", "\u0915", "\u093f",
        "\u30ab", "\uac00", "\u4e2d",  "\U0001F600", "\u00ad", "z",      " ",      "1"};
    std::string name;
    for (int i = 0; i < chars; ++i) {
        name += pieces[static_cast<std::size_t>(i + seed) % std::size(pieces)];
    }
    return name;
}

std::vector<VuvadQueue> queues_of(const Case& c) {
    const char* players[] = {"Aur\u00e9lie \"Zephyr\" Morel",
                             "Kenji Watanabe",
                             "Mateus Oliveira",
                             "Ingrid Solberg",
                             "Tom\u00e1s Herrera",
                             "Priya Raman",
                             "Olusegun Adeyemi",
                             "Lena Vogt",
                             "Dmitri Volkov",
                             "Sof\u00eda Castillo"};
    std::vector<VuvadQueue> queues;
    for (int s = 0; s < c.streams; ++s) {
        VuvadQueue queue;
        queue.stream_name = "Stream " + std::to_string(s + 1) + " \u00b7 Main Stage";
        for (int m = 0; m < c.matches_per_stream; ++m) {
            Match match;
            match.entrant1 = players[(s + m) % 10];
            match.entrant2 = players[(s + 3 * m + 1) % 10];
            queue.matches.push_back(std::move(match));
        }
        queues.push_back(std::move(queue));
    }
    if (c.every_name_mixed) {
        int seed = 0;
        for (VuvadQueue& queue : queues) {
            queue.stream_name = mixed_name(c.long_name_chars, seed++);
            for (Match& match : queue.matches) {
                match.entrant1 = mixed_name(c.long_name_chars, seed++);
                match.entrant2 = mixed_name(c.long_name_chars, seed++);
            }
        }
    } else if (c.long_name_chars > 0) {
        queues.front().matches.front().entrant1 = long_name(c.long_name_chars);
    }
    return queues;
}

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    give_up("no VmHWM in /proc/self/status");
}

// One case in this process: frames until at least 5 have been drawn and
// 0.5 s has passed, after one frame to warm up. Prints the median frame
// time and how far the peak resident size rose over all the frames.
int run_case(const Case& c, bool plain_malloc) {
    if (!plain_malloc) keep_frame_memory();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) give_up(SDL_GetError());
    {
        SurfacePtr surface{
            SDL_CreateRGBSurfaceWithFormat(0, frame_w, frame_h, 32, SDL_PIXELFORMAT_ARGB8888)};
        if (!surface) give_up(SDL_GetError());
        RendererPtr renderer{SDL_CreateSoftwareRenderer(surface.get())};
        FontPtr row_font{TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", row_size)};
        FontPtr header_font{
            TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", header_size)};
        if (!renderer || !row_font || !header_font) give_up(SDL_GetError());
        const std::vector<VuvadQueue> queues = queues_of(c);

        // A frame as the main loop draws it: the board is prepared when the
        // list arrives, and every frame clears and copies it.
        const long peak_before = peak_kib();
        const auto prepare_start = Clock::now();
        FontSet rows(row_font.get(), nullptr, 0, "font");
        FontSet header(header_font.get(), nullptr, 0, "font_departure");
        const Picture picture =
            prepare_board(renderer.get(), BoardFonts{&rows, &header}, margin, queues);
        const double prepare_ns =
            std::chrono::duration<double, std::nano>(Clock::now() - prepare_start).count();
        const auto frame = [&] {
            SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
            SDL_RenderClear(renderer.get());
            draw_picture(renderer.get(), picture);
            SDL_RenderFlush(renderer.get());
        };

        frame();
        std::vector<double> times;
        const auto start = Clock::now();
        while (times.size() < 5 || Clock::now() - start < std::chrono::milliseconds(500)) {
            const auto t0 = Clock::now();
            frame();
            times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
        const long peak_after = peak_kib();
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        std::printf("%.0f %ld %.0f\n", times[times.size() / 2], peak_after - peak_before,
                    prepare_ns);
    }
    TTF_Quit();
    SDL_Quit();
    return 0;
}

struct Result {
    double frame_ns = 0;
    long peak_delta_kib = 0;
    double prepare_ns = 0;
};

Result run_child(const char* self, const Case& c, bool plain_malloc) {
    int out[2];
    if (pipe(out) != 0) give_up("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) give_up("fork failed");
    if (pid == 0) {
        unsetenv("MALLOC_TRIM_THRESHOLD_");
        unsetenv("MALLOC_MMAP_THRESHOLD_");
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(self, self, "--case", c.name, plain_malloc ? "--plain" : nullptr,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Result result;
    std::istringstream figures(text);
    figures >> result.frame_ns >> result.peak_delta_kib >> result.prepare_ns;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !figures) {
        give_up(std::string("case ") + c.name + " failed");
    }
    return result;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run_table(const char* self, int rounds) {
    constexpr std::size_t n = std::size(cases);
    // [malloc kind][case]: as the program sets it, glibc's default.
    std::vector<std::vector<double>> times[2] = {std::vector<std::vector<double>>(n),
                                                 std::vector<std::vector<double>>(n)};
    std::vector<std::vector<long>> peaks[2] = {std::vector<std::vector<long>>(n),
                                               std::vector<std::vector<long>>(n)};
    std::vector<std::vector<double>> prepares(n);
    for (int round = 0; round < rounds; ++round) {
        // The order rotates so that no case always follows the same one.
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(round)) % n;
            for (int plain = 0; plain < 2; ++plain) {
                const Result r = run_child(self, cases[k], plain == 1);
                times[plain][k].push_back(r.frame_ns);
                peaks[plain][k].push_back(r.peak_delta_kib);
                if (plain == 0) prepares[k].push_back(r.prepare_ns);
            }
        }
    }

    std::printf("%d rounds, %dx%d software renderer, sizes %d and %d, margin %u\n", rounds, frame_w,
                frame_h, row_size, header_size, margin);
    std::printf(
        "ratio and peak are against rows_25; 'plain' runs with glibc's default malloc "
        "thresholds instead of the program's\n");
    std::printf("frame: clear and copy the prepared board; list: preparing it once per list\n");
    std::printf("%-14s %9s %7s %9s %7s %11s %9s  %s\n", "case", "frame ms", "ratio", "plain ms",
                "ratio", "peak +MiB", "list ms", "goal");
    bool all_met = true;
    const double base_ns[2] = {median(times[0][0]), median(times[1][0])};
    const long base_peak = median(peaks[0][0]);
    for (std::size_t k = 0; k < n; ++k) {
        const double ns[2] = {median(times[0][k]), median(times[1][k])};
        const double ratio = ns[0] / base_ns[0];
        const double over_mib = static_cast<double>(median(peaks[0][k]) - base_peak) / 1024.0;
        const bool met = ratio <= 1.15 && over_mib <= 64.0;
        all_met = all_met && met;
        std::printf("%-14s %9.3f %7.2f %9.3f %7.2f %11.1f %9.2f  %s\n", cases[k].name, ns[0] / 1e6,
                    ratio, ns[1] / 1e6, ns[1] / base_ns[1], over_mib, median(prepares[k]) / 1e6,
                    met ? "met" : "NOT met");
    }
    std::printf("goal (ratio <= 1.15, peak within 64 MiB of rows_25): %s\n",
                all_met ? "met" : "not met");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--case" && i + 1 < argc) {
            const std::string_view name = argv[i + 1];
            for (const Case& c : cases) {
                if (name == c.name) {
                    const bool plain = i + 2 < argc && std::string_view(argv[i + 2]) == "--plain";
                    return run_case(c, plain);
                }
            }
            give_up("no case named " + std::string(name));
        }
        if (arg == "--rounds" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), rounds);
            if (parsed.ec != std::errc{} || parsed.ptr != value.data() + value.size() ||
                rounds < 1) {
                give_up("--rounds needs a whole number of 1 or more");
            }
            continue;
        }
        give_up("usage: scaling_bench [--rounds N] | --case NAME [--plain]");
    }
    return run_table("/proc/self/exe", rounds);
}
