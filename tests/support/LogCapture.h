#pragma once
// Records the messages the code under test logs, for assertions.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Utils/Log.h"

namespace qvtest {

struct LoggedMessage {
    std::string logName;
    std::string place;
    std::string message;  // ANSI code page
    int level;
    long time = 0;

    std::string utf8() const;
};

// What a RecordingLogSink saw. Shared with the test because the log thread
// deletes its sink when it stops or gets another one.
struct LogJournal {
    std::mutex mutex;
    std::vector<LoggedMessage> records;
    bool accept = true;  // false: the sink refuses messages (ImplAddMessage returns false)
    int refused = 0;     // messages refused so far
    bool sinkDeleted = false;
    std::vector<std::pair<std::string, std::string>> dumps;  // (log name, dump file)

    std::vector<LoggedMessage> snapshot();
    // Messages (ANSI) logged at the place, in order.
    std::vector<std::string> messagesAt(const std::string& place);
    // Number of messages equal to `message` (ANSI).
    size_t count(const std::string& message);
};

// A log sink that writes everything into a journal.
class RecordingLogSink : public AbstractLogImpl {
public:
    explicit RecordingLogSink(std::shared_ptr<LogJournal> journal);
    ~RecordingLogSink() override;
    bool ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) override;
    bool ImplAddMessage(long time, const std::string& logName, const std::string& place,
                        const std::string& message, int level) override;

private:
    std::shared_ptr<LogJournal> journal;
};

// Installs a recording sink into the process-wide log thread and starts it;
// the journal of what it records.
std::shared_ptr<LogJournal> startRecordingLog();

// Everything the daily log files under $XDG_DATA_HOME hold, one after the
// other (the programs' file logging, as a person would read it).
std::string logFilesText();

// Installs a recording sink in the process-wide log thread while it lives (a
// running log thread is stopped around the swap and started again; with
// runLogThread it is started and stopped again at the end) and puts a silent
// sink back when destroyed. Messages are given and compared in UTF-8.
class LogCapture {
public:
    LogCapture();
    explicit LogCapture(bool runLogThread);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far, after handing the queued messages to the sink
    // (a running log thread is stopped for that and started again).
    std::vector<LoggedMessage> messages();
    // Exact message at the level (any level when -1) in the log (any when empty).
    bool contains(const std::string& utf8Message, int level = -1, const std::string& logName = "");
    bool anyContains(const std::string& utf8Part);
    // Number of messages containing the text.
    int count(const std::string& utf8Part);
    // Number of messages at the level.
    int countAtLevel(int level);
    // Messages (UTF-8) at the level, in order.
    std::vector<std::string> messagesAt(int level);
    // Number of messages at the level that start with the text.
    int countStartingWith(const std::string& utf8Prefix, int level);
    // Waits until a message containing the text has arrived; false on timeout.
    bool waitFor(const std::string& utf8Part, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    using Store = LogJournal;

private:
    std::shared_ptr<Store> store;
    bool runsLogThread = false;
};

}  // namespace qvtest
