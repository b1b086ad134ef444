#pragma once
// The time the worker threads' pauses run on. The real clock is the system's
// steady clock; a manual clock stands still until its owner advances it, so a
// test can tell a pause from a return and end the pause without waiting it out.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Blocks on `cv` (with `lock` held on entry and on return) until `done`
    // holds or this clock reaches `deadline`. `done` is checked under the lock.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                           const std::function<bool()>& done) = 0;

    // The steady clock, shared by everything that is given no other.
    static Clock& real();
};

class RealClock : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                   const std::function<bool()>& done) override {
        cv.wait_until(lock, deadline, done);
    }
};

// Starts at the steady clock's zero and moves only by advance(). A pause on it
// ends when notified or once advance() has carried the clock to its deadline;
// sleepers() counts the pauses blocked on it whose deadline is still ahead
// (those only a notify or a further advance ends).
class ManualClock : public Clock {
public:
    time_point now() const override;
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                   const std::function<bool()>& done) override;

    void advance(std::chrono::milliseconds by);
    int sleepers() const;

private:
    mutable std::mutex mutex;
    time_point current{};
    std::multiset<time_point> deadlines;  // of the pauses blocked now
};
