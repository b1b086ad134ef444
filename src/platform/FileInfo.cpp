#include "platform/FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::fileinfo {

bool creationTimeOfWritableFile(const std::string& path, int64_t& seconds) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct statx sx {};
    bool ok = false;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &sx) == 0) {
        seconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        ok = true;
    }
    ::close(fd);
    return ok;
}

}  // namespace qv::fileinfo
