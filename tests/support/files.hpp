#pragma once

#include <array>
#include <optional>
#include <string>

namespace testsupport {

// True when `program` is found on PATH.
bool on_path(const std::string& program);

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
