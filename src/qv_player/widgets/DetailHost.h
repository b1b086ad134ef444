#pragma once
// What the strip's slider, the detail windows, the bookmark views and the
// date picker use of the player controller. The player itself is the host;
// a test may install another one.
#include "Database/DbBookmark.h"
#include "Database/DbVideoMetaData.h"

#include <memory>
#include <set>
#include <string>

class Fl_Widget;
class Fl_Window;

class DetailHost {
public:
    virtual ~DetailHost() = default;

    // Pause a playing fragment for a modal window, and resume only what
    // that pause stopped.
    virtual void modalPause() = 0;
    virtual void modalUnpause() = 0;
    // The current fragment's comment (ANSI code page); empty when none.
    virtual std::string cause() = 0;
    // Metadata of the fragment being played; null when none.
    virtual std::shared_ptr<DbVideoMetaData> currentFragment() = 0;
    // Bookmarks of the fragment being played.
    virtual std::set<DbBookmark> bookmarks() = 0;
    // Seeks playback to `seconds` from the fragment's start.
    virtual void seek(double seconds) = 0;
    // "%d.%m.%Y" dates that have stored video.
    virtual std::set<std::string> videoDates() = 0;
    // The main window and its menu bar, under which the detail windows open;
    // null when there are none.
    virtual Fl_Window* mainWindow() = 0;
    virtual Fl_Widget* menuBar() = 0;
};

// The installed host; without one, a host with no fragment, no windows and
// nothing to pause or seek.
DetailHost& detailHost();
// The player controller as host (the controller installs it).
DetailHost& playerDetailHost();
// Installs `host` (not owned); null removes it.
void setDetailHost(DetailHost* host);
