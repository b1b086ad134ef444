/*
 * Tests the logging exports. StartLogging starts the log writer and scheduler threads and
 * StopLogging ends them. Lines logged by other exports land in daily files whose names end in the
 * log name. Most tests call exports with callExport and then read back every matching file through
 * logText, so each assertion checks the text actually written to disk. Taken together the tests
 * pin down the order of events: messages logged before StartLogging are held until logging starts,
 * a repeated StartLogging swaps the sink while lines keep flowing, and a host process writes under
 * its own log name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ExportCalls.h"
#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"

using namespace ihtest;
namespace fs = std::filesystem;

namespace {

// Every daily log file of the log name, concatenated (ANSI text).
std::string logText(const std::string& logName) {
    // Because the error code form is used, a missing logs directory gives an end iterator instead
    // of an exception, so the result is then an empty string.
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(GetLogsPath(), ec)) {
        const std::string file = entry.path().filename().string();
        // Matches names ending in "_<logName>.log". The +5 counts the underscore and ".log", and
        // the strict > demands at least one character before them. For example, TEST_LOG has 19
        // characters and its suffix 24, so a matching file name is 25 or more characters long.
        if (file.size() > logName.size() + 5 &&
            file.compare(file.size() - logName.size() - 5, std::string::npos, "_" + logName + ".log") == 0) {
            // Binary mode keeps the bytes exactly as written, so the converted messages compare
            // byte for byte with the output of ansi().
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return text;
}

// Expected messages are written here as UTF-8 literals, while the log holds converted text, so
// they go through the same conversion before searching.
std::string ansi(const char* utf8) { return convertFromUtf8(utf8); }

// Suffix of the test process's daily log files; the host test checks that nothing is written under
// it.
const std::string TEST_LOG = "install_helper_test";

}  // namespace

TEST(LoggingExports, LinesReachTheDailyFileOfTheProgramBetweenStartAndStop) {
    EXPECT_EQ(callExport(StartLogging), "OK");
    EXPECT_TRUE(LogThread::Instance()->isRunning());
    EXPECT_TRUE(LogSchedulerThread::Instance()->isRunning());
    // This export writes a known line, which shows that lines logged by other exports reach the
    // file while logging runs.
    EXPECT_EQ(callExport(CheckYandexBrowser), "YANDEX_NOT_INSTALLED");
    EXPECT_EQ(callExport(StopLogging), "OK");
    EXPECT_FALSE(LogThread::Instance()->isRunning());
    EXPECT_FALSE(LogSchedulerThread::Instance()->isRunning());

    const std::string text = logText(TEST_LOG);
    // The place field names the export's source file; each ",Name;" piece is the end of a place
    // field that names the export, followed by the message separator.
    EXPECT_NE(text.find(";I;install_helper.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(",StartLogging;" + ansi("Создание потока записи логов")), std::string::npos) << text;
    EXPECT_NE(text.find(";I;PeriodicTaskThread;Starting periodic thread 'LogSchedulerThread'"),
              std::string::npos);
    EXPECT_NE(text.find(",CheckYandexBrowser;Yandex not found"), std::string::npos);
    EXPECT_NE(text.find(",StopLogging;" + ansi("Завершение потока записи логов")), std::string::npos);
    // Queued after the log thread had ended.
    EXPECT_EQ(text.find("Stopping periodic thread 'LogSchedulerThread'"), std::string::npos);

    // Starting again writes out the scheduler's stopping message that the previous stop had
    // queued, so that message appears only now.
    EXPECT_EQ(callExport(StartLogging), "OK");
    EXPECT_EQ(callExport(StopLogging), "OK");
    EXPECT_NE(logText(TEST_LOG).find("Stopping periodic thread 'LogSchedulerThread'"), std::string::npos);
}

TEST(LoggingExports, MessagesBeforeStartAreQueuedUntilLoggingStarts) {
    EXPECT_EQ(callExport(CheckYandexBrowser), "YANDEX_NOT_INSTALLED");
    // With logging not started, the message is held and no file has any text yet.
    EXPECT_EQ(logText(TEST_LOG), "");
    EXPECT_EQ(callExport(StartLogging), "OK");
    EXPECT_EQ(callExport(StopLogging), "OK");
    // Starting logging writes the held message out, and stopping ends the threads after it has
    // been written.
    EXPECT_NE(logText(TEST_LOG).find("Yandex not found"), std::string::npos);
}

TEST(LoggingExports, StopWithoutStartLogsAndStopsNothing) {
    // A stop with nothing running still answers OK, writes nothing, and leaves the log thread
    // stopped.
    EXPECT_EQ(callExport(StopLogging), "OK");
    EXPECT_FALSE(LogThread::Instance()->isRunning());
    EXPECT_EQ(callExport(StartLogging), "OK");
    EXPECT_EQ(callExport(StopLogging), "OK");
    const std::string text = logText(TEST_LOG);
    // The second stop's scheduler message is queued after the writer ends, as in the first test,
    // and the first stop queued none, so neither reaches the file.
    EXPECT_EQ(text.find("Stopping periodic thread"), std::string::npos);
    // find equal to rfind means there is at most one StopLogging line, so the stop without a start
    // logged nothing.
    EXPECT_EQ(text.find(",StopLogging;"), text.rfind(",StopLogging;"));
}

TEST(LoggingExports, SecondStartReplacesTheSinkWhileMessagesFlow) {
    EXPECT_EQ(callExport(StartLogging), "OK");
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    // The writer thread logs every 200 microseconds, so the restarts below happen while messages
    // are in flight.
    std::thread writer([&] {
        while (!done) {
            LOG_INFO("flowing %d", written.load());
            ++written;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 30; ++i) {
        // Each further StartLogging on a running logger must answer OK and leave both threads
        // running.
        ASSERT_EQ(callExport(StartLogging), "OK");
        EXPECT_TRUE(LogThread::Instance()->isRunning());
        EXPECT_TRUE(LogSchedulerThread::Instance()->isRunning());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    writer.join();
    LOG_INFO("after the restarts");
    EXPECT_EQ(callExport(StopLogging), "OK");
    const std::string text = logText(TEST_LOG);
    EXPECT_NE(text.find("after the restarts"), std::string::npos);
    // The first line, logged before any restart, must survive the sink being replaced 30 times.
    EXPECT_NE(text.find("flowing 0"), std::string::npos);
}

TEST(LoggingExports, HostProcessLogIsNamedAfterTheHost) {
    int code = -1;
    // Runs the three exports in a separate host process with "--" between the calls. The process's
    // exit status goes into code, and each answer comes back as one line.
    auto lines = runHost(
        {INSTALL_HELPER_LIBRARY, "StartLogging", "--", "CheckYandexBrowser", "--", "StopLogging"}, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"OK", "YANDEX_NOT_INSTALLED", "OK"}));
    const std::string text = logText("install_helper_host");
    EXPECT_NE(text.find(",StartLogging;" + ansi("Создание потока записи логов")), std::string::npos) << text;
    EXPECT_NE(text.find(",CheckYandexBrowser;Yandex not found"), std::string::npos);
    // The host writes to its own file, so the test process's log stays empty.
    EXPECT_EQ(logText(TEST_LOG), "");
}
