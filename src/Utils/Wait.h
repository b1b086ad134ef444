#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "Utils/Clock.h"

// A timed wait that other threads can cut short (notify) or disable until the
// next init (cancel). One timed block per call, on the clock given at
// construction; notifications are not stored. notify and cancel take the
// mutex, so a cancel given just before a waiter blocks is never missed.
class Wait {
public:
    explicit Wait(Clock& clock = Clock::real()) : clock(clock) {}
    virtual ~Wait() = default;
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    void init();
    void wait(int milliseconds);
    // The same, but returns at once when `ready` holds. It is asked under the
    // mutex that notify takes: a notify that follows whatever makes it hold
    // is never missed.
    void wait(int milliseconds, const std::function<bool()>& ready);
    void notify();
    void cancel();
    void destroy() {}

private:
    Clock& clock;
    std::condition_variable cv;
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    unsigned long signals = 0;  // notify and cancel calls, under the mutex
};

// Names the calling thread for debuggers and crash reports (cut to what the
// system keeps); never fails.
void PluginSetCurrentThreadDescription(const std::string& name);
