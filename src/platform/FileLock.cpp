#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

namespace {

constexpr int kLockFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Gives an empty lock file made or left by root to the owner of its folder.
void giveToFolderOwner(int fd, const struct stat& st, const std::filesystem::path& file) {
    // Only root's own empty file (a lock file holds nothing), and no hard link to a file elsewhere.
    if (::geteuid() != 0 || st.st_uid != 0 || st.st_nlink != 1 || st.st_size != 0) return;
    struct stat folder {};
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    if (::stat(parent.c_str(), &folder) != 0) return;
    if (folder.st_uid == st.st_uid && folder.st_gid == st.st_gid) return;
    // Best effort: the lock works all the same, only the owner's runs may not open it.
    (void)::fchown(fd, folder.st_uid, folder.st_gid);
}

// A lock file that this user may not open at all, of another owner, in a
// folder of this user's (left by a run as root of a build that did not hand
// it over) is replaced by a new one of this user's, so that it never locks
// the folder's owner out. True when it was replaced.
bool replaceUnopenableLockFile(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    struct stat st {
    }, folder{};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid == ::geteuid()) return false;
    if (::stat(parent.c_str(), &folder) != 0 || folder.st_uid != ::geteuid()) return false;
    std::string fresh = (parent / ("." + file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));  // 0600
    if (!fd.valid()) return false;
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace

ExclusiveFileLock::Outcome ExclusiveFileLock::tryLock(const std::filesystem::path& file) {
    release();
    error_ = 0;
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | kLockFileFlags, 0600));
    // flock needs no write access: a lock file of another owner that we may read still serves.
    if (!fd.valid() && errno == EACCES) {
        fd.reset(::open(file.c_str(), O_RDONLY | kLockFileFlags));
        if (!fd.valid() && replaceUnopenableLockFile(file))
            fd.reset(::open(file.c_str(), O_RDWR | kLockFileFlags));
        if (!fd.valid()) errno = EACCES;
    }
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        error_ = errno;
        return Outcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = EINVAL;
        return Outcome::Failed;
    }
    giveToFolderOwner(fd.get(), st, file);
    return lock(std::move(fd));
}

ExclusiveFileLock::Outcome ExclusiveFileLock::tryLockDirectory(const std::filesystem::path& directory) {
    release();
    error_ = 0;
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        error_ = errno;
        return Outcome::Failed;
    }
    return lock(std::move(fd));
}

ExclusiveFileLock::Outcome ExclusiveFileLock::lock(UniqueFd fd) {
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Outcome::HeldElsewhere;
        error_ = errno;
        return Outcome::Failed;
    }
    fd_ = std::move(fd);
    return Outcome::Taken;
}

}  // namespace qv
