/*
 * Turns the command line into the mode the program runs in. The help and version options are
 * answered here and come back as Mode::done, while the check option is only passed on as a mode.
 * Everything else ends in a refusal that quotes the argument in escaped, shortened form.
 */
#include "main/arguments.hpp"

#include "main/fatal.hpp"

#include <string>
#include <string_view>

#ifndef DB_VERSION
#define DB_VERSION "unknown"
#endif

namespace {

constexpr std::string_view help_text =
    "Usage: departure-board [--check | --help | --version]\n"
    "\n"
    "Shows a tournament's stream queues on a wall display, laid out like a departure\n"
    "board. It reads config.toml from the working directory; see departure-board(1).\n"
    "\n"
    "  --check    check config.toml and both fonts, ask the tournament service once and\n"
    "             report its streams and matches; opens no window. Ends with 0 when all\n"
    "             is well, 101 otherwise\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "With no argument the board runs until its window is closed, Escape is pressed or\n"
    "it is stopped. SIGHUP makes it read config.toml again; SIGUSR1 makes it write the\n"
    "picture it shows to board.png in the working directory.\n";

// An argument as it can be shown on one line: control bytes and anything
// past 80 bytes are not written as they are.
std::string shown(std::string_view argument) {
    std::string text = "\"";
    std::size_t count = 0;
    for (const char c : argument) {
        // Counts bytes read, not characters written: 80 control bytes become 320 characters, and
        // an 81st byte of any kind becomes the dots.
        if (++count > 80) {
            text += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte matters: as a negative char, a UTF-8 byte would pass for a control
        // byte and index hex out of range. A newline comes out as \x0a; quotes and backslashes are
        // escaped too, so the closing quote stays unambiguous.
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
            static constexpr char hex[] = "0123456789abcdef";
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0xf];
        } else {
            text += c;
        }
    }
    return text + "\"";
}

[[noreturn]] void refuse(const std::string& why) {
    fatal(why + "; departure-board takes --check, --help or --version, or no argument");
}

}  // namespace

Mode mode_of_arguments(int argc, char** argv) {
    if (argc <= 1) return Mode::board;
    const std::string_view first = argv[1];
    // Tested before any option is matched, so "--help extra" is refused and not half obeyed.
    if (argc > 2) refuse("Too many arguments: " + shown(argv[2]) + " follows " + shown(first));
    if (first == "--check") return Mode::check;
    if (first == "--help") {
        progress_line(help_text.substr(0, help_text.size() - 1));
        return Mode::done;
    }
    if (first == "--version") {
        progress_line(std::string("departure-board ") + DB_VERSION);
        return Mode::done;
    }
    refuse("Unknown argument " + shown(first));
}
