/*
 * Makes folders and append-only files with modes taken from the umask, set explicitly after
 * creation. Each new object is made private first (0700 or 0600) and then opened without following
 * links before fchmod gives it the final mode. currentUmask reads the mask from /proc so the
 * process-wide value is never changed.
 */
#include "platform/MadeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/UniqueFd.h"

namespace qv::made {

mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    // This fallback is used when /proc cannot be read or has no Umask line.
    return 022;
}

int makeFolders(const std::filesystem::path& folder) {
    // With umask 022 this gives 0755.
    const mode_t mode = 0777 & ~currentUmask();
    std::filesystem::path made;
    for (const std::filesystem::path& name : folder) {
        made /= name;
        // The path is still accumulated for these names; only making them is skipped.
        if (name.empty() || name == "/" || name == "." || name == "..") continue;
        // Made 0700, so that no one else can reach into it before it has its mode.
        if (::mkdir(made.c_str(), 0700) != 0) {
            // A name that already exists is passed over without a mode change, and the stat at the
            // end checks that it is a folder.
            if (errno == EEXIST) continue;
            return errno;
        }
        // O_NOFOLLOW makes this fail if a link was put in place of the new folder, so fchmod never
        // reaches the link's target.
        UniqueFd fresh(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fresh.valid() || ::fchmod(fresh.get(), mode) != 0) return errno;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int openForAppend(const std::filesystem::path& file) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // An attempt is retried only when another process creates the file between the plain open and
    // the exclusive create.
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd fd(::open(file.c_str(), kFlags));
        if (!fd.valid() && errno == ENOENT) {
            // The file is made 0600 and widened by fchmod afterwards, so a default ACL cannot
            // decide its mode.
            fd.reset(::open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
            if (!fd.valid() && errno == EEXIST) continue;  // made by another meanwhile
            if (fd.valid() && ::fchmod(fd.get(), 0666 & ~currentUmask()) != 0) return -1;
        }
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return -1;
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        // Writes wait as usual.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        // O_NONBLOCK only keeps the open from hanging on a FIFO; it is cleared here so that later
        // writes block normally.
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
        return fd.release();
    }
    errno = EEXIST;
    return -1;
}

int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is reported as EIO, so the loop cannot spin forever.
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace qv::made
