#include "main/main_loop.hpp"

#include "main/board.hpp"
#include "main/fatal.hpp"

#include <optional>
#include <thread>

namespace {

bool is_quit_request(const SDL_Event& event) {
    if (event.type == SDL_QUIT) return true;
    // Any modifiers, and key repeats too: the first Escape already ends the run.
    return event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE;
}

// The frames; `draw_board_of` draws the board of the locked shared queue.
template <typename DrawBoardOf>
LoopEnd frames(const Board& board, const std::shared_ptr<SharedQueue>& shared,
               const std::atomic<bool>& refresh_failed, DrawBoardOf draw_board_of) {
    for (;;) {
        const SDL_Color bg = background_colour;
        if (SDL_SetRenderDrawColor(board.renderer, bg.r, bg.g, bg.b, bg.a) != 0) {
            fatal_sdl("Could not set the background colour");
        }
        if (SDL_RenderClear(board.renderer) != 0) fatal_sdl("Could not clear");

        const std::shared_ptr<SharedQueue> frame_handle = shared;
        const auto lock = lock_for_frame(*frame_handle);
        draw_board_of(*frame_handle);
        if (board.notice != nullptr) board.notice->draw(frame_handle->stale);

        // A quit leaves this frame unpresented. A failure already written
        // wins over a quit read in the same frame.
        const bool quit = read_events_until_quit();
        if (refresh_failed) return LoopEnd::refresh_failed;
        if (quit) return LoopEnd::quit;
        SDL_RenderPresent(board.renderer);
        std::this_thread::sleep_for(frame_pause);
    }
}

}  // namespace

bool read_events_until_quit() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (is_quit_request(event)) return true;
    }
    return false;
}

LoopEnd run_main_loop(const Board& board, const std::shared_ptr<SharedQueue>& shared,
                      const std::atomic<bool>& refresh_failed) {
    std::optional<Picture> picture;
    std::uint64_t generation = 0;
    if (board.fonts != nullptr && board.fonts->rows->file() && board.fonts->header->file()) {
        // The layout runs on its own thread; the frame copies the list and
        // shows the last picture that is ready.
        BoardPreparer preparer(*board.fonts);
        std::optional<ViewportSize> asked;
        return frames(board, shared, refresh_failed, [&](const SharedQueue& locked) {
            const ViewportSize view = viewport_size(board.renderer);
            if (!asked || generation != locked.generation || view.w != asked->w ||
                view.h != asked->h) {
                preparer.start(locked.queues, view, board.margin);
                asked = view;
                generation = locked.generation;
            }
            if (std::optional<Picture> ready = preparer.take(board.renderer)) {
                picture.reset();
                picture = std::move(ready);
            }
            if (picture) draw_picture(board.renderer, *picture);
        });
    }
    return frames(board, shared, refresh_failed, [&](const SharedQueue& locked) {
        const ViewportSize view = viewport_size(board.renderer);
        if (!picture || generation != locked.generation || view.w != picture->view.w ||
            view.h != picture->view.h) {
            // The old textures go before the new ones are made.
            picture.reset();
            picture = prepare_board(board.renderer, board.row_font, board.header_font, board.margin,
                                    locked.queues);
            generation = locked.generation;
        }
        draw_picture(board.renderer, *picture);
    });
}

LoopEnd run_main_loop(const Board& board, const std::shared_ptr<SharedQueue>& shared,
                      const std::atomic<bool>& refresh_failed, DrawBoardFn draw) {
    return frames(board, shared, refresh_failed, [&](const SharedQueue& locked) {
        draw(board.renderer, board.row_font, board.header_font, board.margin, locked.queues);
    });
}
