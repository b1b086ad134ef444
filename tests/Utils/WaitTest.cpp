#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LogTestSupport.h"
#include "Utils/Clock.h"
#include "Utils/PeriodicTaskThread.h"

using namespace std::chrono;
using logtest::waitFor;

namespace {

milliseconds timeOf(const std::function<void()>& step) {
    const auto begin = steady_clock::now();
    step();
    return duration_cast<milliseconds>(steady_clock::now() - begin);
}

// A thread that waits `times` times on a wait of a manual clock, then says it
// is back. Whatever happens, it is released (cancel, the clock moved an hour)
// and joined at the end.
class Waiter {
public:
    Waiter(Wait& w, ManualClock& clock, int milliseconds, int times = 1)
        : w(w), clock(clock), thread([this, milliseconds, times] {
              for (int i = 0; i < times; ++i) this->w.wait(milliseconds);
              done = true;
          }) {}
    ~Waiter() {
        w.cancel();
        clock.advance(hours(1));
        thread.join();
    }
    // True once the wait blocks on the clock, false once it is back without.
    bool blocks() {
        return waitFor([&] { return clock.sleepers() == 1 || done; }) && !done;
    }
    std::atomic<bool> done{false};

private:
    Wait& w;
    ManualClock& clock;
    std::thread thread;
};

}  // namespace

TEST(Wait, ZeroDurationReturnsAtOnce) {
    Wait w;
    EXPECT_LT(timeOf([&] { w.wait(0); }), seconds(10));
}

TEST(Wait, CancelledWaitReturnsAtOnceUntilInit) {
    ManualClock clock;
    Wait w(clock);
    w.cancel();
    {
        Waiter cancelled(w, clock, 60000);
        EXPECT_TRUE(waitFor([&] { return cancelled.done.load(); }));
    }
    w.init();
    Waiter again(w, clock, 300);
    ASSERT_TRUE(again.blocks());
    clock.advance(milliseconds(300));
    EXPECT_TRUE(waitFor([&] { return again.done.load(); }));
}

TEST(Wait, NotifyFromAnotherThreadEndsTheWait) {
    ManualClock clock;  // never moved: only the notify can end the wait
    Wait w(clock);
    Waiter waiter(w, clock, 60000);
    ASSERT_TRUE(waiter.blocks());
    w.notify();
    EXPECT_TRUE(waitFor([&] { return waiter.done.load(); }));
}

TEST(Wait, NotifyBeforeWaitIsNotRemembered) {
    ManualClock clock;
    Wait w(clock);
    w.notify();
    Waiter waiter(w, clock, 300);
    EXPECT_TRUE(waiter.blocks());
}

TEST(Wait, CancelEndsABlockedWaitAndLaterWaits) {
    ManualClock clock;  // never moved: only the cancel can end the waits
    Wait w(clock);
    Waiter waiter(w, clock, 60000, 2);
    ASSERT_TRUE(waiter.blocks());
    w.cancel();
    EXPECT_TRUE(waitFor([&] { return waiter.done.load(); }));
}

// A cancel that races with the start of a wait is never lost: each of many
// rounds ends long before its 60-second wait would.
TEST(Wait, CancelRacingWithWaitIsNeverLost) {
    for (int round = 0; round < 200; ++round) {
        Wait w;
        milliseconds waited{0};
        std::thread waiter([&] { waited = timeOf([&] { w.wait(60000); }); });
        w.cancel();
        waiter.join();
        ASSERT_LT(waited, milliseconds(5000)) << "round " << round;
    }
}
