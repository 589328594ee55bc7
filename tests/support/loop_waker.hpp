#pragma once

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// Wakes the main loop every 10 ms, for as long as it lives, with an event of
// a type the loop does not know. The loop sleeps until something happens;
// a test whose clock the loop reads (and which moves on what the loop shows
// at those reads) needs the loop to read it often.
class LoopWaker {
public:
    LoopWaker() : type_(SDL_RegisterEvents(1)), thread_([this] { run(); }) {}
    LoopWaker(const LoopWaker&) = delete;
    LoopWaker& operator=(const LoopWaker&) = delete;
    ~LoopWaker() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            SDL_Event wake{};
            wake.type = type_;
            SDL_PushEvent(&wake);
            stopped_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    Uint32 type_;
    std::thread thread_;
};

}  // namespace testsupport
