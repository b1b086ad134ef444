/*
 * Reads recordings laid out as video bytes, then a signature, then two trailing bytes that give
 * the signature's length little-endian. RecordingFile opens a recording once without blocking and
 * keeps its stat state. split() then reads the trailer and the signature, and readVideo hands the
 * video to a sink in blocks before checking that the file did not change since it was opened.
 * Times and the market place code come from the named streams "Times" and "Extra", read through
 * the open descriptor or by path. RecordingReadError marks a failure a later run may get past,
 * while std::runtime_error marks a verdict on the file.
 */
#include "archive_migrator/VideoRecording.h"

#include "Utils/StringUtils.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Sizes up to int32's maximum are accepted; a file of 2147483648 bytes or more gets the "2 GiB or
// larger" message.
constexpr int64_t kMaxRecordingSize = std::numeric_limits<int32_t>::max();
// Large enough that the per-call costs vanish beside the digest, small enough
// to stay in the cache between the read, the digest and the copy.
constexpr size_t kBlockSize = 256 * 1024;

// A negative count means the read failed with errno set, so strerror is taken here before anything
// else can change errno; otherwise it reports a short read, such as 100 of 262144 bytes at offset
// 524288.
std::string readFailure(const std::string& name, int64_t got, int64_t size, int64_t offset) {
    if (got < 0)
        return composeString("Failed to read file [%s]: %s at offset %lld", name.c_str(),
                             std::strerror(errno), static_cast<long long>(offset));
    return composeString("Failed to read file [%s]: %lld of %lld bytes at offset %lld", name.c_str(),
                         static_cast<long long>(got), static_cast<long long>(size),
                         static_cast<long long>(offset));
}

// Null means ::pread; each RecordingFile copies this when it is constructed, so setRecordingRead
// affects only files opened afterwards.
RecordingRead recordingRead = nullptr;

// Reads up to `size` bytes at `offset`; the count read, or -1 with errno.
int64_t preadFully(RecordingRead read, int fd, unsigned char* into, int64_t size, int64_t offset) {
    // pread may return fewer bytes than asked, so it loops: EINTR retries, while 0 (end of file)
    // stops short and the caller must compare the count with `size`.
    int64_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, into + got, static_cast<size_t>(size - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Reads exactly `size` bytes at `offset` or throws with what was missing.
void readAt(std::istream& in, const std::string& name, int64_t offset, unsigned char* into, int64_t size) {
    // clear() drops the eof or fail state left by an earlier seek or short read, which would
    // otherwise make this seek fail; when the seek fails, got stays 0 and the message reports 0
    // bytes.
    in.clear();
    in.seekg(offset);
    int64_t got = 0;
    if (in) {
        in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
        got = in.gcount();
    }
    if (got != size) throw std::runtime_error(readFailure(name, got, size, offset));
}

// Little-endian: the bytes 01 00 00 00 give 1. The value is built as uint32 so the shift into the
// top byte cannot overflow a signed int; the caller guarantees four bytes from `offset`.
int32_t leInt32(const binary_data_t& bytes, size_t offset) {
    return static_cast<int32_t>(uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
                                uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24);
}

StreamRead streamRead = nullptr;

// The error text is rewritten to name the file as shownPath shows it. Only not-found and
// not-supported stay FileStreamError, which lets callers fall back; any other stream error becomes
// RecordingReadError.
binary_data_t readStream(int fd, const fs::path& file, const std::string& stream) {
    try {
        return streamRead ? streamRead(fd, file, stream) : readFileStream(fd, file, stream);
    } catch (const FileStreamError& e) {
        // The stream's error names the file as the code page gives it: named as messages show it.
        std::string text = e.what();
        const std::string ansi = convertFromUtf8(file.string());
        const size_t at = text.find(ansi);
        if (at != std::string::npos) text.replace(at, ansi.size(), shownPath(file));
        // A stream that is there but cannot be read now may be read by a later run.
        if (e.code() != qv::syserr::ERROR_FILE_NOT_FOUND && e.code() != qv::syserr::ERROR_NOT_SUPPORTED)
            throw RecordingReadError(text);
        throw FileStreamError(text, e.code());
    }
}

// strtoll takes the leading decimal digits, so a name without any gives 0; values outside int32
// are clamped, so "99999999999.ogg" gives 2147483647.
int32_t leadingNumber(const std::string& ansiName) {
    const long long value = std::strtoll(ansiName.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The end is assumed 60 seconds after the start and clamped at int32's maximum: a start of
// 1700000000 gives an end of 1700000060.
void timesFromName(const fs::path& file, int32_t& start, int32_t& end) {
    start = leadingNumber(convertFromUtf8(file.filename().string()));
    const int64_t later = static_cast<int64_t>(start) + 60;
    end = static_cast<int32_t>(std::min<int64_t>(later, std::numeric_limits<int32_t>::max()));
}

// Times from the stream of the open file, else from the name.
void timesOf(int fd, const fs::path& file, int32_t& start, int32_t& end) {
    // A missing or short (under 8 bytes) Times stream, or any other non-retryable failure, falls
    // back to the name; a RecordingReadError is passed on so the recording is retried instead of
    // getting name-based times.
    try {
        const binary_data_t times = readStream(fd, file, "Times");
        if (times.size() >= 8) {
            start = leInt32(times, 0);
            end = leInt32(times, 4);
            return;
        }
    } catch (const RecordingReadError&) {
        throw;
    } catch (const std::exception&) {
    }
    timesFromName(file, start, end);
}

// The Extra stream's bytes become the text as they are; a FileStreamError for a missing stream
// reaches the caller.
std::string codeOf(int fd, const fs::path& file) {
    const binary_data_t code = readStream(fd, file, "Extra");
    return std::string(code.begin(), code.end());
}

// The file at `file` opened for reading its streams; when it cannot be
// opened, the error that reading the stream by its path gives.
qv::UniqueFd openForStream(const fs::path& file, const std::string& stream) {
    // Same flags as RecordingFile's open, so a FIFO in the file's place does not block.
    qv::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = qv::syserr::fromErrno(errno);
        FileStreamError error(
            composeString("Failed to open [%s:%s], err is %d", shownPath(file).c_str(), stream.c_str(), err),
            err);
        // Same split as readStream: not-found and not-supported become FileStreamError, which
        // readRecordingTimes turns into times from the name.
        if (err != qv::syserr::ERROR_FILE_NOT_FOUND && err != qv::syserr::ERROR_NOT_SUPPORTED)
            throw RecordingReadError(error.what());
        throw error;
    }
    return fd;
}

}  // namespace

namespace {

bool isControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == 0x98; }

// The text with every byte that `plain` refuses written as \xNN.
template <class Plain>
std::string escapedBytes(const std::string& text, Plain plain) {
    // Each refused byte becomes four characters, such as a newline written as \x0A.
    std::string shown;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (plain(byte))
            shown += c;
        else
            shown += composeString("\\x%02X", byte);
    }
    return shown;
}

}  // namespace

// When the ANSI form converts back to the same UTF-8, the ANSI bytes are shown; otherwise the
// UTF-8 bytes are shown with everything outside printable ASCII escaped. Backslash is always
// escaped so that a literal "\x" in a name cannot pass for an escape.
std::string shownPath(const fs::path& path) {
    const std::string ansi = ansiPath(path);
    if (convertToUtf8(ansi) == path.string())
        return escapedBytes(ansi, [](unsigned char b) { return !isControlByte(b) && b != '\\'; });
    return escapedBytes(path.string(), [](unsigned char b) { return b >= 0x20 && b < 0x7F && b != '\\'; });
}

std::string withoutControlBytes(const std::string& text) {
    return escapedBytes(text, [](unsigned char b) { return !isControlByte(b); });
}

// The terminal forms escape first and then convert the ANSI text to UTF-8.
std::string shownOnTerminal(const fs::path& path) { return convertToUtf8(shownPath(path)); }

std::string textOnTerminal(const std::string& text) { return convertToUtf8(withoutControlBytes(text)); }

void setRecordingRead(RecordingRead read) { recordingRead = read; }

void setStreamRead(StreamRead read) { streamRead = read; }

void ParseVideo(const fs::path& file, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature) {
    // Messages here name the file in its ANSI form, unlike RecordingFile, which uses shownPath.
    const std::string name = convertFromUtf8(file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error(composeString("Failed to open file [%s]", name.c_str()));
    ParseVideo(in, name, video, signature);
}

void ParseVideo(std::istream& in, const std::string& name, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature) {
    // A 1000-byte file ending 0x40 0x00 has a 64-byte signature at offset 934 and 934 video bytes
    // from offset 0.
    in.seekg(0, std::ios::end);
    const int64_t size = in ? static_cast<int64_t>(in.tellg()) : -1;
    if (size < 0) throw std::runtime_error(composeString("Failed to read file [%s]: no size", name.c_str()));
    if (size < 2) throw std::runtime_error("Incorrect video file");
    if (size > kMaxRecordingSize)
        throw std::runtime_error(composeString("Video file [%s] is 2 GiB or larger", name.c_str()));
    unsigned char trailer[2];
    readAt(in, name, size - 2, trailer, 2);
    const int64_t signatureSize = trailer[0] | trailer[1] << 8;
    // A zero length, or one that leaves no video byte, means the file carries no signature.
    if (signatureSize == 0 || signatureSize >= size - 2) throw std::runtime_error("file not labeled");
    const int64_t videoSize = size - 2 - signatureSize;
    signature.resize(static_cast<size_t>(signatureSize));
    readAt(in, name, videoSize, signature.data(), signatureSize);
    video.resize(static_cast<size_t>(videoSize));
    readAt(in, name, 0, video.data(), videoSize);
}

// Equal only for the same file (device and inode) with the same size and nanosecond modification
// and change times; the change time moves even when the modification time is set back.
bool RecordingFile::State::operator==(const State& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

RecordingFile::State RecordingFile::stateOf(const struct stat& st) {
    State state;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = st.st_size;
    state.modified = st.st_mtim;
    state.changed = st.st_ctim;
    return state;
}

// Opens and then splits; the OpenOnly constructor leaves split() to its caller.
RecordingFile::RecordingFile(const fs::path& file) : RecordingFile(file, OpenOnly{}) { split(); }

RecordingFile::RecordingFile(const fs::path& file, OpenOnly)
    : read(recordingRead ? recordingRead : &::pread), path(file), name(shownPath(file)) {
    // Not blocking: a FIFO put in the recording's place must not hold the run.
    fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Gone or out of reach now: a later run may read it.
        throw RecordingReadError(composeString("Failed to open file [%s]", name.c_str()));
    }
    struct stat st {};
    // A directory, FIFO or other non-regular file is a verdict, not a retry. The descriptor is
    // closed here because the destructor does not run for a constructor that throws.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        throw std::runtime_error(composeString("Failed to open file [%s]", name.c_str()));
    }
    // This is the baseline changeSinceOpened compares against.
    opened = stateOf(st);
}

void RecordingFile::split() {
    // The size comes from the open-time stat. A file that grows later is read only up to it, and
    // readVideo's final check reports the change.
    const int64_t size = opened.size;
    // A verdict on the layout holds only for a file that did not change while it was read.
    const auto layoutError = [&](const std::string& what) {
        const std::string changed = changeSinceOpened();
        if (!changed.empty()) throw RecordingReadError(changed);
        throw std::runtime_error(what);
    };
    if (size < 2) layoutError("Incorrect video file");
    if (size > kMaxRecordingSize)
        layoutError(composeString("Video file [%s] is 2 GiB or larger", name.c_str()));
    unsigned char trailer[2];
    // A short read of the trailer is a read failure, not a layout verdict, so it is always
    // retryable.
    int64_t got = preadFully(read, fd, trailer, 2, size - 2);
    if (got != 2) throw RecordingReadError(readFailure(name, got, 2, size - 2));
    const int64_t signatureSize = trailer[0] | trailer[1] << 8;
    if (signatureSize == 0 || signatureSize >= size - 2) layoutError("file not labeled");
    videoBytes = size - 2 - signatureSize;
    signatureBytes.resize(static_cast<size_t>(signatureSize));
    got = preadFully(read, fd, signatureBytes.data(), signatureSize, videoBytes);
    if (got != signatureSize) throw RecordingReadError(readFailure(name, got, signatureSize, videoBytes));
    ::posix_fadvise(fd, 0, videoBytes, POSIX_FADV_SEQUENTIAL);
}

RecordingFile::~RecordingFile() {
    if (fd >= 0) ::close(fd);
}

// Empty means unchanged; a failing fstat is reported as a read failure.
std::string RecordingFile::changeSinceOpened() const {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return composeString("Failed to read file [%s]: %s", name.c_str(), std::strerror(errno));
    return stateOf(st) == opened ? std::string()
                                 : composeString("File [%s] changed while it was read", name.c_str());
}

void RecordingFile::checkUnchanged() const {
    const std::string changed = changeSinceOpened();
    if (!changed.empty()) throw RecordingReadError(changed);
}

void RecordingFile::readTimes(int32_t& start, int32_t& end) const { timesOf(fd, path, start, end); }

std::string RecordingFile::marketPlaceCode() const { return codeOf(fd, path); }

// For 600 KiB of video the sink gets blocks of 256, 256 and 88 KiB. When the sink returns false,
// lastReadError stays empty, so a sink failure can be told from a read failure. The final change
// check fails the read when the file was altered while it was copied.
bool RecordingFile::readVideo(const std::function<bool(const unsigned char*, size_t)>& sink) const {
    lastReadError.clear();
    // Not zero-filled: every byte handed on was read into it first.
    const std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
    for (int64_t offset = 0; offset < videoBytes;) {
        const int64_t want = std::min<int64_t>(kBlockSize, videoBytes - offset);
        const int64_t got = preadFully(read, fd, block.get(), want, offset);
        if (got != want) {
            lastReadError = readFailure(name, got, want, offset);
            return false;
        }
        if (!sink(block.get(), static_cast<size_t>(got))) return false;
        offset += got;
    }
    lastReadError = changeSinceOpened();
    return lastReadError.empty();
}

// A missing or unsupported stream gives the times from the name, but other open failures are
// rethrown to be retried.
void readRecordingTimes(const fs::path& file, int32_t& start, int32_t& end) {
    qv::UniqueFd fd;
    try {
        fd = openForStream(file, "Times");
    } catch (const RecordingReadError&) {
        throw;
    } catch (const std::exception&) {
        timesFromName(file, start, end);
        return;
    }
    timesOf(fd.get(), file, start, end);
}

// Unlike the times, there is no fallback: an open failure or a missing stream reaches the caller.
std::string readMarketPlaceCode(const fs::path& file) {
    const qv::UniqueFd fd = openForStream(file, "Extra");
    return codeOf(fd.get(), file);
}
