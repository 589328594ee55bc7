#pragma once

#include "support/loop_waker.hpp"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace testsupport {

// A clock for the main loop (Board::clock) that looks at what the loop has
// drawn each time the loop reads it: on the loop's own thread, between its
// frames, so a look at the frame never races the drawing. A test thread
// waits through it for a frame, or has the loop quit once a frame shows,
// instead of guessing how long the loop takes. The time is the real one.
// The loop sleeps until something happens, so while a test waits through
// the watch, a LoopWaker wakes it every 10 ms.
class LoopWatch {
public:
    using Clock = std::chrono::steady_clock;

    LoopWatch() = default;
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    Clock::time_point operator()() {
        const std::lock_guard lock(mutex_);
        if (until_) {
            const bool shown = until_->shown();
            if (shown || Clock::now() >= until_->deadline) {
                if (until_->quit) {
                    SDL_Event quit{};
                    quit.type = SDL_QUIT;
                    SDL_PushEvent(&quit);
                }
                reached_ = shown;
                until_.reset();
                waker_.pause();
                changed_.notify_all();
            }
        }
        return Clock::now();
    }

    // Returns once `shown` holds at a read of the loop (true), or when
    // `limit` has passed (false).
    bool wait_until(std::function<bool()> shown, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        until_ = Until{std::move(shown), Clock::now() + limit, false};
        reached_ = false;
        waker_.resume();
        // The loop reads the clock at least every frame time while it runs.
        changed_.wait_for(lock, limit + std::chrono::seconds(5), [this] { return !until_; });
        until_.reset();
        waker_.pause();
        return reached_;
    }

    // Has the loop quit at its first read at which `shown` holds, or once
    // `limit` has passed.
    void quit_when(std::function<bool()> shown, std::chrono::milliseconds limit) {
        {
            const std::lock_guard lock(mutex_);
            until_ = Until{std::move(shown), Clock::now() + limit, true};
            waker_.resume();
        }
    }

private:
    struct Until {
        std::function<bool()> shown;
        Clock::time_point deadline;
        bool quit;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Until> until_;
    bool reached_ = false;
    LoopWaker waker_{false};
};

}  // namespace testsupport
