#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/RegularFile.h"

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

// Whether any process holds a lock on the file of `st`, as /proc/locks lists
// the locks of the system (by device and inode): 1 held, 0 not, -1 when the
// list cannot be read (errno set).
int lockedBySomeone(const struct stat& st) {
    std::string locks;
    const int err = qv::readRegularFile("/proc/locks", locks);
    if (err != 0) {
        errno = err;
        return -1;
    }
    std::istringstream lines(locks);
    std::string line;
    while (std::getline(lines, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fd:00:5678 0 EOF": the device in hex, the inode in decimal.
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            unsigned devMajor = 0, devMinor = 0;
            uintmax_t inode = 0;
            int used = 0;
            if (std::sscanf(word.c_str(), "%x:%x:%ju%n", &devMajor, &devMinor, &inode, &used) == 3 &&
                used == static_cast<int>(word.size())) {
                if (inode == static_cast<uintmax_t>(st.st_ino) && devMajor == major(st.st_dev) &&
                    devMinor == minor(st.st_dev))
                    return 1;
                break;
            }
        }
    }
    return 0;
}

// What was done about a lock file that this user may not open at all.
enum class Unopenable { Replaced, Held, CannotTell, Kept };

// Such a lock file, of another owner, in a folder of this user's (left by a
// run as root of a build that did not hand it over) is replaced by a new one
// of this user's, so that it never locks the folder's owner out, unless a
// process holds it (or whether one does cannot be told, errno set): a held
// lock is never broken.
Unopenable replaceUnopenableLockFile(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    struct stat st {
    }, folder{};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Unopenable::Kept;
    const int locked = lockedBySomeone(st);
    if (locked < 0) return Unopenable::CannotTell;
    if (locked > 0) return Unopenable::Held;
    if (st.st_uid == ::geteuid()) return Unopenable::Kept;
    if (::stat(parent.c_str(), &folder) != 0 || folder.st_uid != ::geteuid()) return Unopenable::Kept;
    std::string fresh = (parent / ("." + file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));  // 0600
    if (!fd.valid()) return Unopenable::Kept;
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return Unopenable::Kept;
    }
    return Unopenable::Replaced;
}

}  // namespace

ExclusiveFileLock::Outcome ExclusiveFileLock::tryLock(const std::filesystem::path& file) {
    release();
    error_ = 0;
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | kLockFileFlags, 0600));
    // flock needs no write access: a lock file of another owner that we may read still serves.
    if (!fd.valid() && errno == EACCES) {
        fd.reset(::open(file.c_str(), O_RDONLY | kLockFileFlags));
        if (!fd.valid()) {
            switch (replaceUnopenableLockFile(file)) {
                case Unopenable::Held:
                    return Outcome::HeldElsewhere;
                case Unopenable::CannotTell:
                    error_ = errno;
                    return Outcome::CannotTell;
                case Unopenable::Replaced:
                    fd.reset(::open(file.c_str(), O_RDWR | kLockFileFlags));
                    break;
                case Unopenable::Kept:
                    break;
            }
        }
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
    const Outcome outcome = lock(std::move(fd));
    if (outcome != Outcome::Taken) return outcome;
    // A process that locks the file with fcntl (a record or an open file description lock, of any
    // kind) holds it too.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd_.get(), F_OFD_GETLK, &probe) != 0) {
        error_ = errno;
        release();
        return Outcome::Failed;
    }
    if (probe.l_type == F_UNLCK) return Outcome::Taken;
    release();
    return Outcome::HeldElsewhere;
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
