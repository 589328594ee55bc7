#include "main/main_loop.hpp"

#include "main/sdl_handles.hpp"

#include <gtest/gtest.h>

#include <ostream>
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

// The loop itself ends on a quit request read during its first frame.
TEST(MainLoop, ReturnsOnQuit) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        WindowPtr window(SDL_CreateWindow("test", 0, 0, 64, 48, 0));
        ASSERT_TRUE(window) << SDL_GetError();
        RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, 0));
        ASSERT_TRUE(renderer) << SDL_GetError();
        SDL_Event quit = key_event(SDL_KEYDOWN, SDLK_ESCAPE);
        ASSERT_EQ(SDL_PushEvent(&quit), 1);
        run_main_loop(renderer.get(), nullptr, nullptr, 10);
    }
    SDL_Quit();
}

}  // namespace
