#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One valid line of the signing log.
struct SignLogEntry {
    std::string fileName;
    int32_t time = 0;
    std::string result;  // "OK" or "Ошибка"
};

// At most 20 entries, newest first.
using SignLogPage = std::vector<SignLogEntry>;
// At most 10 pages, newest page first.
using SignLogBlock = std::vector<SignLogPage>;

// Pages through the signing log backwards from its end and forwards again from a remembered
// position, never reading the file whole. Low and high are byte offsets bounding the page read
// last (its older and newer side), 64 bits wide so that a log of any size can be paged. The file
// is opened afresh by every read; GUI thread only.
class SignLogParser {
public:
    static constexpr uint64_t NO_POSITION = UINT64_MAX;
    static constexpr unsigned int PAGE_SIZE = 20;
    static constexpr unsigned int BLOCK_PAGES = 10;
    // A line longer than this (without the line feed or NUL byte that ends it) is no entry and is
    // skipped unread: an entry is a file name, a time and a result.
    static constexpr unsigned int MAX_LINE_LENGTH = 64 * 1024;

    SignLogParser(std::string logFileName, uint64_t lowFilePosition, uint64_t highFilePosition);

    uint64_t getLowFilePosition() const { return lowFilePosition; }
    uint64_t getHighFilePosition() const { return highFilePosition; }
    uint64_t getInitialFileSize() const { return initialFileSize; }
    void setLowFilePosition(uint64_t position) { lowFilePosition = position; }
    void setHighFilePosition(uint64_t position) { highFilePosition = position; }

    // The next backward read starts again at the end of the file as it is then.
    void reset();
    bool fileExists() const;

    static bool parseLogLine(const std::string& line, SignLogEntry& entry);
    // The same over a line where it lies; `entry` is changed only when the line is valid.
    static bool parseLogLine(const char* line, size_t size, SignLogEntry& entry);

    // Appends up to n valid entries going backwards from low (or from the end of the file).
    // False only when the log cannot be opened.
    bool parseBackward(std::vector<SignLogEntry>& entries, unsigned int n);
    // Reads up to n valid entries forwards from high, then reverses the whole vector.
    // False when the log cannot be opened, high is none or lies beyond the end of the file.
    bool parseForward(std::vector<SignLogEntry>& entries, unsigned int n);

    void skipBackward(int n);
    void skipForward(int n);

    void parse10EntriesBackward(SignLogBlock& block);
    void parse10EntriesForward(SignLogBlock& block);

private:
    uint64_t lowFilePosition;
    uint64_t highFilePosition;
    std::string logFileName;
    uint64_t initialFileSize = 0;
};
