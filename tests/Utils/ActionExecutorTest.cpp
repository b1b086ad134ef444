/*
 * Tests ActionExecutorThread, which runs queued actions one after another on its own worker
 * thread. Trace records each action's name and thread under a mutex. The plain-function actions
 * reach it through g_trace, which the fixture sets in SetUp and clears in TearDown after stopping
 * the executor. Most tests hold the first action at a gate, a promise or a condition variable, so
 * that later adds are queued before anything runs, then poll with waitFor. The cases cover order,
 * adding to a stopped executor, retrying a failed action with its log records, actions queued from
 * inside an action, stop, the global instance, and a late add that must not wait a period.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <stdexcept>

#include "LogTestSupport.h"
#include "Utils/ActionExecutorThread.h"

using logtest::Journal;

namespace {

// Order and threads of the actions that ran.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> order;
    std::set<std::thread::id> threads;
    void ran(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(name);
        threads.insert(std::this_thread::get_id());
    }
    // Copies the order under the lock so that a polling thread never reads it while the worker
    // appends.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

// plainAction and argAction are plain function pointers and cannot capture, so they find the trace
// through this pointer.
Trace* g_trace = nullptr;
void plainAction() { g_trace->ran("plain"); }
void argAction(void* arg) { g_trace->ran(*static_cast<std::string*>(arg)); }

class ActionExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal = logtest::startRecordingLog();
        g_trace = &trace;
    }
    // Stopping comes first, so that no action still running can use g_trace after it is cleared.
    void TearDown() override {
        executor.stop();
        g_trace = nullptr;
    }
    std::function<void()> step(const std::string& name) {
        return [this, name] { trace.ran(name); };
    }
    std::shared_ptr<Journal> journal;
    Trace trace;
    ActionExecutorThread executor;
};

// Its period is an hour, and once, right after a cycle found the queue empty
// and before it waits, it queues `late` (as another thread may at that moment).
class LateAddExecutor : public ActionExecutorThread {
public:
    // Stops the worker while this object's period and proceed overrides still exist, before the
    // base destructor runs.
    ~LateAddExecutor() override { stopFromDestructor(); }
    std::function<void()> late;  // set before start

protected:
    // The period is in milliseconds, an hour here, so the late action could only run within the
    // waitFor timeout if the add wakes the executor.
    int period() override { return 3600 * 1000; }
    // late is moved out and reset explicitly, so the action is added only once, after the first
    // cycle.
    void proceed() override {
        ActionExecutorThread::proceed();
        if (!late) return;
        std::function<void()> action = std::move(late);
        late = nullptr;
        add(std::move(action));
    }
};

}  // namespace

// The only action is added after a cycle found the queue empty, so it runs only if that add wakes
// the waiting executor.
TEST_F(ActionExecutorTest, ActionQueuedAsTheQueueRanEmptyRunsWithoutWaitingAPeriod) {
    LateAddExecutor late;
    late.late = step("late");
    late.start();
    EXPECT_TRUE(logtest::waitFor([&] { return trace.snapshot().size() == 1; }));
    late.stop();
}

// The three add overloads (std::function, plain function, function with a void* argument) run in
// the order added, all on one thread that is not the test thread.
TEST_F(ActionExecutorTest, ActionsRunInQueueOrderOnOneThread) {
    executor.start();
    std::string argument = "with argument";
    executor.add(step("A"));
    executor.add(plainAction);
    executor.add(argAction, &argument);
    executor.add(step("C"));
    ASSERT_TRUE(logtest::waitFor([&] { return trace.snapshot().size() == 4; }));
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"A", "plain", "with argument", "C"}));
    EXPECT_EQ(trace.threads.size(), 1u);
    EXPECT_EQ(trace.threads.count(std::this_thread::get_id()), 0u);
}

// add throws both before any start and after a start and stop, with this exact message; nothing is
// ever run.
TEST_F(ActionExecutorTest, AddOnAStoppedExecutorThrows) {
    for (int phase = 0; phase < 2; ++phase) {
        try {
            executor.add(plainAction);
            FAIL() << "add on a stopped executor";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "ActionExecutorThread is not running");
        }
        EXPECT_THROW(executor.add(step("x")), std::runtime_error);
        executor.start();
        executor.stop();
    }
    EXPECT_TRUE(trace.snapshot().empty());
}

// F throws on its first attempt. The error is logged at level 2 and F is put back at the end of
// the queue, behind B. The exception also ends the cycle and is logged again by the periodic
// thread at level 4. The next add then wakes the executor, which runs F again and then C, giving
// F1, B, F2, C.
TEST_F(ActionExecutorTest, FailingActionIsLoggedAndRetriedAtTheEndOfTheQueue) {
    std::atomic<int> attempts{0};
    executor.start();
    // F and B are both queued before F first runs.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    executor.add([opened] { opened.wait(); });
    executor.add([&] {
        trace.ran("F" + std::to_string(++attempts));
        if (attempts == 1) throw std::runtime_error("disk busy");
    });
    executor.add(step("B"));
    gate.set_value();
    ASSERT_TRUE(logtest::waitFor([&] { return trace.snapshot().size() == 1; }));
    // Once the cycle's exception is logged the failed action is back in the
    // queue; the next add wakes the executor for the retry.
    ASSERT_TRUE(logtest::waitFor(
        [&] { return journal->count("Exception in periodic thread 'ActionExecutorThread': 'disk busy'") == 1; }));
    executor.add(step("C"));
    ASSERT_TRUE(logtest::waitFor([&] { return trace.snapshot().size() == 4; }));
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"F1", "B", "F2", "C"}));

    executor.stop();
    // The log thread is stopped before the journal is counted, so the records are read after it
    // has finished.
    LogThread::Instance()->stop();
    EXPECT_EQ(journal->count("ERROR while excuting action: 'disk busy', retrying"), 1u);
    EXPECT_EQ(journal->count("Exception in periodic thread 'ActionExecutorThread': 'disk busy'"), 1u);
    for (const logtest::Record& r : journal->snapshot()) {
        if (r.message == "ERROR while excuting action: 'disk busy', retrying") {
            EXPECT_EQ(r.level, 2);
            EXPECT_EQ(r.logName, "logging_test");
            // The place of the retry record starts with the source file name and a colon and names
            // ActionExecutorThread::proceed.
            EXPECT_EQ(r.place.rfind("ActionExecutorThread.cpp:", 0), 0u) << r.place;
            EXPECT_NE(r.place.find(",ActionExecutorThread::proceed"), std::string::npos) << r.place;
        }
        if (r.message == "Exception in periodic thread 'ActionExecutorThread': 'disk busy'") {
            EXPECT_EQ(r.level, 4);
            EXPECT_EQ(r.place, "PeriodicTaskThread");
        }
    }
}

// An action added from inside a running action goes to the end of the queue and still runs in the
// same cycle, after the action that was already queued.
TEST_F(ActionExecutorTest, ActionMayQueueAnotherThatRunsInTheSameCycle) {
    executor.start();
    // Both actions below are queued before either runs.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    executor.add([opened] { opened.wait(); });
    executor.add([&] {
        trace.ran("outer");
        executor.add(step("inner"));
        trace.ran("outer done");
    });
    executor.add(step("queued before"));
    gate.set_value();
    ASSERT_TRUE(logtest::waitFor([&] { return trace.snapshot().size() == 4; }));
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"outer", "outer done", "queued before", "inner"}));
}

// stop blocks until the running action ends, so it is called from another thread. isRunning turns
// false while the action is still held. Once the gate opens, that action finishes and neither
// queued action runs.
TEST_F(ActionExecutorTest, StopLetsTheRunningActionFinishAndRunsNoOther) {
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
    std::atomic<bool> started{false};
    executor.start();
    executor.add([&] {
        started = true;
        std::unique_lock<std::mutex> lock(gateMutex);
        gate.wait(lock, [&] { return open; });
        trace.ran("running");
    });
    executor.add(step("second"));
    executor.add(step("third"));
    ASSERT_TRUE(logtest::waitFor([&] { return started.load(); }));
    std::thread stopper([&] { executor.stop(); });
    ASSERT_TRUE(logtest::waitFor([&] { return !executor.isRunning(); }));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gate.notify_all();
    stopper.join();
    EXPECT_EQ(trace.snapshot(), (std::vector<std::string>{"running"}));
}

// Instance always returns the same executor, which starts out not running; it is stopped at the
// end because it outlives the test.
TEST_F(ActionExecutorTest, GlobalInstanceIsOneExecutor) {
    ActionExecutorThread* global = ActionExecutorThread::Instance();
    EXPECT_EQ(global, ActionExecutorThread::Instance());
    EXPECT_FALSE(global->isRunning());
    global->start();
    global->add(step("global"));
    ASSERT_TRUE(logtest::waitFor([&] { return trace.snapshot().size() == 1; }));
    global->stop();
}
