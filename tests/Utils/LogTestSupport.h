#pragma once
// Helpers of the logging tests: the recording sink of the log capture,
// polling with a deadline, and reading the daily log files.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Utils/Log.h"
#include "support/LogCapture.h"

namespace logtest {

// The recording sink and its journal are the shared log capture's.
using Record = qvtest::LoggedMessage;
using Journal = qvtest::LogJournal;
using RecordingSink = qvtest::RecordingLogSink;
using qvtest::startRecordingLog;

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
