#pragma once

// The board takes SIGTERM, SIGINT, SIGHUP and SIGUSR1 on a thread of its
// own: they are blocked in every thread, and that thread waits for them
// with sigwait and wakes the main loop with an SDL event. SIGTERM and
// SIGINT ask it to quit, SIGHUP to read config.toml again (reload.hpp) and
// SIGUSR1 to write the picture it shows to board.png.
class SignalThread {
public:
    // Blocks the signals in the calling thread, which every thread started
    // later inherits, and starts the thread. Construct it before any other
    // thread starts.
    SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;
    ~SignalThread();
};

// While one exists, the signal thread pushes its events into SDL's queue.
// Made once SDL's event queue is open (after the video subsystem) and gone
// before it closes.
class SignalEvents {
public:
    SignalEvents();
    SignalEvents(const SignalEvents&) = delete;
    SignalEvents& operator=(const SignalEvents&) = delete;
    ~SignalEvents();
};

// Whether SIGTERM or SIGINT came. Stays true: a quit asked for before the
// event queue was open is not lost.
bool quit_signalled();

// Whether SIGUSR1 came since the last call.
bool take_picture_request();
