/*
 * Thin wrappers over mkdir and mkstemp that report failure through std::error_code. Creating a
 * directory that already exists is not an error, only a false result.
 */
#include "platform/TempFiles.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace qv::tempfiles {

bool createPrivateDirectory(const std::filesystem::path& dir, std::error_code& ec) {
    ec.clear();
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    // EEXIST does not set `ec`, so a caller can reuse an existing directory; its mode is not
    // checked.
    if (errno == EEXIST) return false;
    ec = std::error_code(errno, std::generic_category());
    return false;
}

int createTempFile(std::string& pathTemplate, std::error_code& ec) {
    ec.clear();
    int fd = ::mkstemp(pathTemplate.data());
    if (fd < 0) ec = std::error_code(errno, std::generic_category());
    return fd;
}

}  // namespace qv::tempfiles
