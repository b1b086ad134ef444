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
};

// The owner and group of `folder`, or of its nearest existing ancestor when
// it does not exist yet (this process's ids when none can be looked at).
FolderOwner ownerOfFolder(const std::filesystem::path& folder);

// Run by root (effective uid 0), takes the owner's user id and the group and
// supplementary groups of its passwd entry (the folder's group when it has
// none) as real, effective and saved ids; does nothing for root's own folder
// or when not run by root. 0 when done, else the errno of the step that failed.
int becomeUser(const FolderOwner& owner);

}  // namespace qv
