// What an unchanged board costs: the board's CPU seconds per second, side by
// side in one run, against two plain programs on the same renderer and
// window size: one that clears, copies one full-window texture and presents
// 30 times a second, and one that draws once and then only waits for
// events (the floor). Under a private Xvfb at each size, then once more
// with SDL_VIDEODRIVER=offscreen.
//
//   idle_bench [--board FILE] [--seconds S] [--sizes WxH,WxH,...]
//
// --board measures another build of the board (say, one from before a
// change). The board shows 8 streams of 5 matches from a local service
// that answers the same list at every refresh.

#include "support/bench_service.hpp"
#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <SDL.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::EnvList;
using testsupport::Process;
using testsupport::TempDir;

// CPU seconds a process has used, all its threads, from /proc.
double cpu_seconds(pid_t pid) {
    // If the process has gone, the file does not open, the text stays empty and the search for ')'
    // below returns -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses, which may itself hold spaces or ')'.
    // Counting fields is only reliable after the last ')'; close + 2 skips it and the space,
    // landing on field 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0;
    unsigned long stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) fields >> field;
    fields >> utime >> stime;
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds per second of `pid` over `span`, after `warm_up`.
double cpu_rate(pid_t pid, std::chrono::milliseconds warm_up, std::chrono::milliseconds span) {
    std::this_thread::sleep_for(warm_up);
    const double before = cpu_seconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const double after = cpu_seconds(pid);
    // Divides by the time that really passed, since a sleep may overrun: going from 12.0 to 12.5
    // CPU seconds in 10 s gives 0.05.
    return (after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The plain programs, run as this executable with "--plain copy|once W H".
int run_plain(const std::string& mode, int w, int h) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window =
        SDL_CreateWindow("plain", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
    // Each step runs only if the one before it succeeded, so the single null check on the texture
    // covers the window and renderer too.
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* board = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                      SDL_TEXTUREACCESS_TARGET, w, h)
                                  : nullptr;
    if (board == nullptr) {
        std::fprintf(stderr, "plain: %s\n", SDL_GetError());
        return 1;
    }
    // The texture is filled once, as a render target. Setting the target back to null sends later
    // drawing to the window again.
    SDL_SetRenderTarget(renderer, board);
    SDL_SetRenderDrawColor(renderer, 0, 136, 206, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderTarget(renderer, nullptr);
    const auto frame = [&] {
        SDL_SetRenderDrawColor(renderer, 0, 136, 206, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, board, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    };
    // measure() waits for this line. Without the flush it could sit in the output buffer, because
    // this loop never ends by itself.
    std::printf("ready\n");
    std::fflush(stdout);
    frame();
    for (;;) {
        SDL_Event event;
        if (mode == "copy") {
            // Empties the whole event queue before each frame, so a quit request is noticed within
            // about one frame.
            while (SDL_PollEvent(&event) != 0)
                if (event.type == SDL_QUIT) return 0;
            frame();
            // A thirtieth of a second, added to the time the frame takes, so 30 frames a second is
            // the upper limit.
            std::this_thread::sleep_for(std::chrono::nanoseconds(33'333'333));
        } else if (SDL_WaitEvent(&event) != 0 && event.type == SDL_QUIT) {
            return 0;
        }
    }
}

// The service's script is JSON whose body is itself JSON held in a string. The raw strings
// therefore keep the backslash before each inner quote.
std::string answer_script() {
    std::string sets_of_stream;
    std::string streams;
    int id = 1;
    for (int s = 0; s < 8; ++s) {
        std::string sets;
        // id runs on across streams, from 1 to 40, and match id has entrants 2 * id and 2 * id +
        // 1. Match 1 has 2 and 3, match 40 has 80 and 81, so no entrant appears twice.
        for (int m = 0; m < 5; ++m, ++id) {
            if (!sets.empty()) sets += ',';
            sets +=
                R"({\"id\":)" + std::to_string(id) +
                R"(,\"fullRoundText\":\"R1\",\"round\":1,\"state\":1,\"totalGames\":3,\"slots\":[)"
                R"({\"entrant\":{\"id\":)" +
                std::to_string(2 * id) + R"(,\"name\":\"Player )" + std::to_string(2 * id) +
                R"(\"}},{\"entrant\":{\"id\":)" + std::to_string(2 * id + 1) +
                R"(,\"name\":\"Player )" + std::to_string(2 * id + 1) + R"(\"}}]})";
        }
        if (!streams.empty()) streams += ',';
        streams += R"({\"id\":\"s)" + std::to_string(s) +
                   R"(\",\"stream\":{\"streamName\":\"Stream )" + std::to_string(s + 1) +
                   R"(\"},\"sets\":[)" + sets + "]}";
    }
    return R"([{"body":"{\"data\":{\"tournament\":{\"id\":7,\"name\":\"T\",\"streamQueue\":[)" +
           streams + R"(]}}}"}])";
}

struct Setup : testsupport::BoardBench {
    std::string self;  // this executable, which also runs the plain programs
};

// CPU seconds per second for the three programs at one size, or -1 for one that did not start.
struct Row {
    std::string where;
    double board = 0;
    double copy = 0;
    double once = 0;
};

// Runs `program` in `dir` with `env`, waits for `ready` on its output, and
// measures it; -1 when it did not start.
double measure(const Setup& setup, const std::string& program, const std::vector<std::string>& args,
               const TempDir& dir, const EnvList& env, const std::string& ready) {
    Process process(program, dir.path(), env, args);
    if (!process.wait_for_output(ready, 60s)) {
        std::fprintf(stderr, "%s did not start: %s\n", program.c_str(), process.err().c_str());
        return -1;
    }
    // Three seconds of warm-up keep start-up work and the first drawing out of the measured span.
    const double rate = cpu_rate(process.pid(), 3s, setup.span);
    process.terminate();
    // Waits for the program to end, so that it does not take CPU from the next one measured.
    process.wait(20s);
    return rate;
}

Row measure_at(const Setup& setup, const std::string& where, int w, int h, const EnvList& env,
               const testsupport::BenchService& service) {
    TempDir dir;
    testsupport::ConfigKeys keys{{"tournament", "\"idle\""},
                                 {"w", std::to_string(w)},
                                 {"h", std::to_string(h)},
                                 {"font_size_departure", "40"},
                                 {"margin", "6"}};
    const testsupport::ConfigKeys served = service.board_keys();
    keys.insert(keys.end(), served.begin(), served.end());
    dir.write("config.toml",
              testsupport::config_text(keys, "", testsupport::board_config_keys("k")));
    Row row;
    row.where = where + " " + std::to_string(w) + "x" + std::to_string(h);
    row.board = measure(setup, setup.board, {}, dir, env, "Start Rendering\n");
    const std::string size_w = std::to_string(w);
    const std::string size_h = std::to_string(h);
    row.copy = measure(setup, setup.self, {"--plain", "copy", size_w, size_h}, dir, env, "ready\n");
    row.once = measure(setup, setup.self, {"--plain", "once", size_w, size_h}, dir, env, "ready\n");
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--plain") {
        return run_plain(argv[2], static_cast<int>(std::strtol(argv[3], nullptr, 10)),
                         static_cast<int>(std::strtol(argv[4], nullptr, 10)));
    }
    try {
        Setup setup{{DEPARTURE_BOARD_EXE, FAKE_SERVICE_EXE, MAKE_CERTS_SCRIPT, 10'000ms}, argv[0]};
        std::vector<std::pair<int, int>> sizes{{1280, 720}, {1920, 1080}, {3840, 2160}};
        testsupport::read_options(
            argc, argv, setup, [&](const std::string& name, const std::string& value) {
                if (name != "--sizes") return false;
                sizes.clear();
                std::istringstream list(value);
                for (std::string size; std::getline(list, size, ',');) {
                    const auto x = size.find('x');
                    sizes.emplace_back(std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1)));
                }
                return true;
            });
        // The same path whatever the working folder.
        if (char* real = realpath(argv[0], nullptr)) {
            setup.self = real;
            std::free(real);
        }

        const testsupport::BenchCertificates certs(setup.certs_script);
        const testsupport::BenchService service(setup.service, certs, answer_script());

        std::vector<Row> rows;
        for (const auto& [w, h] : sizes) {
            TempDir x_dir;
            testsupport::XServer x_server(x_dir.path(),
                                          std::to_string(w) + "x" + std::to_string(h) + "x24");
            if (x_server.display().empty()) throw std::runtime_error(x_server.failure());
            const EnvList env{{"DISPLAY", x_server.display()}, {"SDL_VIDEODRIVER", "x11"}};
            rows.push_back(measure_at(setup, "Xvfb", w, h, env, service));
        }
        rows.push_back(measure_at(setup, "offscreen", 1920, 1080,
                                  {{"SDL_VIDEODRIVER", "offscreen"}}, service));

        std::printf("%-20s %12s %12s %12s %10s %10s\n", "where", "board CPU/s", "copy 30/s",
                    "draw once", "board/copy", "board/once");
        for (const Row& row : rows) {
            std::printf("%-20s %12.4f %12.4f %12.4f %9.3fx %9.2fx\n", row.where.c_str(), row.board,
                        row.copy, row.once, row.copy > 0 ? row.board / row.copy : 0.0,
                        row.once > 0 ? row.board / row.once : 0.0);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "idle_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
