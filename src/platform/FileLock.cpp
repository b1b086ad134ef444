#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

ExclusiveFileLock::Outcome ExclusiveFileLock::tryLock(const std::filesystem::path& file) {
    release();
    error_ = 0;
    UniqueFd fd(
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        error_ = errno;
        return Outcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = EINVAL;
        return Outcome::Failed;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // the whole file, however long it grows
    for (;;) {
        if (::fcntl(fd.get(), F_OFD_SETLK, &lock) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return Outcome::HeldElsewhere;
        error_ = errno;
        return Outcome::Failed;
    }
    fd_ = std::move(fd);
    return Outcome::Taken;
}

}  // namespace qv
