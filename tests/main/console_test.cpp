// The console's driver (kmsdrm): when it cannot start, the message says
// what is missing.

#include "main/board/screens.hpp"
#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::TempDir;

namespace {

// Checks the explanation given when the kmsdrm driver has no usable card, first by direct calls
// and then through the whole program. The direct calls pass a temporary directory in place of
// /dev/dri, so they need no graphics hardware. The last test runs the board as a child process
// against the real /dev/dri, and so skips itself on a machine with a card.
const std::string exe = DEPARTURE_BOARD_EXE;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(KmsdrmProblem, NamesTheMissingDeviceOrItsPermission) {
    TempDir dri;
    const auto none = kmsdrm_problem(dri.path().c_str());
    ASSERT_TRUE(none);
    EXPECT_TRUE(has(*none, "there is no DRM device (no " + dri.path() + "/card*)")) << *none;
    // A directory that does not exist counts as a problem too, just like an empty one.
    EXPECT_TRUE(kmsdrm_problem((dri.path() + "/not-there").c_str()));
    // Render nodes alone drive no screen.
    dri.write("renderD128", "");
    EXPECT_TRUE(kmsdrm_problem(dri.path().c_str()));

    const std::string card = dri.write("card0", "");
    // An empty regular file that its owner may read and write is enough to pass: the name and the
    // permission count here, not the kind of file.
    ASSERT_EQ(::chmod(card.c_str(), 0600), 0);
    EXPECT_FALSE(kmsdrm_problem(dri.path().c_str()));
}

TEST(KmsdrmProblem, NamesTheGroupsWhenTheDeviceIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any device: no permission to miss";
    TempDir dri;
    const std::string card = dri.write("card0", "");
    // Mode 0 refuses even the owner, so the card is found but cannot be opened.
    ASSERT_EQ(::chmod(card.c_str(), 0), 0);
    const auto refused = kmsdrm_problem(dri.path().c_str());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(
        has(*refused, "may not open " + card + ": it must be in the video and render groups"))
        << *refused;
}

// The board asked for kmsdrm on a machine without a DRM device: SDL's
// words and what is missing, in one line, and 101.
TEST(Kmsdrm, WithoutADeviceTheMessageSaysSo) {
    // With an error code given, a missing /dev/dri makes the loop run zero times instead of
    // throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().rfind("card", 0) == 0)
            GTEST_SKIP() << "this machine has a DRM device";
    }
    TempDir dir;
    dir.write("config.toml", testsupport::config_text({{"api_host", "\"127.0.0.1:9\""}}, "",
                                                      testsupport::board_config_keys("Bearer k")));
    Process board(exe, dir.path(), {{"SDL_VIDEODRIVER", "kmsdrm"}});
    const auto outcome = board.wait(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 101);
    const auto lines = testsupport::lines_of(outcome->err);
    // Stops here on any other count, since lines[0] is read below.
    ASSERT_EQ(lines.size(), 1u) << outcome->err;
    EXPECT_EQ(lines[0].rfind("Could not initialise SDL video: ", 0), 0u) << lines[0];
    EXPECT_TRUE(has(lines[0], "; there is no DRM device (no /dev/dri/card*)")) << lines[0];
}

}  // namespace
