/*
 * Copies the rendered frame on the caller's thread and leaves the encoding and the file work to a
 * background one. write() reads the pixels into a surface and queues it; write_waiting() takes the
 * oldest and passes it to save() with the mutex released, so a save does not hold up write(). The
 * mutex guards the queue and the ending flag, not thread_.
 */
#include "main/board/board_png.hpp"

#include "main/fatal.hpp"
#include "smashrequest/message_text.hpp"

#include <SDL_image.h>

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr const char* file_name = "board.png";
constexpr std::size_t most_waiting = 2;

std::string path_shown() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return file_name;
    return (folder / file_name).string();
}

void fail(const std::string& why) {
    error_line(std::string("Could not write ") + file_name + ": " + why);
}

void save(SDL_Surface* picture) {
    // The process id keeps two boards that share a folder by mistake from
    // writing into one temporary file.
    const std::string temporary =
        std::string(file_name) + ".tmp-" + std::to_string(static_cast<long>(::getpid()));
    if (IMG_SavePNG(picture, temporary.c_str()) != 0) {
        const std::string why = IMG_GetError();
        std::remove(temporary.c_str());
        return fail(why);
    }
    if (std::rename(temporary.c_str(), file_name) != 0) {
        // Copied before std::remove, which may change errno.
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return fail(why);
    }
    progress_line("Picture of the board written to " +
                  smashrequest::quoted_text(path_shown(), 4096));
}

}  // namespace

BoardPngWriter::~BoardPngWriter() {
    {
        // Set under the mutex, so that the thread cannot miss it between testing its condition and
        // going to sleep.
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void BoardPngWriter::write(SDL_Renderer* renderer) {
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0) return fail(SDL_GetError());
    SurfacePtr picture(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!picture) return fail(SDL_GetError());
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, picture->pixels,
                             picture->pitch) != 0) {
        return fail(SDL_GetError());
    }
    {
        const std::lock_guard lock(mutex_);
        // With A and B waiting, adding C drops A. A picture being saved has already left the queue
        // and is not counted.
        waiting_.push_back(std::move(picture));
        while (waiting_.size() > most_waiting) waiting_.pop_front();
    }
    changed_.notify_one();
    // The notify above may come before the thread exists: its wait tests the queue first and finds
    // the picture.
    if (!thread_.joinable()) thread_ = std::thread([this] { write_waiting(); });
}

void BoardPngWriter::write_waiting() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
        // Empty here means ending_ is set; pictures still queued are saved first.
        if (waiting_.empty()) return;
        SurfacePtr picture = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        save(picture.get());
        // Freed before malloc_trim below, so that its memory can go back too.
        picture.reset();
        lock.lock();
        // The frame's pixels and the encoder's buffers were freed into
        // memory malloc keeps for reuse (this thread's arena, and the main
        // one under the board's trim threshold); pictures are rare, so it
        // goes back to the system.
        if (waiting_.empty()) malloc_trim(0);
    }
}
