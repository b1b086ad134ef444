/*
 * Reads a file's birth time, or its status-change time where there is none, through a descriptor
 * opened for reading and writing.
 */
#include "platform/FileInfo.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::fileinfo {

bool creationTimeOfWritableFile(const std::string& path, int64_t& seconds) {
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct statx sx {};
    // An empty path with AT_EMPTY_PATH stats the open descriptor itself, so the path is not looked
    // up a second time.
    if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &sx) != 0) return false;
    seconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    return true;
}

}  // namespace qv::fileinfo
