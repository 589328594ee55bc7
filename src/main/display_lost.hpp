#pragma once

// From now on a lost connection to the X server (the server killed or shut
// down) ends the run with the board's own message and status 101, instead
// of Xlib's default, which writes its own text and exits with status 1.
// Does nothing unless SDL drives an X11 display. Call once the window is made.
void end_when_the_display_goes();
