// board.png written on the writer's own thread: pictures asked for in a
// row, and a file that cannot be written.

#include "main/board/board_png.hpp"
#include "main/sdl_handles.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// A software renderer over a surface, cleared to one colour per frame, in
// a folder of its own as the board's working folder.
class BoardPngTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
        target.reset(SDL_CreateRGBSurfaceWithFormat(0, 320, 180, 32, SDL_PIXELFORMAT_ARGB8888));
        ASSERT_TRUE(target) << SDL_GetError();
        renderer.reset(SDL_CreateSoftwareRenderer(target.get()));
        ASSERT_TRUE(renderer) << SDL_GetError();
        folder_before = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
    }
    void TearDown() override {
        std::filesystem::current_path(folder_before);
        renderer.reset();
        target.reset();
        SDL_Quit();
    }

    void draw(SDL_Color colour) {
        SDL_SetRenderDrawColor(renderer.get(), colour.r, colour.g, colour.b, 255);
        SDL_RenderClear(renderer.get());
        SDL_RenderFlush(renderer.get());
    }

    // The colour of board.png's top-left pixel, or nothing.
    static std::optional<SDL_Color> written_colour() {
        SurfacePtr loaded(IMG_Load("board.png"));
        if (!loaded) return std::nullopt;
        SurfacePtr plain(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
        if (!plain || plain->w != 320 || plain->h != 180) return std::nullopt;
        SDL_Color colour{};
        SDL_GetRGB(*static_cast<const Uint32*>(plain->pixels), plain->format, &colour.r, &colour.g,
                   &colour.b);
        return colour;
    }

    static int count(const std::string& text, const std::string& line) {
        int n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos;
             at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    }

    // Only board.png, or nothing, is left: no temporary file.
    void expect_no_temporary_file() {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            EXPECT_EQ(entry.path().filename(), "board.png");
        }
    }

    testsupport::TempDir folder;
    std::filesystem::path folder_before;
    SurfacePtr target;
    RendererPtr renderer;
};

constexpr const char* written = "Picture of the board written to ";

// Two pictures asked for at once are both written, in order: the file ends
// as the second, each has its line, and nothing is half written.
TEST_F(BoardPngTest, PicturesAskedInARowAreAllWrittenInOrder) {
    testing::internal::CaptureStdout();
    {
        BoardPngWriter writer;
        draw({200, 0, 0, 255});
        writer.write(renderer.get());
        draw({0, 200, 0, 255});
        writer.write(renderer.get());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, written), 2) << out;
    EXPECT_EQ(count(out, folder.file("board.png")), 2) << out;
    const auto colour = written_colour();
    ASSERT_TRUE(colour) << IMG_GetError();
    EXPECT_EQ(colour->g, 200);
    EXPECT_EQ(colour->r, 0);
    expect_no_temporary_file();
}

// A board.png that cannot be replaced gives one line on standard error per
// picture and leaves no temporary file; once it can, the next is written.
TEST_F(BoardPngTest, FailedWriteIsReportedAndTheNextSucceeds) {
    std::filesystem::create_directory(folder.file("board.png"));
    draw({0, 0, 200, 255});
    testing::internal::CaptureStderr();
    {
        BoardPngWriter failing;
        failing.write(renderer.get());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "Could not write board.png: "), 1) << err;
    std::filesystem::remove(folder.file("board.png"));
    expect_no_temporary_file();

    testing::internal::CaptureStdout();
    {
        BoardPngWriter again;
        again.write(renderer.get());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, written), 1) << out;
    const auto colour = written_colour();
    ASSERT_TRUE(colour) << IMG_GetError();
    EXPECT_EQ(colour->b, 200);
}

}  // namespace
