#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

// A timed wait that other threads can cut short (notify) or disable until the
// next init (cancel). One timed block per call; notifications are not stored.
// notify and cancel take the mutex, so a cancel given just before a waiter
// blocks is never missed.
class Wait {
public:
    Wait() = default;
    virtual ~Wait() = default;
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    void init();
    void wait(int milliseconds);
    void notify();
    void cancel();
    void destroy() {}

private:
    std::condition_variable cv;
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
};

// Names the calling thread for debuggers and crash reports (cut to what the
// system keeps); never fails.
void PluginSetCurrentThreadDescription(const std::string& name);
