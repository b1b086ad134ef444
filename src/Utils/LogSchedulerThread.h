#pragma once
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/PeriodicTaskThread.h"
#include "platform/UniqueFd.h"

extern const char ThreadName_LogSchedulerThread[];

// Second stage of the logging: turns each accepted message into a line, keeps
// the lines per log name and appends them, on its own thread, to the daily file
// "Log<YYYYMMDD>_<log name>.log" in the logs directory. Files stay open for the
// day and are all closed in the first cycle after the local date changes.
// The instance returned by Instance() lives for the whole process.
class LogSchedulerThread : public PeriodicTaskThread<LogSchedulerThread, ThreadName_LogSchedulerThread> {
public:
    // Source of the current time (seconds since 1970); the default reads the system clock.
    using Clock = long (*)();

    static LogSchedulerThread* Instance();

    LogSchedulerThread();
    // Its pauses run on `pauses` (the real clock for the process-wide one).
    explicit LogSchedulerThread(::Clock& pauses);
    ~LogSchedulerThread() override;

    // Entry of the file sink: false while not running (offer again later),
    // true for a level that is not written.
    bool WriteLog(long time, const std::string& logName, const std::string& place, const std::string& message,
                  unsigned int level);
    bool AddMessage(long time, const std::string& logName, const std::string& place,
                    const std::string& message, unsigned int level);

    // Moves a crash dump into the logs directory as "<log name>.dmp"; never
    // replaces an existing dump. Throws std::filesystem::filesystem_error.
    static void AddMiniDump(const std::string& logName, const std::string& dumpFile);

    void FlushLogQue();
    bool WriteMessages(const std::string& logName, std::vector<std::string>& lines);
    void ResetLogs();

    static std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
    // One escaped log line (without its line end).
    static std::string formatLine(long time, const std::string& place, const std::string& message,
                                  unsigned int level);

    // Replaces the clock (null: the system clock). Set before start.
    void setClock(Clock clock) { this->clock = clock; }

protected:
    void setUp() override;
    void tearDown() override;
    void proceed() override;
    int period() override { return 60000; }
    void onException(const std::exception& e) override;

private:
    friend void qv_log_detail::stopSchedulerAtExit();

    long now() const;

    std::recursive_mutex mutex;
    std::map<std::string, std::vector<std::string>> pending;
    std::map<std::string, qv::UniqueFd> files;  // open for appending
    // In force from construction, so messages accepted right after start are kept.
    std::atomic<unsigned int> levelMask{7};
    long dayStart = 0;
    long lastCycle = 0;
    std::atomic<Clock> clock{nullptr};
};
