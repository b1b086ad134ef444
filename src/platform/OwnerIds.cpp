#include "platform/OwnerIds.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace qv {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Puts the names of `path` in front of those still to walk (kept last first).
void walkNext(const std::filesystem::path& path, std::vector<std::string>& rest) {
    std::vector<std::string> names;
    for (const std::filesystem::path& name : path.relative_path())
        if (!name.empty() && name != ".") names.push_back(name.string());
    rest.insert(rest.end(), names.rbegin(), names.rend());
}

// The target of the link open (O_PATH) at `fd`.
bool linkTarget(int fd, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The absolute form of `path` (a relative one from the working directory); empty, with `error` set,
// when the working directory cannot be told.
std::filesystem::path absolutePath(const std::filesystem::path& path, int& error) {
    if (!path.is_relative()) return path;
    std::vector<char> cwd(4096);
    if (!::getcwd(cwd.data(), cwd.size())) {
        error = errno;
        return std::filesystem::path();
    }
    return std::filesystem::path(cwd.data()) / path;
}

// The passwd entry of `user` in `buffer`: 0, kNoPasswdEntry or the errno of the lookup.
int passwdEntry(uid_t user, struct passwd& entry, std::vector<char>& buffer) {
    buffer.resize(16384);
    for (;;) {
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 22)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (found) return 0;
        return rc == 0 || rc == ENOENT || rc == ESRCH ? kNoPasswdEntry : rc;
    }
}

// Closes every descriptor above standard error: what the process inherited
// stays with the one who gave it.
void closeInheritedDescriptors() {
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
    // Without close_range: the descriptors that /proc lists, or every number allowed.
    std::vector<int> open;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const struct dirent* e = ::readdir(fds)) {
            const int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != own) open.push_back(fd);
        }
        ::closedir(fds);
        for (const int fd : open) ::close(fd);
        return;
    }
    struct rlimit limit {};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY
                        ? static_cast<int>(std::min<rlim_t>(limit.rlim_max, 1 << 20))
                        : 1 << 16;
    for (int fd = 3; fd < top; ++fd) ::close(fd);
}

}  // namespace

FolderOwner ownerOfPath(const std::filesystem::path& folder, int& error) {
    error = 0;
    const std::filesystem::path path = absolutePath(folder, error);
    if (error) return FolderOwner{};
    const auto fail = [&error](int err) {
        error = err ? err : EIO;
        return FolderOwner{};
    };
    std::vector<std::string> rest;
    walkNext(path, rest);
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) return fail(errno);
    std::filesystem::path walked = "/";  // the folder open at `at`
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.back();
        rest.pop_back();
        // Each entry is opened itself (a link as the link) and looked at through what was opened.
        UniqueFd entry(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.valid() && errno == ENOENT) {
            // Past a missing folder ".." leads somewhere that cannot be looked at before it is made:
            // nothing is made for a path whose owner is still unknown.
            if (std::find(rest.begin(), rest.end(), "..") != rest.end()) return fail(ENOENT);
            // Still root's path: root makes the folder in its own folder, writable by root alone; what
            // another put there meanwhile is looked at as it is. A folder root cannot make is the run's
            // to report.
            if (::mkdirat(at.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return FolderOwner{};
            entry.reset(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat st {};
        if (!entry.valid() || ::fstat(entry.get(), &st) != 0) return fail(errno);
        if (st.st_uid != 0) return FolderOwner{st.st_uid, st.st_gid, walked / name};
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > kMaxLinks) return fail(ELOOP);
            if (!linkTarget(entry.get(), target)) return fail(errno);
            if (!target.empty() && target.front() == '/') {
                at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!at.valid()) return fail(errno);
                walked = "/";
            }
            walkNext(target, rest);
        } else if (S_ISDIR(st.st_mode)) {
            at = std::move(entry);
            walked = name == ".." ? walked.parent_path() : walked / name;
        } else if (!rest.empty()) {
            return fail(ENOTDIR);
        }
    }
    return FolderOwner{};
}

int becomeUser(const FolderOwner& owner) {
    const uid_t user = owner.user;
    if (::geteuid() != 0 || user == 0) return 0;
    // Everything is looked up before the descriptors are closed, so that no lookup is left holding one.
    struct passwd entry {};
    std::vector<char> buffer;
    const int found = passwdEntry(user, entry, buffer);
    if (found != 0) return found;
    const gid_t group = entry.pw_gid;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(entry.pw_name, group, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            break;
        }
        if (count <= static_cast<int>(groups.size())) return EINVAL;
        groups.resize(static_cast<size_t>(count));
    }
    ::endpwent();
    ::endgrent();
    closeInheritedDescriptors();
    if (::setgroups(groups.size(), groups.data()) != 0) return errno;
    if (::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0) return errno;
    // Taking the ids made the process not dumpable (whatever fs.suid_dumpable says it stays so): the
    // user can neither trace it nor read its memory, environment or descriptors.
    if (::prctl(PR_SET_DUMPABLE, 0) != 0) return errno;
    return 0;
}

std::filesystem::path folderOthersMayChange(const std::filesystem::path& folder, int& error) {
    error = 0;
    const std::filesystem::path path = absolutePath(folder, error);
    if (error) return std::filesystem::path();
    const uid_t me = ::geteuid();
    // A folder its group may write is safe when that group is this user's own, with no other member.
    bool ownGroupKnown = false, ownGroupAlone = false;
    gid_t ownGroup = 0;
    const auto groupIsOwn = [&](gid_t gid) {
        if (!ownGroupKnown) {
            ownGroupKnown = true;
            struct passwd entry {};
            std::vector<char> buffer;
            if (passwdEntry(me, entry, buffer) == 0) {
                ownGroup = entry.pw_gid;
                const std::string name = entry.pw_name;
                struct group g {};
                struct group* got = nullptr;
                std::vector<char> groupBuffer(16384);
                int rc = 0;
                while ((rc = ::getgrgid_r(ownGroup, &g, groupBuffer.data(), groupBuffer.size(), &got)) == ERANGE &&
                       groupBuffer.size() < (1u << 22))
                    groupBuffer.resize(groupBuffer.size() * 2);
                ownGroupAlone = true;
                if (rc == 0 && got)
                    for (char** member = g.gr_mem; *member; ++member)
                        if (name != *member) ownGroupAlone = false;
            }
            ::endpwent();
            ::endgrent();
        }
        return ownGroupAlone && gid == ownGroup;
    };
    const auto othersMayWrite = [&](const struct stat& st) {
        return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !groupIsOwn(st.st_gid));
    };
    const auto ours = [me](const struct stat& st) { return st.st_uid == 0 || st.st_uid == me; };
    std::vector<std::string> rest;
    walkNext(path, rest);
    UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat atStat {};
    if (!at.valid() || ::fstat(at.get(), &atStat) != 0) {
        error = errno ? errno : EIO;
        return std::filesystem::path();
    }
    std::filesystem::path walked = "/";  // the folder open at `at`
    bool atIsFolder = true;
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.back();
        rest.pop_back();
        if (!ours(atStat)) {
            error = EACCES;
            return walked;
        }
        UniqueFd entry(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        // A missing name is made by this process later, where no one else may have put it first.
        if (!entry.valid() && errno == ENOENT)
            return othersMayWrite(atStat) && !(atStat.st_mode & S_ISVTX) ? walked : std::filesystem::path();
        if (!entry.valid() || ::fstat(entry.get(), &st) != 0) {
            error = errno ? errno : EIO;
            return std::filesystem::path();
        }
        // In a sticky folder only root, the folder's owner and the entry's owner may move the entry.
        if (othersMayWrite(atStat) && !((atStat.st_mode & S_ISVTX) && ours(st))) return walked;
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > kMaxLinks || !linkTarget(entry.get(), target)) {
                error = links > kMaxLinks ? ELOOP : errno;
                return std::filesystem::path();
            }
            if (!target.empty() && target.front() == '/') {
                at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!at.valid() || ::fstat(at.get(), &atStat) != 0) {
                    error = errno ? errno : EIO;
                    return std::filesystem::path();
                }
                walked = "/";
            }
            walkNext(target, rest);
        } else if (S_ISDIR(st.st_mode)) {
            at = std::move(entry);
            atStat = st;
            walked = name == ".." ? walked.parent_path() : walked / name;
        } else if (!rest.empty()) {
            error = ENOTDIR;
            return std::filesystem::path();
        } else {
            atIsFolder = false;
        }
    }
    // The folder itself counts too (the sticky bit keeps what this process puts in it).
    if (atIsFolder) {
        if (!ours(atStat)) {
            error = EACCES;
            return walked;
        }
        if (othersMayWrite(atStat) && !(atStat.st_mode & S_ISVTX)) return walked;
    }
    return std::filesystem::path();
}

}  // namespace qv
