/*
 * Collects log messages from any thread and writes them, on a worker thread, to one daily file per
 * log name. Each accepted message becomes one escaped line and is queued under the recursive
 * `mutex` in `pending`. `waiter` is then notified, so the worker's cycle runs before the full 60 s
 * period. Each cycle flushes the queues into file descriptors kept open in `files` and closes them
 * all once the local date differs from `dayStart`. The next write then opens a file named with the
 * new date. The instance from Instance() is recorded in `g_scheduler`, so only that instance arms
 * the stop at process exit.
 */
#include "Utils/LogSchedulerThread.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "Utils/Paths.h"
#include "Utils/TimeUtils.h"
#include "platform/FileMove.h"
#include "platform/MadeFiles.h"

namespace fs = std::filesystem;

const char ThreadName_LogSchedulerThread[] = "LogSchedulerThread";

namespace {

// Holds the object made by Instance(). setUp and stopSchedulerAtExit compare against it, so other
// instances, such as ones with their own clock, never arm the exit shutdown.
std::atomic<LogSchedulerThread*> g_scheduler{nullptr};

// Compares local year and day of year. For example, 23:59:59 and 00:00:01 of the next day differ
// in tm_yday, so the result is false. If either conversion fails it returns true, so no rollover
// happens.
bool sameLocalDay(long a, long b) {
    const std::time_t ta = static_cast<std::time_t>(a);
    const std::time_t tb = static_cast<std::time_t>(b);
    std::tm da{};
    std::tm db{};
    if (!localtime_r(&ta, &da) || !localtime_r(&tb, &db)) return true;
    return da.tm_yday == db.tm_yday && da.tm_year == db.tm_year;
}

// Only the single values 2, 4 and 8 get a field. Any other value, such as the combination 6, gives
// an empty string, so the place follows the bracketed time directly.
const char* levelField(unsigned int level) {
    switch (level) {
        case 2:
            return ";E;";
        case 4:
            return ";I;";
        case 8:
            return ";T;";
        default:
            return "";
    }
}

}  // namespace

// Does nothing when Instance() was never called, because `g_scheduler` is then still null.
void qv_log_detail::stopSchedulerAtExit() {
    if (LogSchedulerThread* scheduler = g_scheduler.load()) scheduler->stopFromDestructor();
}

LogSchedulerThread* LogSchedulerThread::Instance() {
    // The lambda runs once, with thread-safe static initialisation. The object is never deleted,
    // so it outlives every caller.
    static LogSchedulerThread* const instance = [] {
        LogSchedulerThread* created = new LogSchedulerThread;
        g_scheduler = created;
        return created;
    }();
    return instance;
}

LogSchedulerThread::LogSchedulerThread() = default;

LogSchedulerThread::LogSchedulerThread(::Clock& pauses) : PeriodicTaskThread(pauses) {}

LogSchedulerThread::~LogSchedulerThread() { stopFromDestructor(); }

// Loads the atomic clock once into a local, so a concurrent setClock cannot change it between the
// null test and the call.
long LogSchedulerThread::now() const {
    Clock source = clock;
    return source ? source() : static_cast<long>(std::time(nullptr));
}

bool LogSchedulerThread::WriteLog(long time, const std::string& logName, const std::string& place,
                                  const std::string& message, unsigned int level) {
    // Returns false while stopped so the caller can offer the message again. A level outside
    // `levelMask` is still reported as handled.
    if (!running) return false;
    // Example: with `levelMask` 7, level 8 gives 8 & 7 == 0 and is dropped with true, while level
    // 2 passes.
    if ((level & levelMask) == 0) return true;
    return AddMessage(time, logName, place, message, level);
}

// Resumes the search after the inserted text, so a replacement that contains `from` is not
// replaced again. An empty `from` is returned unchanged, since find would match at every position
// forever.
std::string LogSchedulerThread::ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string LogSchedulerThread::formatLine(long time, const std::string& place, const std::string& message,
                                           unsigned int level) {
    std::string line = printUnixtime(static_cast<int32_t>(time), "[%Y-%m-%d %H:%M:%S]");
    line += levelField(level);
    line += place;
    line += ";";
    line += message;
    // Escaping after concatenation covers both place and message, so every queued line stays one
    // physical line. For example, a message "a<TAB>b" becomes "a\tb" written as two characters.
    line = ReplaceAll(line, "\r", "\\r");
    line = ReplaceAll(line, "\n", "\\n");
    return ReplaceAll(line, "\t", "\\t");
}

// Unlike WriteLog it does not test `running`, so onException can queue lines from the worker
// itself.
bool LogSchedulerThread::AddMessage(long time, const std::string& logName, const std::string& place,
                                    const std::string& message, unsigned int level) {
    if ((level & levelMask) == 0) return true;
    // Formatting runs outside the lock. Any std::exception, such as an allocation failure, turns
    // into false.
    try {
        std::string line = formatLine(time, place, message, level);
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            // operator[] creates the queue on the first message for a new log name.
            pending[logName].push_back(std::move(line));
        }
        // Notifying after the lock is released wakes the worker at once instead of after the 60 s
        // wait.
        waiter.notify();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Queues are cleared but never removed from `pending`. An empty queue makes WriteMessages return
// false, so clear is skipped for it.
void LogSchedulerThread::FlushLogQue() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto& entry : pending) {
        if (WriteMessages(entry.first, entry.second)) entry.second.clear();
    }
}

// The mutex is recursive because FlushLogQue already holds it when calling here.
bool LogSchedulerThread::WriteMessages(const std::string& logName, std::vector<std::string>& lines) {
    if (lines.empty()) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto file = files.find(logName);
    if (file == files.end()) {
        // The date in the name comes from now() when the file is opened, not from the messages'
        // own times.
        const std::string name =
            "Log" + printUnixtime(static_cast<int32_t>(now()), "%Y%m%d") + "_" + logName + ".log";
        // Never through a link put in its place; a new file gets the umask's mode, whatever the folder's
        // default ACL would give.
        qv::UniqueFd fd(qv::made::openForAppend(GetLogsPath() / fs::u8path(convertToUtf8(name))));
        // A file that cannot be opened now is tried again at the next write; these lines are dropped.
        if (!fd.valid()) return true;
        // The descriptor stays open for later cycles until ResetLogs or a failed write removes it.
        file = files.emplace(logName, std::move(fd)).first;
    }
    std::string text;
    // All lines are joined into one buffer so they go out in a single writeAll call.
    for (const std::string& line : lines) text += line + '\n';
    // A file that failed (disk full, file gone bad) is reopened at the next write.
    if (qv::made::writeAll(file->second.get(), text.data(), text.size()) != 0) files.erase(file);
    // Returns true even after a failed write, so the caller clears these lines and does not retry
    // them.
    return true;
}

// Flushing first puts queued lines into the old day's files before they are closed. The next write
// opens files under the current date.
void LogSchedulerThread::ResetLogs() {
    FlushLogQue();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    files.clear();
}

// Runs on the worker before its first cycle and sets the mask to 7 again. `dayStart` becomes the
// baseline for the date check in proceed.
void LogSchedulerThread::setUp() {
    levelMask = 7;
    dayStart = now();
    if (this == g_scheduler.load()) {
        // The logs directory's cache must outlive the stop at exit.
        try {
            // The result is discarded, and a failure is ignored so the worker still starts.
            GetLogsPath();
        } catch (const std::exception&) {
        }
        // call_once arms the exit hook a single time even when the thread is started again.
        static std::once_flag armed;
        std::call_once(armed, qv_log_detail::armExitShutdown);
    }
}

// Runs on the worker after its loop ends: a final flush, then all files are closed.
void LogSchedulerThread::tearDown() { ResetLogs(); }

// Example: with `dayStart` at 23:58 and this cycle at 00:00:30, the local days differ. ResetLogs
// closes every file, and the next lines go to files named with the new date.
void LogSchedulerThread::proceed() {
    FlushLogQue();
    lastCycle = now();
    if (!sameLocalDay(lastCycle, dayStart)) {
        ResetLogs();
        dayStart = now();
    }
}

// Replaces the base handler. The error is queued at level 2 under the log name "logs" and reaches
// its file in a later cycle. Nothing is queued when stopped or when bit 2 is off.
void LogSchedulerThread::onException(const std::exception&) {
    if (running && (levelMask & 2u) != 0)
        AddMessage(now(), "logs", "CLogSheduler::OnCriticalError()",
                   convertFromUtf8("Exception при обработке очереди журнала"), 2);
}

// Both names pass through convertToUtf8. A relative dump path is resolved against the current
// working directory at call time.
void LogSchedulerThread::AddMiniDump(const std::string& logName, const std::string& dumpFile) {
    const fs::path target = GetLogsPath() / fs::u8path(convertToUtf8(logName + ".dmp"));
    fs::path source = fs::u8path(convertToUtf8(dumpFile));
    if (source.is_relative()) source = getCurrentDirectory() / source;
    // Never replaces an earlier dump; works across file systems (a tmpfs /tmp).
    qv::files::moveWithoutReplacing(source, target);
}
