/*
 * Stores named streams as extended attributes reached through the descriptor that StreamFile
 * holds. One of the open calls must succeed first. After that, size, read and write all act on
 * that descriptor, add the "user." prefix through attrName and map errno through
 * syserr::fromErrno.
 */
#include "platform/Xattr.h"

#include "platform/SysError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qv::xattr {
namespace {
std::string attrName(const std::string& stream) { return "user." + stream; }
}  // namespace

int StreamFile::openExisting(const std::string& path) {
    // Closes any earlier descriptor first, so a failed open leaves the object without one.
    fd_.reset();
    // Opening never waits: a named pipe without a writer is opened at once.
    fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd_.valid() ? 0 : syserr::fromErrno(errno);
}

int StreamFile::openDescriptor(int fd) {
    // The duplicate keeps the caller's descriptor for the caller to close; the copy is
    // close-on-exec.
    fd_.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return fd_.valid() ? 0 : syserr::fromErrno(errno);
}

int StreamFile::openForWrite(const std::string& path) {
    fd_.reset();
    // A named pipe without a reader is refused (ENXIO) instead of waited for.
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
    return fd_.valid() ? 0 : syserr::fromErrno(errno);
}

int StreamFile::size(const std::string& stream, size_t& out) const {
    // A null buffer of length 0 asks only for the attribute's size.
    ssize_t n = ::fgetxattr(fd_.get(), attrName(stream).c_str(), nullptr, 0);
    if (n < 0) return syserr::fromErrno(errno);
    out = static_cast<size_t>(n);
    return 0;
}

int StreamFile::read(const std::string& stream, uint8_t* buf, size_t capacity, size_t& got) const {
    got = 0;
    ssize_t n = ::fgetxattr(fd_.get(), attrName(stream).c_str(), buf, capacity);
    if (n < 0) return syserr::fromErrno(errno);
    got = static_cast<size_t>(n);
    return 0;
}

int StreamFile::write(const std::string& stream, const uint8_t* data, size_t size) const {
    // A zero-length write still passes a non-null pointer, leaving an existing but empty stream.
    static const uint8_t kEmpty = 0;
    if (::fsetxattr(fd_.get(), attrName(stream).c_str(), size ? data : &kEmpty, size, 0) != 0)
        return syserr::fromErrno(errno);
    return 0;
}

}  // namespace qv::xattr
