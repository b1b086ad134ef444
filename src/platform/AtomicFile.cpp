#include "platform/AtomicFile.h"

#include "platform/SysError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace qv::atomicfile {
namespace {
// Writes of this size reach the page cache several times faster than one
// write of many megabytes.
constexpr size_t kWriteChunk = 128 * 1024;
}  // namespace

int replaceFile(const std::filesystem::path& target, const void* data, size_t size, Step& failed) {
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        failed = Step::Create;
        return syserr::fromErrno(errno);
    }
    int err = 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (left > 0) {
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
