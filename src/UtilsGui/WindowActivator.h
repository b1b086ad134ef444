#pragma once
#include <string>

#include "Utils/PeriodicTaskThread.h"
#include "platform/gui/WindowManager.h"

inline constexpr char ThreadName_DialogActivatorThread[] = "DialogActivatorThread";

using WindowHandle = qv::gui::NativeWindow;

// Holds a window, found by its title, in front of all others for a number of
// seconds. Each request runs on its own short-lived detached thread. The
// periodic side of the class does nothing; only the static operations are used.
class DialogActivatorThread
    : public PeriodicTaskThread<DialogActivatorThread, ThreadName_DialogActivatorThread> {
public:
    static DialogActivatorThread* Instance();

    DialogActivatorThread() = default;
    ~DialogActivatorThread() override { stopFromDestructor(); }

    // Raises the top-level window titled `title` (ANSI text, case ignored)
    // above all others and gives it the focus; 0 when there is none.
    static WindowHandle popupWindow(const std::string& title);
    // Lets a raised window fall back into the normal order and gives it the
    // focus once more; nothing when it no longer exists.
    static void unpopupWindow(WindowHandle handle);
    // Logs the request, then keeps raising the window every 100 ms for
    // `seconds` on a detached thread; returns at once.
    static void popupWindowSeconds(const std::string& title, int seconds);
    // How many of those threads have not finished yet.
    static int runningPopupThreads();

protected:
    void proceed() override {}
    int period() override { return 1000; }
};

// Whether a window's UTF-8 title names the ANSI title, ignoring case.
bool windowTitleMatches(const std::string& ansiTitle, const std::string& utf8WindowTitle);
