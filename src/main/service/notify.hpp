#pragma once

#include "smashrequest/queue.hpp"

#include <chrono>
#include <string>
#include <vector>

// Messages to the service manager, sent only when it asked for them by
// setting NOTIFY_SOCKET; without it every call here does nothing. No call
// waits for the manager: a message its socket cannot take is dropped.
namespace service {

// Called by the main loop after each frame it shows, and while it waits:
// the first call says READY=1; every call sends WATCHDOG=1 when a ping is
// due (a quarter of the period WATCHDOG_USEC asks for). The pings come only
// from here, so a loop that stops also stops them.
void frame_shown();

// Called by the main thread while it waits (for the start-up refresh, or
// for events between frames): only the watchdog ping, no readiness.
void main_thread_alive();

// The longest the main thread may wait between two calls above: a quarter
// of the watchdog's period, or a day when no watchdog is asked for.
std::chrono::milliseconds longest_wait();

// STATUS= with `line`, only when it differs from the last one sent.
void status(const std::string& line);

// "Showing 14 matches on 3 streams".
std::string showing_text(const std::vector<smashrequest::VuvadQueue>& queues);

// STOPPING=1, once, when the board ends.
void stopping();

}  // namespace service
