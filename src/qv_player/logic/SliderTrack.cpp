/*
 * Computes slider geometry and pointer handling as plain arithmetic over a Track's range, with no
 * window involved. fraction maps a value to 0..1. thumb and trackPointer both place the marker at
 * that fraction of the free length (the whole length for a fill slider), so a press on the drawn
 * marker is recognised. The caller keeps trackPointer's grip offset in offcenter between a press
 * and the drags that follow.
 */
#include "qv_player/logic/SliderTrack.h"

#include "Utils/TimeUtils.h"

#include <algorithm>

namespace slider {

double Track::fraction(double value) const {
    // An empty range would divide by zero, so the marker is centred instead. A reversed range
    // still maps minimum to 0.
    if (minimum == maximum) return 0.5;
    return std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
}

Rect Track::thumb(int X, int Y, int W, int H, double value) const {
    const double val = fraction(value);
    const int ww = horizontal ? W : H;
    int S, xx;
    if (fill) {
        // Example: ww 200 and val 0.25 give S = 50 from the left. With a reversed range S becomes
        // 150 starting at xx = 50, so the bar grows from the right.
        S = static_cast<int>(val * ww + 0.5);
        if (minimum > maximum) {
            S = ww - S;
            xx = ww - S;
        } else {
            xx = 0;
        }
    } else {
        // Example: the default thumbSize 0.003 on ww 1000 gives S = 3, placed at val × 997.
        S = static_cast<int>(thumbSize * ww + 0.5);
        xx = static_cast<int>(val * (ww - S) + 0.5);
    }
    if (horizontal) return Rect{X + xx, Y, S, H};
    return Rect{X, Y + xx, W, S};
}

double Track::clamp(double v) const {
    if (minimum <= maximum) return std::clamp(v, minimum, maximum);
    return std::clamp(v, maximum, minimum);
}

PointerStep trackPointer(const Track& track, bool push, int mx, int ww, double current,
                         const std::function<double(double)>& round, int& offcenter) {
    const double val = track.fraction(current);
    int S;
    if (track.fill) {
        S = 0;
        if (push) {
            const int xx = static_cast<int>(val * ww + 0.5);
            offcenter = mx - xx;
            // A press within 10 pixels of the fill's end grabs it without changing the value; a
            // press elsewhere moves the value to the pointer.
            if (offcenter >= -10 && offcenter <= 10) return PointerStep{true, false, current};
            offcenter = 0;
        }
    } else {
        S = static_cast<int>(track.thumbSize * ww + 0.5);
        // A thumb as long as the track leaves no room to move.
        if (S >= ww) return PointerStep{};
        if (push) {
            const int xx = static_cast<int>(val * (ww - S) + 0.5);
            offcenter = mx - xx;
            // A press outside the marker clamps the grip to its nearer edge and goes on to move
            // the value; a press on the marker only grabs it.
            if (offcenter < 0)
                offcenter = 0;
            else if (offcenter > S)
                offcenter = S;
            else
                return PointerStep{true, false, current};
        }
    }
    // Guards the division below; for a fill slider this rejects ww <= 0.
    if (ww - S <= 0) return PointerStep{};

    double v = 0;
    for (;;) {
        int xx = mx - offcenter;
        if (xx < 0) {
            xx = 0;
            offcenter = std::max(mx, 0);
        } else if (xx > ww - S) {
            xx = ww - S;
            offcenter = std::min(mx - xx, S);
        }
        // Example: range 0..40, ww 1003, S 3 and xx 500 give 500 × 40 / 1000 = 20 before rounding.
        v = round(xx * (track.maximum - track.minimum) / (ww - S) + track.minimum);
        // A press that would not move the marker centres it under the pointer.
        if (push && v == current) {
            // The loop runs at most twice, since the retry has push false.
            offcenter = S / 2;
            push = false;
            continue;
        }
        break;
    }
    return PointerStep{true, true, track.clamp(v)};
}

std::string tipText(int32_t base, double offset) {
    // The offset is truncated to whole seconds before it is added, so 59.9 adds 59.
    const int32_t t = base + static_cast<int32_t>(offset);
    return printUnixtime(t, "%Y-%m-%d %H:%M:%S");
}

}  // namespace slider
