/*
 * Installs, once per process, a fatal-signal handler. On a crash it writes a crash report into a
 * unique "dmp" temporary file and passes that path to the log thread. It then logs the call stack
 * walked from the crash context, shows the crash notice through a child process, gives logging a
 * bounded time to stop and aborts. The same executable also serves as that child: a static
 * initialiser asks the crash library, before main, whether this process was started to show the
 * notice, and hands it showCrashNotice.
 */
#include "UtilsGui/CrashHandler.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"
#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "platform/gui/Display.h"
#include "platform/gui/MessageBox.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>

// Set by the first InitUnhandledExceptionFilter call; because exchange returns the old value,
// exactly one caller installs the handler.
std::atomic<bool> g_crashHandlerInstalled{false};

namespace {

constexpr const char* CRASH_NOTICE = "Критическая ошибка, создан дамп стека";
constexpr size_t MAX_TEMP_PATH = 260;

// Adapter from the signal library's callback type to the filter; the filter's long result is
// dropped.
void onFatalSignal(const qv::crash::CrashContext* context) { CrashHandlerExceptionFilter(context); }

// The crash notice, shown by this executable started again by a crashing
// process; without a display it goes to stderr.
void showCrashNotice(const std::string& text, const std::string& caption) {
    qv::gui::initXThreads();
    if (!qv::gui::ensureToolkitDisplay()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    fl_close = "OK";
    fl_message_title(caption.c_str());
    // Fl::screen_xywh without a screen number gives the screen under the mouse, so the alert is
    // centred on that screen.
    int x = 0, y = 0, w = 0, h = 0;
    Fl::screen_xywh(x, y, w, h);
    qv::gui::setMessagePosition(x + w / 2, y + h / 2, 1);
    fl_alert("%s", text.c_str());
}

// Evaluated during static initialisation of this file, so the check for a notice child runs before
// main.
const bool g_noticeChild = qv::crash::runCrashNoticeIfAsked(showCrashNotice);

// After the notice, the logging gets a bounded chance to write out what it
// holds; a logging thread stuck in the crash cannot hold the process up.
void flushLoggingBounded() {
    // Shared ownership lets the detached thread set its flag safely even after this function has
    // returned on time-out.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([done] {
            try {
                LogThread::Instance()->stop();
                LogSchedulerThread::Instance()->stop();
            } catch (...) {
            }
            *done = true;
        }).detach();
    } catch (...) {
        return;
    }
    // At most 300 × 10 ms, about three seconds, before the caller goes on to abort, whether or not
    // logging stopped.
    for (int i = 0; i < 300 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

void StackWalkerToOutStream::OnOutput(const char* text) {
    if (out) *out << text;
}

void InitUnhandledExceptionFilter() {
    if (g_crashHandlerInstalled.exchange(true)) return;
    qv::crash::prepareCrashNotice(CRASH_NOTICE, convertToUtf8(PRODUCT_NAME));
    qv::crash::installFatalSignalHandler(onFatalSignal);
}

void CreateMiniDump(const std::string& file, const qv::crash::CrashContext* pointers) {
    int error = 0;
    if (!qv::crash::writeCrashReport(file.c_str(), pointers, &error)) {
        std::printf("CreateFile failed. Error: %u \n", static_cast<unsigned>(error));
        std::fflush(stdout);
    }
}

long CrashHandlerExceptionFilter(const qv::crash::CrashContext* pointers) {
    LOG_ERROR("CrashHandlerExceptionFilter");

    const std::string tempDirectory = qv::crash::crashTemporaryDirectory();
    // A missing temp directory or one longer than 260 characters only skips the dump; the call
    // stack is still logged.
    if (!tempDirectory.empty() && tempDirectory.size() <= MAX_TEMP_PATH) {
        const std::string dumpFile = qv::crash::createUniqueTempFile(tempDirectory, "dmp");
        if (!dumpFile.empty()) {
            CreateMiniDump(dumpFile, pointers);
            LogThread::Instance()->AddMiniDump(dumpFile);
        }
    }

    std::stringstream stack;
    {
        // The walker's scope closes before the stream's text is read and logged.
        StackWalkerToOutStream walker(&stack);
        walker.ShowCallstack(pointers);
    }
    LOG_ERROR("%s", stack.str().c_str());

    qv::crash::prepareCrashNotice(CRASH_NOTICE, convertToUtf8(PRODUCT_NAME));
    qv::crash::showCrashNoticeInChild();
    flushLoggingBounded();
    qv::crash::abortProcess();
}
