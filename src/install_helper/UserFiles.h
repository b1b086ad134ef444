#pragma once
// Files that the installer reads on behalf of the user it acts for (the
// failed-installation report, the browser's preferences). Their paths lie
// where that user can write, so an installer running as root opens them with
// that user's rights only:
//  - the path is walked with the user's file-system identity (user id, its
//    groups), so a directory the user cannot enter hides what lies below;
//  - a symbolic link as the last component is refused;
//  - the file must be a regular file (a named pipe or a device is refused
//    without waiting for a writer) owned by that user or by root and
//    readable by that user by its permission bits.
// A process that is not root, or root acting for itself, reads with its own
// rights; the regular-file rule holds there too.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace install_helper {

// The user the installer acts for: itself when not root, else the invoking
// user (PKEXEC_UID, SUDO_UID), else the owner of the active graphical
// session, else root.
uid_t actingUser();

// An open descriptor (blocking reads) of the file for `user`, or -1 with
// errno: ELOOP for a final symbolic link, EINVAL for something other than a
// regular file, EACCES for a file that user may not read or that belongs to
// another user. `size` receives the file's size.
int openFileForUser(const std::filesystem::path& path, uid_t user, std::int64_t& size);

// The whole file, read as above, when it holds at most `limit` bytes: 0, or
// an errno value (EFBIG above the limit, with `size` giving the file's size).
int readFileForUser(const std::filesystem::path& path, uid_t user, std::int64_t limit, std::string& content,
                    std::int64_t& size);

}  // namespace install_helper
