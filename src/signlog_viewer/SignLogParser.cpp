#include "signlog_viewer/SignLogParser.h"

#include "signlog_viewer/LogLineReader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

namespace {

const char* const RESULT_OK = "OK";
const char* const RESULT_FAILED = "Ошибка";

// Size of the chunks read while walking the file backwards.
constexpr uint64_t BACKWARD_CHUNK = 64 * 1024;

bool openLog(const std::string& path, std::ifstream& in) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    in.open(path, std::ios::in | std::ios::binary);
    return in.is_open();
}

// Size of the open file, or -1 when it cannot be taken.
int64_t fileSize(std::ifstream& in) {
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.clear();
    return in ? static_cast<int64_t>(end) : -1;
}

// Byte access walking backwards through a file, one chunk read at a time.
class BackwardBytes {
public:
    explicit BackwardBytes(std::ifstream& in) : in(in) {}

    // The byte at `pos`; false when it cannot be read (the file shrank meanwhile).
    bool at(uint64_t pos, char& c) {
        if (chunk.empty() || pos < chunkStart || pos >= chunkStart + chunk.size()) {
            const uint64_t start = pos + 1 > BACKWARD_CHUNK ? pos + 1 - BACKWARD_CHUNK : 0;
            chunk.resize(static_cast<size_t>(pos + 1 - start));
            in.clear();
            in.seekg(static_cast<std::streamoff>(start));
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (!in || static_cast<uint64_t>(in.gcount()) != chunk.size()) {
                chunk.clear();
                return false;
            }
            chunkStart = start;
        }
        c = chunk[static_cast<size_t>(pos - chunkStart)];
        return true;
    }

private:
    std::ifstream& in;
    std::string chunk;
    uint64_t chunkStart = 0;
};

}  // namespace

SignLogParser::SignLogParser(std::string logFileName, unsigned int lowFilePosition,
                             unsigned int highFilePosition)
    : lowFilePosition(lowFilePosition),
      highFilePosition(highFilePosition),
      logFileName(std::move(logFileName)) {}

void SignLogParser::reset() {
    lowFilePosition = NO_POSITION;
    highFilePosition = NO_POSITION;
    initialFileSize = 0;
}

bool SignLogParser::fileExists() const {
    std::ifstream in;
    return openLog(logFileName, in);
}

bool SignLogParser::parseLogLine(const std::string& line, SignLogEntry& entry) {
    const std::vector<std::string> fields = signlog::readFirstRecord(line);
    if (fields.size() < 3) return false;
    int32_t time = 0;
    if (!signlog::parseInt32Field(fields[1], time)) return false;
    entry.fileName = fields[0];
    entry.time = time;
    entry.result = fields[2] == RESULT_OK ? RESULT_OK : RESULT_FAILED;
    return true;
}

bool SignLogParser::parseBackward(std::vector<SignLogEntry>& entries, unsigned int n) {
    std::ifstream in;
    if (!openLog(logFileName, in)) return false;
    const int64_t size = fileSize(in);
    if (size < 0) return false;

    uint64_t pos = 0;
    bool continuing = false;
    if (lowFilePosition == NO_POSITION) {
        if (size == 0) {
            initialFileSize = 0;
            highFilePosition = 0;
            lowFilePosition = 0;
            return true;
        }
        // Offsets are 32-bit: a larger log cannot be paged.
        if (static_cast<uint64_t>(size - 1) >= NO_POSITION) return false;
        initialFileSize = static_cast<unsigned int>(size - 1);
        highFilePosition = initialFileSize;
        pos = initialFileSize;
    } else {
        highFilePosition = lowFilePosition;
        // At the start nothing older is left; beyond the end the file shrank under us and what
        // lay before that offset is gone.
        if (lowFilePosition == 0 || static_cast<int64_t>(lowFilePosition) >= size) {
            lowFilePosition = 0;
            return true;
        }
        pos = lowFilePosition;
        continuing = true;
    }
    if (n == 0) {
        lowFilePosition = static_cast<unsigned int>(pos);
        return true;
    }

    BackwardBytes bytes(in);
    std::string reversedLine;
    unsigned int count = 0;
    char c = 0;
    if (!bytes.at(pos, c)) {
        lowFilePosition = 0;
        return true;
    }
    // A later read normally starts on the line feed left by the previous one. When it starts
    // inside a line, that line belongs to the newer side (or the file changed): it is dropped.
    bool discard = continuing && c != '\n';

    auto takeLine = [&]() -> bool {
        if (discard || reversedLine.empty()) return false;
        std::reverse(reversedLine.begin(), reversedLine.end());
        SignLogEntry entry;
        if (!parseLogLine(reversedLine, entry)) return false;
        entries.push_back(std::move(entry));
        ++count;
        return true;
    };

    for (;;) {
        if (!bytes.at(pos, c)) {
            pos = 0;
            break;
        }
        if (c == '\n') {
            takeLine();
            discard = false;
            reversedLine.clear();
            if (count >= n || pos == 0) break;
        } else {
            if (!discard) reversedLine.push_back(c);
            if (pos == 0) {
                takeLine();
                break;
            }
        }
        --pos;
    }
    lowFilePosition = static_cast<unsigned int>(pos);
    return true;
}

bool SignLogParser::parseForward(std::vector<SignLogEntry>& entries, unsigned int n) {
    std::ifstream in;
    if (!openLog(logFileName, in)) return false;
    if (highFilePosition == NO_POSITION) return false;
    lowFilePosition = highFilePosition;

    const int64_t size = fileSize(in);
    if (size < 0 || static_cast<int64_t>(highFilePosition) > size) return false;
    in.seekg(static_cast<std::streamoff>(highFilePosition));
    if (!in) return false;

    if (n > 0 && highFilePosition > 0 && highFilePosition < initialFileSize) {
        // A forward read starts on a line feed or at the start of a line; anywhere else the
        // file changed under us and the rest of that line is no entry.
        char here = 0, before = 0;
        in.seekg(static_cast<std::streamoff>(highFilePosition) - 1);
        in.get(before);
        in.get(here);
        in.seekg(static_cast<std::streamoff>(highFilePosition));
        if (in && before != '\n' && here != '\n')
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }

    unsigned int count = 0;
    std::string line;
    while (n > 0) {
        const std::streamoff pos = in.tellg();
        if (pos < 0 || static_cast<uint64_t>(pos) >= initialFileSize) break;
        if (!std::getline(in, line)) break;
        if (line.empty()) continue;
        SignLogEntry entry;
        if (parseLogLine(line, entry)) {
            entries.push_back(std::move(entry));
            if (++count >= n) break;
        }
    }
    const std::streamoff end = in.tellg();
    highFilePosition =
        (end < 0 || static_cast<uint64_t>(end) >= NO_POSITION) ? NO_POSITION : static_cast<unsigned int>(end);
    std::reverse(entries.begin(), entries.end());
    return true;
}

void SignLogParser::skipBackward(int n) {
    if (n <= 0) return;
    std::vector<SignLogEntry> scratch;
    parseBackward(scratch, static_cast<unsigned int>(n));
}

void SignLogParser::skipForward(int n) {
    if (n <= 0) return;
    std::vector<SignLogEntry> scratch;
    parseForward(scratch, static_cast<unsigned int>(n));
}

void SignLogParser::parse10EntriesBackward(SignLogBlock& block) {
    block.clear();
    block.reserve(BLOCK_PAGES);
    for (unsigned int i = 0; i < BLOCK_PAGES; ++i) {
        SignLogPage page;
        page.reserve(PAGE_SIZE);
        if (parseBackward(page, PAGE_SIZE)) block.push_back(std::move(page));
        if (lowFilePosition == 0) break;
    }
}

void SignLogParser::parse10EntriesForward(SignLogBlock& block) {
    block.clear();
    block.reserve(BLOCK_PAGES);
    for (unsigned int i = 0; i < BLOCK_PAGES; ++i) {
        SignLogPage page;
        page.reserve(PAGE_SIZE);
        if (parseForward(page, PAGE_SIZE)) block.push_back(std::move(page));
        if (highFilePosition == initialFileSize) break;
    }
    std::reverse(block.begin(), block.end());
}
