#include "platform/OwnerIds.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qv {

FolderOwner ownerOfFolder(const std::filesystem::path& folder) {
    std::filesystem::path at = folder;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
        if (errno != ENOENT || !at.has_relative_path()) return FolderOwner{::geteuid(), ::getegid()};
        at = at.parent_path();
    }
    return FolderOwner{st.st_uid, st.st_gid};
}

int becomeUser(const FolderOwner& owner) {
    const uid_t user = owner.user;
    if (::geteuid() != 0 || user == 0) return 0;
    gid_t group = owner.group;
    std::vector<char> buffer(16384);
    struct passwd entry {
    }, *found = nullptr;
    const bool known = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    if (known) group = entry.pw_gid;
    if ((known ? ::initgroups(entry.pw_name, group) : ::setgroups(1, &group)) != 0) return errno;
    if (::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0) return errno;
    // The process is the user's alone now: the user's tools (and the leak checker) may trace it.
    ::prctl(PR_SET_DUMPABLE, 1);
    return 0;
}

}  // namespace qv
