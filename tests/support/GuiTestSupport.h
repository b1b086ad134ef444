#pragma once
// Helpers of the GUI tests: pumping the toolkit on the test's (GUI) thread,
// finding shown windows and widgets, driving them from inside the toolkit's
// loop, xdotool and screenshots.
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// Runs the toolkit's loop on this thread until `done` or the time is up.
bool pumpUntil(const std::function<bool()>& done, double seconds = 10.0);
// Runs `rounds` turns of the toolkit's loop of at most `each` seconds.
void pumpEvents(int rounds, double each = 0.02);
// Draws what is pending and lets the X server catch up.
void settle();
// Hides every window of the toolkit.
void hideAllWindows();

Fl_Window* findShownWindow(const std::string& utf8Label);
// Whether the X server has shown the window: its first Expose has come (a
// window is "visible" to the toolkit as soon as it asked for the mapping).
bool exposed(Fl_Window* window);
// Whether the window is the top-most of the screen's windows (no window
// manager's frames in between), that is, nothing covers it.
bool onTop(Fl_Window* window);

// Depth-first search of a group's widgets.
Fl_Widget* findWidget(Fl_Group* group, const std::function<bool(Fl_Widget*)>& matches);
Fl_Button* findButton(Fl_Group* group, const std::string& utf8Label);
std::vector<std::string> visibleLabels(Fl_Group* group);

// Once a window labelled `utf8Label` is shown (and, if asked, has the input
// focus), runs `action` on it inside the toolkit's loop; with settleSeconds,
// once it is also visible and that time later (on the window of that label
// shown then; nothing runs when it has gone).
void whenShown(const std::string& utf8Label, std::function<void(Fl_Window*)> action, bool needFocus = false,
               double settleSeconds = 0.0);

// Runs xdotool with the arguments; its exit status.
int xdotool(const std::string& arguments);
// Handles the input xdotool gave so far: the tool ends only once the X server
// has taken its events, a round trip brings the events the server made of
// them into the toolkit's queue, and one turn of the loop handles them all.
void handleGivenInput();

// Saves the screen as <build>/screenshots/<name>.png; the file's path
// (empty when it could not be taken).
std::string screenshot(const std::string& name);
// Saves the screen as the PNG file `path`; false when it could not be taken.
bool screenshotTo(const std::string& path);

// A window manager (jwm) in the virtual X server while it lives: full-screen
// mode needs one. When it ends, the properties it left on the root window are
// removed, so that later programs do not look up its vanished windows.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

// The UTF-8 literal in the ANSI code page.
std::string ansi(const char* utf8);

}  // namespace guitest
