#include "platform/OwnerIds.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

FolderOwner ownerOfPath(const std::filesystem::path& folder, int& error) {
    error = 0;
    std::filesystem::path path = folder;
    if (path.is_relative()) {
        std::vector<char> cwd(4096);
        if (!::getcwd(cwd.data(), cwd.size())) {
            error = errno;
            return FolderOwner{};
        }
        path = std::filesystem::path(cwd.data()) / path;
    }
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
            // Still root's path: root makes the folder in its own folder; what another put there
            // meanwhile is looked at as it is. A folder root cannot make is the run's to report.
            if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return FolderOwner{};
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
