/*
 * Tests the PeriodicTaskThread template through TestWorker, which counts its set-ups, cycles and
 * tear-downs, can be made to throw in either phase, and records its thread's kernel name. Each
 * test installs the shared log capture. messages() stops the log thread so every queued message is
 * delivered, then returns those logged at the template's place, so tests can check the exact
 * messages and their order. Pauses run on the real clock or on a ManualClock that moves only when
 * told.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "LogTestSupport.h"
#include "Utils/Clock.h"
#include "Utils/PeriodicTaskThread.h"

using namespace std::chrono;
using logtest::Journal;

namespace {

// Longer than 15 bytes, so the kernel thread name shows the cut.
inline constexpr char ThreadName_TestWorker[] = "TestWorkerWithALongName";

class TestWorker : public PeriodicTaskThread<TestWorker, ThreadName_TestWorker> {
public:
    explicit TestWorker(int periodMs = 60000) : periodMs(periodMs) {}
    TestWorker(int periodMs, Clock& clock) : PeriodicTaskThread(clock), periodMs(periodMs) {}
    // Per the tests below, this logs a warning even for a stopped instance, then stops a running
    // one.
    ~TestWorker() override { stopFromDestructor(); }

    std::atomic<int> setUps{0};
    std::atomic<int> cycles{0};
    std::atomic<int> tearDowns{0};
    std::atomic<bool> failSetUp{false};
    std::atomic<bool> failProceed{false};
    std::atomic<int> thrown{0};
    std::atomic<bool> threadEnded{false};  // set when the worker thread exits
    std::mutex mutex;
    std::string threadName;

protected:
    // The thread_local object is destroyed when the worker thread exits, and its destructor sets
    // threadEnded; the pointer is set before a set-up failure can be thrown.
    void setUp() override {
        struct EndSignal {
            std::atomic<bool>* ended = nullptr;
            ~EndSignal() {
                if (ended) *ended = true;
            }
        };
        thread_local EndSignal endSignal;
        endSignal.ended = &threadEnded;
        ++setUps;
        if (failSetUp) throw std::runtime_error("set-up broke");
    }
    void tearDown() override { ++tearDowns; }
    // Reads the current thread's kernel name under the mutex, which the test also takes before
    // reading threadName.
    void proceed() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::ifstream comm("/proc/thread-self/comm");
            std::getline(comm, threadName);
        }
        ++cycles;
        if (failProceed) {
            ++thrown;
            throw std::runtime_error("cycle broke");
        }
    }
    int period() override { return periodMs; }

private:
    int periodMs;
};

// The place string under which the template logs its own messages.
const std::string PLACE = "PeriodicTaskThread";

class PeriodicTaskThreadTest : public ::testing::Test {
protected:
    void SetUp() override { journal = logtest::startRecordingLog(); }
    // Messages of the template, once the log thread has delivered everything.
    std::vector<std::string> messages() {
        LogThread::Instance()->stop();
        return journal->messagesAt(PLACE);
    }
    std::shared_ptr<Journal> journal;
};

}  // namespace

TEST_F(PeriodicTaskThreadTest, StartTwiceStartsOneThread) {
    {
        TestWorker worker;
        worker.start();
        worker.start();
        ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles >= 1; }));
        EXPECT_EQ(worker.setUps, 1);
        worker.stop();
        EXPECT_EQ(worker.tearDowns, 1);
    }
    // The list ends with the destructor's warning because the worker is destroyed before
    // messages() reads the journal.
    const std::vector<std::string> expected = {
        "Starting periodic thread 'TestWorkerWithALongName'",
        "Stopping periodic thread 'TestWorkerWithALongName'",
        "Warning: Stopping periodic thread 'TestWorkerWithALongName' in destructor"};
    EXPECT_EQ(messages(), expected);
}

// Stop before any start logs nothing, and a stop after the thread has already stopped is silent.
TEST_F(PeriodicTaskThreadTest, StopWithoutStartLogsNothingAndSecondStopIsSilent) {
    TestWorker worker;
    worker.stop();
    worker.start();
    worker.stop();
    worker.stop();
    const std::vector<std::string> expected = {"Starting periodic thread 'TestWorkerWithALongName'",
                                               "Stopping periodic thread 'TestWorkerWithALongName'"};
    EXPECT_EQ(messages(), expected);
}

TEST_F(PeriodicTaskThreadTest, StopDuringLongPauseReturnsAtOnce) {
    ManualClock clock;  // never moved: the pause lasts until stopped
    TestWorker worker(60000, clock);
    worker.start();
    // One cycle done and one thread waiting on the unmoved clock means the worker sits in its
    // pause, which only stop can end.
    ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles == 1 && clock.sleepers() == 1; }));
    const auto begin = steady_clock::now();
    worker.stop();
    EXPECT_LT(steady_clock::now() - begin, seconds(5));
    EXPECT_EQ(worker.cycles, 1);
    EXPECT_EQ(worker.tearDowns, 1);
    EXPECT_FALSE(worker.isRunning());
}

TEST_F(PeriodicTaskThreadTest, StopRightAfterStartIsNeverMissed) {
    // With a one-minute period, a stop issued before the thread reaches its pause must still end
    // it within five seconds, in all 50 rounds.
    for (int round = 0; round < 50; ++round) {
        TestWorker worker(60000);
        worker.start();
        const auto begin = steady_clock::now();
        worker.stop();
        ASSERT_LT(steady_clock::now() - begin, seconds(5)) << "round " << round;
    }
}

TEST_F(PeriodicTaskThreadTest, FailingSetUpRunsNoCycleAndStopJoins) {
    TestWorker worker;
    worker.failSetUp = true;
    worker.start();
    // The worker thread ends after the failed set-up; one that went on to a
    // cycle would pause a minute there.
    ASSERT_TRUE(logtest::waitFor([&] { return worker.threadEnded.load(); }));
    // After a failed set-up the instance still counts as running until stop joins it; no tear-down
    // runs.
    EXPECT_TRUE(worker.isRunning());
    worker.start();  // still "running": nothing happens
    worker.stop();
    EXPECT_EQ(worker.cycles, 0);
    EXPECT_EQ(worker.tearDowns, 0);
    const std::vector<std::string> expected = {
        "Starting periodic thread 'TestWorkerWithALongName'",
        "Exception in setUp() thread 'TestWorkerWithALongName': 'set-up broke'",
        "Stopping periodic thread 'TestWorkerWithALongName'"};
    EXPECT_EQ(messages(), expected);
}

TEST_F(PeriodicTaskThreadTest, FailingCycleIsReportedEveryPeriodAndThreadGoesOn) {
    TestWorker worker(20);
    worker.failProceed = true;
    worker.start();
    ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles >= 3; }));
    worker.failProceed = false;
    const int failed = worker.cycles;
    // Two more cycles after failures are turned off show the thread kept going.
    ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles >= failed + 2; }));
    EXPECT_TRUE(worker.isRunning());
    worker.stop();
    LogThread::Instance()->stop();
    // Each thrown exception is logged once, so the count equals thrown; the log thread was stopped
    // first so every message was delivered.
    EXPECT_EQ(journal->count("Exception in periodic thread 'TestWorkerWithALongName': 'cycle broke'"),
              static_cast<size_t>(worker.thrown.load()));
}

TEST_F(PeriodicTaskThreadTest, DestroyingAStoppedInstanceWarnsOnce) {
    { TestWorker worker; }
    // A never-started instance still logs the destructor warning, and nothing else.
    const std::vector<std::string> expected = {
        "Warning: Stopping periodic thread 'TestWorkerWithALongName' in destructor"};
    EXPECT_EQ(messages(), expected);
}

TEST_F(PeriodicTaskThreadTest, DestroyingARunningInstanceStopsIt) {
    {
        TestWorker worker;
        worker.start();
        ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles == 1; }));
    }
    // The warning comes before the stop message when the destructor stops a running thread.
    const std::vector<std::string> expected = {
        "Starting periodic thread 'TestWorkerWithALongName'",
        "Warning: Stopping periodic thread 'TestWorkerWithALongName' in destructor",
        "Stopping periodic thread 'TestWorkerWithALongName'"};
    EXPECT_EQ(messages(), expected);
}

TEST_F(PeriodicTaskThreadTest, InstanceCanBeStartedAgainAfterStop) {
    TestWorker worker(60000);
    worker.start();
    ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles == 1; }));
    worker.stop();
    worker.start();
    ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles == 2; }));
    // Restarting runs set-up again, so each count reaches two.
    EXPECT_EQ(worker.setUps, 2);
    worker.stop();
    EXPECT_EQ(worker.tearDowns, 2);
}

TEST_F(PeriodicTaskThreadTest, WorkerThreadCarriesItsNameCutToFifteenBytes) {
    TestWorker worker;
    worker.start();
    ASSERT_TRUE(logtest::waitFor([&] { return worker.cycles == 1; }));
    worker.stop();
    std::lock_guard<std::mutex> lock(worker.mutex);
    // Linux keeps at most 15 bytes of a thread name.
    EXPECT_EQ(worker.threadName, "TestWorkerWithA");
}

// Names a fresh thread and reads the name back: the long one is cut to 15 bytes and the short one
// kept whole.
TEST(ThreadDescription, LongNameIsCutAndShortNameKept) {
    std::string cut, kept;
    std::thread([&] {
        PluginSetCurrentThreadDescription("LogSchedulerThread");
        std::ifstream("/proc/thread-self/comm") >> cut;
        PluginSetCurrentThreadDescription("LogThread");
        std::ifstream("/proc/thread-self/comm") >> kept;
    }).join();
    EXPECT_EQ(cut, "LogSchedulerThr");
    EXPECT_EQ(kept, "LogThread");
}
