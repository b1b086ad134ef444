/*
 * Formats a lifecycle message for a periodic thread from a UTF-8 format, then writes it at level 4
 * to LogThread under the fixed place. Any std::exception is swallowed, so logging never escapes
 * into start, stop or the worker.
 */
#include "Utils/PeriodicTaskThread.h"

namespace periodic_detail {

void logThreadMessage(const char* utf8Format, const char* threadName, const char* what) {
    try {
        const std::string format = convertFromUtf8(utf8Format);
        const std::string message = what ? composeString(format.c_str(), threadName, what)
                                         : composeString(format.c_str(), threadName);
        LogThread::Instance()->WriteLog("", "PeriodicTaskThread", message, 4);
    } catch (const std::exception&) {
    }
}

}  // namespace periodic_detail
