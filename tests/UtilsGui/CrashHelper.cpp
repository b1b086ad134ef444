// Installs the crash handler and crashes. Arguments: "log" (file logging
// on) or "nolog", then "main" or "thread" (which thread crashes), then
// optionally "twice" (install the handler twice).
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <thread>

#include "UtilsGui/CrashHandler.h"
#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"
#include "UtilsGui/PlatformHooks.h"

namespace {

__attribute__((noinline)) void crashHelperFault(volatile int* target) { *target = 42; }

}  // namespace

int main(int argc, char** argv) {
    const std::string logging = argc > 1 ? argv[1] : "log";
    const std::string where = argc > 2 ? argv[2] : "main";
    const bool twice = argc > 3 && std::strcmp(argv[3], "twice") == 0;

    xplatformInit();
    InitUnhandledExceptionFilter();
    if (twice) InitUnhandledExceptionFilter();
    if (logging == "log") {
        LogThread::Instance()->InitLogObject(new LocalLogImpl);
        LogThread::Instance()->start();
        LogSchedulerThread::Instance()->start();
    }
    LOG_INFO("crash helper started");

    // A page that cannot be touched: a real fault, not one the sanitizers catch first.
    volatile int* nowhere = static_cast<volatile int*>(
        mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (where == "thread")
        std::thread([nowhere] { crashHelperFault(nowhere); }).join();
    else
        crashHelperFault(nowhere);
    return 0;
}
