#pragma once
// A process started by root that works in another user's folder takes that
// user's ids for good, so that every file and folder it makes there (and
// every thread it starts) is the user's and nothing it leaves is root's.
#include <sys/types.h>

#include <filesystem>

namespace qv {

struct FolderOwner {
    uid_t user = 0;
    gid_t group = 0;
    std::filesystem::path entry;  // whose owner it is (ownerOfPath), root's links resolved
};

// Whose `folder` is, for a process of root's that is to act for its owner.
// The path is walked as written from "/" (a relative one from the working
// directory) without following links: the first entry on it, folder or
// link, that belongs to a user other than root decides (its owner and
// group), and nothing past it is looked at, so that a link of that user's
// is followed later with that user's rights only. A link of root's is
// followed, as root's own choice. A folder missing on a path that is root's
// as far as it exists is made there by root (0755, less the umask), so that
// no user can put a link in its place before it is made; a path all root's
// is root's. Nothing is made while a ".." follows the missing name (the
// owner of what it leads to cannot be told before): that is ENOENT. Run by
// root only. `error` is 0, or the errno that kept the walk from telling (a
// file or a loop of links on the way, an I/O error).
FolderOwner ownerOfPath(const std::filesystem::path& folder, int& error);

// What becomeUser returns for a user without a passwd entry.
constexpr int kNoPasswdEntry = -1;

// Run by root (effective uid 0), takes the owner's user id and the group and
// supplementary groups of its passwd entry as real, effective and saved ids;
// a user without a passwd entry is refused (kNoPasswdEntry), no id taken.
// Every descriptor but standard input, output and error is closed before the
// ids are taken, and the process stays not dumpable, so that the user can
// neither trace it nor reach through it what root had open. Does nothing for
// root's own folder or when not run by root. 0 when done, else the errno of
// the step that failed.
int becomeUser(const FolderOwner& owner);

// The first folder on the path of `folder` whose entries a user other than
// root and this process's user could change under this process: a folder of
// another user, or one that others may write, by its mode or its access ACL
// (an entry of another user, or of a group, with write under an ACL mask
// that allows it), unless it is sticky and the entry on the path in it is
// root's or this user's. A group may write only the user's own group: the
// group of the user's passwd entry when no other user has it, neither as a
// listed member nor as the group of its passwd entry. `folder` itself
// (unless sticky) and the folders its links lead to count too. The path is
// walked as ownerOfPath walks it, with this process's rights; the walk ends
// without a verdict at the first missing name. Empty when there is none.
// `error` is EACCES with a folder of another user, 0 with one others may
// write; with nothing returned, 0 or the errno that kept the walk from
// looking (a folder it may not search, a loop of links, a file on the way,
// an ACL that cannot be read).
std::filesystem::path folderOthersMayChange(const std::filesystem::path& folder, int& error);

}  // namespace qv
