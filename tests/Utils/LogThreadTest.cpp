/*
 * Tests the log thread and two of its string helpers: reducing a compiler function signature to
 * scope and method, and the place string "file:line,method". Most tests use LogThread::Instance(),
 * the instance the macros write to. They queue messages, install a RecordingSink whose journal
 * records deliveries, refusals, dumps and the sink's deletion, and then start and stop the thread.
 * Messages written before a sink exists wait in the queue, and stop is expected to deliver them
 * and delete the sink.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "LogTestSupport.h"
#include "Utils/Clock.h"
#include "Utils/Log.h"

using logtest::Journal;
using logtest::RecordingSink;

namespace {

struct SignatureCase {
    const char* name;
    const char* signature;
    const char* expected;
};

// Lets gtest print a failing case by its name instead of the raw bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class ScopedClassMethod : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ScopedClassMethod, ReducesSignature) {
    EXPECT_EQ(getScopedClassMethod(GetParam().signature), GetParam().expected);
}

// Return type, virtual and parameters are dropped. A lambda reduces to its enclosing method ("void
// Player::seek(int)::<lambda()>" gives "Player::seek"), a template's "[with ...]" tail is dropped,
// and text without a parenthesis comes back unchanged. The last argument names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Signatures, ScopedClassMethod,
    ::testing::Values(SignatureCase{"VirtualMember", "virtual void ActionExecutorThread::proceed()",
                                    "ActionExecutorThread::proceed"},
                      SignatureCase{"FreeFunction", "int main(int, char**)", "main"},
                      SignatureCase{"Constructor", "LogThread::LogThread()", "LogThread::LogThread"},
                      SignatureCase{"BareCall", "f()", "f"},
                      SignatureCase{"NoParenthesis", "just some text", "just some text"},
                      SignatureCase{"Lambda", "void Player::seek(int)::<lambda()>", "Player::seek"},
                      SignatureCase{"Template", "void Holder<T>::put(T) [with T = int]", "Holder<T>::put"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlaceCase {
    const char* name;
    const char* method;
    const char* file;
    int line;
    const char* expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class LogPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(LogPlace, IsFileLineAndMethod) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(LogThread::createLogPlaceString(c.method, c.file, c.line), c.expected);
}

// The directory is cut at either separator, so "C:\\src\\a" keeps only "a" and
// "/src/Utils/Log.cpp" keeps only "Log.cpp".
INSTANTIATE_TEST_SUITE_P(Places, LogPlace,
                         ::testing::Values(PlaceCase{"WindowsPath", "X::y", "C:\\src\\a", 7, "a:7,X::y"},
                                           PlaceCase{"BareName", "X::y", "a.cpp", 12, "a.cpp:12,X::y"},
                                           PlaceCase{"UnixPath", "main", "/src/Utils/Log.cpp", 1234,
                                                     "Log.cpp:1234,main"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each test gets a fresh journal; log is shared by every test here, so a sink a test leaves
// installed stays for the next one.
class LogThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    LogThread* log = LogThread::Instance();
};

}  // namespace

TEST_F(LogThreadTest, MacrosBuildPlaceLevelAndAnsiMessage) {
    // __LINE__ + 1 is the line of LOG_INFO; LOG_ERROR and LOG_TO follow one and two lines further
    // down.
    const int line = __LINE__ + 1;
    LOG_INFO("Привет, %s: %d", "world", 5);
    LOG_ERROR("plain text");
    LOG_TO("vlc-player", 8, "%s", "trace");
    // The three messages were queued before any sink existed and reach the sink only once the
    // thread starts; stop waits for them.
    log->InitLogObject(new RecordingSink(journal));
    log->start();
    log->stop();
    const std::vector<logtest::Record> records = journal->snapshot();
    ASSERT_EQ(records.size(), 3u);
    const std::string method = "LogThreadTest_MacrosBuildPlaceLevelAndAnsiMessage_Test::TestBody";
    EXPECT_EQ(records[0].place, "LogThreadTest.cpp:" + std::to_string(line) + "," + method);
    EXPECT_EQ(records[0].message, "\xCF\xF0\xE8\xE2\xE5\xF2, world: 5");
    // Info maps to level 4 and error to 2; LOG_TO passes its own level and log name, while the
    // others use the executable's name.
    EXPECT_EQ(records[0].level, 4);
    EXPECT_EQ(records[0].logName, "logging_test");
    EXPECT_EQ(records[1].place, "LogThreadTest.cpp:" + std::to_string(line + 1) + "," + method);
    EXPECT_EQ(records[1].level, 2);
    EXPECT_EQ(records[2].logName, "vlc-player");
    EXPECT_EQ(records[2].level, 8);
    EXPECT_EQ(records[2].message, "trace");
}

TEST_F(LogThreadTest, DefaultLogNameIsTheExecutableFileName) {
    EXPECT_EQ(log->getDefaultLogName(), "logging_test");
}

// With no sink, start throws and the thread stays stopped. Stop deletes the sink, so start fails
// again until InitLogObject is called.
TEST_F(LogThreadTest, StartWithoutSinkThrowsAlsoAfterStop) {
    try {
        log->start();
        FAIL() << "start without a sink";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Log impl is NULL");
    }
    EXPECT_FALSE(log->isRunning());
    log->InitLogObject(new RecordingSink(journal));
    log->start();
    EXPECT_TRUE(log->isRunning());
    log->stop();
    EXPECT_THROW(log->start(), std::runtime_error);
}

TEST_F(LogThreadTest, StopDeliversQueuedMessagesAndDeletesSink) {
    log->InitLogObject(new RecordingSink(journal));
    log->start();
    // Each message carries an explicit time, 1000 + i, which must arrive unchanged and in the
    // order written.
    for (int i = 0; i < 20; ++i) log->WriteLog("", "P", "m" + std::to_string(i), 4, 1000 + i);
    log->stop();
    const std::vector<logtest::Record> records = journal->snapshot();
    ASSERT_EQ(records.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(records[i].message, "m" + std::to_string(i));
        EXPECT_EQ(records[i].time, 1000 + i);
    }
    EXPECT_TRUE(journal->sinkDeleted);
}

// InitLogObject returns the sink it installs and deletes the previous one at once, without any
// start or stop.
TEST_F(LogThreadTest, InitLogObjectReplacesAndDeletesTheOldSink) {
    auto first = std::make_shared<Journal>();
    log->InitLogObject(new RecordingSink(first));
    AbstractLogImpl* second = new RecordingSink(journal);
    EXPECT_EQ(log->InitLogObject(second), second);
    EXPECT_TRUE(first->sinkDeleted);
    EXPECT_FALSE(journal->sinkDeleted);
}

TEST_F(LogThreadTest, RefusedMessageIsOfferedAgainInOrder) {
    // The log thread pauses on a clock of the test's, which moves 100 ms each
    // time the test looks.
    ManualClock clock;
    LogThread own(clock);
    // Each failed check moves the manual clock 100 ms, so the thread's pauses between attempts
    // pass without real waiting.
    const auto driveUntil = [&](const std::function<bool()>& condition) {
        return logtest::waitFor([&] {
            if (condition()) return true;
            clock.advance(std::chrono::milliseconds(100));
            return false;
        });
    };
    // With accept false the sink refuses every offer and counts it; two refusals show the thread
    // retries instead of dropping the message.
    journal->accept = false;
    own.InitLogObject(new RecordingSink(journal));
    own.start();
    own.WriteLog("", "P", "first", 4);
    own.WriteLog("", "P", "second", 4);
    ASSERT_TRUE(driveUntil([&] {
        std::lock_guard<std::mutex> lock(journal->mutex);
        return journal->refused >= 2;
    }));
    EXPECT_TRUE(journal->snapshot().empty());
    {
        std::lock_guard<std::mutex> lock(journal->mutex);
        journal->accept = true;
    }
    // Once the sink accepts, both messages arrive in the order written, so a refused message keeps
    // its place.
    ASSERT_TRUE(driveUntil([&] { return journal->snapshot().size() == 2; }));
    EXPECT_EQ(journal->snapshot()[0].message, "first");
    EXPECT_EQ(journal->snapshot()[1].message, "second");
    own.stop();
}

TEST_F(LogThreadTest, VoidSinkDrainsTheQueue) {
    // VoidLogImpl swallows the ten messages, so the next sink, started and stopped, finds the
    // queue empty.
    log->InitLogObject(new VoidLogImpl);
    log->start();
    for (int i = 0; i < 10; ++i) log->WriteLog("", "P", "gone", 4);
    log->stop();
    log->InitLogObject(new RecordingSink(journal));
    log->start();
    log->stop();
    EXPECT_TRUE(journal->snapshot().empty());
}

struct QueueLimitCase {
    const char* name;
    int queued;
    size_t delivered;
};

void PrintTo(const QueueLimitCase& c, std::ostream* os) { *os << c.name; }

class LogQueueLimit : public ::testing::TestWithParam<QueueLimitCase> {};

// All messages are queued before a sink exists: 1500 are all delivered, but at 1501 the whole
// queue is dropped.
TEST_P(LogQueueLimit, LongerQueueIsDiscardedWhole) {
    auto journal = std::make_shared<Journal>();
    LogThread* log = LogThread::Instance();
    for (int i = 0; i < GetParam().queued; ++i) log->WriteLog("", "P", std::to_string(i), 4);
    log->InitLogObject(new RecordingSink(journal));
    log->start();
    log->stop();
    EXPECT_EQ(journal->snapshot().size(), GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(Limits, LogQueueLimit,
                         ::testing::Values(QueueLimitCase{"Exactly1500", 1500, 1500},
                                           QueueLimitCase{"Over1500", 1501, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogThreadTest, MiniDumpGoesToTheSinkUnderTheDefaultLogName) {
    // AddMiniDump goes straight to the sink, without start, and records the default log name with
    // the path.
    log->AddMiniDump("/tmp/none.dmp");  // no sink: nothing happens
    log->InitLogObject(new RecordingSink(journal));
    log->AddMiniDump("/tmp/crash.dmp");
    std::lock_guard<std::mutex> lock(journal->mutex);
    ASSERT_EQ(journal->dumps.size(), 1u);
    EXPECT_EQ(journal->dumps[0].first, "logging_test");
    EXPECT_EQ(journal->dumps[0].second, "/tmp/crash.dmp");
}

TEST_F(LogThreadTest, SeparateInstanceFreesItsSinkAndQueue) {
    {
        // A separate instance that is never started deletes its sink when destroyed and drops its
        // queued message.
        LogThread own;
        own.InitLogObject(new RecordingSink(journal));
        own.WriteLog("", "P", "left in the queue", 4);
    }
    EXPECT_TRUE(journal->sinkDeleted);
    EXPECT_TRUE(journal->snapshot().empty());
}
