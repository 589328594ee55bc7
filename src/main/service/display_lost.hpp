#pragma once

#include <SDL.h>

// From now on a lost connection to the X server (the server killed or shut
// down) ends the run with the board's own message and status 101, instead
// of Xlib's default, which writes its own text and exits with status 1.
// On Wayland the connection of `window` is kept for
// end_if_the_display_is_gone(). Does nothing on other drivers. Call once
// the window is made.
void end_when_the_display_goes(SDL_Window* window);

// Called when a quit arrives. SDL's Wayland driver turns a lost connection
// to the compositor into a quit, like a closed window: when the connection
// is in error, this ends the run with the board's message naming the
// compositor's socket and status 101. A real quit returns.
void end_if_the_display_is_gone();
