/*
 * Out-of-line closing for UniqueFd, so that resetting and explicit closing share one ownership
 * rule.
 */
#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace qv {

void UniqueFd::reset(int fd) noexcept {
    // Resetting to the descriptor already held keeps it open.
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

// release() runs first, so the object holds nothing even when close fails.
int UniqueFd::close() noexcept { return ::close(release()); }

}  // namespace qv
