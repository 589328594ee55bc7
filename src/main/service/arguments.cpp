/*
 * Turns the command line into the mode the program runs in. At most one argument is accepted, and
 * it must match exactly. Help and version are printed here and come back as done, while anything
 * else ends in a fatal message quoting the argument at fault.
 */
#include "main/service/arguments.hpp"

#include "main/fatal.hpp"
#include "smashrequest/message_text.hpp"

#include <string>
#include <string_view>

#ifndef DB_VERSION
// A build that sets this must give a quoted string, because it is joined to a std::string below.
#define DB_VERSION "unknown"
#endif

namespace {

constexpr std::string_view help_text =
    "Usage: departure-board [--check | --identify | --help | --version]\n"
    "\n"
    "Shows a tournament's stream queues on a wall display, laid out like a departure\n"
    "board. It reads config.toml from the working directory; see departure-board(1).\n"
    "\n"
    "  --check    check config.toml, both fonts and the screen, ask the tournament\n"
    "             service once and report its streams and matches; opens no window.\n"
    "             Ends with 101 on a fault or when the wall would show no match row,\n"
    "             0 otherwise; warnings name what the wall would hide\n"
    "  --identify show on every screen its number (the value for display), name, size\n"
    "             and position for 10 seconds or until Escape; reads no config.toml\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "With no argument the board runs until its window is closed, Escape is pressed or\n"
    "it is stopped. SIGHUP makes it read config.toml again; SIGUSR1 makes it write the\n"
    "picture it shows to board.png in the working directory.\n";

// An argument quoted as the service's text is: it may hold anything, even
// bytes that are not UTF-8 or controls that would turn the line around.
std::string shown(std::string_view argument) { return smashrequest::quoted_text(argument, 80); }

// Does not return, so mode_of_arguments can end on a call to it without a return value.
[[noreturn]] void refuse(const std::string& why) {
    fatal(why + "; departure-board takes --check, --identify, --help or --version, or no argument");
}

}  // namespace

Mode mode_of_arguments(int argc, char** argv) {
    // Also covers an argc of 0, where argv[1] must not be read.
    if (argc <= 1) return Mode::board;
    const std::string_view first = argv[1];
    // Tested before the options are compared, so `--help extra` is refused instead of printing the
    // help.
    if (argc > 2) refuse("Too many arguments: " + shown(argv[2]) + " follows " + shown(first));
    if (first == "--check") return Mode::check;
    if (first == "--identify") return Mode::identify;
    if (first == "--help") {
        // Drops the newline that ends help_text; a text edited to end without one would lose its
        // last visible character here.
        progress_line(help_text.substr(0, help_text.size() - 1));
        return Mode::done;
    }
    if (first == "--version") {
        progress_line(std::string("departure-board ") + DB_VERSION);
        return Mode::done;
    }
    refuse("Unknown argument " + shown(first));
}
