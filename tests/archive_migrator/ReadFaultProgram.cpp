// The migration program whose reads of recordings fail once with EIO: the
// first read of the part that QV_TEST_READ_FAULT names, "trailer",
// "signature" or "video" (a block of video bytes after the first), or of the
// named stream "Times" or "Extra".
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Utils/StringUtils.h"
#include "archive_migrator/MigrationRun.h"
#include "archive_migrator/VideoRecording.h"
#include "platform/SysError.h"

namespace {

std::string part;
bool failed = false;

ssize_t failOnce(int fd, void* into, size_t size, off_t offset) {
    struct stat st {};
    unsigned char trailer[2];
    if (!failed && ::fstat(fd, &st) == 0 && st.st_size >= 2 && ::pread(fd, trailer, 2, st.st_size - 2) == 2) {
        const off_t signatureAt = st.st_size - 2 - (trailer[0] | trailer[1] << 8);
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

binary_data_t failStreamOnce(const std::filesystem::path& file, const std::string& stream) {
    if (!failed && stream == part) {
        failed = true;
        const int err = qv::syserr::fromErrno(EIO);
        throw FileStreamError(
            composeString("Failed to read from [%s:%s], err is %d", file.c_str(), stream.c_str(), err), err);
    }
    return readFileStream(file, stream);
}

}  // namespace

int main() {
    const char* fault = std::getenv("QV_TEST_READ_FAULT");
    part = fault ? fault : "";
    setRecordingRead(&failOnce);
    setStreamRead(&failStreamOnce);
    return runMigration();
}
