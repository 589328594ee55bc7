#pragma once

#include "main/sdl_handles.hpp"

#include <SDL.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Pictures of the board, written to board.png in the working folder (the
// board's own) on a thread of their own, each followed by one line on
// standard output naming the file. A file is written under another name
// and renamed over the old one, so that a reader never sees half a
// picture. A failure is written on standard error and the board goes on.
class BoardPngWriter {
public:
    BoardPngWriter() = default;
    BoardPngWriter(const BoardPngWriter&) = delete;
    BoardPngWriter& operator=(const BoardPngWriter&) = delete;
    // Writes the pictures still waiting, then ends its thread.
    ~BoardPngWriter();

    // Reads what `renderer` has drawn for the frame about to be presented,
    // on the renderer's thread, and has it written after those asked for
    // before. Of more than two waiting, the older are dropped, since the
    // newer would replace them in the file: a storm of requests holds at
    // most three frames.
    void write(SDL_Renderer* renderer);

private:
    void write_waiting();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SurfacePtr> waiting_;  // under mutex_
    bool ending_ = false;             // under mutex_
    std::thread thread_;              // started with the first picture
};
