#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>

// Owners of what start-up acquires. main() declares them in the order of
// acquisition, so they are released in exactly the reverse order.

struct SdlLibraryGuard {
    SdlLibraryGuard() = default;
    SdlLibraryGuard(const SdlLibraryGuard&) = delete;
    SdlLibraryGuard& operator=(const SdlLibraryGuard&) = delete;
    ~SdlLibraryGuard() { SDL_Quit(); }
};

// One initialised SDL subsystem, made after SDL_InitSubSystem succeeded.
class SubsystemGuard {
public:
    explicit SubsystemGuard(Uint32 flags) : flags_(flags) {}
    SubsystemGuard(const SubsystemGuard&) = delete;
    SubsystemGuard& operator=(const SubsystemGuard&) = delete;
    ~SubsystemGuard() { SDL_QuitSubSystem(flags_); }

private:
    Uint32 flags_;
};

struct TtfGuard {
    TtfGuard() = default;
    TtfGuard(const TtfGuard&) = delete;
    TtfGuard& operator=(const TtfGuard&) = delete;
    ~TtfGuard() { TTF_Quit(); }
};

struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
// The board's canvas of a renderer (picture.hpp) goes with it.
void release_canvas(SDL_Renderer* renderer);
struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const {
        release_canvas(renderer);
        SDL_DestroyRenderer(renderer);
    }
};
struct TextureDeleter {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
// Closes a font under the lock that opening takes (fonts.cpp): FreeType's
// library, which all SDL_ttf fonts share, may not open or close faces on
// two threads at once.
struct FontDeleter {
    void operator()(TTF_Font* font) const;
};

using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
using FontPtr = std::unique_ptr<TTF_Font, FontDeleter>;
