#include "main/signals.hpp"

#include "main/fatal.hpp"
#include "main/refresh.hpp"
#include "main/reload.hpp"

#include <SDL.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> quit{false};
std::atomic<bool> picture{false};
std::atomic<bool> stopping{false};
pthread_t waiter{};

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
            case SIGINT: {
                quit = true;
                // Pushing does nothing before the event queue is open; the
                // flag covers that time.
                SDL_Event event{};
                event.type = SDL_QUIT;
                static_cast<void>(SDL_PushEvent(&event));
                break;
            }
            case SIGHUP:
                ask_for_reload();
                wake_main_loop();
                break;
            case SIGUSR1:
                picture = true;
                wake_main_loop();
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

bool quit_signalled() { return quit.load(); }

bool take_picture_request() { return picture.exchange(false); }
