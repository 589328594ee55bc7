#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>

namespace testsupport {

// True when `program` is found on PATH.
bool on_path(const std::string& program);

// The programs of `programs` not found on PATH, joined by ", "; empty when all are.
std::string missing_programs(std::initializer_list<std::string> programs);

// True when the environment has CI=true: a tool a test needs is then part
// of the run, and its absence a failure.
bool in_ci();

// Ends the test at once when `missing` (what it needs and does not find) is
// not empty: a skip that names it, or with CI=true a failure that names it,
// so that a CI run never passes over a test that did not run.
#define TEST_NEEDS(missing)                                                              \
    if (const std::string test_needs_missing = (missing); !test_needs_missing.empty()) { \
        if (testsupport::in_ci()) GTEST_FAIL() << "needs " << test_needs_missing;        \
        GTEST_SKIP() << "needs " << test_needs_missing;                                  \
    }

// `what` when `path` is not a readable file, empty otherwise.
std::string missing_file(const std::string& path, const std::string& what);

using Rgb = std::array<int, 3>;

// An 8-bit RGB picture, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb;
    Rgb at(int x, int y) const {
        const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) *
                       3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

// A binary PPM (P6, maximum 255) as ImageMagick writes it.
std::optional<Picture> read_ppm(const std::string& path);

// The bytes of the font at `path` with its glyph outlines overwritten: it
// opens, and fails on the first glyph it draws, as a damaged font file does.
std::string damaged_font_bytes(const std::string& path);

}  // namespace testsupport
