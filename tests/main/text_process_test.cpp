// The real executable drawing names that once stalled its frames, and a
// damaged font, end to end.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/files.hpp"
#include "support/mixed_names.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using testsupport::lines_of;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Two entrant names of 393 and 51 bytes, both ending in C, U+0300 and
// U+2A0C. In a window of 144 x 1015 px at margin 1 and font_size 104, the
// board once spun on them for good while holding the queue's lock.
const std::string frozen_entrant1 =
    "n\u0328n\u030ca\u0301\u0416\u00e8\u00e8C\u00e9\u0416\u00c5\u0416\u0416n\u0301"
    "\u0301\u2a0c\u00ad\u05b8\u00c5\u0301 \u03a9\u0416\u0416\u0301\u0416\u00c5a\u00a8"
    "\u2028\u00a8 \u00a8\u00e8\u0300\u03a9\u00e9\u0301\u05b8\u030c\u05b8C\u0416\u00b8"
    "\u0301\u00c5\u0301\u030c\u0328\u0301  \u2a0c\u00c5a\u0301\u0300\u00b8\u0328"
    "\u0416\u2028\u2028n\u00ad\u0301\u2028\u00a8\u0301\u00a8\u03a9\u00c5\u00e9\u0416"
    "\u00b8\u2a0cC\u00c5\u0301\u0328\u0416\u2028\u00adC\u2028\u05b8a\u00b8 \u2a0ca"
    "\u2028\u0301\u0301\u2028\u00e9\u0328a\u0301a\u00e9\u05b8a\u03a9\u03a9a\u05b8"
    "\u03a9\u030c\u03a9\u030c\u0328\u03a9n \u03a9\u03a9\u0300\u2028n\u0300\u03a9"
    "\u03a9\u0301\u0300\u0301 \u00b8\u0300\u00a8\u05b8\u00a8\u2a0c\u00e9\u03a9\u00b8"
    "\u00b8n\u0300\u00e9n\u2a0c\u0416 a n\u2028\u0300C \u05b8n\u00adna\u0328\u00e8"
    "\u030c\u0300\u00ad\u2a0c\u00c5\u2a0c\u00c5\u03a9\u00e9\u0301\u2a0c\u00e8\u2028"
    "\u00a8\u0300n\u00e9\u0301\u00a8\u0300 \u00b8\u00e8\u030cCnn\u0301\u00e9\u03a9"
    "\u00b8\u00c5\u2028\u030c\u2028C\u00e8\u2028\u00b8\u00a8n\u00e8\u0328\u0416C"
    "\u0300\u2a0c";
const std::string frozen_entrant2 =
    "\u2a0c\u00e9\u00a8\u00e9\u05b8 \u2a0c\u03a9 a \u2028\u0416\u03a9\u00b8\u0416 "
    "\u05b8\u00b8\u030cn\u0328\u0300\u03a9C\u0300\u2a0c";

// One stream with one match between the two names.
std::string answer_body() {
    return R"({"data":{"tournament":{"id":7,"name":"Spring Open","streamQueue":[{"sets":[{"id":1,)"
           R"("fullRoundText":"Winners Final","round":3,"state":2,"totalGames":5,"slots":[)"
           R"({"entrant":{"id":11,"name":")" +
           frozen_entrant1 + R"("}},{"entrant":{"id":12,"name":")" + frozen_entrant2 +
           R"("}}]}],"id":"s1","stream":{"streamName":"Main Stage"}}]}}})";
}

std::string config_text(const std::string& extra) {
    return "tournament = \"spring-open\"\nw = 144\nh = 1015\nvuvad_key = \"k\"\nfont = \"" + sans +
           "\"\nfont_size = 104\nfont_size_departure = 24\nmargin = 1\n" + extra;
}

// The lines of config.toml that point the board at `service`.
std::string served_lines(const smashrequest_test::FakeService& service,
                         const smashrequest_test::Certificates& certificates) {
    return "api_host = \"" + service.host() + "\"\nca_file = \"" + certificates.ca() + "\"\n";
}

int count_of(const std::string& text, const std::string& line) {
    const auto lines = lines_of(text);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The frames go on drawing the row: every refresh, one a second, stores its
// list (a refresh waits for the frame's lock to store it, and the next one
// only starts after that), and SIGTERM ends the run with 0 within 2 s.
TEST(TextProcess, NameThatStalledTheBoardDrawsAndSigtermEndsIt) {
    const smashrequest_test::Certificates certificates;
    TempDir dir;
    dir.write("answer.json", answer_body());
    const smashrequest_test::FakeService service(
        certificates, testsupport::script_of({testsupport::file_answer(dir.file("answer.json"))}));
    dir.write("config.toml", config_text("font_departure = \"" + sans_bold + "\"\nupdate = 1\n" +
                                         served_lines(service, certificates)));
    Process board(DEPARTURE_BOARD_EXE, dir.path(), {{"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.out() << board.err();
    // The start-up refresh, the timer's first 1 ms later, then one a second.
    ASSERT_TRUE(
        board.wait_for([](const std::string& out) { return count_of(out, "Vuvad!") >= 4; }, 10s))
        << board.out() << board.err();

    board.terminate();
    const auto outcome = board.wait(2s);
    ASSERT_TRUE(outcome) << "still running 2 s after SIGTERM";
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    EXPECT_EQ(outcome->err, "");
}

// A header font whose glyphs are damaged opens, and is refused at start-up
// under its own key, not as a fault of its size.
TEST(TextProcess, DamagedHeaderFontIsNamedByItsKey) {
    TempDir dir;
    dir.write("damaged.ttf", testsupport::damaged_font_bytes(sans));
    dir.write("config.toml", config_text("font_departure = \"" + dir.file("damaged.ttf") + "\"\n"));

    const auto outcome = testsupport::run_to_end(DEPARTURE_BOARD_EXE, dir.path(), 30s,
                                                 {{"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->exited);
    EXPECT_EQ(outcome->status, 101);
    ASSERT_EQ(lines_of(outcome->err).size(), 1u) << outcome->err;
    EXPECT_NE(outcome->err.find("font_departure cannot be drawn: Couldn't find glyph"),
              std::string::npos)
        << outcome->err;
    EXPECT_EQ(outcome->err.find("font_size_departure"), std::string::npos) << outcome->err;
    EXPECT_EQ(outcome->err.find("damaged"), std::string::npos) << outcome->err;
}

}  // namespace

namespace {

// One stream of 200 matches between such names.
std::string long_list_body() {
    std::string sets;
    for (int i = 0; i < 200; ++i) {
        if (i > 0) sets += ",";
        sets += R"({"id":)" + std::to_string(i + 1) +
                R"(,"fullRoundText":"Pools","round":1,"state":1,"totalGames":3,"slots":[)"
                R"({"entrant":{"id":)" +
                std::to_string(1000 + 2 * i) + R"(,"name":")" +
                testsupport::long_mixed_name(2 * i) + R"("}},{"entrant":{"id":)" +
                std::to_string(1001 + 2 * i) + R"(,"name":")" +
                testsupport::long_mixed_name(2 * i + 1) + R"("}}]})";
    }
    return R"({"data":{"tournament":{"id":7,"name":"Spring Open","streamQueue":[{"sets":[)" + sets +
           R"(],"id":"s1","stream":{"streamName":"Main Stage"}}]}}})";
}

// The process's CPU time so far, from /proc.
std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::stoll(field);
        if (k == 15) stime = std::stoll(field);
    }
    return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace

// A list of 200 rows of 64 KiB mixed names, refreshed every second: SIGTERM
// ends the board at every moment of its layout and refreshes, and once the
// first layout is done, the same list stored again costs the board only its
// fetch. The times and the CPU are printed as figures; the guards only say
// that it ended.
TEST(TextProcess, LongMixedListNeverKeepsSigtermWaiting) {
    const smashrequest_test::Certificates certificates;
    TempDir dir;
    dir.write("answer.json", long_list_body());
    const smashrequest_test::FakeService service(
        certificates, testsupport::script_of({testsupport::file_answer(dir.file("answer.json"))}));
    dir.write("config.toml",
              "tournament = \"spring-open\"\nw = 1920\nh = 1080\nvuvad_key = \"k\"\n"
              "font = \"" +
                  sans +
                  "\"\nfont_size = 36\nfont_size_departure = 40\nmargin = 6\nfont_departure = \"" +
                  sans_bold + "\"\nupdate = 1\n" + served_lines(service, certificates));
    for (const auto after : {0ms, 150ms, 600ms, 2500ms}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(after.count()) + " ms after the first frame");
        Process board(DEPARTURE_BOARD_EXE, dir.path(), {{"SDL_VIDEODRIVER", "dummy"}});
        ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.out() << board.err();
        // The moment of the SIGTERM is what each case varies.
        std::this_thread::sleep_for(after);
        if (after == 2500ms) {
            // Settled: the CPU the board takes over three refreshes of the same list.
            const auto before = cpu_time(board.pid());
            std::this_thread::sleep_for(3s);
            const auto used = cpu_time(board.pid()) - before;
            // A figure only: most of it is the fetch and decoding of the
            // 25 MiB answer every second, which sanitizers slow down.
            std::printf("[ figure ] CPU over 3 s once laid out: %lld ms\n",
                        static_cast<long long>(used.count()));
        }
        const auto asked = std::chrono::steady_clock::now();
        board.terminate();
        const auto outcome = board.wait(10s);
        ASSERT_TRUE(outcome) << "still running 10 s after SIGTERM";
        std::printf("[ figure ] SIGTERM %lld ms after the first frame: ended in %lld ms\n",
                    static_cast<long long>(after.count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - asked)
                                               .count()));
        EXPECT_TRUE(outcome->exited);
        EXPECT_EQ(outcome->status, 0) << outcome->err;
    }
}
