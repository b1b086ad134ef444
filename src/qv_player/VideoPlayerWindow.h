#pragma once
// The child window of the main window into which libvlc draws the video. A
// double click toggles full-screen mode; a right-button press opens the
// player's context menu at the mouse position. GUI thread only.
#include <FL/Fl_Double_Window.H>

class VideoPlayerWindow : public Fl_Double_Window {
public:
    VideoPlayerWindow(int X, int Y, int W, int H, const char* label = nullptr);
    ~VideoPlayerWindow() override;

    int handle(int event) override;
};
