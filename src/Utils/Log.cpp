/*
 * Queues log messages from any thread and drains them on a dedicated thread into a replaceable
 * sink. It also stops the process-wide threads in a fixed order at exit. WriteLog appends to the
 * mutex-guarded list and wakes the thread, and threadBody repeats proceed, which flushes the queue
 * and then pauses. tearDown makes one last flush and deletes the sink. start arms the exit handler
 * once, for the process-wide instance only.
 */
#include "Utils/Log.h"

#include <cstdlib>
#include <stdexcept>

#include "Utils/LogSchedulerThread.h"
#include "Utils/Paths.h"

namespace {

// When more messages than this are waiting, the next flush discards the whole backlog instead of
// sending it.
constexpr std::size_t MAX_QUEUED_MESSAGES = 1500;

// Set by Instance so that start and the exit handler can recognise the process-wide object; it
// stays null while no instance exists.
std::atomic<LogThread*> g_logThread{nullptr};

// Uses the executable's file name, converted to the ANSI code page, or "common" when that fails or
// comes out empty.
std::string defaultLogNameOfProcess() {
    try {
        std::string name = convertFromUtf8(GetModuleFileNameW().filename().u8string());
        if (!name.empty()) return name;
    } catch (const std::exception&) {
    }
    return "common";
}

// The executor may still log, and the log thread's final flush goes to the scheduler, so the
// scheduler must stop last.
void stopAllAtExit() {
    try {
        qv_log_detail::stopGlobalExecutorAtExit();
        if (LogThread* log = g_logThread.load()) log->stop();
        qv_log_detail::stopSchedulerAtExit();
    } catch (...) {
        // Nothing may escape an exit handler.
    }
}

}  // namespace

namespace qv_log_detail {
void armExitShutdown() { std::atexit(stopAllAtExit); }
}  // namespace qv_log_detail

bool LocalLogImpl::ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) {
    LogSchedulerThread::AddMiniDump(logName, dumpFile);
    return true;
}

// The scheduler's result tells the log thread whether to drop the message or offer it again.
bool LocalLogImpl::ImplAddMessage(long time, const std::string& logName, const std::string& place,
                                  const std::string& message, int level) {
    return LogSchedulerThread::Instance()->WriteLog(time, logName, place, message,
                                                    static_cast<unsigned int>(level));
}

bool VoidLogImpl::ImplAddMiniDump(const std::string&, const std::string&) { return true; }

bool VoidLogImpl::ImplAddMessage(long, const std::string&, const std::string&, const std::string&, int) {
    return true;
}

LogThread* LogThread::Instance() {
    // Created once, thread-safely, and never deleted, so it outlives static destruction; the exit
    // handler stops its thread instead.
    static LogThread* const instance = [] {
        LogThread* created = new LogThread;
        g_logThread = created;
        return created;
    }();
    return instance;
}

LogThread::LogThread() : LogThread(Clock::real()) {}

LogThread::LogThread(Clock& clock) : waiter(clock), defaultLogName(defaultLogNameOfProcess()), pause(clock) {}

LogThread::~LogThread() {
    stop();
    delete impl.exchange(nullptr);
}

void LogThread::WriteLog(const std::string& logName, const std::string& place, const std::string& message,
                         int level) {
    WriteLog(logName, place, message, level, static_cast<long>(::time(nullptr)));
}

void LogThread::WriteLog(const std::string& logName, const std::string& place, const std::string& message,
                         int level, long time) {
    try {
        // An empty log name selects the process default. Exceptions such as allocation failures
        // are swallowed, so logging never throws into the caller.
        MessageData data{time, place, message, logName.empty() ? defaultLogName : logName, level};
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            queue.push_back(std::move(data));
        }
        waiter.notify();
    } catch (const std::exception&) {
    }
}

AbstractLogImpl* LogThread::InitLogObject(AbstractLogImpl* newImpl) {
    // The previous sink is deleted at once, so the log thread must not be using it.
    delete impl.exchange(newImpl);
    return newImpl;
}

void LogThread::start() {
    if (running) return;
    if (!impl) throw std::runtime_error("Log impl is NULL");
    if (thread && thread->joinable()) thread->join();
    running = true;
    // Both waits are re-armed because the last stop cancelled them.
    waiter.init();
    pause.init();
    try {
        thread.reset(new std::thread(&LogThread::threadBody, this));
    } catch (...) {
        running = false;
        throw;
    }
    // Only the process-wide instance arms the exit stop, and only once per process.
    if (this == g_logThread.load()) {
        static std::once_flag armed;
        std::call_once(armed, qv_log_detail::armExitShutdown);
    }
}

void LogThread::stop() {
    if (!running) return;
    running = false;
    waiter.cancel();
    pause.cancel();
    if (thread) {
        // The log thread cannot join itself, so when stop runs on it, the thread is detached and
        // ends its loop on its own.
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else if (thread->joinable())
            thread->join();
        thread.reset();
    }
}

void LogThread::AddMiniDump(const std::string& dumpFile) {
    AbstractLogImpl* sink = impl;
    // With no sink installed the dump is ignored.
    if (!sink) return;
    try {
        sink->ImplAddMiniDump(defaultLogName, dumpFile);
    } catch (const std::exception&) {
    }
}

void LogThread::threadBody() {
    PluginSetCurrentThreadDescription("LogThread");
    try {
        setUp();
    } catch (const std::exception&) {
    }
    // Each cycle runs proceed and then waits up to one second for a new message; stop cancels that
    // wait.
    while (running) {
        try {
            proceed();
        } catch (const std::exception&) {
        }
        waiter.wait(1000);
    }
    try {
        tearDown();
    } catch (const std::exception&) {
    }
}

void LogThread::setUp() {
    if (!impl) throw std::runtime_error("Log impl is NULL");
}

void LogThread::proceed() {
    // When the sink refuses a message or is missing, there is an extra one-second pause before the
    // usual 100 ms, so the retry comes slowly.
    if (!FlushLogQue()) pause.wait(1000);
    pause.wait(100);
}

bool LogThread::FlushLogQue() {
    try {
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (queue.size() > MAX_QUEUED_MESSAGES) queue.clear();
        }
        for (;;) {
            MessageData data;
            AbstractLogImpl* sink = impl;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex);
                if (queue.empty()) return true;
                if (!sink) return false;
                // The message is copied rather than removed, and it is sent outside the lock so
                // writers never wait on the sink. It is popped only after the sink accepts it, so
                // a refused message is offered again on the next cycle.
                data = queue.front();
            }
            if (!sink->ImplAddMessage(data.time, data.logName, data.place, data.message, data.level))
                return false;
            std::lock_guard<std::recursive_mutex> lock(mutex);
            queue.pop_front();
        }
    } catch (const std::exception&) {
        return false;
    }
}

void LogThread::tearDown() {
    // Last flush before the sink is deleted; anything the sink refuses stays in the queue.
    FlushLogQue();
    delete impl.exchange(nullptr);
}

std::string LogThread::createLogPlaceString(const std::string& method, const std::string& sourceFile,
                                            int line) {
    // Formats "file:line,method" from the last path component: "A::b", "src\x.cpp" and 12 give
    // "x.cpp:12,A::b".
    const std::string::size_type slash = sourceFile.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1);
    return name + ":" + std::to_string(line) + "," + method;
}
