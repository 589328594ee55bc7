#include "main/board/board_png.hpp"

#include "main/fatal.hpp"
#include "main/sdl_handles.hpp"
#include "smashrequest/message_text.hpp"

#include <SDL_image.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* file_name = "board.png";

std::string path_shown() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return file_name;
    return (folder / file_name).string();
}

}  // namespace

void write_board_png(SDL_Renderer* renderer) {
    const auto fail = [](const std::string& why) {
        error_line(std::string("Could not write ") + file_name + ": " + why);
    };
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0) return fail(SDL_GetError());
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!surface) return fail(SDL_GetError());
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                             surface->pitch) != 0) {
        return fail(SDL_GetError());
    }
    // The process id keeps two boards that share a folder by mistake from
    // writing into one temporary file.
    const std::string temporary =
        std::string(file_name) + ".tmp-" + std::to_string(static_cast<long>(::getpid()));
    if (IMG_SavePNG(surface.get(), temporary.c_str()) != 0) {
        const std::string why = IMG_GetError();
        std::remove(temporary.c_str());
        return fail(why);
    }
    if (std::rename(temporary.c_str(), file_name) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return fail(why);
    }
    progress_line("Picture of the board written to " +
                  smashrequest::quoted_text(path_shown(), 4096));
}
