#include "platform/AtomicFile.h"

#include "platform/SysError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::atomicfile {
namespace {
// Writes of this size reach the page cache several times faster than one
// write of many megabytes.
constexpr size_t kWriteChunk = 128 * 1024;
// ".<name>.XXXXXX" must itself be a valid name when <name> is.
constexpr size_t kTempNameExtra = 8;

// The process's file mode creation mask, read without changing it.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// The mode the new file gets: that of the file it replaces, else that of a
// freshly created file.
mode_t modeFor(const std::filesystem::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0666 & ~currentUmask();
}
}  // namespace

int replaceFile(const std::filesystem::path& target, const void* data, size_t size, Step& failed) {
    std::string name = target.filename().string();
    if (name.size() > NAME_MAX - kTempNameExtra) name.resize(NAME_MAX - kTempNameExtra);
    std::string temp = (target.parent_path() / ("." + name + ".XXXXXX")).string();
    const mode_t mode = modeFor(target);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        failed = Step::Create;
        return syserr::fromErrno(errno);
    }
    int err = ::fchmod(fd, mode) != 0 ? syserr::fromErrno(errno) : 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (!err && left > 0) {
        const ssize_t n = ::write(fd, p, std::min(left, kWriteChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? syserr::fromErrno(errno) : syserr::ERROR_DISK_FULL;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && !err) err = syserr::fromErrno(errno);
    failed = Step::Write;
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0) {
        err = syserr::fromErrno(errno);
        failed = Step::Replace;
    }
    if (err) ::unlink(temp.c_str());
    return err;
}

}  // namespace qv::atomicfile
