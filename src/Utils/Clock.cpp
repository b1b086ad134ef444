#include "Utils/Clock.h"

Clock& Clock::real() {
    static RealClock clock;
    return clock;
}

Clock::time_point ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                            const std::function<bool()>& done) {
    // The caller's condition variable is not this clock's to notify: the pause
    // looks at the clock again every few milliseconds of real time.
    ++blocked;
    while (!done() && now() < deadline) cv.wait_for(lock, std::chrono::milliseconds(5));
    --blocked;
}

void ManualClock::advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(mutex);
    current += by;
}
