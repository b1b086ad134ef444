/*
 * Raises a window, found by a case-insensitive title match, above all others for a limited time,
 * on one detached thread per request. popupWindowSeconds counts each thread in the shared
 * PopupThreads state before starting it. Each popupThread re-raises the matching window every 100
 * ms and remembers every handle it raised, then lowers them when time is up. At process exit, a
 * handler registered once sets the exiting flag, which wakes sleeping threads so they stop, and
 * then waits up to 2 seconds for the active count to reach zero.
 */
#include "UtilsGui/WindowActivator.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "Utils/Wait.h"

namespace {

// Lower case of a Windows-1251 byte: Latin and Cyrillic letters.
unsigned char foldCp1251(unsigned char c) {
    // ASCII capitals move up by 0x20, so 'A' (0x41) becomes 'a' (0x61).
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
    // The contiguous block of capitals 0xC0-0xDF maps to 0xE0-0xFF the same way.
    if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 0x20);
    // The remaining capitals are scattered, so each is listed with its lower-case byte. Every
    // other byte, including lower-case ones, comes back as it is.
    switch (c) {
        case 0xA8:
            return 0xB8;  // Ё
        case 0xAA:
            return 0xBA;  // Є
        case 0xAF:
            return 0xBF;  // Ї
        case 0xB2:
            return 0xB3;  // І
        case 0xA1:
            return 0xA2;  // Ў
        case 0xA3:
            return 0xBC;  // Ј
        case 0x80:
            return 0x90;  // Ђ
        case 0x81:
            return 0x83;  // Ѓ
        case 0x8A:
            return 0x9A;  // Љ
        case 0x8C:
            return 0x9C;  // Њ
        case 0x8D:
            return 0x9D;  // Ќ
        case 0x8E:
            return 0x9E;  // Ћ
        case 0x8F:
            return 0x9F;  // Џ
        case 0xA5:
            return 0xB4;  // Ґ
        case 0xBD:
            return 0xBE;  // Ѕ
        default:
            return c;
    }
}

// The detached popup threads use the display library, which tears down its
// globals when the process exits: an exit handler stops them and waits until
// each has closed its connection. Never destroyed, since threads may still
// reach it during exit.
struct PopupThreads {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    bool exiting = false;
};

PopupThreads& popupThreads() {
    // Allocated once and never freed, so the exit handler and late threads can still lock it after
    // static destructors have run.
    static PopupThreads* threads = new PopupThreads;
    return *threads;
}

void stopPopupThreadsAtExit() {
    PopupThreads& threads = popupThreads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    // Setting exiting under the lock and notifying wakes every thread sleeping in
    // pauseUnlessExiting, so each leaves its loop without waiting out its deadline.
    threads.exiting = true;
    threads.changed.notify_all();
    // Bounded to 2 seconds so exit cannot wait forever. The predicate ends the wait early once
    // every thread has decremented active.
    threads.changed.wait_for(lock, std::chrono::seconds(2), [&] { return threads.active == 0; });
}

// Sleeps up to the given time; false when the process is exiting.
bool pauseUnlessExiting(std::chrono::milliseconds time) {
    PopupThreads& threads = popupThreads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    // wait_for with a predicate returns true when exiting became set, so the result is false in
    // that case and true after a plain timeout.
    return !threads.changed.wait_for(lock, time, [&] { return threads.exiting; });
}

void popupThread(std::string title, int seconds) {
    PluginSetCurrentThreadDescription("DialogActivatorPopupThread");
    try {
        // The deadline has one-second resolution. With seconds 3 the loop runs while time() is
        // below start+3, about 30 rounds of 100 ms. With seconds 0 or less it runs no round.
        const std::time_t deadline = std::time(nullptr) + seconds;
        std::vector<WindowHandle> raised;
        bool exiting = false;
        while (std::time(nullptr) < deadline) {
            // The window is searched again each round, since it may appear late or be recreated.
            // Each distinct handle is kept so that all of them get lowered.
            const WindowHandle handle = DialogActivatorThread::popupWindow(title);
            if (handle && std::find(raised.begin(), raised.end(), handle) == raised.end())
                raised.push_back(handle);
            if (!pauseUnlessExiting(std::chrono::milliseconds(100))) {
                exiting = true;
                break;
            }
        }
        // On exit the windows are left as they are, so no further display call is made while the
        // display library is torn down.
        if (!exiting)
            for (WindowHandle handle : raised)
                if (qv::gui::isWindow(handle)) DialogActivatorThread::unpopupWindow(handle);
    } catch (const std::exception& e) {
        LOG_ERROR("Popup window '%s' failed: %s", title.c_str(), e.what());
    }
    // Reached on every path, including after an exception, and before the count drops, so the exit
    // handler's wait also covers closing the connection.
    qv::gui::releaseThreadConnection();
    PopupThreads& threads = popupThreads();
    std::lock_guard<std::mutex> lock(threads.mutex);
    // Decremented and notified last, matching the increment in popupWindowSeconds.
    --threads.active;
    threads.changed.notify_all();
}

}  // namespace

// The window title is converted to the ANSI code page first so both sides can be compared byte for
// byte. Differing lengths fail at once.
bool windowTitleMatches(const std::string& ansiTitle, const std::string& utf8WindowTitle) {
    const std::string windowTitle = convertFromUtf8(utf8WindowTitle);
    if (windowTitle.size() != ansiTitle.size()) return false;
    for (size_t i = 0; i < ansiTitle.size(); ++i)
        if (foldCp1251(static_cast<unsigned char>(ansiTitle[i])) !=
            foldCp1251(static_cast<unsigned char>(windowTitle[i])))
            return false;
    return true;
}

DialogActivatorThread* DialogActivatorThread::Instance() {
    static DialogActivatorThread instance;
    return &instance;
}

WindowHandle DialogActivatorThread::popupWindow(const std::string& title) {
    const WindowHandle handle = qv::gui::findTopLevelWindow(
        [&title](const std::string& utf8Title) { return windowTitleMatches(title, utf8Title); });
    // A handle that stopped being a window between the search and this check counts as none.
    if (!handle || !qv::gui::isWindow(handle)) return 0;
    qv::gui::setTopmost(handle, true);
    qv::gui::bringToForeground(handle);
    return handle;
}

void DialogActivatorThread::unpopupWindow(WindowHandle handle) {
    // Returns quietly for 0 or for a window that has closed.
    if (!handle || !qv::gui::isWindow(handle)) return;
    qv::gui::setTopmost(handle, false);
    qv::gui::bringToForeground(handle);
}

int DialogActivatorThread::runningPopupThreads() {
    PopupThreads& threads = popupThreads();
    std::lock_guard<std::mutex> lock(threads.mutex);
    return threads.active;
}

void DialogActivatorThread::popupWindowSeconds(const std::string& title, int seconds) {
    LOG_INFO("Popup window: '%s' for seconds: %llu", title.c_str(),
             static_cast<unsigned long long>(static_cast<long long>(seconds)));
    static std::once_flag exitHandler;
    // The exit handler is registered on the first request, before any thread exists, so it is in
    // place whenever a thread runs.
    std::call_once(exitHandler, [] { std::atexit(stopPopupThreadsAtExit); });
    PopupThreads& threads = popupThreads();
    {
        std::lock_guard<std::mutex> lock(threads.mutex);
        // Once exit has begun, no new thread is started.
        if (threads.exiting) return;
        // Counted before the thread starts, so the exit handler cannot miss a thread that has not
        // yet run.
        ++threads.active;
    }
    try {
        std::thread(popupThread, title, seconds).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(threads.mutex);
        --threads.active;
        throw;
    }
}
