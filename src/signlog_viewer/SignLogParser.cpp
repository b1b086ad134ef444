#include "signlog_viewer/SignLogParser.h"

#include "signlog_viewer/LogLineReader.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <memory>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

namespace {

const char* const RESULT_OK = "OK";
const char* const RESULT_FAILED = "Ошибка";

// Size of the windows read while walking the file: the first backward one is small, as a
// page of entries usually lies close; each further one doubles up to the largest.
constexpr size_t FIRST_BACKWARD_WINDOW = 64 * 1024;
constexpr size_t WINDOW = 1 << 20;
static_assert(SignLogParser::MAX_LINE_LENGTH < WINDOW, "a line that may be an entry fits a window");

// The log open for reading: a regular file only (a FIFO or a device is refused without
// waiting for it), with its size at the time of opening.
struct LogFile {
    qv::UniqueFd fd;
    uint64_t size = 0;

    bool open(const std::string& path) {
        fd.reset(qv::openRegularFile(path));
        if (!fd.valid()) return false;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }

    // Reads up to `want` bytes at `offset`; the count read (short only at the end of the file).
    size_t readAt(uint64_t offset, char* into, size_t want) const {
        size_t done = 0;
        while (done < want) {
            const ssize_t n = ::pread(fd.get(), into + done, want - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
};

bool isFill(char c) { return c == '\0' || c == '\n'; }

// The start of the run of NUL bytes and line feeds that ends at `end` (as far back as `begin`).
// Crash-zeroed tails and long runs of blank lines go by a block at a time.
const char* fillRunStart(const char* begin, const char* end) {
    constexpr size_t BLOCK = 64;
    while (static_cast<size_t>(end - begin) >= BLOCK) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(end - BLOCK);
        unsigned char other = 0;
        for (size_t i = 0; i < BLOCK; ++i) other |= static_cast<unsigned char>((b[i] != 0) & (b[i] != '\n'));
        if (other) break;
        end -= BLOCK;
    }
    while (end > begin && isFill(end[-1])) --end;
    return end;
}

// The end of the run of NUL bytes and line feeds that begins at `begin` (as far as `end`).
const char* fillRunEnd(const char* begin, const char* end) {
    constexpr size_t BLOCK = 64;
    while (static_cast<size_t>(end - begin) >= BLOCK) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(begin);
        unsigned char other = 0;
        for (size_t i = 0; i < BLOCK; ++i) other |= static_cast<unsigned char>((b[i] != 0) & (b[i] != '\n'));
        if (other) break;
        begin += BLOCK;
    }
    while (begin < end && isFill(*begin)) ++begin;
    return begin;
}

// Bytes of the file below some offset, a window at a time, walking backwards. A window keeps
// the line being assembled as long as it may still be an entry (MAX_LINE_LENGTH); a longer
// line is dropped and only searched for its start, so the window never grows past WINDOW.
class BackwardWindow {
public:
    explicit BackwardWindow(const LogFile& file) : file(file), bytes(new char[WINDOW]) {}

    // Reads the window that ends at `end`; false when nothing could be read (the file shrank).
    bool load(uint64_t end) {
        const size_t want = windowSize;
        windowSize = std::min(2 * windowSize, WINDOW);
        const uint64_t from = end > want ? end - want : 0;
        const size_t size = static_cast<size_t>(end - from);
        if (file.readAt(from, bytes.get(), size) != size) return false;
        start = from;
        stop = end;
        lineBreaksInside = std::memchr(bytes.get(), '\r', size) != nullptr;
        return true;
    }
    bool anyCarriageReturn() const { return lineBreaksInside; }
    uint64_t first() const { return start; }
    uint64_t last() const { return stop; }
    const char* at(uint64_t pos) const { return bytes.get() + (pos - start); }

private:
    const LogFile& file;
    std::unique_ptr<char[]> bytes;
    size_t windowSize = FIRST_BACKWARD_WINDOW;
    bool lineBreaksInside = false;
    uint64_t start = 0;
    uint64_t stop = 0;
};

// Bytes of the file from some offset on, a window at a time, walking forwards.
class ForwardWindow {
public:
    explicit ForwardWindow(const LogFile& file) : file(file), bytes(new char[WINDOW]) {}

    // Makes the window start at `from`; false at the end of the file.
    bool load(uint64_t from) {
        const size_t got = file.readAt(from, bytes.get(), WINDOW);
        start = from;
        stop = from + got;
        return got > 0;
    }
    bool holds(uint64_t pos) const { return pos >= start && pos < stop; }
    uint64_t first() const { return start; }
    uint64_t last() const { return stop; }
    const char* at(uint64_t pos) const { return bytes.get() + (pos - start); }
    // Offset of the first line feed in [from, window end), or none.
    bool findFeed(uint64_t from, uint64_t& feed) const {
        const void* f = std::memchr(at(from), '\n', static_cast<size_t>(stop - from));
        if (!f) return false;
        feed = from + static_cast<uint64_t>(static_cast<const char*>(f) - at(from));
        return true;
    }

private:
    const LogFile& file;
    std::unique_ptr<char[]> bytes;
    uint64_t start = 0;
    uint64_t stop = 0;
};

}  // namespace

SignLogParser::SignLogParser(std::string logFileName, uint64_t lowFilePosition, uint64_t highFilePosition)
    : lowFilePosition(lowFilePosition),
      highFilePosition(highFilePosition),
      logFileName(std::move(logFileName)) {}

void SignLogParser::reset() {
    lowFilePosition = NO_POSITION;
    highFilePosition = NO_POSITION;
    initialFileSize = 0;
}

bool SignLogParser::fileExists() const {
    LogFile file;
    return file.open(logFileName);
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
    LogFile file;
    if (!file.open(logFileName)) return false;
    const uint64_t size = file.size;

    uint64_t pos = 0;
    bool continuing = false;
    if (lowFilePosition == NO_POSITION) {
        if (size == 0) {
            initialFileSize = 0;
            highFilePosition = 0;
            lowFilePosition = 0;
            return true;
        }
        initialFileSize = size - 1;
        highFilePosition = initialFileSize;
        pos = initialFileSize;
    } else {
        highFilePosition = lowFilePosition;
        // At the start nothing older is left; beyond the end the file shrank under us and what
        // lay before that offset is gone.
        if (lowFilePosition == 0 || lowFilePosition >= size) {
            lowFilePosition = 0;
            return true;
        }
        pos = lowFilePosition;
        continuing = true;
    }
    if (n == 0) {
        lowFilePosition = pos;
        return true;
    }

    BackwardWindow window(file);
    if (!window.load(pos + 1)) {
        lowFilePosition = 0;
        return true;
    }
    // A later read normally starts on the line feed left by the previous one. When it starts
    // inside a line, that line belongs to the newer side (or the file changed): it is dropped.
    bool discard = continuing && *window.at(pos) != '\n';

    // Lines are taken newest first: each runs from after a line feed up to lineEnd. `scan` is
    // where the search for the line feed before lineEnd goes on (below it nothing is known).
    unsigned int count = 0;
    uint64_t lineEnd = pos + 1;
    uint64_t scan = lineEnd;
    bool atLineEnd = true;  // nothing of the line before lineEnd looked at yet
    SignLogEntry entry;
    auto tooLong = [&](uint64_t from) { return lineEnd - from > MAX_LINE_LENGTH; };
    auto takeLine = [&](uint64_t from) {
        if (discard || from == lineEnd || tooLong(from)) return;
        // A line that ends in a long run of NUL bytes may lie partly above the window.
        if (lineEnd > window.last() && !window.load(lineEnd)) return;
        const size_t length = static_cast<size_t>(lineEnd - from);
        signlog::RecordFieldReader reader = window.anyCarriageReturn()
                                                ? signlog::RecordFieldReader(window.at(from), length)
                                                : signlog::RecordFieldReader(window.at(from), length, true);
        if (parseFields(reader, entry)) {
            entries.push_back(std::move(entry));
            entry = SignLogEntry();
            ++count;
        }
    };
    // Makes the window hold the byte before `scan`, keeping the line being assembled while it
    // may still be an entry; false when the file can no longer be read.
    auto reach = [&]() {
        if (scan > window.first()) return true;
        return window.load(tooLong(scan) ? scan : lineEnd);
    };
    for (;;) {
        if (atLineEnd) {
            // NUL bytes and line feeds before lineEnd: every line wholly inside such a run is no
            // entry. Only the lowest line feed of the run matters: the line that ends there may
            // begin before the run.
            uint64_t lowestFeed = 0;
            bool anyFeed = false;
            while (scan > 0) {
                if (!reach()) {
                    scan = 0;
                    break;
                }
                const char* base = window.at(window.first());
                const uint64_t runStart =
                    window.first() + static_cast<uint64_t>(fillRunStart(base, window.at(scan)) - base);
                if (runStart < scan) {
                    const void* f =
                        std::memchr(window.at(runStart), '\n', static_cast<size_t>(scan - runStart));
                    if (f) {
                        anyFeed = true;
                        lowestFeed = runStart +
                                     static_cast<uint64_t>(static_cast<const char*>(f) - window.at(runStart));
                    }
                }
                scan = runStart;
                if (runStart > window.first()) break;
            }
            if (anyFeed) {
                // The lines after the lowest feed are skipped; so is the first line of this read.
                discard = false;
                if (lowestFeed == 0 || scan == 0) {
                    pos = 0;
                    break;
                }
                lineEnd = lowestFeed;
            } else if (scan == 0) {
                // The line from the start of the file up to lineEnd is all NUL bytes (or empty).
                pos = 0;
                break;
            }
            atLineEnd = false;
            if (!reach()) {
                pos = 0;
                break;
            }
        }
        const uint64_t first = window.first();
        const void* found = scan > first ? memrchr(window.at(first), '\n', scan - first) : nullptr;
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
            scan = feed;
            atLineEnd = true;
            continue;
        }
        scan = first;
        if (first == 0) {
            takeLine(0);
            pos = 0;
            break;
        }
        if (!reach()) {
            pos = 0;
            break;
        }
    }
    lowFilePosition = pos;
    return true;
}

bool SignLogParser::parseForward(std::vector<SignLogEntry>& entries, unsigned int n) {
    LogFile file;
    if (!file.open(logFileName)) return false;
    if (highFilePosition == NO_POSITION) return false;
    lowFilePosition = highFilePosition;
    const uint64_t size = file.size;
    if (highFilePosition > size) return false;

    ForwardWindow window(file);
    uint64_t pos = highFilePosition;
    bool endOfFile = false;  // the last line consumed ran to the end of the file
    // Consumes the line that begins at `pos` up to and with its line feed; its bytes when it may
    // be an entry, else (too long) none. False when nothing is left to read.
    auto nextLine = [&](const char*& text, size_t& length) {
        text = nullptr;
        length = 0;
        if (!window.holds(pos) && !window.load(pos)) {
            endOfFile = true;
            return false;
        }
        const uint64_t lineStart = pos;
        uint64_t feed = 0;
        bool found = window.findFeed(lineStart, feed);
        if (!found && window.first() != lineStart && window.last() - lineStart <= MAX_LINE_LENGTH) {
            // It may be an entry but runs past the window: read again from its start.
            if (!window.load(lineStart)) {
                endOfFile = true;
                return false;
            }
            found = window.findFeed(lineStart, feed);
        }
        if (found) {
            if (feed - lineStart <= MAX_LINE_LENGTH) {
                text = window.at(lineStart);
                length = static_cast<size_t>(feed - lineStart);
            }
            pos = feed + 1;
            return true;
        }
        if (window.last() - lineStart <= MAX_LINE_LENGTH) {
            // A window that starts at the line and ends short of it: the end of the file.
            text = window.at(lineStart);
            length = static_cast<size_t>(window.last() - lineStart);
            pos = window.last();
            endOfFile = true;
            return true;
        }
        // Longer than any entry: only its end is looked for.
        for (uint64_t from = window.last();; from = window.last()) {
            if (!window.load(from)) {
                pos = from;
                endOfFile = true;
                return true;
            }
            if (window.findFeed(from, feed)) {
                pos = feed + 1;
                return true;
            }
        }
    };

    if (n > 0 && pos > 0 && pos < initialFileSize) {
        // A forward read starts on a line feed or at the start of a line; anywhere else the
        // file changed under us and the rest of that line is no entry.
        char around[2] = {0, 0};
        if (file.readAt(pos - 1, around, 2) == 2 && around[0] != '\n' && around[1] != '\n') {
            const char* text;
            size_t length;
            nextLine(text, length);
        }
    }

    unsigned int count = 0;
    while (n > 0 && !endOfFile) {
        if (pos >= initialFileSize) break;
        // A run of NUL bytes and line feeds: the lines wholly inside it are no entries. Consumed
        // up to its last feed before the end of the pages (initialFileSize), where reading stops.
        if (!window.holds(pos) && !window.load(pos)) {
            endOfFile = true;
            break;
        }
        if (isFill(*window.at(pos))) {
            uint64_t lastFeed = 0;
            bool anyFeed = false;
            uint64_t from = pos;
            for (;;) {
                const uint64_t limit = std::min<uint64_t>(window.last(), initialFileSize);
                if (from >= limit) break;
                const uint64_t runEnd =
                    from +
                    static_cast<uint64_t>(fillRunEnd(window.at(from), window.at(limit)) - window.at(from));
                const void* f = memrchr(window.at(from), '\n', static_cast<size_t>(runEnd - from));
                if (f) {
                    anyFeed = true;
                    lastFeed = from + static_cast<uint64_t>(static_cast<const char*>(f) - window.at(from));
                }
                if (runEnd < window.last() || runEnd >= initialFileSize) break;
                from = runEnd;
                if (!window.load(from)) break;
            }
            if (anyFeed) {
                pos = lastFeed + 1;
                continue;
            }
        }
        const char* text;
        size_t length;
        if (!nextLine(text, length)) break;
        if (!text || length == 0) continue;
        SignLogEntry parsed;
        if (parseLogLine(text, length, parsed)) {
            entries.push_back(std::move(parsed));
            if (++count >= n) break;
        }
    }
    highFilePosition = endOfFile ? NO_POSITION : pos;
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
