/*
 * Stateless helpers for the player controller; only setWindowsCursor touches toolkit windows, and
 * only waitUntil blocks its caller.
 */
#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include "Utils/Log.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cmath>
#include <thread>

void setWindowsCursor(int cursor) {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->cursor(static_cast<Fl_Cursor>(cursor));
}

WindowOrigin centeredOrigin(int X, int Y, int W, int H, int w, int h) {
    // Halves are truncated separately: an 801x600 window on the area 0,0,1920,1080 starts at
    // 560,240.
    return {X + std::max(0, W / 2 - w / 2), Y + std::max(0, H / 2 - h / 2)};
}

double sliderPositionFor(int64_t milliseconds, VLC::State state, double maximum) {
    // 1499 ms gives 1 and 1500 ms gives 2.
    if (milliseconds > 150) return std::round(static_cast<double>(milliseconds) / 1000.0);
    if (state == VLC::State::Stopping) return maximum;
    return 0.0;
}

int64_t seekMilliseconds(double seconds) {
    if (seconds == 0.0) seconds = 0.001;
    return static_cast<int64_t>(seconds * 1000);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // done() is tried before the deadline, so it runs at least once even with a zero limit.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
