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
// as far as it exists is made there by root (0777 less the umask), so that
// no user can put a link in its place before it is made; a path all root's
// is root's. Run by root only. `error` is 0, or the errno that kept the walk
// from telling (a file or a loop of links on the way, an I/O error).
FolderOwner ownerOfPath(const std::filesystem::path& folder, int& error);

// Run by root (effective uid 0), takes the owner's user id and the group and
// supplementary groups of its passwd entry (the folder's group when it has
// none) as real, effective and saved ids; does nothing for root's own folder
// or when not run by root. 0 when done, else the errno of the step that failed.
int becomeUser(const FolderOwner& owner);

}  // namespace qv
