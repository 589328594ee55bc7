#pragma once

#include "main/board/notice.hpp"
#include "main/config/config.hpp"
#include "main/fatal.hpp"
#include "main/queue_list.hpp"
#include "smashrequest/fetch.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>

#include <atomic>
#include <chrono>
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
    // Null before the first list. Replaced only by a list that differs from
    // it, so another pointer is another list; guarded by mutex.
    QueueListPtr queues;
    // Set while the last refresh has failed and the board goes on with
    // the list it has (on_refresh_failure = "keep"); guarded by mutex.
    std::optional<Staleness> stale;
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

// Stores `fresh` as the shared list, under the lock, unless it equals the
// stored one in every field: the same list again keeps its pointer and
// costs the board nothing. Its stale mark becomes `stale` in the same step,
// so that no frame shows the new list with the old mark. Then wakes the
// main loop.
void store_queues(SharedQueue& shared, QueueList fresh,
                  std::optional<Staleness> stale = std::nullopt);

// Marks the shared list stale, under the lock; the list itself stays. Then
// wakes the main loop.
void mark_stale(SharedQueue& shared, Staleness stale);

// The pause before the try after one that began at `started`: `wait` from
// its start, as SDL counts it, or `wait` from its end when it took longer,
// so that a struggling service is never asked again at once. In SDL's
// terms, counted from `started`; never past what SDL's timer can wait.
std::uint32_t delay_after(std::chrono::steady_clock::time_point started,
                          std::chrono::steady_clock::time_point ended,
                          std::chrono::milliseconds wait);

// The longest wait that a Retry-After is allowed to ask for.
inline constexpr std::chrono::seconds longest_retry_after = smashrequest::longest_retry_after;
// Between tries while failing, when `update` = 0 would mean no more tries.
inline constexpr std::chrono::milliseconds retry_without_update{10'000};
// A message that comes again and again is written at most this often.
inline constexpr std::chrono::seconds repeat_message_every{60};
// A service that fails again sooner than this after a good refresh is
// flapping: its outage goes on, and it counts as back only once it has
// answered this long.
inline constexpr std::chrono::seconds healthy_for{60};
// At most this many lines of an outage's news within repeat_message_every;
// the rest wait for the next repeat.
inline constexpr int news_lines_per_minute = 3;

// The reason on the stale line when an answer came, but a cache between the
// board and the service gave it from its store long after it was fetched.
inline constexpr const char* cache_reason = "the venue cache is serving its last answer";
// An answer older than `update` and this is older than a fresh answer of a
// cache can be: the cache keeps answers fresh for less than `update`, and
// its clock counts whole seconds.
inline constexpr std::chrono::seconds cache_age_slack{2};

// An outage: the failed tries since the last good refresh. It lasts until
// the service has answered for healthy_for, so that a service that flaps
// writes one outage, not one per flap.
struct Outage {
    std::chrono::steady_clock::time_point since;  // of the data shown
    unsigned long tries_failed = 0;
    unsigned long flaps = 0;                 // good refreshes followed by a failure
    std::vector<std::string> kinds_written;  // sameness of each failure written
    std::chrono::steady_clock::time_point last_written;
    // The first good refresh since the last failure, if any.
    std::optional<std::chrono::steady_clock::time_point> good_since;
    bool back_written = false;  // "Refreshed again" written for good_since
};

// What outlives one Refresh across reloads of config.toml: the list the
// board holds and when its answer came, the outage and its lines, and when
// the service may be asked next. Used by one thread at a time: the
// start-up refresh, then the timer thread, then, with the timer stopped,
// the main thread at a reload.
struct RefreshHistory {
    // The service's last list, before `streams` chose from it.
    std::optional<std::vector<smashrequest::VuvadQueue>> answer;
    // When the answer of the list held came; the list's age counts from here.
    std::chrono::steady_clock::time_point answered = std::chrono::steady_clock::now();
    // The earliest the next request may go; none when no more are due
    // (update = 0 after a good refresh).
    std::optional<std::chrono::steady_clock::time_point> next_request =
        std::chrono::steady_clock::time_point{};
    std::optional<Outage> outage;
    // When the last news_lines_per_minute lines of outages were written.
    std::vector<std::chrono::steady_clock::time_point> recent_lines;
    std::string streams_line;        // the last "Streams shown" line written
    bool keep_write_failed = false;  // the kept list's failure is written once
};

// The refresh callback: fetches the queues and stores them. It reads the
// configuration, which outlives it and is never written while it runs.
class Refresh {
public:
    Refresh(const Config& config, std::shared_ptr<SharedQueue> shared, std::uint32_t interval,
            RefreshHistory& history);
    Refresh(const Refresh&) = delete;
    Refresh& operator=(const Refresh&) = delete;

    // One refresh: writes "Vuvad!", fetches without holding the lock, then
    // stores the fresh list. Gives the failure instead when there is one.
    std::optional<smashrequest::FetchFailure> run_once();

    // What follows a failed refresh (not an aborted one). With
    // on_refresh_failure = "exit": nothing, and false; the caller ends the
    // run. With "keep": the failure is written to standard error (only the
    // first of its kind in an outage and, at most once a minute, a repeat),
    // the board is marked stale, and true. A failure soon after a good
    // refresh (a flap) goes on with the outage that good refresh ended.
    bool keep_after(const smashrequest::FetchFailure& failure);

    // The first timer call's delay: the time left until the history's next
    // request, at least 1 ms.
    std::uint32_t first_delay() const;

    // The timer's body. Returns the delay to the next call, or 0 (which
    // stops the timer) with `update` = 0, after an abort, or after a failure
    // that ends the run; such a failure is written to standard error and
    // flagged for the main loop.
    std::uint32_t on_timer();

    // Asks a fetch in flight to stop; it then ends within about 100 ms.
    void abort() { abort_ = true; }
    const std::atomic<bool>& failed() const { return failed_; }

private:
    const Config& config_;
    std::shared_ptr<SharedQueue> shared_;
    std::uint32_t interval_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> failed_{false};
    smashrequest::FetchSettings settings_;
    RefreshHistory& history_;
    // The answer's storage, kept from one refresh to the next.
    std::string body_buffer_;
    std::string streams_line_;  // the last "Streams shown" line written

    // on_timer's work: the try that began at `started`, and the delay after it.
    std::uint32_t next_delay(std::chrono::steady_clock::time_point started);
    // `answered`: when the list's answer came, which a cache may set earlier than now.
    void note_success(std::chrono::steady_clock::time_point now,
                      std::chrono::steady_clock::time_point answered);
    std::chrono::milliseconds usual_wait() const;
    std::chrono::milliseconds wait_after(const smashrequest::FetchFailure& failure) const;
    // Writes a line of an outage's news, if the last minute leaves room.
    bool write_news(std::chrono::steady_clock::time_point now, const std::string& line);
    void write_line(std::chrono::steady_clock::time_point now, const std::string& line,
                    Priority priority = Priority::warning);
};

// The list the board shows of the service's `answer`: the queues of
// `streams` when config.toml names them, and the "Streams shown" line on
// standard output when it differs from the history's last.
std::vector<smashrequest::VuvadQueue> chosen_streams(const Config& config,
                                                     std::vector<smashrequest::VuvadQueue> answer,
                                                     RefreshHistory& history);

// In keep mode, writes the history's answer and its time to the kept
// list's file for the next start; its first failure in a row is written to
// standard error. Nothing without keep mode or an answer.
void keep_on_disk(const Config& config, RefreshHistory& history);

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
