#pragma once
// A recording of release 2.2.0.1: the video bytes, then the detached CMS
// signature of those bytes, then the signature's length (uint16 LE). Its
// streams "Times" (start and end, int32 LE each) and "Extra" (trading-platform
// code) are the file's named streams. Recordings are only read, never changed.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

// A path as messages show it: in the ANSI code page with every control byte
// (0x00-0x1F, 0x7F, 0x98) and the backslash written as \xNN, so that a name
// can neither act on a terminal showing the log nor pass for another; a path
// that the code page cannot hold is shown by its own bytes, every one outside
// printable ASCII (and the backslash) written so, so that the file can still
// be found.
std::string shownPath(const std::filesystem::path& path);
// The text (ANSI code page) with every control byte written as \xNN.
std::string withoutControlBytes(const std::string& text);
// What standard error shows of a path, and of a text in the ANSI code page
// (an exception's): the log's form of it (shownPath, withoutControlBytes) in
// UTF-8, so that no control byte reaches the terminal either.
std::string shownOnTerminal(const std::filesystem::path& path);
std::string textOnTerminal(const std::string& text);

// Splits the recording into its video bytes and its signature, each resized
// to its field. Throws std::runtime_error: "Failed to open file [<path>]",
// "Incorrect video file" (under 2 bytes), "file not labeled" (bad trailer),
// "Video file [<path>] is 2 GiB or larger", "Failed to read file [<path>] ..."
// (the file could not be read whole).
void ParseVideo(const std::filesystem::path& file, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature);
// The same over an open stream; `name` (ANSI code page) names it in errors.
void ParseVideo(std::istream& in, const std::string& name, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature);

// A recording whose bytes could not be read (an I/O error, the file could
// not be opened, or it changed while it was read), as opposed to one whose
// layout is wrong: reading it again later may succeed.
struct RecordingReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How the bytes of a recording are read, with pread's contract: the count
// read (0 at the end), or -1 with errno set.
using RecordingRead = ssize_t (*)(int fd, void* into, size_t size, off_t offset);
// The read of the recordings opened from now on; null gives pread back.
// Tests put a read that fails, or that changes the file, in its place. Set it
// before recordings are opened.
void setRecordingRead(RecordingRead read);

// How a named stream of a recording open at `fd` is read, with
// readFileStream's contract.
using StreamRead = std::vector<unsigned char> (*)(int fd, const std::filesystem::path& file,
                                                  const std::string& stream);
// The read of the streams from now on; null gives readFileStream back. Tests
// put a read that fails in its place.
void setStreamRead(StreamRead read);

// A recording split without reading it whole: the signature and its length
// are read from the tail, the video bytes are handed over in blocks when
// asked for. The file stays open (read only) while the object lives. What is
// read of it counts only while the file is as it was when it was opened: its
// size, modification and change times (a change of its named streams changes
// the latter) are noted on the open file then and compared after each read.
class RecordingFile {
public:
    // Opens and splits the recording. Throws RecordingReadError when it
    // cannot be opened, when the trailer or the signature cannot be read or
    // when it changed meanwhile, std::runtime_error as ParseVideo does
    // otherwise; a file that is not a regular file (a FIFO, a directory) is
    // never waited on and cannot be split.
    explicit RecordingFile(const std::filesystem::path& file);
    struct OpenOnly {};
    // Only opens the recording and notes its state; split() splits it.
    RecordingFile(const std::filesystem::path& file, OpenOnly);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Reads the trailer and the signature; throws as the constructor.
    void split();
    // Times and trading-platform code from the streams of the open file, as
    // readRecordingTimes and readMarketPlaceCode give them.
    void readTimes(int32_t& start, int32_t& end) const;
    std::string marketPlaceCode() const;

    int64_t videoSize() const { return videoBytes; }
    const std::vector<unsigned char>& signature() const { return signatureBytes; }
    // Hands the video bytes to `sink` in blocks of a fixed size, in order.
    // False when a read fails, the file ends early or has changed by the end
    // of the pass (readError() then says what happened: a RecordingReadError's
    // text) or the sink answers false.
    bool readVideo(const std::function<bool(const unsigned char*, size_t)>& sink) const;
    const std::string& readError() const { return lastReadError; }
    // Throws RecordingReadError when the file is no longer as it was opened.
    void checkUnchanged() const;

    // The file's state when it was opened: device, inode, size, times.
    struct State {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified {
        }, changed{};
        bool operator==(const State& other) const;
        bool operator!=(const State& other) const { return !(*this == other); }
    };
    static State stateOf(const struct stat& st);
    const State& openedState() const { return opened; }

private:
    // Empty, or why the file is not as it was when it was opened.
    std::string changeSinceOpened() const;

    int fd = -1;
    RecordingRead read;
    std::filesystem::path path;
    std::string name;  // ANSI code page, for messages
    State opened;
    int64_t videoBytes = 0;
    std::vector<unsigned char> signatureBytes;
    mutable std::string lastReadError;
};

// Start and end from the "Times" stream; when it is missing (or the file
// system has no streams), is malformed or holds fewer than eight bytes, start
// is the leading number of the file name (as strtol reads it, clamped to 32
// bits) and end is start + 60 (at most the largest 32-bit time). Throws
// RecordingReadError when the stream cannot be read (an I/O error, access
// denied, ...).
void readRecordingTimes(const std::filesystem::path& file, int32_t& start, int32_t& end);

// The whole "Extra" stream, byte for byte. Throws RecordingReadError when the
// stream cannot be read (as readRecordingTimes); the stream-reading error of a
// missing or malformed stream passes on.
std::string readMarketPlaceCode(const std::filesystem::path& file);
