/*
 * Implements Wait's notify-or-timeout blocking and a thread-naming helper.
 */
#include "Utils/Wait.h"

#include <chrono>

#include "Utils/StringUtils.h"
#include "platform/ThreadName.h"

void Wait::init() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = false;
}

void Wait::wait(int milliseconds) { wait(milliseconds, {}); }

void Wait::wait(int milliseconds, const std::function<bool()>& ready) {
    // This unlocked check of the atomic flag skips the mutex once the wait is cancelled; the check
    // repeats under the lock.
    if (cancelled) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (cancelled || (ready && ready())) return;
    // Snapshot of the signal count: only notifies made after this point end the wait.
    const unsigned long seen = signals;
    const Clock::time_point deadline = clock.now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    clock.waitUntil(cv, lock, deadline, [&] { return cancelled || signals != seen; });
}

void Wait::notify() {
    std::lock_guard<std::mutex> lock(mutex);
    ++signals;
    cv.notify_all();
}

void Wait::cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    ++signals;
    cv.notify_all();
}

void PluginSetCurrentThreadDescription(const std::string& name) {
    try {
        // Any exception from the conversion or the naming is swallowed.
        qv::thread::setCurrentThreadName(convertToUtf8(name));
    } catch (const std::exception&) {
    }
}
