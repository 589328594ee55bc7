#pragma once

#include "main/board.hpp"
#include "main/refresh.hpp"
#include "smashrequest/queue.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr std::chrono::nanoseconds frame_pause{33'333'333};

// Reads pending events until the queue is empty or a quit request (window
// closed, a termination signal, Escape pressed) is read. Returns true on a
// quit request; the events after it stay queued.
bool read_events_until_quit();

using DrawBoardFn = void (*)(SDL_Renderer*, TTF_Font*, TTF_Font*, std::uint32_t,
                             const std::vector<smashrequest::VuvadQueue>&);

struct Board {
    SDL_Renderer* renderer;
    TTF_Font* row_font;
    TTF_Font* header_font;
    std::uint32_t margin;
    // Drawn over the board while its data is stale; none in tests.
    StaleNotice* notice = nullptr;
    // With fonts opened from files, the board is laid out on a thread of
    // its own and shown once ready; without, in the frame.
    const BoardFonts* fonts = nullptr;
};

enum class LoopEnd { quit, refresh_failed };

// Draws one frame after another until the user asks to quit or a refresh
// on the timer thread has failed (`refresh_failed`). Each frame holds the
// shared queue's lock from just after the clear to the end of its pause, so
// a refresh stores its list between two frames. The board is prepared once
// per list and drawing area (prepare_board) and every frame only copies
// it. Every failure inside is fatal.
LoopEnd run_main_loop(const Board& board, const std::shared_ptr<SharedQueue>& shared,
                      const std::atomic<bool>& refresh_failed);

// The same loop with `draw` drawing the board anew in every frame, given
// the list as it stands in that frame.
LoopEnd run_main_loop(const Board& board, const std::shared_ptr<SharedQueue>& shared,
                      const std::atomic<bool>& refresh_failed, DrawBoardFn draw);
