#pragma once

#include "main/config.hpp"
#include "smashrequest/fetch.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The one object the timer thread and the main thread share: the board's
// list of stream queues behind the program's only lock.
struct SharedQueue {
    std::mutex mutex;
    std::vector<smashrequest::VuvadQueue> queues;  // guarded by mutex
    // Refreshes waiting for the lock. A frame lets them have the gap before
    // it locks again; a mutex alone would let the main thread, which
    // re-locks within microseconds, take it first frame after frame.
    std::atomic<int> writers_waiting{0};
};

// Takes the lock for a frame, after any refresh waiting for it has had its turn.
std::unique_lock<std::mutex> lock_for_frame(SharedQueue& shared);

// Milliseconds between refreshes: `update` seconds, 10 seconds by default.
// The configuration already refuses values whose product would overflow.
std::uint32_t interval_ms(const std::optional<std::uint32_t>& update);

// Replaces the shared list with a copy of `fresh`, under the lock, reusing
// the list's storage where it can.
void store_queues(SharedQueue& shared, const std::vector<smashrequest::VuvadQueue>& fresh);

// The refresh callback: fetches the queues and stores them. It reads the
// configuration, which outlives it and is never written after start-up.
class Refresh {
public:
    Refresh(const Config& config, std::shared_ptr<SharedQueue> shared, std::uint32_t interval);
    Refresh(const Refresh&) = delete;
    Refresh& operator=(const Refresh&) = delete;

    // One refresh: writes "Vuvad!", fetches without holding the lock, then
    // stores the fresh list. Gives the failure instead when there is one.
    std::optional<smashrequest::FetchFailure> run_once();

    // The timer's body. Returns the interval to the next call, or 0 (which
    // stops the timer) after a failure or an abort. A failure is written to
    // standard error and flagged for the main loop to end the run.
    std::uint32_t on_timer();

    // Asks a fetch in flight to stop; it then ends within about a second.
    void abort() { abort_ = true; }
    const std::atomic<bool>& failed() const { return failed_; }

private:
    const Config& config_;
    std::shared_ptr<SharedQueue> shared_;
    std::uint32_t interval_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> failed_{false};
    smashrequest::FetchSettings settings_;
    std::string streams_line_;  // the last "Streams shown" line written
};

// The registered refresh timer. Going away, it stops a fetch in flight and
// removes the timer; the timer subsystem's shutdown then waits for a
// callback that is still running, so `refresh` must outlive that.
class RefreshTimer {
public:
    explicit RefreshTimer(Refresh& refresh);
    RefreshTimer(const RefreshTimer&) = delete;
    RefreshTimer& operator=(const RefreshTimer&) = delete;
    ~RefreshTimer();

private:
    Refresh& refresh_;
    SDL_TimerID id_;
};
