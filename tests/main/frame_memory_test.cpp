// Frames on the offscreen driver's GL renderer, where a swap ends nothing:
// the board's frames must not leave their work queued in the driver.

#include "main/board/picture.hpp"
#include "main/board/render.hpp"
#include "main/sdl_handles.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <malloc.h>

#include <cstddef>
#include <string_view>

namespace {

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class OffscreenGl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
        if (SDL_VideoInit("offscreen") != 0)
            GTEST_SKIP() << "no offscreen driver: " << SDL_GetError();
        window.reset(SDL_CreateWindow("frames", 0, 0, 1280, 720, 0));
        ASSERT_TRUE(window) << SDL_GetError();
        renderer.reset(SDL_CreateRenderer(window.get(), -1, 0));
        SDL_RendererInfo info{};
        if (!renderer || SDL_GetRendererInfo(renderer.get(), &info) != 0 ||
            std::string_view(info.name).rfind("opengl", 0) != 0) {
            GTEST_SKIP() << "no GL renderer on the offscreen driver";
        }
        text.reset(SDL_CreateRGBSurfaceWithFormat(0, 600, 30, 32, SDL_PIXELFORMAT_ARGB8888));
        ASSERT_TRUE(text) << SDL_GetError();
        SDL_FillRect(text.get(), nullptr, 0xffffffff);
    }
    void TearDown() override {
        text.reset();
        renderer.reset();
        window.reset();
        SDL_Quit();
    }

    // A frame as the stale line draws one each second: a texture made,
    // copied and let go, then the frame presented.
    void draw_frame() {
        SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
        SDL_RenderClear(renderer.get());
        TexturePtr line(SDL_CreateTextureFromSurface(renderer.get(), text.get()));
        ASSERT_TRUE(line) << SDL_GetError();
        const SDL_Rect where{0, 690, 600, 30};
        SDL_RenderCopy(renderer.get(), line.get(), nullptr, &where);
        line.reset();
        present_frame(renderer.get());
    }

    WindowPtr window;
    RendererPtr renderer;
    SurfacePtr text;
};

// Each frame's texture is 70 KiB: a thousand frames queued would hold about
// 70 MiB more than the driver's own working set.
TEST_F(OffscreenGl, FramesHoldNoMemoryOnceDrawn) {
    for (int i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(draw_frame());
    const std::size_t settled = heap_in_use();
    for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(draw_frame());
    const std::size_t after = heap_in_use();
    EXPECT_LT(after, settled + (16u << 20))
        << "in use " << settled / 1024 << " KiB, then " << after / 1024 << " KiB";
}

// A picture composed while another holds the canvas draws into a target
// of its own size. Forty sizes of 2.7 MiB each would stay held by the
// renderer if a target's memory outlived it.
TEST_F(OffscreenGl, TargetsOfManySizesHoldNoMemoryOnceGone) {
    constexpr SDL_Color background{0, 136, 206, 255};
    Picture holder;
    holder.view = {1280, 720};
    compose_picture(renderer.get(), holder, background);
    ASSERT_TRUE(holder.composed) << SDL_GetError();
    ASSERT_NO_FATAL_FAILURE(draw_frame());
    const std::size_t settled = heap_in_use();
    for (int i = 0; i < 40; ++i) {
        Picture own;
        own.view = {1000 + 16 * i, 700};
        compose_picture(renderer.get(), own, background);
        ASSERT_TRUE(own.composed) << SDL_GetError();
        draw_picture(renderer.get(), own);
        ASSERT_NO_FATAL_FAILURE(draw_frame());
    }
    const std::size_t after = heap_in_use();
    EXPECT_LT(after, settled + (16u << 20))
        << "in use " << settled / 1024 << " KiB, then " << after / 1024 << " KiB";
}

}  // namespace
