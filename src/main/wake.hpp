#pragma once

#include <SDL.h>

// The SDL event type that wakes the main loop waiting on events: the
// refresh, the signal thread and the layout thread push it. SDL registers
// it at the first call.
Uint32 board_wake_event();
// Pushes that event, from any thread; nothing happens before SDL's event
// queue is open.
void wake_main_loop();
