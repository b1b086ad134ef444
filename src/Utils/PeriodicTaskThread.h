#pragma once
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Utils/Log.h"
#include "Utils/Wait.h"

namespace periodic_detail {
// Messages of the periodic threads go to the default log with a fixed place.
void logThreadMessage(const char* utf8Format, const char* threadName, const char* what = nullptr);
}  // namespace periodic_detail

// A named worker thread that calls proceed() of its owner, then sleeps period()
// milliseconds on `waiter` (on the clock it was given, the real one by
// default) unless notified, until stopped. T is the derived
// class, Name its thread name. start, stop and the destructors are serialised by
// `mutex` and run on the owner's thread; stop must not be called from the worker.
// Every derived destructor calls stopFromDestructor() first, so the worker never
// sees the derived members destroyed.
template <class T, const char* Name>
class PeriodicTaskThread {
public:
    PeriodicTaskThread() = default;
    explicit PeriodicTaskThread(Clock& clock) : waiter(clock) {}
    PeriodicTaskThread(const PeriodicTaskThread&) = delete;
    PeriodicTaskThread& operator=(const PeriodicTaskThread&) = delete;

    virtual ~PeriodicTaskThread() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (running) stopLocked();
        joinAndRelease();
    }

    void start() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (running) return;
        periodic_detail::logThreadMessage("Starting periodic thread '%s'", Name);
        joinAndRelease();
        running = true;
        waiter.init();
        try {
            thread.reset(new std::thread(&PeriodicTaskThread::threadBody, this));
        } catch (...) {
            running = false;
            throw;
        }
    }

    void stop() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!running) return;
        stopLocked();
    }

    bool isRunning() const { return running; }
    static const char* threadName() { return Name; }

protected:
    virtual void setUp() {}
    virtual void tearDown() {}
    virtual void proceed() = 0;
    virtual int period() = 0;
    virtual void wait() { waiter.wait(period()); }
    virtual void onException(const std::exception& e) {
        periodic_detail::logThreadMessage("Exception in periodic thread '%s': '%s'", Name, e.what());
    }
    virtual void performCycle() {
        try {
            proceed();
        } catch (const std::exception& e) {
            onException(e);
        }
        wait();
    }

    // First step of every derived destructor: the warning, then a regular stop.
    void stopFromDestructor() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        periodic_detail::logThreadMessage("Warning: Stopping periodic thread '%s' in destructor", Name);
        if (running) stopLocked();
        joinAndRelease();
    }

    std::atomic<bool> running{false};
    Wait waiter;
    std::recursive_mutex mutex;
    std::unique_ptr<std::thread> thread;

private:
    void stopLocked() {
        periodic_detail::logThreadMessage("Stopping periodic thread '%s'", Name);
        running = false;
        waiter.cancel();
        joinAndRelease();
    }

    void joinAndRelease() {
        if (!thread) return;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else if (thread->joinable())
            thread->join();
        thread.reset();
    }

    void threadBody() {
        PluginSetCurrentThreadDescription(Name);
        try {
            setUp();
        } catch (const std::exception& e) {
            periodic_detail::logThreadMessage("Exception in setUp() thread '%s': '%s'", Name, e.what());
            return;
        }
        while (running) performCycle();
        try {
            tearDown();
        } catch (const std::exception& e) {
            periodic_detail::logThreadMessage("Exception in tearDown() thread '%s': '%s'", Name, e.what());
        }
    }
};
