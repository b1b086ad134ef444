// The logging as a program uses it: the file sink, the log thread and the log
// scheduler of the process, and what is left of them at exit.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "LogTestSupport.h"
#include "Utils/ActionExecutorThread.h"
#include "Utils/LogSchedulerThread.h"
#include "Utils/TimeUtils.h"

namespace fs = std::filesystem;
using logtest::readLines;

namespace {

std::string today() { return printUnixtime(static_cast<int32_t>(time(nullptr)), "%Y%m%d"); }

fs::path dailyFile(const std::string& logName) {
    return logtest::logsDir() / ("Log" + today() + "_" + logName + ".log");
}

void startFileLogging() {
    LogThread::Instance()->InitLogObject(new LocalLogImpl);
    LogThread::Instance()->start();
    LogSchedulerThread::Instance()->start();
}

void stopFileLogging() {
    LogThread::Instance()->stop();
    LogSchedulerThread::Instance()->stop();
}

// "[YYYY-MM-DD HH:MM:SS]" followed by the rest.
::testing::AssertionResult stampedLine(const std::string& line, const std::string& rest) {
    const std::string pattern = "[dddd-dd-dd dd:dd:dd]";
    bool stamped = line.size() >= pattern.size();
    for (size_t i = 0; stamped && i < pattern.size(); ++i)
        stamped = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == pattern[i];
    if (!stamped) return ::testing::AssertionFailure() << "no time stamp: " << line;
    if (line.substr(21) != rest) return ::testing::AssertionFailure() << line << " != ..." << rest;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(LoggingProgram, WritesDailyFilesUnderThePerUserDirectory) {
    startFileLogging();
    const int line = __LINE__ + 1;
    LOG_INFO("Запуск\r\nвторая строка\tконец %s", "ok");
    LOG_TO("", 8, "trace is never written");
    LOG_TO("vlc-player", 4, "named log");
    LOG_ERROR("%d failed", 3);
    stopFileLogging();

    const std::string method = "LoggingProgram_WritesDailyFilesUnderThePerUserDirectory_Test::TestBody";
    const std::string place = "LoggingProgramTest.cpp:";
    const std::vector<std::string> lines = readLines(dailyFile("logging_test"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(stampedLine(lines[0], ";I;PeriodicTaskThread;Starting periodic thread 'LogSchedulerThread'"));
    EXPECT_TRUE(stampedLine(lines[1], ";I;" + place + std::to_string(line) + "," + method + ";" +
                                          convertFromUtf8("Запуск\\r\\nвторая строка\\tконец ok")));
    EXPECT_TRUE(stampedLine(lines[2], ";E;" + place + std::to_string(line + 3) + "," + method + ";3 failed"));
    const std::vector<std::string> named = readLines(dailyFile("vlc-player"));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(
        stampedLine(named[0], ";I;" + place + std::to_string(line + 2) + "," + method + ";named log"));
}

struct FileLimitCase {
    const char* name;
    int queued;  // besides the scheduler's own start message
    size_t written;
};

void PrintTo(const FileLimitCase& c, std::ostream* os) { *os << c.name; }

class LoggingQueueLimit : public ::testing::TestWithParam<FileLimitCase> {};

TEST_P(LoggingQueueLimit, WaitingMessagesBeyondTheLimitAreDiscarded) {
    LogThread::Instance()->InitLogObject(new LocalLogImpl);
    LogSchedulerThread::Instance()->start();
    for (int i = 0; i < GetParam().queued; ++i)
        LogThread::Instance()->WriteLog("", "P", std::to_string(i), 4);
    LogThread::Instance()->start();
    stopFileLogging();
    const std::vector<std::string> lines = readLines(dailyFile("logging_test"));
    ASSERT_EQ(lines.size(), GetParam().written);
    if (!lines.empty()) {
        EXPECT_NE(lines.back().find(";I;P;1498"), std::string::npos) << lines.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, LoggingQueueLimit,
                         ::testing::Values(FileLimitCase{"AllOf1500Delivered", 1499, 1500},
                                           FileLimitCase{"All1501Discarded", 1500, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file sink, counting what the log thread offers it.
class CountingLocalLog : public LocalLogImpl {
public:
    explicit CountingLocalLog(std::shared_ptr<std::atomic<int>> offers) : offers(std::move(offers)) {}
    bool ImplAddMessage(long time, const std::string& logName, const std::string& place,
                        const std::string& message, int level) override {
        ++*offers;
        return LocalLogImpl::ImplAddMessage(time, logName, place, message, level);
    }

private:
    std::shared_ptr<std::atomic<int>> offers;
};

TEST(LoggingProgram, MessagesWaitForTheSchedulerToStart) {
    auto offers = std::make_shared<std::atomic<int>>(0);
    LogThread::Instance()->InitLogObject(new CountingLocalLog(offers));
    LogThread::Instance()->start();
    LOG_INFO("logged before the scheduler runs");
    // The log thread has offered the line to the file sink while no scheduler ran.
    ASSERT_TRUE(logtest::waitFor([&] { return *offers >= 1; }));
    LogSchedulerThread::Instance()->start();
    // The scheduler may pause a whole period before its next write; stopping
    // it writes out what it holds.
    stopFileLogging();
    const std::vector<std::string> lines = readLines(dailyFile("logging_test"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(";logged before the scheduler runs"), std::string::npos);
}

using LoggingProgramDeathTest = ::testing::Test;

// A program that returns without stopping anything: the threads are stopped at
// exit in order, so the executor's last messages and every queued line reach
// their files and nothing touches a destroyed object.
TEST(LoggingProgramDeathTest, ExitWithoutStopWritesEverythingOut) {
    EXPECT_EXIT(
        {
            startFileLogging();
            ActionExecutorThread::Instance()->start();
            ActionExecutorThread::Instance()->add([] { LOG_INFO("action ran"); });
            LOG_INFO("left running at exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = readLines(dailyFile("logging_test"));
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_NE(all.find(";left running at exit"), std::string::npos) << all;
    EXPECT_NE(all.find("Warning: Stopping periodic thread 'ActionExecutorThread' in destructor"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Stopping periodic thread 'ActionExecutorThread'"), std::string::npos) << all;
}

TEST(LoggingProgramDeathTest, UnloadedPluginThatNeverStopsLoggingLeavesCleanly) {
    EXPECT_EXIT(
        {
            void* plugin = dlopen(LOGGING_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            if (!plugin) std::exit(3);
            auto startLogging = reinterpret_cast<void (*)(const char*)>(dlsym(plugin, "pluginStartLogging"));
            if (!startLogging) std::exit(4);
            startLogging("from the plug-in");
            dlclose(plugin);
            // Unloading stopped every thread the plug-in had started. Its
            // process-wide log objects stay allocated by design, so leave
            // without the exit-time leak check.
            std::error_code ec;
            const auto tasks =
                std::distance(fs::directory_iterator("/proc/self/task", ec), fs::directory_iterator());
            _exit(tasks == 1 ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = readLines(dailyFile("plugin"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(";from the plug-in"), std::string::npos);
}
