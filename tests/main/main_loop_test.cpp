#include "main/main_loop.hpp"

#include "main/notice.hpp"
#include "main/sdl_handles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

namespace {

SDL_Event key_event(Uint32 type, SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event plain_event(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

struct EventCase {
    std::string name;
    std::vector<SDL_Event> events;
    bool quits;
    // Events still queued afterwards.
    int left;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class EventsTest : public ::testing::TestWithParam<EventCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_P(EventsTest, QuitOnlyOnCloseOrEscapeDown) {
    for (SDL_Event event : GetParam().events) ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    EXPECT_EQ(read_events_until_quit(), GetParam().quits);
    int left = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) ++left;
    EXPECT_EQ(left, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventsTest,
    ::testing::Values(
        EventCase{"none", {}, false, 0},
        EventCase{"window_closed", {plain_event(SDL_QUIT)}, true, 0},
        EventCase{"escape_down", {key_event(SDL_KEYDOWN, SDLK_ESCAPE)}, true, 0},
        EventCase{"escape_repeat_with_modifiers",
                  {key_event(SDL_KEYDOWN, SDLK_ESCAPE, KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT, 1)},
                  true, 0},
        EventCase{"escape_up", {key_event(SDL_KEYUP, SDLK_ESCAPE)}, false, 0},
        EventCase{"other_keys_and_mouse",
                  {key_event(SDL_KEYDOWN, SDLK_a), key_event(SDL_KEYUP, SDLK_a),
                   key_event(SDL_KEYDOWN, SDLK_q, KMOD_LCTRL), plain_event(SDL_MOUSEMOTION),
                   plain_event(SDL_MOUSEBUTTONDOWN), plain_event(SDL_WINDOWEVENT)},
                  false, 0},
        EventCase{"events_after_escape_stay_queued",
                  {plain_event(SDL_MOUSEMOTION), key_event(SDL_KEYDOWN, SDLK_ESCAPE),
                   plain_event(SDL_MOUSEMOTION), plain_event(SDL_QUIT)},
                  true, 2}),
    [](const auto& info) { return info.param.name; });

// A real window and renderer on SDL's dummy driver, for running the loop.
class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_.reset(SDL_CreateWindow("test", 0, 0, 64, 48, 0));
        ASSERT_TRUE(window_) << SDL_GetError();
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
        ASSERT_TRUE(renderer_) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        renderer_.reset();
        window_.reset();
        SDL_Quit();
    }
    Board board() const { return {renderer_.get(), nullptr, nullptr, 10}; }

    WindowPtr window_;
    RendererPtr renderer_;
};

void draw_nothing(SDL_Renderer*, TTF_Font*, TTF_Font*, std::uint32_t,
                  const std::vector<smashrequest::VuvadQueue>&) {}

TEST_F(LoopTest, EndsOnQuitAndOnRefreshFailure) {
    const auto shared = std::make_shared<SharedQueue>();
    std::atomic<bool> failed{false};
    SDL_Event quit = key_event(SDL_KEYDOWN, SDLK_ESCAPE);
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_EQ(run_main_loop(board(), shared, failed, draw_nothing), LoopEnd::quit);

    failed = true;
    EXPECT_EQ(run_main_loop(board(), shared, failed, draw_nothing), LoopEnd::refresh_failed);

    // A failure wins over a quit read in the same frame.
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_EQ(run_main_loop(board(), shared, failed, draw_nothing), LoopEnd::refresh_failed);
}

// What the frames of the loop below were given to draw, one stream name per
// frame ("" for an empty list), and the refresh thread that frame 2 starts.
struct FrameLog {
    std::vector<std::string> drawn;
    std::shared_ptr<SharedQueue> shared;
    std::thread refresher;
    std::atomic<bool> stored{false};
    // What frame 2 saw still in place after the refresh had tried to store.
    std::string during_frame_two;
};
FrameLog* frame_log = nullptr;

std::vector<smashrequest::VuvadQueue> queues_named(const std::string& name) {
    return {smashrequest::VuvadQueue{name, {smashrequest::Match{"A", "B", "LOL", 1, "Final"}}}};
}

void record_frame(SDL_Renderer*, TTF_Font*, TTF_Font*, std::uint32_t,
                  const std::vector<smashrequest::VuvadQueue>& queues) {
    FrameLog& log = *frame_log;
    log.drawn.push_back(queues.empty() ? "" : queues.front().stream_name);
    if (log.drawn.size() == 2) {
        // A refresh whose fetch ends while this frame holds the lock.
        log.refresher = std::thread([&log] {
            store_queues(*log.shared, queues_named("fresh"));
            log.stored = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log.during_frame_two = queues.empty() ? "" : queues.front().stream_name;
    }
    if (log.drawn.size() == 4) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

TEST_F(LoopTest, RefreshStoresBetweenFramesAndTheNextFrameDrawsIt) {
    FrameLog log;
    log.shared = std::make_shared<SharedQueue>();
    log.shared->queues = queues_named("old");
    frame_log = &log;
    std::atomic<bool> failed{false};
    EXPECT_EQ(run_main_loop(board(), log.shared, failed, record_frame), LoopEnd::quit);
    log.refresher.join();
    frame_log = nullptr;

    EXPECT_TRUE(log.stored);
    EXPECT_EQ(log.during_frame_two, "old");
    EXPECT_EQ(log.drawn, (std::vector<std::string>{"old", "old", "fresh", "fresh"}));
}

const char* const notice_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The stale line on a software renderer: a dark box with light text in the
// bottom-left corner while the data is stale, and nothing at all otherwise.
TEST(StaleNoticeTest, DrawsTheLineBottomLeftOnlyWhileStale) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0) << SDL_GetError();
    {
        SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, 400, 120, 32, SDL_PIXELFORMAT_ARGB8888));
        ASSERT_TRUE(surface) << SDL_GetError();
        RendererPtr renderer(SDL_CreateSoftwareRenderer(surface.get()));
        FontPtr font(TTF_OpenFont(notice_font, 16));
        ASSERT_TRUE(renderer && font) << SDL_GetError();
        StaleNotice notice(renderer.get(), font.get(), 8);
        const auto pixel = [&](int x, int y) {
            const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], surface->format, &r, &g, &b);
            return std::array<int, 3>{r, g, b};
        };
        const auto frame = [&](const std::optional<Staleness>& stale) {
            SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
            SDL_RenderClear(renderer.get());
            notice.draw(stale);
            SDL_RenderPresent(renderer.get());
        };
        const std::array<int, 3> background{0, 136, 206};
        const std::array<int, 3> box{128, 0, 0};

        frame(std::nullopt);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 400; ++x) ASSERT_EQ(pixel(x, y), background) << x << "," << y;

        frame(Staleness{std::chrono::steady_clock::now() - std::chrono::seconds(190), "no answer"});
        EXPECT_EQ(pixel(0, 119), box);
        EXPECT_EQ(pixel(0, 0), background);
        EXPECT_EQ(pixel(399, 119), background);  // the line is short of the right edge
        int ink = 0, box_pixels = 0, top = 120;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 400; ++x) {
                const auto p = pixel(x, y);
                if (p == background) continue;
                top = std::min(top, y);
                box_pixels += p == box ? 1 : 0;
                ink += (p[0] > 200 && p[1] > 200 && p[2] > 200) ? 1 : 0;
            }
        }
        EXPECT_GT(ink, 100);
        EXPECT_GT(box_pixels, 1000);
        EXPECT_GT(top, 120 - 2 * TTF_FontHeight(font.get()));  // one line, at the bottom

        // A line too long for the room beside the header stops short of it.
        StaleNotice beside_header(renderer.get(), font.get(), 8, 150);
        SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
        SDL_RenderClear(renderer.get());
        beside_header.draw(Staleness{std::chrono::steady_clock::now(), std::string(200, 'x')});
        SDL_RenderPresent(renderer.get());
        EXPECT_EQ(pixel(400 - 151, 119), box);
        for (int x = 400 - 150; x < 400; ++x) ASSERT_EQ(pixel(x, 119), background) << x;

        // Fresh again: the picture is the plain frame once more.
        frame(std::nullopt);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 400; ++x) ASSERT_EQ(pixel(x, y), background) << x << "," << y;
    }
    TTF_Quit();
    SDL_Quit();
}

// Frames that draw the stale line while a refresh marks the list stale and
// stores fresh lists on another thread, as the timer thread does: for the
// thread sanitizer, every touch of the list and the mark is under the lock.
std::atomic<int> racing_frames{0};

void count_and_quit(SDL_Renderer*, TTF_Font*, TTF_Font*, std::uint32_t,
                    const std::vector<smashrequest::VuvadQueue>&) {
    if (++racing_frames == 30) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

TEST_F(LoopTest, StaleLineRacesTheRefresh) {
    ASSERT_EQ(TTF_Init(), 0) << SDL_GetError();
    {
        FontPtr font(TTF_OpenFont(notice_font, 16));
        ASSERT_TRUE(font) << SDL_GetError();
        StaleNotice notice(renderer_.get(), font.get(), 4);
        Board with_notice = board();
        with_notice.notice = &notice;
        const auto shared = std::make_shared<SharedQueue>();
        std::atomic<bool> done{false};
        std::thread refresher([&] {
            for (int i = 0; !done; ++i) {
                mark_stale(*shared, Staleness{std::chrono::steady_clock::now(), "try " + std::to_string(i)});
                std::this_thread::sleep_for(std::chrono::milliseconds(7));
                store_queues(*shared, queues_named("list " + std::to_string(i)));
                std::this_thread::sleep_for(std::chrono::milliseconds(7));
            }
        });
        std::atomic<bool> failed{false};
        racing_frames = 0;
        EXPECT_EQ(run_main_loop(with_notice, shared, failed, count_and_quit), LoopEnd::quit);
        done = true;
        refresher.join();
        EXPECT_GE(racing_frames.load(), 30);
    }
    TTF_Quit();
}

}  // namespace
