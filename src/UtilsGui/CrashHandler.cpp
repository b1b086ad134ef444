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

std::atomic<bool> g_crashHandlerInstalled{false};

namespace {

constexpr const char* CRASH_NOTICE = "Критическая ошибка, создан дамп стека";
constexpr size_t MAX_TEMP_PATH = 260;

void onFatalSignal(const qv::gui::CrashContext* context) { CrashHandlerExceptionFilter(context); }

// After the notice, the logging gets a bounded chance to write out what it
// holds; a logging thread stuck in the crash cannot hold the process up.
void flushLoggingBounded() {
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
    for (int i = 0; i < 300 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

void StackWalkerToOutStream::OnOutput(const char* text) {
    if (out) *out << text;
}

void InitUnhandledExceptionFilter() {
    if (g_crashHandlerInstalled.exchange(true)) return;
    qv::gui::prepareCrashNotice(CRASH_NOTICE, convertToUtf8(PRODUCT_NAME));
    qv::gui::installFatalSignalHandler(onFatalSignal);
}

void CreateMiniDump(const std::string& file, const qv::gui::CrashContext* pointers) {
    int error = 0;
    if (!qv::gui::writeCrashReport(file.c_str(), pointers, &error)) {
        std::printf("CreateFile failed. Error: %u \n", static_cast<unsigned>(error));
        std::fflush(stdout);
    }
}

long CrashHandlerExceptionFilter(const qv::gui::CrashContext* pointers) {
    LOG_ERROR("CrashHandlerExceptionFilter");

    const std::string tempDirectory = qv::gui::crashTemporaryDirectory();
    if (!tempDirectory.empty() && tempDirectory.size() <= MAX_TEMP_PATH) {
        const std::string dumpFile = qv::gui::createUniqueTempFile(tempDirectory, "dmp");
        if (!dumpFile.empty()) {
            CreateMiniDump(dumpFile, pointers);
            LogThread::Instance()->AddMiniDump(dumpFile);
        }
    }

    std::stringstream stack;
    {
        StackWalkerToOutStream walker(&stack);
        walker.ShowCallstack(pointers);
    }
    LOG_ERROR("%s", stack.str().c_str());

    qv::gui::prepareCrashNotice(CRASH_NOTICE, convertToUtf8(PRODUCT_NAME));
    qv::gui::showCrashNoticeInChild();
    flushLoggingBounded();
    qv::gui::abortProcess();
}
