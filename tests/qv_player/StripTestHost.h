#pragma once
// The detail widgets' host in their tests: it records what the widgets ask
// of the player (modal pauses, seeks) and serves a fragment, its bookmarks,
// its comment and the dates with video; plus a pixel reader for the
// widgets' windows.
#include "qv_player/widgets/DetailHost.h"

#include <FL/Fl_Window.H>

#include <string>
#include <vector>

class TestDetailHost : public DetailHost {
public:
    TestDetailHost() { setDetailHost(this); }
    ~TestDetailHost() override { setDetailHost(nullptr); }

    void modalPause() override { calls.push_back("pause"); }
    void modalUnpause() override { calls.push_back("unpause"); }
    std::string cause() override { return comment; }
    std::shared_ptr<DbVideoMetaData> currentFragment() override { return fragment; }
    std::set<DbBookmark> bookmarks() override { return marks; }
    void seek(double seconds) override { seeks.push_back(seconds); }
    std::set<std::string> videoDates() override { return dates; }
    Fl_Window* mainWindow() override { return main; }
    Fl_Widget* menuBar() override { return menu; }

    // A fragment of the given span (Unix seconds).
    void setFragment(const std::string& fileName, int32_t start, int32_t end);
    // Shows a main window at (x, y) with a menu bar at (10, 0) across it and
    // makes them the host's; the caller deletes the window.
    Fl_Window* showMainWindow(int x, int y, int w, int h);

    std::vector<std::string> calls;
    std::vector<double> seeks;
    std::string comment;
    std::shared_ptr<DbVideoMetaData> fragment;
    std::set<DbBookmark> marks;
    std::set<std::string> dates;
    Fl_Window* main = nullptr;
    Fl_Widget* menu = nullptr;
};

class IndicatorsWindow;

// A shown top-level window at (100, 100) holding a 670 x 80 strip at (10, 20);
// the caller deletes the window.
IndicatorsWindow* showStrip(Fl_Window*& top);

// The colour (0xRRGGBB00) of the pixel at (x, y) of a shown window, after
// the toolkit has drawn everything pending.
unsigned pixelAt(Fl_Window* window, int x, int y);
// Runs the toolkit until every window is drawn and the X server caught up.
void settle(double seconds = 0.2);
