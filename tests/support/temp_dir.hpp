#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// A fresh folder for one test's files, removed with all it holds when the
// object goes. Every folder of a test process lies in one folder of that
// process under the system's temporary directory, removed when the process
// ends: a death test's child runs the test again up to the statement and
// ends without destructors, so what its own folders hold is removed there.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Writes `content` to the file `name` and returns its path; config.toml
    // is made readable by its owner alone.
    std::string write(std::string_view name, std::string_view content) const;

private:
    std::string path_;
};

}  // namespace testsupport
