// Keep mode against a service that fails every other request: one outage
// in the journal, not a line per flap.

#include "services.hpp"
#include "support/answers.hpp"
#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/served_board.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testsupport::lines_of;
using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string exe = DEPARTURE_BOARD_EXE;

// One stream with one match, and a 502 page, as scripted answers.
const std::string good = testsupport::scripted(
    testsupport::answer_body({testsupport::stream_entry("Main Stage", "Ada", "Bo")}));
const std::string bad_gateway = testsupport::bad_gateway_open + "}";

int count_of(const std::string& text, const std::string& line) {
    int count = 0;
    for (const auto& l : lines_of(text)) count += l == line ? 1 : 0;
    return count;
}

TEST(Flapping, AServiceThatFailsEveryOtherRequestIsOneOutage) {
    // good, then 12 × (502, good): twelve outages of one try each.
    std::string script = "[" + good;
    for (int i = 0; i < 12; ++i) script += "," + bad_gateway + "," + good;
    script += "]";
    smashrequest_test::Certificates certificates;
    smashrequest_test::FakeService service(certificates, script);
    TempDir dir;
    dir.write("config.toml",
              testsupport::served_config(service, certificates, "Bearer k",
                                         {{"update", "1"}, {"on_refresh_failure", "\"keep\""}}));
    Process board(exe, dir.path());
    ASSERT_TRUE(
        board.wait_for([](const std::string& out) { return count_of(out, "Vuvad!") >= 25; }, 60s))
        << board.out() << board.err();
    board.terminate();
    const auto outcome = board.wait(5s);
    ASSERT_TRUE(outcome) << "still running 5 s after SIGTERM";
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    // The first failure, the first recovery and the first flap; within the
    // minute nothing more.
    const auto lines = lines_of(outcome->err);
    ASSERT_EQ(lines.size(), 3u) << outcome->err;
    EXPECT_NE(lines[0].find("the service answered 502"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("Refreshed again after ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Failing again within a minute of refreshing")) << lines[2];
    EXPECT_NE(lines[2].find("the service answered 502"), std::string::npos) << lines[2];
}

}  // namespace
