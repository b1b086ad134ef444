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
// NUL bytes are looked for this many bytes at a time at least (a line is usually far shorter).
constexpr uint64_t NUL_STRETCH = 4096;
constexpr uint64_t NOT_FOUND = UINT64_MAX;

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

// A line ends at a line feed or at a NUL byte: a crash may zero the log's tail, and the
// recorder's next entry then follows the NUL bytes without a line feed.
bool isSeparator(char c) { return c == '\0' || c == '\n'; }

constexpr size_t BLOCK = 64;

// True when the BLOCK bytes at `b` are all separators. A block of NUL bytes or of line feeds
// (the usual runs) is told eight bytes at a time.
bool allSeparators(const char* b) {
    constexpr uint64_t FEEDS = 0x0A0A0A0A0A0A0A0AULL;
    uint64_t words[BLOCK / 8];
    std::memcpy(words, b, BLOCK);
    uint64_t notNul = 0;
    for (uint64_t w : words) notNul |= w;
    if (notNul == 0) return true;
    uint64_t notFeed = 0;
    for (uint64_t w : words) notFeed |= w ^ FEEDS;
    if (notFeed == 0) return true;
    bool other = false;
    for (size_t i = 0; i < BLOCK; ++i) other |= !isSeparator(b[i]);
    return !other;
}

// The start of the run of separators that ends at `end` (as far back as `begin`). Crash-zeroed
// stretches and long runs of blank lines go by a block at a time.
const char* fillRunStart(const char* begin, const char* end) {
    if (end == begin || !isSeparator(end[-1])) return end;
    while (static_cast<size_t>(end - begin) >= BLOCK && allSeparators(end - BLOCK)) end -= BLOCK;
    while (end > begin && isSeparator(end[-1])) --end;
    return end;
}

// The end of the run of separators that begins at `begin` (as far as `end`).
const char* fillRunEnd(const char* begin, const char* end) {
    if (begin == end || !isSeparator(*begin)) return begin;
    while (static_cast<size_t>(end - begin) >= BLOCK && allSeparators(begin)) begin += BLOCK;
    while (begin < end && isSeparator(*begin)) ++begin;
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
        feedPlus1 = feedSearchEnd = nulPlus1 = nulSearchEnd = 0;
        return true;
    }
    // Offset of the last separator in [first(), before); false when there is none. The last
    // line feed and the last NUL byte found are kept while they lie below the next search, so no
    // byte of the window is searched twice for either however lines and the two kinds alternate.
    bool lastSeparator(uint64_t before, uint64_t& separator) {
        if (before > feedSearchEnd || feedPlus1 > before) {
            feedPlus1 = lastOf('\n', before);
            feedSearchEnd = before;
        }
        if (before > nulSearchEnd || nulPlus1 > before) {
            nulPlus1 = lastOf('\0', before);
            nulSearchEnd = before;
        }
        const uint64_t last = std::max(feedPlus1, nulPlus1);
        if (last == 0) return false;
        separator = last - 1;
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
    // One more than the offset of the last line feed in [start, feedSearchEnd) and of the last
    // NUL byte in [start, nulSearchEnd), 0 for none; nothing is known after a load.
    uint64_t feedPlus1 = 0;
    uint64_t feedSearchEnd = 0;
    uint64_t nulPlus1 = 0;
    uint64_t nulSearchEnd = 0;

    uint64_t lastOf(char c, uint64_t before) const {
        const void* f =
            before > start ? memrchr(bytes.get(), c, static_cast<size_t>(before - start)) : nullptr;
        return f ? start + static_cast<uint64_t>(static_cast<const char*>(f) - bytes.get()) + 1 : 0;
    }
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
        feedSearchStart = nulLow = NOT_FOUND;
        return got > 0;
    }
    bool holds(uint64_t pos) const { return pos >= start && pos < stop; }
    uint64_t first() const { return start; }
    uint64_t last() const { return stop; }
    const char* at(uint64_t pos) const { return bytes.get() + (pos - start); }
    // Offset of the first separator in [from, window end); false when there is none. As
    // backwards, what was found is kept; NUL bytes are looked for a stretch at a time (a window
    // is large and a read usually needs only a page of it).
    bool findSeparator(uint64_t from, uint64_t& separator) {
        if (from < feedSearchStart || feed < from) {
            const void* f = std::memchr(at(from), '\n', static_cast<size_t>(stop - from));
            feed = f ? from + static_cast<uint64_t>(static_cast<const char*>(f) - at(from)) : stop;
            feedSearchStart = from;
        }
        if (from < nulLow || from > nul) nulLow = nulHigh = nul = from;
        if (nul == nulHigh && nulHigh < feed) {
            const uint64_t high = stop - nulHigh > NUL_STRETCH ? std::max(feed, nulHigh + NUL_STRETCH) : stop;
            const void* z = std::memchr(at(nulHigh), '\0', static_cast<size_t>(high - nulHigh));
            nul = z ? nulHigh + static_cast<uint64_t>(static_cast<const char*>(z) - at(nulHigh)) : high;
            nulHigh = high;
        }
        separator = std::min(feed, nul);
        return separator < stop;
    }

private:
    const LogFile& file;
    std::unique_ptr<char[]> bytes;
    uint64_t start = 0;
    uint64_t stop = 0;
    // The first line feed in [feedSearchStart, stop), or stop for none; the first NUL byte in
    // [nulLow, nulHigh), or nulHigh for none. Nothing is known after a load.
    uint64_t feed = 0;
    uint64_t feedSearchStart = NOT_FOUND;
    uint64_t nul = 0;
    uint64_t nulLow = NOT_FOUND;
    uint64_t nulHigh = 0;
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
    // A later read normally starts on the separator left by the previous one. When it starts
    // inside a line, that line belongs to the newer side (or the file changed): it is dropped.
    bool discard = continuing && !isSeparator(*window.at(pos));

    // Lines are taken newest first: each runs from after a separator up to lineEnd. `scan` is
    // where the search for the separator before lineEnd goes on (below it nothing is known).
    unsigned int count = 0;
    uint64_t lineEnd = pos + 1;
    uint64_t scan = lineEnd;
    bool atLineEnd = true;  // nothing of the line before lineEnd looked at yet
    SignLogEntry entry;
    auto tooLong = [&](uint64_t from) { return lineEnd - from > MAX_LINE_LENGTH; };
    auto takeLine = [&](uint64_t from) {
        if (discard || from == lineEnd || tooLong(from)) return;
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
            // Separators right before lineEnd end empty lines: a run of them goes by a block at
            // a time, and the line before the run ends at its lowest byte.
            while (scan > 0) {
                if (!reach()) {
                    scan = 0;
                    break;
                }
                const char* base = window.at(window.first());
                const uint64_t runStart =
                    window.first() + static_cast<uint64_t>(fillRunStart(base, window.at(scan)) - base);
                lineEnd = scan = runStart;
                if (runStart > window.first()) break;
            }
            if (scan == 0) {
                // Nothing but separators from the start of the file up to lineEnd.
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
        uint64_t separator = 0;
        if (window.lastSeparator(scan, separator)) {
            takeLine(separator + 1);
            discard = false;
            if (count >= n || separator == 0) {
                pos = separator;
                break;
            }
            lineEnd = separator;
            scan = separator;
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
    // Consumes the line that begins at `pos` up to and with its separator; its bytes when it may
    // be an entry, else (too long) none. False when nothing is left to read.
    auto nextLine = [&](const char*& text, size_t& length) {
        text = nullptr;
        length = 0;
        if (!window.holds(pos) && !window.load(pos)) {
            endOfFile = true;
            return false;
        }
        const uint64_t lineStart = pos;
        uint64_t separator = 0;
        bool found = window.findSeparator(lineStart, separator);
        if (!found && window.first() != lineStart && window.last() - lineStart <= MAX_LINE_LENGTH) {
            // It may be an entry but runs past the window: read again from its start.
            if (!window.load(lineStart)) {
                endOfFile = true;
                return false;
            }
            found = window.findSeparator(lineStart, separator);
        }
        if (found) {
            if (separator - lineStart <= MAX_LINE_LENGTH) {
                text = window.at(lineStart);
                length = static_cast<size_t>(separator - lineStart);
            }
            pos = separator + 1;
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
            if (window.findSeparator(from, separator)) {
                pos = separator + 1;
                return true;
            }
        }
    };

    if (n > 0 && pos > 0 && pos < initialFileSize) {
        // A forward read starts on a separator or at the start of a line; anywhere else the
        // file changed under us and the rest of that line is no entry.
        char around[2] = {0, 0};
        if (file.readAt(pos - 1, around, 2) == 2 && !isSeparator(around[0]) && !isSeparator(around[1])) {
            const char* text;
            size_t length;
            nextLine(text, length);
        }
    }

    unsigned int count = 0;
    while (n > 0 && !endOfFile) {
        if (pos >= initialFileSize) break;
        // A run of separators: the lines inside it are empty. Passed up to its end or the end of
        // the pages (initialFileSize), where reading stops.
        if (!window.holds(pos) && !window.load(pos)) {
            endOfFile = true;
            break;
        }
        if (isSeparator(*window.at(pos))) {
            uint64_t from = pos;
            for (;;) {
                const uint64_t limit = std::min<uint64_t>(window.last(), initialFileSize);
                if (from >= limit) break;
                from +=
                    static_cast<uint64_t>(fillRunEnd(window.at(from), window.at(limit)) - window.at(from));
                if (from < limit || from >= initialFileSize || !window.load(from)) break;
            }
            pos = from;
            continue;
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
