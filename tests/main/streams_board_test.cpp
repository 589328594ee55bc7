// A station's board, drawn on a software renderer: the queues it keeps are
// drawn exactly as a board whose answer held only those queues.

#include "main/board/board.hpp"
#include "main/sdl_handles.hpp"
#include "smashquery/response.hpp"
#include "smashrequest/reduce.hpp"
#include "smashrequest/streams.hpp"
#include "support/board_drawing.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Both faces are opened from these fixed paths, so the test stops at its font assertion on a
// machine without them.
constexpr const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// One stream with two sets, `a` against `b` and then Cy against Di, which is the same in each
// stream. `name_json` goes in as raw JSON, so the caller brings the quotes or passes null for a
// stream without a name; `a` and `b` land inside quotes unescaped and must need no escaping.
std::string stream(const std::string& name_json, const std::string& a, const std::string& b) {
    std::string text = R"({"id":"s","stream":{"streamName":)";
    text += name_json;
    text +=
        R"(},"sets":[{"id":1,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":")";
    text += a;
    text += R"("}},{"entrant":{"id":2,"name":")";
    text += b;
    text +=
        R"("}}]},{"id":2,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":3,"name":"Cy"}},{"entrant":{"id":4,"name":"Di"}}]}]})";
    return text;
}

std::string answer(const std::vector<std::string>& streams) {
    std::string text = R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[)";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (i > 0) text += ',';
        text += streams[i];
    }
    text += "]}}}";
    return text;
}

// Takes an answer through the decoder and the reducer. A failure at either step is recorded and
// gives an empty list, because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::vector<smashrequest::VuvadQueue> queues_of(const std::string& body) {
    auto decoded = smashquery::decode_response(body);
    auto* response = std::get_if<smashquery::MyQueryResponse>(&decoded);
    if (response == nullptr) {
        ADD_FAILURE() << "the answer did not decode";
        return {};
    }
    auto reduced = smashrequest::reduce_response(*response);
    auto* queues = std::get_if<std::vector<smashrequest::VuvadQueue>>(&reduced);
    if (queues == nullptr) {
        ADD_FAILURE() << "the answer did not reduce";
        return {};
    }
    return *queues;
}

// The pixels of one board, drawn over the cleared frame.
std::vector<Uint8> drawn(TTF_Font* row_font, TTF_Font* header_font,
                         const std::vector<smashrequest::VuvadQueue>& queues) {
    // Declared before the renderer, which draws into it, so that the renderer is destroyed first.
    const SurfacePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, 480, 360, 32, SDL_PIXELFORMAT_ARGB8888));
    const RendererPtr renderer(surface ? SDL_CreateSoftwareRenderer(surface.get()) : nullptr);
    if (!renderer) {
        ADD_FAILURE() << SDL_GetError();
        return {};
    }
    SDL_SetRenderDrawColor(renderer.get(), 0, 136, 206, 255);
    SDL_RenderClear(renderer.get());
    draw_board(renderer.get(), row_font, header_font, 6, queues);
    // SDL may batch drawing commands, so they must be carried out before the surface's pixels are
    // read.
    SDL_RenderFlush(renderer.get());
    const auto* pixels = static_cast<const Uint8*>(surface->pixels);
    // Copies pitch times height bytes, at least 480 * 4 * 360 = 691200, so the result outlives the
    // surface.
    return {pixels, pixels + static_cast<std::size_t>(surface->pitch) *
                                 static_cast<std::size_t>(surface->h)};
}

TEST(StationBoard, IsTheBoardOfAnAnswerWithOnlyItsStreams) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    {
        const FontPtr row_font(TTF_OpenFont(sans, 22));
        const FontPtr header_font(TTF_OpenFont(sans_bold, 26));
        ASSERT_TRUE(row_font && header_font) << TTF_GetError();

        const std::string main = stream(R"("Main Stage")", "Ada", "Bo");
        const std::string side = stream(R"("Side Stream")", "Eve", "Fay");
        const std::string unnamed = stream("null", "Gus", "Hal");
        // Shares its name with `main` but has other entrants, so a selection that kept one queue
        // per name would draw a different board.
        const std::string main_again = stream(R"("Main Stage")", "Ivy", "Jo");
        const auto all = queues_of(answer({main, side, unnamed, main_again}));

        // The names are in another order than the answer's. The expected board follows the order
        // asked for, with both Main Stage queues together in answer order, and the queue whose
        // name is null is picked by "Stream Queue Not Named".
        const auto kept = smashrequest::select_streams(
            all, {"Side Stream", "Stream Queue Not Named", "Main Stage"});
        const auto expected = drawn(row_font.get(), header_font.get(),
                                    queues_of(answer({side, unnamed, main, main_again})));
        const auto filtered = drawn(row_font.get(), header_font.get(), kept.queues);
        // A failed drawing gives an empty vector, and two of those would compare equal.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(filtered == expected);
        // And it is not simply the whole board.
        EXPECT_FALSE(drawn(row_font.get(), header_font.get(), all) == expected);
    }
    // The fonts are closed by the end of the inner block, as they must be before SDL_ttf shuts
    // down.
    TTF_Quit();
    SDL_Quit();
}

}  // namespace
