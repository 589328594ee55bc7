#pragma once

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// Wakes the main loop every 10 ms with an event of a type the loop does
// not know: while it lives, or, made paused, between resume() and pause().
// The loop sleeps until something happens; a test whose clock the loop
// reads (and which moves on what the loop shows at those reads) needs the
// loop to read it often.
class LoopWaker {
public:
    explicit LoopWaker(bool running = true)
        : running_(running), type_(SDL_RegisterEvents(1)), thread_([this] { run(); }) {}
    LoopWaker(const LoopWaker&) = delete;
    LoopWaker& operator=(const LoopWaker&) = delete;
    ~LoopWaker() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void resume() { set_running(true); }
    void pause() { set_running(false); }

private:
    void set_running(bool running) {
        {
            const std::lock_guard lock(mutex_);
            running_ = running;
        }
        changed_.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!running_) {
                changed_.wait(lock, [this] { return stop_ || running_; });
                continue;
            }
            SDL_Event wake{};
            wake.type = type_;
            SDL_PushEvent(&wake);
            changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool running_;
    Uint32 type_;
    std::thread thread_;
};

}  // namespace testsupport
