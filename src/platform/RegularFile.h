#pragma once
// Reading a file that lies where others than this program may put something
// else under its name. Only a regular file is read: it is opened without
// waiting (a named pipe without a writer, a device or a directory never
// blocks the reader) and checked on the open descriptor.
#include <filesystem>
#include <string>

namespace qv {

// The open descriptor of the regular file at `path`, or -1 with errno set
// (EINVAL when the path names something other than a regular file). The
// descriptor reads as usual (blocking) and is closed by the caller.
int openRegularFile(const std::filesystem::path& path);

// The whole content of the regular file at `path`: 0, or an errno value
// (EINVAL for something other than a regular file).
int readRegularFile(const std::filesystem::path& path, std::string& content);

}  // namespace qv
