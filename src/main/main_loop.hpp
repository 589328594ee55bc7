#pragma once

#include "main/board/board.hpp"
#include "main/refresh.hpp"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The shortest time from one drawn frame to the next.
inline constexpr std::chrono::nanoseconds frame_pause{33'333'333};

// Reads pending events until the queue is empty or a quit request (window
// closed, a termination signal, Escape pressed) is read. Returns true on a
// quit request; the events after it stay queued.
bool read_events_until_quit();

struct Board {
    SDL_Renderer* renderer;
    // Opened from files: the board is laid out on a thread of its own.
    BoardFonts fonts;
    std::uint32_t margin;
    // Drawn over the board while its data is stale; none in tests.
    StaleNotice* notice = nullptr;
    // Seconds each page of a list that does not fit shows; nothing: no
    // pages, and a line on standard error says what does not fit.
    std::optional<std::uint32_t> page_seconds = std::nullopt;
    // The time page turns and the frame pace go by; the loop's waits on
    // events last as long in real time.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// `reload`: a SIGHUP asked for config.toml to be read again.
enum class LoopEnd { quit, refresh_failed, reload };

// Shows the board until the user asks to quit or a refresh on the timer
// thread has failed (`refresh_failed`) or a SIGHUP asks for config.toml
// to be read again (`reload`). A frame is drawn only when the
// picture changes (a new list, a page turn, the stale line's text) or the
// window system needs it drawn again; in between, the loop waits on events
// without holding the shared queue's lock. A refresh wakes it with
// board_wake_event. Every failure inside is fatal.
LoopEnd run_main_loop(const Board& board, const std::shared_ptr<SharedQueue>& shared,
                      const std::atomic<bool>& refresh_failed);
