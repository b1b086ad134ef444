/*
 * Runs the crash helper program as a child process and checks what its crash handler leaves
 * behind. After the segmentation fault the process must end with SIGABRT. There must be a notice
 * on standard error or in a window, a text crash report in the user-data logs directory, and a
 * stack trace in the day's log file. runHelper builds a shell command that points TMPDIR at a
 * fresh per-test directory and removes DISPLAY unless asked not to. Reports that do not go to the
 * logs directory therefore turn up as dmp*.tmp files there. The last few tests call CreateMiniDump
 * and StackWalkerToOutStream inside this process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/GuiTestSupport.h"
#include "UtilsGui/CrashHandler.h"
#include "Utils/Paths.h"
#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "platform/gui/Display.h"
#include "platform/gui/WindowManager.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Result of one helper run. status is the raw value from std::system, read with the wait macros;
// stderrText is whatever the helper wrote to standard error.
struct HelperRun {
    int status = 0;
    std::string stderrText;
};

// Reads a whole file as bytes. A missing file gives an empty string, which the tests treat as not
// written.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects the reports left in a temporary directory, and gives an empty list if the directory
// does not exist.
std::vector<fs::path> dumpsIn(const fs::path& dir) {
    std::vector<fs::path> dumps;
    if (!fs::exists(dir)) return dumps;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // rfind starting at position 0 only tests the prefix: dmpA1.tmp matches, but olddmp.tmp
        // does not.
        if (name.rfind("dmp", 0) == 0 && entry.path().extension() == ".tmp") dumps.push_back(entry.path());
    }
    return dumps;
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a new empty temporary directory, so dump counts are not affected by
        // earlier tests; the logs directory is shared.
        tmp = qvtest::freshDir("tmp");
        logs = GetUserdataPath() / "logs";
    }

    // Runs the helper with its own temporary directory, without a display
    // unless asked for.
    HelperRun runHelper(const std::string& arguments, bool withDisplay = false) {
        // The stderr files sit beside tmp rather than in it, and each run gets its own number. A
        // second run in one test thus keeps the first run's text, and dumpsIn(tmp) sees only
        // dumps.
        const fs::path err = tmp.parent_path() / ("stderr_" + std::to_string(++runs) + ".txt");
        // exec makes the helper replace the shell, so the status reports the helper's own
        // terminating signal, which expectAborted reads with WIFSIGNALED.
        std::string command = "exec env ";
        // With DISPLAY removed the handler has no window to show; the tests expect its notice on
        // standard error instead.
        if (!withDisplay) command += "-u DISPLAY ";
        command += "TMPDIR='" + tmp.string() + "' " + QV_CRASH_HELPER + " " + arguments + " 2>'" +
                   err.string() + "' >/dev/null";
        HelperRun run;
        run.status = std::system(command.c_str());
        run.stderrText = readAll(err);
        return run;
    }

    // The log file name is Log, then the local date in %Y%m%d form, then _gui_crash_helper.log; if
    // no such file exists the result is empty.
    std::string todaysLog() {
        char date[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
        return readAll(logs / (std::string("Log") + date + "_gui_crash_helper.log"));
    }

    // The fault is a SIGSEGV (recorded in the report as signal 11), but the handler is expected to
    // end the process with SIGABRT.
    static void expectAborted(const HelperRun& run) {
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.stderrText;
        EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
    }

    fs::path tmp, logs;
    int runs = 0;
};

struct CrashCase {
    const char* name;
    const char* arguments;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashWithFileLogging : public CrashTest, public ::testing::WithParamInterface<CrashCase> {};

// Each case faults with file logging on. The report in the logs directory must start with Crash
// report and hold the signal, the fault address, a register, the memory map and the raw stack. No
// copy may be left in the temporary directory.
TEST_P(CrashWithFileLogging, LeavesDumpStackAndNotice) {
    const HelperRun run = runHelper(GetParam().arguments);
    expectAborted(run);
    EXPECT_NE(run.stderrText.find("Критическая ошибка, создан дамп стека"), std::string::npos)
        << run.stderrText;

    const fs::path dump = logs / "gui_crash_helper.dmp";
    ASSERT_TRUE(fs::exists(dump));
    const std::string report = readAll(dump);
    EXPECT_EQ(report.rfind("Crash report", 0), 0u);
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)"), std::string::npos);
    EXPECT_NE(report.find("address: 0x"), std::string::npos);
    EXPECT_NE(report.find("rip = 0x"), std::string::npos);
    EXPECT_NE(report.find("memory map:"), std::string::npos);
    EXPECT_NE(report.find("raw stack:"), std::string::npos);
    EXPECT_TRUE(dumpsIn(tmp).empty());

    // The stack trace goes into the day's log as an error entry that names the handler function,
    // the faulting function and its source file.
    const std::string log = todaysLog();
    EXPECT_NE(log.find(";E;"), std::string::npos) << log;
    EXPECT_NE(log.find("CrashHandlerExceptionFilter;CrashHandlerExceptionFilter"), std::string::npos) << log;
    EXPECT_NE(log.find("crashHelperFault"), std::string::npos) << log;
    EXPECT_NE(log.find("CrashHelper.cpp ("), std::string::npos) << log;
}

// The fault happens on the main thread, on a worker thread, or after the handler was installed
// twice; each case must give the same result.
INSTANTIATE_TEST_SUITE_P(Cases, CrashWithFileLogging,
                         ::testing::Values(CrashCase{"MainThread", "log main"},
                                           CrashCase{"WorkerThread", "log thread"},
                                           CrashCase{"HandlerInstalledTwice", "log main twice"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The report in the logs directory is written only once. A second crash leaves it unchanged and
// puts its own report, exactly one, in the temporary directory.
TEST_F(CrashTest, SecondCrashLeavesItsDumpInTemporaryDirectory) {
    expectAborted(runHelper("log main"));
    const std::string first = readAll(logs / "gui_crash_helper.dmp");
    ASSERT_FALSE(first.empty());
    expectAborted(runHelper("log main"));
    EXPECT_EQ(readAll(logs / "gui_crash_helper.dmp"), first);
    const std::vector<fs::path> dumps = dumpsIn(tmp);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(readAll(dumps[0]).rfind("Crash report", 0), 0u);
}

// Without file logging the report stays in the temporary directory, and neither the logs-directory
// report nor today's log is written.
TEST_F(CrashTest, WithoutFileLoggingDumpStaysInTemporaryDirectory) {
    const HelperRun run = runHelper("nolog main");
    expectAborted(run);
    EXPECT_NE(run.stderrText.find("Критическая ошибка, создан дамп стека"), std::string::npos);
    EXPECT_EQ(dumpsIn(tmp).size(), 1u);
    EXPECT_FALSE(fs::exists(logs / "gui_crash_helper.dmp"));
    EXPECT_TRUE(todaysLog().empty());
}

TEST_F(CrashTest, NoticeIsAWindowWhenThereIsADisplay) {
    if (!qv::gui::displayAvailable()) GTEST_SKIP() << "no display";
    // The helper runs asynchronously because with a display the crashed process waits for its
    // notice to be answered. The loop looks every 50 ms, up to 200 times (10 s), for a top-level
    // window titled with the product name.
    auto helper = std::async(std::launch::async, [this] { return runHelper("log main", true); });
    const std::string caption = convertToUtf8(PRODUCT_NAME);
    qv::gui::NativeWindow notice = 0;
    for (int i = 0; i < 200 && !notice; ++i) {
        std::this_thread::sleep_for(50ms);
        notice = qv::gui::findTopLevelWindow([&](const std::string& title) { return title == caption; });
    }
    ASSERT_NE(notice, 0u);
    std::this_thread::sleep_for(300ms);  // drawn for the screenshot
    EXPECT_FALSE(guitest::screenshot("gui_crash_notice").empty());
    // The crashed process waits for the user: its notice is still up and the
    // process still runs once the screenshot is taken.
    EXPECT_EQ(qv::gui::findTopLevelWindow([&](const std::string& title) { return title == caption; }), notice);
    // timeout here means the helper process has not ended yet.
    EXPECT_EQ(helper.wait_for(0s), std::future_status::timeout);
    // Return on the focused notice closes it, and the helper must then abort within 15 s. Because
    // the window was shown, the notice text must not appear on standard error.
    qv::gui::bringToForeground(notice);
    guitest::xdotool("key Return");
    ASSERT_EQ(helper.wait_for(15s), std::future_status::ready);
    const HelperRun run = helper.get();
    expectAborted(run);
    EXPECT_EQ(run.stderrText.find("Критическая ошибка"), std::string::npos);
    EXPECT_TRUE(fs::exists(logs / "gui_crash_helper.dmp"));
}

TEST(CreateMiniDump, UnwritableFileReportsOnStandardOutput) {
    testing::internal::CaptureStdout();
    // The directory named missing is never created, so the file cannot be opened; the failure is
    // reported on standard output.
    CreateMiniDump((qvtest::freshDir("x") / "missing" / "file.tmp").string(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateFile failed. Error: 2 \n");
}

// With a null context the report still holds the memory map, but it has no registers section.
TEST(CreateMiniDump, WithoutContextWritesMapAndNoRegisters) {
    const fs::path file = qvtest::freshDir("x") / "dump.tmp";
    CreateMiniDump(file.string(), nullptr);
    const std::string report = readAll(file);
    EXPECT_EQ(report.rfind("Crash report", 0), 0u);
    EXPECT_NE(report.find("memory map:"), std::string::npos);
    EXPECT_EQ(report.find("registers:"), std::string::npos);
}

// ShowCallstack walks the calling thread's stack. The frames must show this source file with a
// line and the test binary's module prefix.
TEST(StackWalkerToOutStream, WritesReadableFramesOfCaller) {
    std::stringstream out;
    StackWalkerToOutStream walker(&out);
    EXPECT_TRUE(walker.ShowCallstack());
    EXPECT_NE(out.str().find("CrashTest.cpp ("), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("gui_test!"), std::string::npos) << out.str();
}

}  // namespace
