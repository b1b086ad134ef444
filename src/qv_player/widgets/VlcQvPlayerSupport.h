#pragma once
// Small pieces of the player controller that need no window or libvlc
// object: the window placement, the slider position for a playing time, seek
// targets and bounded waits. Work goes to the GUI thread through the
// foundation's postToGui.
#include "UtilsGui/GuiThread.h"
#include "platform/vlc/Vlc.h"

#include <chrono>
#include <cstdint>
#include <functional>


// Gives every window of the toolkit this cursor (GUI thread).
void setWindowsCursor(int cursor);

struct WindowOrigin {
    int x, y;
};
// Top-left corner that centres a w x h window on the screen area X, Y, W, H;
// a window larger than the screen goes to the screen's top-left corner.
WindowOrigin centeredOrigin(int X, int Y, int W, int H, int w, int h);

// Slider value for a playing time in ms: whole seconds (halves away from
// zero) above 150 ms; at the end of a media the slider's maximum; else 0.
double sliderPositionFor(int64_t milliseconds, VLC::State state, double maximum);

// libvlc time of a seek to `seconds`: 0 seeks to 1 ms; truncated to whole ms.
int64_t seekMilliseconds(double seconds);

// Polls `done` every millisecond until it holds or `limit` passed; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
