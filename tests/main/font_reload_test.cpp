// A configured font file that changes under a running board, followed by a
// reload: cut short in place (the reload fails, the board goes on drawing
// with the fonts it has) or replaced by a new file renamed over it, as a
// package upgrade does (the reload takes the new file).

#include "support/served_board.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

using namespace std::chrono_literals;
using testsupport::toml_string;

namespace {

// Larger than what is read whole, so that it is mapped.
const char* const large_font = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* const written_line = "Picture of the board written to ";
const char* const stays_line =
    "config.toml was not reloaded: the board goes on with the config it has";

const std::string list =
    R"([{"body":"{\"data\":{\"tournament\":{\"id\":7,\"name\":\"T\",\"streamQueue\":[{\"id\":\"s\",)"
    R"(\"stream\":{\"streamName\":\"Main Stage\"},\"sets\":[{\"id\":1,\"fullRoundText\":\"R1\",)"
    R"(\"round\":1,\"state\":1,\"totalGames\":3,\"slots\":[{\"entrant\":{\"id\":1,\"name\":)"
    R"(\"Ada \u4e2d\u6587\"}},{\"entrant\":{\"id\":2,\"name\":\"Bo\"}}]}]}]}}}"}])";

enum class Change { cut_short, renamed_over };

struct FontCase {
    const char* name;
    const char* key;  // the config key that names the changed file
    Change change;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class FontReload : public testsupport::ServedBoard, public ::testing::WithParamInterface<FontCase> {
protected:
    FontReload() : ServedBoard(DEPARTURE_BOARD_EXE, "Bearer SECRET-KEY-f35") {}
};

// The board keeps running and drawing after the reload: a failed one says
// why and that the config stays, a good one reads the new file; a picture
// is still written and a stop still ends with 0.
TEST_P(FontReload, TheBoardGoesOn) {
    const FontCase& c = GetParam();
    if (!std::filesystem::exists(large_font)) GTEST_SKIP() << "needs " << large_font;
    const std::string font = dir_.file("font.ttc");
    std::filesystem::copy_file(large_font, font);
    serve(list);
    // Headless on the dummy driver: its software renderer loads no GL
    // library for the leak checker to lose track of.
    auto board = start({{c.key, toml_string(font)}}, {{"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_TRUE(board->wait_for_output("Start Rendering", 30s)) << board->err();
    board->signal(SIGUSR1);
    ASSERT_TRUE(board->wait_for_output(written_line, 30s)) << board->err();

    if (c.change == Change::cut_short) {
        ASSERT_EQ(::truncate(font.c_str(), 64 * 1024), 0) << std::strerror(errno);
    } else {
        const std::string next = dir_.file("font.new");
        std::filesystem::copy_file(testsupport::test_bold_font_path, next);
        std::filesystem::rename(next, font);
    }
    board->signal(SIGHUP);
    if (c.change == Change::cut_short) {
        ASSERT_TRUE(board->wait_for_error(stays_line, 30s)) << board->err();
        EXPECT_NE(board->err().find(std::string("Could not open the font named by ") + c.key),
                  std::string::npos)
            << board->err();
    } else {
        ASSERT_TRUE(board->wait_for(
            [](const std::string& out) {
                const auto first = out.find("Read config");
                return first != std::string::npos &&
                       out.find("Read config", first + 1) != std::string::npos;
            },
            30s))
            << board->out() << board->err();
    }

    // A frame drawn after the reload, by a loop that started again.
    board->signal(SIGUSR1);
    ASSERT_TRUE(board->wait_for(
        [](const std::string& out) {
            const auto first = out.find(written_line);
            return first != std::string::npos &&
                   out.find(written_line, first + 1) != std::string::npos;
        },
        30s))
        << board->out() << board->err();
    EXPECT_TRUE(board->running());
    board->terminate();
    const auto outcome = board->wait(10s);
    ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    if (c.change == Change::renamed_over) {
        EXPECT_EQ(outcome->err.find(stays_line), std::string::npos) << outcome->err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontReload,
    ::testing::Values(FontCase{"row_font_cut_short", "font", Change::cut_short},
                      FontCase{"header_font_cut_short", "font_departure", Change::cut_short},
                      FontCase{"row_font_renamed_over", "font", Change::renamed_over}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
