/*
 * Reads files only when they are regular files. openRegularFile opens the path without blocking,
 * checks the type on the descriptor itself and then switches it back to blocking reads.
 * readOpenFile drains a descriptor into a string with a size cap, and readRegularFile chains the
 * two calls with no practical cap.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace qv {

int openRegularFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    // Closed before errno is set, because reset keeps errno as it was.
    if (!S_ISREG(st.st_mode)) {
        fd.reset();
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK was only needed for the open; clearing it makes later reads block normally.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

int readOpenFile(int fd, std::string& content, std::int64_t limit, std::int64_t& size) {
    content.clear();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // Checked before appending, so `content` never exceeds `limit`. The reported size counts
        // the bytes of the chunk that crossed it.
        if (static_cast<std::int64_t>(content.size()) + n > limit) {
            size = static_cast<std::int64_t>(content.size()) + n;
            return EFBIG;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

int readRegularFile(const std::filesystem::path& path, std::string& content) {
    content.clear();
    UniqueFd fd(openRegularFile(path));
    if (!fd.valid()) return errno;
    std::int64_t size = 0;
    // INT64_MAX as the limit means EFBIG cannot occur in practice.
    return readOpenFile(fd.get(), content, INT64_MAX, size);
}

}  // namespace qv
