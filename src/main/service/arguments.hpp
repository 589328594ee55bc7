#pragma once

// What the command line asks for. The board takes no argument, or one of
// the four below; anything else is refused (status 101) before the board
// reads its config or asks the service anything.
enum class Mode { board, check, identify, done };

// Reads the arguments. --help and --version print their text here and give
// `done` (the caller ends with 0); an argument the board does not know ends
// the process with a message naming it and the four that exist.
Mode mode_of_arguments(int argc, char** argv);
