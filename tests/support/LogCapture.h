#pragma once
// Records the messages the code under test logs, for assertions.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

struct LoggedMessage {
    std::string logName;
    std::string place;
    std::string message;  // ANSI code page
    int level;

    std::string utf8() const;
};

// Installs a recording sink in the process-wide log thread while it lives (a
// running log thread is stopped around the swap and started again) and puts a
// silent sink back when destroyed. Messages are given and compared in UTF-8.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far, after handing the queued messages to the sink.
    std::vector<LoggedMessage> messages();
    // Exact message at the level (any level when -1) in the log (any when empty).
    bool contains(const std::string& utf8Message, int level = -1, const std::string& logName = "");
    bool anyContains(const std::string& utf8Part);
    // Number of messages containing the text.
    int count(const std::string& utf8Part);
    // Waits until a message containing the text has arrived; false on timeout.
    bool waitFor(const std::string& utf8Part, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct Store;

private:
    std::shared_ptr<Store> store;
};

}  // namespace qvtest
