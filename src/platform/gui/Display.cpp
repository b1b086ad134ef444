/*
 * Prepares X display access for the FLTK toolkit. initXThreads runs once before any connection is
 * opened. displayAvailable probes with a connection it closes again, and ensureToolkitDisplay
 * opens the connection itself and hands it to FLTK through fl_open_display.
 */
#include "platform/gui/Display.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace qv::gui {

void initXThreads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

bool displayAvailable() {
    // Only success is remembered; after a failure every call probes again.
    static std::atomic<bool> reached{false};
    if (reached) return true;
    initXThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    reached = true;
    return true;
}

bool ensureToolkitDisplay() {
    // A non-null fl_display means the toolkit's display is already open.
    if (fl_display) return true;
    initXThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        // A busy server can refuse one connection; try once more.
        usleep(100 * 1000);
        display = XOpenDisplay(nullptr);
    }
    if (!display) return false;
    // FLTK takes over this connection, which is not closed here.
    fl_open_display(display);
    return true;
}

void syncToolkitDisplay() {
    // Fl::flush sends pending drawing requests; XSync then waits for the server to handle them.
    Fl::flush();
    if (fl_display) XSync(fl_display, False);
}

}  // namespace qv::gui
