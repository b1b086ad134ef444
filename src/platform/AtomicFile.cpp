#include "platform/AtomicFile.h"

#include "platform/MadeFiles.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv::atomicfile {
namespace {
// Writes of this size reach the page cache several times faster than one
// write of many megabytes.
constexpr size_t kWriteChunk = 128 * 1024;
// ".<name>.XXXXXX" must itself be a valid name when <name> is.
constexpr size_t kTempNameExtra = 8;
constexpr size_t kTempSuffix = 6;
const char kTempChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The mode the new file gets: the permission bits of the regular file it
// replaces, else those of a freshly created file. The entry itself is looked
// at: a link's target says nothing about the store's file.
mode_t modeFor(const std::filesystem::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    return 0666 & ~made::currentUmask();
}

std::string directoryOf(const std::filesystem::path& target) {
    const std::filesystem::path dir = target.parent_path();
    return dir.empty() ? std::string(".") : dir.string();
}

// "<dir>/.<name>." with the name cut so that six more characters still fit.
std::string tempPrefix(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    if (name.size() > NAME_MAX - kTempNameExtra) name.resize(NAME_MAX - kTempNameExtra);
    return (target.parent_path() / ("." + name + ".")).string();
}

bool isTempName(const std::string& name) {
    if (name.size() < 1 + 1 + 1 + kTempSuffix || name[0] != '.') return false;
    const size_t dot = name.size() - kTempSuffix - 1;
    if (name[dot] != '.') return false;
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// A new file without a name in the directory, or -1 with errno set
// (EOPNOTSUPP, EISDIR or EINVAL: the file system cannot).
int openUnnamed(const std::string& dir) {
    return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Gives the complete unnamed file the hidden temporary name: 0 or errno.
int linkUnnamed(int fd, const std::string& prefix, std::string& temp) {
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof(kTempChars) - 2);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = prefix;
        for (size_t i = 0; i < kTempSuffix; ++i) temp += kTempChars[pick(random)];
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Starts the disk writes of what was written so far every few megabytes, so
// that the dirty pages of a large file stay few and a later sync finds
// little left to do.
class WriteBehind {
public:
    explicit WriteBehind(int fd) : fd(fd) {}
    void written(size_t size) {
        end += static_cast<off_t>(size);
        if (end - started < kStep) return;
        ::sync_file_range(fd, started, end - started, SYNC_FILE_RANGE_WRITE);
        started = end;
    }

private:
    static constexpr off_t kStep = 8 * 1024 * 1024;
    int fd;
    off_t started = 0, end = 0;
};

// Gives the complete file at `temp` the name `target` when nothing has it:
// 0 or errno (EEXIST when something has).
int renameNoReplace(const std::string& temp, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second name, then the temporary one goes.
    if (::link(temp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

int writeAll(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::min(left, kWriteChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? syserr::fromErrno(errno) : syserr::ERROR_DISK_FULL;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}
}  // namespace

int replaceFile(const std::filesystem::path& target, const void* data, size_t size, Step& failed) {
    return replaceFile(
        target, [data, size](const WriteBlock& write) { return write(data, size); }, failed);
}

namespace {

int writeAndPlace(const std::filesystem::path& target, const std::function<int(const WriteBlock&)>& produce,
                  Step& failed, bool replace) {
    const std::string prefix = tempPrefix(target);
    const mode_t mode = modeFor(target);
    std::string temp;
    bool named = false;
    UniqueFd fd(openUnnamed(directoryOf(target)));
    if (!fd.valid() && unnamedUnsupported(errno)) {
        temp = prefix + "XXXXXX";
        fd.reset(::mkostemp(temp.data(), O_CLOEXEC));
        named = fd.valid();
    }
    if (!fd.valid()) {
        failed = Step::Create;
        return syserr::fromErrno(errno);
    }
    // Held until the file is renamed: a cleaner never takes a living writer's
    // file for a stale one.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    int err = ::fchmod(fd.get(), mode) != 0 ? syserr::fromErrno(errno) : 0;
    if (!err) {
        WriteBehind behind(fd.get());
        err = produce([&](const void* data, size_t size) {
            const int writeErr = writeAll(fd.get(), data, size);
            if (!writeErr) behind.written(size);
            return writeErr;
        });
    }
    failed = Step::Write;
    if (!err && !named) {
        if (const int linkErr = linkUnnamed(fd.get(), prefix, temp)) {
            err = syserr::fromErrno(linkErr);
            failed = Step::Replace;
        } else {
            named = true;
        }
    }
    if (fd.close() != 0 && !err) {
        err = syserr::fromErrno(errno);
        failed = Step::Write;
    }
    if (!err) {
        const int placeErr = replace ? (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno)
                                     : renameNoReplace(temp, target);
        if (placeErr) {
            err = syserr::fromErrno(placeErr);
            failed = Step::Replace;
        }
    }
    if (err && named) ::unlink(temp.c_str());
    return err;
}

}  // namespace

int replaceFile(const std::filesystem::path& target, const std::function<int(const WriteBlock&)>& produce,
                Step& failed) {
    return writeAndPlace(target, produce, failed, true);
}

int createFile(const std::filesystem::path& target, const std::function<int(const WriteBlock&)>& produce,
               Step& failed) {
    return writeAndPlace(target, produce, failed, false);
}

int removeStaleTemporaries(const std::filesystem::path& directory) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return 0;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing))
        if (isTempName(entry->d_name)) candidates.emplace_back(entry->d_name);
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : candidates) {
        UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        struct stat listed {};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || opened.st_nlink != 1)
            continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(dir.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
            listed.st_dev != opened.st_dev || listed.st_ino != opened.st_ino)
            continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace qv::atomicfile
