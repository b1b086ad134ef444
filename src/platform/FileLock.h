#pragma once
// An exclusive lock that keeps two processes out of the same work: a lock on
// a lock file, held through this object's own open file description, so that
// the system releases it when the object closes it or the process ends,
// however it ends. The lock file stays in place (removing it would let a
// third process lock a new file while the second holds the old one).
#include <filesystem>

#include "platform/UniqueFd.h"

namespace qv {

class ExclusiveFileLock {
public:
    enum class Outcome {
        Taken,          // this object holds the lock
        HeldElsewhere,  // another open description holds it (another process, or another object)
        Failed,         // the lock file cannot be opened or locked: error() says why
    };

    ExclusiveFileLock() = default;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Opens `file` for reading and writing, creating it 0600 when missing,
    // without following a link and without waiting on what is no regular file
    // (refused with EINVAL), then takes the lock without waiting. A lock
    // held before is released first.
    Outcome tryLock(const std::filesystem::path& file);
    void release() { fd_.reset(); }
    bool held() const { return fd_.valid(); }
    // The errno of the last Failed outcome.
    int error() const { return error_; }

private:
    UniqueFd fd_;
    int error_ = 0;
};

}  // namespace qv
