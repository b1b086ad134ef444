#pragma once
// Reading a file that lies where others than this program may put something
// else under its name. Only a regular file is read: it is opened without
// waiting (a named pipe without a writer, a device or a directory never
// blocks the reader) and checked on the open descriptor.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qv {

// The open descriptor of the regular file at `path`, or -1 with errno set
// (EINVAL when the path names something other than a regular file). The
// descriptor reads as usual (blocking) and is closed by the caller.
int openRegularFile(const std::filesystem::path& path);

// Reads the open descriptor to its end into `content`: 0, or an errno
// value; EFBIG, with `size` at least the bytes seen, once more than `limit`
// bytes came (the file may grow while it is read: never more is kept).
int readOpenFile(int fd, std::string& content, std::int64_t limit, std::int64_t& size);

// The whole content of the regular file at `path`: 0, or an errno value
// (EINVAL for something other than a regular file).
int readRegularFile(const std::filesystem::path& path, std::string& content);

}  // namespace qv
