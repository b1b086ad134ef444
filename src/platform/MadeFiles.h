#pragma once
// Folders and files that a program makes for itself: each gets exactly the
// mode that the process's umask gives, whatever a default ACL of the folder
// it is made in would give (a default ACL takes the umask's place and may
// let others or named users write), and is never reached through a link
// someone put in its place.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace qv::made {

// The process's file mode creation mask, read without changing it.
mode_t currentUmask();

// Makes `folder` and every folder missing above it (links on the way
// followed, as the system follows them). Each is made for its owner alone
// and then given 0777 less the umask, which also masks the named entries of
// an ACL it was given. 0, or the errno of the step that failed (ENOTDIR:
// something other than a folder has the name).
int makeFolders(const std::filesystem::path& folder);

// Opens `file` for appending without following a link: only a regular file
// is opened. A file made now is made for its owner alone and then given 0666
// less the umask. The descriptor, or -1 with errno set.
int openForAppend(const std::filesystem::path& file);

// Writes all of `size` bytes at `data` to the descriptor: 0 or an errno.
int writeAll(int fd, const char* data, size_t size);

}  // namespace qv::made
