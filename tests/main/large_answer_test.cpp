// The real executable against an answer of 100,000 sets, served over TLS:
// it starts, draws, and still ends promptly when asked to.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::TempDir;

namespace {

constexpr int set_count = 100000;

TEST(LargeAnswer, StartsDrawsAndEndsWithinASecondOfSigterm) {
    const smashrequest_test::Certificates certificates;
    TempDir dir;
    dir.write("answer.json", testsupport::large_answer(set_count));
    // The start-up refresh gets the large answer; the timer's refresh then
    // stalls, so every frame after it still draws the large list.
    const smashrequest_test::FakeService service(
        certificates, testsupport::script_of({testsupport::file_answer(dir.file("answer.json")),
                                              testsupport::stalled_answer}));
    dir.write("config.toml",
              testsupport::served_config(service, certificates, "k", {{"update", "1000"}}));

    // The dummy driver draws with the software renderer, which has no
    // texture limits to cut wide texts for it, and loads no GL stack.
    Process board(DEPARTURE_BOARD_EXE, dir.path(), {{"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.out() << board.err();
    testsupport::wait_until([&] { return service.requests().size() >= 2; }, 10s);
    ASSERT_EQ(service.requests().size(), 2u);
    // The board of the large list is laid out: its line says what does not
    // fit. A board that rendered every row would still be at it, for seconds.
    ASSERT_TRUE(board.wait_for_error("do not fit the screen", 30s)) << board.err();
    // It goes on drawing that list: nothing must end it for a while.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(board.running()) << board.err();

    board.terminate();
    const auto outcome = board.wait(1s);
    ASSERT_TRUE(outcome) << "still running 1 s after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    // Only the line that says what does not fit the window.
    EXPECT_EQ(outcome->err, std::to_string(set_count - 8) + " of " + std::to_string(set_count) +
                                " match rows do not fit the screen; set page_seconds to show "
                                "them in turn, or take a smaller font_size or margin\n");
}

}  // namespace
