#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Utils/PeriodicTaskThread.h"

using namespace std::chrono;

namespace {

milliseconds timeOf(const std::function<void()>& step) {
    const auto begin = steady_clock::now();
    step();
    return duration_cast<milliseconds>(steady_clock::now() - begin);
}

}  // namespace

TEST(Wait, ZeroDurationReturnsAtOnce) {
    Wait w;
    EXPECT_LT(timeOf([&] { w.wait(0); }), seconds(10));
}

TEST(Wait, CancelledWaitReturnsAtOnceUntilInit) {
    Wait w;
    w.cancel();
    EXPECT_LT(timeOf([&] { w.wait(60000); }), seconds(10));
    w.init();
    EXPECT_GE(timeOf([&] { w.wait(300); }), milliseconds(250));
}

TEST(Wait, NotifyFromAnotherThreadEndsTheWait) {
    Wait w;
    std::atomic<bool> waiting{false};
    std::atomic<bool> done{false};
    const auto begin = steady_clock::now();
    std::thread waiter([&] {
        waiting = true;
        w.wait(60000);
        done = true;
    });
    // Notify repeatedly: a notify given before the waiter blocks is not remembered.
    // Without a working notify the loop gives up after 5 s and the wait runs out.
    while (!done && steady_clock::now() - begin < seconds(5)) {
        if (waiting) w.notify();
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(done.load());
    if (!done) w.cancel();
    waiter.join();
    EXPECT_LT(steady_clock::now() - begin, seconds(5));
}

TEST(Wait, NotifyBeforeWaitIsNotRemembered) {
    Wait w;
    w.notify();
    EXPECT_GE(timeOf([&] { w.wait(300); }), milliseconds(250));
}

TEST(Wait, CancelEndsABlockedWaitAndLaterWaits) {
    Wait w;
    std::thread waiter([&] { w.wait(60000); });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_LT(timeOf([&] {
                  w.cancel();
                  waiter.join();
              }),
              milliseconds(5000));
    EXPECT_LT(timeOf([&] { w.wait(60000); }), seconds(10));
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
