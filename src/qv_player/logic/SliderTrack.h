#pragma once
// Geometry of the indicator time slider, computed without a window: where
// its position marker lies and how a press or drag of the pointer moves it,
// and the text of its tip.
#include <cstdint>
#include <functional>
#include <string>

namespace slider {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// A toolkit slider's range and thumb.
struct Track {
    bool horizontal = true;
    bool fill = false;  // a fill slider: the thumb grows from the minimum end
    double minimum = 0;
    double maximum = 40;
    double thumbSize = 0.003;  // fraction of the slider's length

    // Position of `value` within the range, 0 to 1; 0.5 for an empty range.
    double fraction(double value) const;
    // The marker's rectangle inside the area (X, Y, W, H), no minimum size.
    Rect thumb(int X, int Y, int W, int H, double value) const;
    // `v` within the range (either direction).
    double clamp(double v) const;
};

// What a press or drag does: whether the event is used, and whether the
// value moves and to what.
struct PointerStep {
    bool used = false;
    bool moves = false;
    double value = 0;
};

// One press (push) or drag at pointer offset `mx` along a slider of length
// `ww` showing `current`. `offcenter` is the pointer's offset from the
// marker's left edge, kept between calls; `round` rounds to the step.
PointerStep trackPointer(const Track& track, bool push, int mx, int ww, double current,
                         const std::function<double(double)>& round, int& offcenter);

// The tip's text: the local time `offset` whole seconds after `base`.
std::string tipText(int32_t base, double offset);

}  // namespace slider
