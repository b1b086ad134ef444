#include "platform/OwnerIds.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Who besides a user (and root) may write a folder: others by the mode or
// the access ACL, a group unless it is the user's own, and a user named in
// the access ACL.
class WritersOf {
public:
    explicit WritersOf(uid_t user) : user(user) {}

    // 1 when a user other than root and this one may write the folder open
    // (O_PATH) at `fd` of status `st`, 0 when none may, -errno when its ACL
    // cannot be read.
    int othersMayWrite(int fd, const struct stat& st) const {
        if (st.st_mode & S_IWOTH) return 1;
        std::string acl;
        const int err = accessAcl(fd, acl);
        if (err == ENODATA || err == ENOTSUP) return (st.st_mode & S_IWGRP) && !groupIsOwn(st.st_gid) ? 1 : 0;
        if (err) return -err;
        // "version 2, then entries of tag u16, permissions u16 and id u32", little-endian.
        const auto number = [&acl](size_t at, size_t bytes) {
            uint32_t value = 0;
            for (size_t i = 0; i < bytes; ++i)
                value |= uint32_t(static_cast<unsigned char>(acl[at + i])) << (8 * i);
            return value;
        };
        if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || number(0, 4) != 2) return -EINVAL;
        constexpr uint32_t kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20, kWrite = 2;
        bool maskWrites = true, named = false;
        for (size_t at = 4; at < acl.size(); at += 8) {
            const uint32_t tag = number(at, 2), writes = number(at + 2, 2) & kWrite, id = number(at + 4, 4);
            if (tag == kMask) maskWrites = writes;
            if (tag == kOther && writes) return 1;
            if (!writes) continue;
            // The owner's group and the named entries act only through the mask.
            if ((tag == kUser && id != 0 && id != user) || (tag == kGroup && !groupIsOwn(id)) ||
                (tag == kGroupObj && !groupIsOwn(st.st_gid)))
                named = true;
        }
        return maskWrites && named ? 1 : 0;
    }

private:
    // The user's own group, with no other member: the group of the user's
    // passwd entry, which lists no other member and is no other user's
    // passwd group.
    bool groupIsOwn(gid_t group) const {
        if (!ownGroupKnown) {
            ownGroupKnown = true;
            struct passwd entry {};
            std::vector<char> buffer;
            if (passwdEntry(user, entry, buffer) == 0) {
                ownGroup = entry.pw_gid;
                ownGroupAlone = groupHasNoOtherMember(ownGroup, entry.pw_name);
            }
            ::endpwent();
            ::endgrent();
        }
        return ownGroupAlone && group == ownGroup;
    }

    bool groupHasNoOtherMember(gid_t group, const std::string& name) const {
        struct group g {};
        struct group* got = nullptr;
        std::vector<char> buffer(16384);
        int rc = 0;
        while ((rc = ::getgrgid_r(group, &g, buffer.data(), buffer.size(), &got)) == ERANGE &&
               buffer.size() < (1u << 22))
            buffer.resize(buffer.size() * 2);
        if (rc != 0) return false;
        if (got)
            for (char** member = g.gr_mem; *member; ++member)
                if (name != *member) return false;
        // Members by their passwd entry are listed nowhere else.
        bool alone = true;
        ::setpwent();
        while (const struct passwd* other = ::getpwent())
            if (other->pw_gid == group && other->pw_uid != user) alone = false;
        ::endpwent();
        return alone;
    }

    // The access ACL of the file open (O_PATH) at `fd`, as stored: 0, or the errno of the read
    // (ENODATA: none; ENOTSUP: the file system keeps none).
    static int accessAcl(int fd, std::string& acl) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (;;) {
            const ssize_t size = ::getxattr(self.c_str(), "system.posix_acl_access", nullptr, 0);
            if (size < 0) return errno == EOPNOTSUPP ? ENOTSUP : errno;
            acl.resize(static_cast<size_t>(size));
            const ssize_t got = ::getxattr(self.c_str(), "system.posix_acl_access", acl.data(), acl.size());
            if (got >= 0) {
                acl.resize(static_cast<size_t>(got));
                return 0;
            }
            if (errno != ERANGE) return errno == EOPNOTSUPP ? ENOTSUP : errno;
        }
    }

    uid_t user;
    mutable bool ownGroupKnown = false, ownGroupAlone = false;
    mutable gid_t ownGroup = 0;
};

// The folder a walk of a path has reached: open (O_PATH) at `fd`, its status and its path as walked.
struct WalkedFolder {
    UniqueFd fd;
    struct stat st {};
    std::filesystem::path path;
};

// What a walk's visitor says of a name.
enum class WalkOn {
    Next,       // go on: into the folder, along the link, or to the end
    Stop,       // the visitor has its answer
    OpenAgain,  // the missing name was made meanwhile: open it again (once)
};

// How a walk ended: completed (`finished`, the folder reached in `at`, `endsInFolder` when the
// path's last entry is a folder), stopped by the visitor, or kept from going on (`error`).
struct WalkEnd {
    bool finished = false;
    bool endsInFolder = true;
    int error = 0;
};

// Walks `path` as the system walks it, from "/" (a relative path from the
// working directory): each name is opened itself in the folder reached
// (O_PATH | O_NOFOLLOW, a link as the link) and looked at through what was
// opened; a link's text takes the place of the link (at most kMaxLinks
// links), ".." leads to the folder above the one reached. `visit(at, name,
// rest, entry, openError)` is called for each name before the walk goes on
// past it: `entry` is its status, null when it could not be opened or looked
// at (`openError` says why, ENOENT for a missing name); `rest` holds the
// names still to walk, last first.
template <class Visit>
WalkEnd walkPath(const std::filesystem::path& folder, WalkedFolder& at, Visit visit) {
    WalkEnd end;
    const std::filesystem::path path = absolutePath(folder, end.error);
    if (end.error) return end;
    const auto fail = [&end](int err) {
        end.error = err ? err : EIO;
        return end;
    };
    const auto openRoot = [&at]() {
        at.fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        at.path = "/";
        return at.fd.valid() && ::fstat(at.fd.get(), &at.st) == 0;
    };
    std::vector<std::string> rest;
    walkNext(path, rest);
    if (!openRoot()) return fail(errno);
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.back();
        rest.pop_back();
        UniqueFd entry;
        struct stat st {};
        WalkOn on = WalkOn::OpenAgain;
        for (int opened = 0; on == WalkOn::OpenAgain; ++opened) {
            if (opened == 2) return fail(ENOENT);
            entry.reset(::openat(at.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            const int openError =
                !entry.valid() || ::fstat(entry.get(), &st) != 0 ? (errno ? errno : EIO) : 0;
            on =
                visit(static_cast<const WalkedFolder&>(at), name, rest, openError ? nullptr : &st, openError);
        }
        if (on == WalkOn::Stop) return end;
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > kMaxLinks) return fail(ELOOP);
            if (!linkTarget(entry.get(), target)) return fail(errno);
            if (!target.empty() && target.front() == '/' && !openRoot()) return fail(errno);
            walkNext(target, rest);
        } else if (S_ISDIR(st.st_mode)) {
            at.fd = std::move(entry);
            at.st = st;
            at.path = name == ".." ? at.path.parent_path() : at.path / name;
        } else if (!rest.empty()) {
            return fail(ENOTDIR);
        } else {
            end.endsInFolder = false;
        }
    }
    end.finished = true;
    return end;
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
    FolderOwner owner;
    bool justMade = false;
    WalkedFolder at;
    const WalkEnd end =
        walkPath(folder, at,
                 [&](const WalkedFolder& in, const std::string& name, const std::vector<std::string>& rest,
                     const struct stat* entry, int openError) {
                     if (openError == ENOENT && !justMade) {
                         // Past a missing folder ".." leads somewhere that cannot be
                         // looked at before it is made: nothing is made for a path
                         // whose owner is still unknown.
                         if (std::find(rest.begin(), rest.end(), "..") != rest.end()) {
                             error = ENOENT;
                             return WalkOn::Stop;
                         }
                         // Still root's path: root makes the folder in its own folder,
                         // writable by root alone; what another put there meanwhile is
                         // looked at as it is. A folder root cannot make is the run's
                         // to report.
                         justMade = true;
                         if (::mkdirat(in.fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                             return WalkOn::Stop;
                         return WalkOn::OpenAgain;
                     }
                     justMade = false;
                     if (openError) {
                         error = openError;
                         return WalkOn::Stop;
                     }
                     if (entry->st_uid == 0) return WalkOn::Next;
                     owner = FolderOwner{entry->st_uid, entry->st_gid, in.path / name};
                     return WalkOn::Stop;
                 });
    if (end.error) error = end.error;
    return error || end.finished ? FolderOwner{} : owner;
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
    const uid_t me = ::geteuid();
    const WritersOf writers(me);
    const auto ours = [me](const struct stat& st) { return st.st_uid == 0 || st.st_uid == me; };
    // Whether others may write the folder; with `error` set when that cannot be told.
    const auto othersMayWrite = [&](const WalkedFolder& f) {
        const int others = writers.othersMayWrite(f.fd.get(), f.st);
        if (others < 0) error = -others;
        return others != 0;
    };
    std::filesystem::path unsafe;
    WalkedFolder at;
    const WalkEnd end =
        walkPath(folder, at,
                 [&](const WalkedFolder& in, const std::string&, const std::vector<std::string>&,
                     const struct stat* entry, int openError) {
                     if (!ours(in.st)) {
                         error = EACCES;
                         unsafe = in.path;
                         return WalkOn::Stop;
                     }
                     // A missing name is made by this process later, where no one else may have put it first.
                     if (openError == ENOENT) {
                         if (othersMayWrite(in) && !error && !(in.st.st_mode & S_ISVTX)) unsafe = in.path;
                         return WalkOn::Stop;
                     }
                     if (openError) {
                         error = openError;
                         return WalkOn::Stop;
                     }
                     // In a sticky folder only root, the folder's owner and the entry's owner may move the
                     // entry.
                     if (othersMayWrite(in) && !((in.st.st_mode & S_ISVTX) && ours(*entry))) {
                         if (!error) unsafe = in.path;
                         return WalkOn::Stop;
                     }
                     return WalkOn::Next;
                 });
    if (end.error) error = end.error;
    if (error) return error == EACCES ? unsafe : std::filesystem::path();
    if (!end.finished || !end.endsInFolder) return unsafe;
    // The folder itself counts too (the sticky bit keeps what this process puts in it).
    if (!ours(at.st)) {
        error = EACCES;
        return at.path;
    }
    if (othersMayWrite(at) && !error && !(at.st.st_mode & S_ISVTX)) return at.path;
    return std::filesystem::path();
}

}  // namespace qv
