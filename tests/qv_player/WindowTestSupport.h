#pragma once
// Helpers of the player window tests: reading a shown window's pixels.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <cstdint>

namespace windowtest {

// The colour (0xRRGGBB) of the pixel at (x, y) of a shown window, after
// everything pending was drawn.
inline uint32_t pixel(Fl_Window* window, int x, int y) {
    Fl::flush();
    XSync(fl_display, False);
    XImage* image = XGetImage(fl_display, fl_xid(window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFu;
    const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return value;
}

// The toolkit colour 0xRRGGBB00 as 0xRRGGBB.
constexpr uint32_t rgb(uint32_t flColour) { return flColour >> 8; }

}  // namespace windowtest
