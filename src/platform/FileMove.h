#pragma once
// Moving a file to a new name without ever replacing an existing file.
#include <filesystem>

namespace qv::files {

// Gives the file at source the name target: a hard link, then removal of the
// source. Where the two lie on different file systems the link fails with
// EXDEV; the file is then copied into a newly created target (never an
// existing one) and the source removed. On any failure the target is left as
// it was and std::filesystem::filesystem_error is thrown.
void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Gives `source` (a file or a directory) the name `target` in one step, only
// while nothing has that name; false with errno set otherwise (EEXIST when
// something has it).
bool renameWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// The system call the link step makes; tests install one that fails. Null
// restores link(2).
using LinkCall = int (*)(const char* from, const char* to);
void setLinkCall(LinkCall call);

}  // namespace qv::files
