/*
 * Probes the machine for what a test depends on, and reads two kinds of file: a picture to
 * compare, and a font to spoil. The two functions that look for missing things answer with a name
 * when something is absent and an empty string otherwise, the form TEST_NEEDS expects.
 */
#include "support/files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string missing_programs(std::initializer_list<std::string> programs) {
    std::string missing;
    for (const std::string& program : programs) {
        if (on_path(program)) continue;
        if (!missing.empty()) missing += ", ";
        missing += program;
    }
    return missing;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string missing_file(const std::string& path, const std::string& what) {
    return access(path.c_str(), R_OK) == 0 ? std::string() : what;
}

std::optional<Picture> read_ppm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    Picture picture;
    in >> magic >> picture.width >> picture.height >> max;
    // A header of a size no window has is refused before anything is allocated.
    constexpr int largest_side = 1 << 15;
    if (!in || magic != "P6" || max != 255 || picture.width <= 0 || picture.height <= 0 ||
        picture.width > largest_side || picture.height > largest_side)
        return std::nullopt;
    // Exactly one whitespace byte separates the maximum from the pixels; skipping more could eat
    // pixel bytes that happen to equal a space.
    in.get();
    const auto pixels =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    picture.rgb.resize(pixels * 3);
    in.read(picture.rgb.data(), static_cast<std::streamsize>(picture.rgb.size()));
    // A read that comes up short sets failbit, so a truncated picture gives nothing instead of
    // rows of zeros.
    if (!in) return std::nullopt;
    return picture;
}

std::string damaged_font_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string font = bytes.str();
    if (font.size() < 12) return font;
    const auto u16 = [&font](std::size_t at) {
        return std::size_t{static_cast<unsigned char>(font[at])} << 8 |
               static_cast<unsigned char>(font[at + 1]);
    };
    const auto u32 = [&u16](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    // The table directory: the table count at 4, then 16 bytes a table.
    for (std::size_t k = 0; k < u16(4) && 12 + 16 * (k + 1) <= font.size(); ++k) {
        const std::size_t entry = 12 + 16 * k;
        if (font.compare(entry, 4, "glyf") != 0) continue;
        // The offset is clamped first so that the subtraction below cannot wrap. In a file of 1000
        // bytes, a table at 900 with length 300 has its last 100 bytes overwritten.
        const std::size_t offset = std::min(u32(entry + 8), font.size());
        const std::size_t length = std::min(u32(entry + 12), font.size() - offset);
        std::fill_n(font.begin() + static_cast<std::ptrdiff_t>(offset), length, '\xff');
    }
    return font;
}

}  // namespace testsupport
