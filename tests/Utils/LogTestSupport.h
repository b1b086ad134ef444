#pragma once
// Helpers of the logging tests: a sink that records what the log thread hands
// it, polling with a deadline, and reading the daily log files.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Utils/Log.h"

namespace logtest {

struct Record {
    long time;
    std::string logName;
    std::string place;
    std::string message;
    int level;
};

// What a RecordingSink saw; shared with the test because the log thread
// deletes the sink when it stops.
struct Journal {
    std::mutex mutex;
    std::vector<Record> records;
    bool accept = true;
    bool sinkDeleted = false;
    std::vector<std::pair<std::string, std::string>> dumps;

    std::vector<Record> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
    std::vector<std::string> messagesAt(const std::string& place) {
        std::vector<std::string> out;
        for (const Record& r : snapshot())
            if (r.place == place) out.push_back(r.message);
        return out;
    }
    size_t count(const std::string& message) {
        size_t n = 0;
        for (const Record& r : snapshot()) n += r.message == message;
        return n;
    }
};

class RecordingSink : public AbstractLogImpl {
public:
    explicit RecordingSink(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}
    ~RecordingSink() override {
        std::lock_guard<std::mutex> lock(journal->mutex);
        journal->sinkDeleted = true;
    }
    bool ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) override {
        std::lock_guard<std::mutex> lock(journal->mutex);
        journal->dumps.emplace_back(logName, dumpFile);
        return true;
    }
    bool ImplAddMessage(long time, const std::string& logName, const std::string& place,
                        const std::string& message, int level) override {
        std::lock_guard<std::mutex> lock(journal->mutex);
        if (!journal->accept) return false;
        journal->records.push_back({time, logName, place, message, level});
        return true;
    }

private:
    std::shared_ptr<Journal> journal;
};

// Installs a recording sink into the process-wide log thread and starts it.
inline std::shared_ptr<Journal> startRecordingLog() {
    auto journal = std::make_shared<Journal>();
    LogThread::Instance()->InitLogObject(new RecordingSink(journal));
    LogThread::Instance()->start();
    return journal;
}

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::filesystem::path logsDir() {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "VELMORE" / "qv_plugin" / "logs";
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Local Unix time of a calendar date in the test's time zone.
inline long localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<long>(std::mktime(&tm));
}

}  // namespace logtest
