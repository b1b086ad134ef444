#include "Utils/Clock.h"

#include <iterator>

Clock& Clock::real() {
    // Never destroyed: threads stopped at exit or at unload still pause on it.
    static RealClock* const clock = new RealClock;
    return *clock;
}

Clock::time_point ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                            const std::function<bool()>& done) {
    // The caller's condition variable is not this clock's to notify: the pause
    // looks at the clock again every few milliseconds of real time.
    std::multiset<time_point>::iterator mine;
    {
        std::lock_guard<std::mutex> own(mutex);
        mine = deadlines.insert(deadline);
    }
    while (!done() && now() < deadline) cv.wait_for(lock, std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> own(mutex);
    deadlines.erase(mine);
}

int ManualClock::sleepers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::distance(deadlines.upper_bound(current), deadlines.end()));
}

void ManualClock::advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(mutex);
    current += by;
}
