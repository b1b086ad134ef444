#include "signlog_viewer/SignLogParser.h"

#include "signlog_viewer/LogLineReader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <utility>

namespace {

const char* const RESULT_OK = "OK";
const char* const RESULT_FAILED = "Ошибка";

// Size of the windows read while walking the file backwards: the first is small, as a page
// of entries usually lies close; each further one doubles up to the largest.
constexpr size_t FIRST_BACKWARD_WINDOW = 64 * 1024;
constexpr size_t BACKWARD_WINDOW = 1 << 20;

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

// The bytes of a file below some offset, read backwards a window at a time. A window holds
// whole lines: one that does not fit is read again with a window twice its size.
class BackwardWindow {
public:
    explicit BackwardWindow(std::ifstream& in) : in(in) {}

    // Reads the bytes before `end`, at least `atLeast` of them (fewer only at the start of the
    // file); false when they cannot be read (the file shrank meanwhile).
    bool load(uint64_t end, size_t atLeast) {
        const size_t want = std::max(atLeast, windowSize);
        windowSize = std::min(2 * windowSize, BACKWARD_WINDOW);
        const uint64_t from = end > want ? end - want : 0;
        const size_t size = static_cast<size_t>(end - from);
        if (size > capacity) {
            // Not zero-filled: only bytes read into it are ever looked at.
            bytes.reset(new char[size]);
            capacity = size;
        }
        in.clear();
        in.seekg(static_cast<std::streamoff>(from));
        in.read(bytes.get(), static_cast<std::streamsize>(size));
        if (!in || static_cast<size_t>(in.gcount()) != size) return false;
        start = from;
        // Lines are split at line feeds; without a CR in the window none of them holds a line break.
        lineBreaksInside = std::memchr(bytes.get(), '\r', size) != nullptr;
        return true;
    }
    bool anyCarriageReturn() const { return lineBreaksInside; }
    uint64_t first() const { return start; }
    // The byte at a file offset inside the window.
    const char* at(uint64_t pos) const { return bytes.get() + (pos - start); }

private:
    std::ifstream& in;
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t windowSize = FIRST_BACKWARD_WINDOW;
    bool lineBreaksInside = false;
    uint64_t start = 0;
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
    return parseLogLine(line.data(), line.size(), entry);
}

namespace {

// parseLogLine over a reader of the line.
bool parseFields(signlog::RecordFieldReader& reader, SignLogEntry& entry) {
    signlog::FieldSpan fields[3];
    for (signlog::FieldSpan& field : fields)
        if (!reader.next(field)) return false;
    int32_t time = 0;
    if (fields[1].quoted) {
        std::string text;
        signlog::fieldText(fields[1], text);
        if (!signlog::parseInt32Field(text, time)) return false;
    } else if (!signlog::parseInt32Field(fields[1].data, fields[1].size, time)) {
        return false;
    }
    signlog::fieldText(fields[0], entry.fileName);
    entry.time = time;
    const bool ok = fields[2].size == 2 && std::memcmp(fields[2].data, RESULT_OK, 2) == 0;
    entry.result = ok ? RESULT_OK : RESULT_FAILED;
    return true;
}

}  // namespace

bool SignLogParser::parseLogLine(const char* line, size_t size, SignLogEntry& entry) {
    signlog::RecordFieldReader reader(line, size);
    return parseFields(reader, entry);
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

    BackwardWindow window(in);
    if (!window.load(pos + 1, 1)) {
        lowFilePosition = 0;
        return true;
    }
    // A later read normally starts on the line feed left by the previous one. When it starts
    // inside a line, that line belongs to the newer side (or the file changed): it is dropped.
    bool discard = continuing && *window.at(pos) != '\n';

    // Lines are taken newest first: each runs from after a line feed up to lineEnd.
    unsigned int count = 0;
    uint64_t lineEnd = pos + 1;
    SignLogEntry entry;
    auto takeLine = [&](uint64_t from) {
        if (discard || from == lineEnd) return;
        const size_t size = static_cast<size_t>(lineEnd - from);
        signlog::RecordFieldReader reader = window.anyCarriageReturn()
                                                ? signlog::RecordFieldReader(window.at(from), size)
                                                : signlog::RecordFieldReader(window.at(from), size, true);
        if (parseFields(reader, entry)) {
            entries.push_back(std::move(entry));
            entry = SignLogEntry();
            ++count;
        }
    };
    for (;;) {
        const uint64_t first = window.first();
        const void* found = lineEnd > first ? memrchr(window.at(first), '\n', lineEnd - first) : nullptr;
        if (found) {
            const uint64_t feed =
                first + static_cast<uint64_t>(static_cast<const char*>(found) - window.at(first));
            takeLine(feed + 1);
            discard = false;
            if (count >= n || feed == 0) {
                pos = feed;
                break;
            }
            lineEnd = feed;
            continue;
        }
        if (first == 0) {
            takeLine(0);
            pos = 0;
            break;
        }
        // The line begins before the window: read it again whole, in a window twice its size.
        if (!window.load(lineEnd, static_cast<size_t>(2 * (lineEnd - first)))) {
            pos = 0;
            break;
        }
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
