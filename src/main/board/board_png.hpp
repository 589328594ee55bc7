#pragma once

#include <SDL.h>

// Writes what `renderer` has drawn for the frame about to be presented to
// board.png in the working folder, the board's own, and one line on
// standard output naming the file. The file is written under another name
// and renamed over the old one, so that a reader never sees half a
// picture. A failure is written on standard error and the board goes on.
void write_board_png(SDL_Renderer* renderer);
