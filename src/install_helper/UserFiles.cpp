/*
 * Opens files on behalf of a given user. When root acts for another user, openAsUser looks up that
 * user's groups and switches only this thread's file-system identity around the open call. It then
 * checks on the descriptor that the file is regular, owned by the user or root, and readable by
 * its permission bits. In every other case, openRegularFile opens the file with the process's own
 * rights. readFileForUser adds the size bound and reads the whole file.
 */
#include "install_helper/UserFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"
#include "platform/sys/NamedObjects.h"

namespace install_helper {
namespace {

// The group of a user without an entry in the user database.
constexpr gid_t NO_GROUP = 65534;

struct UserGroups {
    gid_t primary = NO_GROUP;
    std::vector<gid_t> all;
};

// A user without a database entry keeps NO_GROUP as primary and an empty group list.
UserGroups groupsOf(uid_t user) {
    UserGroups groups;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return groups;
    groups.primary = found->pw_gid;
    int count = 64;
    // When the array is short, getgrouplist returns -1 and may raise count to the number needed.
    // If it does not, the size doubles: 64, 128, 256, 512.
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.all.resize(static_cast<std::size_t>(count));
        const int asked = count;
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.all.data(), &count) >= 0) {
            groups.all.resize(static_cast<std::size_t>(count));
            return groups;
        }
        if (count <= asked) count = asked * 2;
    }
    // After four failed attempts, only the primary group is used.
    groups.all.assign(1, found->pw_gid);
    return groups;
}

// This thread's file-system identity becomes the user's (user id, primary
// group, groups) until the object ends. The switch touches the calling thread
// only: the installer's other threads keep root's identity.
class UserIdentity {
public:
    UserIdentity(uid_t user, const UserGroups& groups) {
        // setfsgid(-1) changes nothing and returns the current value, which is how it is read
        // here.
        savedGid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
        const int savedCount = ::getgroups(0, nullptr);
        // These early returns leave switched false before anything has changed, so openAsUser
        // refuses with EPERM.
        if (savedCount < 0) return;
        savedGroups.resize(static_cast<std::size_t>(savedCount));
        if (::getgroups(savedCount, savedGroups.data()) != savedCount) return;
        // The system call itself, not the library's wrapper, which would
        // change the groups of every thread.
        if (::syscall(SYS_setgroups, groups.all.size(), groups.all.data()) != 0) return;
        // Set before the id switch, so the groups are restored even when that switch fails.
        groupsSwitched = true;
        ::setfsgid(groups.primary);
        ::setfsuid(user);
        // setfsuid and setfsgid return the previous id, not success, so both are read back with -1
        // to confirm the switch.
        switched = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == user &&
                   static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == groups.primary;
    }
    // errno is kept because openAsUser reads the failed open's errno after this destructor has
    // run.
    ~UserIdentity() {
        const int saved = errno;
        ::setfsuid(0);
        ::setfsgid(savedGid);
        if (groupsSwitched) ::syscall(SYS_setgroups, savedGroups.size(), savedGroups.data());
        errno = saved;
    }
    UserIdentity(const UserIdentity&) = delete;
    UserIdentity& operator=(const UserIdentity&) = delete;

    bool active() const { return switched; }

private:
    gid_t savedGid = 0;
    std::vector<gid_t> savedGroups;
    bool groupsSwitched = false;
    bool switched = false;
};

// The owner is judged by the owner bits alone, and a group member by the group bits alone.
// Example: mode 0044 owned by the user is unreadable to that user.
bool readableBy(const struct stat& st, uid_t user, const UserGroups& groups) {
    if (st.st_uid == user) return (st.st_mode & S_IRUSR) != 0;
    if (std::find(groups.all.begin(), groups.all.end(), st.st_gid) != groups.all.end())
        return (st.st_mode & S_IRGRP) != 0;
    return (st.st_mode & S_IROTH) != 0;
}

int openAsUser(const std::filesystem::path& path, uid_t user, std::int64_t& size) {
    const UserGroups groups = groupsOf(user);
    qv::UniqueFd fd;
    {
        UserIdentity identity(user, groups);
        if (!identity.active()) {
            errno = EPERM;
            return -1;
        }
        // O_NONBLOCK makes opening a named pipe return at once, and O_NOFOLLOW gives ELOOP for a
        // final symbolic link. The identity ends before fstat, so the checks below run on the
        // descriptor.
        fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    }
    if (!fd.valid()) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // A root-owned file is accepted when its bits let the user read it.
    if ((st.st_uid != user && st.st_uid != 0) || !readableBy(st, user, groups)) {
        errno = EACCES;
        return -1;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode is restored for the reads that follow.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    size = static_cast<std::int64_t>(st.st_size);
    return fd.release();
}

}  // namespace

uid_t actingUser() { return qv::sys::namedObjectsUser(); }

int openFileForUser(const std::filesystem::path& path, uid_t user, std::int64_t& size) {
    // Only root acting for someone other than root switches identity.
    if (::geteuid() == 0 && user != 0) return openAsUser(path, user, size);
    qv::UniqueFd fd(qv::openRegularFile(path));
    if (!fd.valid()) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    size = static_cast<std::int64_t>(st.st_size);
    return fd.release();
}

int readFileForUser(const std::filesystem::path& path, uid_t user, std::int64_t limit, std::string& content,
                    std::int64_t& size) {
    content.clear();
    size = 0;
    qv::UniqueFd fd(openFileForUser(path, user, size));
    if (!fd.valid()) return errno;
    // The size is checked before reading. A 20 MiB file against a 16 MiB limit gives EFBIG, with
    // size set to the file's size.
    if (size > limit) return EFBIG;
    return qv::readOpenFile(fd.get(), content, limit, size);
}

}  // namespace install_helper
