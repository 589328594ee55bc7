#pragma once

#include <iterator>
#include <string>

namespace testsupport {

// A name of about 64 KiB, the longest the board lays out: Latin, Arabic,
// Devanagari, ideographs, Hebrew and emoji, with long runs without a space.
// The same seed gives the same name.
inline std::string long_mixed_name(int seed) {
    const char* const pieces[] = {
        "Ann ",
        "\u0633\u0644\u0627\u0645 ",
        "\u0915\u093f\u0936\u094b\u0930 ",
        "\u4e2d\u6587\u540d\u5b57",
        "\u05e9\u05dc\u05d5\u05dd ",
        "\U0001F600",
        "WWWWWWWWWWWWWWWW",
        "(42) ",
        "\u00e9\u0301\u0300 ",
    };
    std::string name = "R" + std::to_string(seed) + " ";
    for (unsigned k = static_cast<unsigned>(seed); name.size() < 64 * 1024 - 32; ++k) {
        name += pieces[(k * 7 + k / 3) % std::size(pieces)];
    }
    return name;
}

}  // namespace testsupport
