#include "main/main_loop.hpp"
#include "support/board_drawing.hpp"
#include "support/loop_waker.hpp"
#include "support/loop_watch.hpp"
#include "support/wait.hpp"

#include "main/board/board.hpp"
#include "main/board/pages.hpp"

#include "main/board/notice.hpp"
#include "main/sdl_handles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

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
                  true,
                  0},
        EventCase{"escape_up", {key_event(SDL_KEYUP, SDLK_ESCAPE)}, false, 0},
        EventCase{"other_keys_and_mouse",
                  {key_event(SDL_KEYDOWN, SDLK_a), key_event(SDL_KEYUP, SDLK_a),
                   key_event(SDL_KEYDOWN, SDLK_q, KMOD_LCTRL), plain_event(SDL_MOUSEMOTION),
                   plain_event(SDL_MOUSEBUTTONDOWN), plain_event(SDL_WINDOWEVENT)},
                  false,
                  0},
        EventCase{"events_after_escape_stay_queued",
                  {plain_event(SDL_MOUSEMOTION), key_event(SDL_KEYDOWN, SDLK_ESCAPE),
                   plain_event(SDL_MOUSEMOTION), plain_event(SDL_QUIT)},
                  true,
                  2}),
    [](const auto& info) { return info.param.name; });

const char* const sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::vector<smashrequest::VuvadQueue> queues_named(const std::string& name) {
    return {smashrequest::VuvadQueue{name, {smashrequest::Match{"A", "B", "LOL", 1, "Final"}}}};
}

SDL_Event quit_event() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    return quit;
}

// A software renderer over a surface, with the board's fonts, for running
// the loop and reading what its last frame left.
class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0) << SDL_GetError();
        surface_.reset(SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 32, SDL_PIXELFORMAT_ARGB8888));
        ASSERT_TRUE(surface_) << SDL_GetError();
        renderer_.reset(SDL_CreateSoftwareRenderer(surface_.get()));
        row_font_.reset(TTF_OpenFont(sans, 16));
        header_font_.reset(TTF_OpenFont(sans_bold, 18));
        ASSERT_TRUE(renderer_ && row_font_ && header_font_) << SDL_GetError();
        files_ = std::make_unique<testsupport::FileFonts>(sans, 16, sans_bold, 18);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        files_.reset();
        header_font_.reset();
        row_font_.reset();
        renderer_.reset();
        surface_.reset();
        TTF_Quit();
        SDL_Quit();
    }
    Board board() const { return {renderer_.get(), files_->board(), 6}; }

    // The frame as the surface holds it.
    std::string pixels() const {
        SDL_RenderFlush(renderer_.get());
        const auto* bytes = static_cast<const char*>(surface_->pixels);
        return std::string(bytes, bytes + static_cast<std::size_t>(surface_->pitch) * surface_->h);
    }
    // The frame a plain draw of `queues` gives, made on the same renderer.
    std::string board_of(const std::vector<smashrequest::VuvadQueue>& queues) {
        SDL_SetRenderDrawColor(renderer_.get(), 0, 136, 206, 255);
        SDL_RenderClear(renderer_.get());
        draw_board(renderer_.get(), row_font_.get(), header_font_.get(), 6, queues);
        return pixels();
    }

    SurfacePtr surface_;
    RendererPtr renderer_;
    FontPtr row_font_;
    FontPtr header_font_;
    std::unique_ptr<testsupport::FileFonts> files_;
};

TEST_F(LoopTest, EndsOnQuitAndOnRefreshFailure) {
    const auto shared = std::make_shared<SharedQueue>();
    std::atomic<bool> failed{false};
    SDL_Event quit = key_event(SDL_KEYDOWN, SDLK_ESCAPE);
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_EQ(run_main_loop(board(), shared, failed), LoopEnd::quit);

    failed = true;
    EXPECT_EQ(run_main_loop(board(), shared, failed), LoopEnd::refresh_failed);

    // A failure wins over a quit read at the same time.
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_EQ(run_main_loop(board(), shared, failed), LoopEnd::refresh_failed);
}

// While the board waits on events the lock is free: a refresh stores its
// list without waiting for a frame, and the frame after it shows the list.
TEST_F(LoopTest, RefreshStoresWhileTheBoardWaitsAndTheNextFrameShowsIt) {
    const auto fresh = queues_named("fresh");
    const std::string want = board_of(fresh);
    const std::string old = board_of(queues_named("old"));
    const auto shared = std::make_shared<SharedQueue>();
    store_queues(*shared, queues_named("old"));
    std::atomic<bool> failed{false};
    testsupport::LoopWatch watch;
    bool lock_was_free = false;
    std::thread refresher([&] {
        // The old list is on the screen: the board is waiting.
        EXPECT_TRUE(watch.wait_until([&] { return pixels() == old; }, 10s));
        lock_was_free = testsupport::wait_until(
            [&] { return std::unique_lock(shared->mutex, std::try_to_lock).owns_lock(); }, 1s, 3ms);
        store_queues(*shared, fresh);
        watch.quit_when([&] { return pixels() == want; }, 10s);
    });
    Board watched = board();
    watched.clock = std::ref(watch);
    EXPECT_EQ(run_main_loop(watched, shared, failed), LoopEnd::quit);
    refresher.join();
    EXPECT_TRUE(lock_was_free);
    EXPECT_TRUE(pixels() == want) << "the last frame is not the board of the stored list";
}

// A clock for the loop that the test moves, read on the loop's own thread.
// It holds each step's time until the loop's frame is the step's picture
// (and for at least `least` of real time, so that a wrong turn has time to
// show) or until `limit` has passed, notes the frame, then does the next
// step's change (a new list, say) and moves on. After the last step it asks
// the loop to quit.
class SteppedClock {
public:
    using Clock = std::chrono::steady_clock;
    struct Step {
        std::chrono::milliseconds at;
        std::function<void()> change;  // done before the step's time shows
        const char* what;
        std::string want;  // the frame the step ends on
    };
    SteppedClock(std::vector<Step> steps, std::function<std::string()> frame)
        : steps_(std::move(steps)), frame_(std::move(frame)) {}

    Clock::time_point operator()() {
        const Clock::time_point now = start_ + steps_[std::min(step_, steps_.size() - 1)].at;
        const Clock::time_point real = Clock::now();
        if (step_ < steps_.size() && real >= next_look_) {
            next_look_ = real + 5ms;
            std::string frame = frame_();
            const bool settled = frame == steps_[step_].want && real >= held_ + least;
            if (settled || real >= held_ + limit) {
                frames_.push_back(std::move(frame));
                held_ = real;
                if (++step_ < steps_.size()) {
                    if (steps_[step_].change) steps_[step_].change();
                } else {
                    SDL_Event quit = quit_event();
                    SDL_PushEvent(&quit);
                }
            }
        }
        return now;
    }
    // The frame shown at the end of each step.
    const std::vector<std::string>& frames() const { return frames_; }
    const std::vector<Step>& steps() const { return steps_; }

private:
    static constexpr std::chrono::milliseconds least{300};
    static constexpr std::chrono::seconds limit{10};
    std::vector<Step> steps_;
    std::function<std::string()> frame_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point held_ = Clock::now();
    Clock::time_point next_look_;
    std::size_t step_ = 0;
    std::vector<std::string> frames_;
};

// With pages, the loop turns them on its clock: once a page's time is up
// and the next page is ready, never before; after the last comes the first;
// a turn that came late starts the next page's time then; a new list keeps
// the page number and the page's time.
TEST_F(LoopTest, TurnsPagesOnItsClock) {
    const auto list_of = [](const std::string& name, int rows) {
        std::vector<smashrequest::VuvadQueue> list{{name, {}}};
        for (int i = 0; i < rows; ++i) {
            list[0].matches.push_back({"P" + std::to_string(i), "Q", "L", 1, "R"});
        }
        return list;
    };
    const auto first = list_of("Long", 14);
    const auto second = list_of("Other", 14);
    const auto short_list = list_of("Short", 2);
    const auto pages_of = [&](const std::vector<smashrequest::VuvadQueue>& list) {
        return split_pages(board_entry_heights(files_->board(), 6, list), 200);
    };
    // The frame of page `page` of a list, drawn as the loop draws it.
    const auto page_frame = [&](const std::vector<smashrequest::VuvadQueue>& list,
                                std::size_t page) {
        const auto pages = pages_of(list);
        SDL_SetRenderDrawColor(renderer_.get(), 0, 136, 206, 255);
        SDL_RenderClear(renderer_.get());
        draw_picture(renderer_.get(),
                     prepare_board(renderer_.get(), files_->board(), 6,
                                   page_list(list, pages.at(page)), PageOf{page, pages.size()}));
        return pixels();
    };
    ASSERT_EQ(pages_of(first).size(), 3u);
    ASSERT_EQ(pages_of(second).size(), 3u);
    const auto shared = std::make_shared<SharedQueue>();
    store_queues(*shared, first);
    const auto store = [&](const std::vector<smashrequest::VuvadQueue>& list) {
        return [&shared, list] { store_queues(*shared, list); };
    };
    SteppedClock clock(
        {{0ms, nullptr, "the first page at the start", page_frame(first, 0)},
         {999ms, nullptr, "the first page just before its time is up", page_frame(first, 0)},
         {1000ms, nullptr, "the second page at its time", page_frame(first, 1)},
         {2000ms, nullptr, "the third page", page_frame(first, 2)},
         {3500ms, nullptr, "the first page after the last, late", page_frame(first, 0)},
         {4400ms, nullptr, "a page's time runs from its late turn", page_frame(first, 0)},
         {4500ms, nullptr, "the second page a page time after the late turn", page_frame(first, 1)},
         {5000ms, store(second), "a new list on the same page number", page_frame(second, 1)},
         {5500ms, nullptr, "the new list's page turns when the old one's would",
          page_frame(second, 2)},
         {6000ms, store(short_list), "a list that fits: its one page, without a number",
          page_frame(short_list, 0)}},
        [this] { return pixels(); });
    Board paged = board();
    paged.page_seconds = 1;
    paged.clock = std::ref(clock);
    std::atomic<bool> failed{false};
    const testsupport::LoopWaker waker;
    EXPECT_EQ(run_main_loop(paged, shared, failed), LoopEnd::quit);
    ASSERT_EQ(clock.frames().size(), clock.steps().size());
    for (std::size_t i = 0; i < clock.steps().size(); ++i) {
        EXPECT_TRUE(clock.frames()[i] == clock.steps()[i].want) << clock.steps()[i].what;
    }
}

// A full page in keep mode during an outage: the row that would reach
// under the stale line goes to the next page, and nothing of any row shows
// beside the line.
TEST_F(LoopTest, FullPageEndsAboveTheStaleLine) {
    StaleNotice notice(renderer_.get(), row_font_.get(), 2);
    Board board{renderer_.get(), files_->board(), 2, &notice, 5};
    std::vector<smashrequest::VuvadQueue> list{{"Main", {}}};
    for (int i = 0; i < 20; ++i) {
        list[0].matches.push_back({"Player number " + std::to_string(i), "Opponent", "L", 1, "R"});
    }
    const auto since = std::chrono::steady_clock::now();
    const Staleness stale{since, "x"};
    const int top = notice.top(stale, since);
    // Without the rule, the last row of the first page has its text under the line.
    const int line = TTF_FontHeight(row_font_.get());
    const auto heights = board_entry_heights(files_->board(), 2, list);
    const auto whole = split_pages(heights, 200);
    const std::size_t rows = whole.front().front().count;
    const auto text_bottom_of = [&](std::size_t row) {
        return line + 2 + static_cast<int>(row) * (line + 4) + 1 + line;
    };
    ASSERT_GT(text_bottom_of(rows - 1), top);

    const auto shared = std::make_shared<SharedQueue>();
    store_queues(*shared, list);
    mark_stale(*shared, stale);
    const auto at = [&](int x, int y) {
        const auto* row = static_cast<const Uint8*>(surface_->pixels) + y * surface_->pitch;
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], surface_->format, &r, &g, &b);
        return std::array<int, 3>{r, g, b};
    };
    const std::array<int, 3> background{0, 136, 206};
    const std::array<int, 3> box{128, 0, 0};
    std::atomic<bool> failed{false};
    // The board and the stale line come in one frame: the loop ends once the line shows.
    testsupport::LoopWatch watch;
    watch.quit_when(
        [&] {
            pixels();
            return at(1, 199) == box;
        },
        10s);
    board.clock = std::ref(watch);
    EXPECT_EQ(run_main_loop(board, shared, failed), LoopEnd::quit);
    pixels();
    int box_right = 0;
    while (at(box_right + 1, 199) == box) ++box_right;
    ASSERT_GT(box_right, 0);
    for (int y = top; y < 200; ++y) {
        for (int x = box_right + 1; x < 250; ++x) ASSERT_EQ(at(x, y), background) << x << "," << y;
    }
    // The page holds every row that ends above the line: one fewer. Its
    // last row's text is the lowest row ink above the line.
    int lowest = -1;
    for (int y = 0; y < top; ++y) {
        for (int x = 10; x < 120; ++x) {
            const auto p = at(x, y);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) lowest = y;
        }
    }
    EXPECT_LE(lowest, text_bottom_of(rows - 2));
    EXPECT_GT(lowest, text_bottom_of(rows - 3));
}

const char* const notice_font = sans;

// The stale line on a software renderer: a dark box with light text in the
// bottom-left corner while the data is stale, and nothing at all otherwise.
TEST(StaleNoticeTest, DrawsTheLineBottomLeftOnlyWhileStale) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0) << SDL_GetError();
    {
        SurfacePtr surface(
            SDL_CreateRGBSurfaceWithFormat(0, 400, 120, 32, SDL_PIXELFORMAT_ARGB8888));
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

        // A line too long for the room beside the header stops short of it,
        // even where the age alone is wider than the room.
        StaleNotice beside_header(renderer.get(), font.get(), 8, 360);
        SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
        SDL_RenderClear(renderer.get());
        beside_header.draw(Staleness{std::chrono::steady_clock::now(), std::string(200, 'x')});
        SDL_RenderPresent(renderer.get());
        EXPECT_EQ(pixel(400 - 361, 119), box);
        for (int x = 400 - 360; x < 400; ++x) ASSERT_EQ(pixel(x, 119), background) << x;

        // Fresh again: the picture is the plain frame once more.
        frame(std::nullopt);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 400; ++x) ASSERT_EQ(pixel(x, y), background) << x << "," << y;
    }
    TTF_Quit();
    SDL_Quit();
}

// The board while a refresh marks the list stale and stores fresh lists on
// another thread, as the timer thread does: for the thread sanitizer, every
// touch of the list and the mark is under the lock, and the wake-ups that
// come faster than frames are drawn all end in the last list's board.
TEST_F(LoopTest, StaleLineRacesTheRefresh) {
    StaleNotice notice(renderer_.get(), row_font_.get(), 4);
    Board with_notice = board();
    with_notice.notice = &notice;
    const std::string last = board_of(queues_named("list 59"));
    testsupport::LoopWatch watch;
    with_notice.clock = std::ref(watch);
    const auto shared = std::make_shared<SharedQueue>();
    std::thread refresher([&] {
        for (int i = 0; i < 60; ++i) {
            const auto now = std::chrono::steady_clock::now();
            mark_stale(*shared, Staleness{now, "try " + std::to_string(i)});
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            store_queues(*shared, queues_named("list " + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        watch.quit_when([&] { return pixels() == last; }, 10s);
    });
    std::atomic<bool> failed{false};
    EXPECT_EQ(run_main_loop(with_notice, shared, failed), LoopEnd::quit);
    refresher.join();
    EXPECT_TRUE(pixels() == last);
}

}  // namespace
