#pragma once
// The colour of one pixel of the X screen, as the user sees it (for telling
// which one-colour fragment libvlc draws). Header-only: the player's tests
// and benchmarks share it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace playtest {

struct Colour {
    unsigned char r, g, b;
};

// Black when there is no display.
inline Colour screenPixel(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {0, 0, 0};
    Colour colour{0, 0, 0};
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
        const unsigned long pixel = XGetPixel(image, 0, 0);
        colour = {static_cast<unsigned char>((pixel >> 16) & 0xFF),
                  static_cast<unsigned char>((pixel >> 8) & 0xFF), static_cast<unsigned char>(pixel & 0xFF)};
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return colour;
}

// Whether two colours are the same up to the video's conversions.
inline bool near(const Colour& a, const Colour& b) {
    auto close = [](int x, int y) { return x - y < 50 && y - x < 50; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

}  // namespace playtest

// Xlib's short macro names clash with other headers (GoogleTest's None).
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
