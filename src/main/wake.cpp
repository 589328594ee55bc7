#include "main/wake.hpp"

Uint32 board_wake_event() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

void wake_main_loop() {
    // Without a type of its own (SDL ran out), the loop still looks every frame time.
    if (board_wake_event() == static_cast<Uint32>(-1)) return;
    SDL_Event event{};
    event.type = board_wake_event();
    static_cast<void>(SDL_PushEvent(&event));
}
