#pragma once
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Utils/StringUtils.h"
#include "Utils/Wait.h"

// Receiver of the messages that the log thread drains from its queue.
class AbstractLogImpl {
public:
    // Takes over a crash dump file written for the given log.
    virtual bool ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) = 0;
    // Takes one message; false means "offer it again later".
    virtual bool ImplAddMessage(long time, const std::string& logName, const std::string& place,
                                const std::string& message, int level) = 0;
    virtual ~AbstractLogImpl() = default;
};

// Sink that hands every message to the log scheduler (daily log files).
class LocalLogImpl : public AbstractLogImpl {
public:
    bool ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) override;
    bool ImplAddMessage(long time, const std::string& logName, const std::string& place,
                        const std::string& message, int level) override;
};

// Sink that accepts and discards everything.
class VoidLogImpl : public AbstractLogImpl {
public:
    bool ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) override;
    bool ImplAddMessage(long time, const std::string& logName, const std::string& place,
                        const std::string& message, int level) override;
};

// Process-wide log queue. Any thread queues messages with WriteLog; the log
// thread (start/stop, called from the main thread only) drains the queue into
// the installed sink, which it owns. The instance returned by Instance() lives
// for the whole process; its thread is stopped at exit after the global action
// executor and before the log scheduler.
class LogThread {
public:
    struct MessageData {
        long time;
        std::string place;
        std::string message;
        std::string logName;
        int level;
    };

    static LogThread* Instance();

    LogThread();
    // Its pauses run on `clock` (the real clock for the process-wide one).
    explicit LogThread(Clock& clock);
    ~LogThread();
    LogThread(const LogThread&) = delete;
    LogThread& operator=(const LogThread&) = delete;

    void WriteLog(const std::string& logName, const std::string& place, const std::string& message,
                  int level);
    void WriteLog(const std::string& logName, const std::string& place, const std::string& message, int level,
                  long time);

    // Installs a sink (taking ownership) and deletes the previous one. Only
    // while the log thread does not run.
    AbstractLogImpl* InitLogObject(AbstractLogImpl* impl);

    void start();
    void stop();
    bool isRunning() const { return running; }

    // Hands a crash dump to the sink; called on a crashing thread, never throws.
    void AddMiniDump(const std::string& dumpFile);

    void setUp();
    void proceed();
    bool FlushLogQue();
    void tearDown();

    const std::string& getDefaultLogName() const { return defaultLogName; }

    static std::string createLogPlaceString(const std::string& method, const std::string& sourceFile,
                                            int line);

private:
    void threadBody();

    std::atomic<bool> running{false};
    Wait waiter;
    std::unique_ptr<std::thread> thread;
    std::atomic<AbstractLogImpl*> impl{nullptr};
    std::list<MessageData> queue;
    std::recursive_mutex mutex;
    std::string defaultLogName;
    // The pauses of a cycle; cancelled by stop so that stopping never waits them out.
    Wait pause;
};

namespace qv_log_detail {
// The process-wide log thread, log scheduler and global action executor are
// never destroyed; instead, at exit (or when the library that holds them is
// unloaded) their threads are stopped in a safe order: executor, log thread
// (its last flush goes to the scheduler), scheduler (writes out, closes files).
// Each caller arms the stop once, after everything its thread uses exists, so
// that the stop runs before those objects are destroyed.
void armExitShutdown();
void stopGlobalExecutorAtExit();
void stopSchedulerAtExit();
}  // namespace qv_log_detail

// Reduces a compiler function signature to its qualified name:
// "virtual void A::b(int)" gives "A::b".
static inline std::string getScopedClassMethod(std::string signature) {
    const std::string::size_type paren = signature.find('(');
    if (paren == std::string::npos) return signature;
    signature.erase(paren);
    const std::string::size_type blank = signature.rfind(' ');
    if (blank != std::string::npos) signature.erase(0, blank + 1);
    return signature;
}

// File-name component of a compile-time source path.
constexpr const char* qvLogSourceFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The message of a call site: the UTF-8 format converted to the ANSI code page,
// then printf-style composition with arguments that are already ANSI texts.
template <typename... Args>
inline std::string qvComposeLogMessage(const char* utf8Format, Args... args) {
    return composeString(convertFromUtf8(utf8Format).c_str(), args...);
}

// Never called: lets the compiler check the format against the arguments.
__attribute__((format(printf, 1, 2))) inline void qvCheckLogFormat(const char*, ...) {}

#define QV_LOG_PLACE()                                                         \
    LogThread::createLogPlaceString(getScopedClassMethod(__PRETTY_FUNCTION__), \
                                    convertFromUtf8(qvLogSourceFileName(__FILE__)), __LINE__)

// LOG_TO(logName, level, format, args...): logName "" is the program's default log.
#define LOG_TO(logName, level, ...)                                                                       \
    (false ? qvCheckLogFormat(__VA_ARGS__)                                                                \
           : LogThread::Instance()->WriteLog((logName), QV_LOG_PLACE(), qvComposeLogMessage(__VA_ARGS__), \
                                             (level)))
#define LOG_ERROR(...) LOG_TO("", 2, __VA_ARGS__)
#define LOG_INFO(...) LOG_TO("", 4, __VA_ARGS__)
