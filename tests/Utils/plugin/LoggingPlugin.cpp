// A shared library that starts logging and never stops it, as a plug-in whose
// host unloads it or exits without calling its logging stop.
#include "Utils/ActionExecutorThread.h"
#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"

extern "C" __attribute__((visibility("default"))) void pluginStartLogging(const char* message) {
    LogThread::Instance()->InitLogObject(new LocalLogImpl);
    LogThread::Instance()->start();
    LogSchedulerThread::Instance()->start();
    ActionExecutorThread::Instance()->start();
    LOG_TO("plugin", 4, "%s", message);
}
