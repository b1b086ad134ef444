// The migration program whose reads of recordings fail once with EIO: the
// first read of the part that QV_TEST_READ_FAULT names, "trailer",
// "signature" or "video" (a block of video bytes after the first), or of the
// named stream "Times" or "Extra". Other values change a recording while the
// run reads it, once:
//   "flip"     a byte of the video is flipped before its first block is read
//              and put back right after;
//   "grow"     the bytes of the file QV_TEST_READ_FAULT_WITH are appended to
//              the recording before its first read;
//   "streams"  the streams Times (1700000000, 1700000600) and Extra ("MOEX")
//              are set while "Times" is read (after the read);
//   "streams-of-other"  the same streams are set on the recording
//              QV_TEST_READ_FAULT_WITH at the first read of another recording;
//   "add"      the file QV_TEST_READ_FAULT_WITH is moved into the recording's
//              folder at the first read;
//   "add-at-rename"   the file QV_TEST_READ_FAULT_WITH is moved into the source
//              folder just before the folder is renamed;
//   "swap-at-rename"  the source folder is moved to QV_TEST_READ_FAULT_WITH
//              and the folder "swapped-in" beside it takes its name just
//              before the rename.
// QV_TEST_STILL_WRITTEN_SECONDS, when set, is how recently a recording must
// have changed to be taken as still being written (0: never).
// QV_TEST_HOLD, when set, names a FIFO: once the run has taken the ids it
// acts with, it opens the FIFO for reading and waits there until the test
// has opened it for writing and closed it again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Utils/FileUtils.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "archive_migrator/MigrationRun.h"
#include "archive_migrator/VideoRecording.h"
#include "platform/SysError.h"

namespace fs = std::filesystem;

namespace {

std::string part;
fs::path with;
bool failed = false;

fs::path pathOf(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)); }

void setStreams(const fs::path& file) {
    writeFileStream(file, "Times", binary_data_t{0x00, 0xF1, 0x53, 0x65, 0x58, 0xF3, 0x53, 0x65});
    writeFileStream(file, "Extra", binary_data_t{'M', 'O', 'E', 'X'});
}

// Changes the recording open at `fd` as `part` says, before a read at `offset`; true when it did.
bool change(int fd, off_t offset, off_t signatureAt) {
    if (part == "flip") return offset == 0 && signatureAt > 10;
    if (part == "grow") {
        const binary_data_t rest = [] {
            binary_data_t bytes;
            readFileContents(with, bytes);
            return bytes;
        }();
        const int out = ::open(pathOf(fd).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const bool done =
            out >= 0 && ::write(out, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
        if (out >= 0) ::close(out);
        return done;
    }
    if (part == "streams-of-other") {
        if (pathOf(fd) == with) return false;
        setStreams(with);
        return true;
    }
    if (part == "add") {
        fs::rename(with, pathOf(fd).parent_path() / with.filename());
        return true;
    }
    return false;
}

// Flips the byte at offset 10 of the file open at `fd` (through a descriptor of its own).
void flipByte(int fd) {
    const int out = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    unsigned char byte = 0;
    if (out < 0 || ::pread(out, &byte, 1, 10) != 1) std::abort();
    byte ^= 0xFF;
    if (::pwrite(out, &byte, 1, 10) != 1) std::abort();
    ::close(out);
}

ssize_t failOnce(int fd, void* into, size_t size, off_t offset) {
    struct stat st {};
    unsigned char trailer[2];
    if (!failed && ::fstat(fd, &st) == 0 && st.st_size >= 2 && ::pread(fd, trailer, 2, st.st_size - 2) == 2) {
        const off_t signatureAt = st.st_size - 2 - (trailer[0] | trailer[1] << 8);
        if (change(fd, offset, signatureAt)) {
            failed = true;
            if (part != "flip") return ::pread(fd, into, size, offset);
            flipByte(fd);
            const ssize_t got = ::pread(fd, into, size, offset);
            flipByte(fd);
            return got;
        }
        const bool hit = part == "trailer"     ? offset == st.st_size - 2
                         : part == "signature" ? offset == signatureAt
                                               : part == "video" && offset > 0 && offset < signatureAt;
        if (hit) {
            failed = true;
            errno = EIO;
            return -1;
        }
    }
    return ::pread(fd, into, size, offset);
}

binary_data_t failStreamOnce(int fd, const fs::path& file, const std::string& stream) {
    if (!failed && part == "streams" && stream == "Times") {
        failed = true;
        try {
            const binary_data_t times = readFileStream(fd, file, stream);
            setStreams(file);
            return times;
        } catch (...) {
            setStreams(file);
            throw;
        }
    }
    if (!failed && stream == part) {
        failed = true;
        const int err = qv::syserr::fromErrno(EIO);
        throw FileStreamError(
            composeString("Failed to read from [%s:%s], err is %d", file.c_str(), stream.c_str(), err), err);
    }
    return readFileStream(fd, file, stream);
}

}  // namespace

int main() {
    const char* fault = std::getenv("QV_TEST_READ_FAULT");
    part = fault ? fault : "";
    const char* withFile = std::getenv("QV_TEST_READ_FAULT_WITH");
    with = withFile ? withFile : "";
    setRecordingRead(&failOnce);
    setStreamRead(&failStreamOnce);
    RunOptions options;
    if (const char* seconds = std::getenv("QV_TEST_STILL_WRITTEN_SECONDS"))
        options.stillWritten = std::chrono::seconds(std::atoi(seconds));
    const fs::path source = fs::path(GetApplicationPath()) / "video";
    if (part == "add-at-rename")
        options.beforeRename = [source] { fs::rename(with, source / with.filename()); };
    if (part == "swap-at-rename")
        options.beforeRename = [source] {
            fs::rename(source, with);
            fs::rename(source.parent_path() / "swapped-in", source);
        };
    if (const char* hold = std::getenv("QV_TEST_HOLD"))
        options.afterTakingIds = [fifo = std::string(hold)] {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) std::abort();
            char byte;
            for (;;) {
                const ssize_t n = ::read(fd, &byte, 1);
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                break;
            }
            ::close(fd);
        };
    return runMigration(options);
}
