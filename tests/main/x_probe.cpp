// A small X client for the window tests: what a window manager's close
// button does, and what the X server shows as the mouse pointer.
//
//   x-probe close WINDOW      sends WM_DELETE_WINDOW to the window
//   x-probe cursor-ink        prints how many pixels of the current pointer
//                             image are not fully transparent
//   x-probe cover X Y W H MS  maps a black window at X,Y of W by H over
//                             whatever is there, prints "mapped", keeps it
//                             MS milliseconds, then takes it away

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0) return 1;
    XSync(display, False);
    return 0;
}

int cursor_ink(Display* display) {
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) {
        std::fprintf(stderr, "x-probe: the X server has no XFixes\n");
        return 1;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (image == nullptr) return 1;
    long ink = 0;
    const long count = static_cast<long>(image->width) * image->height;
    for (long i = 0; i < count; ++i) {
        // ARGB in the low 32 bits of each element.
        if (((static_cast<unsigned long>(image->pixels[i]) >> 24) & 0xFFu) != 0) ++ink;
    }
    std::printf("%ld %ux%u\n", ink, image->width, image->height);
    XFree(image);
    return 0;
}

int cover(Display* display, int x, int y, unsigned w, unsigned h, long ms) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, w, h, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    std::printf("mapped\n");
    std::fflush(stdout);
    const timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
    XDestroyWindow(display, window);
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x-probe: cannot open the display\n");
        return 1;
    }
    int status = 2;
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        status = close_window(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    } else if (argc == 2 && std::strcmp(argv[1], "cursor-ink") == 0) {
        status = cursor_ink(display);
    } else if (argc == 7 && std::strcmp(argv[1], "cover") == 0) {
        const auto number = [](const char* text) { return std::strtol(text, nullptr, 10); };
        status = cover(display, static_cast<int>(number(argv[2])),
                       static_cast<int>(number(argv[3])), static_cast<unsigned>(number(argv[4])),
                       static_cast<unsigned>(number(argv[5])), number(argv[6]));
    } else {
        std::fprintf(
            stderr,
            "usage: x-probe close WINDOW | x-probe cursor-ink | x-probe cover X Y W H MS\n");
    }
    XCloseDisplay(display);
    return status;
}
