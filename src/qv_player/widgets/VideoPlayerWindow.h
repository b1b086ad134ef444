#pragma once
// The child window of the main window into which libvlc draws the video. A
// double click toggles full-screen mode; a right-button press opens the
// player's context menu at the mouse position. It reaches the controller only
// through what it is given. GUI thread only.
#include <FL/Fl_Double_Window.H>

#include <functional>

class Fl_Menu_Button;

class VideoPlayerWindow : public Fl_Double_Window {
public:
    // toggleFullScreen runs on a double click; contextMenu gives the menu to
    // pop up (null: none).
    VideoPlayerWindow(int X, int Y, int W, int H, std::function<void()> toggleFullScreen,
                      std::function<Fl_Menu_Button*()> contextMenu);
    ~VideoPlayerWindow() override;

    int handle(int event) override;

private:
    std::function<void()> toggleFullScreen;
    std::function<Fl_Menu_Button*()> contextMenu;
};
