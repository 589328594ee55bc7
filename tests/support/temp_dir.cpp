#include "support/temp_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {

// Death-test children and other processes a test starts inherit this, and
// make their folders inside the parent's.
constexpr const char* root_variable = "DEPARTURE_BOARD_TEST_ROOT";

std::string make_temp_dir(const std::filesystem::path& pattern) {
    std::string buffer = pattern.string();
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed in " + pattern.parent_path().string());
    }
    return buffer;
}

// The process's folder: made by the first TempDir, removed at the process's
// normal end by the process that made it (not by a forked child that calls
// exit()).
class Root {
public:
    Root() {
        std::error_code error;
        if (const char* inherited = std::getenv(root_variable);
            inherited != nullptr && std::filesystem::is_directory(inherited, error)) {
            path_ = inherited;
            return;
        }
        path_ =
            make_temp_dir(std::filesystem::temp_directory_path() / "departure-board-test-XXXXXX");
        owner_ = getpid();
        setenv(root_variable, path_.c_str(), 1);
    }
    ~Root() {
        if (owner_ != getpid()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t owner_ = -1;
};

const std::string& root() {
    static const Root folder;
    return folder.path();
}

}  // namespace

TempDir::TempDir() : path_(make_temp_dir(std::filesystem::path(root()) / "dir-XXXXXX")) {}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("could not write " + file(name));
    // config.toml holds the API key: readable by its owner alone, as the
    // board asks, so that a test's board writes no warning about it.
    if (name == "config.toml")
        std::filesystem::permissions(
            file(name), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return file(name);
}

}  // namespace testsupport
