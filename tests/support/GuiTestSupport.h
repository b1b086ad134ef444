#pragma once
// Helpers of the GUI tests: a log sink that keeps messages, pumping the
// toolkit on the test's (GUI) thread, finding shown windows and widgets,
// driving them from inside the toolkit's loop, xdotool and screenshots.
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/Log.h"

namespace guitest {

// Installs itself as the log sink and runs the log thread while it lives.
class LogCapture : public AbstractLogImpl {
public:
    static LogCapture* install();
    static void uninstall();

    bool ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) override;
    bool ImplAddMessage(long time, const std::string& logName, const std::string& place,
                        const std::string& message, int level) override;

    // Waits until a message (ANSI) containing `part` arrived.
    bool waitFor(const std::string& part, double seconds = 5.0);
    bool contains(const std::string& part);
    std::vector<std::string> messages();

private:
    std::mutex mutex;
    std::vector<std::string> received;
};

// Runs the toolkit's loop on this thread until `done` or the time is up.
bool pumpUntil(const std::function<bool()>& done, double seconds = 10.0);

Fl_Window* findShownWindow(const std::string& utf8Label);

// Depth-first search of a group's widgets.
Fl_Widget* findWidget(Fl_Group* group, const std::function<bool(Fl_Widget*)>& matches);
Fl_Button* findButton(Fl_Group* group, const std::string& utf8Label);
std::vector<std::string> visibleLabels(Fl_Group* group);

// Once a window labelled `utf8Label` is shown (and, if asked, has the input
// focus), runs `action` on it inside the toolkit's loop.
void whenShown(const std::string& utf8Label, std::function<void(Fl_Window*)> action, bool needFocus = false);

// Runs xdotool with the arguments; its exit status.
int xdotool(const std::string& arguments);

// Saves the screen as <build>/screenshots/<name>.png; the file's path.
std::string screenshot(const std::string& name);

// The UTF-8 literal in the ANSI code page.
std::string ansi(const char* utf8);

}  // namespace guitest
