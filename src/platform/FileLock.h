#pragma once
// An exclusive lock that keeps two processes out of the same work: a flock(2)
// lock on a lock file or a directory, held through this object's own open
// file description, so that the system releases it when the object closes it
// or the process ends, however it ends. Every holder takes the same kind of
// lock (flock); a lock file that another process locks with fcntl (a record
// or an open file description lock, which do not exclude flock) is taken as
// held too. The
// lock file stays in place (removing it would let a third process lock a new
// file while the second holds the old one).
#include <sys/types.h>

#include <filesystem>

#include "platform/UniqueFd.h"

namespace qv {

class ExclusiveFileLock {
public:
    enum class Outcome {
        Taken,          // this object holds the lock
        HeldElsewhere,  // another open description holds it (another process, or another object)
        Failed,         // the lock file cannot be opened or locked: error() says why
        CannotTell,     // whether another holds it cannot be told (/proc/locks unread: error() says why)
    };

    ExclusiveFileLock() = default;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Opens `file` for reading and writing, creating it 0600 when missing,
    // without following a link and without waiting on what is no regular file
    // (refused with EINVAL), then takes the lock without waiting. A lock file
    // that this user may read but not write is locked through a read-only
    // descriptor. Run by root, an empty lock file of root's (with no other
    // link) in a folder of another owner is given to that owner, so that a run as
    // root never locks the folder's owner out; one that the folder's owner
    // may not even read (left by an earlier run as root) is replaced by a
    // new one of the owner's, unless a process holds it (/proc/locks tells:
    // HeldElsewhere, or CannotTell when it cannot be read): a lock another
    // holds is never broken. A lock file held by another with flock or
    // fcntl (any lock on any part of it) is HeldElsewhere. A lock held
    // before is released first.
    Outcome tryLock(const std::filesystem::path& file);
    // Takes the lock of the directory itself (a link to one is followed),
    // which any user who may read the directory can take.
    Outcome tryLockDirectory(const std::filesystem::path& directory);
    void release() { fd_.reset(); }
    bool held() const { return fd_.valid(); }
    // The descriptor of the locked file or directory while it is held.
    int fd() const { return fd_.get(); }
    // The errno of the last Failed outcome.
    int error() const { return error_; }

private:
    Outcome lock(UniqueFd fd);

    UniqueFd fd_;
    int error_ = 0;
};

}  // namespace qv
