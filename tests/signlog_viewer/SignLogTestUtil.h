#pragma once
// Generated signing logs for the viewer's tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace signlogtest {

constexpr int32_t BASE_TIME = 1600000000;

// Line i (1-based, oldest first) of a generated log of valid entries.
inline std::string logLine(int i, const char* eol = "\n") {
    return "file_" + std::to_string(i) + ".mp4;" + std::to_string(BASE_TIME + i) + ";" +
           (i % 7 == 0 ? "FAIL" : "OK") + eol;
}

inline std::string fileNameOf(int i) { return "file_" + std::to_string(i) + ".mp4"; }

inline void writeFile(const std::filesystem::path& path, const std::string& content, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << content;
}

// Lines from..to (inclusive) of the generated log.
inline std::string logLines(int from, int to, const char* eol = "\n") {
    std::string text;
    for (int i = from; i <= to; ++i) text += logLine(i, eol);
    return text;
}

inline std::filesystem::path writeLog(const std::filesystem::path& dir, int lines, const char* eol = "\n") {
    std::filesystem::path path = dir / "sign.log";
    writeFile(path, logLines(1, lines, eol));
    return path;
}

}  // namespace signlogtest
