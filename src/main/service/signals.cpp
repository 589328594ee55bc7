#include "main/service/signals.hpp"

#include "main/fatal.hpp"
#include "main/service/reload.hpp"
#include "main/wake.hpp"

#include <SDL.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> quit{false};
std::atomic<bool> picture{false};
std::atomic<bool> stopping{false};
pthread_t waiter{};

// Whether SDL's event queue may take this thread's events; the main thread
// opens and closes it under the lock, so no push meets the queue while SDL
// sets it up or takes it down.
std::mutex queue_mutex;
bool queue_open = false;

void push_quit() {
    const std::lock_guard lock(queue_mutex);
    if (!queue_open) return;
    SDL_Event event{};
    event.type = SDL_QUIT;
    static_cast<void>(SDL_PushEvent(&event));
}

void wake() {
    const std::lock_guard lock(queue_mutex);
    if (queue_open) wake_main_loop();
}

sigset_t taken_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, signal);
    return set;
}

void* take_signals(void* /*unused*/) {
    const sigset_t set = taken_signals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (stopping) return nullptr;
        switch (signal) {
            case SIGTERM:
            case SIGINT:
                // The flag covers the time before the event queue is open.
                quit = true;
                push_quit();
                break;
            case SIGHUP:
                ask_for_reload();
                wake();
                break;
            case SIGUSR1:
                picture = true;
                wake();
                break;
            default: break;
        }
    }
}

}  // namespace

SignalThread::SignalThread() {
    // SDL's own handlers would never run with the signals blocked; this
    // thread takes their place.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const sigset_t set = taken_signals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        fatal(std::string("Could not block the signals the board takes: ") + std::strerror(error));
    }
    if (const int error = pthread_create(&waiter, nullptr, take_signals, nullptr); error != 0) {
        fatal(std::string("Could not start the signal thread: ") + std::strerror(error));
    }
}

SignalThread::~SignalThread() {
    stopping = true;
    // Any of the taken signals ends the wait; the thread then returns.
    pthread_kill(waiter, SIGUSR1);
    pthread_join(waiter, nullptr);
}

SignalEvents::SignalEvents() {
    const std::lock_guard lock(queue_mutex);
    queue_open = true;
    // What came while it was closed wakes the loop now.
    if (reload_due() || picture.load()) wake_main_loop();
}

SignalEvents::~SignalEvents() {
    const std::lock_guard lock(queue_mutex);
    queue_open = false;
}

bool quit_signalled() { return quit.load(); }

bool take_picture_request() { return picture.exchange(false); }
